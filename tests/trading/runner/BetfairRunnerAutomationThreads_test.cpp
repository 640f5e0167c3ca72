// Order automation: take-profit orders as the original bet matches, stop
// losses and the stop entry on price changes, completion of follow-ups. The
// automation starts threads, so every test here is a Threads test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "exchange/client/BetfairNG.h"
#include "exchange/model/LadderTestSupport.h"
#include "foundation/vornThread.h"
#include "trading/market/BetfairMarket.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/book/BetfairMarketBookTestSupport.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/RunnerTestSupport.h"
#include "support/MadeOrder.h"

using namespace runner_test;
using ladder_test::ScopedRate;

namespace {

class AutomationThreads : public ::testing::Test {
protected:
    AutomationThreads() {
        runner->marketId("1.234");
        runner->selectionId("55");
        operations.install();
    }

    // An original bet with a take-profit record of `ticks` ticks and `type`.
    std::shared_ptr<QLNOrder> withTakeProfit(const BetfairOrder& placed, int ticks, const char* type) {
        auto original = bindTool(*runner, placed);
        original->toolTickOffset().active(true);
        original->toolTickOffset().ticks(ticks);
        original->toolTickOffset().type(type);
        return original;
    }
    std::shared_ptr<QLNOrder> withStopLoss(const BetfairOrder& placed, int ticks, const char* type) {
        auto original = bindTool(*runner, placed);
        original->toolStopLoss().active(true);
        original->toolStopLoss().ticks(ticks);
        original->toolStopLoss().type(type);
        // The take-profits these tests give it (tool off) close by stake.
        original->toolTickOffset().type("N");
        runner->stopSettingChanged(*original);  // as the page tells the runner of it
        return original;
    }
    // A back of 10 at 3.00 (bet `id`, reference "QLN" + id) fully matched,
    // with a `ticks`-tick type-N stop and two take-profits filed under it
    // (references "QLN" + id + "a" and "b"): the first, a lay of `firstSize` at
    // 2.50 (bet id + "1"), reported live.
    std::shared_ptr<QLNOrder> backWithTwoTakeProfits(const std::string& id, int ticks, double firstSize) {
        auto original = withStopLoss(streamOrder(id, "BACK", 3.0, 10, 10, 3.0, "QLN" + id), ticks, "N");
        original->betFullyMatchedTimeNow();
        runner->fileFollowUp(*original, "QLN" + id + "a");
        runner->fileFollowUp(*original, "QLN" + id + "b");
        bindTool(*runner, streamOrder(id + "1", "LAY", 2.5, firstSize, 0, 0, "QLN" + id + "a"), "Tick Offset", id);
        return original;
    }
    std::vector<SentOrder> sentAfterThreads() {
        EXPECT_TRUE(waitForRunnerThreads());
        return operations.sent();
    }
    // A trade at 3.15, past a 3-tick stop of a back at 3.00: the stop lays the 4
    // the take-profits left open, and nothing else is sent.
    void expectTheStopLaysFour() {
        runner->ltp.store(3.15);
        runner->notifyLtpChanged();
        const std::vector<SentOrder> sent = sentAfterThreads();
        ASSERT_EQ(sent.size(), 1u) << "the stop fires";
        EXPECT_EQ(sent[0].strategy + " " + sent[0].side, "stop loss lay");
        EXPECT_NEAR(sent[0].size, 4, 1e-9) << "the 4 its take-profits left open";
        EXPECT_NEAR(sent[0].price, 3.15, 1e-9);
    }

    RunnerThreadsGuard guard;  // destroyed last: waits for the threads
    ScopedRate rate{1.0};
    RecordingOperations operations;
    std::shared_ptr<BetfairRunner> runner = BetfairRunner::create();
};

}  // namespace

// ---- take-profit ---------------------------------------------------------------------------

TEST_F(AutomationThreads, FullyMatchedBackPlacesOneTakeProfitLay) {
    auto original = withTakeProfit(streamOrder("100", "BACK", 3.0, 10, 0, 0, "QLN1"), 25, "H");
    report(*runner, streamOrder("100", "BACK", 3.0, 10, 10, 3.0, "QLN1"));
    const std::vector<SentOrder> sent = sentAfterThreads();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].call, "placeOrders");
    EXPECT_EQ(sent[0].marketId, "1.234");
    EXPECT_EQ(sent[0].side, "lay");
    EXPECT_DOUBLE_EQ(sent[0].size, 12) << "(20 + 10) / 2.5";
    EXPECT_DOUBLE_EQ(sent[0].price, 2.5);
    EXPECT_EQ(sent[0].strategy, "Tick Offset");
    EXPECT_EQ(sent[0].originalBetId, "100");
    EXPECT_FALSE(sent[0].tickOffsetActive);

    EXPECT_DOUBLE_EQ(original->toPlaced(), 12);
    EXPECT_TRUE(original->originalBetFullyMatched());
    EXPECT_GT(original->betFullyMatchedTime(), 0);
    EXPECT_GT(original->betTickOffsetInitialTime(), 0);
    ASSERT_EQ(runner->followUpsOf(*original).size(), 1u);
    EXPECT_EQ(runner->followUpsOf(*original)[0], sent[0].reference);
    ASSERT_EQ(runner->preOrders.size(), 1u) << "filed as a pre-order until the stream reports it";
    EXPECT_EQ(runner->preOrderMap.count(sent[0].reference), 1u);

    report(*runner, streamOrder("100", "BACK", 3.0, 10, 10, 3.0, "QLN1"));
    EXPECT_EQ(sentAfterThreads().size(), 1u) << "nothing more is due";
}

// Part-matches of 0.60, 0.50 and 0.50 with stakes below 1.00 refused at the
// take-profit price: the first waits, the second closes the 1.10 matched, the
// third waits. No take-profit stake exceeds what is matched and not closed.
TEST_F(AutomationThreads, TakeProfitsNeverRoundUpPastTheMatchedSize) {
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    const std::string table =
        R"({"2.96": [{"from": 0, "to": 0.999, "status": "blocked"}, {"from": 1, "to": 10000, "status": "allowed"}]})";
    ASSERT_TRUE(withMembers(table, [&](vornXMLNodeIterator& it) { return client->betRestrictions.fromJson(it); }));
    auto original = withTakeProfit(streamOrder("130", "BACK", 3.0, 10, 0, 0), 2, "N");
    for (double matched : {0.6, 1.1, 1.6}) {
        report(*runner, streamOrder("130", "BACK", 3.0, 10, matched, 3.0));
        ASSERT_TRUE(waitForRunnerThreads());
    }
    const std::vector<SentOrder> sent = sentAfterThreads();
    client->betRestrictions.clear();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_DOUBLE_EQ(sent[0].size, 1.1);
    EXPECT_DOUBLE_EQ(sent[0].price, 2.96);
    EXPECT_DOUBLE_EQ(original->toPlaced(), 1.1);
}

