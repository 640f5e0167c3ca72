// The position summary ("ladderbets"): unmatched stakes by price, bets in the
// wait, take-profit and stop-loss targets, and the four matched figures.
#include <gtest/gtest.h>

#include "exchange/model/LadderTestSupport.h"
#include "foundation/vornClock.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/RunnerTestSupport.h"
#include "support/MadeOrder.h"

using namespace runner_test;
using ladder_test::ScopedRate;

namespace {

// Each test gets a fresh runner made under a rate of 1.0, and the four figures start at -1, so a
// zero read back proves that calculateWinLosePosition wrote it.
class SummaryTest : public ::testing::Test {
protected:
    // BetsWaitingOutTheBetDelay sets, advances and steps the clock, so every test hands real time
    // back for the tests that follow.
    void TearDown() override { vornClock::useRealTime(); }

    // Returns the summary text and fills win, lose, backs and lays by reference in the same call.
    std::string summary() { return runner->calculateWinLosePosition(win, lose, backs, lays); }

    ScopedRate rate{1.0};
    std::shared_ptr<BetfairRunner> runner = BetfairRunner::create();
    double win = -1, lose = -1, backs = -1, lays = -1;
};

// The summary of a runner with no open bet: all five arrays are empty.
const char* const kEmpty =
    R"({ "backBets": [], "layBets": [], "betProgress": [], "betTO": [], "betSL": [] })";

}  // namespace

TEST_F(SummaryTest, EmptyRunner) {
    EXPECT_EQ(summary(), kEmpty);
    EXPECT_EQ(win, 0);
    EXPECT_EQ(lose, 0);
    EXPECT_EQ(backs, 0);
    EXPECT_EQ(lays, 0);
}

// Back 10 at 3.0 wins 20 and lay 5 at 2.0 loses 5 if the runner wins, giving 15; if it loses, -10
// + 5 = -5. ifWins then takes 4 off and adds 10 from the other runner's report (15 - 4 + 10 = 21),
// while ifLoses keeps the runner's own -5.
TEST_F(SummaryTest, MatchedFiguresAndTheRunnersMarketIfWin) {
    addMatch(*runner, "back", 3.0, 10);
    addMatch(*runner, "lay", 2.0, 5);
    runner->notifyOtherBackLay("2", 4, 10, 15, -7);
    EXPECT_EQ(summary(), kEmpty) << "matches are not open bets";
    EXPECT_DOUBLE_EQ(win, 15);
    EXPECT_DOUBLE_EQ(lose, -5);
    EXPECT_DOUBLE_EQ(backs, 10);
    EXPECT_DOUBLE_EQ(lays, 5);
    EXPECT_DOUBLE_EQ(runner->ifWins, 15 - 4 + 10);
    EXPECT_DOUBLE_EQ(runner->ifLoses, -5);
}

// Bets 1 and 2 are adjacent backs at 2.00 and merge to 8. Bet 4 (lower-case "back" still counts as
// a back) sits between them and bet 5, so bet 5's 2 at 2.00 stays a separate entry. The lay of 4
// with 1 matched shows its remaining 3.
TEST_F(SummaryTest, UnmatchedStakesMergeOnlyWithTheirNeighbour) {
    fileCopy(*runner, streamOrder("1", "BACK", 2.0, 5, 0, 0));
    fileCopy(*runner, streamOrder("2", "BACK", 2.0, 3, 0, 0));
    fileCopy(*runner, streamOrder("3", "LAY", 2.2, 4, 1, 2.2));
    fileCopy(*runner, streamOrder("4", "back", 2.2, 1, 0, 0));
    fileCopy(*runner, streamOrder("5", "BACK", 2.0, 2, 0, 0));
    EXPECT_EQ(
        summary(),
        R"({ "backBets": [{ "price": "2.00", "volume": "8.00" }, )"
        R"({ "price": "2.20", "volume": "1.00" }, { "price": "2.00", "volume": "2.00" }], )"
        R"("layBets": [{ "price": "2.20", "volume": "3.00" }], "betProgress": [], "betTO": [], "betSL": [] })");
}

// A bet whose status is EXECUTABLE_COMPLETE is left out. So is a bet whose remaining size is only
// a rounding remainder.
TEST_F(SummaryTest, ClosedBetsAreLeftOut) {
    BetfairOrder complete = streamOrder("1", "BACK", 2.0, 5, 2, 2.0);
    complete.status = "EXECUTABLE_COMPLETE";
    fileCopy(*runner, complete);
    // 0.1 matched, 0.2 cancelled of 0.3: binary rounding leaves a remainder of about 1e-17.
    BetfairOrder spent = streamOrder("2", "BACK", 2.0, 0.3, 0.1, 2.0);
    spent.sizeCancelled = 0.2;
    spent.sizeRemaining = 0.3 - 0.1 - 0.2 + 1e-16;
    fileCopy(*runner, spent);
    EXPECT_EQ(summary(), kEmpty);
}

