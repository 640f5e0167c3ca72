// A hedge's take-over of the runner's bets: the fired stops of originals with
// nothing open whose bets it cancels end as hedged; with `retire`, each bet
// of the session's account with tools pending, or original, is split, and
// one pending with nothing open has its tools ended.
#include "trading/close/CloseHedgeTakeover.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace ledger;
using T = TakeoverOf;

// An original b1 of the session's account, fully matched, its stop fired and pending.
TakeoverBet firedOriginal() {
    TakeoverBet bet;
    bet.reference = "b1";
    bet.original = true;
    bet.nothingOpen = true;
    bet.stopFired = true;
    bet.stopPending = true;
    return bet;
}

TEST(CloseHedgeTakeover, EndsTheFiredStopsOfFullyMatchedOriginalsWhoseBetsItCancels) {
    auto with = [](auto change) {
        TakeoverBet bet = firedOriginal();
        change(bet);
        return bet;
    };
    const struct {
        const char* what;
        TakeoverBet original;
        bool ends;
    } cases[] = {
        {"fired, nothing open", firedOriginal(), true},
        {"a remainder open", with([](TakeoverBet& b) { b.nothingOpen = false; }), false},
        {"its stop armed, not fired", with([](TakeoverBet& b) { b.stopFired = false; }), false},
        {"another account's", with([](TakeoverBet& b) { b.counts = false; }), false},
    };
    for (const auto& c : cases) {
        const HedgeTakeoverPlan plan = PlanHedgeTakeover({c.original}, {}, false);
        EXPECT_EQ(plan.stopsEnded, std::vector<bool>{c.ends}) << c.what;
        EXPECT_TRUE(plan.bets.empty()) << c.what << ": nothing is split without retire";
    }
}

TEST(CloseHedgeTakeover, WithRetireSplitsEachBetWithToolsPendingOrOriginalAndEndsThoseWithNothingOpen) {
    auto with = [](auto change) {
        TakeoverBet bet = firedOriginal();
        bet.stopFired = false;
        change(bet);
        return bet;
    };
    const struct {
        const char* what;
        TakeoverBet bet;
        TakeoverOf taken;
    } cases[] = {
        {"an original, its stop pending, nothing open", with([](TakeoverBet&) {}), T::Ends},
        {"its take-profit pending, nothing open",
         with([](TakeoverBet& b) { b.stopPending = false, b.takeProfitPending = true; }), T::Ends},
        {"tools pending, a remainder open", with([](TakeoverBet& b) { b.nothingOpen = false; }), T::Splits},
        {"an original with no tool pending", with([](TakeoverBet& b) { b.stopPending = false; }), T::Splits},
        {"a follow-up with no tool pending",
         with([](TakeoverBet& b) { b.stopPending = false, b.original = false; }), T::Keeps},
        {"a follow-up with a tool pending", with([](TakeoverBet& b) { b.original = false; }), T::Ends},
        {"another account's", with([](TakeoverBet& b) { b.counts = false; }), T::Keeps},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlanHedgeTakeover({}, {c.bet}, true).bets, std::vector<TakeoverOf>{c.taken}) << c.what;
}

// A stop its cancels ended is no longer pending: the bet is split, its
// take-profit left as it is; another bet's stop still pends.
TEST(CloseHedgeTakeover, AStopItsCancelsEndedNoLongerPendsWhenItRetires) {
    TakeoverBet other = firedOriginal();
    other.reference = "b2";
    const HedgeTakeoverPlan plan = PlanHedgeTakeover({firedOriginal()}, {firedOriginal(), other}, true);
    EXPECT_EQ(plan.stopsEnded, std::vector<bool>{true});
    EXPECT_EQ(plan.bets, (std::vector<TakeoverOf>{T::Splits, T::Ends}));
    TakeoverBet open = firedOriginal();
    open.nothingOpen = false;
    EXPECT_EQ(PlanHedgeTakeover({open}, {open}, true).bets, std::vector<TakeoverOf>{T::Splits})
        << "a stop not ended by its cancels, a remainder open";
}

// Given back, a stop comes back only when the hedge ended it: armed, or
// fired had it fired; one ended otherwise, or not the hedge's, stays.
TEST(CloseHedgeTakeover, GivenBackAStopTheHedgeEndedIsArmedOrFiredAgain) {
    CloseSetup setup;
    setup.selection = "42";
    setup.original = "b1";
    auto endedBy = [&setup](CloseEventKind kind) {
        return Close::step(Close(setup), CloseFacts{}, closeEventOf(kind)).close;
    };
    const Close hedged = endedBy(CloseEventKind::Hedged), turnedOff = endedBy(CloseEventKind::TurnedOff);
    ASSERT_EQ(hedged.end(), CloseEnd::Hedged);
    HedgeBetBefore armed, fired, none;
    armed.stop = true;
    fired.stop = fired.stopFired = true;
    const struct {
        const char* what;
        HedgeBetBefore before;
        const Close* stop;
        StopGivenBack back;
    } cases[] = {
        {"armed, the hedge ended it", armed, &hedged, StopGivenBack::Armed},
        {"fired, the hedge ended it", fired, &hedged, StopGivenBack::Fired},
        {"turned off since", fired, &turnedOff, StopGivenBack::Stays},
        {"no stop when taken over", none, &hedged, StopGivenBack::Stays},
        {"no record", fired, nullptr, StopGivenBack::Stays},
    };
    for (const auto& c : cases) EXPECT_EQ(GiveBackStop(c.before, c.stop), c.back) << c.what;
}

}  // namespace