TEST_F(AutomationThreads, EachNewlyMatchedPartGetsItsOwnTakeProfit) {
    struct Case {
        const char* type;
        double firstStake, secondStake;
    } cases[] = {
        {"H", 6, 6},                // (10 + 5) / 2.5, then 12 - 6
        {"Z", 6.66, 6.67},          // 10 / 1.5 toward zero to the cent, then 13.33 - 6.66
        {"N", 5, 5},                // matched size less the matched follow-ups
    };
    int bet = 110;
    for (const Case& c : cases) {
        const std::string betId = std::to_string(bet++);
        const size_t before = operations.sent().size();
        auto original = withTakeProfit(streamOrder(betId, "BACK", 3.0, 10, 0, 0), 25, c.type);
        report(*runner, streamOrder(betId, "BACK", 3.0, 10, 5, 3.0));
        ASSERT_TRUE(waitForRunnerThreads());
        report(*runner, streamOrder(betId, "BACK", 3.0, 10, 10, 3.0));
        const std::vector<SentOrder> sent = sentAfterThreads();
        ASSERT_EQ(sent.size(), before + 2) << c.type;
        EXPECT_NEAR(sent[before].size, c.firstStake, 1e-9) << c.type;
        EXPECT_NEAR(sent[before + 1].size, c.secondStake, 1e-9) << c.type;
        EXPECT_NEAR(original->toPlaced(), c.firstStake + c.secondStake, 1e-9) << c.type;
        EXPECT_EQ(runner->followUpsOf(*original).size(), 2u);
    }
}

TEST_F(AutomationThreads, NetTakeProfitCoversLaterMatchesAfterEarlierOnesFilled) {
    // Type N: half matched, its take-profit fills, then the rest matches: the
    // rest needs its own take-profit of 5.
    auto original = withTakeProfit(streamOrder("115", "BACK", 3.0, 10, 0, 0), 25, "N");
    report(*runner, streamOrder("115", "BACK", 3.0, 10, 5, 3.0));
    std::vector<SentOrder> sent = sentAfterThreads();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_DOUBLE_EQ(sent[0].size, 5);
    // The stream reports the take-profit, fully matched.
    BetfairOrder filled = streamOrder("116", "LAY", 2.5, 5, 5, 2.5, sent[0].reference);
    bindTool(*runner, filled, "Tick Offset", "115");
    EXPECT_DOUBLE_EQ(runner->calculateBetNet(original.get()), 0);

    report(*runner, streamOrder("115", "BACK", 3.0, 10, 10, 3.0));
    sent = sentAfterThreads();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_DOUBLE_EQ(sent[1].size, 5);
    EXPECT_DOUBLE_EQ(original->toPlaced(), 10);
}

TEST_F(AutomationThreads, LayOriginalTakesProfitByBacking) {
    withTakeProfit(streamOrder("120", "LAY", 3.0, 10, 0, 0), 20, "H");
    report(*runner, streamOrder("120", "LAY", 3.0, 10, 10, 3.0));
    const std::vector<SentOrder> sent = sentAfterThreads();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].side, "back");
    EXPECT_DOUBLE_EQ(sent[0].price, 4.0);
    EXPECT_DOUBLE_EQ(sent[0].size, 7.5) << "(-20 - 10) / 4, absolute";
}

TEST_F(AutomationThreads, NoTakeProfitAfterTheStopFiredOrForInactiveOrders) {
    auto stopped = withTakeProfit(streamOrder("130", "BACK", 3.0, 10, 0, 0), 25, "H");
    stopped->toolStopLoss().active(true);
    stopped->toolStopLoss().ticks(5);
    runner->ltp.store(3.3);  // past its stop at 3.25: it fires as the match is reported
    auto inactive = withTakeProfit(streamOrder("131", "BACK", 3.0, 10, 0, 0), 25, "H");
    inactive->isActive(false);
    auto foreign = bindTool(*runner, streamOrder("132", "BACK", 3.0, 10, 0, 0));  // no tool records
    report(*runner, streamOrder("130", "BACK", 3.0, 10, 10, 3.0));
    report(*runner, streamOrder("131", "BACK", 3.0, 10, 10, 3.0));
    report(*runner, streamOrder("132", "BACK", 3.0, 10, 10, 3.0));
    report(*runner, streamOrder("999", "BACK", 3.0, 10, 10, 3.0));  // unknown to the runner
    // The fired stop's duty closes the new match with a stop-loss bet; no take-profit goes out.
    for (const SentOrder& sent : sentAfterThreads()) EXPECT_EQ(sent.strategy, "stop loss");
    EXPECT_FALSE(stopped->originalBetFullyMatched()) << "the bookkeeping follows the take-profit test";
    EXPECT_EQ(foreign->betfairOrder()->sizeMatched, 10);
}

TEST_F(AutomationThreads, ReportedBetIsBoundByItsReferenceFirstTime) {
    auto tool = std::make_shared<QLNOrder>();
    tool->isActive(true);
    tool->referenceOrder("QLN5");
    runner->toolOrders.push_back(tool);
    runner->toolMap["QLN5"] = tool;
    report(*runner, streamOrder("140", "BACK", 3.0, 10, 0, 0, "QLN5"));
    EXPECT_EQ(tool->betId(), "140");
    EXPECT_EQ(runner->betFromId("140"), tool);
    EXPECT_EQ(runner->betFromId("QLN5"), tool);
    EXPECT_EQ(runner->betFromId("nope"), nullptr);
}

// ---- follow-ups completing their original bet --------------------------------------------------

TEST_F(AutomationThreads, TakeProfitsCompleteTheOriginalOnlyWhenAllAreMatched) {
    auto original = backWithTwoTakeProfits("600", 5, 6);
    bindTool(*runner, streamOrder("6002", "LAY", 2.5, 6, 0, 0, "QLN600b"), "Tick Offset", "600");

    report(*runner, streamOrder("6001", "LAY", 2.5, 6, 6, 2.5, "QLN600a"));
    EXPECT_FALSE(original->tickOffsetComplete()) << "the second take-profit is not matched";
    EXPECT_EQ(stopStage(*runner, *original), BetfairRunner::StopStage::Armed);
    EXPECT_GT(original->betTickoffsetFinalMatchTime(), 0);
    report(*runner, streamOrder("6002", "LAY", 2.5, 6, 3, 2.5, "QLN600b"));
    EXPECT_FALSE(original->tickOffsetComplete());
    report(*runner, streamOrder("6002", "LAY", 2.5, 6, 6, 2.5, "QLN600b"));
    EXPECT_TRUE(original->tickOffsetComplete());
    EXPECT_EQ(stopStage(*runner, *original), BetfairRunner::StopStage::Done) << "nothing left for the stop";
    EXPECT_GT(original->betTickOffsetMatchedTime(), 0);
    // Its price trades: nothing fires.
    runner->checkPrice(3.5);
    EXPECT_TRUE(sentAfterThreads().empty());
}

