// Closing paths against the fake exchange, each counting a bet by its one
// state and the selection's one exposure account: after a hedge no follow-up
// closes the hedged part again; a match the stream reports before a cancel's
// reply counts once; a completed bet has nothing open to cancel; a cancel
// answered by a front end's 5xx follows the exchange's order state; a paired
// hedge counts the other runner's take-profit placed during its cancel; and a
// fill-or-kill counts from the placement reply on the steady clock, cancels a
// bet the stream reports as its cancel looks the bet up, and sends a cancel
// that was not confirmed again each second until the bet is done.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/vornClock.h"
#include "integration/OrdersFakeTest.h"
#include "trading/runner/RunnerTestSupport.h"

namespace {

using orders_test::document;
using orders_test::waitForOrderThreads;
using runner_test::streamOrder;

const char* const kExposureSuccess = "{ \"respCode\": 0, \"respMsg\": \"Success\" }";

class BetfairNGExposureFakeThreads : public OrdersFakeTest {
protected:
    // A bet placed at the fake and acknowledged, not reported by the stream.
    std::shared_ptr<QLNOrder> sendOnly(BetfairNG& client, const std::string& selectionId, const std::string& side,
                                       double price, double size, const std::string& strategy = "original") {
        auto order = toolOrder(client, selectionId, side, price, size, strategy);
        client.ledger().placeOrdersBG("1.5", {order});
        EXPECT_FALSE(order->betId().empty());
        EXPECT_TRUE(fake->clear());
        return order;
    }
    // Market 1.5 open for betting (the sweep works on open markets) with runner 42.
    std::unique_ptr<orders_test::OpenMarket> openForFillOrKill() {
        auto open = openMarket("1.5");
        open->addRunner("42");
        open->setStatus("OPEN");
        return open;
    }
    // A back of 10 at 3.00 on 42 with a 2 s fill-or-kill, placed and
    // acknowledged, not reported by the stream.
    std::shared_ptr<QLNOrder> armedFillOrKill(BetfairNG& client) {
        auto order = toolOrder(client, "42", "back", 3.0, 10);
        order->toolFillOrKill().active(true);
        order->toolFillOrKill().seconds(2);
        client.ledger().placeOrdersBG("1.5", {order});
        EXPECT_FALSE(order->betId().empty());
        EXPECT_TRUE(fake->clear());
        return order;
    }
    static const FakeBet* fakeBet(const std::vector<FakeBet>& bets, const std::string& betId) {
        for (const FakeBet& bet : bets)
            if (bet.betId == betId) return &bet;
        return nullptr;
    }
    static bool automationIdle() {
        return waitUntil([] { return BetfairRunner::automationThreadsRunning() == 0; }, 15000);
    }
    static std::string hedgeAt(const std::string& price) {
        return "{\"bets\": {\"marketId\": \"1.5\", \"selectionId\": \"42\", \"price\": \"" + price + "\"}}";
    }
};

// Back 10 @ 3.00 with a 3-tick stop, 6 matched; a lay hedge at 3.00 lays the 6
// and the position is flat. A trade through the stop must not close the 6 a
// second time; only what of the remainder matches later is the stop's.
TEST_F(BetfairNGExposureFakeThreads, AfterAHedgeTheStopClosesOnlyWhatMatchesLater) {
    BetfairNG::terminate();
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    auto open = openMarket("1.5", client);
    auto runner = open->addRunner("42");
    auto original = placeAndReport(*open, *runner, {{3.0, 10}})[0];
    const std::string betId = original->betId();
    const std::string reference = "QLNREF" + betId;
    original->toolStopLoss().active(true);
    original->toolStopLoss().ticks(3);
    original->toolStopLoss().type("N");
    control("/_fake/orders/match", "{\"betId\": \"" + betId + "\", \"size\": 6}");
    runner_test::report(*runner, streamOrder(betId, "BACK", 3.0, 10, 6, 3.0, reference));
    runner_test::addMatch(*runner, "back", 3.0, 6);

    EXPECT_EQ(client->ledger().layHedgeAtPrice(*document(hedgeAt("3.00"))), kExposureSuccess);
    ASSERT_TRUE(waitForOrderThreads(*client));
    ASSERT_TRUE(automationIdle());  // the hedge's record places in its pass
    std::vector<std::string> placed = bodiesTo(kPlacePath);
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_NE(placed[0].find("\"size\": \"6.00\""), std::string::npos) << placed[0];
    runner_test::addMatch(*runner, "lay", 3.0, 6);  // the hedge matched: flat
    ASSERT_TRUE(fake->clear());

    runner->checkPrice(3.15);
    ASSERT_TRUE(automationIdle());
    EXPECT_TRUE(bodiesTo(kPlacePath).empty()) << "the hedged 6 were closed again";
    EXPECT_TRUE(bodiesTo(kCancelPath).empty());
    const std::vector<FakeBet> bets = fakeBets();
    const FakeBet* remainder = fakeBet(bets, betId);
    ASSERT_NE(remainder, nullptr);
    EXPECT_EQ(remainder->status, "EXECUTABLE");
    EXPECT_EQ(remainder->sizeRemaining, 4);

    // 2 of the remainder match later: the stop closes those 2 and cancels the rest.
    control("/_fake/orders/match", "{\"betId\": \"" + betId + "\", \"size\": 2}");
    runner_test::report(*runner, streamOrder(betId, "BACK", 3.0, 10, 8, 3.0, reference));
    runner_test::addMatch(*runner, "back", 3.0, 2);
    runner->checkPrice(3.15);
    ASSERT_TRUE(waitUntil([] { return requestsTo(kPlacePath).size() == 1; }));
    ASSERT_TRUE(automationIdle());
    const std::vector<std::string> cancels = bodiesTo(kCancelPath);
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_NE(cancels[0].find(betId), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "2.00", "3.15"));
    BetfairNG::terminate();
}

