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
#include "integration/OrdersFakeTest.h"
#include "trading/runner/BetfairRunnerExposure.h"

namespace {

using orders_test::waitForOrderThreads;
using vorn_cents::ToCents;

const char* const kListCurrent = "/exchange/betting/rest/v1.0/listCurrentOrders/";

class BetfairNGBetOutcomesFakeThreads : public OrdersFakeTest {};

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
        original->addToBetId(bets[0]->referenceOrder());
        ASSERT_EQ(BetfairRunnerExposure(*runner).openToCloseCents(*original), 0);
    }
    // The take-profit matched in full at the exchange; the stream has not said so.
    control("/_fake/orders/match", "{\"betId\": \"" + bets[0]->betId() + "\", \"size\": 10}");
    ASSERT_TRUE(fake->clear());

    int result = 0;
    auto report = client.cancelOrders("1.5", bets[0]->betId() + "," + bets[1]->betId(), result);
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
    client.cancelOrders("1.5", "31", result);
    {
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        EXPECT_EQ(unlisted->betState(), QLNBetState::Live);
        EXPECT_EQ(ToCents(unlisted->betfairOrder()->sizeCancelled), 0);
        EXPECT_EQ(unlisted->openCents(), 300);
        EXPECT_TRUE(unlisted->isActive());
    }
    EXPECT_EQ(redLinesWith(client, {"Bet 31 ", "not known until the order stream"}), 1);
}

}  // namespace