// A back of 10 whose one take-profit, of 6, matched whole (the take-profit of
// the other 4 was never placed): its tools are not complete, and its stop
// still fires and lays the 4 its take-profit left open.
TEST_F(AutomationThreads, ATakeProfitOfPartLeavesTheRestToTheStop) {
    auto original = backWithTwoTakeProfits("610", 3, 6);
    report(*runner, streamOrder("6101", "LAY", 2.5, 6, 6, 2.5, "QLN610a"));
    EXPECT_EQ(stopStage(*runner, *original), BetfairRunner::StopStage::Armed) << "the take-profit closed 6 of the 10";
    EXPECT_FALSE(original->tickOffsetComplete());
    expectTheStopLaysFour();
}

// A back of 10 whose first take-profit, of 6, matched whole while the second,
// of 4, was sent and is not reported yet: its tools are not complete and its
// stop stays armed, so that once the trader cancels that take-profit a trade
// past the stop lays the 4 it left open.
TEST_F(AutomationThreads, ATakeProfitNotYetReportedKeepsTheStopArmed) {
    auto original = backWithTwoTakeProfits("620", 3, 6);
    sendOrder(*runner, "QLN620b", "LAY", 2.5, 4, "Tick Offset")->originalBetId("620");
    report(*runner, streamOrder("6201", "LAY", 2.5, 6, 6, 2.5, "QLN620a"));
    EXPECT_FALSE(original->tickOffsetComplete()) << "the second take-profit is not matched";
    EXPECT_EQ(stopStage(*runner, *original), BetfairRunner::StopStage::Armed);

    // The trader cancels it: reported at last, cancelled whole.
    BetfairOrder cancelled = streamOrder("6202", "LAY", 2.5, 4, 0, 0, "QLN620b");
    cancelled.sizeCancelled = 4;
    cancelled.sizeRemaining = 0;
    cancelled.status = "EXECUTION_COMPLETE";
    bindSent(*runner, cancelled);
    report(*runner, cancelled);
    expectTheStopLaysFour();
}

// A fired stop's close has work until its last stop bet is fully matched or
// done at the exchange; one done with part of it matched leaves the rest to
// the next stop bet, and the close works on.
TEST_F(AutomationThreads, AStopHasWorkUntilItsLastBetIsMatchedOrDone) {
    auto original = withStopLoss(streamOrder("700", "BACK", 3.0, 10, 10, 3.0), 20, "N");
    runner->ltp.store(4.0);
    runner->notifyLtpChanged();
    std::vector<SentOrder> sent = sentAfterThreads();
    ASSERT_EQ(sent.size(), 1u);
    auto pending = [this, &original] {
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        return runner->stopPending(*original);
    };
    EXPECT_TRUE(pending()) << "its lay not reported yet";

    const std::string first = sent[0].reference;
    bindSent(*runner, streamOrder("701", "LAY", 4.0, 10, 0, 0, first));
    report(*runner, streamOrder("701", "LAY", 4.0, 10, 4, 4.0, first));
    ASSERT_TRUE(waitForRunnerThreads());
    EXPECT_TRUE(pending()) << "6 of it still open";
    BetfairOrder lapsed = streamOrder("701", "LAY", 4.0, 10, 4, 4.0, first);
    lapsed.sizeLapsed = 6;
    lapsed.sizeRemaining = 0;
    lapsed.status = "EXECUTION_COMPLETE";
    report(*runner, lapsed);
    EXPECT_TRUE(original->tickOffsetComplete());
    EXPECT_EQ(original->betStopLossFullyMatchedTime(), 0);
    sent = sentAfterThreads();
    ASSERT_EQ(sent.size(), 2u) << "the 6 it left are laid again";
    EXPECT_NEAR(sent[1].size, 6, 1e-9);
    EXPECT_TRUE(pending());

    const std::string second = sent[1].reference;
    bindSent(*runner, streamOrder("702", "LAY", 4.0, 6, 0, 0, second));
    report(*runner, streamOrder("702", "LAY", 4.0, 6, 6, 4.0, second));
    ASSERT_TRUE(waitForRunnerThreads());
    EXPECT_FALSE(pending()) << "its last bet fully matched";
    EXPECT_GT(original->betStopLossFullyMatchedTime(), 0);
    EXPECT_EQ(stopStage(*runner, *original), BetfairRunner::StopStage::Done) << "the position is flat: it is done";
}

// ---- stop losses -----------------------------------------------------------------------------

TEST_F(AutomationThreads, StopLossClosesTheMatchedBetByType) {
    struct Case {
        const char* type;
        double stake;
    } cases[] = {{"H", 7.5}, {"Z", 6.66}, {"N", 10}};  // toward zero to the cent: never past flat
    int bet = 200;
    for (const Case& c : cases) {
        auto r = BetfairRunner::create();
        runner = r;
        runner->marketId("1.234");
        runner->selectionId("55");
        const size_t before = operations.sent().size();
        const std::string betId = std::to_string(bet++);
        auto original = withStopLoss(streamOrder(betId, "BACK", 3.0, 10, 10, 3.0), 20, c.type);
        runner->ltp.store(3.95);
        runner->notifyLtpChanged();
        EXPECT_EQ(stopStage(*runner, *original), BetfairRunner::StopStage::Armed) << "below the stop price 4.0";
        runner->ltp.store(4.0);
        runner->notifyLtpChanged();
        runner->notifyLtpChanged();
        const std::vector<SentOrder> sent = sentAfterThreads();
        ASSERT_EQ(sent.size(), before + 1) << c.type << ": one stop-loss order, ever";
        const SentOrder& order = sent.back();
        EXPECT_EQ(order.call, "placeOrdersBG");
        EXPECT_EQ(order.side, "lay");
        EXPECT_DOUBLE_EQ(order.price, 4.0);
        EXPECT_NEAR(order.size, c.stake, 1e-9) << c.type;
        EXPECT_EQ(order.strategy, "stop loss");
        EXPECT_EQ(order.originalBetId, betId);
        EXPECT_TRUE(stopClosing(*runner, *original));
        EXPECT_EQ(runner->followUpsOf(*original), std::vector<std::string>{order.reference});
        EXPECT_TRUE(operations.cancels().empty()) << "nothing unmatched to cancel";
    }
}

