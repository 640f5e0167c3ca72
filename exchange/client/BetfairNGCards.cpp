// Today's horse-racing and greyhound cards and the soccer and tennis fixtures,
// built from the menu index's lists of today's races and events, and the average
// race times their racing entries carry.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "exchange/client/BetfairMenuComparator.h"
#include "exchange/client/BetfairMenuJson.h"
#include "exchange/client/BetfairNG.h"
#include "foundation/vornClock.h"
#include "foundation/vornDate.h"
#include "foundation/vornText.h"
#include "foundation/vornXMLNode.h"

// What distinguishes the four card operations.
struct BetfairNG::TodaysCard {
    const std::vector<std::string>& (BetfairMenuIndex::*ids)() const;
    const char* head;         // the fixed first object of "menu"
    const char* sportId;      // the card's own event type, for "sport"
    const char* entryOrder;   // sort mode of the entries
    bool skipToday;           // leave out entries whose name holds today's day and month
    bool raceTimes;           // average time from the race times, else kFixtureSeconds
    const char* marketOrder;  // sort mode of each entry's markets
};

namespace {

// Average time shown for soccer and tennis fixtures.
constexpr int kFixtureSeconds = 6180;

using MenuGuard = std::lock_guard<VORNRecursiveMutex>;

// The decoded text of the first node named `key` at or below `node`; empty when none.
std::string deepText(vornXMLNode* node, const char* path) {
    return node->find(path)->getValue();
}
}  // namespace

std::string BetfairNG::menuJsonHorseRacingTodaysCard() {
    static const TodaysCard card = {&BetfairMenuIndex::horseRaceIds,
                                    "{ \"id\": \"13\", \"name\": \"Horse Racing - Today's Card\", "
                                    "\"ismarket\": 0, \"embeddedcount\": 0 }",
                                    "13",
                                    "sorttodayscard",
                                    false,
                                    true,
                                    "sorttodayscardallmarkettypes"};
    return todaysCardJson(card);
}

std::string BetfairNG::menuJsonGreyhoundRacingTodaysCard() {
    static const TodaysCard card = {&BetfairMenuIndex::greyhoundRaceIds,
                                    "{ \"id\": \"15\", \"name\": \"Greyhound Racing - Today's Card\", "
                                    "\"ismarket\": 0, \"embeddedcount\": 0 }",
                                    "15",
                                    "sorttodayscard",
                                    true,
                                    true,
                                    "sorttodayscardallmarkettypes"};
    return todaysCardJson(card);
}

std::string BetfairNG::menuJsonTennisTodaysCard() {
    static const TodaysCard card = {
        &BetfairMenuIndex::tennisFixtureIds,
        "{ \"id\": \"16\", \"name\": \"Tennis Fixtures\", \"ismarket\": 0, \"embeddedcount\": 0 }",
        "16",
        "sortname",
        true,
        false,
        ""};
    return todaysCardJson(card);
}

std::string BetfairNG::menuJsonSoccerFixtures() {
    static const TodaysCard card = {
        &BetfairMenuIndex::soccerFixtureIds,
        "{ \"id\": \"14\", \"name\": \"Soccer Fixtures\", \"ismarket\": 0, \"embeddedcount\": 0 }",
        "14",
        "sortname",
        true,
        false,
        "sortsoccermarkettypes"};
    return todaysCardJson(card);
}

