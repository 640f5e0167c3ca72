// A fired stop loss keeps closing its bet against the fake exchange, however
// late the exchange tells the truth: a take-profit cancelled but not yet
// reported, a cancel carried out without a reply, a cancel answered by a 5xx
// page, a re-priced take-profit's old bet, an ask of the current orders that
// goes unanswered; a session that ends as the stop fires; and take-profits
// that closed the bet by payout. A hedge meets the same late truths.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bridge/BridgeClientSupport.h"
#include "foundation/vornClock.h"
#include "foundation/vornMoney.h"
#include "foundation/vornPrices.h"
#include "foundation/vornThread.h"
#include "integration/OrdersFakeTest.h"
#include "trading/close/Close.h"
#include "trading/close/ClosePlan.h"
#include "exchange/client/BetfairExchangeSeam.h"
#include "trading/runner/BetfairOrderWorkers.h"
#include "trading/runner/BetfairRunnerWorkers.h"
#include "trading/runner/RunnerTestSupport.h"

namespace {

using runner_test::streamOrder;

// A hedge's close to lay at 3.00, knowing `known` as the bets before it,
// filed in `runner`'s close book. runnerLock held.
void keepHedge(BetfairRunner& runner, std::set<std::string> known) {
    ledger::CloseSetup setup;
    setup.kind = ledger::CloseKind::Hedge;
    setup.side = ledger::Side::Lay;
    setup.price = 3.0;
    setup.hedge.strategy = "hedge";
    setup.hedge.knownAtStart = std::move(known);
    BetfairRunner::CloseOrders told;
    runner.openHedgeLocked(setup, told);
}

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
        if (unhooked) BetfairRunnerOrderOperations::install(unhooked);
        BetfairNG::terminate();
        OrdersFakeTest::TearDown();
    }
    // A copy of the order operations as installed, for the test to hook some
    // of them (`installed`: the originals, which the copy's hooks call) and
    // install; the originals come back when the test ends.
    std::shared_ptr<BetfairRunnerOrderOperations> hookOperations(
        std::shared_ptr<const BetfairRunnerOrderOperations>& installed) {
        installed = BetfairRunnerOrderOperations::current();
        if (!unhooked) unhooked = installed;
        return std::make_shared<BetfairRunnerOrderOperations>(*installed);
    }
    std::shared_ptr<const BetfairRunnerOrderOperations> unhooked;
    // Hooks the automation's placements: `before` sees each, then it is sent.
    void hookPlacements(std::function<void(const BetfairRunnerOrderOperations::OrderList&)> before) {
        std::shared_ptr<const BetfairRunnerOrderOperations> installed;
        const std::shared_ptr<BetfairRunnerOrderOperations> hooked = hookOperations(installed);
        hooked->placeOrdersBG = [installed, before](const std::string& market,
                                                    const BetfairRunnerOrderOperations::OrderList& orders) {
            before(orders);
            installed->placeOrdersBG(market, orders);
        };
        BetfairRunnerOrderOperations::install(hooked);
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
        runner->fileFollowUp(*original, "QLNREF" + tpId);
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
    // A back of `size` at 3.00 on the runner placed at the fake, `atFake` of it
    // matched there and `reported` of it matched on the stream's report (and
    // in the runner's totals); `reference` gets its customer reference.
    std::shared_ptr<QLNOrder> matchedBack(double size, double atFake, double reported, std::string& reference) {
        const std::shared_ptr<QLNOrder> back = placeAndReport(*open, *runner, {{3.0, size}})[0];
        reference = fakeBets().back().customerOrderRef;
        control("/_fake/orders/match",
                "{\"betId\": \"" + back->betId() + "\", \"size\": " + AsString(atFake) + "}");
        runner_test::addMatch(*runner, "back", 3.0, reported);
        streamReport(*client, back->betId(), 3.0, size, reported, reference, "B", "original", 0,
                     runner->selectionId());
        return back;
    }
    static bool automationIdle() {
        return waitUntil([] { return BetfairRunner::automationThreadsRunning() == 0; }, 15000);
    }
    // On a runner of its own (`selection`), a matched back of 10 at `price`
    // whose take-profit lays 10 at `tpPrice` (`tpMatched` of it matched), its
    // stop off; the next `dropped` cancels are dropped unread (and, with
    // `busy`, the current orders answer 503); the fake's record cleared, the
    // trader hedges at `hedgePrice`. Callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void hedgeWithCancelsDropped(const std::string& selection, double price, double tpPrice, double tpMatched,
                                 int dropped, const char* hedgePrice, bool busy = false) {
        runner = open->addRunner(selection);
        position("BACK", price, tpPrice, 10, tpMatched, "N", "N", selection);
        original->toolStopLoss().active(false);
        fault(R"({"operation": "cancelOrders", "action": "lose", "times": )" + std::to_string(dropped) + "}");
        ASSERT_TRUE(fake->clear());
        if (busy)
            script(R"({"path": "/exchange/betting/rest/v1.0/listCurrentOrders/", "times": -1, "status": 503,
                       "body": "busy"})");
        client->ledger().layHedgeAtPrice(*orders_test::document(R"({"bets": {"marketId": "1.5", "selectionId": ")" +
                                                                 selection + R"(", "price": ")" + hedgePrice +
                                                                 R"("}})"));
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_TRUE(automationIdle());
    }
    // A back of 10 at 3.00 on `runner` matched and reported, then a lay hedge at
    // 3.00 (`request`) that places a lay of 10.
    void layHedgeAMatchedBack(const std::string& request = kHedgeRequest) {
        std::string reference;
        matchedBack(10, 10, 10, reference);
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(fake->clear());
        ASSERT_NO_FATAL_FAILURE(hedgeLays("10.00", request));
    }
    // The lay hedge `request` (at 3.00) answered "Success", and its one lay
    // of `size` at 3.00 placed.
    void hedgeLays(const std::string& size, const std::string& request = kHedgeRequest) {
        EXPECT_EQ(client->ledger().layHedgeAtPrice(*orders_test::document(request)),
                  "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_TRUE(automationIdle());
        ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", size, "3.00"));
    }
    // The lay hedge at 3.00 of `selection`: its one lay of `size` at 3.00
    // (`hedge`) reported live.
    void layHedgeAt300(const std::string& selection, double size, FakeBet& hedge) {
        EXPECT_EQ(client->ledger().layHedgeAtPrice(*orders_test::document(
                      R"({"bets": {"marketId": "1.5", "selectionId": ")" + selection + R"(", "price": "3.00"}})")),
                  "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_TRUE(automationIdle());
        ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", AsDecimal(size, true, -1, false), "3.00"));
        hedge = fakeBets().back();
        streamReport(*client, hedge.betId, 3.0, size, 0, hedge.customerOrderRef, "L", "hedge", 0, selection);
        ASSERT_TRUE(automationIdle());
    }
    // That hedge of `selection`, whose 6 matched: its lay of 6.
    void layHedgeOfSix(const std::string& selection, FakeBet& hedge) { layHedgeAt300(selection, 6, hedge); }
    // matchedBack(10, 10, 6) on selection 42, hedged by its lay of 6 at 3.00
    // (`hedge`, live); the fake's record cleared. Callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    void backSixOfTenHedged(std::shared_ptr<QLNOrder>& back, std::string& reference, FakeBet& hedge) {
        back = matchedBack(10, 10, 6, reference);
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(fake->clear());
        ASSERT_NO_FATAL_FAILURE(layHedgeOfSix("42", hedge));
        ASSERT_TRUE(fake->clear());
    }
    // A back of 10 at 3.00 with a 3-tick type-N stop on a new runner of
    // `selection`, 6 of it matched and reported (`reference`: its customer
    // reference).
    void stoppedBackSixMatched(const std::string& selection, std::shared_ptr<QLNOrder>& back, std::string& reference) {
        runner = open->addRunner(selection);
        back = placeAndReport(*open, *runner, {{3.0, 10}})[0];
        reference = fakeBets().back().customerOrderRef;
        {
            std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
            back->toolStopLoss().active(true);
            back->toolStopLoss().ticks(3);
            back->toolStopLoss().type("N");
        }
        control("/_fake/orders/match", "{\"betId\": \"" + back->betId() + "\", \"size\": 6}");
        runner_test::addMatch(*runner, "back", 3.0, 6);
        streamReport(*client, back->betId(), 3.0, 10, 6, reference, "B", "original", 0, selection);
        ASSERT_TRUE(automationIdle());
    }
    // The cancels sent since the fake's record was last cleared that name `betId`.
    static size_t cancelsOf(const std::string& betId) {
        const std::vector<std::string> bodies = bodiesTo(kCancelPath);
        return static_cast<size_t>(std::count_if(bodies.begin(), bodies.end(), [&betId](const std::string& body) {
            return body.find(betId) != std::string::npos;
        }));
    }
    // position() of a back of 10 at 3.00 whose stop fires at 3.15: its lay of
    // 10 at 3.15 (`stopLay`) placed and reported live.
    void stoppedTenWithItsLayLive(FakeBet& stopLay) {
        position("BACK", 3.0, 2.96, 10, 0, "N", "N");
        runner->checkPrice(3.15);
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00", "3.15"));
        stopLay = fakeBets().back();
        streamReport(*client, stopLay.betId, 3.15, 10, 0, stopLay.customerOrderRef, "L", "stop loss");
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(fake->clear());
    }
    // A back of 10 at 3.00 with its take-profit (position()) whose stop fires
    // at 3.15 while the market refuses every placement (MARKET_SUSPENDED): the
    // take-profit is cancelled and nothing is laid.
    void stopFiresRefused() {
        position("BACK", 3.0, 2.96, 10, 0, "N", "N");
        script(R"({"path": "/exchange/betting/rest/v1.0/placeOrders/", "times": -1, "json": {"status": "FAILURE",
            "errorCode": "MARKET_SUSPENDED", "marketId": "1.5", "instructionReports": [
            {"status": "FAILURE", "errorCode": "MARKET_SUSPENDED"}]}})");
        runner->checkPrice(3.15);
        ASSERT_TRUE(waitUntil([] { return !requestsTo(kPlacePath).empty(); }));
        ASSERT_TRUE(automationIdle());
        EXPECT_EQ(statusOf(takeProfit->betId()), "EXECUTION_COMPLETE");
    }
    // stopFiresRefused, then the trader closes `byHand` by hand (bet
    // `byHandId`, a lay at 3.25, matched), and the market opens again with no
    // word of the stream: past the hold the refusal puts on the stop against a
    // book that says open.
    void stopRefusedThenClosedByHand(double byHand, const std::string& byHandId) {
        ASSERT_NO_FATAL_FAILURE(stopFiresRefused());
        runner_test::addMatch(*runner, "lay", 3.25, byHand);
        streamReport(*client, byHandId, 3.25, byHand, byHand, byHandId, "L");
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(fake->clear());
        vornClock::advanceMs(ledger::Close::kSuspendedHoldMs);
    }
    // A matched back of 10 at 3.00 beside the trader's own lay of 5 at 3.25
    // (`own`, at the fake `ownBet`), live; then the lay hedge at 3.00, which
    // leaves that lay (it is the trader's) and lays 10 (`hedge`), reported live.
    // Callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void hedgedBesideTheTradersOwnLay(std::shared_ptr<QLNOrder>& own, FakeBet& ownBet, FakeBet& hedge) {
        std::string reference;
        matchedBack(10, 10, 10, reference);
        own = placeAndReport(*open, *runner, {{3.25, 5}}, "lay")[0];
        ownBet = fakeBets().back();
        streamReport(*client, own->betId(), 3.25, 5, 0, ownBet.customerOrderRef, "L");
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(fake->clear());
        ASSERT_NO_FATAL_FAILURE(hedgeLays("10.00"));
        hedge = fakeBets().back();
        streamReport(*client, hedge.betId, 3.0, 10, 0, hedge.customerOrderRef, "L", "hedge");
        ASSERT_TRUE(automationIdle());
    }
    // The trader's own lay of 5 at 3.25 (`own`, at the fake `ownBet`)
    // matches, reported by the stream: the hedge's lay `hedge` of 10 at 3.00,
    // past flat now, is cancelled. Callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void tradersLayMatchesPastTheHedgesLay(const QLNOrder& own, const FakeBet& ownBet, const FakeBet& hedge) {
        control("/_fake/orders/match", "{\"betId\": \"" + own.betId() + "\", \"size\": 5}");
        runner_test::addMatch(*runner, "lay", 3.25, 5);
        streamReport(*client, own.betId(), 3.25, 5, 5, ownBet.customerOrderRef, "L");
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        EXPECT_EQ(statusOf(hedge.betId), "EXECUTION_COMPLETE") << "the hedge's lay past flat stands";
    }
    // The login's order image brings the trader's own lay of 5 at `price`
    // (`own`, at the fake `ownBet`) matched while logged out, and the hedge
    // logged in again places. Callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void imageBringsTheTradersLayMatched(const QLNOrder& own, const FakeBet& ownBet, double price) {
        BetfairOrder matched = streamOrder(own.betId(), "LAY", price, 5, 5, price, ownBet.customerOrderRef);
        matched.referenceStrategy = "original";
        loginImage(*client, *runner, {matched}, {{"lay", price, 5}});
        ASSERT_TRUE(waitUntil([] { return !requestsTo(kPlacePath).empty(); }, 3000))
            << "the hedge did not place";
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_TRUE(automationIdle());
    }
    // A back of `size` at 3.10 on the runner, placed at the fake and reported
    // unmatched, with a 3-tick type-N take-profit and, with `stop`, a 3-tick
    // type-N stop (`reference`: its customer reference).
    std::shared_ptr<QLNOrder> backAt310WithTools(double size, bool stop, std::string& reference) {
        const std::shared_ptr<QLNOrder> back = placeAndReport(*open, *runner, {{3.1, size}})[0];
        reference = fakeBets().back().customerOrderRef;
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        back->toolTickOffset().active(true);
        back->toolTickOffset().ticks(3);
        back->toolTickOffset().type("N");
        back->toolStopLoss().active(stop);
        back->toolStopLoss().ticks(3);
        back->toolStopLoss().type("N");
        return back;
    }
    // `added` more of that back matched at the fake and in the runner's totals,
    // and reported with `matched` of its `size` matched in all.
    void backAt310Matches(const QLNOrder& back, const std::string& reference, double size, double matched,
                          double added) {
        control("/_fake/orders/match", "{\"betId\": \"" + back.betId() + "\", \"size\": " + AsString(added) + "}");
        runner_test::addMatch(*runner, "back", 3.1, added);
        streamReport(*client, back.betId(), 3.1, size, matched, reference, "B", "original", 0, runner->selectionId());
    }
    // backAt310Matches of a back of 10, and the program at rest after it.
    // Callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void backOfTenAt310Matches(const QLNOrder& back, const std::string& reference, double matched, double added) {
        backAt310Matches(back, reference, 10, matched, added);
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_TRUE(automationIdle());
    }
    // On a new runner `selection`: a back of 10 at 3.00, 6 of it matched and
    // reported, beside backAt310WithTools of 10 (`stop` as there).
    std::shared_ptr<QLNOrder> sixMatchedBesideABackAt310(const std::string& selection, bool stop,
                                                         std::string& reference) {
        runner = open->addRunner(selection);
        std::string first;
        matchedBack(10, 6, 6, first);
        return backAt310WithTools(10, stop, reference);
    }
    // On a new runner `selection`: a back of 10 at 3.00, 6 of it matched and
    // reported, beside a back of 10 at 3.10 (`back`, `reference`) with its stop
    // and no take-profit; then the lay hedge of the 6 at 3.00, reported live.
    void hedgedSixBesideAStoppedBack(const std::string& selection, std::shared_ptr<QLNOrder>& back,
                                     std::string& reference) {
        back = sixMatchedBesideABackAt310(selection, true, reference);
        {
            std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
            back->toolTickOffset().active(false);
        }
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(fake->clear());
        FakeBet hedge;
        ASSERT_NO_FATAL_FAILURE(layHedgeOfSix(selection, hedge));
        ASSERT_TRUE(fake->clear());
    }
    // On a new runner `selection`: a back of 10 at 3.00 matched whole at the
    // fake and 6 of it reported (its reference in `reference`), and the lay
    // hedge of those 6 at 3.00 (`hedge`) reported live.
    // stoppedBackSixMatched, then the lay hedge of its 6 (`hedge`), reported
    // live; the stop stays armed for the 4 still open.
    void stoppedBackSixMatchedAndHedged(const std::string& selection, std::shared_ptr<QLNOrder>& back,
                                        std::string& reference, FakeBet& hedge) {
        ASSERT_NO_FATAL_FAILURE(stoppedBackSixMatched(selection, back, reference));
        ASSERT_TRUE(fake->clear());
        ASSERT_NO_FATAL_FAILURE(layHedgeOfSix(selection, hedge));
    }
    // stoppedBackSixMatched, then its stop fires at 3.15: its lay of 6 at
    // 3.15 (`stopLay`) reported live.
    void stopFiredWithItsLayLive(const std::string& selection, std::shared_ptr<QLNOrder>& back,
                                 std::string& reference, FakeBet& stopLay) {
        ASSERT_NO_FATAL_FAILURE(stoppedBackSixMatched(selection, back, reference));
        ASSERT_TRUE(fake->clear());
        runner->checkPrice(3.15);
        ASSERT_TRUE(waitUntil([] { return !requestsTo(kPlacePath).empty(); }));
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "6.00", "3.15"));
        stopLay = fakeBets().back();
        streamReport(*client, stopLay.betId, 3.15, 6, 0, stopLay.customerOrderRef, "L", "stop loss", 0, selection);
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(fake->clear());
    }
    // The last 4 of a back of 10 at 3.00 (`back`, its reference `reference`) on
    // `selection` matched: in the runner's totals and on the stream's report of
    // the whole 10; the automation then at rest.
    void lastFourOfTheBackReported(const QLNOrder& back, const std::string& reference,
                                   const std::string& selection) {
        runner_test::addMatch(*runner, "back", 3.0, 4);
        streamReport(*client, back.betId(), 3.0, 10, 10, reference, "B", "original", 0, selection);
        ASSERT_TRUE(automationIdle());
    }
    std::shared_ptr<QLNOrder> hedgedSixOfABack(const std::string& selection, std::string& reference,
                                               FakeBet& hedge) {
        runner = open->addRunner(selection);
        const std::shared_ptr<QLNOrder> back = matchedBack(10, 10, 6, reference);
        EXPECT_TRUE(automationIdle());
        EXPECT_TRUE(fake->clear());
        layHedgeOfSix(selection, hedge);
        EXPECT_TRUE(fake->clear());
        return back;
    }
    // A fresh client, market and runner 42 (the one the test began with is
    // replaced: a case of its own).
    void freshClient() {
        BetfairNG::terminate();
        client = BetfairNG::instance();
        open = openMarket("1.5", client);
        runner = open->addRunner("42");
    }
    // A back of 10 at 3.00 matched on selection 42 with no stop (or its
    // 3-tick stop armed, `withStop`): with a take-profit lay of 10 at
    // `tpPrice` live at the fake, or with no tools.
    void hedgeablePosition(bool withTakeProfit, double tpPrice = 2.96, bool withStop = false) {
        if (withTakeProfit) {
            position("BACK", 3.0, tpPrice, 10, 0, "N", "N");
            std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
            original->toolStopLoss().active(withStop);
            return;
        }
        original = open->addBet(*runner, "701", "BACK", 3.0, 10, 10);
        runner_test::addMatch(*runner, "back", 3.0, 10);
    }
    // See the two tests that share it below.
    void hedgeClosesWhatASecondBackMatchedBeforeIt(bool unknownPlacement);
    // position() of a back of 10 at 3.00 with its take-profit (reported
    // cancelled when `takeProfitGone`), then the session ends at the exchange
    // and the stop fires at 3.15: its cancel of the take-profit, or its lay,
    // is refused for the session. Callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void stopFiresAsTheSessionEnds(bool takeProfitGone) {
        position("BACK", 3.0, 2.96, 10, 0, "N", "N", takeProfitGone ? "701" : "700");
        if (takeProfitGone) reportTakeProfitCancelled();
        control("/_fake/sessions/end", "{}");
        ASSERT_TRUE(fake->clear());
        runner->checkPrice(3.15);
        const char* refused = takeProfitGone ? kPlacePath : kCancelPath;
        ASSERT_TRUE(waitUntil([refused] { return !requestsTo(refused).empty(); }));
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    }
    // hedgeablePosition(withTakeProfit, 2.96, withStop), then the session ends
    // at the exchange and the lay hedge at 3.00 is asked: its cancel of the
    // take-profit, or its lay, is refused for the session, and nothing is placed.
    void hedgeAsTheSessionEnds(bool withTakeProfit, bool withStop = false) {
        ASSERT_NO_FATAL_FAILURE(hedgeablePosition(withTakeProfit, 2.96, withStop));
        control("/_fake/sessions/end", "{}");
        ASSERT_TRUE(fake->clear());
        const size_t bets = betsAtTheFake();
        EXPECT_EQ(client->ledger().layHedgeAtPrice(*orders_test::document(kHedgeRequest)),
                  "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_TRUE(automationIdle());
        EXPECT_EQ(betsAtTheFake(), bets) << "placed with no session";
    }
    // The market's status as the market stream brings it in its definition.
    void marketStatus(const std::string& status) {
        const std::string change = "{\"id\": \"1.5\", \"marketDefinition\": {\"status\": \"" + status + "\"}}";
        ASSERT_TRUE(runner_test::withMembers(
            change, [&](vornXMLNodeIterator& it) { return open->book->fromJsonStreamMarketChange(it); }));
        ASSERT_TRUE(automationIdle());
    }
    // `seconds` seconds, each passing the closes by every route: the client's
    // retry of its waiting closes, a report, a trade at 3.10.
    void passSeconds(int seconds) {
        for (int second = 0; second < seconds; ++second) {
            vornClock::advance(1);
            client->ledger().retryCloseDuties();
            runner->keepCloseDuties(ledger::CloseEventKind::Report);
            runner->checkPrice(3.1);
            ASSERT_TRUE(automationIdle());
            ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        }
    }
    // hedgeablePosition(false), then the lay hedge at 3.00 whose placements
    // Betfair refuses for want of funds `times` times: the first placed once.
    void hedgeRefusedForFunds(int times) {
        hedgeablePosition(false);
        ASSERT_TRUE(fake->clear());
        script(R"({"path": "/exchange/betting/rest/v1.0/placeOrders/", "times": )" + std::to_string(times) +
               R"(, "json": {"status": "FAILURE", "errorCode": "INSUFFICIENT_FUNDS", "marketId": "1.5",)"
               R"( "instructionReports": [{"status": "FAILURE", "errorCode": "INSUFFICIENT_FUNDS"}]}})");
        client->ledger().layHedgeAtPrice(*orders_test::document(kHedgeRequest));
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_TRUE(automationIdle());
        ASSERT_EQ(requestsTo(kPlacePath).size(), 1u);
    }
    static constexpr const char* kHedgeRequest =
        R"({"bets": {"marketId": "1.5", "selectionId": "42", "price": "3.00"}})";
    static std::string statusOf(const std::string& betId) {
        for (const FakeBet& bet : fakeBets())
            if (bet.betId == betId) return bet.status;
        return "absent";
    }

public:
    using OrdersFakeTest::fault;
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

// The session ends at the exchange under a firing stop, and the stop's call
// is refused for it (its cancel of the take-profit, or its lay once the
// take-profit is gone): the program's session ends with it, with one entry,
// so the trader's login through the page logs in at once (it is not taken for
// a session still held) and the stop lays the 10.
TEST_F(BetfairClosingDutyFakeThreads, ACallRefusedForTheSessionEndsItAndTheTradersLoginResumesTheStop) {
    for (const bool takeProfitGone : {false, true}) {
        SCOPED_TRACE(takeProfitGone ? "the stop's lay refused" : "the take-profit's cancel refused");
        bridge_test::useTestResources();
        if (takeProfitGone) freshClient();
        ASSERT_NO_FATAL_FAILURE(stopFiresAsTheSessionEnds(takeProfitGone));
        EXPECT_FALSE(client->isLoggedIn()) << "the refusal left the session held";
        EXPECT_EQ(redLinesWith(*client, {"session with Betfair has ended"}), 1);
        ASSERT_TRUE(fake->clear());

        const std::string reply =
            bridge_test::reply("login/" + bridge_test::encoded(kUser) + "/" + bridge_test::encoded(kPassword));
        EXPECT_EQ(reply.rfind("{ \"respCode\": 0,", 0), 0u) << reply;
        EXPECT_EQ(reply.find("already held"), std::string::npos) << reply;
        EXPECT_EQ(requestsTo("/api/login").size(), 1u) << "no login was sent";
        ASSERT_TRUE(waitUntil([] { return !requestsTo(kPlacePath).empty(); })) << "the stop did not resume";
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00", "3.15"));
        if (!takeProfitGone) {
            EXPECT_EQ(statusOf(takeProfit->betId()), "EXECUTION_COMPLETE");
        }
        EXPECT_EQ(redLinesWith(*client, {"session with Betfair has ended"}), 1);
    }
}

// A back of 10 at 3.00, matched: a lay hedge at 3.05 lays H1, a second at
// 3.00 cancels H1 (the stream does not report it yet) and lays H2. Then the
// session ends at the exchange, and a third hedge at 2.98 has its cancel of
// H1 and H2 refused: it waits for the login. The stream's late report of H1
// cancelled was the earlier hedge's own cancel, not the trader's: the hedge
// still waits, and after the login it cancels H2 and lays what closes the
// position at 2.98.
TEST_F(BetfairClosingDutyFakeThreads, AHedgeWaitingForTheLoginOutlivesTheReportOfAnEarlierHedgesCancel) {
    ASSERT_NO_FATAL_FAILURE(hedgeablePosition(false));
    auto hedgeAt = [this](const char* price) {
        EXPECT_EQ(client->ledger().layHedgeAtPrice(*orders_test::document(
                      std::string(R"({"bets": {"marketId": "1.5", "selectionId": "42", "price": ")") + price +
                      R"("}})")),
                  "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_TRUE(automationIdle());
    };
    ASSERT_NO_FATAL_FAILURE(hedgeAt("3.05"));
    const FakeBet first = fakeBets().back();
    streamReport(*client, first.betId, 3.05, first.size, 0, first.customerOrderRef, "L", "hedge");
    ASSERT_NO_FATAL_FAILURE(hedgeAt("3.00"));
    ASSERT_EQ(statusOf(first.betId), "EXECUTION_COMPLETE");
    const FakeBet second = fakeBets().back();
    ASSERT_NE(second.betId, first.betId);
    streamReport(*client, second.betId, 3.0, second.size, 0, second.customerOrderRef, "L", "hedge");
    ASSERT_TRUE(automationIdle());

    control("/_fake/sessions/end", "{}");
    ASSERT_NO_FATAL_FAILURE(hedgeAt("2.98"));
    EXPECT_EQ(redLinesWith(*client, {"session with Betfair has ended", "after the next login"}), 1);
    streamReport(*client, first.betId, 3.05, first.size, 0, first.customerOrderRef, "L", "hedge", first.size);
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(fake->clear());

    ASSERT_EQ(client->login(kUser, kPassword, ""), 0);
    // The new session's order stream gives its image: the hedge plans from it.
    loginImage(*client, *runner);
    ASSERT_TRUE(waitUntil([] { return !requestsTo(kPlacePath).empty(); }, 3000)) << "the hedge ended without the trader";
    ASSERT_TRUE(automationIdle());
    EXPECT_EQ(statusOf(second.betId), "EXECUTION_COMPLETE");
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.06", "2.98"));
}

// A back of 10 at 3.00 matched, its take-profit laying 10 at 2.96 live and
// its 3-tick stop armed. The session ends at the exchange; the trader hedges
// the whole position at 3.00 and the hedge's cancel of the take-profit is
// refused for the session; then a trade at 3.15 passes the stop, which finds
// no session either: nothing is placed. At the login the hedge (and the stop,
// had it not been the hedge's since its start) acts: in the end only the
// hedge's lay of 10 at 3.00 is live (the take-profit cancelled, and any stop
// lay placed at the login cancelled by the hedge that takes the stop over),
// and later trades past the stop place nothing more.
TEST_F(BetfairClosingDutyFakeThreads, AStopFiredBehindAHedgeWaitingForTheLoginLeavesTheHedgesLayAlone) {
    ASSERT_NO_FATAL_FAILURE(hedgeAsTheSessionEnds(true, true));
    const size_t bets = betsAtTheFake();
    runner->checkPrice(3.15);
    ASSERT_NO_FATAL_FAILURE(passSeconds(2));
    ASSERT_FALSE(client->isLoggedIn());
    EXPECT_EQ(betsAtTheFake(), bets) << "placed with no session";

    ASSERT_EQ(client->login(kUser, kPassword, ""), 0);
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    ASSERT_TRUE(automationIdle());
    // The login's order image, on which the hedge plans its start again.
    loginImage(*client, *runner);
    ASSERT_TRUE(waitUntil([] { return !requestsTo(kPlacePath).empty(); }, 3000)) << "nothing acted at the login";
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    ASSERT_TRUE(automationIdle());
    ASSERT_NO_FATAL_FAILURE(passSeconds(3));
    std::string live;
    double laid = 0;
    for (const FakeBet& bet : fakeBets()) {
        if (bet.status != "EXECUTABLE") continue;
        live += bet.side + " " + AsString(bet.sizeRemaining) + " @ " + AsString(bet.price) + "; ";
        if (bet.side == "LAY") laid += bet.sizeRemaining;
    }
    EXPECT_DOUBLE_EQ(laid, 10) << live;
    EXPECT_EQ(live.find("@ 3.15"), std::string::npos) << "the stop's lay stayed live: " << live;
    ASSERT_TRUE(fake->clear());
    runner->checkPrice(3.2);
    ASSERT_NO_FATAL_FAILURE(passSeconds(2));
    EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "closed past flat";
}

// The same through the bridge, whose logout replaces the client and its
// markets: logout names the bet whose stop waits (its cancel or its stop-loss
// bet refused for want of a session), and after the bridge's login on the
// account the market opened again adopts the bet with its fired stop, which
// lays the 10 (cancelling the take-profit first when it is still live).
TEST_F(BetfairClosingDutyFakeThreads, AStopWhoseSessionEndedActsAfterTheBridgesLogoutAndLogin) {
    for (const bool takeProfitGone : {false, true}) {
        SCOPED_TRACE(takeProfitGone ? "the stop-loss bet refused" : "the take-profit's cancel refused");
        bridge_test::useTestResources();
        if (takeProfitGone) {  // a fresh client, market and runner for this case
            BetfairNG::terminate();
            client = BetfairNG::instance();
            open = openMarket("1.5", client);
            runner = open->addRunner("42");
        }
        ASSERT_NO_FATAL_FAILURE(stopFiresAsTheSessionEnds(takeProfitGone));
        const std::string betId = original->betId(), reference = original->referenceOrder();

        // The next client continues the message log: the hand-over's entry
        // is one more there.
        const int before = redLinesWith(*client, {"of these bets wait for the next login", original->asBetDescription()});
        // The refusal ended the session: there is none left to end.
        EXPECT_EQ(bridge_test::reply("logout/"),
                  "{ \"respCode\": 0, \"respMsg\": \"Already logged out: there was no session to end.\" }");
        std::shared_ptr<BetfairNG> next = BetfairNG::current();
        ASSERT_NE(next, client);
        EXPECT_EQ(redLinesWith(*next, {"of these bets wait for the next login", original->asBetDescription()}),
                  before + 1);
        std::weak_ptr<BetfairNG> old = client;
        open.reset();
        client.reset();
        ASSERT_TRUE(waitUntil([&] { return old.expired(); }));
        ASSERT_TRUE(fake->clear());

        EXPECT_EQ(bridge_test::reply("login/" + bridge_test::encoded(kUser) + "/" + bridge_test::encoded(kPassword))
                      .rfind("{ \"respCode\": 0,", 0),
                  0u);
        ASSERT_TRUE(next->isLoggedIn());
        client = next;
        open = std::make_unique<orders_test::OpenMarket>("1.5", next);
        runner = open->addRunner("42");
        streamReport(*next, betId, 3.0, 10, 10, reference);
        ASSERT_TRUE(waitUntil([] { return !requestsTo(kPlacePath).empty(); }));
        ASSERT_TRUE(automationIdle());
        ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00", "3.15"));
        if (!takeProfitGone) {
            EXPECT_EQ(statusOf(takeProfit->betId()), "EXECUTION_COMPLETE");
        }
    }
}

// A hedge whose session has ended at the exchange: its cancel of the
// take-profit is refused (INVALID_SESSION_INFORMATION), or, with no take-profit
// to cancel, its own lay. A red entry says at once that it hedges after the
// next login, logout names the hedge, and after the next login on the account
// it cancels the take-profit and lays the 10 at 3.00 that close the position:
// the same hedge going on, not one asked again (no second "Quillon hedges").
TEST_F(BetfairClosingDutyFakeThreads, AHedgeWhoseSessionEndedActsAfterTheNextLogin) {
    for (const bool withTakeProfit : {true, false}) {
        SCOPED_TRACE(withTakeProfit ? "the take-profit's cancel refused" : "the hedge's lay refused");
        if (!withTakeProfit) {
            ASSERT_NO_FATAL_FAILURE(freshClient());
        }
        ASSERT_NO_FATAL_FAILURE(hedgeAsTheSessionEnds(withTakeProfit));
        EXPECT_EQ(redLinesWith(*client, {"session with Betfair has ended", "after the next login"}), 1);
        EXPECT_EQ(client->logout(), 0);
        EXPECT_EQ(redLinesWith(*client, {"wait for the next login", "hedge LAY @ 3.00 of selection 42"}), 1);
        ASSERT_TRUE(fake->clear());

        ASSERT_EQ(client->login(kUser, kPassword, ""), 0);
        // The new session's order stream gives its image: the hedge plans from it.
        loginImage(*client, *runner);
        ASSERT_TRUE(waitUntil([] { return !requestsTo(kPlacePath).empty(); }));
        ASSERT_TRUE(automationIdle());
        ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00", "3.00"));
        if (withTakeProfit) {
            EXPECT_EQ(statusOf(takeProfit->betId()), "EXECUTION_COMPLETE");
        }
        EXPECT_EQ(messageCount(*client, "Hedge At Price"), 1) << "the hedge was asked again at the login";
        ASSERT_TRUE(fake->clear());
        client->ledger().retryCloseDuties();
        runner->keepCloseDuties(ledger::CloseEventKind::Report);
        ASSERT_TRUE(automationIdle());
        EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "closed past flat";
    }
}

// A back of 10 at 3.00, 6 of it matched and hedged by a lay of 6 at 3.00;
// the other 4 match later, and the session ends between the hedge's pass
// (which found it held) and the sending of its lay of the 4 (a keep-alive
// finds it gone at the exchange), so that lay is not sent. The hedge reads
// it as the session's end, not as a refusal to retry each second: it says
// once that it hedges after the next login, places nothing meanwhile, and
// after the login places once.
TEST_F(BetfairClosingDutyFakeThreads, AHedgesLayNotSentForTheSessionEndedOnItsWayWaitsForTheLogin) {
    std::shared_ptr<QLNOrder> back;
    std::string reference;
    FakeBet hedge;
    ASSERT_NO_FATAL_FAILURE(backSixOfTenHedged(back, reference, hedge));

    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<BetfairNG> held = client;
    hookPlacements([ended, held](const BetfairRunnerOrderOperations::OrderList&) {
        if (ended->exchange(true)) return;
        control("/_fake/sessions/end", "{}");
        vornClock::advance(601);  // past the keep-alive's interval
        held->keepAlive();
    });

    runner_test::addMatch(*runner, "back", 3.0, 4);
    streamReport(*client, back->betId(), 3.0, 10, 10, reference, "B", "original", 0, "42");
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    ASSERT_TRUE(ended->load()) << "the hedge's pass placed nothing";
    ASSERT_FALSE(client->isLoggedIn());
    ASSERT_NO_FATAL_FAILURE(passSeconds(2));
    EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "placed with no session";
    EXPECT_EQ(redLinesWith(*client, {"session with Betfair has ended", "after the next login"}), 1);
    EXPECT_EQ(redLinesWith(*client, {"tries again, at most once a second"}), 0) << "taken for a refusal";
    ASSERT_TRUE(fake->clear());

    ASSERT_EQ(client->login(kUser, kPassword, ""), 0);
    loginImage(*client, *runner);
    ASSERT_TRUE(waitUntil([] { return !requestsTo(kPlacePath).empty(); }, 3000)) << "the hedge did not resume";
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    ASSERT_TRUE(automationIdle());
    ASSERT_NO_FATAL_FAILURE(passSeconds(2));
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00", "3.00"));
    EXPECT_EQ(statusOf(hedge.betId), "EXECUTION_COMPLETE") << "the lay of 6 stayed beside the new lay";
}

// A hedge of the whole position whose session ended before it placed (its
// cancel of the take-profit refused, or its own lay) waits for the login; the
// market is suspended (or goes inactive) before the trader logs in. The hedge
// outlives the login: it places nothing while the market is not open, says
// once that it waits for the market (never that it did not hedge), and once
// the market opens it cancels the take-profit and lays the 10 at 3.00.
TEST_F(BetfairClosingDutyFakeThreads, AHedgeLoggedInAgainWhileTheMarketIsHeldHedgesOnceItOpens) {
    struct Case {
        bool withTakeProfit;
        const char* status;
    } cases[] = {{true, "SUSPENDED"}, {false, "INACTIVE"}};
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.withTakeProfit ? "the take-profit's cancel refused" : "the hedge's lay refused");
        SCOPED_TRACE(c.status);
        if (!first) {
            ASSERT_NO_FATAL_FAILURE(freshClient());
        }
        first = false;
        ASSERT_NO_FATAL_FAILURE(hedgeAsTheSessionEnds(c.withTakeProfit));
        ASSERT_NO_FATAL_FAILURE(marketStatus(c.status));
        ASSERT_TRUE(fake->clear());

        ASSERT_EQ(client->login(kUser, kPassword, ""), 0);
        // The new session's order stream gives its image: the hedge plans from it.
        loginImage(*client, *runner);
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_TRUE(automationIdle());
        ASSERT_NO_FATAL_FAILURE(passSeconds(3));
        EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "placed while the market is " << c.status;
        EXPECT_EQ(redLinesWith(*client, {"did not hedge"}), 0) << "the hedge was lost at the login";
        const std::vector<std::string> waits = {"waits: market", std::string("is ") + c.status};
        EXPECT_EQ(redLinesWith(*client, waits), 1) << "the hedge's wait for the market not told once";

        ASSERT_NO_FATAL_FAILURE(marketStatus("OPEN"));
        ASSERT_TRUE(waitUntil([] { return !requestsTo(kPlacePath).empty(); }, 3000)) << "the hedge did not place";
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_TRUE(automationIdle());
        ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00", "3.00"));
        if (c.withTakeProfit) {
            EXPECT_EQ(statusOf(takeProfit->betId()), "EXECUTION_COMPLETE");
        }
        EXPECT_EQ(redLinesWith(*client, {"did not hedge"}), 0);
        EXPECT_EQ(redLinesWith(*client, waits), 1);
        ASSERT_TRUE(fake->clear());
        ASSERT_NO_FATAL_FAILURE(passSeconds(2));
        EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "closed past flat";
    }
}