TEST_F(AutomationThreads, LayStopLossBacksAtTheStopPrice) {
    withStopLoss(streamOrder("300", "LAY", 3.0, 10, 10, 3.0), 25, "Z");
    runner->ltp.store(2.5);
    runner->notifyLtpChanged();
    const std::vector<SentOrder> sent = sentAfterThreads();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].side, "back");
    EXPECT_DOUBLE_EQ(sent[0].price, 2.5);
    EXPECT_DOUBLE_EQ(sent[0].size, 13.33);
}

// A lay of 10.02 at 3.00 with a 5-tick H stop: 10.36 backed at 2.90 is the
// stake rounded toward zero, which leaves less than a cent of the lay open.
// The next pass (the bet's next report) closes no such part: one stop bet.
TEST_F(AutomationThreads, AStopStakeRoundedTowardZeroLeavesNoPartToCloseAgain) {
    withStopLoss(streamOrder("990", "LAY", 3.0, 10.02, 10.02, 3.0), 5, "H");
    runner->ltp.store(2.9);
    runner->notifyLtpChanged();
    ASSERT_TRUE(waitForRunnerThreads());
    report(*runner, streamOrder("990", "LAY", 3.0, 10.02, 10.02, 3.0));
    const std::vector<SentOrder> sent = sentAfterThreads();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_DOUBLE_EQ(sent[0].price, 2.9);
    EXPECT_DOUBLE_EQ(sent[0].size, 10.36);
}

TEST_F(AutomationThreads, StopLossCancelsWhatIsUnmatchedFirst) {
    struct Case {
        const char* status;  // of the scripted cancel report; null: no report
        double cancelled;
        double stake;
    } cases[] = {
        {"SUCCESS", 3, 11},  // 1 of the 4 was matched before the cancel
        {"SUCCESS", 4, 10},  // all 4 cancelled
        {"FAILURE", 0, 10},  // a failed cancel tells nothing about matching
        {nullptr, 0, 10},    // no report at all
    };
    int bet = 400;
    for (const Case& c : cases) {
        operations = RecordingOperations();
        operations.install();
        const std::string betId = std::to_string(bet++);
        if (c.status) operations.scriptCancel(betId, c.cancelled, c.status);
        runner = BetfairRunner::create();
        runner->marketId("1.234");
        withStopLoss(streamOrder(betId, "BACK", 3.0, 14, 10, 3.0), 20, "N");
        runner->ltp.store(4.0);
        runner->notifyLtpChanged();
        const std::vector<SentOrder> sent = sentAfterThreads();
        ASSERT_EQ(operations.cancels().size(), 1u);
        EXPECT_EQ(operations.cancels()[0], "1.234|" + betId);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_DOUBLE_EQ(sent[0].size, c.stake) << (c.status ? c.status : "no report") << " " << c.cancelled;
    }
}

TEST_F(AutomationThreads, StopLossCancelsOpenTakeProfitsAndNetsTheirMatches) {
    // Back 10 at 3.0 matched; take-profits: 2 at 2.5 matched, 3 at 2.5 with 1 matched.
    auto original = withStopLoss(streamOrder("500", "BACK", 3.0, 10, 10, 3.0), 20, "N");
    runner->fileFollowUp(*original, "QLN51");
    runner->fileFollowUp(*original, "QLN52");
    bindTool(*runner, streamOrder("501", "LAY", 2.5, 2, 2, 2.5, "QLN51"), "Tick Offset", "500");
    bindTool(*runner, streamOrder("502", "LAY", 2.5, 3, 1, 2.5, "QLN52"), "Tick Offset", "500");
    operations.scriptCancel("502", 1.5);  // half a unit matched meanwhile
    runner->ltp.store(4.0);
    runner->notifyLtpChanged();
    const std::vector<SentOrder> sent = sentAfterThreads();
    ASSERT_EQ(operations.cancels().size(), 1u);
    EXPECT_EQ(operations.cancels()[0], "1.234|502");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_DOUBLE_EQ(sent[0].size, 10 - (2 + 1 + 0.5));
}

// A take-profit the placeOrders reply acknowledged (bet id 901) that the
// stream has not reported: the stop cancels it by that id and counts what of
// it matched before the cancel, or all of it when the cancel is not confirmed.
TEST_F(AutomationThreads, StopLossCountsTakeProfitsNotReportedYet) {
    struct Case {
        double cancelled;  // <0: the cancel comes back without a report
        double stake;      // of the stop-loss order; 0: none
    } cases[] = {{10, 10}, {4, 4}, {-1, 0}};
    int bet = 900;
    for (const Case& c : cases) {
        operations = RecordingOperations();
        operations.install();
        runner = BetfairRunner::create();
        runner->marketId("1.234");
        const std::string parentId = std::to_string(bet++);
        const std::string takeProfitId = std::to_string(bet++);
        if (c.cancelled >= 0) operations.scriptCancel(takeProfitId, c.cancelled);
        auto original = withStopLoss(streamOrder(parentId, "BACK", 3.0, 10, 10, 3.0), 20, "N");
        auto takeProfit = std::make_shared<QLNOrder>();
        takeProfit->isActive(true);
        takeProfit->referenceOrder("TP" + takeProfitId);
        takeProfit->referenceStrategy("Tick Offset");
        takeProfit->originalBetId(parentId);
        made_order::edit(*takeProfit, [&](BetfairOrder& o) {
            o.side = "lay";
            o.price = 2.96;
            o.size = 10;
        });
        takeProfit->betId(takeProfitId);
        runner->runnerLock.lock();
        runner->preOrders.push_back(takeProfit);
        runner->preOrderMap[takeProfit->referenceOrder()] = takeProfit;
        runner->fileFollowUp(*original, takeProfit->referenceOrder());
        runner->runnerLock.unlock();

        runner->ltp.store(4.0);
        runner->notifyLtpChanged();
        const std::vector<SentOrder> sent = sentAfterThreads();
        ASSERT_EQ(operations.cancels().size(), 1u) << c.cancelled;
        EXPECT_EQ(operations.cancels()[0], "1.234|" + takeProfitId);
        if (c.stake == 0) {
            EXPECT_TRUE(sent.empty()) << "the take-profit may still close all 10";
        } else {
            ASSERT_EQ(sent.size(), 1u) << c.cancelled;
            EXPECT_DOUBLE_EQ(sent[0].size, c.stake) << c.cancelled;
        }
    }
}

