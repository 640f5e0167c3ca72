/*
 * Fills a BetfairEvent from a parsed listMarketCatalogue entry or from an event record, then
 * orders its runners. fromJSON resets the record and hands a catalogue entry to fromJSONMarket.
 * That reader passes the "event", "description", "eventType" and "runners" members to their own
 * readers, each of which writes straight into the record's fields. When two or more runners were
 * read, the market is ranked by its type and its runners are stable-sorted by their sortPriority.
 */
#include "exchange/model/BetfairEvent.h"

#include <algorithm>
#include <cmath>

#include "foundation/vornText.h"
#include "foundation/vornXMLNode.h"

namespace {

// Market types in rank order; any other type ranks after all of them.
const char* const kMarketTypeRanks[] = {
    "match_odds",    "over_under_05",   "over_under_15",  "over_under_25",       "over_under_35",
    "over_under_45", "over_under_55",   "over_under_65",  "over_under_75",       "over_under_85",
    "correct_score", "correct_score2",  "total_goals",    "next_goal",           "both_teams_to_score",
    "half_time",     "half_time_score", "draw_no_bet",    "half_time_full_time", "first_half_goals_05",
    "team_a_1",      "team_b_1",        "asian_handicap",
};
constexpr int kUnrankedMarketType = 23;

// A null node and the not-found node both count as unusable, so a reader given a missing member
// returns true without reading.
bool usable(vornXMLNode* node) {
    return node != nullptr && !node->notFound();
}

}  // namespace

// Assigning a default-constructed record restores every member's default, including sortPriority
// 999 and an empty runner list.
void BetfairEvent::reset() {
    *this = BetfairEvent();
}

bool BetfairEvent::fromJSON(vornXMLNode* node, bool isEvent) {
    reset();
    if (node == nullptr) return false;
    if (isEvent) {
        // In the event form the id goes into marketId and the name into marketName without the
        // exchange-prefix split, and true is returned whatever the lookups found.
        node->find("//id")->getValue(marketId);
        node->find("//name")->getValue(marketName);
        node->find("//countryCode")->getValue(countryCode);
        node->find("//timezone")->getValue(timezone);
        node->find("//venue")->getValue(venue);
        node->find("//openDate")->getValue(date);
        int count = 0;
        node->find("//marketCount")->getValue(count);
        marketCount = count;
        return true;
    }
    // The result is not checked because fromJSONMarket always returns true; a not-found node
    // simply leaves the record as reset.
    fromJSONMarket(node);
    // Only markets with two or more runners are ranked; a market with one runner or none keeps the
    // 999 set by the reset.
    if (selections.size() >= 2) {
        determineSortPriority();
        // stable_sort keeps runners with equal sortPriority in file order; for example, runners
        // that all have the default 0 stay as listed.
        std::stable_sort(selections.begin(), selections.end(), BetfairEventSelectionComparator());
    }
    return true;
}

bool BetfairEvent::fromJSONMarket(vornXMLNode* node) {
    if (!usable(node)) return true;
    for (vornXMLNodeIterator it(node); it.cell != nullptr; it++) {
        const vornQuickString& name = it.first();
        vornXMLNode* member = it.second();
        if (member == nullptr) continue;
        if (name.compare("marketId") == 0) {
            // "1.234": the exchange's prefix before the point, the market's own
            // number after it. A text without a point is kept whole.
            std::string text;
            member->getValue(text);
            // Example: "1.234" gives exchangeId as AsInt of "1" and marketId "234"; "1.2.3" splits
            // at the first point, so marketId keeps "2.3".
            size_t point = text.find('.');
            if (point == std::string::npos) {
                marketId = text;
            } else {
                exchangeId = AsInt(text.substr(0, point));
                marketId = text.substr(point + 1);
            }
        } else if (name.compare("marketName") == 0) {
            member->getValue(marketName);
        } else if (name.compare("totalMatched") == 0) {
            member->getValue(totalMatched);
        } else if (name.compare("marketStartTime") == 0) {
            // The empty-date guard relies on fromJSON's reset; a direct call on a record that is
            // already filled keeps its old date.
            if (date.empty()) member->getValue(date);
        } else if (name.compare("event") == 0) {
            // Each nested reader writes into this record's fields, so a repeated member overwrites
            // what the earlier one set.
            fromJSONMarketEvent(member);
        } else if (name.compare("description") == 0) {
            fromJSONMarketRules(member);
        } else if (name.compare("eventType") == 0) {
            fromJSONMarketEventType(member);
        } else if (name.compare("runners") == 0) {
            // Called once per "runners" member; each call appends at most one selection.
            fromJSONMarketRunner(member);
        }
    }
    return true;
}