// hedgedBesideTheTradersOwnLay, then a logout while the hedge's lay of 10 is
// live, or first the session's end at the exchange, found by the client's
// keep-alive (the hedge itself sent nothing since): the hedge hears it as a
// stop does, one red entry says at once that it hedges after the next login,
// and the logout names it among the closes that wait. The trader's own lay of
// 5 at 3.25 matches while logged out. At the next login, once its order image
// has brought that match, the hedge cancels its lay and lays the 4.58 left;
// nothing is left past flat.
TEST_F(BetfairClosingDutyFakeThreads, AHedgeCutsItsLayWhenTheTradersOwnLayMatchedWhileLoggedOut) {
    const std::string waits = "hedge LAY @ 3.00 of selection 42 waits: the session with Betfair has ended";
    for (const bool sessionEnds : {false, true}) {
        SCOPED_TRACE(sessionEnds ? "the keep-alive found the session ended" : "logout");
        if (sessionEnds) {
            ASSERT_NO_FATAL_FAILURE(freshClient());
        }
        std::shared_ptr<QLNOrder> own;
        FakeBet ownBet, hedge;
        ASSERT_NO_FATAL_FAILURE(hedgedBesideTheTradersOwnLay(own, ownBet, hedge));
        if (sessionEnds) {
            control("/_fake/sessions/end", "{}");
            vornClock::advance(601);  // past the keep-alive's interval
            EXPECT_EQ(client->keepAlive(), -1);
            ASSERT_FALSE(client->isLoggedIn());
            ASSERT_TRUE(automationIdle());
            EXPECT_EQ(redLinesWith(*client, {waits, "after the next login"}), 1) << "nothing says the hedge waits";
        }
        EXPECT_EQ(client->logout(), 0);
        EXPECT_EQ(redLinesWith(*client, {"wait for the next login", "hedge LAY @ 3.00 of selection 42"}),
                  sessionEnds ? 1 : 0);
        control("/_fake/orders/match", "{\"betId\": \"" + own->betId() + "\", \"size\": 5}");
        ASSERT_TRUE(fake->clear());

        ASSERT_EQ(client->login(kUser, kPassword, ""), 0);
        ASSERT_NO_FATAL_FAILURE(imageBringsTheTradersLayMatched(*own, ownBet, 3.25));
        EXPECT_EQ(statusOf(hedge.betId), "EXECUTION_COMPLETE") << "the hedge's lay past flat stands";
        ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "4.58", "3.00"));
        EXPECT_EQ(redLinesWith(*client, {waits}), sessionEnds ? 1 : 0);
    }
}

// A stop fired with its lay of 10 at 3.15 live; the trader hedges at 3.00
// and Betfair refuses the hedge's cancel (ERROR_IN_ORDER). The stop's lay,
// still live, covers the position as it stands, so the hedge places nothing
// on it; but it did not fail: its record cancels the lay again before its
// first bet and lays the 10 at 3.00. It never says it did not hedge; and the
// stop lays nothing beside it.
TEST_F(BetfairClosingDutyFakeThreads, AHedgeWhoseCancelWasRefusedSaysItHedgesOnceItsCancelGoes) {
    FakeBet stopLay;
    ASSERT_NO_FATAL_FAILURE(stoppedTenWithItsLayLive(stopLay));
    script(R"({"path": "/exchange/betting/rest/v1.0/cancelOrders/", "times": 1, "json": {"status": "FAILURE",
        "errorCode": "PROCESSED_WITH_ERRORS", "marketId": "1.5", "instructionReports": [
        {"status": "FAILURE", "errorCode": "ERROR_IN_ORDER", "instruction": {"betId": ")" +
           stopLay.betId + R"("}}]}})");
    EXPECT_EQ(client->ledger().layHedgeAtPrice(*orders_test::document(kHedgeRequest)),
              "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    ASSERT_TRUE(automationIdle());
    ASSERT_NO_FATAL_FAILURE(passSeconds(2));
    EXPECT_EQ(statusOf(stopLay.betId), "EXECUTION_COMPLETE");
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00", "3.00"));
    EXPECT_EQ(redLinesWith(*client, {"did not hedge"}), 0) << "said it did not hedge, and hedged";
    EXPECT_EQ(cancelsOf(stopLay.betId), 2u) << "the refused cancel was not sent again";
}

// The same with a take-profit lay of 10 at 2.96, 4 of it matched and 6 open,
// as what the hedge must cancel, where stakes below 1 are refused at 3.00:
// counted at its 10 while its cancel is refused, it would leave 0.13 to lay
// at 3.00, below the smallest stake. The hedge cancels it again before its
// first bet and lays what its cancel leaves (LAY 6.05); it must not say it
// did not hedge.
TEST_F(BetfairClosingDutyFakeThreads, AHedgeWhoseRefusedCancelLeavesLessThanAStakeSaysItHedgesOnceItGoes) {
    client->setPriceRestrictions(orders_test::document(R"({"3.00": [{"from": 0, "to": 0.99, "status": "blocked"}, )"
                                                       R"({"from": 1, "to": 9999.99, "status": "allowed"}]})")
                                     .get());
    hedgeablePosition(true);
    control("/_fake/orders/match", "{\"betId\": \"" + takeProfit->betId() + "\", \"size\": 4}");
    runner_test::addMatch(*runner, "lay", 2.96, 4);
    BetfairOrder partly = streamOrder(takeProfit->betId(), "LAY", 2.96, 10, 4, 2.96, "QLNREF" + takeProfit->betId());
    partly.referenceStrategy = "Tick Offset";
    runner_test::report(*runner, partly);
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(fake->clear());
    script(R"({"path": "/exchange/betting/rest/v1.0/cancelOrders/", "times": 1, "json": {"status": "FAILURE",
        "errorCode": "PROCESSED_WITH_ERRORS", "marketId": "1.5", "instructionReports": [
        {"status": "FAILURE", "errorCode": "ERROR_IN_ORDER", "instruction": {"betId": ")" +
           takeProfit->betId() + R"("}}]}})");
    EXPECT_EQ(client->ledger().layHedgeAtPrice(*orders_test::document(kHedgeRequest)),
              "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    ASSERT_TRUE(automationIdle());
    ASSERT_NO_FATAL_FAILURE(passSeconds(2));
    EXPECT_EQ(statusOf(takeProfit->betId()), "EXECUTION_COMPLETE");
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "6.05", "3.00"));
    EXPECT_EQ(redLinesWith(*client, {"did not hedge"}), 0) << "said it did not hedge, and hedged";
    EXPECT_EQ(cancelsOf(takeProfit->betId()), 2u) << "the refused cancel was not sent again";
}

// A stop fired and its lay refused (MARKET_SUSPENDED); then a lay of 10 at
// 3.25 that is not the program's matches, seen only in the runner's matched
// totals: the selection is flat, so the stop is done, and logout names no
// close that waits.
TEST_F(BetfairClosingDutyFakeThreads, AStopFlatByAnOutsideLaySeenInTheTotalsIsDone) {
    ASSERT_NO_FATAL_FAILURE(stopFiresRefused());
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    ASSERT_EQ(runner_test::stopStage(*runner, *original), BetfairRunner::StopStage::Fired);

    runner_test::addMatch(*runner, "lay", 3.25, 10);
    runner->keepCloseDuties(ledger::CloseEventKind::Report);
    ASSERT_TRUE(automationIdle());
    EXPECT_NE(runner_test::stopStage(*runner, *original), BetfairRunner::StopStage::Fired)
        << "the stop of a flat selection still closes";
    EXPECT_EQ(client->logout(), 0);
    EXPECT_EQ(redLinesWith(*client, {"have not closed their positions"}), 0);
}

// A matched back of 10 at 3.00 beside the trader's own lay of 5 at 3.00,
// live. The session ends at the exchange and the lay hedge at 3.00 is refused
// for it, or the trader logs out and asks the hedge with no session held (it
// sends nothing): either way it says once that it hedges after the next login
// and waits. While no session is held the trader's lay matches (no stream
// reports it). The login's order image brings the match: the hedge lays the
// 5 left, never the 10 the ended session's picture gave, and nothing before
// that image, though a turn of the client's loop passes the closes between (a
// trade would not: it moves only a stop's plan).
TEST_F(BetfairClosingDutyFakeThreads, AHedgeResumedAtALoginPlansFromThatLoginsOrderImage) {
    for (const bool loggedOut : {false, true}) {
        SCOPED_TRACE(loggedOut ? "asked after a logout" : "refused as the session ended");
        if (loggedOut) freshClient();
        ASSERT_NO_FATAL_FAILURE(hedgeablePosition(false));
        const std::shared_ptr<QLNOrder> own = placeAndReport(*open, *runner, {{3.0, 5}}, "lay")[0];
        const FakeBet ownBet = fakeBets().back();
        streamReport(*client, own->betId(), 3.0, 5, 0, ownBet.customerOrderRef, "L");
        ASSERT_TRUE(automationIdle());
        if (loggedOut)
            EXPECT_EQ(client->logout(), 0);
        else
            control("/_fake/sessions/end", "{}");
        ASSERT_TRUE(fake->clear());
        EXPECT_EQ(client->ledger().layHedgeAtPrice(*orders_test::document(kHedgeRequest)),
                  "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_TRUE(automationIdle());
        if (loggedOut) {
            EXPECT_TRUE(requestsTo(kCancelPath).empty() && requestsTo(kPlacePath).empty()) << "sent with no session";
        }
        ASSERT_EQ(redLinesWith(*client, {"session with Betfair has ended", "after the next login"}), 1);
        control("/_fake/orders/match", "{\"betId\": \"" + own->betId() + "\", \"size\": 5}");
        ASSERT_TRUE(fake->clear());

        ASSERT_EQ(client->login(kUser, kPassword, ""), 0);
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_TRUE(automationIdle());
        runner->keepCloseDuties(ledger::CloseEventKind::LoopTurn);
        ASSERT_TRUE(automationIdle());
        EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "the hedge placed before the login's order image";
        ASSERT_NO_FATAL_FAILURE(imageBringsTheTradersLayMatched(*own, ownBet, 3.0));
        ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "5.00", "3.00"));
    }
}

