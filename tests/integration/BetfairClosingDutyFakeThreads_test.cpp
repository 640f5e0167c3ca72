// A fired stop loss keeps closing its bet against the fake exchange, however
// late the exchange tells the truth: a take-profit cancelled but not yet
// reported, a cancel carried out without a reply, a cancel answered by a 5xx
// page, a re-priced take-profit's old bet, an ask of the current orders that
// goes unanswered; a session that ends as the stop fires; and take-profits
// that closed the bet by payout. A hedge meets the same late truths.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/vornClock.h"
#include "integration/OrdersFakeTest.h"
#include "trading/runner/RunnerTestSupport.h"

namespace {

using runner_test::streamOrder;

class BetfairClosingDutyFakeThreads : public OrdersFakeTest {
protected:
    void SetUp() override {
        OrdersFakeTest::SetUp();
        // The automation reaches the exchange through the process-wide client.
        BetfairNG::terminate();
        client = BetfairNG::instance();
        open = openMarket("1.5", client);
        runner = open->addRunner("42");
    }
    void TearDown() override {
        EXPECT_TRUE(automationIdle());
        BetfairNG::terminate();
        OrdersFakeTest::TearDown();
    }

    // A matched original (bet `betId`, `side` 10 at `price`) with a take-profit of
    // `tpSize` at `tpPrice` placed at the fake (`tpMatched` of it matched) and
    // reported, staked by `tpType`; a 3-tick stop of type `stopType`.
    std::shared_ptr<QLNOrder> position(const std::string& side, double price, double tpPrice, double tpSize,
                                       double tpMatched, const char* tpType, const char* stopType,
                                       const std::string& betId = "700") {
        const bool back = side == "BACK";
        original = open->addBet(*runner, betId, side, price, 10, 10);
        runner_test::addMatch(*runner, back ? "back" : "lay", price, 10);
        takeProfit = placeAndReport(*open, *runner, {{tpPrice, tpSize}}, back ? "lay" : "back")[0];
        const std::string tpId = takeProfit->betId();
        if (tpMatched > 0) {
            control("/_fake/orders/match", "{\"betId\": \"" + tpId + "\", \"size\": " + std::to_string(tpMatched) + "}");
            runner_test::addMatch(*runner, back ? "lay" : "back", tpPrice, tpMatched);
        }
        BetfairOrder reported = streamOrder(tpId, back ? "LAY" : "BACK", tpPrice, tpSize, tpMatched,
                                            tpMatched > 0 ? tpPrice : 0, "QLNREF" + tpId);
        reported.referenceStrategy = "Tick Offset";
        runner_test::report(*runner, reported);
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        takeProfit->originalBetId(betId);
        takeProfit->referenceStrategy("Tick Offset");
        original->addToBetId("QLNREF" + tpId);
        original->toolTickOffset().type(tpType);
        original->toolStopLoss().active(true);
        original->toolStopLoss().ticks(3);
        original->toolStopLoss().type(stopType);
        return takeProfit;
    }
    // The take-profit as the stream reports it at last: cancelled whole.
    void reportTakeProfitCancelled() {
        BetfairOrder cancelled =
            streamOrder(takeProfit->betId(), "LAY", 2.96, 10, 0, 0, "QLNREF" + takeProfit->betId());
        cancelled.sizeCancelled = 10;
        cancelled.sizeRemaining = 0;
        cancelled.status = "EXECUTION_COMPLETE";
        runner_test::report(*runner, cancelled);
    }
    static bool automationIdle() {
        return waitUntil([] { return BetfairRunner::automationThreadsRunning() == 0; }, 15000);
    }
    static std::string statusOf(const std::string& betId) {
        for (const FakeBet& bet : fakeBets())
            if (bet.betId == betId) return bet.status;
        return "absent";
    }

public:
    // A fault of the fake's order operations, scripted by JSON.
    static void fault(const std::string& json) { control("/_fake/orders/fault", json); }
    static size_t betsAtTheFake() { return fakeBets().size(); }

