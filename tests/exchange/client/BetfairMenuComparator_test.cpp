// The menu sort orders: market type and soccer market ranks, the race-class
// keywords, and each sort mode applied to real menu-shaped nodes.
#include "exchange/client/BetfairMenuComparator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"

namespace {

// Parses a JSON array of node objects; nodes() gives its elements in order.
class Nodes {
public:
    // Wraps the array under key "n" so the text parses as an object. `text` is declared before
    // `document`, so it is built before the parse in the body runs, and sortedNames reads every
    // name before its Nodes goes out of scope.
    explicit Nodes(const std::string& arrayJson) : text("{\"n\": " + arrayJson + "}") {
        EXPECT_TRUE(document.parseXMLFromCString(text.c_str(), long(text.size()))) << text;
    }
    std::vector<vornXMLNode*> nodes() {
        std::vector<vornXMLNode*> all;
        for (vornXMLNodeIterator it(document.root); it.cell; it++) all.push_back(it.second());
        return all;
    }

private:
    std::string text;
    vornXMLDoc document;
};

// stable_sort keeps input order among nodes the comparator ranks equal, and several expectations
// depend on that. Unknown soccer names stay in their given order, and the two keyword-bearing
// races keep theirs.
std::vector<std::string> sortedNames(const std::string& arrayJson, const char* mode) {
    Nodes nodes(arrayJson);
    std::vector<vornXMLNode*> list = nodes.nodes();
    std::stable_sort(list.begin(), list.end(), BetfairMenuComparator(mode));
    std::vector<std::string> names;
    for (vornXMLNode* node : list) names.push_back(node->find("name")->getValue());
    return names;
}

using Names = std::vector<std::string>;

}  // namespace

// There are 45 keywords, each starting with a blank, so a keyword matches only after a space in
// the name. The length check pins the whole list without spelling it out: 276 minus 44 separators
// leaves 232 characters of keyword text.
TEST(BetfairMenuComparator, RaceClassKeywords) {
    const std::vector<std::string>& keywords = BetfairMenuComparator::raceClassKeywords();
    ASSERT_EQ(keywords.size(), 45u);
    size_t joined = 0;
    for (const std::string& keyword : keywords) {
        ASSERT_FALSE(keyword.empty());
        EXPECT_EQ(keyword[0], ' ') << keyword;
        joined += keyword.size();
    }
    EXPECT_EQ(joined + 44, 276u);  // the keyword text with its 44 separators
    EXPECT_EQ(keywords.front(), " listed");
    EXPECT_EQ(keywords.back(), " grd3");

    BetfairMenuComparator comparator("sorttodayscard");
    EXPECT_TRUE(comparator.hasRaceClassKeyword("2m Hcap Hrd"));
    EXPECT_TRUE(comparator.hasRaceClassKeyword("Kempton 1m Mdn Stks"));
    EXPECT_FALSE(comparator.hasRaceClassKeyword("Hcap"));  // a keyword needs its leading blank
    EXPECT_FALSE(comparator.hasRaceClassKeyword("A4 480m"));
}

// compareHorseMarkets returns -1, 0 or 1 by rank. FORECAST comes before TOTE but after STEWARDS,
// and TOTE compares equal to an unknown type. Lower-case "win" compares after PLACE, so it does
// not share WIN's rank.
TEST(BetfairMenuComparator, HorseMarketRanks) {
    BetfairMenuComparator comparator("");
    EXPECT_EQ(comparator.compareHorseMarkets("WIN", "PLACE"), -1);
    EXPECT_EQ(comparator.compareHorseMarkets("FORECAST", "STEWARDS"), 1);
    EXPECT_EQ(comparator.compareHorseMarkets("TOTE", "SOMETHING"), 0);
    EXPECT_EQ(comparator.compareHorseMarkets("FORECAST", "TOTE"), -1);
    EXPECT_EQ(comparator.compareHorseMarkets("win", "PLACE"), 1);  // exact, case-sensitive
    EXPECT_EQ(comparator.compareHorseMarkets("EACH_WAY", "EACH_WAY"), 0);
}

// Names are matched whole. "MATCH ODDS" shares rank 0 with "Match Odds", so case is ignored, but a
// trailing blank or a goal line past 8.5 falls to 72. That is the rank after Asian Handicap's 71,
// and the listed unknown names, including the empty one, receive it too.
TEST(BetfairMenuComparator, SoccerMarketRanks) {
    BetfairMenuComparator comparator("sortsoccermarkettypes");
    struct Case {
        const char* name;
        int rank;
    } cases[] = {
        {"Match Odds", 0},
        {"MATCH ODDS", 0},
        {"Over/Under 0.5 Goals", 1},
        {"Over/Under 8.5 Goals", 9},
        {"Correct Score", 10},
        {"Both teams to Score?", 17},
        {"First Half Goals 2.5", 22},
        {"Match Odds and Both Teams to Score", 38},
        {"Match Odds and Over/Under 0.5 Goals", 39},
        {"Match Odds and Over/Under 5.5 Goals", 44},
        {"Corners Odds", 45},
        {"Corners Over/Under 15.5", 61},
        {"Cards Over/Under 0.5", 62},
        {"Cards Over/Under 8.5", 70},
        {"Asian Handicap", 71},
        {"Over/Under 9.5 Goals", 72},
        {"Match Odds ", 72},
        {"", 72},
    };
    for (const Case& c : cases) EXPECT_EQ(comparator.soccerMarketRank(c.name), c.rank) << c.name;
}

