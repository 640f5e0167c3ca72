// Matched position and hedge stakes against hand-worked values.
#include <gtest/gtest.h>

#include <cmath>

#include "exchange/client/BetfairNG.h"
#include "exchange/model/LadderTestSupport.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/RunnerTestSupport.h"
#include "support/MadeOrder.h"

using namespace runner_test;
using ladder_test::ScopedRate;

namespace {

class PositionTest : public ::testing::Test {
protected:
    ScopedRate rate{1.0};
    std::shared_ptr<BetfairRunner> runner = BetfairRunner::create();

    void levels(const std::vector<std::pair<double, double>>& backs,
                const std::vector<std::pair<double, double>>& lays) {
        applyChange(*runner, levelsJson(backs, lays));
    }

    struct Figures {
        double ifWins, ifLoses, backs, lays, zero, zeroPL, hedge, ltpZero, ltpEqual, opti;
    };
    Figures recompute() {
        Figures f{};
        runner->calculateWinLoseHedge(f.ifWins, f.ifLoses, f.backs, f.lays, f.zero, f.zeroPL, f.hedge,
                                      f.ltpZero, f.ltpEqual, f.opti);
        return f;
    }
};

// Installs a restriction table on the exchange client for one test.
class ScopedRestrictions {
public:
    explicit ScopedRestrictions(const std::string& json) : client(BetfairNG::instance()) {
        withMembers(json, [&](vornXMLNodeIterator& it) { return client->betRestrictions.fromJson(it); });
    }
    ~ScopedRestrictions() { client->betRestrictions.clear(); }

private:
    std::shared_ptr<BetfairNG> client;
};

}  // namespace

TEST_F(PositionTest, MatchedTotalsFollowTheSignTable) {
    struct Case {
        const char* side;
        double price, size;
        double backs, lays, win, lose;
    } cases[] = {
        {"back", 3.0, 10, 10, 0, 20, -10}, {"Back", 3.0, 10, 10, 0, 20, -10}, {"BACK", 2.5, 4, 4, 0, 6, -4},
        {"lay", 3.0, 10, 0, 10, -20, 10},  {"LAY", 1.5, 8, 0, 8, -4, 8},      {"L", 3.0, 10, 0, 10, -20, 10},
        {"", 3.0, 10, 0, 10, -20, 10},     {"backs", 2.0, 1, 0, 1, -1, 1},
    };
    for (const Case& c : cases) {
        auto r = BetfairRunner::create();
        addMatch(*r, c.side, c.price, c.size);
        double backs = -1, lays = -1, win = -1, lose = -1;
        r->calculateBacksAndLays(backs, lays, win, lose);
        EXPECT_DOUBLE_EQ(backs, c.backs) << c.side;
        EXPECT_DOUBLE_EQ(lays, c.lays) << c.side;
        EXPECT_DOUBLE_EQ(win, c.win) << c.side;
        EXPECT_DOUBLE_EQ(lose, c.lose) << c.side;
    }
    // Mixed: back 10 at 3.0, lay 5 at 2.0, back 4 at 5.0.
    addMatch(*runner, "back", 3.0, 10);
    addMatch(*runner, "lay", 2.0, 5);
    addMatch(*runner, "back", 5.0, 4);
    double backs, lays, win, lose;
    runner->calculateBacksAndLays(backs, lays, win, lose);
    EXPECT_DOUBLE_EQ(backs, 14);
    EXPECT_DOUBLE_EQ(lays, 5);
    EXPECT_DOUBLE_EQ(win, 20 - 5 + 16);
    EXPECT_DOUBLE_EQ(lose, -10 + 5 - 4);
}

