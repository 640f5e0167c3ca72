// BetfairMarketBook: the market stream's messages. The holder's book keeps the
// header and routes each market change through the exchange client; an open
// market's book applies the change: image reset, traded volume, definition
// (market fields and runner merge) and runner changes.
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <vector>

#include "exchange/client/BetfairExchangeSeam.h"
#include "foundation/vornClock.h"
#include "foundation/vornDate.h"
#include "foundation/vornLog.h"
#include "foundation/vornText.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/book/BetfairMarketBookDetail.h"
#include "trading/runner/BetfairRunner.h"

namespace market_book_detail {

bool streamBool(vornXMLNode* node) {
    const std::string text = ToLower(node->getValue());
    return !(text == "false" || text == "no" || text == "0");
}

std::string pageForm(std::string id) {
    return replaceString(".", "x", id, true);
}

bool parseLine(const std::string& line, vornXMLDoc& document) {
    if (line.empty() || line[0] != '{') return false;
    // Strict: only a complete JSON text is read, checked in the one pass.
    return document.parseStrictJSON(line.data(), line.size()) && document.root != nullptr;
}

}  // namespace market_book_detail

using market_book_detail::pageForm;
using market_book_detail::streamBool;

namespace {

template <size_t N>
__attribute__((always_inline)) inline bool named(vornXMLNodeIterator& it, const char (&name)[N]) {
    return it.first().equals(name);
}

// The full test of answersId, for the rare names it cannot settle by their
// last bytes.
__attribute__((noinline)) bool answersIdByName(const vornXMLNode* node) {
    static const vornQuickString idName("id");
    return node->nodeNameEquals(idName, true);
}

// True when `node` answers the path step "id" as find() matches it (its name
// or alias is "id" or ends in ":id"). Without an alias, a name that does not
// end in "id" fails on its last byte, "id" itself answers at once, and only a
// name ending in ":id" needs the full name test.
__attribute__((always_inline)) inline bool answersId(const vornXMLNode* node) {
    if (node->alias.getLength() == 0) {
        const int length = node->name.getLength();
        const char* name = node->name.getData();
        if (length < 2 || name[length - 1] != 'd' || name[length - 2] != 'i') return false;
        if (length == 2) return true;
        if (name[length - 3] != ':') return false;
    }
    return answersIdByName(node);
}

// What find("id") answers on `node`: the node itself when it answers "id",
// else its first member that does, else the not-found node (found here
// without reading a path).
vornXMLNode* idMember(vornXMLNode* node) {
    if (answersId(node)) return node;
    if (node->notFound()) return node;
    for (const vornArray* cell = &node->children; cell && cell->element(); cell = cell->nextCell()) {
        vornXMLNode* member = static_cast<vornXMLNode*>(cell->element());
        if (answersId(member)) return member;
    }
    return vornXMLNode::returnNotFound();
}

// A runner change's "id" node, as find("//id") answers: what find("id") finds
// when it finds something, else what the deeper search finds.
vornXMLNode* changeSelection(vornXMLNode* rc) {
    vornXMLNode* member = idMember(rc);
    return member->notFound() ? rc->find("//id") : member;
}

// pageForm(id) == form, without building the page form.
bool isPageFormOf(const std::string& form, const std::string& id) {
    if (form.size() != id.size()) return false;
    for (size_t i = 0; i < id.size(); ++i)
        if (form[i] != (id[i] == '.' ? 'x' : id[i])) return false;
    return true;
}

// An array element with neither members nor a value: what the tree holds for
// an empty array (and an empty object).
bool carriesNothing(vornXMLNode* node) {
    if (node == nullptr || vornXMLNodeIterator(node).cell != nullptr) return false;
    std::string value;
    node->getValue(value);
    return value.empty();
}

// `text` fit for one debug line: printable ASCII only, at most 40 characters.
std::string printable(const std::string& text) {
    std::string out;
    for (char c : text.substr(0, 40)) out += (c >= ' ' && c <= '~') ? c : '?';
    return out;
}

// A finite number read from `node`; false (and `out` untouched) otherwise.
bool finiteValue(vornXMLNode* node, double& out) {
    double value = 0;
    if (!node->getValue(value) || !std::isfinite(value)) return false;
    out = value;
    return true;
}

}  // namespace