// Back 10 at 3.00 matched; its take-profit lay 10 at 2.96 acknowledged and 4 of
// it matched. The hedge's cancel is answered late, and the stream reports the
// 4 matched before the reply: they are counted once, and the hedge lays 6.05.
TEST_F(BetfairNGExposureFakeThreads, AMatchTheStreamReportsBeforeTheCancelReplyCountsOnce) {
    // The hedge's record sends through the process-wide client.
    BetfairNG::terminate();
    auto open = openMarket("1.5", BetfairNG::instance());
    BetfairNG& client = *open->client;
    auto runner = open->addRunner("42");
    runner_test::addMatch(*runner, "back", 3.0, 10);
    auto takeProfit = sendOnly(client, "42", "lay", 2.96, 10, "Tick Offset");
    control("/_fake/orders/match", "{\"betId\": \"" + takeProfit->betId() + "\", \"size\": 4}");
    control("/_fake/orders/fault", R"({"operation": "cancelOrders", "hold": true})");

    EXPECT_EQ(client.ledger().layHedgeAtPrice(*document(hedgeAt("3.00"))), kExposureSuccess);
    ASSERT_TRUE(waitUntil([] { return requestsTo(kCancelPath).size() == 1; }));
    runner_test::addMatch(*runner, "lay", 2.96, 4);
    runner_test::fileCopy(*runner,
                          streamOrder(takeProfit->betId(), "LAY", 2.96, 10, 4, 2.96, takeProfit->referenceOrder()));
    control("/_fake/orders/release", "{}");
    ASSERT_TRUE(waitForOrderThreads(client));
    ASSERT_TRUE(automationIdle());

    const std::vector<std::string> placed = bodiesTo(kPlacePath);
    ASSERT_EQ(placed.size(), 1u);
    // Win 20 - 4 x 1.96 = 12.16, lose -10 + 4 = -6: (12.16 + 6) / 3 = 6.05.
    EXPECT_NE(placed[0].find("\"size\": \"6.05\""), std::string::npos) << placed[0];
    BetfairNG::terminate();
}

