/*
 * Checks how BetfairEvent reads a catalogue entry from parsed JSON. The exchange and market ids
 * are split from marketId, a sort priority is ranked from the market type, the description flags
 * are read, and runners are filtered, ordered and given their metadata. Both recorded files and
 * inline entries are read, and one object is reused to show that each fromJSON starts from a reset
 * state. A not-found node, a null node and the event record form are covered too.
 */
#include "exchange/model/BetfairEvent.h"

#include <gtest/gtest.h>

#include "exchange/model/RecordsTestSupport.h"

using namespace records_test;

namespace {

// Collects selection ids in the event's stored runner order, so comparisons check order as well as
// membership.
std::vector<std::string> selectionIds(const BetfairEvent& event) {
    std::vector<std::string> ids;
    for (const BetfairEventSelection& s : event.getSelections()) ids.push_back(s.selectionId);
    return ids;
}

// A match-odds entry whose event comes before its start time and whose runners
// arrive out of order, with metadata and odd handicaps.
const char* kMatchOddsEntry = R"([{"marketId":"1.2","marketName":"Match Odds",
  "event":{"id":"33001","name":"Arsenal v \"Spurs\"","countryCode":"GB","timezone":"GMT",
           "openDate":"2024-05-01T19:00:00.000Z"},
  "marketStartTime":"2024-05-01T19:45:00.000Z","totalMatched":1234.5,
  "description":{"marketType":"MATCH_ODDS","bspMarket":"true","turnInPlayEnabled":1,"rulesHasDate":false,
                 "suspendTime":"2024-05-01T19:45:00.000Z","settleTime":"2024-05-01T22:00:00.000Z",
                 "bettingType":"ODDS","marketBaseRate":5.0,"discountAllowed":true,"clarifications":"none"},
  "eventType":{"id":"1","name":"Soccer"},
  "runners":[
    {"selectionId":58805,"runnerName":"The Draw","handicap":-0.25,"sortPriority":3,
     "metadata":{"runnerId":"58805","COLOURS_DESCRIPTION":"","runnerId":"58806"}},
    {"selectionId":"","runnerName":"Ghost","sortPriority":0},
    {"selectionId":1096,"runnerName":"Arsenal","handicap":-1.5,"sortPriority":1,"metadata":{"runnerId":"1096"}},
    {"selectionId":48351,"runnerName":"Tottenham","handicap":2.75,"sortPriority":2}
  ]}])";

}  // namespace

TEST(BetfairEvent, ReadsRecordedCatalogueEntry) {
    auto doc = parse(exchangeData("rest/list_market_catalogue.json"));
    BetfairEvent event;
    ASSERT_TRUE(event.fromJSON(at(*doc, {"result"})));
    EXPECT_EQ(event.exchangeId, 1);
    EXPECT_EQ(event.marketId, "125818641");
    EXPECT_EQ(event.getEventName(), "Winner 2016/17");
    EXPECT_EQ(event.getDate(), "2005-03-07T14:30:00.000Z");
    EXPECT_EQ(event.getParentEventId(), "606287");
    EXPECT_EQ(event.getParentEventName(), "Austrian Bundesliga");
    EXPECT_EQ(event.getCountryCode(), "AT");
    EXPECT_EQ(event.getTimezone(), "Europe/London");
    EXPECT_EQ(event.getEventTypeId(), "1");
    EXPECT_EQ(event.eventTypeName, "Soccer");
    EXPECT_TRUE(event.persistenceEnabled);
    EXPECT_FALSE(event.isBspMarket());
    EXPECT_TRUE(event.isTurnInPlayEnabled());
    EXPECT_TRUE(event.isDiscountAllowed());
    EXPECT_FALSE(event.isRulesHasDate());
    EXPECT_EQ(event.getBettingType(), "ODDS");
    EXPECT_EQ(event.marketType, "WINNER");
    EXPECT_EQ(event.regulator, "GIBRALTAR REGULATOR");
    EXPECT_DOUBLE_EQ(event.getMarketBaseRate(), 5.0);
    EXPECT_NE(event.getRules().find("Rules & Regs"), std::string::npos);
    EXPECT_EQ(event.sortPriority, 23);  // not a ranked soccer market type
    ASSERT_EQ(event.getSelections().size(), 10u);
    EXPECT_EQ(event.getSelections().front().runnerName, "Red Bull Salzburg");
    EXPECT_EQ(event.getSelections().back().runnerName, "St Polten");
    // Runner metadata is kept as a string map keyed by member name.
    EXPECT_EQ(event.getSelections()[4].metadata.at("runnerId"), "729699");
}