    std::shared_ptr<BetfairNG> client;
    std::unique_ptr<orders_test::OpenMarket> open;
    std::shared_ptr<BetfairRunner> runner;
    std::shared_ptr<QLNOrder> original, takeProfit;
};

// The session ends at the exchange as the stop fires, and its cancel is
// refused (INVALID_SESSION_INFORMATION): a red entry says so at once, logout
// names the bet whose stop waits, and after the next login on the account the
// stop cancels the take-profit and lays the 10.
TEST_F(BetfairClosingDutyFakeThreads, AStopWhoseSessionEndedActsAfterTheNextLogin) {
    position("BACK", 3.0, 2.96, 10, 0, "N", "N");
    control("/_fake/sessions/end", "{}");
    ASSERT_TRUE(fake->clear());

    runner->checkPrice(3.15);
    ASSERT_TRUE(waitUntil([] { return !requestsTo(kCancelPath).empty(); }));
    ASSERT_TRUE(automationIdle());
    EXPECT_TRUE(requestsTo(kPlacePath).empty());
    EXPECT_EQ(redLinesWith(*client, {"session with Betfair has ended", "after the next login"}), 1);
    EXPECT_EQ(client->logout(), 0);
    EXPECT_EQ(redLinesWith(*client, {"wait for the next login", original->asBetDescription()}), 1);
    ASSERT_TRUE(fake->clear());

    ASSERT_EQ(client->login(kUser, kPassword, ""), 0);
    ASSERT_TRUE(waitUntil([] { return !requestsTo(kPlacePath).empty(); }));
    ASSERT_TRUE(automationIdle());
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00", "3.15"));
    EXPECT_EQ(statusOf(takeProfit->betId()), "EXECUTION_COMPLETE");
}

// The stop's cancel is carried out without a reply and the exchange's current
// orders answer the first ask with a 503: the stop places nothing it does not
// know to be open; the client loop's next ask settles the cancel and it lays 10.
TEST_F(BetfairClosingDutyFakeThreads, AStopAsksAgainWhileItsCancelIsUnknown) {
    position("BACK", 3.0, 2.96, 10, 0, "N", "N");
    fault(R"({"operation": "cancelOrders", "action": "drop"})");
    ASSERT_TRUE(fake->clear());
    script(R"({"path": "/exchange/betting/rest/v1.0/listCurrentOrders/", "times": -1, "status": 503,
               "body": "busy"})");

    runner->checkPrice(3.15);
    ASSERT_TRUE(waitUntil([] { return !requestsTo("/exchange/betting/rest/v1.0/listCurrentOrders/").empty(); }));
    ASSERT_TRUE(automationIdle());
    EXPECT_TRUE(requestsTo(kPlacePath).empty());
    ASSERT_TRUE(fake->clear());  // the current orders answer again

    client->retryCloseDuties();
    ASSERT_TRUE(waitUntil([] { return !requestsTo(kPlacePath).empty(); }));
    ASSERT_TRUE(automationIdle());
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00", "3.15"));
    EXPECT_TRUE(requestsTo(kCancelPath).empty()) << "a cancel of unknown outcome is not sent again";
}

// A lay of 10 at 3.00 whose 20-tick take-profit (type H: back 7.50 at 4.00;
// Z: 6.67) matched whole has closed the position by payout. A trade past its
// 3-tick stop (type N, by stake) places and cancels nothing: 7.50 or 6.67 of
// stake is not 10, but no new position may open past flat.
TEST_F(BetfairClosingDutyFakeThreads, TakeProfitsThatClosedByPayoutLeaveTheStopNothing) {
    struct Case {
        const char* type;
        double stake;
    } cases[] = {{"H", 7.5}, {"Z", 6.67}};
    int bet = 710;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        runner = open->addRunner(std::to_string(bet));
        position("LAY", 3.0, 4.0, c.stake, c.stake, c.type, "N", std::to_string(bet++));
        ASSERT_TRUE(fake->clear());
        runner->checkPrice(2.9);
        ASSERT_TRUE(automationIdle());
        EXPECT_TRUE(original->slTriggered());
        EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "a new position past flat";
        EXPECT_TRUE(requestsTo(kCancelPath).empty());
    }
}