// The lay hedge at 3.00 of a matched back of 10, asked after a logout with
// its take-profit lay of 10 at 2.96 live: it names no bet to cancel while it
// waits for the login, as it cancels none then. At the login it names what
// it cancels as it cancels it, from that login's order image: the
// take-profit still live, once; or, matched whole while no session was
// held, nothing (it cancels nothing).
TEST_F(BetfairClosingDutyFakeThreads, AHedgeAskedLoggedOutNamesWhatItCancelsOnlyAsItCancelsIt) {
    for (const bool matchedMeanwhile : {false, true}) {
        SCOPED_TRACE(matchedMeanwhile ? "the take-profit matched while logged out" : "the take-profit still live");
        freshClient();
        ASSERT_NO_FATAL_FAILURE(hedgeablePosition(true));
        const std::string tpId = takeProfit->betId();
        EXPECT_EQ(client->logout(), 0);
        ASSERT_TRUE(fake->clear());
        EXPECT_EQ(client->ledger().layHedgeAtPrice(*orders_test::document(kHedgeRequest)),
                  "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_TRUE(automationIdle());
        EXPECT_EQ(messageCount(*client, "Cancel Matching Bets"), 0) << "named to cancel with no session held";
        if (matchedMeanwhile) control("/_fake/orders/match", "{\"betId\": \"" + tpId + "\", \"size\": 10}");

        ASSERT_EQ(client->login(kUser, kPassword, ""), 0);
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_TRUE(automationIdle());
        BetfairOrder tp = streamOrder(tpId, "LAY", 2.96, 10, matchedMeanwhile ? 10 : 0, matchedMeanwhile ? 2.96 : 0,
                                      "QLNREF" + tpId);
        tp.referenceStrategy = "Tick Offset";
        if (matchedMeanwhile) tp.status = "EXECUTION_COMPLETE";
        loginImage(*client, *runner, {tp},
                   matchedMeanwhile ? std::vector<std::tuple<std::string, double, double>>{{"lay", 2.96, 10}}
                                    : std::vector<std::tuple<std::string, double, double>>{});
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_TRUE(automationIdle());
        const std::vector<std::string> log = messages(*client);
        const int named = int(std::count(
            log.begin(), log.end(), "Cancel Matching Bets|Found 1 unmatched bet to cancel on selection 42: " + tpId + "|blue"));
        EXPECT_EQ(named, matchedMeanwhile ? 0 : 1);
        EXPECT_EQ(messageCount(*client, "Cancel Matching Bets"), named);
        EXPECT_EQ(requestsTo(kCancelPath).size(), matchedMeanwhile ? 0u : 1u);
    }
}

// The lay hedge at 3.00 of a matched back of 10 lays 10, and its lay
// matches: the position is flat and the hedge is done. Logout names no close
// that waits, and the next login hedges nothing again (no "Quillon hedges",
// no "did not hedge").
TEST_F(BetfairClosingDutyFakeThreads, AHedgeThatClosedItsPositionIsDone) {
    ASSERT_NO_FATAL_FAILURE(layHedgeAMatchedBack());
    const FakeBet hedge = fakeBets().back();
    control("/_fake/orders/match", "{\"betId\": \"" + hedge.betId + "\", \"size\": 10}");
    runner_test::addMatch(*runner, "lay", 3.0, 10);
    streamReport(*client, hedge.betId, 3.0, 10, 10, hedge.customerOrderRef, "L", "hedge");
    ASSERT_TRUE(automationIdle());
    EXPECT_FALSE(runner->hedgeClose()) << "the hedge of a flat position keeps its close";
    ASSERT_TRUE(fake->clear());

    EXPECT_EQ(client->logout(), 0);
    EXPECT_EQ(redLinesWith(*client, {"have not closed their positions"}), 0);
    ASSERT_EQ(client->login(kUser, kPassword, ""), 0);
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    ASSERT_TRUE(automationIdle());
    ASSERT_NO_FATAL_FAILURE(passSeconds(2));
    EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "hedged again after the login";
    EXPECT_EQ(messageCount(*client, "Hedge At Price"), 1) << "the hedge was asked again at the login";
    EXPECT_EQ(redLinesWith(*client, {"did not hedge"}), 0);
}

// hedgedBesideTheTradersOwnLay, then the trader's lay matches: the hedge's
// lay of 10 would carry the selection past flat, so the hedge cancels it, as
// a stop cancels its own, and lays what is left by payout at 3.00 (if-win
// 8.75, if-lose -5: 4.58).
// The stream's report of the hedge's lay cancelled is the hedge's own act:
// it does not end the hedge.
TEST_F(BetfairClosingDutyFakeThreads, AHedgeCutsItsLayOnceTheTradersOwnLayMatches) {
    std::shared_ptr<QLNOrder> own;
    FakeBet ownBet, hedge;
    ASSERT_NO_FATAL_FAILURE(hedgedBesideTheTradersOwnLay(own, ownBet, hedge));
    ASSERT_TRUE(fake->clear());

    ASSERT_NO_FATAL_FAILURE(tradersLayMatchesPastTheHedgesLay(*own, ownBet, hedge));
    streamReport(*client, hedge.betId, 3.0, 10, 0, hedge.customerOrderRef, "L", "hedge", 10);
    vornClock::advance(1);
    runner->keepCloseDuties(ledger::CloseEventKind::Report);
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "4.58", "3.00"));
    EXPECT_EQ(redLinesWith(*client, {"no longer closes"}), 0)
        << "the hedge's own cancel read as the trader's";
    EXPECT_TRUE(runner->hedgeClose()) << "the hedge ended";
}

// The lay hedge at 3.00 of a matched back of 10 has its lay of 10 live; then
// the trader places a lay of 5 at 3.25 of their own: the position is theirs
// again and the hedge ends, saying so. Once that lay matches, the hedge's lay
// of 10 would carry the selection past flat: it is cancelled all the same
// (the hedge places nothing more).
TEST_F(BetfairClosingDutyFakeThreads, AHedgeEndedByTheTradersNewBetStillCutsItsLayPastFlat) {
    ASSERT_NO_FATAL_FAILURE(layHedgeAMatchedBack());
    const FakeBet hedge = fakeBets().back();
    streamReport(*client, hedge.betId, 3.0, 10, 0, hedge.customerOrderRef, "L", "hedge");
    ASSERT_TRUE(automationIdle());
    const std::shared_ptr<QLNOrder> own = placeAndReport(*open, *runner, {{3.25, 5}}, "lay")[0];
    const FakeBet ownBet = fakeBets().back();
    streamReport(*client, own->betId(), 3.25, 5, 0, ownBet.customerOrderRef, "L");
    ASSERT_TRUE(automationIdle());
    EXPECT_EQ(redLinesWith(*client, {"placed after the hedge"}), 1);
    EXPECT_FALSE(runner->hedgeClose()) << "the hedge outlived the trader's bet";
    ASSERT_TRUE(fake->clear());

    ASSERT_NO_FATAL_FAILURE(tradersLayMatchesPastTheHedgesLay(*own, ownBet, hedge));
    EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "the ended hedge placed";
}

// The same through the bridge, whose logout replaces the client and its
// markets: logout names the hedge that waits, and after the bridge's login on
// the account the market opened again adopts the hedge's duty with the bets,
// which cancels the take-profit (when there is one) and lays the 10. So also
// for a hedge whose cancel of a take-profit at 3.00 was carried out without a
// reply while the current orders answered 503 (it placed nothing): the duty
// and its unknown cancel outlive the logout, and once the current orders say
// the take-profit is cancelled it lays the 10, though no report of it came.
TEST_F(BetfairClosingDutyFakeThreads, AHedgeWhoseSessionEndedActsAfterTheBridgesLogoutAndLogin) {
    struct Case {
        const char* name;
        double takeProfit;  // its price, or 0 for none
        bool sessionEnds;   // else the cancel is unknown
    } cases[] = {{"TheTakeProfitsCancelRefused", 2.96, true},
                 {"TheHedgesLayRefused", 0, true},
                 {"TheTakeProfitsCancelUnknown", 3.0, false}};
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bridge_test::useTestResources();
        if (!first) {
            ASSERT_NO_FATAL_FAILURE(freshClient());
        }
        first = false;
        ASSERT_NO_FATAL_FAILURE(hedgeablePosition(c.takeProfit > 0, c.takeProfit));
        const std::string betId = original->betId(), reference = original->referenceOrder();
        if (c.sessionEnds) {
            control("/_fake/sessions/end", "{}");
            ASSERT_TRUE(fake->clear());
        } else {
            fault(R"({"operation": "cancelOrders", "action": "drop"})");
            ASSERT_TRUE(fake->clear());
            script(R"({"path": "/exchange/betting/rest/v1.0/listCurrentOrders/", "times": -1, "status": 503,
                       "body": "busy"})");
        }
        EXPECT_EQ(client->ledger().layHedgeAtPrice(*orders_test::document(kHedgeRequest)),
                  "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_TRUE(automationIdle());
        if (!c.sessionEnds) {
            EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "placed past what is known to be open";
        }

        // The next client continues the message log: the hand-over's entry
        // is one more there.
        const int before =
            redLinesWith(*client, {"of these bets wait for the next login", "hedge LAY @ 3.00 of selection 42"});
        // A refusal for the session ended it: there is none left to end.
        EXPECT_EQ(bridge_test::reply("logout/"),
                  c.sessionEnds ? "{ \"respCode\": 0, \"respMsg\": \"Already logged out: there was no session to end.\" }"
                                : "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
        std::shared_ptr<BetfairNG> next = BetfairNG::current();
        ASSERT_NE(next, client);
        EXPECT_EQ(redLinesWith(*next, {"of these bets wait for the next login", "hedge LAY @ 3.00 of selection 42"}),
                  before + 1);
        std::weak_ptr<BetfairNG> old = client;
        open.reset();
        client.reset();
        ASSERT_TRUE(waitUntil([&] { return old.expired(); }));
        ASSERT_TRUE(fake->clear());  // the current orders answer again

        EXPECT_EQ(
            bridge_test::reply("login/" + bridge_test::encoded(kUser) + "/" + bridge_test::encoded(kPassword))
                .rfind("{ \"respCode\": 0,", 0),
            0u);
        ASSERT_TRUE(next->isLoggedIn());
        client = next;
        open = std::make_unique<orders_test::OpenMarket>("1.5", next);
        runner = open->addRunner("42");
        runner_test::addMatch(*runner, "back", 3.0, 10);
        if (c.sessionEnds && c.takeProfit > 0)  // the new order stream reports the live take-profit too
            streamReport(*next, takeProfit->betId(), c.takeProfit, 10, 0, "QLNREF" + takeProfit->betId(), "L",
                         "Tick Offset");
        streamReport(*next, betId, 3.0, 10, 10, reference);
        ASSERT_TRUE(waitUntil([] { return !requestsTo(kPlacePath).empty(); }));
        ASSERT_TRUE(automationIdle());
        ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00", "3.00"));
        if (c.takeProfit > 0) {
            EXPECT_EQ(statusOf(takeProfit->betId()), "EXECUTION_COMPLETE");
        }
    }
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

    client->ledger().retryCloseDuties();
    ASSERT_TRUE(waitUntil([] { return !requestsTo(kPlacePath).empty(); }));
    ASSERT_TRUE(automationIdle());
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00", "3.15"));
    EXPECT_TRUE(requestsTo(kCancelPath).empty()) << "a cancel of unknown outcome is not sent again";
}

// A back of 14 at 3.00 with 10 matched and a 3-tick stop. The stop's cancel of
// the other 4 is carried out with no reply, 2 of them matched before it, and
// the current orders answer 503 at first: the stop lays the 10 it knows of.
// Once they say the back stands at 12, it lays the 2 more (its own lay counted
// once, never as if it closed more).
TEST_F(BetfairClosingDutyFakeThreads, AStopLaysWhatTheOriginalMatchedDuringItsUnconfirmedCancel) {
    std::string reference;
    original = matchedBack(14, 10, 10, reference);
    {
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        original->toolStopLoss().active(true);
        original->toolStopLoss().ticks(3);
        original->toolStopLoss().type("N");
    }
    control("/_fake/orders/match", "{\"betId\": \"" + original->betId() + "\", \"size\": 2}");
    fault(R"({"operation": "cancelOrders", "action": "drop"})");
    ASSERT_TRUE(fake->clear());
    script(R"({"path": "/exchange/betting/rest/v1.0/listCurrentOrders/", "times": -1, "status": 503,
               "body": "busy"})");

    runner->checkPrice(3.15);
    ASSERT_TRUE(waitUntil([] { return !requestsTo(kPlacePath).empty(); }));
    ASSERT_TRUE(automationIdle());
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00", "3.15"));
    ASSERT_TRUE(fake->clear());  // the current orders answer again

    client->ledger().retryCloseDuties();
    ASSERT_TRUE(waitUntil([] { return !requestsTo(kPlacePath).empty(); }));
    ASSERT_TRUE(automationIdle());
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "2.00", "3.15"));
}

// The take-profit matched whole at the exchange and its report was lost: the
// stop's cancel meets BET_TAKEN_OR_LAPSED, the current orders list it matched
// 10, and the stop places nothing.
TEST_F(BetfairClosingDutyFakeThreads, ATakeProfitMatchedWholeUnreportedLeavesTheStopNothing) {
    position("BACK", 3.0, 2.96, 10, 0, "N", "N");
    control("/_fake/orders/match", "{\"betId\": \"" + takeProfit->betId() + "\", \"size\": 10}");
    ASSERT_TRUE(fake->clear());

    runner->checkPrice(3.15);
    ASSERT_TRUE(waitUntil([] { return !requestsTo("/exchange/betting/rest/v1.0/listCurrentOrders/").empty(); }));
    ASSERT_TRUE(automationIdle());
    EXPECT_EQ(requestsTo(kCancelPath).size(), 1u);
    EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "a new position past flat";
}

// A lay of 10 at 3.00 whose 20-tick take-profit (type H: back 7.50 at 4.00;
// Z: 6.67) matched whole has closed the position by payout. A trade past its
// 3-tick stop (type N, by stake) places and cancels nothing: 7.50 or 6.67 of
// stake is not 10, but no new position may open past flat. Nor does the Z
// take-profit's own stake, 6.66 (rounded toward zero), leave anything to
// close: its 0.02 of win left is less than a cent of stake moves at 4.00, so
// a stop of type N or Z places no back of 0.01. The stop is done: nothing is
// left for it to close.
TEST_F(BetfairClosingDutyFakeThreads, TakeProfitsThatClosedByPayoutLeaveTheStopNothing) {
    struct Case {
        const char* type;
        double stake;
        const char* stopType;
    } cases[] = {{"H", 7.5, "N"}, {"Z", 6.67, "N"}, {"Z", 6.66, "N"}, {"Z", 6.66, "Z"}};
    int bet = 710;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + AsString(c.stake) + ", stop " + c.stopType);
        runner = open->addRunner(std::to_string(bet));
        position("LAY", 3.0, 4.0, c.stake, c.stake, c.type, c.stopType, std::to_string(bet++));
        ASSERT_TRUE(fake->clear());
        runner->checkPrice(2.9);
        ASSERT_TRUE(automationIdle());
        EXPECT_EQ(runner_test::stopStage(*runner, *original), BetfairRunner::StopStage::Done);
        EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "a new position past flat";
        EXPECT_TRUE(requestsTo(kCancelPath).empty());
    }
}

// A type-H stop over a take-profit that matched 5 of its 10 at 2.96: the
// stop cancels the other 5 and lays what equalises the original with its
// take-profit's locked profit (if-win 10.20, if-lose -5: 15.20 / 3.15 =
// 4.825, so 4.82), not the 4.76 that covers 5 of stake at the original's 3.00.
TEST_F(BetfairClosingDutyFakeThreads, AnHStopEqualisesWithTheTakeProfitsLockedProfit) {
    position("BACK", 3.0, 2.96, 10, 5, "N", "H");
    ASSERT_TRUE(fake->clear());

    runner->checkPrice(3.15);
    ASSERT_TRUE(waitUntil([] { return !requestsTo(kPlacePath).empty(); }));
    ASSERT_TRUE(automationIdle());
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "4.82", "3.15"));
    EXPECT_EQ(statusOf(takeProfit->betId()), "EXECUTION_COMPLETE");
}

// The stop's lay refused (MARKET_SUSPENDED) after it cancelled the
// take-profit; the trader then closes by hand (on Betfair's site: a bet
// Quillon learns of from the stream), a lay of 10 at 3.25, matched. A fresh
// image of the original wakes the duty: the selection is flat, so it lays
// nothing (it laid 10 more: 20 laid against a back of 10). Had the trader
// laid 4, the stop lays the 6 left.
TEST_F(BetfairClosingDutyFakeThreads, AStopCountsTheTradersOwnCloseByHand) {
    int bet = 900;
    for (const double byHand : {10.0, 4.0}) {
        SCOPED_TRACE(byHand);
        freshClient();
        ASSERT_NO_FATAL_FAILURE(stopRefusedThenClosedByHand(byHand, std::to_string(bet++)));

        streamReport(*client, original->betId(), 3.0, 10, 10, original->referenceOrder());
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_NO_FATAL_FAILURE(expectOnePlacementOrNone("LAY", byHand < 10 ? "6.00" : nullptr, "3.15",
                                                         "laid past flat"));
    }
}

// A stop fired and refused, and the trader closed 6 of the 10 by hand (a lay
// at 3.25, matched): the stop still closes the 4 left. The trader then backs 5
// at 3.10 with a 3-tick take-profit, and it matches while the take-profit's
// placement waits for a free thread: the 5 are that take-profit's to close,
// so the stop lays nothing for them (it laid them too: 5 past flat). Closed
// whole by hand, the stop would be done (flat) before the back.
TEST_F(BetfairClosingDutyFakeThreads, AStopLeavesANewBetsMatchToItsQueuedTakeProfit) {
    ASSERT_NO_FATAL_FAILURE(stopRefusedThenClosedByHand(6, "960"));

    std::string reference;
    const std::shared_ptr<QLNOrder> back = backAt310WithTools(5, false, reference);
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(fake->clear());

    // Every order worker the market's routine work may hold is busy until `free`,
    // which the jobs share: one may still read it after the test has ended.
    const auto free = std::make_shared<std::atomic<bool>>(false);
    const std::string market = BetfairExchangeSeam::asBetfairId(runner->marketId());
    for (int busy = 0; busy < BetfairOrderWorkers::kPerMarket; ++busy)
        ASSERT_NE(BetfairOrderWorkers::instance().post(
                      market, [free] { waitUntil([&free] { return free->load(); }, 15000); }),
                  0u);
    backAt310Matches(*back, reference, 5, 5, 5);
    const bool queued = waitUntil([&] {
        return BetfairRunner::automationThreadsRunning() == 1 && BetfairOrderWorkers::instance().queuedJobs() == 1;
    });
    EXPECT_TRUE(orders_test::waitForOrderThreads(*client));
    *free = true;
    ASSERT_TRUE(queued) << "the take-profit's placement was not left waiting";
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "5.00", "2.98"));
}

// The stop's lay of 10 at 3.15 is live when the trader closes by hand (a lay
// at 3.25 Quillon learns of from the stream, matched): that lay would now
// only carry the selection past flat, so the stop cancels it. Had the trader
// laid 4, the stop lays the 6 left in its place; a trader's lay of 10 still
// unmatched closes nothing yet, and the stop's lay stands. The stream may
// report the stop's own cancel before the cancel call's reply: that is not
// the trader's cancel, and the stop goes on.
TEST_F(BetfairClosingDutyFakeThreads, AStopCancelsItsLayOnceTheTraderClosedByHand) {
    struct Case {
        double byHand, matched;
        const char* rest;  // the stake the stop lays in place of its lay, if any
        bool cancelled;
        bool reportedFirst;  // the cancel's report comes while its reply is held
    } cases[] = {{10, 10, nullptr, true, false},
                 {4, 4, "6.00", true, false},
                 {10, 0, nullptr, false, false},
                 {4, 4, "6.00", true, true}};
    int bet = 950;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.byHand) + " laid by hand, matched " + std::to_string(c.matched));
        freshClient();
        FakeBet stopLay;
        ASSERT_NO_FATAL_FAILURE(stoppedTenWithItsLayLive(stopLay));

        const std::string byHandId = std::to_string(bet++);
        if (c.reportedFirst) fault(R"({"operation": "cancelOrders", "hold": true})");
        if (c.matched > 0) runner_test::addMatch(*runner, "lay", 3.25, c.matched);
        streamReport(*client, byHandId, 3.25, c.byHand, c.matched, byHandId, "L");
        if (c.reportedFirst) {
            ASSERT_TRUE(waitUntil([] { return aReplyHeld(); }));
            streamReport(*client, stopLay.betId, 3.15, 10, 0, stopLay.customerOrderRef, "L", "stop loss", 10);
            control("/_fake/orders/release", "{}");
        }
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        EXPECT_EQ(statusOf(stopLay.betId), c.cancelled ? "EXECUTION_COMPLETE" : "EXECUTABLE")
            << "the stop's lay after the trader's close by hand";
        if (c.cancelled) {
            // The cancel as the stream reports it: the next plan places what is left.
            if (!c.reportedFirst)
                streamReport(*client, stopLay.betId, 3.15, 10, 0, stopLay.customerOrderRef, "L", "stop loss", 10);
            vornClock::advance(1);
            runner->keepCloseDuties(ledger::CloseEventKind::Report);
            ASSERT_TRUE(automationIdle());
            ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        }
        ASSERT_NO_FATAL_FAILURE(expectOnePlacementOrNone("LAY", c.rest, "3.15", "laid past flat"));
        EXPECT_EQ(redLinesWith(*client, {"no longer closes"}), 0) << "the stop's own cancel read as the trader's";
    }
}

// Two backs of 10 at 3.00, each with a 3-tick stop: both fire and each lays
// 10 at 3.15. The trader then closes 10 by hand (a lay at 3.25, matched):
// each stop's lay alone still closes no more than is open, but both together
// would carry the selection 10 past flat, so one of them is cancelled, and
// nothing is laid in its place.
TEST_F(BetfairClosingDutyFakeThreads, TwoFiredStopsCancelOneLayOnceTheTraderClosedByHand) {
    runner = open->addRunner("743");
    const std::vector<std::shared_ptr<QLNOrder>> backs = placeAndReport(*open, *runner, {{3.0, 10}, {3.0, 10}});
    const std::vector<FakeBet> placed = fakeBets();
    ASSERT_GE(placed.size(), 2u);
    for (size_t at = 0; at < backs.size(); ++at) {
        {
            std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
            backs[at]->toolStopLoss().active(true);
            backs[at]->toolStopLoss().ticks(3);
            backs[at]->toolStopLoss().type("N");
        }
        control("/_fake/orders/match", "{\"betId\": \"" + backs[at]->betId() + "\", \"size\": 10}");
        runner_test::addMatch(*runner, "back", 3.0, 10);
        streamReport(*client, backs[at]->betId(), 3.0, 10, 10, placed[placed.size() - 2 + at].customerOrderRef, "B",
                     "original", 0, "743");
    }
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(fake->clear());
    runner->checkPrice(3.15);
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    std::vector<FakeBet> stopLays;
    for (const FakeBet& bet : fakeBets())
        if (bet.side == "LAY" && bet.price == 3.15) stopLays.push_back(bet);
    ASSERT_EQ(stopLays.size(), 2u) << "each fired stop lays its 10";
    for (const FakeBet& lay : stopLays)
        streamReport(*client, lay.betId, 3.15, 10, 0, lay.customerOrderRef, "L", "stop loss", 0, "743");
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(fake->clear());

    runner_test::addMatch(*runner, "lay", 3.25, 10);
    streamReport(*client, "970", 3.25, 10, 10, "970", "L", "original", 0, "743");
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    int cancelled = 0;
    for (const FakeBet& lay : stopLays) {
        if (statusOf(lay.betId) != "EXECUTION_COMPLETE") continue;
        ++cancelled;
        streamReport(*client, lay.betId, 3.15, 10, 0, lay.customerOrderRef, "L", "stop loss", 10, "743");
    }
    EXPECT_EQ(cancelled, 1) << "the stops' lays after the trader's close by hand of 10";
    vornClock::advance(1);
    runner->keepCloseDuties(ledger::CloseEventKind::Report);
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "laid again what the trader closed";
}

// A hedge whose cancel of the take-profit is carried out without a reply, and
// whose asks of the exchange's current orders meet a 503: it counts the
// take-profit as it stood and places nothing past that, but keeps the close.
// The client loop's next ask, answered, tells the truth: cancelled, and the
// hedge lays what the take-profit no longer covers at 3.00; matched whole, and
// nothing more is placed. A trader who cancels the hedge's bet meanwhile ends
// the duty. (The take-profit is at the hedge's price, so it covers its stake.)
TEST_F(BetfairClosingDutyFakeThreads, AHedgeKeepsClosingUntilItsUnknownCancelIsSettled) {
    struct Case {
        const char* name;
        double takeProfit, matchedAtExchange;  // of the take-profit, unreported
        bool traderCancelsTheHedge;
        const char* firstHedge;  // its stake, or null for none
        const char* rest;        // the stake placed once the truth is known, or null
    } cases[] = {
        {"CancelWentThrough", 10, 0, false, nullptr, "10.00"},
        {"TakeProfitMatched", 10, 10, false, nullptr, nullptr},
        {"PartCoveredCancelWentThrough", 6, 0, false, "4.00", "6.00"},
        {"TraderCancelledTheHedge", 6, 0, true, "4.00", nullptr},
    };
    int bet = 720;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string selection = std::to_string(bet++);
        runner = open->addRunner(selection);
        position("BACK", 3.0, 3.0, c.takeProfit, 0, "N", "N", selection);
        original->toolStopLoss().active(false);
        if (c.matchedAtExchange > 0)
            control("/_fake/orders/match", "{\"betId\": \"" + takeProfit->betId() + "\", \"size\": " +
                                               std::to_string(c.matchedAtExchange) + "}");
        fault(R"({"operation": "cancelOrders", "action": "drop"})");
        ASSERT_TRUE(fake->clear());
        script(R"({"path": "/exchange/betting/rest/v1.0/listCurrentOrders/", "times": -1, "status": 503,
                   "body": "busy"})");

        EXPECT_EQ(
            client->ledger().layHedgeAtPrice(*orders_test::document(
                R"({"bets": {"marketId": "1.5", "selectionId": ")" + selection + R"(", "price": "3.00"}})")),
            "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_TRUE(automationIdle());
        ASSERT_NO_FATAL_FAILURE(expectOnePlacementOrNone("LAY", c.firstHedge, "3.00", "placed past what is known to be open"));
        if (c.traderCancelsTheHedge) {
            for (const FakeBet& placed : fakeBets())
                if (placed.side == "LAY" && placed.price == 3.0 && placed.size == 4)
                    streamReport(*client, placed.betId, 3.0, 4, 0, placed.customerOrderRef, "L", "hedge", 4,
                                 selection);
        }
        ASSERT_TRUE(fake->clear());  // the current orders answer again

        client->ledger().retryCloseDuties();
        ASSERT_TRUE(automationIdle());
        ASSERT_NO_FATAL_FAILURE(expectOnePlacementOrNone("LAY", c.rest, "3.00", "closed past flat, or after the trader's cancel"));
        ASSERT_TRUE(fake->clear());
        client->ledger().retryCloseDuties();  // the duty has ended: nothing more
        ASSERT_TRUE(automationIdle());
        EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "closed twice";
    }
}