std::string BetfairNG::todaysCardJson(const TodaysCard& card) {
    // Held for the whole build: a reload that finishes meanwhile swaps its index
    // in only afterwards, so every node read here stays valid.
    MenuGuard guard(menuLock);
    if (!menuIndex) {
        if (!menuLoading.load()) startMenuReload();
        return kMenusNotAvailableReply;
    }

    std::vector<vornXMLNode*> entries;
    for (const std::string& id : ((*menuIndex).*card.ids)()) {
        if (vornXMLNode* node = menuIndex->node(id)) entries.push_back(node);
    }
    if (entries.size() > 1)
        std::stable_sort(entries.begin(), entries.end(), BetfairMenuComparator(card.entryOrder));

    std::string reply = "{ \"respCode\": 0, \"respMsg\": \"Success\", \"menu\": [";
    reply += card.head;
    const std::string sportName = sportNameFromId(card.sportId);
    const std::string today = card.skipToday ? AsDayMonth(vornClock::now()) : std::string();
    const BetfairMenuComparator marketOrder(card.marketOrder);

    for (vornXMLNode* node : entries) {
        const std::string id = deepText(node, "//id");
        const std::string name = deepText(node, "//name");
        if (card.skipToday && name.find(today) != std::string::npos) continue;
        const std::string marketType = deepText(node, "//marketType");
        const std::string venue = deepText(node, "//venue");
        const std::string country = deepText(node, "//country");
        const std::string start = localStartTime(deepText(node, "//marketStartTime"));
        const std::string shortTime = start.size() >= 11 ? start.substr(11, 5) : std::string();
        const int averageTime = card.raceTimes ? raceAverageTime(node) : kFixtureSeconds;
        const std::string averageText = AsString(averageTime, 10);

        // Every member of the entry's object counts, its scalar members included.
        std::vector<vornXMLNode*> children;
        for (vornXMLNodeIterator it(node); it.cell; it++) {
            if (it.second()) children.push_back(it.second());
        }
        std::stable_sort(children.begin(), children.end(), marketOrder);

        auto favourite = favourites.find(id);
        const bool isFavourite = favourite != favourites.end() && favourite->second;

        reply += ",{ \"id\": \"";
        vornJSONEscapeAppend(reply, asWebId(id));
        reply += '"';
        appendMenuJsonMember(reply, "name", name);
        reply += ", \"ismarket\": 0";
        reply += isFavourite ? ", \"isfavorite\": 1" : ", \"isfavorite\": 0";
        appendMenuJsonMember(reply, "markettype", marketType);
        reply += ", \"embeddedcount\": " + std::to_string(children.size());
        appendMenuJsonMember(reply, "shorttime", shortTime);
        appendMenuJsonMember(reply, "longtime", start);
        appendMenuJsonMember(reply, "venue", venue);
        appendMenuJsonMember(reply, "countrycode", country);
        appendMenuJsonMember(reply, "averagetime", averageText);
        appendMenuJsonMember(reply, "sport", sportName);
        reply += ", \"markets\": [";
        bool first = true;
        for (vornXMLNode* child : children) {
            const std::string market = raceMarketAsJson(child, averageText);
            if (market.empty()) continue;
            if (!first) reply += ',';
            reply += market;
            first = false;
        }
        reply += "]}";
    }
    reply += "]}";

    // Opening a card also refreshes the menu in the background for the next call.
    if (!menuLoading.load()) startMenuReload();
    return reply;
}

std::string BetfairNG::raceMarketAsJson(vornXMLNode* node, const std::string& averageTime) {
    if (!node || node->notFound()) return std::string();
    const std::string id = deepText(node, "//id");
    const std::string name = deepText(node, "//name");
    const std::string marketType = deepText(node, "//marketType");
    const std::string venue = deepText(node, "//venue");
    const std::string raceNumber = deepText(node, "//raceNumber");
    std::string country = deepText(node, "//country");
    if (country.empty()) country = deepText(node, "//countryCode");
    std::string start = deepText(node, "//marketStartTime");
    if (start.empty()) start = deepText(node, "//startTime");
    const std::string shortTime = start.size() >= 17 ? start.substr(11, 5) : std::string();
    if (id.empty() || name.empty()) return std::string();

    std::string out = "{ \"id\": \"";
    vornJSONEscapeAppend(out, asWebId(id));
    out += '"';
    appendMenuJsonMember(out, "name", ToUpper(marketType) == "WIN" ? std::string("Win") : name);
    out += ", \"ismarket\": 1";
    appendMenuJsonMember(out, "markettype", marketType);
    appendMenuJsonMember(out, "shorttime", shortTime);
    appendMenuJsonMember(out, "longtime", start);
    appendMenuJsonMember(out, "venue", venue);
    appendMenuJsonMember(out, "countrycode", country);
    appendMenuJsonMember(out, "racenumber", raceNumber);
    appendMenuJsonMember(out, "averagetime", averageTime);
    out += " }";
    return out;
}

// ---- average race times -----------------------------------------------------------

void BetfairNG::loadVenueRaceTimes(const std::string& json) {
    raceTimes.load(json);
}

int BetfairNG::raceAverageTime(vornXMLNode* node) {
    return raceTimes.averageTime(node);
}

int BetfairNG::raceAverageTime(const std::string& key) {
    return raceTimes.averageTime(key);
}
