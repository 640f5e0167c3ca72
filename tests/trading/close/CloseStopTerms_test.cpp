// A fired stop's terms: its original's remainder cancelled first, a hedge's
// part closed at the original's price, its take-profits cancelled and its own
// stop bets standing, each follow-up by the stake it stands for and the
// measure it was staked by.
#include "trading/close/CloseStopTerms.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace ledger;

// A back of 10 at 3.00 matched, 2 more open at 3.00; its stop by stake ("N"),
// its take-profit by payout ("H").
StopOriginal stoppedBackOf10() {
    StopOriginal original;
    original.betId = "10";
    original.side = Side::Back;
    original.stopType = "N";
    original.takeProfitType = "H";
    original.matchedCents = 1000;
    original.openCents = 200;
    original.matchedPrice = original.price = 3.0;
    original.mayCancel = true;
    return original;
}

// A lay of 5 at 2.96 standing, 2 of it matched, 3 open.
StopFollowUp stopFollowUp(const std::string& strategy) {
    StopFollowUp follow;
    follow.betId = "11";
    follow.strategy = strategy;
    follow.side = Side::Lay;
    follow.standingCents = 500;
    follow.reportedMatchedCents = 200;
    follow.openCents = 300;
    follow.matchPrice = follow.price = 2.96;
    follow.mayCancel = true;
    return follow;
}

}  // namespace

TEST(CloseStopTerms, TheOriginalAndAHedgesPartAsTheStopKnowsThem) {
    StopOriginal original = stoppedBackOf10();
    original.hedgedCents = 1500;
    const CloseTerms terms = StopTermsOf(original, 3.15);
    EXPECT_EQ(terms.side, Side::Lay);
    EXPECT_EQ(terms.measure, Measure::Stake);
    EXPECT_DOUBLE_EQ(terms.price, 3.15);
    ASSERT_EQ(terms.bets.size(), 2u);
    EXPECT_EQ(terms.bets[0].betId, "10");
    EXPECT_TRUE(terms.bets[0].cancel);
    EXPECT_EQ(terms.bets[0].openCents, 200);
    // The hedge's part: never more than matched, a closing bet at 3.00.
    EXPECT_EQ(terms.bets[1].side, Side::Lay);
    EXPECT_EQ(terms.bets[1].matchedCents, 1000);
    EXPECT_DOUBLE_EQ(terms.bets[1].matchedPrice, 3.0);
    EXPECT_EQ(StopTermsOf(stoppedBackOf10(), 3.15).bets.size(), 1u);
}

TEST(CloseStopTerms, AFollowUpStandsOrIsCancelledByWhatItIs) {
    struct Case {
        const char* what;
        StopFollowUp follow;
        Measure measure;
        int64_t matched, open;
        bool cancel, live;
    } cases[] = {
        {"a take-profit, by its payout, cancelled first", stopFollowUp("Tick Offset"), Measure::Payout, 200, 300, true,
         true},
        {"a stop bet, by the stop's stake, stands", stopFollowUp("Stop Loss"), Measure::Stake, 200, 300, false, true},
        {"a take-profit with nothing open is not cancelled",
         [] {
             StopFollowUp f = stopFollowUp("tick offset");
             f.openCents = 0;
             return f;
         }(),
         Measure::Payout, 200, 300, false, true},
        {"a take-profit whose cancel is on file and held",
         [] {
             StopFollowUp f = stopFollowUp("tick offset");
             f.mayCancel = false;
             f.cancelHeld = true;
             return f;
         }(),
         Measure::Payout, 200, 300, false, false},
        {"one being moved is not cut",
         [] {
             StopFollowUp f = stopFollowUp("stop loss");
             f.moving = true;
             return f;
         }(),
         Measure::Stake, 200, 300, false, false},
        {"what a settled cancel left it stands for, no more than its copy matched",
         [] {
             StopFollowUp f = stopFollowUp("tick offset");
             f.standingCents = 150;
             return f;
         }(),
         Measure::Payout, 150, 0, true, true},
    };
    for (const Case& c : cases) {
        StopOriginal original = stoppedBackOf10();
        original.followUps = {c.follow};
        const CloseTerms terms = StopTermsOf(original, 3.15);
        ASSERT_EQ(terms.bets.size(), 2u) << c.what;
        const CloseBet& bet = terms.bets[1];
        EXPECT_EQ(bet.betId, "11") << c.what;
        EXPECT_EQ(bet.side, Side::Lay) << c.what;
        EXPECT_EQ(bet.measure, c.measure) << c.what;
        EXPECT_EQ(bet.matchedCents, c.matched) << c.what;
        EXPECT_EQ(bet.openCents, c.open) << c.what;
        EXPECT_DOUBLE_EQ(bet.matchedPrice, 2.96) << c.what;
        EXPECT_EQ(bet.cancel, c.cancel) << c.what;
        EXPECT_EQ(bet.live, c.live) << c.what;
    }
}