// A back of 10 at 3.00, 6 of it matched and hedged by a lay of 6; the other
// 4 match later. The hedge's lay of the 4 is sent as a stop's bet is: by the
// closing pass, through the automation's placement, under its strategy.
TEST_F(BetfairClosingDutyFakeThreads, AHedgesRestIsSentByTheClosingPassAsAStopsBetIs) {
    std::shared_ptr<QLNOrder> back;
    std::string reference;
    FakeBet hedge;
    ASSERT_NO_FATAL_FAILURE(backSixOfTenHedged(back, reference, hedge));

    auto sent = std::make_shared<std::vector<std::string>>();  // strategy and reference of each
    auto sentLock = std::make_shared<std::mutex>();
    hookPlacements([sent, sentLock](const BetfairRunnerOrderOperations::OrderList& orders) {
        std::lock_guard<std::mutex> hold(*sentLock);
        for (const auto& order : orders) sent->push_back(order->referenceStrategy() + " " + order->referenceOrder());
    });

    runner_test::addMatch(*runner, "back", 3.0, 4);
    streamReport(*client, back->betId(), 3.0, 10, 10, reference, "B", "original", 0, "42");
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "4.00", "3.00"));
    std::lock_guard<std::mutex> hold(*sentLock);
    EXPECT_EQ(*sent, std::vector<std::string>{"hedge " + fakeBets().back().customerOrderRef})
        << "the hedge's bet went out by a path of its own";
}

// A pass of the hedge's duty already on its way when the trader ends the
// duty (here by cancelling the hedge's lay) places nothing: the position it
// would read has lost the hedge's bet, and closing it again would double what
// the trader's own act leaves.
TEST_F(BetfairClosingDutyFakeThreads, AHedgePassOnItsWayPlacesNothingOnceTheDutyEnded) {
    ASSERT_NO_FATAL_FAILURE(layHedgeAMatchedBack());
    {
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        ASSERT_TRUE(runner->hedgeClose().has_value());
    }
    const FakeBet hedge = fakeBets().back();
    ASSERT_EQ(hedge.side, "LAY");
    streamReport(*client, hedge.betId, 3.0, 10, 0, hedge.customerOrderRef, "L", "hedge", 10);
    ASSERT_TRUE(automationIdle());
    {
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        ASSERT_FALSE(runner->hedgeClose().has_value()) << "the trader's cancel of the hedge bet ends the duty";
    }
    ASSERT_TRUE(fake->clear());
    runner->keepCloseDuties(ledger::CloseEventKind::Report);
    ASSERT_TRUE(automationIdle());
    EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "a duty the trader ended still placed a hedge";
}

// A back of 10 at 3.00 with a 3-tick stop, 6 of it matched, is hedged by a
// lay of 6 at 3.00 that the trader cancels unmatched (through the page, or
// elsewhere as only the stream reports): the hedge closed nothing. The other
// 4 then match and a trade passes the stop: the stop lays all 10, not just
// the 4 matched after the hedge.
TEST_F(BetfairClosingDutyFakeThreads, AStopClosesWhatAHedgeCancelledUnmatchedLeftOpen) {
    int selectionNumber = 740;
    for (const bool throughThePage : {true, false}) {
        SCOPED_TRACE(throughThePage ? "cancelled through the page" : "cancelled as the stream reports");
        const std::string selection = std::to_string(selectionNumber++);
        std::string reference;
        std::shared_ptr<QLNOrder> back;
        FakeBet hedge;
        ASSERT_NO_FATAL_FAILURE(stoppedBackSixMatchedAndHedged(selection, back, reference, hedge));
        if (throughThePage) {
            client->ledger().cancelBet(*orders_test::document(R"({"bets": [{"marketId": "1.5", "betId": ")" +
                                                              hedge.betId + R"("}]})"));
            ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        }
        streamReport(*client, hedge.betId, 3.0, 6, 0, hedge.customerOrderRef, "L", "hedge", 6, selection);
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(fake->clear());

        // The rest of the back matches, and a trade passes the stop.
        // The 4 matched as the stop cancelled them (reported late).
        ASSERT_NO_FATAL_FAILURE(lastFourOfTheBackReported(*back, reference, selection));
        runner->checkPrice(3.15);
        ASSERT_TRUE(automationIdle());
        ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00", "3.15"));
        ASSERT_TRUE(fake->clear());
    }
}

// A back of 10 at 3.00 with a 3-tick stop, 6 of it matched, is hedged by a
// lay of 6; its stop stays armed for the 4 still open. Those 4 match: with
// the stop on, they are the stop's (the hedge lays nothing, the stop lays 4
// when a trade passes it); with the stop turned off as they match, they are
// the hedge's, and the stop turned on again afterwards lays nothing of them
// (both laying them took the selection 4 past flat).
TEST_F(BetfairClosingDutyFakeThreads, WhatAHedgeLaidForAMatchWhileItsStopWasOffIsNotLaidAgainByTheStop) {
    struct Case {
        const char* name;
        bool stopOffAsTheRestMatches;
        const char* hedgeLays;  // of the 4, or null for nothing
        const char* stopLays;
    } cases[] = {
        {"StopOnThroughout", false, nullptr, "4.00"},
        {"StopOffAsTheRestMatchedThenOnAgain", true, "4.00", nullptr},
    };
    int selectionNumber = 770;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string selection = std::to_string(selectionNumber++);
        std::string reference;
        std::shared_ptr<QLNOrder> back;
        FakeBet hedge;
        ASSERT_NO_FATAL_FAILURE(stoppedBackSixMatchedAndHedged(selection, back, reference, hedge));
        ASSERT_TRUE(fake->clear());
        auto turnStop = [&back, this](bool on) {
            std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
            back->toolStopLoss().active(on);
            runner->stopSettingChanged(*back);
        };
        if (c.stopOffAsTheRestMatches) turnStop(false);
        ASSERT_NO_FATAL_FAILURE(lastFourOfTheBackReported(*back, reference, selection));
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_TRUE(automationIdle());
        ASSERT_NO_FATAL_FAILURE(expectOnePlacementOrNone("LAY", c.hedgeLays, "3.00", "the hedge laid the stop's match"));
        if (c.hedgeLays) {
            const FakeBet rest = fakeBets().back();
            streamReport(*client, rest.betId, 3.0, 4, 0, rest.customerOrderRef, "L", "hedge", 0, selection);
            ASSERT_TRUE(automationIdle());
        }
        ASSERT_TRUE(fake->clear());
        if (c.stopOffAsTheRestMatches) turnStop(true);
        runner->checkPrice(3.15);
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_NO_FATAL_FAILURE(
            expectOnePlacementOrNone("LAY", c.stopLays, "3.15", "the stop laid what the hedge's live lay closes"));
        ASSERT_TRUE(fake->clear());
    }
}

// The exchange placed a back twice under one customer reference (the reply
// to the first lost, the second sent after its de-duplication window): the
// program's own back of 10 at 3.10 with its take-profit, and a repeat it
// files as the trader's. The repeat matches 5 and a hedge of the selection
// lays them; then the own back matches 2. What the hedge closed of the
// repeat is the repeat's alone: the own back's take-profit lays its 2. (When
// the program kept both bets' hedged amounts under the one reference, the
// take-profit took the 2 as hedged and laid nothing, and the hedge laid them
// at 3.00; with the take-profit's lay already placed, the hedge laid them a
// second time.)
TEST_F(BetfairClosingDutyFakeThreads, WhatAHedgeClosedOfARepeatUnderABetsReferenceIsNotTheBetsToo) {
    const std::string selection = "786";
    std::string reference;
    const std::shared_ptr<QLNOrder> back = sixMatchedBesideABackAt310(selection, false, reference);
    runner_test::addMatch(*runner, "back", 3.1, 5);
    streamReport(*client, "786000001", 3.1, 10, 5, back->referenceOrder(), "B", "original", 0, selection);
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(fake->clear());

    FakeBet hedge;
    ASSERT_NO_FATAL_FAILURE(layHedgeAt300(selection, 11.16, hedge));
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    ASSERT_TRUE(fake->clear());

    ASSERT_NO_FATAL_FAILURE(backOfTenAt310Matches(*back, reference, 2, 2));
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "2.00", "2.98"));
}

// A back of 10 at 3.10 with its take-profit matches 2 while the hedge's lay
// of the selection's other 6 is on its way (after the hedge read the
// position, before it claimed what bets with tools had matched): the report
// comes, and the take-profit lays the 2. They are the take-profit's, not the
// hedge's (the hedge claimed them too, counted the take-profit's lay as
// covering its own position and laid the take-profit's locked profit, 0.08
// at 3.00).
TEST_F(BetfairClosingDutyFakeThreads, AMatchWhoseTakeProfitWentOutWhileTheHedgePlacedIsNotClaimedByTheHedge) {
    const std::string selection = "787";
    std::string reference;
    const std::shared_ptr<QLNOrder> back = sixMatchedBesideABackAt310(selection, false, reference);
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(fake->clear());

    fault(R"({"operation": "placeOrders", "hold": true})");
    std::string reply;
    std::thread hedging([this, &selection, &reply] {
        reply = client->ledger().layHedgeAtPrice(*orders_test::document(
            R"({"bets": {"marketId": "1.5", "selectionId": ")" + selection + R"(", "price": "3.00"}})"));
    });
    const bool held = waitUntil([] { return aReplyHeld(); });
    if (held) {
        control("/_fake/orders/match", "{\"betId\": \"" + back->betId() + "\", \"size\": 2}");
        runner_test::addMatch(*runner, "back", 3.1, 2);
        streamReport(*client, back->betId(), 3.1, 10, 2, reference, "B", "original", 0, selection);
        ASSERT_TRUE(waitUntil([] { return requestsTo(kPlacePath).size() >= 2; }));
    }
    control("/_fake/orders/release", "{}");
    hedging.join();
    ASSERT_TRUE(held) << "the hedge's lay was not held";
    EXPECT_EQ(reply, "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    ASSERT_TRUE(automationIdle());
    const std::vector<std::string> placed = bodiesTo(kPlacePath);
    std::string all;
    for (const std::string& body : placed) all += body + "\n";
    ASSERT_EQ(placed.size(), 2u) << all;
    std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
    EXPECT_EQ(runner->hedgedCents(*back), 0) << "the hedge claimed the 2 its take-profit laid";
}

// A back of 10 at 3.10 with a 3-tick type-N take-profit, placed beside the
// stopped back before its hedge, matches 2 after the hedge: its take-profit
// lays 2. The trader then cancels the hedge's lay unmatched, so the hedge
// closed nothing and each bet gets its tools back; the back matches 3 more
// and its take-profit lays those 3, not again the 2 it laid during the hedge.
TEST_F(BetfairClosingDutyFakeThreads, AHedgeThatClosedNothingKeepsTheTakeProfitsPlacedDuringIt) {
    const std::string selection = "742";
    std::string reference;
    std::shared_ptr<QLNOrder> stopped;
    ASSERT_NO_FATAL_FAILURE(stoppedBackSixMatched(selection, stopped, reference));
    std::string backReference;
    const std::shared_ptr<QLNOrder> back = backAt310WithTools(10, false, backReference);
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(fake->clear());
    FakeBet hedge;
    ASSERT_NO_FATAL_FAILURE(layHedgeOfSix(selection, hedge));
    ASSERT_TRUE(fake->clear());

    ASSERT_NO_FATAL_FAILURE(backOfTenAt310Matches(*back, backReference, 2, 2));
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "2.00", "2.98"));
    ASSERT_TRUE(fake->clear());

    client->ledger().cancelBet(
        *orders_test::document(R"({"bets": [{"marketId": "1.5", "betId": ")" + hedge.betId + R"("}]})"));
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    streamReport(*client, hedge.betId, 3.0, 6, 0, hedge.customerOrderRef, "L", "hedge", 6, selection);
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(fake->clear());

    ASSERT_NO_FATAL_FAILURE(backOfTenAt310Matches(*back, backReference, 5, 3));
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "3.00", "2.98"));
    ASSERT_TRUE(fake->clear());
}

// A back of 10 at 3.10 with a 3-tick type-N take-profit matches 2, and its
// take-profit lays 2. A lay hedge at 3.00 cancels that lay; while its cancel
// waits for the reply the rest of the back matches and its take-profit lays
// the 8. The trader cancels the hedge's lay unmatched, so the hedge closed
// nothing and gives each bet its closes back: the lay of 8 among them. A
// reconnect's image of the back, all 10 matched, then places nothing.
TEST_F(BetfairClosingDutyFakeThreads, AHedgeThatClosedNothingKeepsATakeProfitPlacedDuringItsCancel) {
    const std::string selection = "1130";
    runner = open->addRunner(selection);
    std::string reference;
    const std::shared_ptr<QLNOrder> back = backAt310WithTools(10, false, reference);
    ASSERT_NO_FATAL_FAILURE(backOfTenAt310Matches(*back, reference, 2, 2));
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "2.00", "2.98"));
    const FakeBet firstLay = fakeBets().back();
    streamReport(*client, firstLay.betId, 2.98, 2, 0, firstLay.customerOrderRef, "L", "Tick Offset", 0, selection);
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(fake->clear());

    fault(R"({"operation": "cancelOrders", "hold": true})");
    EXPECT_EQ(client->ledger().layHedgeAtPrice(*orders_test::document(
                  R"({"bets": {"marketId": "1.5", "selectionId": ")" + selection + R"(", "price": "3.00"}})")),
              "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    const bool held = waitUntil(aReplyHeld);
    if (held) {
        backAt310Matches(*back, reference, 10, 10, 8);
        EXPECT_TRUE(waitUntil([] { return !requestsTo(kPlacePath).empty(); })) << "no take-profit during the cancel";
    }
    control("/_fake/orders/release", "{}");
    ASSERT_TRUE(held) << "the hedge's cancel was never held";
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    ASSERT_TRUE(automationIdle());
    const std::vector<std::string> placed = bodiesTo(kPlacePath);
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_NE(placed[0].find("\"size\": \"8.00\""), std::string::npos) << placed[0];
    EXPECT_NE(placed[1].find("\"customerStrategyRef\": \"hedge\""), std::string::npos) << placed[1];
    const std::vector<FakeBet> bets = fakeBets();
    const FakeBet secondLay = bets[bets.size() - 2];
    const FakeBet hedge = bets.back();
    streamReport(*client, secondLay.betId, 2.98, 8, 0, secondLay.customerOrderRef, "L", "Tick Offset", 0, selection);
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(fake->clear());

    client->ledger().cancelBet(
        *orders_test::document(R"({"bets": [{"marketId": "1.5", "betId": ")" + hedge.betId + R"("}]})"));
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    streamReport(*client, hedge.betId, 3.0, hedge.size, 0, hedge.customerOrderRef, "L", "hedge", hedge.size, selection);
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(fake->clear());

    streamReport(*client, back->betId(), 3.1, 10, 10, reference, "B", "original", 0, selection);
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    ASSERT_TRUE(automationIdle());
    EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "the take-profit laid the 8 again";
}

// A back of 10 at 3.00, 6 matched and hedged by a lay of 6 at 3.00, beside a
// back of 10 at 3.10 with a 3-tick take-profit and stop placed before the
// hedge. The second back matches 5 after it: those are its own tools' to
// close. Reported, its take-profit lays them; or 2 are reported (its
// take-profit lays 2) and 3 match unreported. A trade passes its stop, which
// cancels the back's remainder and the take-profit (confirmed by the reply,
// not yet reported by the stream) and lays the 5. The hedge's next pass
// places nothing: it counted the take-profit as it stood before its cancel,
// or left to the stop only the 2 reported, and laid again what the stop lays.
TEST_F(BetfairClosingDutyFakeThreads, AHedgeLeavesAStoppedBetsMatchAndTakeProfitToItsStop) {
    struct Case {
        const char* name;
        const char* selection;
        double reported;  // of the 5 matched, on the stream's report
        const char* takeProfit;
    } cases[] = {{"all 5 reported", "744", 5, "5.00"}, {"3 unreported", "746", 2, "2.00"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runner = open->addRunner(c.selection);
        std::string reference;
        matchedBack(10, 6, 6, reference);
        std::string backReference;
        const std::shared_ptr<QLNOrder> back = backAt310WithTools(10, true, backReference);
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(fake->clear());
        FakeBet hedge;
        ASSERT_NO_FATAL_FAILURE(layHedgeOfSix(c.selection, hedge));
        ASSERT_TRUE(fake->clear());

        backAt310Matches(*back, backReference, 10, c.reported, c.reported);
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", c.takeProfit, "2.98"));
        const FakeBet takeProfit = fakeBets().back();
        streamReport(*client, takeProfit.betId, 2.98, c.reported, 0, takeProfit.customerOrderRef, "L",
                     "Tick Offset", 0, c.selection);
        if (c.reported < 5)
            control("/_fake/orders/match",
                    "{\"betId\": \"" + back->betId() + "\", \"size\": " + AsString(5 - c.reported) + "}");
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(fake->clear());

        runner->checkPrice(3.25);
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        EXPECT_EQ(statusOf(takeProfit.betId), "EXECUTION_COMPLETE") << "the stop did not cancel the take-profit";
        ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "5.00", "3.25"));
        ASSERT_TRUE(fake->clear());

        runner->keepCloseDuties(ledger::CloseEventKind::Report);
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "the hedge laid again what the stop closes";
        ASSERT_TRUE(fake->clear());
    }
}

// A back of 10 at 3.00, 6 of it matched, beside a back of 10 at 3.10 with a
// 3-tick stop and no take-profit; a lay hedge closes the 6 by payout at
// another price: at 2.50 it lays 7.20, 1.20 of stake past flat; at 3.60 it
// lays 5, 1.00 of win past flat. The back at 3.10 then matches 2, which the
// hedge leaves to its stop, and a trade passes the stop: the stop closes the
// 2 by its measure (by stake it lays 2, by win 1.86 at 3.25). What the hedge
// closes is its own: the hedge's overshoot in another measure does not hold
// the stop back (it laid 0.80 and 1.42).
TEST_F(BetfairClosingDutyFakeThreads, AHedgeByPayoutAtAnotherPriceDoesNotHoldBackALaterMatchsStop) {
    struct Case {
        const char* selection;
        const char* stopType;
        const char* hedgePrice;
        const char* hedgeLays;
        const char* stopLays;
    } cases[] = {{"801", "N", "2.50", "7.20", "2.00"}, {"802", "Z", "3.60", "5.00", "1.86"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("a type-") + c.stopType + " stop beside a hedge at " + c.hedgePrice);
        runner = open->addRunner(c.selection);
        std::string first, reference;
        matchedBack(10, 6, 6, first);
        const std::shared_ptr<QLNOrder> back = backAt310WithTools(10, true, reference);
        {
            std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
            back->toolTickOffset().active(false);
            back->toolStopLoss().type(c.stopType);
        }
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(fake->clear());
        EXPECT_EQ(client->ledger().layHedgeAtPrice(*orders_test::document(
                      std::string(R"({"bets": {"marketId": "1.5", "selectionId": ")") + c.selection +
                      R"(", "price": ")" + c.hedgePrice + R"("}})")),
                  "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_TRUE(automationIdle());
        ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", c.hedgeLays, c.hedgePrice));
        const FakeBet hedge = fakeBets().back();
        streamReport(*client, hedge.betId, std::stod(c.hedgePrice), std::stod(c.hedgeLays), 0,
                     hedge.customerOrderRef, "L", "hedge", 0, c.selection);
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(fake->clear());

        ASSERT_NO_FATAL_FAILURE(backOfTenAt310Matches(*back, reference, 2, 2));
        ASSERT_TRUE(fake->clear());
        runner->checkPrice(3.25);
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", c.stopLays, "3.25"));
        ASSERT_TRUE(fake->clear());
    }
}

// As above without the take-profit: the 5 reported, the stop lays them. Then 3
// more backed at 3.00 come in the runner's matched totals alone (their bet's
// report lost): the hedge lays them and keeps them aside for the report that
// brings them. The back at 3.10 reported again with the same 5 brings no new
// match and claims none of them, so the hedge lays nothing of what its stop
// closes.
TEST_F(BetfairClosingDutyFakeThreads, AReportBringingNoNewMatchClaimsNoneOfAnotherBetsHedgedMatch) {
    const std::string selection = "748";
    std::string backReference;
    std::shared_ptr<QLNOrder> back;
    ASSERT_NO_FATAL_FAILURE(hedgedSixBesideAStoppedBack(selection, back, backReference));

    backAt310Matches(*back, backReference, 10, 5, 5);
    ASSERT_TRUE(automationIdle());
    runner->checkPrice(3.25);
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "5.00", "3.25"));
    ASSERT_TRUE(fake->clear());

    runner_test::addMatch(*runner, "back", 3.0, 3);
    runner->keepCloseDuties(ledger::CloseEventKind::Report);
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "3.00", "3.00"));
    ASSERT_TRUE(fake->clear());

    streamReport(*client, back->betId(), 3.1, 10, 5, backReference, "B", "original", 0, selection);
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "the hedge laid again what the stop closes";
}

// As above, the back at 3.10 with its stop and no take-profit, 2 of it
// matched and reported after the hedge. 3 more match at the exchange and a
// trade passes the stop: its cancel of the back's remainder settles the back
// at 5 matched, and it lays the 5. The 3 then come in the runner's matched
// totals alone (the back's report lost): the hedge's pass leaves them to the
// stop with the rest, so the back's report that brings them at last claims
// none of them as hedged, and the hedge lays nothing of what the stop closes.
TEST_F(BetfairClosingDutyFakeThreads, AMatchASettledCancelGaveToAStoppedBetIsNotTheHedges) {
    const std::string selection = "749";
    std::string backReference;
    std::shared_ptr<QLNOrder> back;
    ASSERT_NO_FATAL_FAILURE(hedgedSixBesideAStoppedBack(selection, back, backReference));

    backAt310Matches(*back, backReference, 10, 2, 2);
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "the hedge laid what the back's stop looks after";
    control("/_fake/orders/match", "{\"betId\": \"" + back->betId() + "\", \"size\": 3}");

    runner->checkPrice(3.25);
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    EXPECT_EQ(statusOf(back->betId()), "EXECUTION_COMPLETE") << "the stop did not cancel the back's remainder";
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "5.00", "3.25"));
    ASSERT_TRUE(fake->clear());
    runner_test::addMatch(*runner, "back", 3.1, 3);
    runner->keepCloseDuties(ledger::CloseEventKind::Report);
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "the hedge laid the match the stop's cancel settled";

    streamReport(*client, back->betId(), 3.1, 10, 5, backReference, "B", "original", 5, selection);
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "the hedge laid again what the stop closes";
}

// As above, but a bet of the trader's own on the selection ends the hedge's
// duty, a trade passes the stop, and the trader moves the hedge's lay to 3.05
// (its cancel reported after the move, or while the move waits for the
// cancel's reply): the moved lay stands for the hedge, so the stop lays
// nothing. Once the trader cancels the moved lay unmatched too, the stop lays
// the 6.
TEST_F(BetfairClosingDutyFakeThreads, AMovedHedgeLayKeepsItsCloseAfterItsDutyEnded) {
    int selectionNumber = 745;
    for (const bool duringTheMove : {false, true}) {
        SCOPED_TRACE(duringTheMove ? "the cancel reported during the move" : "the cancel reported after the move");
        const std::string selection = std::to_string(selectionNumber++);
        const size_t before = betsAtTheFake();
        std::string reference;
        std::shared_ptr<QLNOrder> back;
        ASSERT_NO_FATAL_FAILURE(stoppedBackSixMatched(selection, back, reference));
        FakeBet hedge;
        ASSERT_NO_FATAL_FAILURE(layHedgeOfSix(selection, hedge));
        streamReport(*client, "9" + selection, 3.2, 5, 0, "QLNREF9" + selection, "B", "original", 0, selection);
        ASSERT_TRUE(automationIdle());
        EXPECT_EQ(redLinesWith(*client, {"on selection " + selection + " was placed after the hedge"}), 1);
        ASSERT_TRUE(fake->clear());
        runner_test::applyChange(*runner, "{\"ltp\": 3.15}");
        ASSERT_TRUE(automationIdle());
        EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "the stop closed what the hedge lay closes";
        ASSERT_TRUE(fake->clear());

        if (duringTheMove) fault(R"({"operation": "cancelOrders", "hold": true})");
        EXPECT_EQ(client->ledger().repriceBet(*orders_test::document(
                      R"({"betMove": {"marketId": "1.5", "selectionId": ")" + selection +
                      R"(", "fromPrice": "3.00", "toPrice": "3.05", "side": "lay"}})")),
                  "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
        if (duringTheMove) {
            const bool held = waitUntil(aReplyHeld);
            if (held) {
                streamReport(*client, hedge.betId, 3.0, 6, 0, hedge.customerOrderRef, "L", "hedge", 6, selection);
                EXPECT_TRUE(automationIdle());
            }
            control("/_fake/orders/release", "{}");
            ASSERT_TRUE(held) << "the move's cancel was never held";
        }
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_TRUE(automationIdle());
        if (!duringTheMove)
            streamReport(*client, hedge.betId, 3.0, 6, 0, hedge.customerOrderRef, "L", "hedge", 6, selection);
        FakeBet moved;
        const std::vector<FakeBet> afterMove = fakeBets();
        for (size_t at = before; at < afterMove.size(); ++at)
            if (afterMove[at].side == "LAY" && afterMove[at].price == 3.05) moved = afterMove[at];
        ASSERT_FALSE(moved.betId.empty()) << "the hedge's lay was not moved";
        streamReport(*client, moved.betId, 3.05, 6, 0, moved.customerOrderRef, "L", "hedge", 0, selection);
        ASSERT_TRUE(automationIdle());
        const std::vector<std::string> placed = bodiesTo(kPlacePath);
        ASSERT_EQ(placed.size(), 1u) << "the stop closed again what the moved hedge lay closes";
        EXPECT_NE(placed[0].find("\"price\": \"3.05\""), std::string::npos) << placed[0];
        ASSERT_TRUE(fake->clear());

        client->ledger().cancelBet(
            *orders_test::document(R"({"bets": [{"marketId": "1.5", "betId": ")" + moved.betId + R"("}]})"));
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        streamReport(*client, moved.betId, 3.05, 6, 0, moved.customerOrderRef, "L", "hedge", 6, selection);
        ASSERT_TRUE(automationIdle());
        runner->checkPrice(3.15);
        ASSERT_TRUE(automationIdle());
        ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "6.00", "3.15"));
        ASSERT_TRUE(fake->clear());
    }
}