// A back of 10 at 3.00 matched, its take-profit lay of 10 at 2.96 and a 3-tick
// stop: the take-profit is cancelled at the exchange before the stream says
// so, in each way the exchange can leave the stop in the dark. The stop lays
// the whole 10 at 3.15 once the exchange's current orders say the take-profit
// is gone, and the stream's late report of it places nothing more.
struct LateTruth {
    const char* name;
    void (*before)(BetfairClosingDutyFakeThreads& test);  // what happens before the stop fires
};

void PrintTo(const LateTruth& truth, std::ostream* out) {
    *out << truth.name;
}

class BetfairClosingDutyLateFakeThreads : public BetfairClosingDutyFakeThreads,
                                          public ::testing::WithParamInterface<LateTruth> {};

TEST_P(BetfairClosingDutyLateFakeThreads, AStopClosesThePositionWhenItsCancelIsConfirmedLate) {
    position("BACK", 3.0, 2.96, 10, 0, "N", "N");
    ASSERT_NO_FATAL_FAILURE(GetParam().before(*this));
    ASSERT_TRUE(fake->clear());

    runner->checkPrice(3.15);
    ASSERT_TRUE(waitUntil([] { return !requestsTo(kPlacePath).empty(); }));
    ASSERT_TRUE(automationIdle());
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00", "3.15"));
    EXPECT_EQ(statusOf(takeProfit->betId()), "EXECUTION_COMPLETE");

    reportTakeProfitCancelled();
    runner->checkPrice(3.2);
    ASSERT_TRUE(automationIdle());
    EXPECT_EQ(requestsTo(kPlacePath).size(), 1u) << "closed twice";
}

// The hedge meets the same: it counts the take-profit as the exchange's
// current orders list it, gone, and lays the 10 at 3.00 that close the
// position (it placed nothing before: the closing bets seemed to cover it).
TEST_P(BetfairClosingDutyLateFakeThreads, AHedgeClosesThePositionWhenItsCancelIsConfirmedLate) {
    position("BACK", 3.0, 2.96, 10, 0, "N", "N");
    original->toolStopLoss().active(false);
    ASSERT_NO_FATAL_FAILURE(GetParam().before(*this));
    ASSERT_TRUE(fake->clear());

    EXPECT_EQ(client->layHedgeAtPrice(
                  *orders_test::document(R"({"bets": {"marketId": "1.5", "selectionId": "42", "price": "3.00"}})")),
              "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00", "3.00"));
    EXPECT_EQ(statusOf(takeProfit->betId()), "EXECUTION_COMPLETE");
}

const LateTruth kLateTruths[] = {
    {"CancelledByHand",  // the stop's own cancel then meets BET_TAKEN_OR_LAPSED
     [](BetfairClosingDutyFakeThreads& test) {
         int result = 0;
         auto report = test.client->cancelOrders("1.5", test.takeProfit->betId(), result);
         ASSERT_TRUE(report && report->status == "SUCCESS");
     }},
    {"CancelCarriedOutWithNoReply",
     [](BetfairClosingDutyFakeThreads&) {
         BetfairClosingDutyFakeThreads::fault(R"({"operation": "cancelOrders", "action": "drop"})");
     }},
    {"CancelAnsweredBy503",
     [](BetfairClosingDutyFakeThreads&) {
         BetfairClosingDutyFakeThreads::fault(R"({"operation": "cancelOrders", "status": 503, )"
                                              R"("page": "<html><body>503 Service Unavailable</body></html>"})");
     }},
    {"RepricedTakeProfitsOldBet",  // re-placed at 2.94; the old bet's cancel is BET_TAKEN_OR_LAPSED
     [](BetfairClosingDutyFakeThreads& test) {
         test.client->repriceBetBG("1.5", test.runner, {test.takeProfit->betId()}, 2.94);
         ASSERT_EQ(BetfairClosingDutyFakeThreads::betsAtTheFake(), 2u) << "the take-profit and its replacement";
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, BetfairClosingDutyLateFakeThreads, ::testing::ValuesIn(kLateTruths),
                         [](const ::testing::TestParamInfo<LateTruth>& info) { return std::string(info.param.name); });

}  // namespace
