// BetfairMenuComparator: the less-than with which the today's cards and
// fixtures order their entries and markets, chosen by a sort-mode text:
//
//   "" / "sortname" / any other text   by "name"
//   "sorttime"                         by "startTime"
//   "sorttodayscard"                   by "startTime", then "parentEventId", then
//                                      a "marketName" holding a race-class
//                                      keyword (such as " hcap") before one without
//   "sorttodayscardallmarkettypes"     by the horse-racing rank of "marketType"
//                                      ("WIN" first), then by "marketName"
//   "sortsoccermarkettypes"            by the soccer rank of "name" ("match odds" first)
//   "sorteventtime"                    non-markets by "name" before markets by "startTime"
//
// A node's value is the text of its child of that name (a missing child reads as
// an empty text); texts compare bytewise, a prefix first. Every mode is a strict
// weak ordering, so the comparator can be handed to std::sort or std::stable_sort.
//
// A value object without shared state: the keyword list is a process-wide
// constant. The nodes compared must stay valid during the sort (the caller holds
// the menu lock).
#pragma once

#include <string>
#include <vector>

class vornXMLNode;

class BetfairMenuComparator {
public:
    explicit BetfairMenuComparator(std::string sortMode);

    // True when lhs sorts before rhs.
    bool compareLeftRightNodes(vornXMLNode* lhs, vornXMLNode* rhs) const;
    bool operator()(vornXMLNode* lhs, vornXMLNode* rhs) const { return compareLeftRightNodes(lhs, rhs); }

    // -1, 0 or 1 as the horse-racing rank of market type `a` is below, equal to or
    // above that of `b` ("WIN" 0 ... "FORECAST" 11, any other type 12).
    int compareHorseMarkets(const std::string& a, const std::string& b) const;
    // Rank of a soccer market name (any letter case): 0 for "match odds" up to 71
    // for "asian handicap"; 72 for a name outside the list.
    int soccerMarketRank(const std::string& name) const;
    // True when the lower-cased text holds one of the race-class keywords.
    bool hasRaceClassKeyword(const std::string& name) const;

    // The 45 race-class keywords, each with its leading blank (" hcap").
    static const std::vector<std::string>& raceClassKeywords();

    const std::string sortMode;

private:
    enum class Mode { Name, Time, TodaysCard, AllMarketTypes, SoccerMarketTypes, EventTime };
    const Mode mode;
};