// Each call sorts a fresh parse, and the node with no name comes first because its name reads back
// as "". In the all-market-types case the two WIN nodes break their tie by marketName, "m" before
// "z", so w1 precedes w2 although it is given later.
TEST(BetfairMenuComparator, ModesOrderNodes) {
    // By name, bytewise: upper case before lower case, a prefix first; an
    // unknown mode sorts by name too.
    const std::string named = R"([{"name": "b"}, {"name": "B"}, {"name": "ab"}, {"name": "a"}, {}])";
    // Bytewise order puts "" before "B", since upper-case codes are lower, then "B" before "a",
    // and "a" before its extension "ab".
    EXPECT_EQ(sortedNames(named, "sortname"), (Names{"", "B", "a", "ab", "b"}));
    EXPECT_EQ(sortedNames(named, ""), (Names{"", "B", "a", "ab", "b"}));
    EXPECT_EQ(sortedNames(named, "nonsense"), (Names{"", "B", "a", "ab", "b"}));

    // Start times are compared as ISO text, which orders them by time here: 09:00 before 18:00 on
    // the same date.
    EXPECT_EQ(sortedNames(R"([{"name": "late", "startTime": "2020-12-10T18:00:00.000Z"},
                              {"name": "early", "startTime": "2020-12-10T09:00:00.000Z"}])",
                          "sorttime"),
              (Names{"early", "late"}));

    // Soccer: Match Odds first, unknown names last, in their order.
    EXPECT_EQ(sortedNames(R"([{"name": "Half Time"}, {"name": "Weird"}, {"name": "Correct Score"},
                              {"name": "Another"}, {"name": "match odds"}])",
                          "sortsoccermarkettypes"),
              (Names{"match odds", "Correct Score", "Half Time", "Weird", "Another"}));

    // All market types: the type's rank first, then the market name.
    EXPECT_EQ(sortedNames(R"([{"name": "p", "marketType": "PLACE", "marketName": "a"},
                              {"name": "w2", "marketType": "WIN", "marketName": "z"},
                              {"name": "x", "marketType": "TOTE", "marketName": "0"},
                              {"name": "w1", "marketType": "WIN", "marketName": "m"}])",
                          "sorttodayscardallmarkettypes"),
              (Names{"w1", "w2", "p", "x"}));

    // Event time: non-markets by name, then markets by start time.
    EXPECT_EQ(sortedNames(R"([{"name": "m2", "type": "MARKET", "startTime": "2020-12-10T19:00:00.000Z"},
                              {"name": "zeta", "type": "EVENT"},
                              {"name": "m1", "type": "MARKET", "startTime": "2020-12-10T18:00:00.000Z"},
                              {"name": "alpha", "type": "GROUP"}])",
                          "sorteventtime"),
              (Names{"alpha", "zeta", "m1", "m2"}));
}

// The keys apply in turn. The 15:00 race wins on time despite its event "9". Among the 16:00
// races, parentEventId "0" beats "1". Then "5f Hcap" and "6f Mdn Stks" carry keywords and "Sprint"
// does not.
TEST(BetfairMenuComparator, TodaysCardOrder) {
    // Start time, then parent event, then a race-class keyword before none; two
    // keyword-bearing names are equivalent, so a stable sort keeps their order.
    const std::string races = R"([
        {"name": "plain", "startTime": "2020-12-10T16:00:00.000Z", "parentEventId": "1", "marketName": "Sprint"},
        {"name": "hcap", "startTime": "2020-12-10T16:00:00.000Z", "parentEventId": "1", "marketName": "5f Hcap"},
        {"name": "stks", "startTime": "2020-12-10T16:00:00.000Z", "parentEventId": "1", "marketName": "6f Mdn Stks"},
        {"name": "other event", "startTime": "2020-12-10T16:00:00.000Z", "parentEventId": "0"},
        {"name": "earlier", "startTime": "2020-12-10T15:00:00.000Z", "parentEventId": "9"}])";
    EXPECT_EQ(sortedNames(races, "sorttodayscard"),
              (Names{"earlier", "other event", "hcap", "stks", "plain"}));

    Nodes nodes(races);
    std::vector<vornXMLNode*> list = nodes.nodes();
    BetfairMenuComparator comparator("sorttodayscard");
    // compareLeftRightNodes is a strict less-than. It returns false both ways for the two keyword
    // names, so they are equivalent, and true only for a keyword node against the plain one.
    EXPECT_FALSE(comparator.compareLeftRightNodes(list[1], list[2]));  // both carry keywords
    EXPECT_FALSE(comparator.compareLeftRightNodes(list[2], list[1]));
    EXPECT_TRUE(comparator.compareLeftRightNodes(list[2], list[0]));
    EXPECT_FALSE(comparator.compareLeftRightNodes(list[0], list[2]));
}