TEST_F(SummaryTest, TakeProfitAndStopTargetsOfOpenOriginalBets) {
    // Back 10 at 3.0 matched 4 at an average of 3.0: take-profit 2 ticks, stop 3 ticks.
    auto original = bindTool(*runner, streamOrder("1", "BACK", 3.0, 10, 4, 3.0));
    original->toolTickOffset().active(true);
    original->toolTickOffset().ticks(2);
    original->toolStopLoss().active(true);
    original->toolStopLoss().ticks(3);
    // A follow-up (its bet id is not its original bet id) adds no target.
    auto follow = bindTool(*runner, streamOrder("2", "LAY", 2.96, 4, 0, 0), "Tick Offset", "1");
    follow->toolTickOffset().active(true);
    // A lay of 5 at 4.0, unmatched: targets from its price, as back prices.
    auto lay = bindTool(*runner, streamOrder("3", "LAY", 4.0, 5, 0, 0));
    lay->toolStopLoss().active(true);
    lay->toolStopLoss().ticksorpercent("P");
    lay->toolStopLoss().percent(10);

    EXPECT_EQ(summary(),
              R"({ "backBets": [{ "price": "3.00", "volume": "6.00" }], )"
              R"("layBets": [{ "price": "2.96", "volume": "4.00" }, { "price": "4.0", "volume": "5.00" }], )"
              R"("betProgress": [], "betTO": [{ "toLayPrice": "2.96", "toBackPrice": " " }], )"
              R"("betSL": [{ "slLayPrice": "3.15", "slBackPrice": " " }, )"
              R"({ "slLayPrice": " ", "slBackPrice": "3.70" }] })");

    // A completed take-profit drops both of the original's targets, and the inactive lay drops its
    // stop. Both bets still list as unmatched.
    original->tickOffsetComplete(true);
    lay->isActive(false);
    EXPECT_EQ(summary(),
              R"({ "backBets": [{ "price": "3.00", "volume": "6.00" }], )"
              R"("layBets": [{ "price": "2.96", "volume": "4.00" }, { "price": "4.0", "volume": "5.00" }], )"
              R"("betProgress": [], "betTO": [], "betSL": [] })")
        << "complete or inactive bets have no targets";
}

// The waiting back of 10 is held as a pre-order. The failed lay of 7 never appears in any of the
// shown summaries.
TEST_F(SummaryTest, BetsWaitingOutTheBetDelay) {
    vornClock::setNow(1700000000);
    auto waiting = std::make_shared<QLNOrder>();
    waiting->referenceOrder("QLN1");
    made_order::edit(*waiting, [&](BetfairOrder& o) {
        o.side = "back";
        o.price = 3.0;
        o.size = 10;
    });
    runner->addPreOrder(waiting);
    auto failed = std::make_shared<QLNOrder>();
    failed->referenceOrder("QLN2");
    made_order::edit(*failed, [&](BetfairOrder& o) {
        o.side = "lay";
        o.price = 3.0;
        o.size = 7;
    });
    failed->setFailed();
    runner->addPreOrder(failed);
    fileCopy(*runner, streamOrder("1", "BACK", 3.0, 2, 0, 0));

    EXPECT_EQ(summary(), R"({ "backBets": [{ "price": "3.00", "volume": "2.00" }], "layBets": [], )"
                         R"("betProgress": [], "betTO": [], "betSL": [] })")
        << "no bet delay: no bets in the wait";

    // After 2 of the 5 seconds, the waiting back shows after the streamed one with 2/5 = 40
    // percent.
    runner->betDelay.store(5);
    vornClock::advance(2);
    EXPECT_EQ(
        summary(),
        R"({ "backBets": [{ "price": "3.00", "volume": "2.00" }, )"
        R"({ "price": "3.00", "volume": "10.00" }], "layBets": [], )"
        R"("betProgress": [{ "price": "3.00", "currentLayBetPercent": 0, "overallLayPercent": 0.000000, )"
        R"("currentBackBetPercent": 40.000000, "overallBackPercent": 40.000000 }], "betTO": [], "betSL": [] })");
    // The wait is measured on the steady clock: a step of the wall clock moves nothing.
    const std::string atTwoSeconds = summary();
    vornClock::stepWall(-600);
    EXPECT_EQ(summary(), atTwoSeconds);
    vornClock::stepWall(600);
    // After 7 of the 5 seconds the percentage reads 100, not 140.
    vornClock::advance(5);
    EXPECT_NE(summary().find("\"currentBackBetPercent\": 100.000000"), std::string::npos);
}

// Each copy is pushed straight into orders, next to the one fileCopy indexed. The summary must
// still count the bet once and mark the loser of the pair not valid.
TEST_F(SummaryTest, TwoCopiesOfOneBetCountOnce) {
    // The indexed copy carries a customer order reference other than the bet id:
    // the later copy is marked not valid.
    BetfairOrder first = streamOrder("1", "BACK", 2.0, 5, 0, 0, "QLN5");
    fileCopy(*runner, first);
    runner->orders.push_back(std::make_unique<BetfairOrder>(first));
    EXPECT_EQ(summary(), R"({ "backBets": [{ "price": "2.00", "volume": "5.00" }], "layBets": [], )"
                         R"("betProgress": [], "betTO": [], "betSL": [] })");
    EXPECT_TRUE(runner->orders[0]->valid);
    EXPECT_FALSE(runner->orders[1]->valid);

    // The indexed copy carries no reference: it gives way to the later copy,
    // and the bet still counts once.
    auto other = BetfairRunner::create();
    BetfairOrder plain = streamOrder("7", "LAY", 3.0, 4, 0, 0);
    fileCopy(*other, plain);
    other->orders.push_back(std::make_unique<BetfairOrder>(plain));
    // These are outputs only; the second runner's figures are not checked.
    double w, l, b, y;
    EXPECT_EQ(other->calculateWinLosePosition(w, l, b, y),
              R"({ "backBets": [], "layBets": [{ "price": "3.00", "volume": "4.00" }], )"
              R"("betProgress": [], "betTO": [], "betSL": [] })");
    EXPECT_FALSE(other->orders[0]->valid);
    EXPECT_EQ(other->orderMap["7"], other->orders[1].get());
    // A second call, after the later copy has taken the map entry, still counts the lay once.
    EXPECT_EQ(other->calculateWinLosePosition(w, l, b, y),
              R"({ "backBets": [], "layBets": [{ "price": "3.00", "volume": "4.00" }], )"
              R"("betProgress": [], "betTO": [], "betSL": [] })");
}
