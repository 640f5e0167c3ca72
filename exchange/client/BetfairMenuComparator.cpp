/*
 * Orders menu nodes: the constructor maps the sort-mode text to one Mode once, and each
 * compareLeftRightNodes call reads the needed child texts of both nodes and compares them under
 * that mode. The horse-racing market types, the soccer market names and the race-class keywords
 * are fixed lists whose positions give the ranks. The soccer names and the keywords are built on
 * first use into heap vectors that are never freed. Rank lookups are linear scans.
 */
#include "exchange/client/BetfairMenuComparator.h"

#include <array>

#include "foundation/vornText.h"
#include "foundation/vornXMLNode.h"

namespace {

// Split on "|" the pieces keep their leading blank, so a keyword matches only
// after a blank inside a name.
const char* const kRaceClassKeywordText =
    " listed| grp1| grp2| grp3| mdn stks| sell stks| claim stks| hcap| class stks| nursery| mdn| stks| hrd|"
    " chs| hunt| nov| sell| claim| class| beg| nhf| inhf| flat| 2yo| 3yo| cup| qlty| wltr| wfa| cl6| cl5|"
    " cl4| cl3| cl2| cl1| stpl| oaks| rstd| fm| cg| open| plt| grd1| grd2| grd3";

// Position in this array is the market type's rank, from "WIN" 0 to "FORECAST" 11.
// compareHorseMarkets gives every unlisted type rank 12.
const std::array<const char*, 12> kHorseMarketTypes = {
    "WIN",         "EACH_WAY", "PLACE",          "OTHER_PLACE",  "ANTEPOST_WIN", "MATCH_BET",
    "WITHOUT_FAV", "ACCA",     "DAILY_WIN_DIST", "REV_FORECAST", "STEWARDS",     "FORECAST"};

// Push order is rank order. Names are lower case because soccerMarketRank compares the lowered
// name for equality.
std::vector<std::string> makeSoccerMarketNames() {
    std::vector<std::string> names = {"match odds"};
    // Goals 0 to 8 give "over/under 0.5 goals" to "over/under 8.5 goals", ranks 1 to 9. The fixed
    // names that follow take ranks 10 to 38.
    for (int goals = 0; goals <= 8; ++goals) names.push_back(vornFormat("over/under %d.5 goals", goals));
    for (const char* name : {"correct score",
                             "draw no bet",
                             "next goal",
                             "total goals",
                             "half time",
                             "half time score",
                             "half time/full time",
                             "both teams to score?",
                             "correct score 2 away",
                             "correct score 2 home",
                             "first half goals 0.5",
                             "first half goals 1.5",
                             "first half goals 2.5",
                             "double chance",
                             "goal lines",
                             "total goals odd/even",
                             "to score",
                             "to score 2 goals or more",
                             "to score a hat-trick?",
                             "hat-trick scored?",
                             "scorecast",
                             "sending off?",
                             "shown a card?",
                             "bookings odds",
                             "penalty taken?",
                             "time of first goal",
                             "first goalscorer",
                             "corners match bet",
                             "match odds and both teams to score"}) {
        names.push_back(name);
    }
    // These take ranks 39 to 44, "corners odds" 45, corners over/under 0.5 to 15.5 ranks 46 to 61,
    // and cards 62 to 70, leaving "asian handicap" at 71 of 72 names.
    for (int goals = 0; goals <= 5; ++goals)
        names.push_back(vornFormat("match odds and over/under %d.5 goals", goals));
    names.push_back("corners odds");
    for (int corners = 0; corners <= 15; ++corners)
        names.push_back(vornFormat("corners over/under %d.5", corners));
    for (int cards = 0; cards <= 8; ++cards) names.push_back(vornFormat("cards over/under %d.5", cards));
    names.push_back("asian handicap");
    return names;
}

const std::vector<std::string>& soccerMarketNames() {
    // Never destroyed: the menu download runs on a detached thread.
    static const std::vector<std::string>& names = *new std::vector<std::string>(makeSoccerMarketNames());
    return names;
}

// The text of the node's child `name`; empty when there is none.
std::string childText(vornXMLNode* node, const char* name) {
    // A null node reads as the empty text, like a missing child.
    if (!node) return std::string();
    return node->find(name)->getValue();
}

}  // namespace

const std::vector<std::string>& BetfairMenuComparator::raceClassKeywords() {
    // The same never-freed pattern applies here. Splitting on "|" keeps each piece's leading
    // blank.
    static const std::vector<std::string>& keywords =
        *new std::vector<std::string>(SplitString(kRaceClassKeywordText, "|"));
    return keywords;
}

