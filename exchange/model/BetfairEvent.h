// Market catalogue records.
//
// BetfairEvent is one entry of a listMarketCatalogue reply as the market loader
// reads it: the market's id, name and start time, its event, event type and
// description (rules and flags), and its runners as BetfairEventSelection
// records sorted by the exchange's sortPriority. The record owns its runner
// list; getSelections() returns a reference that stays valid until the record
// is reset, re-read or destroyed. Texts are plain (decoded); dates stay text.
//
// The readers take nodes of a parsed reply and copy what they keep, so the
// record outlives the document. A null node is refused; the not-found node
// reads as an entry without members.
//
// BetfairEvents is a container of such records that the exchange client holds.
//
// No locks: the loader builds, reads and drops the record on one thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class vornXMLNode;

struct BetfairEventSelection {
    std::string selectionId;
    std::string runnerName;
    double handicap = 0;  // cut toward zero to a whole number
    int sortPriority = 0;
    std::map<std::string, std::string> metadata;
};

struct BetfairEventSelectionComparator {
    bool operator()(const BetfairEventSelection& a, const BetfairEventSelection& b) const {
        return a.sortPriority < b.sortPriority;
    }
};

class BetfairEvent {
public:
    BetfairEvent() = default;  // the reset state
    ~BetfairEvent() = default;
    BetfairEvent(const BetfairEvent&) = default;
    BetfairEvent& operator=(const BetfairEvent&) = default;

    // Empty texts, false flags, zero numbers, sortPriority 999 and no runners.
    void reset();

    // Resets, then reads one catalogue entry (`isEvent` false: the one form the
    // loader uses) or one event record found by deep lookups (`isEvent` true).
    // False only for a null node.
    bool fromJSON(vornXMLNode* node, bool isEvent = false);
    // Readers of the entry, its "event", "description" and "eventType" objects
    // and one "runners" element; a null or not-found node reads nothing.
    bool fromJSONMarket(vornXMLNode* node);
    bool fromJSONMarketEvent(vornXMLNode* node);
    bool fromJSONMarketRules(vornXMLNode* node);
    bool fromJSONMarketEventType(vornXMLNode* node);
    bool fromJSONMarketRunner(vornXMLNode* node);
    // Ranks the market by its marketType (0 for match odds ... 23 for any
    // type outside the soccer list).
    void determineSortPriority();

    std::string getEventName() const { return marketName; }
    std::string getCountryCode() const { return countryCode; }
    std::string getTimezone() const { return timezone; }
    std::string getVenue() const { return venue; }
    std::string getParentEventId() const { return parentEventId; }
    std::string getParentEventName() const { return parentEventName; }
    std::string getEventTypeId() const { return eventTypeId; }
    std::string getDate() const { return date; }
    bool isBspMarket() const { return bspMarket; }
    std::string getSuspendTime() const { return suspendTime; }
    std::string getBettingType() const { return bettingType; }
    bool isTurnInPlayEnabled() const { return turnInPlayEnabled; }
    double getMarketBaseRate() const { return marketBaseRate; }
    bool isDiscountAllowed() const { return discountAllowed; }
    std::string getRules() const { return rules; }
    bool isRulesHasDate() const { return rulesHasDate; }
    const std::vector<BetfairEventSelection>& getSelections() const { return selections; }

    std::string marketId;  // without the exchange prefix ("1.234" keeps "234")
    std::string marketName;
    std::string countryCode;
    std::string timezone;
    std::string venue;
    std::string parentEventId;
    std::string parentEventName;
    std::string eventTypeId;
    std::string eventTypeName;
    std::string date;  // "marketStartTime" or "event"."openDate", whichever comes first
    bool persistenceEnabled = false;
    bool bspMarket = false;
    std::string suspendTime;
    std::string settleTime;
    std::string bettingType;
    bool turnInPlayEnabled = false;
    std::string marketType;
    std::string regulator;
    double marketBaseRate = 0;
    bool discountAllowed = false;
    std::string rules;
    bool rulesHasDate = false;
    std::string clarifications;
    int32_t exchangeId = 0;  // the prefix of the exchange's market id
    double totalMatched = 0;
    int32_t sortPriority = 999;
    std::vector<BetfairEventSelection> selections;
    int32_t marketCount = 0;  // event records only (isEvent true)
};

// A container of catalogue records; owns them.
struct BetfairEvents {
    int64_t timestamp = 0;
    std::string id;
    std::string name;
    std::vector<std::unique_ptr<BetfairEvent>> events;
    std::map<std::string, bool> flags;
};