// A lay of 6.06 at 1.80 matched and reported, beside two lays reported
// unmatched: A, 15.22 at 1.81 with a 2-tick take-profit of type Z, and B,
// 8.14 at 1.80. The back hedge at 1.80 closes the 6.06. A then matches whole,
// its report held back: the runner's matched totals bring it and the hedge's
// pass closes it, keeping it aside for A's report. 7.93 of B match, and B's
// report and A's come together (as a reconnect's image brings them), B's
// first: B matched at its own price, not A's, so its report claims none of
// what was kept aside for A, and A's take-profit is placed for nothing the
// hedge closed (none at all). So also when A matched at 1.80, better than
// its limit (its report's average price says so), and B lays at 1.79.
TEST_F(BetfairClosingDutyFakeThreads, AReportClaimsOnlyTheHedgedUnreportedMatchAtItsOwnPrice) {
    struct Case {
        const char* name;
        double aMatchedAt;  // the price A's match is in the runner's totals at
        double bPrice;
    } cases[] = {{"AtItsLimit", 1.81, 1.80}, {"BetterThanItsLimit", 1.80, 1.79}};
    int selectionNumber = 1150;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string selection = std::to_string(selectionNumber++);
        runner = open->addRunner(selection);
        const std::shared_ptr<QLNOrder> first = placeAndReport(*open, *runner, {{1.80, 6.06}}, "lay")[0];
        const std::string firstReference = fakeBets().back().customerOrderRef;
        control("/_fake/orders/match", "{\"betId\": \"" + first->betId() + "\", \"size\": 6.06}");
        runner_test::addMatch(*runner, "lay", 1.80, 6.06);
        streamReport(*client, first->betId(), 1.80, 6.06, 6.06, firstReference, "L", "original", 0, selection);
        const std::shared_ptr<QLNOrder> a = placeAndReport(*open, *runner, {{1.81, 15.22}}, "lay")[0];
        const std::string aReference = fakeBets().back().customerOrderRef;
        {
            std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
            a->toolTickOffset().active(true);
            a->toolTickOffset().ticks(2);
            a->toolTickOffset().type("Z");
        }
        const std::shared_ptr<QLNOrder> b = placeAndReport(*open, *runner, {{c.bPrice, 8.14}}, "lay")[0];
        const std::string bReference = fakeBets().back().customerOrderRef;
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(fake->clear());
        EXPECT_EQ(client->ledger().backHedgeAtPrice(*orders_test::document(
                      R"({"bets": {"marketId": "1.5", "selectionId": ")" + selection + R"(", "price": "1.80"}})")),
                  "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_TRUE(automationIdle());
        ASSERT_EQ(requestsTo(kPlacePath).size(), 1u) << "the hedge did not back the 6.06";
        ASSERT_TRUE(fake->clear());

        control("/_fake/orders/match", "{\"betId\": \"" + a->betId() + "\", \"size\": 15.22}");
        runner_test::addMatch(*runner, "lay", c.aMatchedAt, 15.22);
        runner->keepCloseDuties(ledger::CloseEventKind::Report);
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_EQ(requestsTo(kPlacePath).size(), 1u) << "the hedge did not back A's match its totals brought";
        ASSERT_TRUE(fake->clear());

        control("/_fake/orders/match", "{\"betId\": \"" + b->betId() + "\", \"size\": 7.93}");
        runner_test::addMatch(*runner, "lay", c.bPrice, 7.93);
        // A's report as the stream brings it, its average price that of its match.
        std::string reportOfA =
            orderChange(a->betId(), 1.81, 15.22, 15.22, aReference, "L", "original", 0, selection);
        const std::string average = "\"avp\": " + AsString(1.81);
        reportOfA.replace(reportOfA.find(average), average.size(), "\"avp\": " + AsString(c.aMatchedAt));
        const std::string reportOfB =
            orderChange(b->betId(), c.bPrice, 8.14, 7.93, bReference, "L", "original", 0, selection);
        auto betsOf = [](const std::string& change) {
            const size_t from = change.find('[') + 1;
            return change.substr(from, change.rfind(']') - from);
        };
        auto both = orders_test::document("{\"id\": " + selection + ", \"uo\": [" + betsOf(reportOfB) + ", " +
                                          betsOf(reportOfA) + "]}");
        vornXMLNodeIterator members(both->root);
        client->processMarketOrderChange("1.5", members, true, "");
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        for (const std::string& body : bodiesTo(kPlacePath))
            EXPECT_EQ(body.find("Tick Offset"), std::string::npos) << "a take-profit of what the hedge closed: " << body;
        ASSERT_TRUE(fake->clear());
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        a->isActive(false);
    }
}

// A back of 10 at 3.00 whose first 6 matched and were reported; the other 4
// matched at the exchange before the lay hedge at 3.00 was asked, reported
// only after it. The hedge lays the 6 it knows of and keeps the close: the
// late report lays the 4 more, and nothing past flat follows. A back the
// trader places after the hedge is the trader's own: the hedge's duty ends
// and does not close it. A back with a 3-tick stop: the late 4 are the
// hedge's too, and a trade past the stop then closes nothing more. So also
// when the 4 match after the hedge and the runner's matched totals bring them
// before the bet's own report does: the duty lays them, and the stop does not.
// So also when the late report comes while the hedge's lay is on its way
// (its reply held): the bet, now reported with nothing open, still had 4
// matched before the hedge, so the duty lays them as the hedge ends.
// An earlier hedge bet the trader cancelled before this hedge, reported again
// (as a reconnect's image does) is no news, and neither is the late report of
// an earlier hedge's lay that this hedge cancelled itself: the duty keeps the
// close.
TEST_F(BetfairClosingDutyFakeThreads, AHedgeClosesAMatchMadeBeforeItButReportedAfter) {
    struct Case {
        const char* name;
        bool traderBacksAfter;  // a back of 5 at 3.00, matched and reported before the late report
        bool stop;              // the back has a 3-tick stop
        bool totalsFirst;       // the 4 match after the hedge; the totals (and a duty pass) come first
        bool oldHedgeAgain;     // a hedge bet cancelled before the hedge is reported again after it
        bool hedgeTwice;        // the lay hedge is asked twice; the first one's lay is reported cancelled late
        bool whilePlacing;      // the late report comes while the hedge's lay waits for its reply
        const char* rest;       // laid once the late report arrives, or null
    } cases[] = {{"LateReport", false, false, false, false, false, false, "4.00"},
                 {"TraderBetsAfterTheHedge", true, false, false, false, false, false, nullptr},
                 {"TheBetHasAStop", false, true, false, false, false, false, "4.00"},
                 {"TheBetHasAStopTotalsFirst", false, true, true, false, false, false, "4.00"},
                 {"TheBetHasAStopReportedWhileTheHedgePlaces", false, true, false, false, false, true, "4.00"},
                 {"AnEarlierHedgeReportedAgain", false, false, false, true, false, false, "4.00"},
                 {"TheHedgesOwnCancelReportedLate", false, false, false, false, true, false, "4.00"}};
    int selectionNumber = 760;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string selection = std::to_string(selectionNumber++);
        runner = open->addRunner(selection);
        const std::shared_ptr<QLNOrder> back = placeAndReport(*open, *runner, {{3.0, 10}})[0];
        const std::string reference = fakeBets().back().customerOrderRef;
        if (c.stop) {
            std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
            back->toolStopLoss().active(true);
            back->toolStopLoss().ticks(3);
            back->toolStopLoss().type("N");
        }
        control("/_fake/orders/match", "{\"betId\": \"" + back->betId() + "\", \"size\": " +
                                           (c.totalsFirst ? "6" : "10") + "}");
        runner_test::addMatch(*runner, "back", 3.0, 6);
        streamReport(*client, back->betId(), 3.0, 10, 6, reference, "B", "original", 0, selection);
        const std::string oldHedge = std::to_string(selectionNumber) + "990";
        if (c.oldHedgeAgain)
            streamReport(*client, oldHedge, 3.0, 5, 0, "QLNOLD" + oldHedge, "L", "hedge", 5, selection);
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(fake->clear());

        // The 4 the exchange matched before the hedge, reported at last
        // (while the hedge's lay waits for its reply, its pass is at work).
        auto reportTheRest = [&] {
            runner_test::addMatch(*runner, "back", 3.0, 4);
            if (c.totalsFirst) {
                control("/_fake/orders/match", "{\"betId\": \"" + back->betId() + "\", \"size\": 4}");
                runner->keepCloseDuties(ledger::CloseEventKind::Report);
                ASSERT_TRUE(automationIdle());
            }
            streamReport(*client, back->betId(), 3.0, 10, 10, reference, "B", "original", 0, selection);
            if (!c.whilePlacing) {
                ASSERT_TRUE(automationIdle());
            }
        };
        auto layHedge = [&] {
            if (c.whilePlacing) fault(R"({"operation": "placeOrders", "hold": true})");
            EXPECT_EQ(client->ledger().layHedgeAtPrice(
                          *orders_test::document(R"({"bets": {"marketId": "1.5", "selectionId": ")" +
                                                 selection + R"(", "price": "3.00"}})")),
                      "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
            if (c.whilePlacing) {
                const bool held = waitUntil(aReplyHeld);
                if (held) {
                    ASSERT_NO_FATAL_FAILURE(reportTheRest());
                }
                control("/_fake/orders/release", "{}");
                ASSERT_TRUE(held) << "the hedge's lay was never held";
            }
            ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
            ASSERT_TRUE(automationIdle());
            const std::vector<std::string> placed = bodiesTo(kPlacePath);
            ASSERT_EQ(placed.size(), c.whilePlacing ? 2u : 1u);
            EXPECT_NE(placed[0].find("\"size\": \"6.00\""), std::string::npos) << placed[0];
            if (c.whilePlacing) {
                EXPECT_NE(placed[1].find("\"size\": \"4.00\""), std::string::npos) << placed[1];
            }
            ASSERT_TRUE(fake->clear());
        };
        ASSERT_NO_FATAL_FAILURE(layHedge());
        if (c.hedgeTwice) {
            const FakeBet first = fakeBets().back();
            streamReport(*client, first.betId, 3.0, 6, 0, first.customerOrderRef, "L", "hedge", 0, selection);
            ASSERT_TRUE(automationIdle());
            ASSERT_TRUE(fake->clear());
            ASSERT_NO_FATAL_FAILURE(layHedge());
            streamReport(*client, first.betId, 3.0, 6, 0, first.customerOrderRef, "L", "hedge", 6, selection);
        }
        if (c.oldHedgeAgain)
            streamReport(*client, oldHedge, 3.0, 5, 0, "QLNOLD" + oldHedge, "L", "hedge", 5, selection);
        if (c.traderBacksAfter) {
            std::string moreReference;
            matchedBack(5, 5, 5, moreReference);
            ASSERT_TRUE(automationIdle());
            ASSERT_TRUE(fake->clear());
        }
        if (!c.whilePlacing) {
            ASSERT_NO_FATAL_FAILURE(reportTheRest());
            ASSERT_NO_FATAL_FAILURE(expectOnePlacementOrNone("LAY", c.rest, "3.00", "closed the trader's new bet"));
            ASSERT_TRUE(fake->clear());
        }
        client->ledger().retryCloseDuties();
        runner->checkPrice(3.15);
        ASSERT_TRUE(automationIdle());
        EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "closed past flat";
    }
}

// A back of 10 at 3.00 whose first 6 matched and were reported, the other 4
// matched before the lay hedge at 3.00 and reported after it. The trader
// moves the hedge's lay of 6 to another price: the duty keeps the close at
// that price, laying there what the moved lay leaves open by payout and then
// the late 4, so that the lays close the back's payout to flat and no more.
// A plain cancel of the hedge's lay instead ends the duty, with a red entry,
// and leaves the late 4 to the trader.
TEST_F(BetfairClosingDutyFakeThreads, ARepriceOfTheHedgeBetKeepsItsDutyAtTheNewPrice) {
    struct Case {
        const char* name;
        const char* to;         // the lay's new price, or null for a plain cancel
        const char* topUp;      // laid at the new price as the re-price ends, or null
        const char* late;       // laid once the late 4 are reported, or null
    } cases[] = {{"MovedUp", "3.10", nullptr, "3.67"},
                 {"MovedDown", "2.90", "0.20", "4.14"},
                 {"Cancelled", nullptr, nullptr, nullptr}};
    int selectionNumber = 780;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string selection = std::to_string(selectionNumber++);
        const size_t before = betsAtTheFake();
        std::string reference;
        FakeBet hedge;
        const std::shared_ptr<QLNOrder> back = hedgedSixOfABack(selection, reference, hedge);
        ASSERT_FALSE(HasFailure());

        if (c.to) {
            EXPECT_EQ(client->ledger().repriceBet(*orders_test::document(
                          R"({"betMove": {"marketId": "1.5", "selectionId": ")" + selection +
                          R"(", "fromPrice": "3.00", "toPrice": ")" + c.to + R"(", "side": "lay"}})")),
                      "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
        } else {
            client->ledger().cancelBet(*orders_test::document(R"({"bets": [{"marketId": "1.5", "betId": ")" +
                                                              hedge.betId + R"("}]})"));
        }
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_TRUE(automationIdle());
        // The stream reports the hedge's lay cancelled and the new lays live.
        streamReport(*client, hedge.betId, 3.0, 6, 0, hedge.customerOrderRef, "L", "hedge", 6, selection);
        const std::vector<FakeBet> afterMove = fakeBets();
        for (size_t at = before; at < afterMove.size(); ++at)
            if (afterMove[at].side == "LAY" && afterMove[at].betId != hedge.betId)
                streamReport(*client, afterMove[at].betId, afterMove[at].price, afterMove[at].size, 0,
                             afterMove[at].customerOrderRef, "L", "hedge", 0, selection);
        ASSERT_TRUE(automationIdle());
        const std::vector<std::string> moved = bodiesTo(kPlacePath);
        ASSERT_EQ(moved.size(), size_t(c.to ? 1 : 0) + (c.topUp ? 1 : 0));
        if (c.to) {
            EXPECT_NE(moved[0].find("\"size\": \"6.00\""), std::string::npos) << moved[0];
            EXPECT_NE(moved[0].find("\"price\": \"" + std::string(c.to) + "\""), std::string::npos) << moved[0];
        }
        if (c.topUp) {
            EXPECT_NE(moved[1].find("\"size\": \"" + std::string(c.topUp) + "\""), std::string::npos) << moved[1];
            EXPECT_NE(moved[1].find("\"price\": \"" + std::string(c.to) + "\""), std::string::npos) << moved[1];
        }
        EXPECT_EQ(redLinesWith(*client, {"A hedge bet on selection " + selection + " was cancelled",
                                         "the hedge no longer closes what is left"}),
                  c.to ? 0 : 1);
        ASSERT_TRUE(fake->clear());

        // The 4 matched before the hedge, reported at last.
        ASSERT_NO_FATAL_FAILURE(lastFourOfTheBackReported(*back, reference, selection));
        ASSERT_NO_FATAL_FAILURE(expectOnePlacementOrNone("LAY", c.late, c.to, "a duty the trader ended still closed"));
        ASSERT_TRUE(fake->clear());
        client->ledger().retryCloseDuties();
        ASSERT_TRUE(automationIdle());
        EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "closed past flat";
        if (!c.to) continue;
        // Every lay as if all that is live of it matched: the back's payout of 30.00, to the cent.
        int64_t laidPayout = 0;
        const std::vector<FakeBet> book = fakeBets();
        for (size_t at = before; at < book.size(); ++at)
            if (book[at].side == "LAY")
                laidPayout += std::llround((book[at].size - book[at].sizeCancelled) * book[at].price * 100);
        EXPECT_LE(laidPayout, 3000);
        EXPECT_GE(laidPayout, 2990);
    }
}

// A back of 10 at 3.00 matched and reported; a second back of 10 at 3.00 with
// a 3-tick stop, not yet on the stream, has 4 matched at the exchange when the
// lay hedge at 3.00 is asked. The hedge lays the 10 it knows of; the 4 matched
// before it are the hedge's too, so when the second bet's report brings them
// the duty lays 4 more, and a trade past the stop then closes nothing.
// `unknownPlacement`: the second bet's placement is answered by a 503 page
// after the exchange placed it, so the program knows neither its bet id nor
// its match when the hedge is asked; else its placement reply acknowledged it.
void BetfairClosingDutyFakeThreads::hedgeClosesWhatASecondBackMatchedBeforeIt(bool unknownPlacement) {
    const std::shared_ptr<QLNOrder> back = placeAndReport(*open, *runner, {{3.0, 10}})[0];
    control("/_fake/orders/match", "{\"betId\": \"" + back->betId() + "\", \"size\": 10}");
    runner_test::addMatch(*runner, "back", 3.0, 10);
    streamReport(*client, back->betId(), 3.0, 10, 10, fakeBets().back().customerOrderRef);

    const std::shared_ptr<QLNOrder> stopped = toolOrder(*client, "42", "back", 3.0, 10);
    {
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        stopped->toolStopLoss().active(true);
        stopped->toolStopLoss().ticks(3);
        stopped->toolStopLoss().type("N");
    }
    runner->addPreOrder(stopped);
    if (unknownPlacement)
        fault(R"({"operation": "placeOrders", "status": 503, )"
              R"("page": "<html><body>503 Service Unavailable</body></html>"})");
    BetfairLedger::PlaceStatus status = BetfairLedger::PlaceStatus::NothingToSend;
    BetfairLedger::OrderList sent{stopped};
    client->ledger().placeOrders("1.5", sent, status);
    ASSERT_EQ(stopped->betId().empty(), unknownPlacement);
    const FakeBet placed = fakeBets().back();
    ASSERT_EQ(placed.customerOrderRef, stopped->referenceOrder());
    control("/_fake/orders/match", "{\"betId\": \"" + placed.betId + "\", \"size\": 4}");
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(fake->clear());

    ASSERT_NO_FATAL_FAILURE(hedgeLays("10.00"));
    ASSERT_TRUE(fake->clear());

    runner_test::addMatch(*runner, "back", 3.0, 4);
    streamReport(*client, placed.betId, 3.0, 10, 4, placed.customerOrderRef);
    ASSERT_TRUE(automationIdle());
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "4.00", "3.00"));
    ASSERT_TRUE(fake->clear());
    runner->checkPrice(3.15);
    ASSERT_TRUE(automationIdle());
    EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "closed past flat";
}

TEST_F(BetfairClosingDutyFakeThreads, AHedgeClosesWhatABetNotYetReportedMatchedBeforeIt) {
    hedgeClosesWhatASecondBackMatchedBeforeIt(false);
}

TEST_F(BetfairClosingDutyFakeThreads, AHedgeClosesWhatABetOfUnknownPlacementMatchedBeforeIt) {
    hedgeClosesWhatASecondBackMatchedBeforeIt(true);
}

// A lay hedge of 10 at 3.00 matched whole at the exchange, its report lost; a
// second lay hedge cancels it and meets BET_TAKEN_OR_LAPSED. The exchange's
// current orders say it matched: the position is flat and nothing is placed.
TEST_F(BetfairClosingDutyFakeThreads, ASecondHedgeCountsTheFirstHedgesUnreportedMatch) {
    ASSERT_NO_FATAL_FAILURE(layHedgeAMatchedBack());
    for (const FakeBet& placed : fakeBets())
        if (placed.side == "LAY") control("/_fake/orders/match", "{\"betId\": \"" + placed.betId + "\", \"size\": 10}");
    ASSERT_TRUE(fake->clear());

    client->ledger().layHedgeAtPrice(*orders_test::document(kHedgeRequest));
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    ASSERT_TRUE(automationIdle());
    EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "hedged a flat position";
}

// A lay hedge of 10 at 3.00 matched whole at the exchange, its report (and the
// runner's matched totals with it) lost. A cancel of it meets
// BET_TAKEN_OR_LAPSED and the exchange's current orders list it matched 10:
// the hedge's bet no longer shows anything open, and the stream's totals still
// lack its match. Neither the hedge's duty nor a later hedge lays the 10 again,
// whoever sent that cancel (the trader, or a second hedge clearing the bets).
TEST_F(BetfairClosingDutyFakeThreads, AHedgeBetMatchedUnreportedIsNotHedgedAgainAfterItsCancel) {
    struct Case {
        const char* name;
        bool traderCancels;  // else a second lay hedge at 3.00 cancels it
    } cases[] = {{"TheTradersCancel", true}, {"ASecondHedgesCancel", false}};
    int selectionNumber = 780;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string selection = std::to_string(selectionNumber++);
        runner = open->addRunner(selection);
        const std::string hedgeAt3 =
            R"({"bets": {"marketId": "1.5", "selectionId": ")" + selection + R"(", "price": "3.00"}})";
        ASSERT_NO_FATAL_FAILURE(layHedgeAMatchedBack(hedgeAt3));
        const std::string hedgeId = fakeBets().back().betId;
        control("/_fake/orders/match", "{\"betId\": \"" + hedgeId + "\", \"size\": 10}");
        ASSERT_TRUE(fake->clear());

        if (c.traderCancels)
            client->ledger().cancelBetsOnSide(*orders_test::document(
                R"({"bets": {"marketId": "1.5", "selectionId": ")" + selection + R"(", "side": "lay"}})"));
        else
            client->ledger().layHedgeAtPrice(*orders_test::document(hedgeAt3));
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_TRUE(automationIdle());
        ASSERT_EQ(requestsTo(kCancelPath).size(), 1u);
        EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "hedged the hedge's unreported match again";
        ASSERT_TRUE(fake->clear());

        client->ledger().retryCloseDuties();
        client->ledger().layHedgeAtPrice(*orders_test::document(hedgeAt3));
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_TRUE(automationIdle());
        EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "a later hedge closed a flat position";
    }
}

// A lay hedge at 3.00 of a matched back of 10 whose take-profit lays 10 at
// 3.00: the hedge's cancel of the take-profit is dropped before the exchange
// reads it, and the current orders list it live. The hedge counts it as live
// and cancels it again, as a stop would; once that cancel is confirmed it lays
// the 10 at 3.00. When every cancel is dropped it stops after three tries with
// a red entry, still counting the take-profit, and places nothing. So also
// when the current orders answer 503 at first and list the take-profit live
// only on the client loop's later ask: it counts as live, never as nothing.
TEST_F(BetfairClosingDutyFakeThreads, AHedgeCancelsAgainABetStillListedLive) {
    struct Case {
        const char* name;
        int dropped;         // cancels dropped unread
        const char* placed;  // the hedge's stake once the take-profit is gone, or null
        bool busyAtFirst;    // the current orders answer 503 until the loop's later ask
        size_t cancels;      // sent in all (since the current orders answer)
    } cases[] = {{"TheSecondCancelGoesThrough", 1, "10.00", false, 2},
                 {"EveryCancelIsDropped", 5, nullptr, false, 3},
                 {"ListedLiveOnALaterAsk", 1, "10.00", true, 1},
                 {"ListedLiveOnALaterAskEveryCancelDropped", 5, nullptr, true, 2}};
    int bet = 790;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(hedgeWithCancelsDropped(std::to_string(bet++), 3.0, 3.0, 0, c.dropped, "3.00",
                                                        c.busyAtFirst));
        if (c.busyAtFirst) {
            EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "placed past the take-profit of unknown outcome";
            ASSERT_TRUE(fake->clear());  // the current orders answer again: live
            client->ledger().retryCloseDuties();
            ASSERT_TRUE(automationIdle());
        }
        if (c.placed) {
            ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", c.placed, "3.00"));
            EXPECT_EQ(statusOf(takeProfit->betId()), "EXECUTION_COMPLETE");
        } else {
            EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "placed past the live take-profit";
            EXPECT_EQ(statusOf(takeProfit->betId()), "EXECUTABLE");
            EXPECT_EQ(redLinesWith(*client, {"could not cancel", takeProfit->betId(), "still lists"}), 1);
        }
        EXPECT_EQ(requestsTo(kCancelPath).size(), c.cancels);
        control("/_fake/orders/clear_faults", "{}");
    }
}