// A back whose matched stake its matched take-profit fully closed: the locked
// profit leaves a win but nothing open, so no stop type places a bet for it.
TEST_F(AutomationThreads, StopLossOfABetItsTakeProfitClosedPlacesNothing) {
    int bet = 950;
    for (const char* type : {"Z", "H", "N"}) {
        operations = RecordingOperations();
        operations.install();
        runner = BetfairRunner::create();
        runner->marketId("1.234");
        const std::string parentId = std::to_string(bet++);
        const std::string takeProfitId = std::to_string(bet++);
        auto original = withStopLoss(streamOrder(parentId, "BACK", 2.48, 12.59, 12.59, 2.48), 2, type);
        bindTool(*runner, streamOrder(takeProfitId, "LAY", 2.42, 12.59, 12.59, 2.42, "TP" + takeProfitId),
                 "Tick Offset", parentId);
        runner->runnerLock.lock();
        runner->fileFollowUp(*original, "TP" + takeProfitId);
        runner->runnerLock.unlock();

        runner->ltp.store(2.52);
        runner->notifyLtpChanged();
        EXPECT_TRUE(sentAfterThreads().empty()) << type;
    }
}

// A take-profit whose placeOrders call is still on the wire when the stop
// fires: it counts as live (no stop-loss order beside it); once the call
// returns it is cancelled by its new bet id, or not at all when it failed, and
// a stop-loss order replaces what of it no longer closes.
TEST_F(AutomationThreads, StopLossTakesOverATakeProfitStillBeingPlaced) {
    struct Case {
        bool refused;  // the placement failed
        double cancelled;
        double stake;
    } cases[] = {{false, 6, 6}, {true, 0, 10}};
    int bet = 950;
    for (const Case& c : cases) {
        runner = BetfairRunner::create();
        runner->marketId("1.234");
        runner->selectionId("55");
        const std::string parentId = std::to_string(bet++);
        const std::string takeProfitId = std::to_string(bet++);
        auto original = withStopLoss(streamOrder(parentId, "BACK", 3.0, 10, 10, 3.0), 20, "N");
        auto gate = std::make_shared<Gate>();
        auto calls = std::make_shared<RecordingOperations>();
        calls->scriptCancel(takeProfitId, c.cancelled);
        calls->install();
        // Placements are held at the gate, then answered with the bet id or refused.
        auto recorded = BetfairRunnerOrderOperations::current();
        auto gated = std::make_shared<BetfairRunnerOrderOperations>(*recorded);
        std::shared_ptr<BetfairRunner> held = runner;
        gated->placeOrders = [gate, held, takeProfitId, c](const std::string&,
                                                                const BetfairRunnerOrderOperations::OrderList& list) {
            gate->pass();
            std::lock_guard<VORNRecursiveMutex> guard(held->runnerLock);
            if (c.refused)
                list[0]->setFailed();
            else
                list[0]->betId(takeProfitId);
        };
        BetfairRunnerOrderOperations::install(gated);

        std::thread placing([this, parentId] { runner->processTickOffset("1.234", parentId, 10, 2.96, "lay"); });
        ASSERT_TRUE(gate->awaitWaiter());
        runner->ltp.store(4.0);
        runner->notifyLtpChanged();
        EXPECT_TRUE(stopClosing(*runner, *original));
        EXPECT_TRUE(waitForRunnerThreads());
        EXPECT_TRUE(calls->sent().empty()) << "the take-profit on the wire still closes all 10";
        gate->release();
        placing.join();

        ASSERT_TRUE(waitForRunnerThreads());
        const std::vector<SentOrder> after = calls->sent();
        ASSERT_EQ(after.size(), 1u) << c.refused;
        EXPECT_EQ(after[0].strategy, "stop loss");
        EXPECT_EQ(after[0].side, "lay");
        EXPECT_DOUBLE_EQ(after[0].price, 4.0);
        EXPECT_DOUBLE_EQ(after[0].size, c.stake) << c.refused;
        EXPECT_EQ(after[0].originalBetId, parentId);
        EXPECT_EQ(calls->cancels(), c.refused ? std::vector<std::string>{}
                                              : std::vector<std::string>{"1.234|" + takeProfitId});
    }
}

// A take-profit job queued before the stop fired places nothing after it.
TEST_F(AutomationThreads, NoTakeProfitIsPlacedAfterTheStopFired) {
    auto original = withStopLoss(streamOrder("980", "BACK", 3.0, 10, 10, 3.0), 20, "N");
    runner->ltp.store(4.0);
    runner->notifyLtpChanged();
    ASSERT_TRUE(stopClosing(*runner, *original));
    runner->processTickOffset("1.234", "980", 10, 2.96, "lay");
    const std::vector<SentOrder> sent = sentAfterThreads();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].strategy, "stop loss");
}

// The trader's setting is the trader's act: a stop turned off ends its close
// (armed or fired, it places nothing more), and one turned on again is armed
// anew and fires.
TEST_F(AutomationThreads, AStopTurnedOffEndsItsCloseAndOneTurnedOnAgainIsArmedAnew) {
    for (const bool fired : {false, true}) {
        SCOPED_TRACE(fired ? "fired" : "armed");
        runner = BetfairRunner::create();
        runner->marketId("1.234");
        runner->selectionId(fired ? "56" : "55");
        const std::string betId = fired ? "991" : "990";
        auto original = withStopLoss(streamOrder(betId, "BACK", 3.0, 10, 10, 3.0), 20, "N");
        const size_t before = sentAfterThreads().size();
        EXPECT_EQ(stopStage(*runner, *original), BetfairRunner::StopStage::Armed);
        if (fired) {
            runner->checkPrice(4.0);
            ASSERT_EQ(sentAfterThreads().size(), before + 1);
        }
        {
            std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
            original->toolStopLoss().active(false);
        }
        runner->stopSettingChanged(*original);
        EXPECT_EQ(stopStage(*runner, *original), BetfairRunner::StopStage::Done);
        // More of the position to close, and trades past the stop: nothing is laid.
        runner_test::addMatch(*runner, "back", 3.0, 5);
        runner->checkPrice(4.1);
        runner->keepCloseDuties(ledger::CloseEventKind::LoopTurn);
        EXPECT_EQ(sentAfterThreads().size(), before + (fired ? 1 : 0));

        {
            std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
            original->toolStopLoss().active(true);
        }
        runner->stopSettingChanged(*original);
        EXPECT_EQ(stopStage(*runner, *original), BetfairRunner::StopStage::Armed);
        runner->checkPrice(4.2);
        // Armed anew, it fires: a first lay of 10, or none while the lay it
        // placed before it was turned off still covers the bet.
        EXPECT_EQ(sentAfterThreads().size(), before + 1);
        EXPECT_TRUE(stopClosing(*runner, *original));
    }
}

