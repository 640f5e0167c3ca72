// The pages' placeBets document as the order half reads it: completeness of
// the items, the tool orders built from them, the replies, and the slow
// placement rule.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "exchange/client/BetfairNG.h"
#include "exchange/client/OrdersTestSupport.h"
#include "support/StrictJson.h"
#include "trading/ledger/BetfairLedger.h"
#include "trading/tools/QLNOrder.h"

namespace {

using orders_test::document;

// Tool records closing every item: tick offset off with 2 ticks, stop loss on with type "N" and 3
// ticks. The tick offset comes first, so the `find` calls below that look for "percent" and
// "ticks" land in its record. The fill-or-kill record is not here but in the key map, so that a
// test can remove or replace it.
const char* const kPlaceBetTools =
    "\"tickoffset\": {\"active\": 0, \"type\": \"H\", \"ticks\": 2, \"percent\": 0, \"ticksorpercent\": "
    "\"T\"}, "
    "\"stoploss\": {\"active\": 1, \"type\": \"N\", \"ticks\": 3, \"percent\": 0, \"ticksorpercent\": \"T\"}";

// One bet item: every key the reader needs, each replaceable or removable
// (an empty replacement text removes the key).
std::string item(std::map<std::string, std::string> changes = {}) {
    // Defaults of a complete item. The map keeps keys in sorted order, so the text comes out
    // alphabetically and not in the order listed. The market "1x2" is in page form and is read
    // back as "1.2".
    std::map<std::string, std::string> keys = {
        {"market", "\"1x2\""},        {"selection", "\"42\""},
        {"side", "\"back\""},         {"price", "\"3.5\""},
        {"betsize", "\"10\""},        {"staketype", "\"S\""},
        {"category", "\"original\""}, {"persist", "\"true\""},
        {"ordertype", "\"LIMIT\""},   {"fillorkill", "{\"active\": 0, \"seconds\": 0}"},
    };
    // An empty text erases the key. Any other text replaces the key or adds a new one, as
    // "bspliability" and "actionlog" are added below. Erasing a key the map lacks, such as
    // "tickoffset", changes nothing.
    for (const auto& change : changes) {
        if (change.second.empty())
            keys.erase(change.first);
        else
            keys[change.first] = change.second;
    }
    // Every member ends with ", ", so the appended tool text follows without a stray comma. For
    // example, item() gives {"betsize": "10", "category": "original", ... "side": "back",
    // "tickoffset": {...}, "stoploss": {...}}.
    std::string json = "{";
    for (const auto& key : keys) json += "\"" + key.first + "\": " + key.second + ", ";
    return json + kPlaceBetTools + "}";
}

// The caller joins the items with commas; this only wraps them in the "bets" array.
std::string bets(const std::string& items) {
    return "{\"bets\": [" + items + "]}";
}

class BetfairNGPlaceBetTest : public ::testing::Test {
protected:
    BetfairLedger::PlaceBetRequest read(const std::string& json) {
        auto doc = document(json);
        return client->ledger().readPlaceBets(*doc);
    }
    // A fresh client for each test, so bet references start again at the prefix plus "1".
    std::shared_ptr<BetfairNG> client = BetfairNG::create();
};

TEST_F(BetfairNGPlaceBetTest, CompleteItemBuildsOneToolOrder) {
    BetfairLedger::PlaceBetRequest request = read(bets(item()));
    EXPECT_EQ(request.items, 1);
    EXPECT_EQ(request.rejected, 0);
    EXPECT_EQ(request.marketIds, std::vector<std::string>{"1.2"});
    ASSERT_EQ(request.orders.size(), 1u);
    const QLNOrder& order = *request.orders[0];
    EXPECT_TRUE(order.isActive());
    EXPECT_EQ(order.referenceOrder(), client->ledger().betRefPrefix() + "1");
    EXPECT_EQ(order.referenceStrategy(), "original");
    EXPECT_EQ(order.selectionId(), "42");
    EXPECT_EQ(order.betfairOrder()->side, "back");
    EXPECT_DOUBLE_EQ(order.betfairOrder()->price, 3.5);
    EXPECT_DOUBLE_EQ(order.betfairOrder()->size, 10);
    EXPECT_EQ(order.betfairOrder()->orderType, "LIMIT");
    EXPECT_EQ(order.betfairOrder()->persistenceType, "PERSIST");
    EXPECT_FALSE(order.toolTickOffset().active());
    EXPECT_EQ(order.toolTickOffset().ticks(), 2);
    EXPECT_TRUE(order.toolStopLoss().active());
    EXPECT_EQ(order.toolStopLoss().type(), "N");
    EXPECT_EQ(BetfairLedger::placeBetReply(request.items, request.rejected),
              "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
}

TEST_F(BetfairNGPlaceBetTest, ItemsMissingARequiredKeyAreRejected) {
    // Each required key is dropped in turn, and every loss must reject the one item with the plain
    // failure reply.
    for (const char* key : {"market", "selection", "side", "staketype", "category", "persist", "ordertype",
                            "price", "betsize", "fillorkill", "tickoffset"}) {
        std::map<std::string, std::string> change = {{key, ""}};
        std::string json = item(change);
        // "tickoffset" lives in kPlaceBetTools, not in the key map, so item() cannot remove it.
        // One of its five keys is cut out instead.
        if (std::string(key) == "tickoffset") {
            // The tick offset without "percent": its reader needs all five keys.
            json = item();
            // 14 is the length of "\"percent\": 0, ". Its first match is in the tick offset
            // record, because the key map has no "percent".
            json.replace(json.find("\"percent\": 0, "), 14, "");
        }
        BetfairLedger::PlaceBetRequest request = read(bets(json));
        EXPECT_EQ(request.rejected, 1) << key;
        EXPECT_TRUE(request.orders.empty()) << key;
        EXPECT_EQ(BetfairLedger::placeBetReply(request.items, request.rejected),
                  "{ \"respCode\": -1001, \"respMsg\": \"Failed to place bet.\" }")
            << key;
    }
    // A record key given twice fails its reader too.
    std::string twice = item();
    // 10 is the length of "\"ticks\": 2". That text appears only in the tick offset, since the
    // stop loss has 3 ticks.
    twice.replace(twice.find("\"ticks\": 2"), 10, "\"ticks\": 2, \"ticks\": 2");
    EXPECT_EQ(read(bets(twice)).rejected, 1);
}

TEST_F(BetfairNGPlaceBetTest, CountsRejectedItemsAndKeepsEachItemsMarket) {
    // The second item lacks "persist", so it is rejected and its market "1x7" is left out of
    // marketIds. The third item's market is already in exchange form and stays "1.8".
    BetfairLedger::PlaceBetRequest request =
        read(bets(item() + ", " + item({{"persist", ""}, {"market", "\"1x7\""}}) + ", " +
                  item({{"market", "\"1.8\""}, {"selection", "\"43\""}})));
    EXPECT_EQ(request.items, 3);
    EXPECT_EQ(request.rejected, 1);
    ASSERT_EQ(request.orders.size(), 2u);
    EXPECT_EQ(request.orders[1]->selectionId(), "43");
    EXPECT_EQ(request.marketIds, (std::vector<std::string>{"1.2", "1.8"}));
    // References are numbered over accepted orders only. The rejected middle item takes no number,
    // so the two orders are 1 and 2.
    EXPECT_EQ(request.orders[0]->referenceOrder(), client->ledger().betRefPrefix() + "1");
    EXPECT_EQ(request.orders[1]->referenceOrder(), client->ledger().betRefPrefix() + "2");
    const std::string reply = BetfairLedger::placeBetReply(request.items, request.rejected);
    // The partial failure reply counts rejected items against all items: 1 of 3.
    EXPECT_EQ(reply, "{ \"respCode\": -1001, \"respMsg\": \"Failed to place 1 of 3 bets.\" }");
    EXPECT_TRUE(strict_json::isValid(reply));

    // A rejected last item names no market for the others.
    request = read(bets(item() + ", " + item({{"market", "\"1x234\""}, {"ordertype", ""}})));
    // The last item is rejected for its missing "ordertype", so "1.234" never reaches marketIds.
    EXPECT_EQ(request.marketIds, std::vector<std::string>{"1.2"});
    EXPECT_EQ(request.orders.size(), 1u);
}

TEST_F(BetfairNGPlaceBetTest, DocumentWithoutBetsGivesTheCountForm) {
    // An empty object, an object without "bets", unparsable text and an empty string all count
    // zero items. They therefore get the "0 of 0" form, not the single-bet failure.
    for (const char* json : {"{}", "{\"other\": 1}", "not json at all", ""}) {
        BetfairLedger::PlaceBetRequest request = read(json);
        EXPECT_EQ(request.items, 0) << json;
        EXPECT_TRUE(request.marketIds.empty()) << json;
        EXPECT_EQ(BetfairLedger::placeBetReply(request.items, request.rejected),
                  "{ \"respCode\": -1001, \"respMsg\": \"Failed to place 0 of 0 bets.\" }");
    }
    // A single object under "bets" is one item.
    EXPECT_EQ(read("{\"bets\": " + item() + "}").orders.size(), 1u);
}

TEST_F(BetfairNGPlaceBetTest, StakeTypeAndLiabilityConversions) {
    struct Case {
        const char* side;
        const char* stakeType;
        const char* betSize;
        const char* price;
        // Zero marks a case that must be rejected; no accepted case has a zero stake.
        double size;  // 0: the item is rejected
    } cases[] = {
        {"lay", "L", "10", "3", 5},      // a lay liability becomes the stake risking it
        {"LAY", "L", "10", "3", 5},      // whatever the side's letter case
        {"Lay", "L", "10", "3", 5},      //
        {"back", "L", "10", "3", 10},    // only a lay converts
        {"lay", "S", "10", "3", 10},     //
        {"lay", "l", "10", "3", 10},     // the stake type is exact
        {"lay", "L", "10", "1", 0},      // a liability at 1.0 has no finite stake
        {"lay", "L", "10", "0.5", 0},    // nor a positive one below it
        {"back", "S", "10", "2.51", 0},  // off the ladder
        {"back", "S", "inf", "3", 0},    // never a non-finite amount
        {"back", "S", "abc", "3", 0},    // text that is not a number
        {"back", "S", "0.004", "3", 0},  // less than a cent
        {"back", "S", "2,5", "3", 0},    // numbers are read whole, never by their leading digits
        {"back", "S", "2abc", "3", 0},   //
        {"back", "S", "2", "2.5x", 0},   //
        {"back", "S", "-5", "3", 0},     //
        {"foo", "S", "2", "3", 0},       // a side that is neither back nor lay
        {"", "S", "2", "3", 0},          //
    };
    for (const Case& c : cases) {
        BetfairLedger::PlaceBetRequest request =
            read(bets(item({{"side", std::string("\"") + c.side + "\""},
                            {"staketype", std::string("\"") + c.stakeType + "\""},
                            {"betsize", std::string("\"") + c.betSize + "\""},
                            {"price", std::string("\"") + c.price + "\""}})));
        if (c.size == 0) {
            EXPECT_EQ(request.rejected, 1) << c.side << c.stakeType << c.betSize << "@" << c.price;
            EXPECT_TRUE(request.orders.empty());
            continue;
        }
        ASSERT_EQ(request.orders.size(), 1u);
        EXPECT_DOUBLE_EQ(request.orders[0]->betfairOrder()->size, c.size)
            << c.side << c.stakeType << c.betSize;
        // The side is kept as written, so "LAY" and "Lay" come back unchanged.
        EXPECT_EQ(request.orders[0]->betfairOrder()->side, c.side);
    }
    // Each value refusal says why, in red.
    const std::string log = client->messageLog.asJson();
    EXPECT_NE(log.find("2.51 is not a price of the exchange's ladder"), std::string::npos) << log;
    EXPECT_TRUE(strict_json::isValid(log)) << log;
}

TEST_F(BetfairNGPlaceBetTest, BspLiabilityStandsInForPriceAndSize) {
    // A market-on-close item may give a BSP liability in place of price and size. Its price and
    // size are then zero, and a negative liability rejects the item.
    BetfairLedger::PlaceBetRequest request = read(bets(item(
        {{"price", ""}, {"betsize", ""}, {"bspliability", "25"}, {"ordertype", "\"MARKET_ON_CLOSE\""}})));
    ASSERT_EQ(request.orders.size(), 1u);
    EXPECT_EQ(read(bets(item({{"price", ""}, {"betsize", ""}, {"bspliability", "-25"}}))).rejected, 1);
    EXPECT_DOUBLE_EQ(request.orders[0]->betfairOrder()->bspLiability, 25);
    EXPECT_DOUBLE_EQ(request.orders[0]->betfairOrder()->price, 0);
    EXPECT_DOUBLE_EQ(request.orders[0]->betfairOrder()->size, 0);
    EXPECT_EQ(request.orders[0]->betfairOrder()->orderType, "MARKET_ON_CLOSE");
}

TEST_F(BetfairNGPlaceBetTest, PersistenceText) {
    // Only whole values count as persist: "Yes", "TRUE", "1" or the bare number 1. "on", "0", an
    // empty text and "11" all lapse.
    const std::pair<const char*, const char*> cases[] = {
        {"\"Yes\"", "PERSIST"}, {"\"TRUE\"", "PERSIST"}, {"\"1\"", "PERSIST"}, {"1", "PERSIST"},
        {"\"on\"", "LAPSE"},    {"\"0\"", "LAPSE"},      {"\"\"", "LAPSE"},    {"\"11\"", "LAPSE"},
    };
    for (const auto& c : cases) {
        BetfairLedger::PlaceBetRequest request = read(bets(item({{"persist", c.first}})));
        ASSERT_EQ(request.orders.size(), 1u) << c.first;
        EXPECT_EQ(request.orders[0]->betfairOrder()->persistenceType, c.second) << c.first;
    }
}

TEST_F(BetfairNGPlaceBetTest, FillOrKillSecondsChooseTheExchangeOrTheSweep) {
    struct Case {
        const char* record;
        bool exchangeFillOrKill;
        double minFillSize;
        bool sweepActive;
    } cases[] = {
        {"{\"active\": \"true\", \"seconds\": 0}", true, 0.01, false},
        {"{\"active\": \"yes\", \"seconds\": -2}", true, 0, false},
        {"{\"active\": 1, \"seconds\": 5}", false, 0, true},
        {"{\"active\": 0, \"seconds\": 0}", false, 0, false},
    };
    for (const Case& c : cases) {
        BetfairLedger::PlaceBetRequest request = read(bets(item({{"fillorkill", c.record}})));
        ASSERT_EQ(request.orders.size(), 1u) << c.record;
        QLNOrder& order = *request.orders[0];
        EXPECT_EQ(order.isTrueFillOrKill(), c.exchangeFillOrKill) << c.record;
        EXPECT_DOUBLE_EQ(order.trueFillOrKillMinSize(), c.minFillSize) << c.record;
        EXPECT_EQ(order.toolFillOrKill().active(), c.sweepActive) << c.record;
        const std::string instruction = order.asPlaceOrderJson(true);
        // The placement text carries FILL_OR_KILL only for exchange fill-or-kill, and minFillSize
        // only when that minimum is above zero.
        EXPECT_EQ(instruction.find("FILL_OR_KILL") != std::string::npos, c.exchangeFillOrKill) << instruction;
        EXPECT_EQ(instruction.find("minFillSize") != std::string::npos, c.minFillSize > 0) << instruction;
    }
}

TEST_F(BetfairNGPlaceBetTest, ActionLogIsWrittenForRejectedItemsToo) {
    BetfairLedger::PlaceBetRequest request =
        read(bets(item({{"selection", ""}, {"actionlog", "\"Back 10 @ 3.5 \\\"quoted\\\"\""}})));
    EXPECT_EQ(request.rejected, 1);
    const std::string log = client->messageLog.asJson();
    EXPECT_NE(log.find("UserAction:PlaceBet"), std::string::npos);
    EXPECT_NE(log.find("\"color\": \"green\""), std::string::npos);
    EXPECT_TRUE(strict_json::isValid(log)) << log;
}

TEST(BetfairNGPlacement, SlowPlacementRule) {
    struct Case {
        double elapsed;
        bool inPlay;
        int betDelay;
        bool slow;
    } cases[] = {
        {1.4, false, 0, true}, {1.0, false, 0, false}, {0.2, false, 5, false}, {6.2, true, 5, true},
        {5.9, true, 5, false}, {1.4, false, 5, true},  {6.0, true, 5, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BetfairLedger::isSlowPlacement(c.elapsed, c.inPlay, c.betDelay), c.slow)
            << c.elapsed << " " << c.inPlay << " " << c.betDelay;
}

TEST(BetfairNGPlacement, MarketIdForms) {
    // Every "x" becomes ".", however many there are.
    EXPECT_EQ(BetfairNG::asBetfairId("1x2x3"), "1.2.3");
    EXPECT_EQ(BetfairNG::asBetfairId("1x234"), "1.234");
}

TEST(BetfairNGPlacement, PersistenceInstructionIsValidJsonForAnyId) {
    // The lowercase persistence text becomes the exchange's upper-case word. An id holding a
    // quote, a backslash and a newline must still give strict JSON.
    EXPECT_EQ(BetfairLedger::makeUpdatePersistenceBet("31", "persist"),
              "{\"betId\": \"31\", \"newPersistenceType\": \"PERSIST\"}");
    EXPECT_TRUE(strict_json::isValid(BetfairLedger::makeUpdatePersistenceBet("3\"1\\\n", "lapse")));
}

}  // namespace
