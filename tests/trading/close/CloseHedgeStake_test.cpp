// A hedge's stake: its plan over the selection, a part kept by what its own
// bets stand for, the bet-size restrictions never rounding it up; and what
// its pass reads as settled.
#include "trading/close/CloseHedgeStake.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trading/close/Close.h"

namespace {

using namespace ledger;

// Back 10 at 3.00 matched: a lay of 10 at 3.00 closes it.
Selection backOf10() {
    Selection selection;
    selection.matched.count(Side::Back, 3.0, 1000);
    return selection;
}

}  // namespace

TEST(CloseHedgeStake, ThePlanSizesItAndTheRestrictionsOnlyLowerIt) {
    struct Case {
        const char* what;
        int64_t partCents;
        std::vector<int64_t> own;
        AllowedStake allowed;
        double needs, placed;
    } cases[] = {
        {"the whole position", -1, {}, {}, 10.0, 10.0},
        {"a part of 5 with none of its bets standing", 500, {}, {}, 5.0, 5.0},
        {"a part of 5 whose bet stands for 2", 500, {200}, {}, 3.0, 3.0},
        {"a part whose bets stand for all of it", 500, {300, 200}, {}, 0.0, 0.0},
        {"a part beyond the position, never past flat", 1200, {}, {}, 10.0, 10.0},
        {"restricted to the next stake down", -1, {}, [](double) { return 9.5; }, 10.0, 9.5},
        {"none allowed", -1, {}, [](double) { return 0.0; }, 10.0, 0.0},
        {"a rule that would round up is held to the need", -1, {}, [](double s) { return s + 1; }, 10.0, 10.0},
    };
    for (const Case& c : cases) {
        const HedgeStake stake = HedgeStakeOf(HedgeTermsOf(Side::Lay, 3.0, c.partCents, c.own), backOf10(), c.allowed);
        EXPECT_DOUBLE_EQ(stake.needs, c.needs) << c.what;
        EXPECT_DOUBLE_EQ(stake.allowed, c.placed) << c.what;
    }
    // The ladder's table over a matched position alone: by payout at 2.50,
    // (20 + 10) / 2.5; a back closes nothing of a back.
    EXPECT_DOUBLE_EQ(HedgeStakeOverMatched(Measure::Payout, Side::Lay, 2.5, backOf10().matched).needs, 12.0);
    EXPECT_DOUBLE_EQ(HedgeStakeOverMatched(Measure::Payout, Side::Back, 2.5, backOf10().matched).needs, 0.0);
}

// A lay hedge at 3.00 over the back of 10, having cancelled bets 1, 2 and 3.
TEST(CloseHedgeStake, ThePassSaysWhatMayStillMoveItsPositionAndWhatWasNotCancelled) {
    CloseSetup setup;
    setup.kind = CloseKind::Hedge;
    setup.side = Side::Lay;
    setup.price = 3.0;
    for (const char* id : {"1", "2", "3"}) setup.hedge.cancelled.push_back({id, "LAY", 3.0, 100});
    const Close duty(setup);
    struct Case {
        const char* what;
        std::vector<OpenStake> hedged, runner;
        bool paired;
        std::vector<OpenStake> pairedOpen;
        bool side, onRunner, onPaired;
    } cases[] = {
        {"nothing open", {}, {}, false, {}, true, true, false},
        {"a lay still open on its side", {{Side::Lay, 3.0, 200, "7"}}, {}, false, {}, false, true, false},
        {"a back open is not on its side", {{Side::Back, 3.0, 200, "7"}}, {}, false, {}, true, true, false},
        {"a lay with nothing left open", {{Side::Lay, 3.0, 0, "7"}}, {}, false, {}, true, true, false},
        {"the trader's own bet open on the runner", {}, {{Side::Back, 2.0, 100, "8"}}, false, {}, true, false,
         false},
        {"its paired runner read and quiet", {}, {}, true, {}, true, true, true},
        {"its paired runner read with a bet open", {}, {}, true, {{Side::Lay, 2.0, 100, "9"}}, true, true, false},
    };
    for (const Case& c : cases) {
        HedgePassMeasure measure;
        measure.hedged = backOf10();
        measure.hedged.open = c.hedged;
        measure.runner.open = c.runner;
        if (c.paired) measure.paired = Selection{{}, c.pairedOpen};
        measure.terms = HedgeTermsOf(Side::Lay, 3.0);
        measure.uncancelled = {"3", "1", "9"};
        HedgePassFacts facts;
        JudgeHedgePass(duty, measure, {}, facts);
        EXPECT_EQ(facts.sideSettled, c.side) << c.what;
        EXPECT_EQ(facts.runnerSettled, c.onRunner) << c.what;
        EXPECT_EQ(facts.pairedSettled, c.onPaired) << c.what;
        // Its own side's open stake closes the position too.
        EXPECT_DOUBLE_EQ(facts.needs, c.side ? 10.0 : 8.0) << c.what;
        EXPECT_EQ(facts.notCancelled, (std::vector<std::string>{"1", "3"})) << c.what;
    }
}