// Reads the document root itself rather than an inner result. The rules text keeps its markup as
// written.
TEST(BetfairEvent, RecordedGreyhoundCatalogueKeepsDecodedTexts) {
    auto doc = parse(exchangeData("replay/1.197931750.catalogue.json"));
    BetfairEvent event;
    ASSERT_TRUE(event.fromJSON(doc->root));
    EXPECT_EQ(event.marketId, "197931750");
    EXPECT_EQ(event.getVenue(), "Sheffield");
    EXPECT_EQ(event.getEventTypeId(), "4339");
    EXPECT_TRUE(event.isBspMarket());
    EXPECT_TRUE(event.isRulesHasDate());
    EXPECT_NE(event.getRules().find("<FONT COLOR=\"#FF0000\">"), std::string::npos);
    EXPECT_EQ(selectionIds(event), (std::vector<std::string>{"44331354", "37947503", "36276560", "42930960",
                                                             "40095374", "39823721"}));
}

TEST(BetfairEvent, EntryWithRunnersOutOfOrderAndMetadata) {
    auto doc = parse(kMatchOddsEntry);
    BetfairEvent event;
    ASSERT_TRUE(event.fromJSON(at(*doc, {"anon"})));
    EXPECT_EQ(event.exchangeId, 1);
    // marketId "1.2" splits at the dot: 1 goes to exchangeId and the rest stays as marketId.
    EXPECT_EQ(event.marketId, "2");
    EXPECT_EQ(event.getDate(), "2024-05-01T19:00:00.000Z");  // the event's openDate came first
    EXPECT_EQ(event.getParentEventName(), "Arsenal v \"Spurs\"");
    // MATCH_ODDS ranks first, with priority 0.
    EXPECT_EQ(event.sortPriority, 0);
    // bspMarket sent as the string "true" and turnInPlayEnabled sent as the number 1 both read as
    // true.
    EXPECT_TRUE(event.isBspMarket());
    EXPECT_TRUE(event.isTurnInPlayEnabled());
    EXPECT_EQ(event.getSuspendTime(), "2024-05-01T19:45:00.000Z");
    EXPECT_EQ(event.settleTime, "2024-05-01T22:00:00.000Z");
    EXPECT_EQ(event.clarifications, "none");
    EXPECT_DOUBLE_EQ(event.totalMatched, 1234.5);

    // The runner without a selection id is dropped; the rest sorted by priority.
    EXPECT_EQ(selectionIds(event), (std::vector<std::string>{"1096", "48351", "58805"}));
    // Ghost, with sortPriority 0, would sort first yet is absent, so an empty selectionId drops a
    // runner whatever its priority.
    const auto& runners = event.getSelections();
    // Handicaps -1.5, 2.75 and -0.25 come out as -1, 2 and 0.
    EXPECT_EQ(runners[0].handicap, -1);  // cut toward zero
    EXPECT_EQ(runners[1].handicap, 2);
    EXPECT_EQ(runners[2].handicap, 0);
    EXPECT_EQ(runners[2].runnerName, "The Draw");
    // The duplicated runnerId collapses into one key, so three metadata members give two entries.
    EXPECT_EQ(runners[2].metadata.size(), 2u);
    EXPECT_EQ(runners[2].metadata.at("runnerId"), "58806");  // the later member wins
    EXPECT_EQ(runners[2].metadata.at("COLOURS_DESCRIPTION"), "");
    // Tottenham sent no metadata, so its map is empty.
    EXPECT_TRUE(runners[1].metadata.empty());
}

