/*
 * Indexes a menu document once. build() checks that the root is a menu node and takes ownership of
 * the document. walk() then recurses through "children", recording for each id its node and parent
 * id, and collects today's horse and greyhound races and the soccer and tennis fixtures that own
 * MATCH_ODDS markets. The maps hold raw node pointers into the owned document, so they stay valid
 * while the index lives. Parent chains are followed by id until "root", "0" or an unknown id.
 */
#include "exchange/client/BetfairMenuIndex.h"

#include <algorithm>
#include <new>

#include "foundation/vornDate.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"

namespace {

// The horizon is build's `now` plus one day. Anything starting at or before it counts as today,
// including past starts.
constexpr int64_t kTodaySeconds = 86400;

bool isMenuType(const std::string& type) {
    return type == "GROUP" || type == "EVENT_TYPE" || type == "EVENT" || type == "RACE" || type == "MARKET";
}

bool stopsChain(const std::string& id) {
    // "0" and "root" end a chain without being part of it.
    return id == "0" || id == "root";
}

}  // namespace

BetfairMenuIndex::~BetfairMenuIndex() = default;

bool BetfairMenuIndex::isMenuDocument(const vornXMLDoc& document) {
    if (document.errorCode != vornXMLDoc::OK || !document.root) return false;
    vornXMLNode* top = document.root;
    // The root must carry a non-empty id and one of the five menu types.
    return !top->find("id")->getValue().empty() && isMenuType(top->find("type")->getValue());
}

// The text must be one JSON object with nothing but white space around it, which is judged by
// depth counting outside strings. For example, {"a":[1,"}"]} is true, while {"a":1} x and {"a":1
// are false.
bool BetfairMenuIndex::isCompleteJsonObject(std::string_view text) {
    size_t at = text.find_first_not_of(" \t\r\n");
    if (at == std::string_view::npos || text[at] != '{') return false;
    size_t depth = 0;
    bool inString = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (inString) {
            if (c == '\\') {
                ++at;  // the escaped character cannot end the string
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth == 0) return false;
            // On the outer object's closing brace the loop breaks, leaving `at` on that brace.
            if (--depth == 0) break;
        }
    }
    // Running off the end keeps depth above zero or leaves `at` at the size.
    if (depth != 0 || at >= text.size()) return false;
    return text.find_first_not_of(" \t\r\n", at + 1) == std::string_view::npos;
}

std::unique_ptr<BetfairMenuIndex> BetfairMenuIndex::build(std::unique_ptr<vornXMLDoc> menu, int64_t now) {
    if (!menu || !isMenuDocument(*menu)) return nullptr;
    // Both the nothrow new and the try block turn an allocation failure into a null result instead
    // of an exception.
    std::unique_ptr<BetfairMenuIndex> index(new (std::nothrow) BetfairMenuIndex());
    if (!index) return nullptr;
    try {
        index->document = std::move(menu);
        index->horizon = now + kTodaySeconds;
        // About one menu node in eight carries an id: room for them up front.
        index->nodeById.reserve(index->document->nodeCount() / 8);
        index->parentById.reserve(index->document->nodeCount() / 8);
        // The root's parent id is "root", and walk also files the root under "ROOT".
        index->walk(index->document->root, "root", 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return index;
}

vornXMLNode* BetfairMenuIndex::node(const std::string& id) const {
    auto found = nodeById.find(id);
    return found == nodeById.end() ? nullptr : found->second;
}

std::string BetfairMenuIndex::parentOf(const std::string& id) const {
    auto found = parentById.find(id);
    return found == parentById.end() ? std::string() : found->second;
}

bool BetfairMenuIndex::isSportType(const std::string& id, const std::string& sportId) const {
    // A chain longer than the number of parent entries must have met an id twice.
    const std::string* current = &id;
    // The starting id counts itself, so isSportType(x, x) is true unless x stops chains.
    for (size_t steps = 0; steps <= parentById.size(); ++steps) {
        if (stopsChain(*current)) return false;
        if (*current == sportId) return true;
        auto parent = parentById.find(*current);
        if (parent == parentById.end()) return false;
        current = &parent->second;
    }
    return false;
}

// The chain starts with `id`, then holds parents nearest first. The pointers refer to `id` and to
// parentById values, so they hold only while both stay unchanged. The walk stops at the first id
// met twice.
void BetfairMenuIndex::ancestry(const std::string& id, std::vector<const std::string*>& chain) const {
    chain.clear();
    const std::string* current = &id;
    for (;;) {
        if (stopsChain(*current)) return;
        for (const std::string* seen : chain) {
            if (*seen == *current) return;
        }
        chain.push_back(current);
        auto parent = parentById.find(*current);
        if (parent == parentById.end()) return;
        current = &parent->second;
    }
}

std::vector<std::string> BetfairMenuIndex::ancestry(const std::string& id) const {
    std::vector<const std::string*> chain;
    ancestry(id, chain);
    std::vector<std::string> copies;
    for (const std::string* entry : chain) copies.push_back(*entry);
    return copies;
}

void BetfairMenuIndex::walk(vornXMLNode* node, const std::string& parentId, int depth) {
    if (!node || node->notFound() || depth > vornXMLDoc::kMaxDepth) return;
    std::string id, type, marketType, start;
    std::vector<vornXMLNode*> children;
    for (vornXMLNodeIterator it(node); it.cell; it++) {
        const vornQuickString& name = it.first();
        vornXMLNode* child = it.second();
        if (!child) continue;
        // A later node with the same id replaces the earlier one in both maps.
        if (name.compare("id") == 0) {
            id = child->getValue();
            nodeById[id] = node;
            parentById[id] = parentId;
            if (parentId == "root") nodeById["ROOT"] = node;
        } else if (name.compare("type") == 0) {
            type = child->getValue();
        } else if (name.compare("marketType") == 0) {
            marketType = child->getValue();
        } else if (name.compare("marketStartTime") == 0 || name.compare("startTime") == 0) {
            start = child->getValue();
        } else if (name.compare("children") == 0) {
            // Children are walked after this node's id is recorded, so each child's ancestry can
            // already reach this node.
            children.push_back(child);
        }
    }

    // One walk up the parent chain answers all four sport tests.
    const bool wantsChain = type == "RACE" || marketType == "MATCH_ODDS";
    if (wantsChain) {
        std::vector<const std::string*> chain;
        ancestry(id, chain);
        auto below = [&chain](const char* sport) {
            for (const std::string* entry : chain) {
                if (*entry == sport) return true;
            }
            return false;
        };
        const bool today = AsTime_tFromRaceDate(start) <= horizon;
        // Soccer is tested first, so a RACE under soccer is neither horse nor greyhound. A fixture
        // is the market's parent, added only when that parent id is indexed, once per MATCH_ODDS
        // market under it.
        if (below(kSoccer)) {
            if (marketType == "MATCH_ODDS" && today && nodeById.count(parentId))
                soccerFixtures.push_back(parentId);
        } else if (type == "RACE" && below(kHorseRacing)) {
            if (today) horseRaces.push_back(id);
        } else if (type == "RACE" && below(kGreyhoundRacing)) {
            if (today) greyhoundRaces.push_back(id);
        } else if (below(kTennis)) {
            if (marketType == "MATCH_ODDS" && today && nodeById.count(parentId))
                tennisFixtures.push_back(parentId);
        }
    }

    // A node without an id passes the empty text to its children as their parent id.
    for (vornXMLNode* child : children) walk(child, id, depth + 1);
}
