/*
 * Tests how a runner takes stream data: its reset state, exact id matching, runner changes and
 * images converted at the rate of the last reset, skipped absurd values, definitions, and clear()
 * keeping only tool defaults and price history. The last group counts the automation jobs each
 * last-traded-price change posts. These counts come from static counters, so the wait for runner
 * threads before and after each change leaves only that change's jobs in the difference.
 */
#include "trading/runner/BetfairRunner.h"

#include <gtest/gtest.h>

#include "exchange/model/LadderTestSupport.h"
#include "trading/runner/RunnerTestSupport.h"

using namespace runner_test;
using ladder_test::ScopedRate;

namespace {

// The rate member is declared before runner, so 1.0 is in force when create() reads it.
// NewRunnerIsReset expects exactly that rate.
class RunnerStreamTest : public ::testing::Test {
protected:
    ScopedRate rate{1.0};
    std::shared_ptr<BetfairRunner> runner = BetfairRunner::create();
};

// Counts the trades recorded in the runner's last-traded-price history.
size_t tradeCount(BetfairRunner& runner) {
    return runner.ltpTimes.trades().size();
}

}  // namespace

TEST_F(RunnerStreamTest, NewRunnerIsReset) {
    EXPECT_EQ(runner->selectionId(), "0");
    EXPECT_EQ(runner->marketId(), "");
    EXPECT_EQ(runner->activeHedgeType, "H");
    EXPECT_EQ(runner->ltp.load(), 0);
    EXPECT_EQ(runner->ltpHigh, 0);
    EXPECT_EQ(runner->ltpLow, 0);
    EXPECT_TRUE(runner->orders.empty());
    EXPECT_TRUE(runner->toolOrders.empty());
    EXPECT_TRUE(runner->preOrders.empty());
    EXPECT_TRUE(runner->matches.empty());
    EXPECT_EQ(runner->exchangeRate, 1.0);
    EXPECT_FALSE(runner->stopEntry.active());
}

// The book finds a runner change's runner with isSelection(): it must follow
// every change of the id, including back to the reset "0".
TEST_F(RunnerStreamTest, IsSelectionFollowsTheId) {
    // "4797", "479720" and "47973" are each rejected, so the match is exact and not by prefix.
    // After clear() only "0" matches.
    EXPECT_TRUE(runner->isSelection("0"));
    runner->selectionId("47972");
    for (const char* other : {"0", "4797", "479720", "47973", ""})
        EXPECT_FALSE(runner->isSelection(other)) << other;
    EXPECT_TRUE(runner->isSelection("47972"));
    runner->clear();
    EXPECT_FALSE(runner->isSelection("47972"));
    EXPECT_TRUE(runner->isSelection("0"));
}

// The 1.5 rate counts only because clear() runs under it: 1000 traded becomes 1500. A numeric id
// is stored as the string "123".
TEST_F(RunnerStreamTest, TradedVolumeIsConvertedWithTheRateOfTheLastReset) {
    ScopedRate rate15(1.5);
    runner->clear();
    applyChange(*runner, R"({"id": 123, "tv": 1000, "hc": 0.5})");
    EXPECT_EQ(runner->tv, 1500);
    EXPECT_EQ(runner->selectionId(), "123");
    EXPECT_EQ(runner->handicap, 0.5);
    EXPECT_EQ(tradeCount(*runner), 0u) << "no ltp in the change";
}

// The second change is an image, so only 2.3 remains. The best-price array keeps its 10 slots, now
// reset to price 0. The later image with only starting-price members leaves the back ladder empty,
// because the image reset cleared it. The ladder is read under ladderMutex.
TEST_F(RunnerStreamTest, ImageResetsLevelsAndPriceMapsBeforeApplyingItsEntries) {
    applyChange(*runner, R"({"atb": [[2.5, 10], [2.4, 5]], "batb": [[0, 2.5, 10]], "batl": [[0, 2.6, 3]]})");
    applyChange(*runner, R"({"atb": [[2.3, 7]]})", true);
    runner->prices.ladderMutex.lock();
    EXPECT_EQ(runner->prices.availableToBack().size(), 1u) << "prices the image does not list are gone";
    EXPECT_EQ(runner->prices.bestAvailableToBack().size(), 10u);
    EXPECT_EQ(runner->prices.bestAvailableToBack()[0].price, 0);
    runner->prices.ladderMutex.unlock();

    applyChange(*runner, R"({"spn": 3.1, "spb": [[2.0, 5]]})", true);
    runner->prices.ladderMutex.lock();
    EXPECT_TRUE(runner->prices.availableToBack().empty()) << "starting-price members change nothing else";
    runner->prices.ladderMutex.unlock();
}