// A back of 10 at 2.54 matched; its take-profit lays 10 at 2.50, 4 matched
// and 6 open. The trader hedges at 2.52; the hedge's cancel of the
// take-profit is dropped before the exchange reads it (no reply), and the
// current orders list the take-profit live: the hedge counts it at its 10,
// matched and open at 2.50, and lays only the 0.15 that equalises the rest at
// 2.52 with it. When every cancel is dropped that is all (three cancels, then
// red); when the second cancel goes through (in the hedge's pass, before it
// places), the take-profit stands at its 4 matched and the hedge lays the
// 6.11 its cancelled part leaves: flat within a cent.
TEST_F(BetfairClosingDutyFakeThreads, AHedgeCountsAPartMatchedTakeProfitListedLiveAtItsWholeStake) {
    struct Case {
        const char* name;
        int dropped;                     // cancels dropped unread
        std::vector<std::string> lays;  // the hedge's stakes, in order
        size_t cancels;                  // sent in all
    } cases[] = {{"TheSecondCancelGoesThrough", 1, {"6.11"}, 2},
                 {"EveryCancelIsDropped", 5, {"0.15"}, 3}};
    int bet = 820;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(hedgeWithCancelsDropped(std::to_string(bet++), 2.54, 2.5, 4, c.dropped, "2.52"));
        for (int turn = 0; turn < 3; ++turn) {
            vornClock::advance(2);
            client->ledger().retryCloseDuties();
            ASSERT_TRUE(automationIdle());
            ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        }
        std::vector<std::string> laid;
        for (const std::string& body : bodiesTo(kPlacePath)) {
            EXPECT_NE(body.find("\"side\": \"LAY\""), std::string::npos) << body;
            EXPECT_NE(body.find("\"price\": \"2.52\""), std::string::npos) << body;
            const size_t at = body.find("\"size\": \"");
            laid.push_back(at == std::string::npos ? body : body.substr(at + 9, body.find('"', at + 9) - at - 9));
        }
        EXPECT_EQ(laid, c.lays);
        if (c.dropped >= ledger::CloseCancel::kTries) {
            EXPECT_EQ(statusOf(takeProfit->betId()), "EXECUTABLE");
            EXPECT_EQ(redLinesWith(*client, {"could not cancel", takeProfit->betId(), "still lists"}), 1);
        }
        EXPECT_EQ(requestsTo(kCancelPath).size(), c.cancels);
        control("/_fake/orders/clear_faults", "{}");
    }
}

// A back of 10 at 3.00 matched; a lay hedge of 10 at 3.00 matched 8 at the
// exchange. The stream's runner totals hold the 8 laid, but the hedge's own
// report only 6 (its last report lost). A second lay hedge cancels the 2 still
// open: the 2 the report lacks are in the totals already, so it lays the 2
// that are left open, not counting them twice and leaving the position open.
TEST_F(BetfairClosingDutyFakeThreads, ASecondHedgeCountsAMatchTheTotalsHoldOnce) {
    ASSERT_NO_FATAL_FAILURE(layHedgeAMatchedBack());
    FakeBet hedge;
    for (const FakeBet& placed : fakeBets())
        if (placed.side == "LAY") hedge = placed;
    control("/_fake/orders/match", "{\"betId\": \"" + hedge.betId + "\", \"size\": 8}");
    runner_test::addMatch(*runner, "lay", 3.0, 8);
    streamReport(*client, hedge.betId, 3.0, 10, 6, hedge.customerOrderRef, "L", "hedge");
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(fake->clear());

    client->ledger().layHedgeAtPrice(*orders_test::document(kHedgeRequest));
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    ASSERT_TRUE(automationIdle());
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "2.00", "3.00"));
}

// A back of 10 at 3.00 closed by a lay hedge of 10 at 3.00, live. A pass of
// the hedge's duty is under way (held on the market book's lock as it reads
// the market's status) when the stream reports the hedge bet cancelled by
// the trader: that report ends the duty, so the pass lays nothing, rather
// than closing the cancelled 10 again by the duty it set out with. (Should
// the pass not have reached the lock in the time given, the report ends the
// duty first and the test passes whatever the code: it cannot fail falsely.)
TEST_F(BetfairClosingDutyFakeThreads, AHedgeBetCancelledDuringADutyPassEndsTheDuty) {
    ASSERT_NO_FATAL_FAILURE(layHedgeAMatchedBack());
    FakeBet hedge;
    for (const FakeBet& placed : fakeBets())
        if (placed.side == "LAY") hedge = placed;
    int result = 0;
    ASSERT_NE(client->ledger().cancelOrders("1.5", hedge.betId, result), nullptr);
    ASSERT_EQ(statusOf(hedge.betId), "EXECUTION_COMPLETE");
    ASSERT_TRUE(fake->clear());
    {
        std::lock_guard<VORNRecursiveMutex> book(open->book->runnersLock);
        runner->keepCloseDuties(ledger::CloseEventKind::Report);
        // Time for the pass to take up the duty and wait on the market's lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // As the stream reader hands it to the market (whose lock is held here).
        auto cancelled = orders_test::document(
            orderChange(hedge.betId, 3.0, 10, 0, hedge.customerOrderRef, "L", "hedge", 10, "42"));
        vornXMLNodeIterator change(cancelled->root);
        ASSERT_TRUE(open->book->fromJsonStreamOrderRunnerChange(change, true));
    }
    ASSERT_TRUE(automationIdle());
    EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "closed the cancelled hedge bet's stake again";
}

// A back of 10 at 3.00 of which 6 are reported matched, and the hedge's lay of
// 6 at 3.00 live. The trader cancels: that lay by its bet id, the lays by
// side, every bet of the market, or the lays at a price, with the session held
// or once the client has found it ended (the cancel is not sent, and the
// trader logs in again). A cancel that covers the hedge (one at a price, at
// 3.00) ends the duty as it is asked, sent or not, before any report of it:
// when the back's other 4 are reported no lay goes, then or once the cancel is
// reported, and one red entry says the hedge no longer closes what is left.
// One at 3.10, where nothing stands, leaves the duty be: the trader then moves
// the hedge's lay to 3.10 and the late 4 are laid there (3.67: with the moved
// 6 they close the back's payout of 30), a close placing at the cancel's price
// after it that the cancel never covered.
TEST_F(BetfairClosingDutyFakeThreads, TheTradersCancelEndsTheHedgeItCoversBeforeItsReport) {
    enum class How { ById, BySide, WholeMarket, AtPrice };
    const struct {
        const char* name;
        How how;
        const char* price;  // of a cancel at a price
        bool sessionEnded;
        const char* late;  // laid at 3.10 once the late 4 are reported; null: the duty ended
    } cases[] = {{"ById", How::ById, nullptr, false, nullptr},
                 {"BySide", How::BySide, nullptr, false, nullptr},
                 {"WholeMarket", How::WholeMarket, nullptr, false, nullptr},
                 {"AtItsPrice", How::AtPrice, "3.00", false, nullptr},
                 {"AtItsPriceUnsent", How::AtPrice, "3.00", true, nullptr},
                 {"ElsewhereThenMovedThere", How::AtPrice, "3.10", false, "3.67"},
                 {"ElsewhereUnsentThenMovedThere", How::AtPrice, "3.10", true, "3.67"}};
    int selectionNumber = 1070;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string selection = std::to_string(selectionNumber++);
        std::string reference;
        FakeBet hedge;
        const std::shared_ptr<QLNOrder> back = hedgedSixOfABack(selection, reference, hedge);
        ASSERT_FALSE(HasFailure());
        if (c.sessionEnded) {
            control("/_fake/sessions/end", "{}");
            vornClock::advance(601);
            EXPECT_EQ(client->keepAlive(), -1);
            ASSERT_FALSE(client->isLoggedIn());
            ASSERT_TRUE(fake->clear());
        }

        const std::string onSide =
            R"({"bets": {"marketId": "1.5", "selectionId": ")" + selection + R"(", "side": "lay")";
        std::string reply;
        if (c.how == How::ById)
            reply = client->ledger().cancelBet(*orders_test::document(
                R"({"bets": [{"marketId": "1.5", "betId": ")" + hedge.betId + R"("}]})"));
        else if (c.how == How::BySide)
            reply = client->ledger().cancelBetsOnSide(*orders_test::document(onSide + "}}"));
        else if (c.how == How::WholeMarket)
            reply = client->ledger().cancelAllMarketBets("1x5");
        else
            reply = client->ledger().cancelBetsAtPrice(
                *orders_test::document(onSide + R"(, "price": ")" + c.price + "\"}}"));
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_TRUE(automationIdle());
        if (c.sessionEnded) {
            EXPECT_NE(reply.find("the session with Betfair has ended"), std::string::npos) << reply;
            EXPECT_TRUE(requestsTo(kCancelPath).empty()) << "a cancel sent with no session";
            ASSERT_EQ(client->login(kUser, kPassword, ""), 0) << client->getLoginError();
            loginImage(*client, *runner);
            ASSERT_TRUE(automationIdle());
            if (c.late) {
                // The hedge the cancel left heard the session's end: resumed at
                // the login, it plans again from the image, cancelling its lay
                // and laying the 6 again.
                EXPECT_EQ(requestsTo(kCancelPath).size(), 1u);
                ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "6.00", "3.00"));
                ASSERT_EQ(statusOf(hedge.betId), "EXECUTION_COMPLETE");
                hedge = fakeBets().back();
                ASSERT_TRUE(fake->clear());
            }
        } else if (!c.late) {
            ASSERT_EQ(statusOf(hedge.betId), "EXECUTION_COMPLETE");
        }
        EXPECT_TRUE(requestsTo(kPlacePath).empty());
        ASSERT_TRUE(fake->clear());
        if (c.late) {
            EXPECT_EQ(client->ledger().repriceBet(*orders_test::document(
                          R"({"betMove": {"marketId": "1.5", "selectionId": ")" + selection +
                          R"(", "fromPrice": "3.00", "toPrice": "3.10", "side": "lay"}})")),
                      "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
            ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
            ASSERT_TRUE(automationIdle());
            ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "6.00", "3.10"));
            const FakeBet moved = fakeBets().back();
            streamReport(*client, hedge.betId, 3.0, 6, 0, hedge.customerOrderRef, "L", "hedge", 6, selection);
            streamReport(*client, moved.betId, 3.1, 6, 0, moved.customerOrderRef, "L", "hedge", 0, selection);
            ASSERT_TRUE(automationIdle());
            ASSERT_TRUE(fake->clear());
        }

        // The back's other 4, matched before the hedge, reported at last.
        ASSERT_NO_FATAL_FAILURE(lastFourOfTheBackReported(*back, reference, selection));
        ASSERT_NO_FATAL_FAILURE(expectOnePlacementOrNone(
            "LAY", c.late, "3.10", "hedged again after the trader's cancel covered the hedge"));
        if (!c.late && !c.sessionEnded) {
            streamReport(*client, hedge.betId, 3.0, 6, 0, hedge.customerOrderRef, "L", "hedge", 6, selection);
            ASSERT_TRUE(automationIdle());
            client->ledger().retryCloseDuties();
            runner->keepCloseDuties(ledger::CloseEventKind::Report);
            ASSERT_TRUE(automationIdle());
            EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "hedged again once the cancel was reported";
        }
        EXPECT_EQ(redLinesWith(*client, {"A hedge bet on selection " + selection + " was cancelled",
                                         "the hedge no longer closes what is left"}),
                  c.late ? 0 : 1);
        ASSERT_TRUE(fake->clear());
    }
}

// A back of 10 at 3.00 of which 6 are reported matched, its 3-tick stop fired
// and its lay of 6 at 3.15 live. The trader cancels that lay (by its bet id,
// or with every bet of the market) and the stream's report of the cancel
// comes late: a report that the back's other 4 matched comes first. The trader's cancel ends
// the stop as it is sent, so nothing is laid, and one red entry says the stop
// no longer closes the position.
TEST_F(BetfairClosingDutyFakeThreads, TheTradersCancelOfAStopBetEndsTheStopBeforeItsReport) {
    int selectionNumber = 1080;
    for (const bool wholeMarket : {false, true}) {
        SCOPED_TRACE(wholeMarket ? "every bet of the market" : "by its bet id");
        const std::string selection = std::to_string(selectionNumber++);
        std::shared_ptr<QLNOrder> back;
        std::string reference;
        FakeBet stopLay;
        ASSERT_NO_FATAL_FAILURE(stopFiredWithItsLayLive(selection, back, reference, stopLay));

        if (wholeMarket)
            client->ledger().cancelAllMarketBets("1x5");
        else
            client->ledger().cancelBet(*orders_test::document(R"({"bets": [{"marketId": "1.5", "betId": ")" +
                                                              stopLay.betId + R"("}]})"));
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_EQ(statusOf(stopLay.betId), "EXECUTION_COMPLETE");

        // The 4 matched as the stop cancelled them (reported late).
        ASSERT_NO_FATAL_FAILURE(lastFourOfTheBackReported(*back, reference, selection));
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "laid again after the trader cancelled the stop's lay";
        EXPECT_EQ(redLinesWith(*client, {"stop-loss bets of " + back->asBetDescription(), "no longer closes"}),
                  1);
    }
}

// A back of 10 at 3.00 of which 6 are matched, its 3-tick stop fired and its
// lay of 6 at 3.15 live (or not fired yet, the last trade at 3.10); a lay
// hedge at 3.20 cancels that lay and takes the stop over (then a trade at 3.20
// passes the stop, which the hedge holds). The trader then cancels the
// hedge's lay, which ends unmatched, and a trade passes the stop again. A
// cancel of the selection's lays covers the stop too (so does one of the lays
// at the stop's price, the hedge laid there too and the back's unmatched 4
// cancelled before it): it is not given back, and
// nothing is laid. A cancel of the hedge's bet alone gives the stop back,
// which lays its 6.
TEST_F(BetfairClosingDutyFakeThreads, TheTradersCancelOfTheLaysEndsAStopAHedgeTookOver) {
    int selectionNumber = 1090;
    const struct {
        const char* name;
        bool bySide, fired;
        const char* price;  // the hedge's, and the cancel's when it has one
        bool atPrice;
    } cases[] = {{"the lays of the selection", true, true, "3.20", false},
                 {"the hedge's lay by its bet id", false, true, "3.20", false},
                 {"the lays, the stop taken over before it fired", true, false, "3.20", false},
                 {"the lays at the stop's price, where the hedge laid", true, true, "3.15", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool bySide = c.bySide;
        const double hedgePrice = std::stod(c.price);
        const std::string selection = std::to_string(selectionNumber++);
        std::shared_ptr<QLNOrder> back;
        std::string reference;
        FakeBet stopLay;
        if (c.fired) {
            ASSERT_NO_FATAL_FAILURE(stopFiredWithItsLayLive(selection, back, reference, stopLay));
        } else {
            ASSERT_NO_FATAL_FAILURE(stoppedBackSixMatched(selection, back, reference));
            ASSERT_TRUE(runner_test::applyChange(*runner, "{\"ltp\": 3.1}"));
            ASSERT_TRUE(automationIdle());
            ASSERT_TRUE(fake->clear());
        }

        if (c.atPrice) {  // the back's 4 unmatched cancelled: done, its tools end as the hedge takes it over
            streamReport(*client, back->betId(), 3.0, 10, 6, reference, "B", "original", 4, selection);
            ASSERT_TRUE(automationIdle());
            ASSERT_TRUE(fake->clear());
        }
        ASSERT_EQ(client->ledger().layHedgeAtPrice(
                      *orders_test::document(R"({"bets": {"marketId": "1.5", "selectionId": ")" + selection +
                                             R"(", "price": ")" + c.price + R"("}})")),
                  "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
        ASSERT_TRUE(waitUntil([] { return !requestsTo(kPlacePath).empty(); }));
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        if (c.fired) {
            ASSERT_EQ(statusOf(stopLay.betId), "EXECUTION_COMPLETE");
        }
        const FakeBet hedge = fakeBets().back();
        ASSERT_EQ(hedge.side, "LAY");
        if (c.fired)
            streamReport(*client, stopLay.betId, 3.15, 6, 0, stopLay.customerOrderRef, "L", "stop loss", 6, selection);
        streamReport(*client, hedge.betId, hedgePrice, hedge.size, 0, hedge.customerOrderRef, "L", "hedge", 0,
                     selection);
        ASSERT_TRUE(automationIdle());
        if (!c.fired) {
            ASSERT_TRUE(runner_test::applyChange(*runner, "{\"ltp\": 3.2}"));
        }
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(fake->clear());

        const std::string onSide =
            R"({"bets": {"marketId": "1.5", "selectionId": ")" + selection + R"(", "side": "lay")";
        if (c.atPrice)
            client->ledger().cancelBetsAtPrice(
                *orders_test::document(onSide + R"(, "price": ")" + c.price + "\"}}"));
        else if (bySide)
            client->ledger().cancelBetsOnSide(*orders_test::document(onSide + "}}"));
        else
            client->ledger().cancelBet(*orders_test::document(R"({"bets": [{"marketId": "1.5", "betId": ")" +
                                                              hedge.betId + R"("}]})"));
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_EQ(statusOf(hedge.betId), "EXECUTION_COMPLETE");
        streamReport(*client, hedge.betId, hedgePrice, hedge.size, 0, hedge.customerOrderRef, "L", "hedge",
                     hedge.size, selection);
        ASSERT_TRUE(automationIdle());
        runner->checkPrice(3.2);
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        if (bySide) {
            EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "the stop the cancel covered was given back and laid";
        } else {
            ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "6.00", "3.15"));
        }
        ASSERT_TRUE(fake->clear());
        // Done with this selection: its stop goes quiet for the next case.
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        back->isActive(false);
    }
}

// A back of 10 at 3.00 of which 6 are matched, its stop fired and its lay of 6
// at 3.15 live. The lay is cancelled outside the program (on Betfair's site):
// only the stream reports it. That was the trader's doing: the stop ends, says
// so, and lays nothing when trades pass it again.
TEST_F(BetfairClosingDutyFakeThreads, AStopBetCancelledOutsideTheProgramEndsTheStop) {
    std::shared_ptr<QLNOrder> back;
    std::string reference;
    FakeBet stopLay;
    ASSERT_NO_FATAL_FAILURE(stopFiredWithItsLayLive("1100", back, reference, stopLay));
    streamReport(*client, stopLay.betId, 3.15, 6, 0, stopLay.customerOrderRef, "L", "stop loss", 6, "1100");
    ASSERT_TRUE(automationIdle());
    runner->checkPrice(3.2);
    runner->keepCloseDuties(ledger::CloseEventKind::Report);
    client->ledger().retryCloseDuties();
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "laid again after the trader cancelled the stop's lay";
    EXPECT_EQ(redLinesWith(*client, {back->asBetDescription(), "no longer closes"}), 1);
}

// The same, but the trader turns the stop off and on again and it fires
// again at 3.2: the new stop counts the first one's lay, still live, and lays
// nothing. That lay is then cancelled outside the program: the cancel covers
// the stop that placed it, over already, not the new one, which lays the 6
// now open once, at its price.
TEST_F(BetfairClosingDutyFakeThreads, AnEarlierStopsBetCancelledOutsideTheProgramLeavesTheNewStopToClose) {
    std::shared_ptr<QLNOrder> back;
    std::string reference;
    FakeBet stopLay;
    ASSERT_NO_FATAL_FAILURE(stopFiredWithItsLayLive("1140", back, reference, stopLay));
    for (const bool on : {false, true}) {
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        back->toolStopLoss().active(on);
        runner->stopSettingChanged(*back);
    }
    runner->checkPrice(3.2);
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    ASSERT_TRUE(requestsTo(kPlacePath).empty()) << "the new stop laid beside the first one's live lay";
    {
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        ASSERT_EQ(runner->stopStage(*back), BetfairRunner::StopStage::Fired);
    }
    streamReport(*client, stopLay.betId, 3.15, 6, 0, stopLay.customerOrderRef, "L", "stop loss", 6, "1140");
    ASSERT_TRUE(automationIdle());
    runner->checkPrice(3.2);
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "6.00", "3.15"));
    EXPECT_EQ(redLinesWith(*client, {back->asBetDescription(), "no longer closes"}), 0);
}

// A back of 10 at 3.00 of which 6 are matched, its stop fired and its lay of 6
// at 3.15 live. A pass runs; once it has begun and before it plans, the
// runner's totals gain a lay of 6 matched at 3.25 (the trader's close by
// hand), with no report of a bet, so nothing else asks for a pass. The plan
// now has the stop's lay to cancel: the pass cancels it, and lays nothing.
TEST_F(BetfairClosingDutyFakeThreads, ACancelThatBecomesDueDuringAPassIsMadeWithNoOtherEvent) {
    std::shared_ptr<QLNOrder> back;
    std::string reference;
    FakeBet stopLay;
    ASSERT_NO_FATAL_FAILURE(stopFiredWithItsLayLive("1120", back, reference, stopLay));

    // A pass asks how the market stands before each plan, after it began:
    // that ask is where the match lands.
    std::shared_ptr<const BetfairRunnerOrderOperations> installed;
    const std::shared_ptr<BetfairRunnerOrderOperations> hooked = hookOperations(installed);
    ASSERT_TRUE(installed && installed->marketState);
    auto asks = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<BetfairRunner> stopped = runner;
    hooked->marketState = [installed, asks, stopped](const std::string& market) {
        if (++*asks == 1) runner_test::addMatch(*stopped, "lay", 3.25, 6);
        return installed->marketState(market);
    };
    BetfairRunnerOrderOperations::install(hooked);

    runner->keepCloseDuties(ledger::CloseEventKind::Report);
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    ASSERT_GE(asks->load(), 1) << "the pass never reached its plan";
    const std::vector<std::string> cancels = bodiesTo(kCancelPath);
    ASSERT_EQ(cancels.size(), 1u) << "the stop's lay past flat was left live until some other event";
    EXPECT_NE(cancels[0].find(stopLay.betId), std::string::npos) << cancels[0];
    EXPECT_EQ(statusOf(stopLay.betId), "EXECUTION_COMPLETE");
    EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "laid past flat";
}

// A back of 10 at 3.00, 6 of it matched, with a take-profit lay of 6 at 2.96
// live; its stop fires at 3.15. The stop's cancel of the back's unmatched 4
// and of the take-profit is answered by nothing (the back's carried out), and
// Betfair's current orders, unanswered at first, list the back done; the
// take-profit's cancel is lost twice (not acted on) and it is listed live both
// times. The pass runs out of rounds with the take-profit's cancel still due.
// No trade or report follows: within a couple of seconds the take-profit is
// cancelled again (the pass asked for another) and the stop lays the 6.
TEST_F(BetfairClosingDutyFakeThreads, CancelsStillDueAfterAPassesRoundsAreMadeByTheNextPass) {
    std::shared_ptr<QLNOrder> back;
    std::string reference;
    ASSERT_NO_FATAL_FAILURE(stoppedBackSixMatched("1122", back, reference));
    takeProfit = placeAndReport(*open, *runner, {{2.96, 6}}, "lay")[0];
    {
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        takeProfit->originalBetId(back->betId());
        takeProfit->referenceStrategy("Tick Offset");
        runner->fileFollowUp(*back, takeProfit->referenceOrder());
        back->toolTickOffset().type("N");
    }
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(fake->clear());

    // Each call as the case has it: the first cancel carried out for the back
    // alone and answered by nothing, the next lost, the rest as the fake does;
    // the first listing unanswered.
    std::shared_ptr<const BetfairRunnerOrderOperations> installed;
    const std::shared_ptr<BetfairRunnerOrderOperations> hooked = hookOperations(installed);
    auto calls = std::make_shared<std::atomic<int>>(0);
    const std::string backId = back->betId();
    hooked->cancelOrders = [installed, calls, backId](const std::string& market, const std::string& betIds)
        -> std::unique_ptr<BetfairCancelExecutionReport> {
        const int call = ++*calls;
        if (call == 1) {
            installed->cancelOrders(market, backId);
            return nullptr;
        }
        if (call <= 2) return nullptr;
        return installed->cancelOrders(market, betIds);
    };
    auto listings = std::make_shared<std::atomic<int>>(0);
    hooked->listCurrentOrders = [installed, listings](const std::string& market, const std::vector<std::string>& betIds,
                                                      std::vector<BetfairOrder>& listed) {
        return ++*listings > 1 && installed->listCurrentOrders(market, betIds, listed);
    };
    BetfairRunnerOrderOperations::install(hooked);

    runner->checkPrice(3.15);
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    EXPECT_EQ(statusOf(backId), "EXECUTION_COMPLETE");
    for (int second = 0; second < 3 && requestsTo(kPlacePath).empty(); ++second) {
        vornClock::advance(1);
        waitUntil([] { return !requestsTo(kPlacePath).empty(); }, 1000);
        ASSERT_TRUE(automationIdle());
    }
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    EXPECT_EQ(statusOf(takeProfit->betId()), "EXECUTION_COMPLETE") << "the take-profit was not cancelled again";
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "6.00", "3.15"));
}

// The stop's lay of 6 at 3.15 live, and a report of the runner's matched
// totals alone (a lay of 6 at 3.25 the trader closed by hand; no bet in it):
// the position is flat, so the stop cancels its lay with no other event.
TEST_F(BetfairClosingDutyFakeThreads, AReportOfMatchedTotalsAlonePlansTheClosesAgain) {
    std::shared_ptr<QLNOrder> back;
    std::string reference;
    FakeBet stopLay;
    ASSERT_NO_FATAL_FAILURE(stopFiredWithItsLayLive("1121", back, reference, stopLay));

    auto totals = orders_test::document(R"({"id": 1121, "ml": [[3.25, 6]]})");
    vornXMLNodeIterator change(totals->root);
    {
        std::lock_guard<VORNRecursiveMutex> book(open->book->runnersLock);
        ASSERT_TRUE(open->book->fromJsonStreamOrderRunnerChange(change, true));
    }
    ASSERT_TRUE(waitUntil([] { return !requestsTo(kCancelPath).empty(); }))
        << "the stop's lay past flat was left live until some other event";
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    const std::vector<std::string> cancels = bodiesTo(kCancelPath);
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_NE(cancels[0].find(stopLay.betId), std::string::npos) << cancels[0];
    EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "laid past flat";
}