bool BetfairMarketBook::fromJson(const std::string& line) {
    vornXMLDoc document;
    if (!market_book_detail::parseLine(line, document)) return false;
    vornXMLNodeIterator members(document.root);
    return fromJsonStreamMarketChangeMessage(members);
}

bool BetfairMarketBook::readStreamHeader(vornXMLNodeIterator& it, std::string& initialClock,
                                         std::string& clock) {
    // Every member of every message passes here: the name's length picks the
    // one or two header names it can be before any bytes are compared.
    const vornQuickString& name = it.first();
    vornXMLNode* node = it.second();
    std::string* text = nullptr;
    std::atomic<int32_t>* number = nullptr;
    switch (name.getLength()) {
        case 2:
            if (name.equals("id"))
                number = &requestId;
            else if (name.equals("pt"))
                text = &publishTime;
            break;
        case 3:
            if (name.equals("clk")) text = &clock;
            break;
        case 10:
            if (name.equals("initialClk"))
                text = &initialClock;
            else if (name.equals("conflateMs"))
                number = &conflateMs;
            break;
        case 11:
            if (name.equals("heartbeatMs")) number = &heartbeatMs;
            break;
        default:
            break;
    }
    if (number) {
        int value = 0;
        node->getValue(value);
        number->store(value);
        // Each stream's own interval too: the order stream's reader passes the
        // order clocks.
        if (number == &heartbeatMs) (&clock == &orderClk ? orderStreamHeartbeatMs : marketStreamHeartbeatMs).store(value);
        return true;
    }
    if (!text) return false;
    if (node->isJSONValue && node->tokenType == vornXMLNode::kTokenInteger && node->text.getLength() > 0) {
        // An integer's text ("pt") is its value as it stands in the line.
        std::lock_guard<VORNRecursiveMutex> header(headerLock);
        text->assign(node->text.getData(), static_cast<size_t>(node->text.getLength()));
        return true;
    }
    const std::string value = node->getValue();
    std::lock_guard<VORNRecursiveMutex> header(headerLock);
    text->assign(value);
    return true;
}

bool BetfairMarketBook::fromJsonStreamMarketChangeMessage(vornXMLNodeIterator& it) {
    bool hasOp = false;
    bool isChange = false;
    bool stale = false;
    std::shared_ptr<BetfairExchangeSeam> client;
    for (; it.cell; it++) {
        if (readStreamHeader(it, initialClk, clk)) continue;
        vornXMLNode* node = it.second();
        if (named(it, "op")) {
            hasOp = true;
            isChange = node->getValue() == "mcm";
        } else if (named(it, "status")) {
            // The exchange's own warning that this stream's data may be delayed
            // (503); null or absent when the stream is healthy.
            int code = 0;
            stale = node->getValue(code) && code != 0;
        } else if (named(it, "ct")) {
            const std::string type = node->getValue();
            if (type == "HEARTBEAT" || type == "SUB_IMAGE")
                lastHeartbeat = static_cast<time_t>(vornClock::now());
        } else if (named(it, "mc")) {
            vornXMLNode* idNode = idMember(node);
            if (idNode->notFound()) continue;
            if (!client) client = BetfairExchangeSeam::current();
            if (!client) continue;
            vornXMLNodeIterator change(node);
            client->processMarketChange(idNode->getValue(), change);
        }
    }
    // Written only when it changes: the stream thread reports the change.
    if (isChange && marketDataStale.load(std::memory_order_relaxed) != stale) marketDataStale.store(stale);
    return hasOp;
}