TEST_F(PositionTest, BetFiguresComeFromTheReportedCopyOfTheBet) {
    double win = -1, lose = -1;
    runner->calculateBetWinLoseMatched(nullptr, win, lose);
    EXPECT_EQ(win, 0);
    EXPECT_EQ(lose, 0);
    EXPECT_EQ(runner->calculateBetNet(nullptr), 0);

    // Not yet reported: nothing matched as far as the runner knows.
    QLNOrder unreported;
    made_order::edit(unreported, [&](BetfairOrder& o) { o.sizeMatched = 0; });
    unreported.betId("777");
    runner->calculateBetWinLoseMatched(&unreported, win, lose);
    EXPECT_EQ(win, 0);
    EXPECT_EQ(lose, 0);
    EXPECT_EQ(runner->calculateBetNet(&unreported), 0);

    // Partially matched back of 10 at 3.2, 6 matched at an average of 3.1.
    auto back = bindTool(*runner, streamOrder("1", "BACK", 3.2, 10, 6, 3.1));
    runner->calculateBetWinLoseMatched(back.get(), win, lose);
    EXPECT_DOUBLE_EQ(win, 6 * 2.1);
    EXPECT_DOUBLE_EQ(lose, -6);
    auto lay = bindTool(*runner, streamOrder("2", "LAY", 4.0, 5, 5, 4.0));
    runner->calculateBetWinLoseMatched(lay.get(), win, lose);
    EXPECT_DOUBLE_EQ(win, -15);
    EXPECT_DOUBLE_EQ(lose, 5);
}

TEST_F(PositionTest, BetWithItsClosingFollowUps) {
    // Back 10 at 3.0, matched; two take-profit lays (4 at 2.5 matched, 2 at 2.5
    // half matched) and a stop-loss lay of 3 at 4.0 matched.
    auto original = bindTool(*runner, streamOrder("10", "BACK", 3.0, 10, 10, 3.0, "QLN1"));
    bindTool(*runner, streamOrder("11", "LAY", 2.5, 4, 4, 2.5, "QLN2"), "Tick Offset", "10");
    bindTool(*runner, streamOrder("12", "LAY", 2.5, 2, 1, 2.5, "QLN3"), "Tick Offset", "10");
    bindTool(*runner, streamOrder("13", "LAY", 4.0, 3, 3, 4.0, "QLN4"), "stop loss", "10");
    runner->fileFollowUp(*original, "QLN2");
    runner->fileFollowUp(*original, "QLN3");
    runner->fileFollowUp(*original, "QLN9");  // never reported: counts nothing
    runner->fileFollowUp(*original, "QLN4");  // a stop-loss bet is filed among the follow-ups

    double win, lose;
    runner->calculateBetNetWinLoseMatched(original.get(), win, lose);
    EXPECT_DOUBLE_EQ(win, 20 - 4 * 1.5 - 1 * 1.5 - 3 * 3.0);
    EXPECT_DOUBLE_EQ(lose, -10 + 4 + 1 + 3);

    // Net matched stake: only with an active tick offset are follow-ups taken off.
    EXPECT_DOUBLE_EQ(runner->calculateBetNet(original.get()), 10) << "inactive tick offset: own matched size";
    original->toolTickOffset().active(true);
    EXPECT_DOUBLE_EQ(runner->calculateBetNet(original.get()), 10 - 4 - 1 - 3);
}