TEST(BetfairEvent, RankingMarketIdsAndRereading) {
    struct Case {
        const char* entry;
        int sortPriority;
        int exchangeId;
        const char* marketId;
        size_t runners;
    } cases[] = {
        {R"({"marketId":"123","description":{"marketType":"WIN"},"runners":[{"selectionId":1},{"selectionId":2}]})",
         23, 0, "123", 2},
        {R"({"marketId":"2.456","description":{"marketType":"over_under_25"},)"
         R"("runners":[{"selectionId":1},{"selectionId":2}]})",
         3, 2, "456", 2},
        {R"({"marketId":"1.9","description":{"marketType":"Asian_Handicap"},"runners":[{"selectionId":1}]})",
         999, 1, "9", 1},
        {R"({"marketId":"12.345","runners":[{"selectionId":1},{"selectionId":2}]})", 23, 12, "345", 2},
    };
    BetfairEvent event;  // reused: every read starts from the reset state
    // "123" has no dot, so exchangeId is 0, while "2.456" gives 2 and "456". WIN and an absent
    // market type both rank 23, lower-case over_under_25 still ranks 3, and Asian_Handicap gets
    // 999.
    for (const Case& c : cases) {
        auto doc = parse(c.entry);
        ASSERT_TRUE(event.fromJSON(doc->root));
        EXPECT_EQ(event.sortPriority, c.sortPriority) << c.entry;
        EXPECT_EQ(event.exchangeId, c.exchangeId) << c.entry;
        EXPECT_EQ(event.marketId, c.marketId) << c.entry;
        EXPECT_EQ(event.getSelections().size(), c.runners) << c.entry;
    }
}

TEST(BetfairEvent, MissingEntries) {
    BetfairEvent event;
    auto doc = parse(kMatchOddsEntry);
    ASSERT_TRUE(event.fromJSON(at(*doc, {"anon"})));
    ASSERT_FALSE(event.getSelections().empty());

    // The loader found no entry: a reset record without runners.
    EXPECT_TRUE(event.fromJSON(vornXMLNode::returnNotFound()));
    EXPECT_TRUE(event.getSelections().empty());
    EXPECT_EQ(event.marketId, "");
    // The reset state carries priority 999, unlike the 23 given to an entry that has no market
    // type.
    EXPECT_EQ(event.sortPriority, 999);

    ASSERT_TRUE(event.fromJSON(at(*doc, {"anon"})));
    // Unlike a not-found node, a null node fails, yet it still clears the runners and names read
    // just before.
    EXPECT_FALSE(event.fromJSON(nullptr));
    EXPECT_TRUE(event.getSelections().empty());
    EXPECT_EQ(event.getEventName(), "");
}

TEST(BetfairEvent, EventRecordForm) {
    auto doc = parse(R"({"result":[{"event":{"id":"29311101","name":"Ascot 1st May","countryCode":"GB",)"
                     R"("timezone":"Europe/London","venue":"Ascot","openDate":"2024-05-01T12:00:00.000Z"},)"
                     R"("marketCount":14}]})");
    BetfairEvent event;
    // The true flag reads an event record: the event's id fills marketId and marketCount is read.
    // With no market type read, the priority stays at the reset 999.
    ASSERT_TRUE(event.fromJSON(at(*doc, {"result"}), true));
    EXPECT_EQ(event.marketId, "29311101");
    EXPECT_EQ(event.getEventName(), "Ascot 1st May");
    EXPECT_EQ(event.getVenue(), "Ascot");
    EXPECT_EQ(event.getDate(), "2024-05-01T12:00:00.000Z");
    EXPECT_EQ(event.marketCount, 14);
    EXPECT_EQ(event.sortPriority, 999);
}