// A back hedge at 3.00 of a lay 10 at 3.00 on runner 42, paired with runner
// 43 of the two-runner market, where a back 10 at 1.50 has 4 matched and its
// take-profit lay 4 at 1.48 waiting. While the hedge's cancel of that
// take-profit waits, the other 6 match and a take-profit lay of 6 goes out:
// the hedge counts it as closing, so the book ends flat. With 43's whole back
// and its lay of 6: if 42 wins -20 - 10 + 6 = -24, if it loses 10 + 5 - 2.88
// = 12.12, and the hedge backs 36.12 / 3 = 12.04 (15.00 without the lay of 6).
TEST_F(BetfairNGExposureFakeThreads, APairedHedgeCountsTheOtherRunnersTakeProfitPlacedDuringItsCancel) {
    BetfairNG::terminate();
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    auto open = openMarket("1.5", client);
    auto hedged = open->addRunner("42");
    auto paired = open->addRunner("43");
    open->addBet(*hedged, "720", "LAY", 3.0, 10, 10);
    runner_test::addMatch(*hedged, "lay", 3.0, 10);
    auto back = placeAndReport(*open, *paired, {{1.5, 10}})[0];
    const std::string backId = back->betId();
    {
        std::lock_guard<VORNRecursiveMutex> hold(paired->runnerLock);
        back->toolTickOffset().active(true);
        back->toolTickOffset().ticks(2);
        back->toolTickOffset().type("N");
    }
    auto matchBack = [&](double matched, double more) {
        control("/_fake/orders/match", "{\"betId\": \"" + backId + "\", \"size\": " + std::to_string(more) + "}");
        runner_test::addMatch(*paired, "back", 1.5, more);
        runner_test::report(*paired, streamOrder(backId, "BACK", 1.5, 10, matched, 1.5, "QLNREF" + backId));
    };
    matchBack(4, 4);
    ASSERT_TRUE(waitUntil([] { return requestsTo(kPlacePath).size() == 1; }));
    ASSERT_TRUE(automationIdle());
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "4.00", "1.48"));
    ASSERT_TRUE(fake->clear());

    control("/_fake/orders/fault", R"({"operation": "cancelOrders", "hold": true})");
    EXPECT_EQ(
        client->ledger().backHedgeAtPrice(*document(
            R"({"bets": {"marketId": "1.5", "selectionId": "42", "price": "3.00", "optihedge": "43"}})")),
        kExposureSuccess);
    ASSERT_TRUE(waitUntil([] { return requestsTo(kCancelPath).size() == 1; }));
    matchBack(10, 6);
    ASSERT_TRUE(waitUntil([] { return requestsTo(kPlacePath).size() == 1; }));
    // The hedge's records send their cancels from the closing passes, which wait for the reply.
    control("/_fake/orders/release", "{}");
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(waitForOrderThreads(*client));

    const std::vector<std::string> placed = bodiesTo(kPlacePath);
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_NE(placed[0].find("\"size\": \"6.00\""), std::string::npos) << placed[0];
    EXPECT_NE(placed[1].find("\"side\": \"BACK\""), std::string::npos) << placed[1];
    EXPECT_NE(placed[1].find("\"size\": \"12.04\""), std::string::npos) << placed[1];
    BetfairNG::terminate();
}

