// BetfairMenuIndex: one downloaded navigation menu document (event types,
// groups, events, races and markets nested through "children" arrays) with the
// indexes the menu pages and the today's cards read:
//   - every node by its "id" value, plus "ROOT" for the top node;
//   - the parent id of every node (the top node's parent is "root");
//   - today's horse races and greyhound races: "RACE" nodes below event type
//     "7" / "4339" starting at most 24 hours ahead (no lower bound, undated
//     races count), in depth-first menu order;
//   - today's soccer and tennis fixtures: for each "MATCH_ODDS" market below
//     event type "1" / "2" starting at most 24 hours ahead, the id of its parent
//     node (one entry per market, so an event may be listed twice).
// Where an id occurs more than once, the later node and parent win.
//
// Ownership: the index owns its document. Node pointers it returns are valid as
// long as the index lives; the exchange client swaps whole indexes under its
// menu lock and frees the old one only after the swap, so readers that hold that
// lock may use the nodes throughout.
//
// Threads: built on one thread (off any lock); afterwards read-only, so readers
// on several threads may share it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class vornXMLDoc;
class vornXMLNode;

class BetfairMenuIndex {
public:
    // Exchange event type ids the index classifies by.
    static constexpr const char* kSoccer = "1";
    static constexpr const char* kTennis = "2";
    static constexpr const char* kHorseRacing = "7";
    static constexpr const char* kGreyhoundRacing = "4339";

    // True when the document holds a navigation menu: parsed without error, and
    // its top object has an "id" and a "type" of "GROUP", "EVENT_TYPE", "EVENT",
    // "RACE" or "MARKET" (an error reply, an empty or plain-text body is not one).
    static bool isMenuDocument(const vornXMLDoc& document);
    // True when `text` is one whole JSON object: its brackets (outside strings)
    // close exactly at its end. The document reader accepts a text that stops
    // early, so a reply cut short without a transport error is caught here.
    static bool isCompleteJsonObject(std::string_view text);

    // Indexes `document` (which the index adopts) with "today" ending at
    // now + 86400 seconds. Null when the document is not a menu or memory runs out.
    static std::unique_ptr<BetfairMenuIndex> build(std::unique_ptr<vornXMLDoc> document, int64_t now);

    ~BetfairMenuIndex();
    BetfairMenuIndex(const BetfairMenuIndex&) = delete;
    BetfairMenuIndex& operator=(const BetfairMenuIndex&) = delete;

    // The node indexed under `id`, or null.
    vornXMLNode* node(const std::string& id) const;
    bool contains(const std::string& id) const { return nodeById.count(id) != 0; }
    // The parent id of `id`; empty when `id` is not indexed.
    std::string parentOf(const std::string& id) const;

    // True when the node `id` is `sportId` or lies below it: the parent chain
    // from `id` reaches `sportId` before "0" or "root" (a cycle answers false).
    bool isSportType(const std::string& id, const std::string& sportId) const;
    // The ids on the parent chain from `id` upwards, `id` first, ending before
    // "0", "root", an id without parent or the first repeat. isSportType(id, s)
    // is true exactly when s is in this chain.
    std::vector<std::string> ancestry(const std::string& id) const;
    // The same chain without copies: `chain` receives pointers to `id` and to
    // texts the index owns (valid as long as the index and `id` live).
    void ancestry(const std::string& id, std::vector<const std::string*>& chain) const;

    const std::vector<std::string>& horseRaceIds() const { return horseRaces; }
    const std::vector<std::string>& greyhoundRaceIds() const { return greyhoundRaces; }
    const std::vector<std::string>& soccerFixtureIds() const { return soccerFixtures; }
    const std::vector<std::string>& tennisFixtureIds() const { return tennisFixtures; }

    // Number of index entries (distinct ids, plus "ROOT").
    size_t size() const { return nodeById.size(); }

private:
    BetfairMenuIndex() = default;
    void walk(vornXMLNode* node, const std::string& parentId, int depth);

    std::unique_ptr<vornXMLDoc> document;
    int64_t horizon = 0;  // latest start that counts as today
    std::unordered_map<std::string, vornXMLNode*> nodeById;
    std::unordered_map<std::string, std::string> parentById;
    std::vector<std::string> horseRaces;
    std::vector<std::string> greyhoundRaces;
    std::vector<std::string> soccerFixtures;
    std::vector<std::string> tennisFixtures;
};