bool BetfairMarketBook::fromJsonStreamMarketChange(vornXMLNodeIterator& it) {
    const vornXMLNodeIterator members = it;  // the runner changes are taken in a second walk
    vornXMLNode* definition = nullptr;
    bool isImage = false;
    bool tvSeen = false;
    double tv = 0;
    std::string changeId;
    for (; it.cell; it++) {
        // Most members are runner changes ("rc", one member each): the name's
        // length settles them, and any other, before bytes are compared.
        const vornQuickString& name = it.first();
        vornXMLNode* node = it.second();
        switch (name.getLength()) {
            case 2:
                if (name.equals("tv"))
                    tvSeen = finiteValue(node, tv);
                else if (name.equals("id"))
                    changeId = node->getValue();
                break;
            case 3:
                if (name.equals("img")) {
                    const std::string text = node->getValue();
                    isImage = text == "true" || text == "1";
                }
                break;
            case 16:
                if (name.equals("marketDefinition")) definition = node;
                break;
            default:
                break;
        }
    }
    if (changeId.empty()) return false;

    std::lock_guard<VORNRecursiveMutex> runnersHeld(runnersLock);
    // The book's id is the change's in page form already on every change but
    // the first: then nothing is built.
    if (!isPageFormOf(marketId, changeId)) {
        if (!marketId.empty() && pageForm(marketId) != pageForm(changeId)) return false;
        marketId = pageForm(changeId);
    }
    if (isImage) {
        clearForImage();
        marketImageSeen = true;
    }
    if (tvSeen) totalMatched = tv;
    if (definition) {
        vornXMLNodeIterator members(definition);
        fromJsonStreamMarketDefinition(members);
    }
    // Each runner change stands alone: one for a selection the book does not
    // know is skipped, and the others still apply.
    bool allFound = true;
    for (vornXMLNodeIterator member = members; member.cell; member++) {
        if (!named(member, "rc")) continue;
        vornXMLNode* change = member.second();
        if (carriesNothing(change)) continue;  // "rc": [] is a change without runner changes
        if (!applyRunnerChange(change, isImage)) allFound = false;
    }
    return allFound;
}

bool BetfairMarketBook::fromJsonStreamMarketDefinition(vornXMLNodeIterator& it) {
    std::lock_guard<VORNRecursiveMutex> runnersHeld(runnersLock);
    const bool wasInPlay = inPlay;
    const std::string statusBefore = status;
    for (; it.cell; it++) {
        vornXMLNode* node = it.second();
        const vornQuickString& name = it.first();
        if (name.equals("runners")) {
            mergeRunnerDefinition(node);
        } else if (name.equals("venue")) {
            venue = node->getValue();
        } else if (name.equals("eventTypeId")) {
            eventTypeId = node->getValue();
        } else if (name.equals("bettingType")) {
            bettingType = node->getValue();
        } else if (name.equals("marketType")) {
            marketType = node->getValue();
        } else if (name.equals("status")) {
            status = node->getValue();
        } else if (name.equals("countryCode")) {
            countryCode = node->getValue();
        } else if (name.equals("raceType")) {
            raceType = node->getValue();
        } else if (name.equals("marketTime")) {
            const std::string text = node->getValue();
            marketTime = text.size() > 15 ? GmtToLocalYYYYMMDDTHHMMSS(text) : text;
        } else if (name.equals("bspMarket")) {
            bspMarket = streamBool(node);
        } else if (name.equals("turnInPlayEnabled")) {
            turnInPlayEnabled = streamBool(node);
        } else if (name.equals("persistenceEnabled")) {
            persistenceEnabled = streamBool(node);
        } else if (name.equals("bspReconciled")) {
            bspReconciled = streamBool(node);
        } else if (name.equals("inPlay")) {
            inPlay = streamBool(node);
        } else if (name.equals("crossMatching")) {
            crossMatching = streamBool(node);
        } else if (name.equals("runnersVoidable")) {
            runnersVoidable = streamBool(node);
        } else if (name.equals("numberOfWinners")) {
            int value = 0;
            node->getValue(value);
            numberOfWinners = value;
        } else if (name.equals("numberOfActiveRunners")) {
            int value = 0;
            node->getValue(value);
            numberOfActiveRunners = value;
        } else if (name.equals("betDelay")) {
            int value = 0;
            node->getValue(value);
            betDelay = value;
        } else if (name.equals("version")) {
            long value = 0;
            node->getValue(value);
            version = static_cast<int64_t>(value);
        }
    }

    if (inPlay && inPlayStart.empty()) {
        if (wasInPlay || firstDefinitionPending)
            inPlayStart = marketTime;
        else
            inPlayStart = NowStringYYYYMMDDTHHMMSS(static_cast<time_t>(vornClock::now()));
    }
    firstDefinitionPending = false;

    const int32_t delay = betDelay;
    for (const RunnerRef& runner : runners) {
        runner->betDelay = delay;
        runner->marketId(marketId);
    }
    // The market's status, as it changes, reaches every close of it: a
    // suspended or inactive market holds them, one open again has them act
    // at once, a closed one (settled too) ends them all.
    if (statusBefore != status)
        for (const RunnerRef& runner : runners) runner->marketStatusChanged(marketStateOf(status));
    releaseSettledBets();
    return true;
}