// A hedge-type stop fires on a matched back 10 @ 3.00 whose take-profit lay 10
// @ 2.96 had 2 matched; 3 more match before the stop's cancel, whose reply
// comes after the stream reported them. The 5 matched close the position
// once: the stop lays (10.20 + 5) / 3.15 = 4.825 (toward zero 4.82), not 2.01.
TEST_F(BetfairNGExposureFakeThreads, AStopCountsAMatchReportedBeforeItsCancelReplyOnce) {
    BetfairNG::terminate();
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    auto open = openMarket("1.5", client);
    auto runner = open->addRunner("42");
    auto original = open->addBet(*runner, "710", "BACK", 3.0, 10, 10);
    runner_test::addMatch(*runner, "back", 3.0, 10);
    auto takeProfit = placeAndReport(*open, *runner, {{2.96, 10}}, "lay")[0];
    const std::string tpId = takeProfit->betId();
    const std::string tpReference = "QLNREF" + tpId;
    control("/_fake/orders/match", "{\"betId\": \"" + tpId + "\", \"size\": 2}");
    runner_test::report(*runner, streamOrder(tpId, "LAY", 2.96, 10, 2, 2.96, tpReference));
    runner_test::addMatch(*runner, "lay", 2.96, 2);
    takeProfit->originalBetId("710");
    takeProfit->referenceStrategy("Tick Offset");
    {
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        runner->fileFollowUp(*original, tpReference);
        original->toolStopLoss().active(true);
        original->toolStopLoss().ticks(3);
        original->toolStopLoss().type("H");
    }
    control("/_fake/orders/match", "{\"betId\": \"" + tpId + "\", \"size\": 3}");
    control("/_fake/orders/fault", R"({"operation": "cancelOrders", "hold": true})");
    ASSERT_TRUE(fake->clear());

    runner->checkPrice(3.15);
    ASSERT_TRUE(waitUntil([] { return requestsTo(kCancelPath).size() == 1; }));
    runner_test::report(*runner, streamOrder(tpId, "LAY", 2.96, 10, 5, 2.96, tpReference));
    runner_test::addMatch(*runner, "lay", 2.96, 3);
    control("/_fake/orders/release", "{}");
    ASSERT_TRUE(waitUntil([] { return requestsTo(kPlacePath).size() == 1; }));
    ASSERT_TRUE(automationIdle());
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "4.82"));
    BetfairNG::terminate();
}

// 10 = 2.03 matched + 7.97 cancelled, reported complete in the stream's word:
// nothing is open, so a cancel on its side finds nothing to send.
TEST_F(BetfairNGExposureFakeThreads, ACompletedBetIsNotOfferedToCancel) {
    auto open = openMarket("1.5");
    BetfairNG& client = *open->client;
    auto runner = open->addRunner("42");
    BetfairOrder done = streamOrder("800", "BACK", 3.0, 10, 2.03, 3.0, "QLNREF800");
    done.sizeCancelled = 7.97;
    done.sizeRemaining = done.size - done.sizeMatched - done.sizeCancelled;  // as doubles leave it
    done.status = "EXECUTABLE_COMPLETE";
    done.referenceStrategy = "original";
    auto tool = open->addBet(*runner, "800", "BACK", 3.0, 10, 2.03);
    runner_test::report(*runner, done);
    EXPECT_EQ(tool->betState(), QLNBetState::Cancelled);

    const std::string reply = client.ledger().cancelBetsOnSide(
        *document(R"({"bets": {"marketId": "1.5", "selectionId": "42", "side": "back"}})"));
    EXPECT_NE(reply, kExposureSuccess) << reply;
    ASSERT_TRUE(waitForOrderThreads(client));
    EXPECT_TRUE(bodiesTo(kCancelPath).empty());
}

// A stop fires on a matched back of 10 whose take-profit lay 10 is live. The
// fake cancels the take-profit and answers the cancel with a front end's 503:
// the stop asks the exchange's current orders, which say all 10 were
// cancelled, and lays the whole 10.
TEST_F(BetfairNGExposureFakeThreads, ACancelAnsweredBy5xxFollowsTheExchangesOrderState) {
    BetfairNG::terminate();
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    auto open = openMarket("1.5", client);
    auto runner = open->addRunner("42");
    auto original = open->addBet(*runner, "700", "BACK", 3.0, 10, 10);
    runner_test::addMatch(*runner, "back", 3.0, 10);
    auto takeProfit = placeAndReport(*open, *runner, {{2.96, 10}}, "lay")[0];
    takeProfit->originalBetId("700");
    takeProfit->referenceStrategy("Tick Offset");
    {
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        runner->fileFollowUp(*original, "QLNREF" + takeProfit->betId());
        original->toolStopLoss().active(true);
        original->toolStopLoss().ticks(3);
        original->toolStopLoss().type("N");
    }
    control("/_fake/orders/fault",
            R"({"operation": "cancelOrders", "status": 503, "page": "<html><body>503 Service Unavailable</body></html>"})");

    runner->checkPrice(3.15);
    ASSERT_TRUE(waitUntil([] { return requestsTo(kCancelPath).size() == 1; }));
    BetfairOrder cancelled = streamOrder(takeProfit->betId(), "LAY", 2.96, 10, 0, 0, "QLNREF" + takeProfit->betId());
    cancelled.sizeCancelled = 10;
    cancelled.sizeRemaining = 0;
    cancelled.status = "EXECUTABLE_COMPLETE";
    runner_test::fileCopy(*runner, cancelled);
    ASSERT_TRUE(waitUntil([] { return requestsTo(kPlacePath).size() == 1; }));
    ASSERT_TRUE(automationIdle());
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00"));
    EXPECT_GE(redLinesWith(*client, {"not known whether the bets were cancelled"}), 1);
    BetfairNG::terminate();
}