// None of these is applied: zero, an out-of-range or non-finite price, null, negative volume.
// High, low and the thread counter stay where they were.
TEST_F(RunnerStreamTest, AbsurdStreamValuesAreSkipped) {
    const uint64_t started = BetfairRunner::automationThreadsStarted();
    for (const char* change : {R"({"ltp": 0})", R"({"ltp": 1000.5})", R"({"ltp": "NaN"})", R"({"ltp": null})",
                               R"({"ltp": 1e999})", R"({"tv": -5})", R"({"tv": "Infinity"})"})
        applyChange(*runner, change);
    EXPECT_EQ(runner->ltp.load(), 0);
    EXPECT_EQ(runner->tv, 0);
    EXPECT_EQ(runner->ltpHigh, 0);
    EXPECT_EQ(BetfairRunner::automationThreadsStarted(), started) << "no price-change thread";
}

// The definition's ltp and tv are ignored, and a definition with no id keeps "0".
TEST_F(RunnerStreamTest, DefinitionReaderTakesItsSevenMembers) {
    applyDefinition(
        *runner, R"({"adjustmentFactor": 12.5, "status": "REMOVED", "sortPriority": 3, )"
                 R"("removalDate": "2024-05-01T12:00:00.000Z", "hc": -1.5, "bsp": 4.2, "ltp": 9, "tv": 7})");
    EXPECT_EQ(runner->selectionId(), "0") << "no id: unchanged";
    EXPECT_EQ(runner->adjustmentFactor, 12.5);
    EXPECT_EQ(runner->status, "REMOVED");
    EXPECT_EQ(runner->sortPriority, 3);
    EXPECT_EQ(runner->removalDate, "2024-05-01T12:00:00.000Z");
    EXPECT_EQ(runner->handicap, -1.5);
    EXPECT_EQ(runner->bsp, 4.2);
    EXPECT_EQ(runner->ltp.load(), 0);
    EXPECT_EQ(runner->tv, 0);
    applyDefinition(*runner, R"({"id": 47972})");
    EXPECT_EQ(runner->selectionId(), "47972");
}

// clear() keeps stopEntry's active flag, tickOffset's ticks and the trade history. Everything else
// checked returns to its reset value, including hedge type "H".
TEST_F(RunnerStreamTest, ClearKeepsToolDefaultsAndHistoryOnly) {
    runner->name = "Red Rum";
    runner->saddleCloth = "3";
    runner->marketId("1.234");
    runner->status = "ACTIVE";
    runner->sortPriority = 2;
    runner->betDelay.store(5);
    runner->stopEntry.active(true);
    runner->tickOffset.ticks(4);
    runner->ltpTimes.addPriceVol(2.0, 5);
    addMatch(*runner, "back", 3.0, 10);
    bindTool(*runner, streamOrder("1", "BACK", 3.0, 10, 10, 3.0));
    runner->notifyOtherBackLay("99", 1, 2, 3, 4);
    runner->activeHedgeType = "Z";

    runner->clear();
    EXPECT_EQ(runner->selectionId(), "0");
    EXPECT_EQ(runner->marketId(), "");
    EXPECT_EQ(runner->name, "");
    EXPECT_EQ(runner->saddleCloth, "");
    EXPECT_EQ(runner->status, "");
    EXPECT_EQ(runner->sortPriority, 0);
    EXPECT_EQ(runner->betDelay.load(), 0);
    EXPECT_TRUE(runner->matches.empty());
    EXPECT_TRUE(runner->matchMap.empty());
    EXPECT_TRUE(runner->orders.empty());
    EXPECT_TRUE(runner->orderMap.empty());
    EXPECT_TRUE(runner->toolOrders.empty());
    EXPECT_TRUE(runner->toolMap.empty());
    EXPECT_TRUE(runner->otherBackLays.empty());
    EXPECT_EQ(runner->activeHedgeType, "H");
    EXPECT_TRUE(runner->stopEntry.active());
    EXPECT_EQ(runner->tickOffset.ticks(), 4);
    EXPECT_EQ(runner->ltpTimes.trades().size(), 1u);
}