// sortMode is declared before mode, so it is initialised first and mode can read it. Any unmatched
// text, "" and "sortname" included, falls to Mode::Name.
BetfairMenuComparator::BetfairMenuComparator(std::string sortModeText)
    : sortMode(std::move(sortModeText)),
      mode(sortMode == "sorttime"                       ? Mode::Time
           : sortMode == "sorttodayscard"               ? Mode::TodaysCard
           : sortMode == "sorttodayscardallmarkettypes" ? Mode::AllMarketTypes
           : sortMode == "sortsoccermarkettypes"        ? Mode::SoccerMarketTypes
           : sortMode == "sorteventtime"                ? Mode::EventTime
                                                        : Mode::Name) {}

bool BetfairMenuComparator::hasRaceClassKeyword(const std::string& name) const {
    const std::string lower = ToLower(name);
    for (const std::string& keyword : raceClassKeywords()) {
        // This is a substring test on the lowered name. For example, "2m Hcap Chs" lowers to "2m
        // hcap chs", which holds " hcap", so the result is true. A keyword at the very start of
        // the name has no blank before it and does not match.
        if (lower.find(keyword) != std::string::npos) return true;
    }
    return false;
}

int BetfairMenuComparator::compareHorseMarkets(const std::string& a, const std::string& b) const {
    // The match is exact, so letter case matters.
    auto rank = [](const std::string& type) {
        for (size_t i = 0; i < kHorseMarketTypes.size(); ++i) {
            if (type == kHorseMarketTypes[i]) return int(i);
        }
        return int(kHorseMarketTypes.size());
    };
    const int left = rank(a);
    const int right = rank(b);
    // For example, "WIN" against "PLACE" is 0 against 2, giving -1.
    return left < right ? -1 : (left > right ? 1 : 0);
}

int BetfairMenuComparator::soccerMarketRank(const std::string& name) const {
    // For example, "Match Odds" ranks 0 and "Over/Under 2.5 Goals" ranks 3.
    const std::string lower = ToLower(name);
    const std::vector<std::string>& names = soccerMarketNames();
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == lower) return int(i);
    }
    return int(names.size());
}

bool BetfairMenuComparator::compareLeftRightNodes(vornXMLNode* lhs, vornXMLNode* rhs) const {
    switch (mode) {
        case Mode::Name:
            return childText(lhs, "name") < childText(rhs, "name");
        case Mode::Time:
            return childText(lhs, "startTime") < childText(rhs, "startTime");
        case Mode::TodaysCard: {
            const std::string leftTime = childText(lhs, "startTime");
            const std::string rightTime = childText(rhs, "startTime");
            if (leftTime != rightTime) return leftTime < rightTime;
            const std::string leftEvent = childText(lhs, "parentEventId");
            const std::string rightEvent = childText(rhs, "parentEventId");
            if (leftEvent != rightEvent) return leftEvent < rightEvent;
            // Only a keyword-bearing lhs against a keyword-free rhs sorts first. When both or
            // neither hold a keyword, the nodes are equivalent.
            return hasRaceClassKeyword(childText(lhs, "marketName")) &&
                   !hasRaceClassKeyword(childText(rhs, "marketName"));
        }
        case Mode::AllMarketTypes: {
            const int order = compareHorseMarkets(childText(lhs, "marketType"), childText(rhs, "marketType"));
            // Equal ranks, including two unlisted types at 12, fall back to the market name.
            if (order != 0) return order < 0;
            return childText(lhs, "marketName") < childText(rhs, "marketName");
        }
        case Mode::SoccerMarketTypes:
            // Two unlisted names share rank 72 and are equivalent, so std::stable_sort keeps their
            // input order.
            return soccerMarketRank(childText(lhs, "name")) < soccerMarketRank(childText(rhs, "name"));
        case Mode::EventTime: {
            const bool leftMarket = childText(lhs, "type") == "MARKET";
            const bool rightMarket = childText(rhs, "type") == "MARKET";
            // When only rhs is a market, lhs sorts first. When only lhs is a market, the result is
            // false.
            if (leftMarket != rightMarket) return rightMarket;
            if (!leftMarket) return childText(lhs, "name") < childText(rhs, "name");
            return childText(lhs, "startTime") < childText(rhs, "startTime");
        }
    }
    // This is reached only if mode holds a value outside the enum.
    return false;
}