TEST_F(PositionTest, HedgeStakeByTypeAndPrice) {
    struct Case {
        const char* type;
        double price, win, lose, backs, lays;
        double stake;
    } cases[] = {
        {"H", 2.5, 20, -10, 10, 0, 12},        // laying 12 at 2.5 leaves 2 either way
        {"H", 2.5, -20, 10, 0, 10, 12},        // backing 12 at 2.5 leaves -2 either way
        {"H", 4.0, 15, -5, 10, 5, 5},          // mixed position
        {"H", 2.5, 0.02, 0, 0, 0, 0},          // 0.008 is inside the band
        {"H", 2.0, 0.02, 0, 0, 0, 0.01},       // exactly at the edge
        {"H", 2.0, -0.02, 0, 0, 0, 0.01},      // and on the other side
        {"H", 1000, 5, 0, 0, 0, 0},            // 0.005
        {"Z", 2.5, 20, -10, 10, 0, 20 / 1.5},  // zero profit if the runner wins
        {"Z", 2.5, -20, 10, 0, 10, 20 / 1.5},  // absolute value
        {"Z", 1000, 5, 0, 0, 0, 0},            // below 0.01
        {"Z", 1.0, 20, 0, 0, 0, 0},            // no stake at a price of 1
        {"N", 2.5, 0, 0, 5, 8, -3},            // no threshold, negative kept
        {"N", 2.5, 0, 0, 5, 5, 0},
        {"N", 7.0, 0, 0, 8, 5, 3},
        {"X", 2.5, 20, -10, 10, 0, 0},  // unknown type
        {"h", 2.5, 20, -10, 10, 0, 0},  // types are exact
        {"H", 0, 20, -10, 10, 0, 0},    // no price
        {"Z", -2, 20, -10, 10, 0, 0},
        {"N", 0, 0, 0, 5, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(runner->calcHedgeForPrice(c.type, c.price, c.win, c.lose, c.backs, c.lays), c.stake,
                    1e-12)
            << c.type << " at " << c.price;
    runner->activeHedgeType = "Z";
    EXPECT_NEAR(runner->calcHedgeForPrice(2.5, 20, -10, 10, 0), 20 / 1.5, 1e-12) << "the runner's type";
}

TEST_F(PositionTest, PositiveHedgeStakesRoundToAllowedStakes) {
    ScopedRestrictions restrictions(
        R"({"2.50": [{"from": 0.01, "to": 9.99, "status": "ok"}, {"from": 10, "to": 13, "status": "blocked"},)"
        R"( {"from": 13.01, "to": 9999, "status": "ok"}]})");
    EXPECT_DOUBLE_EQ(runner->calcHedgeForPrice("H", 2.5, 20, -10, 10, 0), 13.01) << "12 is blocked at 2.50";
    EXPECT_DOUBLE_EQ(runner->calcHedgeForPrice("H", 2.5, 18.5, -8, 10, 0), 9.99) << "10.6 is nearer 9.99";
    EXPECT_DOUBLE_EQ(runner->calcHedgeForPrice("H", 2.52, 20.16, -10, 10, 0), 30.16 / 2.52) << "no entry";
    EXPECT_DOUBLE_EQ(runner->calcHedgeForPrice("N", 2.5, 0, 0, 2, 14), -12)
        << "negative stakes are not rounded";
}

TEST_F(PositionTest, ProposalsAtTheLastPriceAndOverTheBestLevels) {
    addMatch(*runner, "back", 3.0, 10);  // W 20, L -10
    runner->ltp.store(2.5);
    levels({{2.48, 50}}, {{2.5, 5}, {2.52, 100}});
    const Figures f = recompute();

    EXPECT_DOUBLE_EQ(f.ifWins, 20);
    EXPECT_DOUBLE_EQ(f.ifLoses, -10);
    EXPECT_DOUBLE_EQ(f.backs, 10);
    EXPECT_DOUBLE_EQ(f.lays, 0);
    // 20 / 1.5 = 13.333: the hedge places 13.33 (toward zero to the cent).
    EXPECT_NEAR(f.ltpZero, 13.33, 1e-9);
    EXPECT_NEAR(runner->ltpZeroHedge.hedgeIfWins, 20 - 1.5 * 13.33, 1e-9);
    EXPECT_EQ(runner->ltpZeroHedge.hedgeSide, "lay");
    EXPECT_EQ(runner->ltpZeroHedge.hedgePrice, 2.5);
    EXPECT_NEAR(f.ltpEqual, 12, 1e-12);
    EXPECT_NEAR(runner->ltpHedge.hedgeIfWins, 2, 1e-12);
    EXPECT_EQ(runner->ltpHedge.hedgeSide, "lay");

    // Walks over the lays: 5 at 2.5 used up, the rest at 2.52, each level's
    // stake the hedge's there (12.5 / 1.52 = 8.22, 17.5 / 2.52 = 6.94).
    EXPECT_NEAR(f.zero, 5 + 8.22, 1e-9);
    EXPECT_EQ(runner->availZero.hedgePrice, 2.52);
    EXPECT_NEAR(runner->availZero.hedgeIfWins, 12.5 - 1.52 * 8.22, 1e-9);
    EXPECT_EQ(runner->availZero.hedgeSide, "lay");
    EXPECT_NEAR(f.hedge, 5 + 6.94, 1e-9);
    EXPECT_EQ(runner->availHedge.hedgePrice, 2.52);
    EXPECT_NEAR(runner->availHedge.hedgeIfWins, 12.5 - 1.52 * 6.94, 1e-9);
    EXPECT_EQ(runner->availHedgeShortfall, 0);
    // No other runner: the market figures are the runner's own.
    EXPECT_NEAR(f.zeroPL, f.zero, 1e-12);
    EXPECT_NEAR(f.opti, f.hedge, 1e-12);
    EXPECT_EQ(runner->matchedIfWin, 20);
    EXPECT_EQ(runner->matchedIfLose, -10);
}

// The proposals show what the hedge places at their price: its own stake,
// toward zero to the cent and down, never up, to a stake the bet-size
// restrictions allow (none below the smallest), and the if-win of that stake.
TEST_F(PositionTest, ProposalsAreTheStakesTheHedgePlaces) {
    ScopedRestrictions restrictions(
        R"({"3.05": [{"from": 0.01, "to": 0.99, "status": "blocked"}, {"from": 1, "to": 9999, "status": "ok"}]})");
    runner->ltp.store(3.05);
    levels({{3.0, 100}}, {{3.05, 100}});
    struct Case {
        const char* what;
        double backed;  // matched at 3.00
        double equal, zero;
    } cases[] = {
        // (20 + 10) / 3.05 = 9.836 and 20 / 2.05 = 9.756: the hedge places 9.83 and 9.75.
        {"a back of 10", 10, 9.83, 9.75},
        // 0.6 / 3.05 = 0.19: below the smallest stake allowed at 3.05, so none.
        {"a back of 0.20", 0.2, 0, 0},
    };
    for (const Case& c : cases) {
        runner->runnerLock.lock();
        runner->matches.clear();
        runner->matchMap.clear();
        runner->runnerLock.unlock();
        addMatch(*runner, "back", 3.0, c.backed);
        const Figures f = recompute();
        const double win = 2 * c.backed;
        EXPECT_DOUBLE_EQ(f.ltpEqual, c.equal) << c.what;
        EXPECT_DOUBLE_EQ(f.hedge, c.equal) << c.what << ": walked over one level";
        EXPECT_NEAR(runner->ltpHedge.hedgeIfWins, win - 2.05 * c.equal, 1e-9) << c.what;
        EXPECT_DOUBLE_EQ(f.ltpZero, c.zero) << c.what;
        EXPECT_DOUBLE_EQ(f.zero, c.zero) << c.what;
        EXPECT_NEAR(runner->ltpZeroHedge.hedgeIfWins, win - 2.05 * c.zero, 1e-9) << c.what;
    }
}

TEST_F(PositionTest, LayPositionIsHedgedByBackingDownTheBackLevels) {
    addMatch(*runner, "lay", 3.0, 10);  // W -20, L 10
    runner->ltp.store(2.5);
    levels({{2.5, 4}, {2.48, 100}}, {{2.52, 50}});
    const Figures f = recompute();
    EXPECT_NEAR(f.ltpEqual, 12, 1e-12);
    EXPECT_NEAR(runner->ltpHedge.hedgeIfWins, -2, 1e-12);
    EXPECT_EQ(runner->ltpHedge.hedgeSide, "back");
    // 4 backed at 2.5: w -14, l 6; then (−14 − 6) / 2.48 = 8.06 at 2.48.
    EXPECT_NEAR(f.hedge, 4 + 8.06, 1e-9);
    EXPECT_EQ(runner->availHedge.hedgePrice, 2.48);
    EXPECT_EQ(runner->availHedge.hedgeSide, "back");
    EXPECT_NEAR(f.zero, 4 + 9.45, 1e-9);  // 14 / 1.48 = 9.459
    EXPECT_EQ(runner->availZero.hedgeSide, "back");
}

TEST_F(PositionTest, WalksStopAtAnEmptyLevelOrReportTheShortfall) {
    addMatch(*runner, "back", 3.0, 10);
    runner->ltp.store(2.5);
    levels({{2.48, 1}}, {{2.5, 2}, {2.52, 3}});  // third level empty
    Figures f = recompute();
    EXPECT_DOUBLE_EQ(f.hedge, 5);
    EXPECT_EQ(runner->availHedge.hedgePrice, 0);
    EXPECT_EQ(runner->availHedgeShortfall, 0);

    // All ten levels filled but holding 0.5 each: every level used up.
    std::vector<std::pair<double, double>> thin;
    for (int i = 0; i < 10; ++i) thin.push_back({2.5 + 0.02 * i, 0.5});
    levels({{2.48, 1}}, thin);
    f = recompute();
    EXPECT_DOUBLE_EQ(f.hedge, 5);
    EXPECT_NEAR(runner->availHedge.hedgePrice, 2.68, 1e-12);
    double w = 20, l = -10;
    for (auto& level : thin) {
        w -= (level.first - 1) * 0.5;
        l += 0.5;
    }
    EXPECT_NEAR(runner->availHedge.hedgeIfWins, w, 1e-9);
    ASSERT_LT(l, 0);
    EXPECT_NEAR(runner->availHedgeShortfall, l, 1e-9) << "if-win is positive, so the negative if-lose";
}

TEST_F(PositionTest, FlatOrLevellessPositionsKeepEarlierSidesWithZeroAmounts) {
    addMatch(*runner, "back", 3.0, 10);
    runner->ltp.store(2.5);
    Figures f = recompute();
    EXPECT_EQ(f.ifWins, 0) << "no best levels yet: every figure 0, even with matches";
    EXPECT_EQ(f.ifLoses, 0);
    EXPECT_EQ(f.backs, 0);
    EXPECT_EQ(runner->availHedge.hedgeSide, "");

    levels({{2.48, 100}}, {{2.5, 100}});
    recompute();
    EXPECT_EQ(runner->availHedge.hedgeSide, "lay");

    runner->runnerLock.lock();
    runner->matches.clear();
    runner->matchMap.clear();
    runner->runnerLock.unlock();
    runner->ltp.store(2.6);
    f = recompute();
    EXPECT_EQ(f.hedge, 0);
    EXPECT_EQ(f.zero, 0);
    EXPECT_EQ(f.ltpEqual, 0);
    EXPECT_EQ(runner->availHedge.hedgeSide, "lay") << "a flat position keeps the earlier side";
    EXPECT_EQ(runner->availHedge.hedgePrice, 2.5);
    EXPECT_NEAR(runner->ltpHedge.hedgeIfWins, 2, 1e-12);
    EXPECT_EQ(runner->ltpHedge.hedgePrice, 2.6) << "the last-price proposals take the new price";
    EXPECT_EQ(runner->ltpZeroHedge.hedgePrice, 2.6);
}

TEST_F(PositionTest, OtherRunnersGiveTheMarketFigures) {
    runner->selectionId("1");
    runner->notifyOtherBackLay("1", 100, 100, 100, 100);
    EXPECT_TRUE(runner->otherBackLays.empty()) << "its own id is ignored";
    runner->notifyOtherBackLay("2", 1, 1, 1, 1);
    runner->notifyOtherBackLay("2", 4, 10, 15, -10);
    ASSERT_EQ(runner->otherBackLays.size(), 1u);
    EXPECT_EQ(runner->otherBackLays["2"].ifLose, -10) << "a second call replaces the figures";

    addMatch(*runner, "back", 3.0, 10);  // W 20, L -10
    runner->ltp.store(2.5);
    levels({{2.48, 100}}, {{2.5, 100}});
    const Figures f = recompute();
    EXPECT_DOUBLE_EQ(f.ifWins, 20 - 4 + 10);
    EXPECT_DOUBLE_EQ(f.ifLoses, -10);
    // optiW = 20 - 10 = 10, optiL = -10 + 15 = 5: lay (10 - 5) / 2.5 at 2.5.
    EXPECT_NEAR(f.opti, 2, 1e-12);
    EXPECT_EQ(runner->availOptiHedge.hedgeSide, "lay");
    EXPECT_NEAR(runner->availOptiHedge.hedgeIfWins, 10 - 1.5 * 2, 1e-12);
    // Zero if-win from optiW 10: 10 / 1.5 = 6.666, placed as 6.66.
    EXPECT_NEAR(f.zeroPL, 6.66, 1e-12);
    EXPECT_EQ(runner->availZeroPL.hedgeSide, "lay");
}
