// The menu index: ids, parents, the four lists of today's races and fixtures,
// the ancestry test, and the documents that are refused as menus.
#include "exchange/client/BetfairMenuIndex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchange/client/MenuFixture.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"

using menu_fixture::kMenuNow;
using menu_fixture::parse;
using Ids = std::vector<std::string>;

TEST(BetfairMenuIndex, IndexesFixtureMenu) {
    std::unique_ptr<BetfairMenuIndex> index = BetfairMenuIndex::build(parse(menu_fixture::kMenu), kMenuNow);
    ASSERT_TRUE(index);

    // The top node (id 0) under its id and "ROOT", its parent "root".
    ASSERT_NE(index->node("ROOT"), nullptr);
    EXPECT_EQ(index->node("ROOT"), index->node("0"));
    EXPECT_EQ(index->node("ROOT")->find("name")->getValue(), "ROOT");
    EXPECT_EQ(index->parentOf("0"), "root");
    EXPECT_EQ(index->parentOf("1"), "0");
    EXPECT_EQ(index->parentOf("1.234"), "30001");
    EXPECT_EQ(index->parentOf("30020.1600"), "30020");
    EXPECT_EQ(index->node("1.234")->find("name")->getValue(), "Match Odds");
    EXPECT_EQ(index->node("nope"), nullptr);

    // Depth-first menu order; no lower bound (past and undated races count);
    // a start exactly 24 hours ahead counts, later ones do not.
    EXPECT_EQ(index->horseRaceIds(), (Ids{"30020.1600", "30020.0900", "30020.2300", "30021.1200"}));
    EXPECT_EQ(index->greyhoundRaceIds(), (Ids{"30030.1300", "30030.1400"}));
    // One entry per "MATCH_ODDS" market: the event with two is listed twice.
    EXPECT_EQ(index->soccerFixtureIds(), (Ids{"30001", "30003", "30003", "30004"}));
    EXPECT_EQ(index->tennisFixtureIds(), (Ids{"30010"}));

    EXPECT_TRUE(index->isSportType("1.234", "1"));
    EXPECT_TRUE(index->isSportType("1", "1"));
    EXPECT_FALSE(index->isSportType("1.234", "2"));
    EXPECT_TRUE(index->isSportType("30030.1300", "4339"));
    EXPECT_FALSE(index->isSportType("0", "0"));  // "0" ends every chain
    EXPECT_FALSE(index->isSportType("unknown", "1"));
    EXPECT_EQ(index->ancestry("1.171"), (Ids{"1.171", "30020.1600", "30020", "298251", "7"}));
}

TEST(BetfairMenuIndex, HorizonFollowsTheClock) {
    // A day later every race of the 10th is in the past and the 11th's are today.
    std::unique_ptr<BetfairMenuIndex> index =
        BetfairMenuIndex::build(parse(menu_fixture::kMenu), kMenuNow + 86400);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->horseRaceIds(),
              (Ids{"30020.1600", "30020.0900", "30020.2300", "30021.1200", "30021.1600"}));
    EXPECT_EQ(index->soccerFixtureIds(), (Ids{"30001", "30002", "30003", "30003", "30004"}));
}

TEST(BetfairMenuIndex, CyclesEndTheWalk) {
    // Id 5 appears again below 6: the parent index then holds 5 -> 6 -> 5.
    const char* menu = R"({"id": 0, "type": "GROUP", "name": "ROOT", "children": [
        {"id": "5", "type": "GROUP", "name": "a", "children": [
          {"id": "6", "type": "GROUP", "name": "b", "children": [
            {"id": "5", "type": "RACE", "name": "again"}]}]}]})";
    std::unique_ptr<BetfairMenuIndex> index = BetfairMenuIndex::build(parse(menu), kMenuNow);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->parentOf("5"), "6");
    EXPECT_FALSE(index->isSportType("6", "7"));
    EXPECT_TRUE(index->isSportType("6", "5"));
    EXPECT_EQ(index->ancestry("6"), (Ids{"6", "5"}));
    EXPECT_TRUE(index->horseRaceIds().empty());
}

TEST(BetfairMenuIndex, RefusesWhatIsNotAMenu) {
    const std::string refused[] = {
        "",
        "Service Unavailable",
        "<html><body>502 Bad Gateway</body></html>",
        R"({"detail": {"APINGException": {"errorCode": "NO_SESSION"}}, "faultcode": "Client"})",
        "{}",
        R"({"id": 0, "name": "ROOT", "type": "SOMETHING", "children": []})",
        R"({"name": "ROOT", "type": "GROUP", "children": []})",
    };
    for (const std::string& text : refused) {
        EXPECT_FALSE(BetfairMenuIndex::build(parse(text), kMenuNow)) << text;
    }
    EXPECT_FALSE(BetfairMenuIndex::build(nullptr, kMenuNow));

    // The reader takes a text that stops early, so whole replies are recognised
    // by their brackets.
    struct Case {
        const char* text;
        bool whole;
    } cases[] = {
        {R"({"id": 0, "children": [{"id": 1}]})", true},
        {" \r\n{\"a\": \"}]\\\"{\"}\n", true},  // brackets and escaped quotes inside a string
        {R"({"id": 0, "children": [{"id": 1)", false},
        {R"({"id": 0, "children": [{"id": 1}])", false},
        {R"({"a": "unterminated})", false},
        {R"({"a": 1}})", false},
        {R"({"a": 1} {"b": 2})", false},
        {R"([{"a": 1}])", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(BetfairMenuIndex::isCompleteJsonObject(c.text), c.whole) << c.text;
    // The smallest menu there is.
    std::unique_ptr<BetfairMenuIndex> empty = BetfairMenuIndex::build(
        parse(R"({"id": 0, "name": "ROOT", "type": "GROUP", "children": []})"), kMenuNow);
    ASSERT_TRUE(empty);
    EXPECT_NE(empty->node("ROOT"), nullptr);
    EXPECT_TRUE(empty->horseRaceIds().empty());
}