// A stop that fired and was turned off leaves its bet standing: turned on
// again it is armed anew, and the bet's next report (a reconnect's image)
// finds its take-profit due. The old stop's lay still closes all the bet
// matched, so no take-profit goes out, whatever the record's type.
TEST_F(AutomationThreads, ATakeProfitLeavesWhatATurnedOffStopsBetStillClosesToIt) {
    int bet = 995;
    for (const char* type : {"H", "Z", "N"}) {
        SCOPED_TRACE(type);
        runner = BetfairRunner::create();
        runner->marketId("1.234");
        runner->selectionId(std::to_string(bet));
        const std::string betId = std::to_string(bet++);
        auto original = withStopLoss(streamOrder(betId, "BACK", 3.0, 10, 10, 3.0), 10, type);
        {
            std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
            original->toolTickOffset().active(true);
            original->toolTickOffset().ticks(20);
            original->toolTickOffset().type(type);
        }
        const size_t before = sentAfterThreads().size();
        runner->checkPrice(3.5);
        ASSERT_EQ(sentAfterThreads().size(), before + 1) << "the stop lays";
        for (const bool on : {false, true}) {
            {
                std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
                original->toolStopLoss().active(on);
            }
            runner->stopSettingChanged(*original);
        }
        ASSERT_EQ(stopStage(*runner, *original), BetfairRunner::StopStage::Armed);
        runner->ltp.store(3.0);  // back below the stop: the report fires nothing
        report(*runner, streamOrder(betId, "BACK", 3.0, 10, 10, 3.0));
        const std::vector<SentOrder> sent = sentAfterThreads();
        EXPECT_EQ(sent.size(), before + 1) << "the old stop's lay closes it all: " << sent.back().strategy << " "
                                           << sent.back().size << " @ " << sent.back().price;
    }
}

// A stop's record is opened where its bet is filed with a bet id, and the
// trader's setting reaches it when the runner is told of it: what reads a
// stop (its stage, its work, the exposure) opens and posts nothing; until
// then it reads the setting as the act it is.
TEST_F(AutomationThreads, AStopsRecordIsMadeWhereItsBetIsFiledNotWhereItIsRead) {
    auto original = bindTool(*runner, streamOrder("996", "BACK", 3.0, 10, 0, 0, "QLN996"));
    {
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        original->toolStopLoss().active(true);
        original->toolStopLoss().ticks(20);
        original->toolStopLoss().type("N");
    }
    auto record = [this] { return runner->closes().stopRecord("55", "QLN996"); };
    auto pending = [this, &original] {
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        return runner->stopPending(*original);
    };
    EXPECT_EQ(stopStage(*runner, *original), BetfairRunner::StopStage::Armed) << "its setting arms it";
    EXPECT_TRUE(pending());
    EXPECT_FALSE(record().has_value()) << "a reader opened the stop's record";

    report(*runner, streamOrder("996", "BACK", 3.0, 10, 10, 3.0, "QLN996"));
    ASSERT_TRUE(record().has_value()) << "the report that filed the bet opens it";
    EXPECT_EQ(record()->second.stage(), ledger::CloseStage::Armed);
    const ledger::CloseBook::Id id = record()->first;

    {
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        original->toolStopLoss().active(false);
    }
    EXPECT_EQ(stopStage(*runner, *original), BetfairRunner::StopStage::Done) << "read as turned off";
    EXPECT_FALSE(pending());
    EXPECT_TRUE(record()->second.open()) << "a reader posted the trader's act";
    runner->stopSettingChanged(*original);
    EXPECT_EQ(record()->second.end(), ledger::CloseEnd::TurnedOff);

    {
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        original->toolStopLoss().active(true);
    }
    EXPECT_EQ(stopStage(*runner, *original), BetfairRunner::StopStage::Armed) << "read as armed anew";
    EXPECT_EQ(record()->first, id) << "a reader opened a new record";
    runner->stopSettingChanged(*original);
    EXPECT_NE(record()->first, id);
    EXPECT_EQ(record()->second.stage(), ledger::CloseStage::Armed);
    EXPECT_TRUE(sentAfterThreads().empty());
}

// A logout hands each stop's record over once. The next login's runner
// adopts it (its own book) and acts on it; the old runner handing its
// records over again (a second logout of its client) neither parks the
// adopted record again nor changes what it hands.
TEST_F(AutomationThreads, AStopIsHandedOverOnceAndTheLoginThatAdoptedItKeepsActingOnIt) {
    auto original = withStopLoss(streamOrder("997", "BACK", 3.0, 10, 10, 3.0, "QLN997"), 20, "N");
    runner->checkPrice(4.0);
    ASSERT_EQ(sentAfterThreads().size(), 1u) << "it fired and laid";
    const std::vector<ledger::Close> first = runner->handOverStops();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].stage(), ledger::CloseStage::WaitingLogin);
    EXPECT_TRUE(first[0].handedOver());

    std::shared_ptr<BetfairRunner> next = BetfairRunner::create();
    next->marketId("1.234");
    next->selectionId("55");
    auto adopted = bindTool(*next, streamOrder("997", "BACK", 3.0, 10, 10, 3.0, "QLN997"));
    adopted->toolStopLoss(original->toolStopLoss());
    next->adoptStops(first);
    auto nextRecord = [&next] { return next->closes().stopRecord("55", "QLN997"); };
    ASSERT_TRUE(nextRecord().has_value());
    EXPECT_EQ(nextRecord()->second.stage(), ledger::CloseStage::Closing) << "the login took it over";
    EXPECT_FALSE(nextRecord()->second.handedOver());

    const std::vector<ledger::Close> second = runner->handOverStops();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].stage(), first[0].stage());
    EXPECT_EQ(second[0].bets(), first[0].bets());
    next->adoptStops(second);
    EXPECT_EQ(nextRecord()->second.stage(), ledger::CloseStage::Closing);
    EXPECT_FALSE(nextRecord()->second.handedOver());
    EXPECT_EQ(next->closes().openCloses("55").size(), 1u) << "adopted once";
    EXPECT_TRUE(waitForRunnerThreads());
}