// A 2 s fill-or-kill on a bet the stream has not reported: cancelled 2 s after
// the placement reply on the steady clock, whatever the wall clock does.
TEST_F(BetfairNGExposureFakeThreads, FillOrKillCountsFromThePlacementReplyOnTheSteadyClock) {
    auto open = openForFillOrKill();
    BetfairNG& client = *open->client;
    auto order = armedFillOrKill(client);
    ASSERT_FALSE(order->betId().empty());

    vornClock::advanceMs(1999);
    client.ledger().findAndProcessFillOrKills();
    vornClock::stepWall(3600);  // a wall-clock step changes nothing
    client.ledger().findAndProcessFillOrKills();
    ASSERT_TRUE(waitForOrderThreads(client));
    EXPECT_TRUE(bodiesTo(kCancelPath).empty());

    vornClock::advanceMs(1);
    client.ledger().findAndProcessFillOrKills();
    ASSERT_TRUE(waitForOrderThreads(client));
    const std::vector<std::string> cancels = bodiesTo(kCancelPath);
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_NE(cancels[0].find(order->betId()), std::string::npos) << cancels[0];
    const std::vector<FakeBet> bets = fakeBets();
    const FakeBet* bet = fakeBet(bets, order->betId());
    ASSERT_NE(bet, nullptr);
    EXPECT_EQ(bet->status, "EXECUTION_COMPLETE");
}

// The stream's first report of a 2 s fill-or-kill bet comes as the sweep's
// cancel looks the bet up: the lookup misses the bet index, and while it waits
// for the market's runners the report moves the bet from those the placement
// reply acknowledged to those the stream reported. The cancel still names the
// bet, and it is cancelled.
TEST_F(BetfairNGExposureFakeThreads, FillOrKillCancelsABetReportedAsItsCancelLooksItUp) {
    auto open = openForFillOrKill();
    BetfairNG& client = *open->client;
    auto order = armedFillOrKill(client);
    const std::string betId = order->betId();
    ASSERT_FALSE(betId.empty());

    vornClock::advanceMs(2000);
    client.ledger().findAndProcessFillOrKills();
    {
        // The runners held as the stream's change holds them while it files
        // the report; the sweep's cancel, starting, misses the index meanwhile
        // and waits for them.
        std::lock_guard<VORNRecursiveMutex> runners(open->book->runnersLock);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        auto change = document(orderChange(betId, 3.0, 10, 0, order->referenceOrder(), "B", "original", 0, "42"));
        vornXMLNodeIterator members(change->root);
        open->book->fromJsonStreamOrderRunnerChange(members, true);
    }
    ASSERT_TRUE(waitForOrderThreads(client));
    const std::vector<std::string> cancels = bodiesTo(kCancelPath);
    ASSERT_EQ(cancels.size(), 1u) << "the fill-or-kill's cancel was not sent";
    EXPECT_NE(cancels[0].find(betId), std::string::npos) << cancels[0];
    const std::vector<FakeBet> bets = fakeBets();
    const FakeBet* bet = fakeBet(bets, betId);
    ASSERT_NE(bet, nullptr);
    EXPECT_EQ(bet->status, "EXECUTION_COMPLETE");
}