void BetfairMarketBook::mergeRunnerDefinition(vornXMLNode* element) {
    // An entry without an id names no runner; it would otherwise enter the
    // book as a runner "0" that no change can reach.
    if (element->find("id")->notFound()) return;
    RunnerRef scratch = BetfairRunner::create();
    vornXMLNodeIterator members(element);
    scratch->fromJsonStreamRunnerDefinition(members);
    const std::string id = scratch->selectionId();

    bool matched = false;
    for (const RunnerRef& runner : runners) {
        if (runner->selectionId() != id) continue;
        matched = true;
        runner->handicap = scratch->handicap;
        runner->status = scratch->status;
        runner->adjustmentFactor = scratch->adjustmentFactor;
        runner->removalDate = scratch->removalDate;
        runner->bsp = scratch->bsp;
    }
    if (!matched) addRunner(std::move(scratch));
}

bool BetfairMarketBook::fromJsonStreamRunnerChange(vornXMLNode* rc, bool isImage) {
    std::lock_guard<VORNRecursiveMutex> runnersHeld(runnersLock);
    return applyRunnerChange(rc, isImage);
}

bool BetfairMarketBook::applyRunnerChange(vornXMLNode* rc, bool isImage) {
    if (rc == nullptr) return false;
    vornXMLNode* idNode = changeSelection(rc);
    if (idNode->notFound()) return false;
    // An integer's text is its value as it stands: read in place. Any other
    // value is read as a text (decoded).
    std::string decodedId;
    std::string_view id;
    if (idNode->isJSONValue && idNode->tokenType == vornXMLNode::kTokenInteger &&
        idNode->text.getLength() > 0) {
        id = idNode->text.view();
    } else {
        decodedId = idNode->getValue();
        id = decodedId;
    }
    const uint64_t idHash = BetfairRunner::selectionHash(id);

    BetfairRunner* target = nullptr;
    for (const RunnerRef& runner : runners) {
        if (runner->isSelection(id, idHash)) {
            target = runner.get();
            break;
        }
    }
    if (target) {
        // The runner was found by this very id: the change's "id" need not be
        // stored again.
        vornXMLNodeIterator members(rc);
        target->fromJsonStreamRunnerChange(members, isImage, BetfairRunner::kSelectionKnown);
    } else if (unknownSelections.size() < kMaxUnknownSelections &&
               unknownSelections.insert(std::string(id)).second) {
        vornLog::line(vornLog::Level::kInfo, "BetfairMarketBook: no runner " + printable(std::string(id)) +
                                                 " in market " + printable(marketId) +
                                                 "; its runner changes are skipped");
    }
    return target != nullptr;
}