// The outcome of a stop's lay is posted to its close where the placement's
// reply (or the write-off of its unknown outcome) is read, by why it failed:
// the close waits for funds, the market or the login. A bet that did not
// fail, or is not the close's last, changes nothing.
TEST_F(AutomationThreads, AStopsRefusedLayIsPostedToItsCloseByWhyItFailed) {
    struct Case {
        const char* code;
        ledger::CloseEventKind kind;
        ledger::CloseStage stage;
    } cases[] = {{"INSUFFICIENT_FUNDS", ledger::CloseEventKind::Refused, ledger::CloseStage::WaitingFunds},
                 {"MARKET_SUSPENDED", ledger::CloseEventKind::Refused, ledger::CloseStage::WaitingMarket},
                 {"INVALID_SESSION_INFORMATION", ledger::CloseEventKind::Refused, ledger::CloseStage::WaitingLogin},
                 {"", ledger::CloseEventKind::WrittenOff, ledger::CloseStage::WaitingFunds}};
    int bet = 980;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        runner = BetfairRunner::create();
        runner->marketId("1.234");
        runner->selectionId("55");
        const std::string betId = std::to_string(bet++);
        auto original = withStopLoss(streamOrder(betId, "BACK", 3.0, 10, 10, 3.0, "R" + betId), 20, "N");
        const size_t before = sentAfterThreads().size();
        runner->checkPrice(4.0);
        const std::vector<SentOrder> sent = sentAfterThreads();
        ASSERT_EQ(sent.size(), before + 1);
        BetfairRunner::OrderRef lay;
        {
            std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
            auto filed = runner->preOrderMap.find(sent.back().reference);
            if (filed != runner->preOrderMap.end()) lay = filed->second;
        }
        ASSERT_TRUE(lay) << "the lay is filed as sent";
        auto record = [&] { return runner->closes().stopRecord("55", "R" + betId)->second; };

        runner->closeBetsFailed({lay}, c.kind);
        EXPECT_FALSE(record().lastSendFailed()) << "a lay not failed";
        auto other = std::make_shared<QLNOrder>();
        other->referenceOrder("not its last");
        other->setFailed();
        runner->closeBetsFailed({other}, c.kind);
        EXPECT_FALSE(record().lastSendFailed()) << "another bet's failure";

        lay->betErrorCode(c.code);
        lay->setFailed();
        runner->closeBetsFailed({lay}, c.kind);
        EXPECT_TRUE(record().lastSendFailed());
        EXPECT_EQ(record().stage(), c.stage);
    }
}

TEST_F(AutomationThreads, StopLossWaitsUntilSomethingIsMatched) {
    auto original = withStopLoss(streamOrder("800", "BACK", 3.0, 10, 0, 0), 20, "H");
    runner->ltp.store(4.5);
    runner->notifyLtpChanged();
    EXPECT_TRUE(sentAfterThreads().empty());
    EXPECT_EQ(stopStage(*runner, *original), BetfairRunner::StopStage::Armed) << "the stop stays armed";

    report(*runner, streamOrder("800", "BACK", 3.0, 10, 10, 3.0));
    runner->notifyLtpChanged();
    const std::vector<SentOrder> sent = sentAfterThreads();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(stopClosing(*runner, *original));
}

TEST_F(AutomationThreads, NoPriceNoAutomation) {
    withStopLoss(streamOrder("810", "LAY", 3.0, 10, 10, 3.0), 5, "H");
    runner->stopEntry.active(true);
    runner->stopEntry.comparison("le");
    runner->ltp.store(0);  // an image reset cleared it
    runner->notifyLtpChanged();
    EXPECT_TRUE(sentAfterThreads().empty());
    EXPECT_TRUE(runner->stopEntry.active());
}

// ---- stop entry ------------------------------------------------------------------------------

TEST_F(AutomationThreads, StopEntryFiresOnceWhenTwoPriceChangesMeetIt) {
    runner->stopEntry.active(true);  // lay 2 at 15 when the price reaches 12
    runner->tickOffset.active(true);
    runner->tickOffset.ticks(3);
    runner->stopLoss.active(true);
    runner->stopLoss.ticks(4);
    runner->stopEntry.asJson();  // the pages saw the switch
    runner->ltp.store(11.5);
    runner->notifyLtpChanged();
    EXPECT_TRUE(sentAfterThreads().empty());

    runner->ltp.store(12.5);
    std::thread first([&] { runner->notifyLtpChanged(); });
    std::thread second([&] { runner->notifyLtpChanged(); });
    first.join();
    second.join();
    const std::vector<SentOrder> sent = sentAfterThreads();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].call, "placeOrdersBG");
    EXPECT_EQ(sent[0].side, "LAY");
    EXPECT_DOUBLE_EQ(sent[0].size, 2);
    EXPECT_DOUBLE_EQ(sent[0].price, 15);
    EXPECT_EQ(sent[0].strategy, "stop entry");
    EXPECT_TRUE(sent[0].tickOffsetActive) << "the runner's defaults ride along";
    EXPECT_TRUE(sent[0].stopLossActive);
    EXPECT_FALSE(runner->stopEntry.active());
    EXPECT_TRUE(runner->stopEntry.changed()) << "the pages learn it was switched off";
}

// ---- sweeps, registration, missing operations ------------------------------------------------------

TEST_F(AutomationThreads, SweepsAndRegistration) {
    auto waiting = std::make_shared<QLNOrder>();
    waiting->referenceOrder("QLN70");
    runner->addPreOrder(waiting);
    EXPECT_TRUE(waiting->isActive());
    EXPECT_GT(waiting->betPlacedTime(), 0);
    EXPECT_EQ(runner->preOrderMap["QLN70"], waiting);
    runner->addPreOrder(nullptr);
    EXPECT_EQ(runner->preOrders.size(), 1u);

    auto due = bindTool(*runner, streamOrder("900", "BACK", 3.0, 10, 4, 3.0));
    due->toolFillOrKill().active(true);
    auto done = bindTool(*runner, streamOrder("901", "BACK", 3.0, 10, 10, 3.0));
    done->toolFillOrKill().active(true);
    BetfairRunner::OrderList list;
    runner->getFillOrKillBets(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], due);

    runner->markAllBetsCancelled();
    EXPECT_FALSE(due->isActive());
    EXPECT_FALSE(done->isActive());
    // A hedge's split: the matched 4 count as hedged, the follow-ups are retired.
    runner->fileFollowUp(*due, "QLN71");
    EXPECT_TRUE(runner->splitOrder(due.get(), true));
    EXPECT_EQ(runner->hedgedCents(*due), 400);
    EXPECT_TRUE(runner->followUpsOf(*due).empty());
    EXPECT_EQ(runner->getBetStats("900"), nullptr);
}

TEST_F(AutomationThreads, WithoutOrderOperationsNothingIsSent) {
    BetfairRunnerOrderOperations::install(nullptr);
    const uint64_t unsent = BetfairRunnerOrderOperations::unsentOrders();
    withTakeProfit(streamOrder("950", "BACK", 3.0, 10, 0, 0), 25, "H");
    report(*runner, streamOrder("950", "BACK", 3.0, 10, 10, 3.0));
    withStopLoss(streamOrder("951", "BACK", 3.0, 10, 10, 3.0), 20, "H");
    runner->ltp.store(4.0);
    runner->notifyLtpChanged();
    EXPECT_TRUE(waitForRunnerThreads());
    EXPECT_EQ(BetfairRunnerOrderOperations::unsentOrders(), unsent + 2);
    EXPECT_TRUE(runner->preOrders.empty()) << "no pre-order for an order never sent";
    EXPECT_TRUE(operations.sent().empty());
}

// ---- price changes from the stream ----------------------------------------------------------

namespace {

// One runner change carrying a new last traded price.
std::string ltpChange(double price) {
    char change[64];
    std::snprintf(change, sizeof change, R"({"ltp": %.2f})", price);
    return change;
}

size_t countStrategy(const std::vector<SentOrder>& sent, const std::string& strategy) {
    size_t count = 0;
    for (const SentOrder& order : sent)
        if (order.strategy == strategy) ++count;
    return count;
}

}  // namespace