// A back of 10 at 3.00 with a 1-tick take-profit of type N, H or Z: 6 match
// and the take-profit for them is queued; a lay hedge at 3.00 closes the 6
// before the queued job runs. The job then places nothing: the hedge closed
// what it was to close.
TEST_F(BetfairClosingDutyFakeThreads, ATakeProfitQueuedBeforeAHedgeIsNotPlacedAfterIt) {
    int selectionNumber = 1110;
    for (const char* type : {"N", "H", "Z"}) {
        SCOPED_TRACE(type);
        const std::string selection = std::to_string(selectionNumber++);
        runner = open->addRunner(selection);
        std::string reference;
        const std::shared_ptr<QLNOrder> back = placeAndReport(*open, *runner, {{3.0, 10}})[0];
        reference = fakeBets().back().customerOrderRef;
        {
            std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
            back->toolTickOffset().active(true);
            back->toolTickOffset().ticks(1);
            back->toolTickOffset().type(type);
        }
        const int64_t hedgedWhenQueued = runner->hedgedCents(*back);
        control("/_fake/orders/match", "{\"betId\": \"" + back->betId() + "\", \"size\": 6}");
        runner_test::addMatch(*runner, "back", 3.0, 6);
        FakeBet hedge;
        ASSERT_NO_FATAL_FAILURE(layHedgeOfSix(selection, hedge));
        ASSERT_TRUE(fake->clear());

        runner->processTickOffset("1.5", back->betId(), 6, 2.98, "lay", hedgedWhenQueued, 0);
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "a take-profit queued before the hedge was placed after it";
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        back->isActive(false);
    }
}

// The exchange files a placement's strategy per request, not per bet: a
// re-price of a hedge and a take-profit at one price places each strategy in
// its own request, so the exchange (and a later image or login) keeps the
// take-profit a take-profit.
TEST_F(BetfairClosingDutyFakeThreads, ARepriceKeepsEachBetsStrategyAtTheExchange) {
    position("BACK", 3.0, 2.96, 4, 0, "N", "N");
    const std::shared_ptr<QLNOrder> hedge = placeAndReport(*open, *runner, {{2.96, 6}}, "lay")[0];
    {
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        original->toolStopLoss().active(false);
        hedge->referenceStrategy("hedge");
    }
    client->ledger().repriceBetBG("1.5", runner, {takeProfit->betId(), hedge->betId()}, 2.94);
    ASSERT_TRUE(automationIdle());
    const std::vector<std::string> placed = bodiesTo(kPlacePath);
    ASSERT_FALSE(placed.empty());
    std::string strategies;
    for (const std::string& body : placed) {
        const bool tickOffset = body.find("\"customerStrategyRef\": \"Tick Offset\"") != std::string::npos;
        const bool hedged = body.find("\"customerStrategyRef\": \"hedge\"") != std::string::npos;
        EXPECT_FALSE(tickOffset && hedged) << "one request, two strategies: " << body;
        strategies += tickOffset ? "T" : hedged ? "H" : "?";
    }
    std::sort(strategies.begin(), strategies.end());
    EXPECT_EQ(strategies, "HT");
}

// A pass of a hedge's duty (LAY at 3.00) took the duty, then the trader
// re-prices a closing bet to 3.05. While the re-price's cancel reply is held
// the stream reports the old bet cancelled and the pass reads the position: it
// places nothing, and the re-price's lay of 10 at 3.05 is the only bet placed.
struct RepricedCloser {
    const char* name;
    bool hedgeBet;  // the hedge's own bet (its cancel ends the duty), else a take-profit the duty counts
};

void PrintTo(const RepricedCloser& closer, std::ostream* out) {
    *out << closer.name;
}

class BetfairClosingDutyRepriceFakeThreads : public BetfairClosingDutyFakeThreads,
                                             public ::testing::WithParamInterface<RepricedCloser> {};

TEST_P(BetfairClosingDutyRepriceFakeThreads, AHedgePassTakenBeforeARepricePlacesNothing) {
    std::string betId, reference, strategy;
    if (GetParam().hedgeBet) {
        ASSERT_NO_FATAL_FAILURE(layHedgeAMatchedBack());
        for (const FakeBet& placed : fakeBets())
            if (placed.side == "LAY") betId = placed.betId, reference = placed.customerOrderRef;
        strategy = "hedge";
        streamReport(*client, betId, 3.0, 10, 0, reference, "L", strategy);
    } else {
        position("BACK", 3.0, 3.0, 10, 0, "N", "N");
        betId = takeProfit->betId();
        reference = takeProfit->referenceOrder();
        strategy = "Tick Offset";
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        original->toolStopLoss().active(false);
        runner->fileHedged(*original, 1000);
        keepHedge(*runner, {original->betId(), betId, reference});
    }
    ASSERT_TRUE(automationIdle());
    {
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        ASSERT_TRUE(runner->hedgeClose());
    }
    ASSERT_TRUE(fake->clear());

    fault(R"({"operation": "cancelOrders", "hold": true})");
    std::thread reprice([this, betId] { client->ledger().repriceBetBG("1.5", runner, {betId}, 3.05); });
    const bool held = waitUntil(aReplyHeld);
    if (held) {
        streamReport(*client, betId, 3.0, 10, 0, reference, "L", strategy, 10);
        EXPECT_TRUE(automationIdle());
        runner->keepCloseDuties(ledger::CloseEventKind::Report);
    }
    control("/_fake/orders/release", "{}");
    reprice.join();
    ASSERT_TRUE(held) << "the re-price's cancel was never held";
    ASSERT_TRUE(automationIdle());
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00", "3.05"));
}

INSTANTIATE_TEST_SUITE_P(Closers, BetfairClosingDutyRepriceFakeThreads,
                         ::testing::Values(RepricedCloser{"HedgeBet", true}, RepricedCloser{"TakeProfit", false}),
                         [](const ::testing::TestParamInfo<RepricedCloser>& info) { return info.param.name; });

// A back of 10 at 3.00 matched, closed by a lay hedge at 3.00 whose duty
// counts the take-profit lay of 10 at 3.00 left live. The trader re-prices the
// take-profit to 3.05 and the stream reports the old bet cancelled before the
// re-price's cancel replies: the duty waits for the replacement and counts it
// as it counted the old bet, so the re-price's lay is the only bet placed.
TEST_F(BetfairClosingDutyFakeThreads, AHedgeCountsARepricedTakeProfitAsTheOldOne) {
    position("BACK", 3.0, 3.0, 10, 0, "N", "N");
    {
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        original->toolStopLoss().active(false);
        runner->fileHedged(*original, 1000);
        keepHedge(*runner, {original->betId(), takeProfit->betId(), takeProfit->referenceOrder()});
    }
    runner->keepCloseDuties(ledger::CloseEventKind::Report);
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(requestsTo(kPlacePath).empty()) << "the live take-profit covers the position";
    ASSERT_TRUE(fake->clear());

    fault(R"({"operation": "cancelOrders", "hold": true})");
    std::thread reprice(
        [this] { client->ledger().repriceBetBG("1.5", runner, {takeProfit->betId()}, 3.05); });
    const bool held = waitUntil(aReplyHeld);
    if (held) {
        BetfairOrder cancelled =
            streamOrder(takeProfit->betId(), "LAY", 3.0, 10, 0, 0, "QLNREF" + takeProfit->betId());
        cancelled.referenceStrategy = "Tick Offset";
        cancelled.sizeCancelled = 10;
        cancelled.sizeRemaining = 0;
        cancelled.status = "EXECUTION_COMPLETE";
        runner_test::report(*runner, cancelled);
        EXPECT_TRUE(automationIdle());
    }
    control("/_fake/orders/release", "{}");
    reprice.join();
    ASSERT_TRUE(held) << "the re-price's cancel was never held";
    ASSERT_TRUE(automationIdle());
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00", "3.05"));
    ASSERT_TRUE(fake->clear());
    runner->keepCloseDuties(ledger::CloseEventKind::Report);
    ASSERT_TRUE(automationIdle());
    EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "closed past flat";
}

// A back of 20 at 3.00 matched whole at the exchange, 9.61 of it reported
// when the trader hedges at 3.00, where stakes below 1 are refused: the hedge
// lays 9.61. A report of 10 matched leaves a rest whose stake is below the
// smallest allowed: the hedge says so once, and its later passes say nothing
// more and place nothing. Its duty goes on all the same: what then leaves a
// rest it may place is closed, once, the rest below the smallest with it (the
// other 10 matched before the hedge, reported at last: a lay of 10.39; or,
// with those 10 still open, the trader moving its lay to 2.80: the 1.10 that
// closes there what the moved lay leaves of the 10's payout).
TEST_F(BetfairClosingDutyFakeThreads, AHedgeWhoseRestIsBelowTheSmallestStakeSaysSoOnceAndKeepsItsDuty) {
    struct Case {
        const char* name;
        const char* movedTo;  // the trader moves the hedge's lay there, or null: the rest is reported
        const char* size;     // what the duty then places
        const char* price;
    } cases[] = {{"TheRestReportedLate", nullptr, "10.39", "3.00"}, {"TheLayMoved", "2.80", "1.10", "2.80"}};
    client->setPriceRestrictions(orders_test::document(R"({"3.00": [{"from": 0, "to": 0.99, "status": "blocked"}, )"
                                                       R"({"from": 1, "to": 9999.99, "status": "allowed"}], )"
                                                       R"("2.80": [{"from": 0, "to": 0.99, "status": "blocked"}, )"
                                                       R"({"from": 1, "to": 9999.99, "status": "allowed"}]})")
                                     .get());
    int selectionNumber = 790;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string selection = std::to_string(selectionNumber++);
        runner = open->addRunner(selection);
        std::string reference;
        const std::shared_ptr<QLNOrder> back = matchedBack(20, c.movedTo ? 10 : 20, 9.61, reference);
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(fake->clear());
        ASSERT_NO_FATAL_FAILURE(hedgeLays(
            "9.61", R"({"bets": {"marketId": "1.5", "selectionId": ")" + selection + R"(", "price": "3.00"}})"));
        const FakeBet hedge = fakeBets().back();
        streamReport(*client, hedge.betId, 3.0, 9.61, 0, hedge.customerOrderRef, "L", "hedge", 0, selection);
        ASSERT_TRUE(fake->clear());

        runner_test::addMatch(*runner, "back", 3.0, 0.39);
        streamReport(*client, back->betId(), 3.0, 20, 10, reference, "B", "original", 0, selection);
        ASSERT_TRUE(automationIdle());
        for (int pass = 0; pass < 3; ++pass) {
            vornClock::advance(1);
            runner->keepCloseDuties(ledger::CloseEventKind::Report);
            ASSERT_TRUE(automationIdle());
        }
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "placed a stake the restrictions refuse";
        EXPECT_EQ(redLinesWith(*client, {"below the smallest", "selection " + selection}), 1)
            << "one hedge's refusal told more than once";

        if (c.movedTo) {
            EXPECT_EQ(client->ledger().repriceBet(*orders_test::document(
                          R"({"betMove": {"marketId": "1.5", "selectionId": ")" + selection +
                          R"(", "fromPrice": "3.00", "toPrice": ")" + c.movedTo + R"(", "side": "lay"}})")),
                      "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
            ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
            ASSERT_TRUE(automationIdle());
            streamReport(*client, hedge.betId, 3.0, 9.61, 0, hedge.customerOrderRef, "L", "hedge", 9.61, selection);
        } else {
            runner_test::addMatch(*runner, "back", 3.0, 10);
            streamReport(*client, back->betId(), 3.0, 20, 20, reference, "B", "original", 0, selection);
        }
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        // The moved lay (its 9.61 at the new price) first, then the duty's bet.
        const std::vector<std::string> placed = bodiesTo(kPlacePath);
        ASSERT_EQ(placed.size(), c.movedTo ? 2u : 1u);
        for (const std::string& body : placed)
            EXPECT_NE(body.find("\"price\": \"" + std::string(c.price) + "\""), std::string::npos) << body;
        EXPECT_NE(placed.back().find("\"size\": \"" + std::string(c.size) + "\""), std::string::npos) << placed.back();
        ASSERT_TRUE(fake->clear());
        client->ledger().retryCloseDuties();
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "closed past flat";
    }
}

// The hedge of a matched back of 10 at 3.00 meets INSUFFICIENT_FUNDS for
// three tries: passes at the moment of a refusal send nothing, the client's
// loop tries again once a second has passed (one try each time), the fourth
// lays the 10, and the refusal is said once for the hedge, not once a try.
TEST_F(BetfairClosingDutyFakeThreads, ARefusedHedgeRetriesAtMostOnceASecondAndSaysSoOnce) {
    ASSERT_NO_FATAL_FAILURE(hedgeRefusedForFunds(3));
    runner->keepCloseDuties(ledger::CloseEventKind::Report);
    client->ledger().retryCloseDuties();
    ASSERT_TRUE(automationIdle());
    EXPECT_EQ(requestsTo(kPlacePath).size(), 1u) << "tried again within the second";

    for (size_t tries = 2; tries <= 4; ++tries) {
        vornClock::advance(2);
        client->ledger().retryCloseDuties();
        ASSERT_TRUE(waitUntil([&] { return requestsTo(kPlacePath).size() >= tries; })) << "try " << tries;
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_EQ(requestsTo(kPlacePath).size(), tries) << "tried again at the moment of a refusal";
    }
    ASSERT_NO_FATAL_FAILURE(passSeconds(1));
    EXPECT_EQ(requestsTo(kPlacePath).size(), 4u);
    size_t laid = 0;
    for (const FakeBet& bet : fakeBets()) laid += bet.side == "LAY" && bet.price == 3.0 && bet.size == 10;
    EXPECT_EQ(laid, 1u);
    EXPECT_EQ(redLinesWith(*client, {"INSUFFICIENT_FUNDS"}), 1);
    EXPECT_EQ(messageCount(*client, "Failed Order(s)"), 1);
}

// A lay hedge of a back of 10 at 3.00 whose 6 matched is in place when the
// market is suspended (or goes inactive) and the other 4 match: however many
// passes and seconds go by, nothing is placed while the market is not open,
// and the hedge says once that it waits for it. The market opens: the hedge
// lays the 4 at once, and says nothing more.
TEST_F(BetfairClosingDutyFakeThreads, AHedgeHeldByTheMarketSaysSoOnceAndPlacesWhenItOpens) {
    int selection = 760;
    for (const char* status : {"SUSPENDED", "INACTIVE"}) {
        SCOPED_TRACE(status);
        runner = open->addRunner(std::to_string(++selection));
        std::string reference;
        const std::shared_ptr<QLNOrder> back = matchedBack(10, 10, 6, reference);
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(fake->clear());
        ASSERT_NO_FATAL_FAILURE(hedgeLays("6.00", R"({"bets": {"marketId": "1.5", "selectionId": ")" +
                                                      runner->selectionId() + R"(", "price": "3.00"}})"));
        ASSERT_TRUE(fake->clear());

        ASSERT_NO_FATAL_FAILURE(marketStatus(status));
        ASSERT_NO_FATAL_FAILURE(lastFourOfTheBackReported(*back, reference, runner->selectionId()));
        ASSERT_NO_FATAL_FAILURE(passSeconds(3));
        EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "placed while the market is " << status;
        const std::vector<std::string> waits = {std::string("is ") + status, "not open for betting"};
        EXPECT_EQ(redLinesWith(*client, waits), 1) << "the hedge's wait for the market told more than once";

        ASSERT_NO_FATAL_FAILURE(marketStatus("OPEN"));
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_TRUE(automationIdle());
        ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "4.00", "3.00"));
        EXPECT_EQ(redLinesWith(*client, waits), 1);
        ASSERT_TRUE(fake->clear());
    }
}

// A back of 10 at 3.00 matched with its 3-tick stop fired: its lay of 10 at
// 3.15 is live. The trader hedges at 3.00: the hedge cancels the stop's lay
// and takes its close over, and the stream reports that lay cancelled before
// the cancel's reply comes. The stop ends as hedged, told as the hedge's act,
// never as the trader's cancel, and lays nothing again: the hedge's lay of 10
// is the one placement.
TEST_F(BetfairClosingDutyFakeThreads, AHedgeTakingAFiredStopOverIsNotTheTradersCancel) {
    FakeBet stopLay;
    ASSERT_NO_FATAL_FAILURE(stoppedTenWithItsLayLive(stopLay));

    fault(R"({"operation": "cancelOrders", "hold": true})");
    EXPECT_EQ(client->ledger().layHedgeAtPrice(*orders_test::document(kHedgeRequest)),
              "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    const bool held = waitUntil(aReplyHeld);
    // The report comes while the hedge's pass waits for its cancel's reply.
    if (held) streamReport(*client, stopLay.betId, 3.15, 10, 0, stopLay.customerOrderRef, "L", "stop loss", 10);
    control("/_fake/orders/release", "{}");
    ASSERT_TRUE(held) << "the hedge's cancel was never held";
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    ASSERT_TRUE(automationIdle());
    EXPECT_EQ(statusOf(stopLay.betId), "EXECUTION_COMPLETE");
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00", "3.00"));
    EXPECT_EQ(redLinesWith(*client, {"trader's cancel"}), 0) << "the hedge's cancel told as the trader's";
    {
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        const auto stop = runner->noteStopLocked(*original);
        ASSERT_TRUE(stop.has_value());
        EXPECT_EQ(stop->second.end(), ledger::CloseEnd::Hedged);
    }
    // Later passes place nothing more: the stop is the hedge's.
    vornClock::advance(1);
    runner->keepCloseDuties(ledger::CloseEventKind::Report);
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    EXPECT_EQ(requestsTo(kPlacePath).size(), 1u);
}

// A back of 10 at 3.00 matched with a 3-tick stop. A trade at 3.15 fires the
// stop as the trader asks a lay hedge at 3.00: whichever acts first, the other
// counts it, so the lays left standing close the 10 once (the stop's bet, if
// it went first, is cancelled by the hedge or counted by it), never twice.
// The stop plans and files its bet in one hold of the runner's lock: planned
// and filed apart, a hedge that read the position in between laid the 10
// again. No lock or reply of the fake can hold the pass there, so this case
// races the two as a trader's clicks would.
TEST_F(BetfairClosingDutyFakeThreads, AHedgeAskedAsAStopFiresClosesThePositionOnce) {
    ASSERT_NO_FATAL_FAILURE(hedgeablePosition(false));
    {
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        original->toolStopLoss().active(true);
        original->toolStopLoss().ticks(3);
        original->toolStopLoss().type("N");
    }
    ASSERT_TRUE(fake->clear());

    runner->checkPrice(3.15);
    // A hedge asked after the stop filed its lay finds the position covered
    // and places nothing; one asked before places.
    const std::string reply = client->ledger().layHedgeAtPrice(*orders_test::document(kHedgeRequest));
    EXPECT_TRUE(reply == "{ \"respCode\": 0, \"respMsg\": \"Success\" }" ||
                reply.find("cover its position") != std::string::npos)
        << reply;
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    ASSERT_TRUE(automationIdle());
    double laid = 0;
    for (const FakeBet& bet : fakeBets())
        if (bet.side == "LAY") laid += bet.size - bet.sizeCancelled;
    EXPECT_NEAR(laid, 10, 0.001) << "the lays standing after the stop and the hedge";
}

// Two backs of 10 matched on one selection, each with a take-profit and a
// 3-tick stop: 700 at 3.00 (lay 10 at 2.96) and 701 at 3.10 (lay 10 at 3.05).
// A trade at 3.15 fires 700's stop, whose pass cancels its take-profit (the
// reply comes late); meanwhile a trade at 3.25 fires 701's stop, and the
// trader re-prices 701's take-profit to 3.00: its cancel goes through, the
// stream reports the old bet cancelled, and the re-price's reply is held, so
// its replacement is not filed yet. The pass places nothing while the
// re-price is under way; once it ends, the duty cancels the replacement and
// lays the 10 of each stop, never the replacement and a stop both live.
TEST_F(BetfairClosingDutyFakeThreads, AStopPassPlacesNothingWhileARepriceThatBeganDuringItIsUnderWay) {
    position("BACK", 3.0, 2.96, 10, 0, "N", "N", "700");
    position("BACK", 3.1, 3.05, 10, 0, "N", "N", "701");
    const std::shared_ptr<QLNOrder> second = original, repriced = takeProfit;
    ASSERT_TRUE(fake->clear());
    fault(R"({"operation": "cancelOrders", "delay_ms": 3000})");  // the first stop's cancel
    fault(R"({"operation": "cancelOrders", "hold": true})");      // the re-price's

    runner->checkPrice(3.15);
    ASSERT_TRUE(waitUntil([] { return !requestsTo(kCancelPath).empty(); }));
    runner->checkPrice(3.25);
    ASSERT_TRUE(waitUntil([&] {
        return runner_test::stopClosing(*runner, *second);
    }));
    std::thread reprice([&] { client->ledger().repriceBetBG("1.5", runner, {repriced->betId()}, 3.0); });
    const bool held = waitUntil(aReplyHeld);
    // Counted from the hold on (on a slow machine the first stop may have had
    // its reply and laid before the re-price began: no fault of the pass).
    size_t placedWhileHeld = 0;
    if (held) {
        const size_t placedBefore = requestsTo(kPlacePath).size();
        streamReport(*client, repriced->betId(), 3.05, 10, 0, repriced->referenceOrder(), "L", "Tick Offset", 10);
        EXPECT_TRUE(automationIdle());  // the first pass has had its cancel's reply and planned
        placedWhileHeld = requestsTo(kPlacePath).size() - placedBefore;
    }
    control("/_fake/orders/release", "{}");
    reprice.join();
    ASSERT_TRUE(held) << "the re-price's cancel was never held";
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    EXPECT_EQ(placedWhileHeld, 0u) << "a stop bet placed before the re-price filed the bet it replaces";
    std::vector<std::string> live;
    for (const FakeBet& bet : fakeBets())
        if (bet.status == "EXECUTABLE")
            live.push_back(bet.side + " " + AsDecimal(bet.size, true, -1, false) + " @ " + AsLtp(bet.price));
    EXPECT_EQ(live, (std::vector<std::string>{"LAY 10.00 @ 3.15", "LAY 10.00 @ 3.25"}));
}

// The trader moves a closing bet (the hedge's lay, or a fired stop's lay) and
// the move's cancel gets no reply. The move is one event, applied once the
// exchange says how the old bet stands: carried out, the bet goes again at the
// new price and the close goes on, closing nothing twice and ending nothing;
// not carried out, nothing moved, and the trader's later plain cancel of the
// bet (in Quillon, or at Betfair's site, which tells Quillon nothing) ends the
// hedge as a plain cancel does: nothing the trader cancelled is placed again.
TEST_F(BetfairClosingDutyFakeThreads, AMoveWhoseCancelHasNoReplyIsAppliedOnceTheExchangeSays) {
    struct Case {
        const char* name;
        bool stop;           // the stop's lay, else the hedge's
        const char* action;  // of the fake's cancel: "drop" carries it out, "lose" does not
        const char* to;      // the new price
        bool moved;
        bool cancelledElsewhere;  // not moved: the trader's cancel at Betfair's site
        bool unasked;             // the current orders answer 503: nobody says how the bet stands
    } cases[] = {{"TheHedgesLayTheCancelCarriedOut", false, "drop", "3.10", true, false, false},
                 {"TheHedgesLayTheCancelLost", false, "lose", "3.10", false, false, false},
                 {"TheHedgesLayTheCancelLostThenCancelledAtBetfair", false, "lose", "3.10", false, true, false},
                 {"TheHedgesLayTheCancelLostAndUnasked", false, "lose", "3.10", false, true, true},
                 {"TheStopsLayTheCancelCarriedOut", true, "drop", "3.20", true, false, false}};
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!first) {
            ASSERT_NO_FATAL_FAILURE(freshClient());
        }
        first = false;
        double from = 3.0;
        std::string strategy = "hedge";
        if (c.stop) {
            position("BACK", 3.0, 2.96, 10, 0, "N", "N");
            ASSERT_TRUE(fake->clear());
            runner->checkPrice(3.15);
            ASSERT_TRUE(waitUntil([] { return !requestsTo(kPlacePath).empty(); }));
            ASSERT_TRUE(automationIdle());
            ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00", "3.15"));
            reportTakeProfitCancelled();
            from = 3.15;
            strategy = "stop loss";
        } else {
            ASSERT_NO_FATAL_FAILURE(layHedgeAMatchedBack());
        }
        const FakeBet closing = fakeBets().back();
        streamReport(*client, closing.betId, from, 10, 0, closing.customerOrderRef, "L", strategy);
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(fake->clear());

        fault(std::string(R"({"operation": "cancelOrders", "action": ")") + c.action + "\"}");
        if (c.unasked)
            script(R"({"path": "/exchange/betting/rest/v1.0/listCurrentOrders/", "status": 503, "body": "busy"})");
        EXPECT_EQ(client->ledger().repriceBet(*orders_test::document(
                      R"({"betMove": {"marketId": "1.5", "selectionId": "42", "fromPrice": ")" + AsLtp(from) +
                      R"(", "toPrice": ")" + c.to + R"(", "side": "lay"}})")),
                  "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_TRUE(automationIdle());
        ASSERT_NO_FATAL_FAILURE(expectOnePlacementOrNone("LAY", c.moved ? "10.00" : nullptr, c.to,
                                                         "moved a bet the exchange did not cancel"));
        if (c.moved) {
            // The stream reports the old bet cancelled and the new one live.
            const FakeBet replacement = fakeBets().back();
            streamReport(*client, closing.betId, from, 10, 0, closing.customerOrderRef, "L", strategy, 10);
            streamReport(*client, replacement.betId, replacement.price, 10, 0, replacement.customerOrderRef, "L",
                         strategy);
            ASSERT_TRUE(automationIdle());
            ASSERT_TRUE(fake->clear());
            client->ledger().retryCloseDuties();
            runner->keepCloseDuties(ledger::CloseEventKind::Report);
            ASSERT_TRUE(automationIdle());
            EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "closed past flat";
            EXPECT_EQ(redLinesWith(*client, {"no longer closes"}), 0);
            continue;
        }
        EXPECT_EQ(redLinesWith(*client, {"did not move", closing.betId}), 1);
        // The trader cancels the bet that stayed: that ends the hedge.
        ASSERT_TRUE(fake->clear());
        if (c.cancelledElsewhere) {
            int result = 0;
            ASSERT_TRUE(client->ledger().cancelOrders("1.5", closing.betId, result));
        } else {
            client->ledger().cancelBet(*orders_test::document(R"({"bets": [{"marketId": "1.5", "betId": ")" +
                                                              closing.betId + R"("}]})"));
        }
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        streamReport(*client, closing.betId, from, 10, 0, closing.customerOrderRef, "L", strategy, 10);
        ASSERT_TRUE(automationIdle());
        client->ledger().retryCloseDuties();
        runner->keepCloseDuties(ledger::CloseEventKind::Report);
        ASSERT_TRUE(automationIdle());
        EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "placed again what the trader cancelled";
        EXPECT_EQ(redLinesWith(*client, {"A hedge bet on selection 42 was cancelled"}), 1);
    }
}

