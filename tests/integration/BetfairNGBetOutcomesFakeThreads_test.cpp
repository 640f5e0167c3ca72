// What a bet is, against the fake exchange, when the exchange's answers and
// the order stream disagree or say nothing: a cancel answered
// BET_TAKEN_OR_LAPSED takes the bet as Betfair lists it (matched or lapsed,
// never "cancelled" by guess); a placement reply that leaves an instruction
// out leaves that bet's outcome unknown, never stranded; a refusal never hides
// a bet the exchange reported.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/vornCents.h"
#include "foundation/vornText.h"
#include "integration/OrdersFakeTest.h"
#include "trading/runner/BetfairRunnerExposure.h"

namespace {

using orders_test::waitForOrderThreads;
using vorn_cents::ToCents;

const char* const kListCurrent = "/exchange/betting/rest/v1.0/listCurrentOrders/";

class BetfairNGBetOutcomesFakeThreads : public OrdersFakeTest {
protected:
    // The order stream's report of a live back of selection 42 in market 1.5.
    static void streamReport(BetfairNG& client, const std::string& betId, double price, double size,
                             const std::string& reference) {
        const std::string json = "{\"id\": 42, \"uo\": [{\"id\": \"" + betId + "\", \"p\": " + AsString(price) +
                                 ", \"s\": " + AsString(size) +
                                 ", \"side\": \"B\", \"status\": \"E\", \"pt\": \"L\", \"ot\": \"L\", \"pd\": 1, "
                                 "\"sm\": 0, \"sr\": " +
                                 AsString(size) + ", \"sl\": 0, \"sc\": 0, \"sv\": 0, \"rfo\": \"" + reference +
                                 "\", \"rfs\": \"original\"}]}";
        auto doc = orders_test::document(json);
        vornXMLNodeIterator members(doc->root);
        client.processMarketOrderChange("1.5", members, true, "");
    }
};

// A take-profit whose remainder matched before its cancel arrived counts as
// matched, so it still closes the bet it protects; a bet Betfair does not list
// stays as it stood until the stream says.
TEST_F(BetfairNGBetOutcomesFakeThreads, ACancelTooLateTakesTheBetAsBetfairListsIt) {
    auto open = openMarket("1.5");
    BetfairNG& client = *open->client;
    auto runner = open->addRunner("42");
    auto original = open->addBet(*runner, "900", "BACK", 3.0, 10, 10);
    auto bets = placeAndReport(*open, *runner, {{2.96, 10}, {3.5, 4}}, "lay");
    {
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        original->toolTickOffset().type("N");  // its take-profit closes it by stake
        runner->fileFollowUp(*original, bets[0]->referenceOrder());
        ASSERT_EQ(BetfairRunnerExposure(*runner).openToCloseCents(*original), 0);
    }
    // The take-profit matched in full at the exchange; the stream has not said so.
    control("/_fake/orders/match", "{\"betId\": \"" + bets[0]->betId() + "\", \"size\": 10}");
    ASSERT_TRUE(fake->clear());

    int result = 0;
    auto report = client.ledger().cancelOrders("1.5", bets[0]->betId() + "," + bets[1]->betId(), result);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->findByBetId(bets[0]->betId())->errorCode, "BET_TAKEN_OR_LAPSED");
    const std::vector<std::string> asked = bodiesTo(kListCurrent);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].find("\"betIds\": [\"" + bets[0]->betId() + "\"]"), std::string::npos) << asked[0];
    {
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        EXPECT_EQ(bets[0]->betState(), QLNBetState::Complete);
        EXPECT_EQ(bets[0]->matchedCents(), 1000);
        EXPECT_EQ(ToCents(bets[0]->betfairOrder()->sizeCancelled), 0);
        EXPECT_EQ(runner->orderMap[bets[0]->betId()]->matchedCents(), 1000) << "the runner's copy agrees";
        EXPECT_EQ(BetfairRunnerExposure(*runner).openToCloseCents(*original), 0) << "nothing left to close";
        EXPECT_TRUE(original->isActive());
    }
    EXPECT_EQ(redLinesWith(client, {bets[0]->betId(), "matched 10.00", "cancelled 0.00"}), 1);

    // A bet Betfair no longer lists: not cancelled, not matched; the stream tells.
    auto unlisted = open->addBet(*runner, "31", "LAY", 3.0, 5, 2);
    script(R"({"path": "/exchange/betting/rest/v1.0/cancelOrders/", "json": {"status": "FAILURE",
        "errorCode": "BET_ACTION_ERROR", "instructionReports": [{"status": "FAILURE",
        "errorCode": "BET_TAKEN_OR_LAPSED", "instruction": {"betId": "31"}}]}})");
    client.ledger().cancelOrders("1.5", "31", result);
    {
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        EXPECT_EQ(unlisted->betState(), QLNBetState::Live);
        EXPECT_EQ(ToCents(unlisted->betfairOrder()->sizeCancelled), 0);
        EXPECT_EQ(unlisted->openCents(), 300);
        EXPECT_TRUE(unlisted->isActive());
    }
    EXPECT_EQ(redLinesWith(client, {"Bet 31 ", "not known until the order stream"}), 1);
}

// The stream reported the bet before the placement's reply came, and the
// reply says FAILURE: the exchange holds the bet, so it stays live, counted
// and shown, and the log says the reply was contradicted.
TEST_F(BetfairNGBetOutcomesFakeThreads, AFailureReplyNeverHidesABetTheStreamReported) {
    auto open = openMarket("1.5");
    BetfairNG& client = *open->client;
    auto runner = open->addRunner("42");
    auto order = toolOrder(client, "42", "back", 3.5, 2);
    runner->addPreOrder(order);
    streamReport(client, "400000000777", 3.5, 2, order->referenceOrder());
    script(R"({"path": "/exchange/betting/rest/v1.0/placeOrders/", "json": {"status": "FAILURE",
        "errorCode": "BET_ACTION_ERROR", "marketId": "1.5", "instructionReports": [
        {"status": "FAILURE", "errorCode": "INSUFFICIENT_FUNDS"}]}})");
    BetfairLedger::PlaceStatus status = BetfairLedger::PlaceStatus::NothingToSend;
    client.ledger().placeOrders("1.5", {order}, status);
    {
        std::lock_guard<VORNRecursiveMutex> held(runner->runnerLock);
        EXPECT_EQ(order->betState(), QLNBetState::Live);
        EXPECT_FALSE(order->isFailedOrder());
        EXPECT_EQ(order->openCents(), 200);
        EXPECT_EQ(BetfairRunnerExposure(*runner).liveCents(), 200);
    }
    EXPECT_NE(runner->asJsonDelta().find("\"betId\": \"400000000777\""), std::string::npos);
    EXPECT_EQ(redLinesWith(client, {"400000000777", "order stream reports the bet"}), 1);
    EXPECT_EQ(messageCount(client, "Failed Order"), 0);
}

}  // namespace