bool BetfairEvent::fromJSONMarketEvent(vornXMLNode* node) {
    if (!usable(node)) return true;
    for (vornXMLNodeIterator it(node); it.cell != nullptr; it++) {
        const vornQuickString& name = it.first();
        vornXMLNode* member = it.second();
        if (member == nullptr) continue;
        if (name.compare("id") == 0) {
            member->getValue(parentEventId);
        } else if (name.compare("name") == 0) {
            member->getValue(parentEventName);
        } else if (name.compare("countryCode") == 0) {
            member->getValue(countryCode);
        } else if (name.compare("timezone") == 0) {
            member->getValue(timezone);
        } else if (name.compare("venue") == 0) {
            member->getValue(venue);
        } else if (name.compare("openDate") == 0) {
            if (date.empty()) member->getValue(date);
        }
    }
    return true;
}

// Reads the "description" object. The marketType read here is what determineSortPriority ranks, so
// a market whose description lacks it ends up at 23.
bool BetfairEvent::fromJSONMarketRules(vornXMLNode* node) {
    if (!usable(node)) return true;
    for (vornXMLNodeIterator it(node); it.cell != nullptr; it++) {
        const vornQuickString& name = it.first();
        vornXMLNode* member = it.second();
        if (member == nullptr) continue;
        if (name.compare("persistenceEnabled") == 0) {
            member->getValue(persistenceEnabled);
        } else if (name.compare("bspMarket") == 0) {
            member->getValue(bspMarket);
        } else if (name.compare("turnInPlayEnabled") == 0) {
            member->getValue(turnInPlayEnabled);
        } else if (name.compare("discountAllowed") == 0) {
            member->getValue(discountAllowed);
        } else if (name.compare("rulesHasDate") == 0) {
            member->getValue(rulesHasDate);
        } else if (name.compare("marketBaseRate") == 0) {
            member->getValue(marketBaseRate);
        } else if (name.compare("suspendTime") == 0) {
            member->getValue(suspendTime);
        } else if (name.compare("settleTime") == 0) {
            member->getValue(settleTime);
        } else if (name.compare("bettingType") == 0) {
            member->getValue(bettingType);
        } else if (name.compare("marketType") == 0) {
            member->getValue(marketType);
        } else if (name.compare("regulator") == 0) {
            member->getValue(regulator);
        } else if (name.compare("rules") == 0) {
            member->getValue(rules);
        } else if (name.compare("clarifications") == 0) {
            member->getValue(clarifications);
        }
    }
    return true;
}

// Only "id" and "name" are read; eventTypeName has no getter and is reached through the public
// field.
bool BetfairEvent::fromJSONMarketEventType(vornXMLNode* node) {
    if (!usable(node)) return true;
    for (vornXMLNodeIterator it(node); it.cell != nullptr; it++) {
        vornXMLNode* member = it.second();
        if (member == nullptr) continue;
        if (it.first().compare("id") == 0) {
            member->getValue(eventTypeId);
        } else if (it.first().compare("name") == 0) {
            member->getValue(eventTypeName);
        }
    }
    return true;
}

bool BetfairEvent::fromJSONMarketRunner(vornXMLNode* node) {
    if (!usable(node)) return true;
    // One selection is built from this runner's members and appended only if it got a selectionId;
    // a runner without one is dropped.
    BetfairEventSelection selection;
    for (vornXMLNodeIterator it(node); it.cell != nullptr; it++) {
        const vornQuickString& name = it.first();
        vornXMLNode* member = it.second();
        if (member == nullptr) continue;
        if (name.compare("selectionId") == 0) {
            member->getValue(selection.selectionId);
        } else if (name.compare("runnerName") == 0) {
            member->getValue(selection.runnerName);
        } else if (name.compare("handicap") == 0) {
            double handicap = 0;
            member->getValue(handicap);
            // Truncation toward zero: -1.5 becomes -1 and 1.75 becomes 1.
            selection.handicap = std::trunc(handicap);
        } else if (name.compare("sortPriority") == 0) {
            member->getValue(selection.sortPriority);
        } else if (name.compare("metadata") == 0) {
            // Every metadata member is kept as text under its own name; a repeated name keeps the
            // last value.
            for (vornXMLNodeIterator meta(member); meta.cell != nullptr; meta++) {
                vornXMLNode* entry = meta.second();
                if (entry == nullptr) continue;
                std::string value;
                entry->getValue(value);
                selection.metadata[meta.first().AsString()] = value;
            }
        }
    }
    if (!selection.selectionId.empty()) selections.push_back(std::move(selection));
    return true;
}

void BetfairEvent::determineSortPriority() {
    // The lowercased type is compared, so "OVER_UNDER_25" ranks 3; the first matching entry wins
    // and ends the search.
    std::string type = ToLower(marketType);
    sortPriority = kUnrankedMarketType;
    for (int i = 0; i < kUnrankedMarketType; ++i) {
        if (type == kMarketTypeRanks[i]) {
            sortPriority = i;
            return;
        }
    }
}