// A lay hedge of a back of 10 at 3.00, and then the trader's new back on the
// selection. A hedge whose position is flat (its lay matched) had nothing left
// to close: it ends quietly. One whose lay is still live ends with the red
// entry that tells the trader the hedge no longer closes what is left.
TEST_F(BetfairClosingDutyFakeThreads, ANewBetEndsAFlatHedgeQuietly) {
    for (const bool flat : {true, false}) {
        SCOPED_TRACE(flat ? "the hedge matched" : "the hedge live");
        if (!flat) {
            ASSERT_NO_FATAL_FAILURE(freshClient());
        }
        ASSERT_NO_FATAL_FAILURE(layHedgeAMatchedBack());
        const FakeBet hedge = fakeBets().back();
        if (flat) {
            control("/_fake/orders/match", "{\"betId\": \"" + hedge.betId + "\", \"size\": 10}");
            runner_test::addMatch(*runner, "lay", 3.0, 10);
        }
        streamReport(*client, hedge.betId, 3.0, 10, flat ? 10 : 0, hedge.customerOrderRef, "L", "hedge");
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(fake->clear());

        streamReport(*client, "900", 3.2, 5, 0, "QLNREF900");
        ASSERT_TRUE(automationIdle());
        EXPECT_EQ(redLinesWith(*client, {"was placed after the hedge"}), flat ? 0 : 1);
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        EXPECT_FALSE(runner->hedgeClose().has_value()) << "the trader's own bet is theirs to look after";
    }
}

// A hedge of part of the position (a lay of 9 of a back of 10 at 3.00 whose
// take-profit lay of 8 at 2.96 is live) keeps its part as a duty. Its cancel of
// the take-profit is carried out without a reply and the current orders do not
// answer: the take-profit counts as it stood, so the hedge lays only what
// closes the rest. Once the exchange says the take-profit is gone, the duty
// lays what is left of its 9, never past flat. The trader's cancel of the
// hedge's lay ends the duty as it ends a whole hedge's.
TEST_F(BetfairClosingDutyFakeThreads, AHedgeOfPartOfThePositionKeepsItsPart) {
    for (const bool cancelledByTrader : {false, true}) {
        SCOPED_TRACE(cancelledByTrader ? "the trader cancels the hedge's lay" : "the duty closes its part");
        if (cancelledByTrader) {
            ASSERT_NO_FATAL_FAILURE(freshClient());
        }
        position("BACK", 3.0, 2.96, 8, 0, "N", "N");
        {
            std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
            original->toolStopLoss().active(false);
        }
        fault(R"({"operation": "cancelOrders", "action": "drop"})");
        ASSERT_TRUE(fake->clear());
        script(R"({"path": "/exchange/betting/rest/v1.0/listCurrentOrders/", "times": -1, "status": 503,
                   "body": "busy"})");
        EXPECT_EQ(client->ledger().hedge(*orders_test::document(
                      R"({"bets": {"marketId": "1.5", "selectionId": "42", "price": "3.00", "side": "LAY",
                          "amount": "9", "type": "hedge"}})")),
                  "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_TRUE(automationIdle());
        const std::vector<std::string> placed = bodiesTo(kPlacePath);
        ASSERT_EQ(placed.size(), 1u);
        const FakeBet hedge = fakeBets().back();
        ASSERT_EQ(hedge.side, "LAY");
        ASSERT_LT(hedge.size, 3.0) << "the take-profit counts as it stood";
        streamReport(*client, hedge.betId, 3.0, hedge.size, 0, hedge.customerOrderRef, "L", "hedge");
        if (cancelledByTrader) {
            client->ledger().cancelBet(*orders_test::document(R"({"bets": [{"marketId": "1.5", "betId": ")" +
                                                              hedge.betId + R"("}]})"));
            ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
            streamReport(*client, hedge.betId, 3.0, hedge.size, 0, hedge.customerOrderRef, "L", "hedge",
                         hedge.size);
        }
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(fake->clear());  // the current orders answer again: the take-profit is gone

        client->ledger().retryCloseDuties();
        runner->keepCloseDuties(ledger::CloseEventKind::Report);
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        const char* rest = cancelledByTrader ? nullptr : "";
        const std::string left = AsDecimal(9 - hedge.size, true, -1, false);
        ASSERT_NO_FATAL_FAILURE(expectOnePlacementOrNone("LAY", rest ? left.c_str() : nullptr, "3.00",
                                                         "a duty the trader ended still closed"));
        EXPECT_EQ(redLinesWith(*client, {"A hedge bet on selection 42 was cancelled"}), cancelledByTrader ? 1 : 0);
        ASSERT_TRUE(fake->clear());
        client->ledger().retryCloseDuties();
        runner->keepCloseDuties(ledger::CloseEventKind::Report);
        ASSERT_TRUE(automationIdle());
        EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "closed past its part";
    }
}

// A hedge of part of the position leaves every bet its stop. A back of 10 at
// 3.00 with a 3-tick stop (fires at 3.15), alone or with a second back of 10
// that has no tools, and a lay hedge at 3.00 of part of it that matches. A
// stop armed when the hedge comes fires on a later trade past it and lays what
// the close plans over the whole selection (the hedge and the trader's own
// back counted): never past flat, never nothing. A stop that had fired, its
// lay live, keeps that lay: the hedge neither cancels it nor says it does
// (and, when that lay already closes the position, the hedge is refused at
// once). Either way quitting still names the stop.
TEST_F(BetfairClosingDutyFakeThreads, AHedgeOfPartOfThePositionLeavesTheStopsArmed) {
    struct Case {
        const char* name;
        int backs;          // backs of 10 at 3.00; the first has the stop
        bool fired;         // the stop fired (its lay of 10 at 3.15 live) before the hedge
        const char* part;   // the hedge's amount
        double stopLays;    // what the stop lays on the trade past it after the hedge
        bool covered;       // the stop's live lay already closes the position: the hedge is refused
    } const cases[] = {
        {"one back, stop armed", 1, false, "5", 5, false},
        {"two backs, stop armed", 2, false, "5", 10, false},
        {"one back, stop fired", 1, true, "5", 0, true},
        {"two backs, stop fired", 2, true, "5", 0, false},
        {"two backs, stop fired, a part larger than its lay", 2, true, "15", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(freshClient());
        control("/_fake/orders/reset", "{}");
        std::vector<std::shared_ptr<QLNOrder>> backs;
        for (int i = 0; i < c.backs; ++i) {
            std::string reference;
            backs.push_back(matchedBack(10, 10, 10, reference));
        }
        {
            std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
            backs[0]->toolStopLoss().active(true);
            backs[0]->toolStopLoss().ticks(3);
            backs[0]->toolStopLoss().type("N");
        }
        ASSERT_TRUE(automationIdle());
        std::string stopLay;
        if (c.fired) {
            ASSERT_TRUE(fake->clear());
            runner->checkPrice(3.15);
            ASSERT_TRUE(automationIdle());
            ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00", "3.15"));
            const FakeBet lay = fakeBets().back();
            stopLay = lay.betId;
            streamReport(*client, lay.betId, 3.15, 10, 0, lay.customerOrderRef, "L", "stop loss");
            ASSERT_TRUE(automationIdle());
        }
        ASSERT_TRUE(fake->clear());
        const std::string reply = client->ledger().hedge(*orders_test::document(
            std::string(R"({"bets": {"marketId": "1.5", "selectionId": "42", "price": "3.00",)") +
            R"( "side": "LAY", "amount": ")" + c.part + R"(", "type": "hedge"}})"));
        if (c.covered)
            EXPECT_NE(reply.find("-1001, \"respMsg\": \"Quillon did not hedge: the matched bets and the closing "
                                 "bets still live on selection 42"),
                      std::string::npos)
                << reply;
        else
            EXPECT_EQ(reply, "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_TRUE(automationIdle());
        for (const FakeBet& bet : fakeBets()) {
            if (bet.side != "LAY" || bet.price != 3.0) continue;
            control("/_fake/orders/match", "{\"betId\": \"" + bet.betId + "\", \"size\": " + AsString(bet.size) + "}");
            runner_test::addMatch(*runner, "lay", 3.0, bet.size);
            streamReport(*client, bet.betId, 3.0, bet.size, bet.size, bet.customerOrderRef, "L", "hedge");
        }
        ASSERT_TRUE(automationIdle());
        const std::string quitting = BetfairLedger::quitWarning();
        EXPECT_NE(quitting.find("the stop loss of " + backs[0]->asBetDescription()), std::string::npos)
            << quitting;
        if (c.fired) {
            for (const FakeBet& bet : fakeBets())
                if (bet.betId == stopLay) {
                    EXPECT_EQ(bet.sizeCancelled, 0) << "the hedge cancelled the stop's lay";
                }
            for (const std::string& line : messages(*client))
                EXPECT_EQ(line.find("to cancel on selection 42: " + stopLay), std::string::npos) << line;
        }

        // What the close plans for the stop over the book as it stands: the
        // backs, the hedge's matched lay, and the stop's live lay.
        ledger::CloseTerms stop;
        stop.measure = ledger::Measure::Stake;
        stop.side = ledger::Side::Lay;
        stop.price = 3.15;
        stop.bets.push_back({backs[0]->betId(), ledger::Side::Back, ledger::Measure::Stake, 1000, 3.0, 0, 3.0});
        ledger::Selection selection;
        for (const FakeBet& bet : fakeBets()) {
            const int64_t standing = std::llround((bet.size - bet.sizeCancelled) * 100);
            const ledger::Side side = bet.side == "BACK" ? ledger::Side::Back : ledger::Side::Lay;
            if (bet.price == 3.15) {
                stop.bets.push_back({bet.betId, side, ledger::Measure::Stake, 0, 3.15, standing, 3.15});
                selection.open.push_back({side, 3.15, standing, bet.betId});
            } else {
                selection.matched.count(side, bet.price, double(standing));
            }
        }
        const ledger::ClosePlan plan = ledger::PlanClose(stop, selection);
        EXPECT_EQ(plan.placement ? plan.placement->stakeCents : 0, std::llround(c.stopLays * 100));

        ASSERT_TRUE(fake->clear());
        runner->checkPrice(3.2);
        ASSERT_TRUE(automationIdle());
        client->ledger().retryCloseDuties();
        runner->keepCloseDuties(ledger::CloseEventKind::Report);
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        const std::string lays = AsDecimal(c.stopLays, true, -1, false);
        EXPECT_NO_FATAL_FAILURE(expectOnePlacementOrNone("LAY", c.stopLays > 0 ? lays.c_str() : nullptr, "3.15",
                                                         "the stop laid again what its live lay closes"));
        double laid = 0;
        for (const FakeBet& bet : fakeBets())
            if (bet.side == "LAY") laid += bet.size - bet.sizeCancelled;
        EXPECT_LE(laid, 10.0 * c.backs + 0.001) << "laid past flat";
    }
}

// What quitting names on the terminal: a stop loss armed on a matched bet, one
// that fired and is closing, and a hedge keeping its close; nothing while no
// stop or close is open.
TEST_F(BetfairClosingDutyFakeThreads, QuittingNamesEveryArmedStopAndOpenClose) {
    EXPECT_EQ(BetfairLedger::quitWarning(), "");
    position("BACK", 3.0, 2.96, 10, 0, "N", "N", "700");
    const std::string closing = original->asBetDescription();
    position("BACK", 3.1, 3.05, 10, 0, "N", "N", "701");
    const std::string armed = original->asBetDescription();
    ASSERT_TRUE(fake->clear());
    runner->checkPrice(3.15);  // past the first stop only
    ASSERT_TRUE(waitUntil([] { return !requestsTo(kPlacePath).empty(); }));
    ASSERT_TRUE(automationIdle());
    std::shared_ptr<BetfairRunner> hedged = open->addRunner("43");
    {
        std::lock_guard<VORNRecursiveMutex> hold(hedged->runnerLock);
        keepHedge(*hedged, {});
    }
    const std::string text = BetfairLedger::quitWarning();
    EXPECT_EQ(text.rfind("Quillon quits with these stop losses and closes still open", 0), 0u) << text;
    for (const std::string& named : {"the stop loss of " + closing + " (closing)",
                                     "the stop loss of " + armed + " (armed)",
                                     std::string("hedge LAY @ 3.00 of selection 43")})
        EXPECT_NE(text.find(named), std::string::npos) << named << "\n" << text;
}

// The market settles while two stops are armed on matched backs, one with its
// take-profit lay live, one with no take-profit: the closed market ends both
// as it ends a fired one, and one red entry names them. A trade past both
// stops after it fires neither and places nothing; quitting names neither.
TEST_F(BetfairClosingDutyFakeThreads, AClosedMarketEndsItsArmedStopsWithOneEntry) {
    position("BACK", 3.0, 2.96, 10, 0, "N", "N", "700");
    const std::string withTakeProfit = original->asBetDescription();
    original = open->addBet(*runner, "701", "BACK", 3.1, 10, 10);
    runner_test::addMatch(*runner, "back", 3.1, 10);
    {
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        original->toolStopLoss().active(true);
        original->toolStopLoss().ticks(3);
        original->toolStopLoss().type("N");
    }
    const std::string bare = original->asBetDescription();
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(fake->clear());

    const std::string settled =
        R"({"id": "1.5", "marketDefinition": {"status": "CLOSED", "runners": [{"id": 42, "status": "LOSER"}]}})";
    ASSERT_TRUE(runner_test::withMembers(
        settled, [&](vornXMLNodeIterator& it) { return open->book->fromJsonStreamMarketChange(it); }));
    ASSERT_TRUE(automationIdle());
    EXPECT_EQ(redLinesWith(*client, {"stop loss of " + withTakeProfit, "stop loss of " + bare, "has closed"}), 1);
    EXPECT_EQ(BetfairLedger::quitWarning(), "") << "a stop of the closed market is still listed";

    runner->checkPrice(3.3);
    client->ledger().retryCloseDuties();
    ASSERT_TRUE(automationIdle());
    EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "sent to a closed market";
    EXPECT_EQ(redLinesWith(*client, {"stop loss of", "could not close"}), 1) << "said again after a trade";
    EXPECT_EQ(BetfairLedger::quitWarning(), "");
}

// A lay hedge of a matched back is refused for want of funds, every time,
// and the market closes: the hedge ends with it. One placement in all, one
// red entry names the hedge and the closed market, and quitting names nothing.
TEST_F(BetfairClosingDutyFakeThreads, AClosedMarketEndsAHedgeRefusedForFunds) {
    ASSERT_NO_FATAL_FAILURE(hedgeRefusedForFunds(100));
    ASSERT_NE(BetfairLedger::quitWarning().find("hedge LAY @ 3.00 of selection 42"), std::string::npos)
        << "the refused hedge is not open";

    ASSERT_NO_FATAL_FAILURE(marketStatus("CLOSED"));
    ASSERT_NO_FATAL_FAILURE(passSeconds(3));
    EXPECT_EQ(requestsTo(kPlacePath).size(), 1u) << "sent to a closed market";
    EXPECT_EQ(redLinesWith(*client, {"hedge LAY @ 3.00 of selection 42", "has closed"}), 1);
    EXPECT_EQ(BetfairLedger::quitWarning(), "");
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

    EXPECT_EQ(client->ledger().layHedgeAtPrice(*orders_test::document(
                  R"({"bets": {"marketId": "1.5", "selectionId": "42", "price": "3.00"}})")),
              "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    ASSERT_TRUE(automationIdle());  // the hedge's record places in its pass
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00", "3.00"));
    EXPECT_EQ(statusOf(takeProfit->betId()), "EXECUTION_COMPLETE");
}

const LateTruth kLateTruths[] = {
    {"CancelledByHand",  // the stop's own cancel then meets BET_TAKEN_OR_LAPSED
     [](BetfairClosingDutyFakeThreads& test) {
         int result = 0;
         auto report = test.client->ledger().cancelOrders("1.5", test.takeProfit->betId(), result);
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
         test.client->ledger().repriceBetBG("1.5", test.runner, {test.takeProfit->betId()}, 2.94);
         ASSERT_EQ(BetfairClosingDutyFakeThreads::betsAtTheFake(), 2u) << "the take-profit and its replacement";
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, BetfairClosingDutyLateFakeThreads, ::testing::ValuesIn(kLateTruths),
                         [](const ::testing::TestParamInfo<LateTruth>& info) { return std::string(info.param.name); });

}  // namespace

// Twenty stops fire at once while placeOrders hangs and no thread can be
// started: each closing bet goes to an order worker started with the
// program, and when the hang ends every stop has placed its lay, once; the
// automation says nothing in red of threads. Twenty markets' stops each start
// at once; twenty stops of one market pass their market's bound and queue,
// and the passes beyond its queue, refused, start again at the next loop turn.
// (The stops' bets went to a pool of the automation's own that started a
// thread only when a job came: none could start, no stop was ever placed, not
// at the next prices either, and each post said so again in red.)
TEST_F(BetfairClosingDutyFakeThreads, StopsFiringWhileNoThreadCanStartArePlacedOnceTheHangEnds) {
    constexpr int kStops = 20;
    struct Restored {
        ~Restored() { vornRefuseThreads(false); }
    } restored;
    // As the program starts them.
    ASSERT_GT(BetfairOrderWorkers::instance().prestart(), 0);
    ASSERT_EQ(BetfairRunnerWorkers::instance().prestart(), BetfairRunnerWorkers::kMaxThreads);
    for (const bool oneMarket : {false, true}) {
        SCOPED_TRACE(oneMarket ? "20 stops of one market" : "a stop in each of 20 markets");
        freshClient();
        std::vector<std::unique_ptr<orders_test::OpenMarket>> markets;
        std::vector<std::shared_ptr<BetfairRunner>> stopped;
        for (int index = 0; index < kStops; ++index) {
            if (!oneMarket)
                markets.push_back(std::make_unique<orders_test::OpenMarket>("1." + std::to_string(600 + index), client));
            orders_test::OpenMarket& market = oneMarket ? *open : *markets.back();
            stopped.push_back(market.addRunner(std::to_string(100 + index)));
            const std::shared_ptr<QLNOrder> back =
                market.addBet(*stopped.back(), std::to_string(7000 + index), "BACK", 3.0, 10, 10);
            runner_test::addMatch(*stopped.back(), "back", 3.0, 10);
            std::lock_guard<VORNRecursiveMutex> hold(stopped.back()->runnerLock);
            back->toolStopLoss().active(true);
            back->toolStopLoss().ticks(3);
            back->toolStopLoss().type("N");
        }
        ASSERT_TRUE(fake->clear());
        fault(R"({"operation": "placeOrders", "hold": true, "times": 20})");
        vornRefuseThreads(true);
        for (const std::shared_ptr<BetfairRunner>& each : stopped) each->checkPrice(3.15);
        EXPECT_TRUE(waitUntil([] { return aReplyHeld(); }, 3000)) << "no stop's lay reached the exchange";
        // Prices go on meanwhile; then the hang ends, the loop turns, and the prices still come.
        for (const std::shared_ptr<BetfairRunner>& each : stopped) each->checkPrice(3.2);
        control("/_fake/orders/clear_faults", "{}");
        for (int turn = 0; turn < 3 && bodiesTo(kPlacePath).size() < size_t(kStops); ++turn) {
            EXPECT_TRUE(automationIdle());
            vornClock::advance(1);
            client->ledger().retryCloseDuties();
            for (const std::shared_ptr<BetfairRunner>& each : stopped) each->checkPrice(3.2);
        }
        EXPECT_TRUE(waitUntil([] { return bodiesTo(kPlacePath).size() >= size_t(kStops); }, 5000))
            << bodiesTo(kPlacePath).size() << " of " << kStops << " stops placed";
        EXPECT_TRUE(automationIdle());
        EXPECT_TRUE(orders_test::waitForOrderThreads(*client));
        std::set<std::string> placedFor;
        for (const std::string& body : bodiesTo(kPlacePath)) {
            EXPECT_NE(body.find("\"LAY\""), std::string::npos) << body;
            const size_t at = body.find("\"selectionId\"");
            if (at != std::string::npos) placedFor.insert(body.substr(at, 20));
        }
        EXPECT_EQ(placedFor.size(), size_t(kStops)) << "a stop was not placed";
        EXPECT_EQ(bodiesTo(kPlacePath).size(), size_t(kStops)) << "a stop placed twice";
        EXPECT_EQ(redLinesWith(*client, {"No automation thread"}), 0);
        vornRefuseThreads(false);
        markets.clear();
    }
}

// A back of 10 at 3.00 with a 3-tick stop, 6 matched; the stream's report of
// the 4 cancelled names no average price. The stop still fires at 3.15 and
// lays there: a matched stake read as matched at 0 left the stop unarmed (and
// a stop already fired then laid 3 ticks above 0, at 1.04, where a lay closes
// nothing while the market trades near 3).
TEST_F(BetfairClosingDutyFakeThreads, AReportWithoutItsAveragePriceKeepsTheStopsPrice) {
    std::shared_ptr<QLNOrder> back;
    std::string reference;
    ASSERT_NO_FATAL_FAILURE(stoppedBackSixMatched("1150", back, reference));
    ASSERT_TRUE(fake->clear());
    std::string cancelled = orderChange(back->betId(), 3.0, 10, 6, reference, "B", "original", 4, "1150");
    const size_t average = cancelled.find("\"avp\": ");
    ASSERT_NE(average, std::string::npos);
    cancelled.erase(average, cancelled.find(", ", average) + 2 - average);
    auto doc = orders_test::document(cancelled);
    vornXMLNodeIterator members(doc->root);
    client->processMarketOrderChange("1.5", members, true, "");
    ASSERT_TRUE(automationIdle());

    runner->checkPrice(3.15);
    ASSERT_TRUE(waitUntil([] { return !requestsTo(kPlacePath).empty(); })) << "the stop laid nothing";
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    EXPECT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "6.00", "3.15"));
}

// A back of 10 at 3.00 of which 6 are matched, its 3-tick stop fires at 3.15.
// The trader cancels the stop's lay where the cancel cannot reach it: its
// placement still at the exchange (no bet id yet) when the lays are
// cancelled, or the lay live and its cancel by id not sent as the session
// has ended. The cancel ends the stop (nothing more is laid), the lay stays
// live at Betfair, and what the trader reads is true of it: the stop's entry
// says a bet the cancel could not reach stays as it is, and the cancel's own
// entry names the lay as not cancelled.
TEST_F(BetfairClosingDutyFakeThreads, ATradersCancelThatMissesTheStopsLaySaysSo) {
    int selectionNumber = 1190;
    const struct {
        const char* name;
        bool inFlight;  // else: the session ended
        const char* notCancelled;
    } cases[] = {{"the lay on its way", true, "has not given their bet ids yet"},
                 {"the session ended", false, "did not send the cancel request"}};
    for (const auto& c : cases) {  // the session's end last: nothing logs in again
        SCOPED_TRACE(c.name);
        const std::string selection = std::to_string(selectionNumber++);
        std::shared_ptr<QLNOrder> back;
        std::string reference;
        FakeBet stopLay;
        if (c.inFlight) {
            ASSERT_NO_FATAL_FAILURE(stoppedBackSixMatched(selection, back, reference));
            ASSERT_TRUE(fake->clear());
            fault(R"({"operation": "placeOrders", "hold": true})");
            runner->checkPrice(3.15);
            ASSERT_TRUE(waitUntil(aReplyHeld));
            client->ledger().cancelBetsOnSide(*orders_test::document(
                R"({"bets": {"marketId": "1.5", "selectionId": ")" + selection + R"(", "side": "lay"}})"));
            control("/_fake/orders/release", "{}");
            ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
            ASSERT_TRUE(automationIdle());
            stopLay = fakeBets().back();
        } else {
            ASSERT_NO_FATAL_FAILURE(stopFiredWithItsLayLive(selection, back, reference, stopLay));
            control("/_fake/sessions/end", "{}");
            client->getCurrentOrders();  // refused for the session: the client finds it ended
            ASSERT_FALSE(client->isLoggedIn());
            client->ledger().cancelBet(*orders_test::document(R"({"bets": [{"marketId": "1.5", "betId": ")" +
                                                              stopLay.betId + R"("}]})"));
            ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
            ASSERT_TRUE(automationIdle());
        }
        ASSERT_EQ(stopLay.side, "LAY");
        EXPECT_EQ(statusOf(stopLay.betId), "EXECUTABLE") << "the stop's lay";
        {
            std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
            EXPECT_EQ(runner->stopStage(*back), BetfairRunner::StopStage::Done);
        }
        EXPECT_EQ(redLinesWith(*client, {"stop-loss bets of " + back->asBetDescription(), "no longer closes",
                                         "could not reach", "stays at Betfair as it is"}),
                  1);
        EXPECT_EQ(redLinesWith(*client, {"those placed"}), 0) << "a red entry says the cancel covered the lay";
        EXPECT_EQ(redLinesWith(*client, {c.notCancelled}), 1) << "the cancel's own entry";
        ASSERT_TRUE(fake->clear());
    }
}