// ---- last traded price: each new price is checked while something is armed --------

namespace {

class RunnerLtpThreads : public RunnerStreamTest {
protected:
    // Automation jobs the change queued, counted once they are done.
    uint64_t jobsFor(const char* change) {
        // Waiting first keeps jobs from earlier changes out of the difference; waiting after makes
        // sure this change's job is done.
        EXPECT_TRUE(waitForRunnerThreads());
        const uint64_t before = BetfairRunner::automationJobsPosted();
        applyChange(*runner, change);
        EXPECT_TRUE(waitForRunnerThreads());
        return BetfairRunner::automationJobsPosted() - before;
    }

    RunnerThreadsGuard guard;
};

}  // namespace

TEST_F(RunnerLtpThreads, NewPriceMovesHighAndLowAndIsCheckedWhileArmed) {
    // A threshold of 500 keeps the stop entry armed, so each new price is checked, but it never
    // fires.
    runner->stopEntry.active(true);  // armed, but far from firing
    runner->stopEntry.threshold(500);
    EXPECT_EQ(jobsFor(R"({"ltp": 2.5})"), 1u);
    EXPECT_EQ(runner->ltpHigh, 2.5);
    EXPECT_EQ(runner->ltpLow, 2.5);
    EXPECT_EQ(jobsFor(R"({"ltp": 2.5})"), 0u) << "same price: no check";
    EXPECT_EQ(jobsFor(R"({"ltp": 2.8})"), 1u);
    EXPECT_EQ(jobsFor(R"({"ltp": 3.0})"), 1u);
    EXPECT_EQ(runner->ltpHigh, 3.0);
    EXPECT_EQ(runner->ltpLow, 2.5);

    // Disarmed, a new price posts no job yet still moves the high to 3.1.
    runner->stopEntry.active(false);
    EXPECT_EQ(jobsFor(R"({"ltp": 3.1})"), 0u) << "nothing armed: no work";
    EXPECT_EQ(runner->ltpHigh, 3.1);
}

// A trade needs both volume growth and a price in the same change. The first delta grows from 0
// and records nothing. 1500 to 1600 at 2.1 records 100 at 2.1.
TEST_F(RunnerLtpThreads, TradesAreRecordedFromVolumeGrowthWithAPrice) {
    applyChange(*runner, R"({"tv": 1500, "ltp": 2.0})");
    EXPECT_EQ(tradeCount(*runner), 0u) << "the first delta of a runner with no volume records nothing";
    applyChange(*runner, R"({"tv": 1600, "ltp": 2.1})");
    ASSERT_EQ(tradeCount(*runner), 1u);
    EXPECT_EQ(runner->ltpTimes.trades().back().price, 2.1);
    EXPECT_EQ(runner->ltpTimes.trades().back().volume, 100);
    EXPECT_EQ(runner->lastTradeAmount, 100);
    applyChange(*runner, R"({"tv": 1700})");
    applyChange(*runner, R"({"ltp": 2.2})");
    EXPECT_EQ(tradeCount(*runner), 1u) << "volume without price, or price without volume";

    // An image records its price with volume 0 and zeroes lastTradeAmount.
    applyChange(*runner, R"({"tv": 1800, "ltp": 2.3})", true);
    ASSERT_EQ(tradeCount(*runner), 2u);
    EXPECT_EQ(runner->ltpTimes.trades().back().volume, 0) << "an image records volume 0";
    EXPECT_EQ(runner->lastTradeAmount, 0);
}

// The reset zeroes ltp and tv. It keeps high 2.4, low 2.0, the last trade of 20 - 10 = 10 and that
// one recorded trade.
TEST_F(RunnerLtpThreads, ImageResetKeepsHighLowHistoryAndLastTrade) {
    applyChange(*runner, R"({"tv": 10, "ltp": 2.0})");
    applyChange(*runner, R"({"tv": 20, "ltp": 2.4})");
    runner->clearForMarketImage();
    EXPECT_EQ(runner->ltp.load(), 0);
    EXPECT_EQ(runner->tv, 0);
    EXPECT_EQ(runner->ltpHigh, 2.4);
    EXPECT_EQ(runner->ltpLow, 2.0);
    EXPECT_EQ(runner->lastTradeAmount, 10);
    EXPECT_EQ(tradeCount(*runner), 1u);
}