// Fill-or-kill retries: a 2 s fill-or-kill bet swept as the steady clock moves.
class FillOrKillRetry : public BetfairNGExposureFakeThreads {
protected:
    // Moves the steady clock, sweeps and waits for the sweep's cancel.
    static size_t sweepAfter(BetfairNG& client, int64_t ms) {
        vornClock::advanceMs(ms);
        client.ledger().findAndProcessFillOrKills();
        EXPECT_TRUE(waitForOrderThreads(client));
        return requestsTo(kCancelPath).size();
    }
    std::string fakeStatus(const std::string& betId) {
        const std::vector<FakeBet> bets = fakeBets();
        const FakeBet* bet = fakeBet(bets, betId);
        return bet ? bet->status : "missing";
    }
};

// The first cancel is not confirmed: a 5xx page after the exchange cancelled
// the bet, or a reply lost before it acted. The next sweep a second later (not
// sooner) sends it again, and nothing is sent once the bet is done: by the
// second cancel (confirmed, or refused as taken and settled by the current
// orders), or by the stream's report before it.
TEST_F(FillOrKillRetry, AnUnconfirmedCancelIsSentAgainASecondLaterUntilTheBetIsDone) {
    const struct Case {
        const char* name;
        const char* fault;
        bool streamReportsDone;
        size_t cancels;
    } cases[] = {
        {"5xx page", R"({"operation": "cancelOrders", "status": 503})", false, 2},
        {"reply lost", R"({"operation": "cancelOrders", "action": "lose"})", false, 2},
        {"5xx page, then the stream", R"({"operation": "cancelOrders", "status": 503})", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto open = openForFillOrKill();
        BetfairNG& client = *open->client;
        auto order = armedFillOrKill(client);
        const std::string betId = order->betId();
        control("/_fake/orders/fault", c.fault);

        EXPECT_EQ(sweepAfter(client, 2000), 1u);
        if (c.streamReportsDone) streamReport(client, betId, 3.0, 10, 0, order->referenceOrder(), "B", "original", 10);
        EXPECT_EQ(sweepAfter(client, 999), 1u) << "sent again within the second";
        EXPECT_EQ(sweepAfter(client, 1), c.cancels);
        EXPECT_EQ(fakeStatus(betId), "EXECUTION_COMPLETE");
        EXPECT_EQ(sweepAfter(client, 1000), c.cancels) << "sent again after the bet was done";
        EXPECT_EQ(sweepAfter(client, 5000), c.cancels);
        EXPECT_EQ(redLinesWith(client, {"fill-or-kill could not confirm"}), 0);
        control("/_fake/orders/reset", "{}");
        ASSERT_TRUE(fake->clear());
    }
}

// Three cancels lost in a row: one red entry names the bet, and the sweep
// keeps sending, one a second, until a cancel is confirmed.
TEST_F(FillOrKillRetry, ThreeLostCancelsSayItInRedAndTheSweepKeepsTrying) {
    auto open = openForFillOrKill();
    BetfairNG& client = *open->client;
    auto order = armedFillOrKill(client);
    control("/_fake/orders/fault", R"({"operation": "cancelOrders", "action": "lose", "times": 3})");

    EXPECT_EQ(sweepAfter(client, 2000), 1u);
    EXPECT_EQ(sweepAfter(client, 1000), 2u);
    EXPECT_EQ(redLinesWith(client, {"fill-or-kill could not confirm"}), 0);
    EXPECT_EQ(sweepAfter(client, 1000), 3u);
    EXPECT_EQ(redLinesWith(client, {"fill-or-kill could not confirm", order->betId()}), 1);
    EXPECT_EQ(fakeStatus(order->betId()), "EXECUTABLE");
    EXPECT_EQ(sweepAfter(client, 1000), 4u);
    EXPECT_EQ(fakeStatus(order->betId()), "EXECUTION_COMPLETE");
    EXPECT_EQ(sweepAfter(client, 1000), 4u);
    EXPECT_EQ(redLinesWith(client, {"fill-or-kill could not confirm"}), 1);
}

// Betfair keeps refusing a fill-or-kill's cancel: the sweep sends it each
// second, and each answer is said once, not once a try (58 red lines a minute
// before); a different answer (another refusal, the call refused as a whole,
// a reply lost) is said when it comes, and the first again once it comes back
// after another. Once a cancel goes through the bet is done and the sweep
// stops. The tries themselves are not said again either.
TEST_F(FillOrKillRetry, ARefusedCancelIsSaidOnceAndAgainOnlyWhenTheAnswerChanges) {
    auto open = openForFillOrKill();
    BetfairNG& client = *open->client;
    auto order = armedFillOrKill(client);
    const std::string betId = order->betId();
    const std::string cancelPath = std::string(R"({"path": ")") + kCancelPath + R"(", "times": 4, )";
    auto refusedAs = [&](const std::string& code) {
        return cancelPath + R"("json": {"status": "FAILURE", "errorCode": ")" + code +
               R"(", "marketId": "1.5", "instructionReports": [{"status": "FAILURE", "errorCode": ")" + code +
               R"(", "instruction": {"betId": ")" + betId + R"("}}]}})";
    };
    const struct Answer {
        const char* name;
        std::string script;  // four tries answered so (none: the reply is lost)
        const char* says;
        int said;  // red lines with `says` after its four tries
    } answers[] = {
        {"the bet refused", refusedAs("ERROR_IN_ORDER"), "ERROR_IN_ORDER", 1},
        {"the call refused", cancelPath + R"("status": 400, "json": {"detail": {"APINGException": )"
                                          R"({"errorCode": "TOO_MANY_REQUESTS"}}}})",
         "TOO_MANY_REQUESTS", 1},
        {"the reply lost", "", "no complete reply came back", 1},
        {"the bet refused again", refusedAs("ERROR_IN_ORDER"), "ERROR_IN_ORDER", 2},
    };
    size_t sent = 0;
    for (const Answer& answer : answers) {
        SCOPED_TRACE(answer.name);
        if (answer.script.empty())
            fault(R"({"operation": "cancelOrders", "action": "lose", "times": 4})");
        else
            script(answer.script);
        for (int tried = 0; tried < 4; ++tried) {
            const int64_t waited = sent == 0 ? 2000 : 1000;  // the first is due 2 s after the placement
            EXPECT_EQ(sweepAfter(client, waited), ++sent);
        }
        EXPECT_EQ(fakeStatus(betId), "EXECUTABLE");
        EXPECT_EQ(redLinesWith(client, {answer.says}), answer.said);
    }
    EXPECT_EQ(redLinesWith(client, {"fill-or-kill could not confirm", betId}), 1);
    EXPECT_EQ(sweepAfter(client, 1000), ++sent);
    EXPECT_EQ(fakeStatus(betId), "EXECUTION_COMPLETE");
    EXPECT_EQ(sweepAfter(client, 1000), sent);
    int asked = 0;
    for (const std::string& line : messages(client))
        asked += line.find("asked Betfair to cancel 1 bet") != std::string::npos;
    EXPECT_EQ(asked, 1) << "each try said again";
}

// The session ends at the exchange while a 2 s fill-or-kill bet is open: the
// sweep's cancel is refused for the session. The trader logs in again with no
// second passed on the steady clock since: the login is what the kill waited
// for, so the cancel goes at the login, not a second later.
TEST_F(FillOrKillRetry, ACancelRefusedForTheSessionGoesAtTheLogin) {
    auto open = openForFillOrKill();
    BetfairNG& client = *open->client;
    auto order = armedFillOrKill(client);
    control("/_fake/sessions/end", "{}");

    EXPECT_EQ(sweepAfter(client, 2000), 1u);
    EXPECT_EQ(fakeStatus(order->betId()), "EXECUTABLE");
    ASSERT_EQ(client.login(kUser, kPassword, ""), 0) << client.getLoginError();
    EXPECT_EQ(sweepAfter(client, 0), 2u) << "the cancel waited for the pace after the login";
    EXPECT_EQ(fakeStatus(order->betId()), "EXECUTION_COMPLETE");
}

}  // namespace