TEST_F(AutomationThreads, StopsThePricePassesThroughInABurstFireOnce) {
    // Stop loss at 4.0 on a matched back at 3.0; stop entry at 12 and above.
    auto original = withStopLoss(streamOrder("1000", "BACK", 3.0, 10, 10, 3.0), 20, "N");
    runner->stopEntry.active(true);
    // The price passes through each stop twice, for one change each time, and
    // is back below both at the next change (then repeated unchanged for a
    // while): a check that looked at the price the runner holds, rather than at
    // the price of the change it was started for, would most likely miss them.
    std::vector<double> burst;
    for (double peak : {4.2, 12.5, 4.1, 13.0})
        for (double price : {peak, 3.42, 3.42, 3.42, 3.42, 3.42, 3.42, 3.42, 3.42}) burst.push_back(price);
    for (double price : burst) applyChange(*runner, ltpChange(price));

    const std::vector<SentOrder> sent = sentAfterThreads();
    EXPECT_EQ(countStrategy(sent, "stop loss"), 1u);
    EXPECT_EQ(countStrategy(sent, "stop entry"), 1u);
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_TRUE(stopClosing(*runner, *original));
    EXPECT_FALSE(runner->stopEntry.active());
}

TEST_F(AutomationThreads, PriceChangesStartNoWorkWhileNothingIsArmed) {
    // Nothing a price can fire or re-plan: a stop on a bet with nothing
    // matched yet, a stop on an inactive bet, a matched bet without a stop, a
    // take-profit (the order stream drives those) and an inactive stop entry.
    // (A stop that fired already plans again on every trade.)
    withStopLoss(streamOrder("1100", "BACK", 3.0, 10, 0, 0), 20, "H");
    withStopLoss(streamOrder("1102", "BACK", 3.0, 10, 10, 3.0), 20, "H")->isActive(false);
    bindTool(*runner, streamOrder("1103", "LAY", 3.0, 10, 10, 3.0));
    withTakeProfit(streamOrder("1104", "BACK", 3.0, 10, 10, 3.0), 25, "H");
    ASSERT_TRUE(waitForRunnerThreads());
    const uint64_t threads = vornThreadsStarted();
    const uint64_t jobs = BetfairRunner::automationJobsPosted();

    for (int i = 0; i < 1000; ++i) applyChange(*runner, ltpChange(i % 2 ? 3.5 : 4.5));
    EXPECT_EQ(BetfairRunner::automationJobsPosted(), jobs);
    EXPECT_EQ(vornThreadsStarted(), threads) << "no thread started anywhere";
    EXPECT_TRUE(sentAfterThreads().empty());

    runner->stopEntry.threshold(500);  // armed, far from firing: now a change is checked
    runner->stopEntry.active(true);
    applyChange(*runner, ltpChange(3.6));
    EXPECT_EQ(BetfairRunner::automationJobsPosted(), jobs + 1);
    EXPECT_TRUE(sentAfterThreads().empty());
}

TEST_F(AutomationThreads, PriceChecksGoOnWhileAStopLossCancelHangs) {
    // The stop loss fires at 4.2 and its cancel hangs; meanwhile the stream
    // sends far more changes than the runner keeps apart, with the stop entry's
    // threshold met by one of them only. The checks do not wait for the cancel:
    // the stop entry leaves while it still hangs.
    auto gate = std::make_shared<Gate>();
    auto placed = std::make_shared<std::vector<std::string>>();
    auto placedMutex = std::make_shared<std::mutex>();
    auto gated = std::make_shared<BetfairRunnerOrderOperations>();
    gated->placeOrdersBG = [placed, placedMutex](const std::string&,
                                                 const BetfairRunnerOrderOperations::OrderList& list) {
        std::lock_guard<std::mutex> guard(*placedMutex);
        for (const auto& order : list) placed->push_back(order->referenceStrategy());
    };
    gated->cancelOrders = [gate](const std::string&, const std::string&) {
        gate->pass();
        return std::unique_ptr<BetfairCancelExecutionReport>();
    };
    BetfairRunnerOrderOperations::install(gated);
    auto count = [&](const char* strategy) {
        std::lock_guard<std::mutex> guard(*placedMutex);
        return std::count(placed->begin(), placed->end(), strategy);
    };

    withStopLoss(streamOrder("1200", "BACK", 3.0, 14, 10, 3.0), 20, "N");
    runner->stopEntry.active(true);
    applyChange(*runner, ltpChange(4.2));
    ASSERT_TRUE(gate->awaitWaiter());

    for (int i = 0; i < 1000; ++i) applyChange(*runner, ltpChange(i == 600 ? 12.5 : (i % 2 ? 3.42 : 3.44)));
    // Bounded by less than the gate's own five seconds.
    for (int i = 0; i < 3000 && count("stop entry") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(count("stop entry"), 1) << "the stop entry waited behind the hanging cancel";
    EXPECT_EQ(count("stop loss"), 0) << "the stop loss is placed after its cancel";
    gate->release();
    ASSERT_TRUE(waitForRunnerThreads());

    EXPECT_EQ(count("stop loss"), 1);
    EXPECT_EQ(count("stop entry"), 1);
    EXPECT_FALSE(runner->stopEntry.active());
}

TEST(AutomationReplayThreads, TheLiveCaptureStartsNoAutomationWorkWhileNothingIsArmed) {
    // The whole recorded race through the holder's book and the registry to the
    // open market's book, as the market stream applies it.
    const char* const market = "1.241629436";
    BetfairNG::instance();
    BetfairNG::terminate();
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    client->menuOpenMarket(market);
    std::shared_ptr<BetfairMarket> open = client->getBetfairMarket(market);
    ASSERT_NE(open, nullptr);
    const std::vector<std::string> lines =
        book_test::readLines(book_test::dataPath("replay/live-capture-1.241629436.txt"));
    ASSERT_GT(lines.size(), 7000u);
    ASSERT_TRUE(waitForRunnerThreads());
    const uint64_t threads = vornThreadsStarted();
    const uint64_t jobs = BetfairRunner::automationJobsPosted();

    BetfairMarketBook holder;
    for (const std::string& line : lines) holder.fromJson(line);
    EXPECT_EQ(BetfairRunner::automationJobsPosted(), jobs);
    EXPECT_EQ(vornThreadsStarted(), threads);
    size_t moved = 0;
    for (const auto& runner : open->getMarketBook()->runnerList())
        if (runner->ltpHigh > runner->ltpLow) ++moved;
    EXPECT_GE(moved, 5u) << "the prices did move";
    BetfairNG::terminate();
}
