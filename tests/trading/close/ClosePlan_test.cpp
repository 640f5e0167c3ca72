// What a close does next, from its terms and the selection's position: each
// measure's stake, mixed measures capping one another, dust, never past flat
// (the trader's own bets counted), and cancels before any placement.
#include "trading/close/ClosePlan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

using ledger::CloseBet;
using ledger::ClosePlan;
using ledger::CloseTerms;
using ledger::Measure;
using ledger::Side;

constexpr Side kBack = Side::Back;
constexpr Side kLay = Side::Lay;
constexpr Measure N = Measure::Stake;
constexpr Measure H = Measure::Payout;
constexpr Measure Z = Measure::Win;

// A bet `cents` matched at `price`, none open.
CloseBet matched(Side side, double price, int64_t cents, Measure measure = N) {
    return CloseBet{"m" + std::to_string(cents), side, measure, cents, price, 0, price, false};
}

// A bet at `price` with `matchedCents` matched and `openCents` open.
CloseBet standing(Side side, double price, int64_t matchedCents, int64_t openCents, Measure measure = N,
                  bool cancel = false, std::string betId = "tp") {
    CloseBet bet = matched(side, price, matchedCents, measure);
    bet.betId = std::move(betId);
    bet.openCents = openCents;
    bet.cancel = cancel;
    bet.live = true;
    return bet;
}

// The same bet with a cancel on file (its open stake may be matched already).
CloseBet notLive(CloseBet bet) {
    bet.live = false;
    return bet;
}

struct Case {
    const char* name;
    Measure measure;
    Side side;  // of the close's bet
    double price;
    std::vector<CloseBet> bets;    // the close's
    std::vector<CloseBet> others;  // the rest of the selection's bets (the trader's own)
    std::vector<std::string> cancels;
    int64_t stake;  // the placement's, 0 for none
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// The selection as the caller reads it: every match, and every open stake.
ledger::Selection selectionOf(const Case& c) {
    ledger::Selection selection;
    for (const auto* bets : {&c.bets, &c.others})
        for (const CloseBet& bet : *bets) {
            if (bet.matchedCents > 0) selection.matched.count(bet.side, bet.matchedPrice, double(bet.matchedCents));
            if (bet.openCents > 0) selection.open.push_back({bet.side, bet.price, bet.openCents, bet.betId});
        }
    return selection;
}

const CloseBet kBack10At3 = matched(kBack, 3.0, 1000);
const CloseBet kLay10At3 = matched(kLay, 3.0, 1000);

const Case kCases[] = {
    // One measure each, a back of 10 at 3.00 with nothing closing it, the stop at 4.00.
    {"StakeClosesTheStake", N, kLay, 4.0, {kBack10At3}, {}, {}, 1000},
    {"PayoutEqualisesWinAndLose", H, kLay, 4.0, {kBack10At3}, {}, {}, 750},
    {"WinZeroesTheWin", Z, kLay, 4.0, {kBack10At3}, {}, {}, 666},
    {"ALayClosedByWin", Z, kBack, 2.5, {kLay10At3}, {}, {}, 1333},
    // An H stop after an N take-profit of which 5 of 10 matched: W 10.20, L -5,
    // h = 15.20 / 3.15 = 4.825, under the 5 its take-profit leaves by stake.
    {"PayoutCountsTheTakeProfitsLockedProfit", H, kLay, 3.15, {kBack10At3, matched(kLay, 2.96, 500)}, {}, {}, 482},
    // The reverse: a Z stop after the same take-profit, W 10.20 / 2.15.
    {"WinAfterAStakeTakeProfit", Z, kLay, 3.15, {kBack10At3, matched(kLay, 2.96, 500)}, {}, {}, 474},
    // An N stop after take-profits that equalised or zeroed the win: by stake
    // 2.50 or 3.33 are open, but either close is flat (or past it) by its own.
    {"StakeStopAfterAPayoutTakeProfit", N, kBack, 2.94, {kLay10At3, matched(kBack, 4.0, 750, H)}, {}, {}, 0},
    {"StakeStopAfterAWinTakeProfitPastFlat", N, kBack, 2.94, {kLay10At3, matched(kBack, 4.0, 667, Z)}, {}, {}, 0},
    // A Z take-profit partly matched caps an N stop at what zeroes the win
    // (W 11 after 3 matched at 4.00: 11 / 2.15), not the 7 left by stake.
    {"WinTakeProfitCapsAStakeStop", N, kLay, 3.15, {kBack10At3, matched(kLay, 4.0, 300, Z)}, {}, {}, 511},
    // Dust: a Z take-profit of 6.66 at 4.00 leaves 0.02 of win, under one
    // cent's move at 4.00 (0.03): flat, for an N or a Z stop at 2.94.
    {"DustAfterAWinTakeProfitByStake", N, kBack, 2.94, {kLay10At3, matched(kBack, 4.0, 666, Z)}, {}, {}, 0},
    {"DustAfterAWinTakeProfitByWin", Z, kBack, 2.94, {kLay10At3, matched(kBack, 4.0, 666, Z)}, {}, {}, 0},
    // Less than one cent's move at the stop's own price is flat too; one
    // cent of stake left by stake is closed.
    {"DustOfThePayout", H, kLay, 3.15, {kBack10At3, matched(kLay, 3.0, 999)}, {}, {}, 0},
    {"OneCentOfStakeIsClosed", N, kLay, 3.15, {kBack10At3, matched(kLay, 2.96, 999)}, {}, {}, 1},
    // Never past flat: the trader's own lays close the selection by hand.
    {"TheTradersCloseByHand", N, kLay, 3.15, {kBack10At3}, {matched(kLay, 3.25, 1000)}, {}, 0},
    {"TheTradersPartClose", N, kLay, 3.15, {kBack10At3}, {matched(kLay, 3.25, 400)}, {}, 600},
    {"TheTradersCloseByHandUnderPayout", H, kLay, 3.15, {kBack10At3}, {matched(kLay, 3.25, 1000)}, {}, 0},
    {"TheTradersLiveLayMayMatch", N, kLay, 3.15, {kBack10At3}, {standing(kLay, 3.25, 0, 1000, N, false, "t")}, {}, 0},
    // The trader's back adds a position of their own: the stop still closes its 10.
    {"TheTradersOwnBackIsNoClose", N, kLay, 3.15, {kBack10At3}, {matched(kBack, 5.0, 500)}, {}, 1000},
    // Cancels first: a live take-profit is cancelled and nothing is placed
    // with it; one with no bet id yet, or whose cancel is not confirmed,
    // counts as it stands.
    {"CancelsBeforePlacing", N, kLay, 3.15, {kBack10At3, standing(kLay, 2.96, 200, 800, N, true)}, {}, {"tp"}, 0},
    {"ATakeProfitWithNoBetIdYetCounts", N, kLay, 3.15,
     {kBack10At3, standing(kLay, 2.96, 200, 800, N, true, "")}, {}, {}, 0},
    {"AnUnconfirmedCancelCountsAsItStood", N, kLay, 3.15,
     {kBack10At3, standing(kLay, 2.96, 200, 500, N, false)}, {}, {}, 300},
    // A hedge knows no bets: it closes the selection (docs/closing.md: 9.83, not 9.84).
    {"AHedgeClosesTheSelection", H, kLay, 3.05, {}, {kBack10At3}, {}, 983},
    {"AHedgeOfAFlatSelection", H, kLay, 3.05, {}, {kBack10At3, matched(kLay, 3.05, 984)}, {}, 0},
    // Its own earlier bet in flight or live counts: no second bet.
    {"ItsOwnBetOnItsWay", N, kLay, 3.15, {kBack10At3, standing(kLay, 3.15, 0, 1000, N, false, "")}, {}, {}, 0},
    {"ItsOwnBetPartMatchedAndCancelled", H, kLay, 3.15, {kBack10At3, matched(kLay, 3.15, 400, H)}, {}, {}, 552},
    // Its live lay stands while it closes no more than is open; once the
    // trader's matched close by hand makes it carry the selection past flat,
    // it is cancelled (the next plan places what is left). The trader's lay
    // still live closes nothing yet.
    {"ItsLiveLayThatClosesExactlyStands", N, kLay, 3.15, {kBack10At3, standing(kLay, 3.15, 0, 1000, N, false, "sl")},
     {}, {}, 0},
    {"ItsLiveLayAfterTheTradersCloseByHand", N, kLay, 3.15,
     {kBack10At3, standing(kLay, 3.15, 0, 1000, N, false, "sl")}, {matched(kLay, 3.25, 1000)}, {"sl"}, 0},
    {"ItsLiveLayAfterTheTradersPartClose", N, kLay, 3.15,
     {kBack10At3, standing(kLay, 3.15, 0, 1000, N, false, "sl")}, {matched(kLay, 3.25, 400)}, {"sl"}, 0},
    {"ItsLiveLayAfterTheTradersCloseByHandUnderPayout", H, kLay, 3.15,
     {kBack10At3, standing(kLay, 3.15, 0, 952, H, false, "sl")}, {matched(kLay, 3.25, 1000)}, {"sl"}, 0},
    {"ItsLayWithACancelOnFileIsNotCancelledAgain", N, kLay, 3.15,
     {kBack10At3, notLive(standing(kLay, 3.15, 0, 1000, N, false, "sl"))}, {matched(kLay, 3.25, 1000)}, {}, 0},
    {"ItsLiveLayBesideTheTradersLiveLay", N, kLay, 3.15, {kBack10At3, standing(kLay, 3.15, 0, 1000, N, false, "sl")},
     {standing(kLay, 3.25, 0, 1000, N, false, "t")}, {}, 0},
};

class ClosePlanTable : public ::testing::TestWithParam<Case> {};

TEST_P(ClosePlanTable, CancelsAndPlacesWhatTheCloseNeedsAndNoMore) {
    const Case& c = GetParam();
    CloseTerms terms;
    terms.measure = c.measure;
    terms.side = c.side;
    terms.price = c.price;
    terms.bets = c.bets;
    const ClosePlan plan = ledger::PlanClose(terms, selectionOf(c));
    EXPECT_EQ(plan.cancels, c.cancels);
    if (c.stake == 0) {
        EXPECT_FALSE(plan.placement) << "placed " << plan.placement->stakeCents;
        return;
    }
    ASSERT_TRUE(plan.placement);
    EXPECT_EQ(plan.placement->stakeCents, c.stake);
    EXPECT_EQ(plan.placement->side, c.side);
    EXPECT_EQ(plan.placement->price, c.price);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosePlanTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Whatever the measures, a placement never takes the selection past flat by
// the close's measure or any its closing bets close by: after it, each is
// still open on the close's side, or flat.
TEST(ClosePlan, APlacementNeverTakesThePositionPastFlat) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CloseTerms terms{c.measure, c.side, c.price, c.bets};
        ledger::Selection selection = selectionOf(c);
        const ClosePlan plan = ledger::PlanClose(terms, selection);
        if (!plan.placement) continue;
        ledger::Position after = selection.matched;
        for (const ledger::OpenStake& open : selection.open)
            if (open.side == c.side) after.count(open.side, open.price, double(open.cents));
        after.count(c.side, c.price, double(plan.placement->stakeCents));
        const double sign = c.side == kLay ? 1 : -1;
        std::vector<Measure> measures{c.measure};
        for (const CloseBet& bet : c.bets)
            if (bet.side == c.side) measures.push_back(bet.measure);
        for (const Measure measure : measures) {
            const double open = measure == N   ? after.backs - after.lays
                                : measure == H ? after.win - after.lose
                                               : after.win;
            EXPECT_GE(sign * open, -1e-6) << "past flat by measure " << int(measure);
        }
    }
}

// A selection's fired stops: each a back of 10 at 3.00 with a stop by its
// own measure and price, and the lays it placed (live, none matched).
struct FiredStop {
    Measure measure;
    double price;
    std::vector<CloseBet> lays;
};

std::vector<CloseTerms> closesOf(const std::vector<FiredStop>& stops) {
    std::vector<CloseTerms> closes;
    for (const FiredStop& stop : stops) {
        CloseTerms terms{stop.measure, kLay, stop.price, {kBack10At3}};
        terms.bets.insert(terms.bets.end(), stop.lays.begin(), stop.lays.end());
        closes.push_back(terms);
    }
    return closes;
}

// The backs, the trader's close by hand of `byHandCents` at 3.25, and the stops' lays open.
ledger::Selection selectionOf(const std::vector<FiredStop>& stops, int64_t byHandCents) {
    ledger::Selection selection;
    for (const FiredStop& stop : stops) {
        selection.matched.count(kBack, 3.0, 1000);
        for (const CloseBet& lay : stop.lays) selection.open.push_back({kLay, lay.price, lay.openCents, lay.betId});
    }
    if (byHandCents > 0) selection.matched.count(kLay, 3.25, double(byHandCents));
    return selection;
}

// Two stops' lays of 10 live: once the trader closed 10 by hand, together
// they would carry the selection 10 past flat, so the later is cancelled and
// the earlier stands; a part close by hand of 4 cancels the later too (its
// next plan lays the 6 left); with none, both stand.
TEST(ClosePlan, TheSelectionsFiredStopsArePlannedAsOneClose) {
    const struct {
        int64_t byHand;
        std::vector<std::string> cancelled;
    } rows[] = {{1000, {"sl2"}}, {400, {"sl2"}}, {0, {}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.byHand);
        const std::vector<FiredStop> stops{{N, 3.15, {standing(kLay, 3.15, 0, 1000, N, false, "sl1")}},
                                           {N, 3.15, {standing(kLay, 3.15, 0, 1000, N, false, "sl2")}}};
        std::vector<std::string> cancelled;
        for (const ClosePlan& plan : ledger::PlanCloses(closesOf(stops), selectionOf(stops, row.byHand))) {
            EXPECT_FALSE(plan.placement);
            cancelled.insert(cancelled.end(), plan.cancels.begin(), plan.cancels.end());
        }
        EXPECT_EQ(cancelled, row.cancelled);
    }
}

// A stop's live lay of 10 of which the selection counts 2 matched already
// (the stream's totals have the match, the bet's report not yet): the lay
// counts the 8 the selection holds open, not the 10 its copy says, so the
// stop neither cancels it as past flat nor lays more.
TEST(ClosePlan, ALiveLayCountsWhatTheSelectionHoldsOpenOfIt) {
    CloseTerms stop{N, kLay, 3.15, {kBack10At3, standing(kLay, 3.15, 0, 1000, N, false, "sl")}};
    ledger::Selection selection;
    selection.matched.count(kBack, 3.0, 1000);
    selection.matched.count(kLay, 3.15, 200);
    selection.open.push_back({kLay, 3.15, 800, "sl"});
    const ClosePlan plan = ledger::PlanClose(stop, selection);
    EXPECT_TRUE(plan.cancels.empty());
    EXPECT_FALSE(plan.placement);
}

// A hedge's live lay of 20 at 2.00 closes another back of 10 at 4.00 by
// payout; a stop by stake fired on a back of 10 at 3.00 before it (its lay of
// 10 at 3.00 closes it by any measure), and a stop by payout now fires on a
// back of 10 at 3.00 matched after the hedge, which leaves it to that stop. By
// stake the selection is flat (backs 30, lays 30), by payout the later back is
// open. Once the earlier stop's lay has matched, it has nothing a placement
// could cancel: the later stop lays the 9.52 that equalise its payout. While
// that lay is live it stands, and the later stop waits for it rather than
// carry the selection past flat by stake.
TEST(ClosePlan, AStopWithNothingLiveDoesNotHoldBackAnothersClose) {
    const struct {
        const char* name;
        CloseBet earlierLay;
        int64_t laterStake;
    } rows[] = {
        {"EarlierLayMatched", matched(kLay, 3.0, 1000), 952},
        {"EarlierLayLive", standing(kLay, 3.0, 0, 1000, N, false, "sl1"), 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CloseTerms earlier{N, kLay, 3.0, {kBack10At3, row.earlierLay}};
        const CloseTerms later{H, kLay, 3.15, {kBack10At3}};
        ledger::Selection selection;
        selection.matched.count(kBack, 3.0, 1000);
        selection.matched.count(kBack, 4.0, 1000);
        selection.matched.count(kBack, 3.0, 1000);
        selection.open.push_back({kLay, 2.0, 2000, "hedge"});
        if (row.earlierLay.matchedCents > 0) selection.matched.count(kLay, 3.0, 1000);
        if (row.earlierLay.openCents > 0) selection.open.push_back({kLay, 3.0, 1000, "sl1"});
        const std::vector<ClosePlan> plans = ledger::PlanCloses({earlier, later}, selection);
        EXPECT_TRUE(plans[0].cancels.empty());
        EXPECT_FALSE(plans[0].placement);
        EXPECT_TRUE(plans[1].cancels.empty());
        EXPECT_EQ(plans[1].placement ? plans[1].placement->stakeCents : 0, row.laterStake);
    }
}

// Stops of every pair of measures and two prices, before and after closes
// by hand: planning, cancelling what a plan cancels and placing what it
// places, again and again, comes to rest within a few plans (a cancel of one
// stop and a placement of another never undo each other), and at rest no
// stop's live lays, with those the others keep, are past flat by its measure.
TEST(ClosePlan, SeveralStopsComeToRest) {
    const Measure measures[] = {N, H, Z};
    for (const Measure first : measures)
        for (const Measure second : measures)
            for (const int64_t byHand : {int64_t(0), int64_t(400), int64_t(1000), int64_t(1500)}) {
                SCOPED_TRACE(std::to_string(int(first)) + "/" + std::to_string(int(second)) + " by hand " +
                             std::to_string(byHand));
                std::vector<FiredStop> stops{{first, 3.15, {}}, {second, 3.45, {}}};
                int placed = 0;
                // The stops fire, then the trader closes by hand.
                for (const int64_t hand : {int64_t(0), byHand}) {
                    int plans = 0;
                    for (;; ++plans) {
                        ASSERT_LT(plans, 4) << "still cancelling and placing";
                        const std::vector<ClosePlan> planned =
                            ledger::PlanCloses(closesOf(stops), selectionOf(stops, hand));
                        bool acted = false;
                        for (size_t at = 0; at < stops.size(); ++at) {
                            std::vector<CloseBet>& lays = stops[at].lays;
                            for (const std::string& id : planned[at].cancels) {
                                acted = true;
                                lays.erase(std::remove_if(lays.begin(), lays.end(),
                                                          [&id](const CloseBet& lay) { return lay.betId == id; }),
                                           lays.end());
                            }
                            if (const auto& placement = planned[at].placement) {
                                acted = true;
                                lays.push_back(standing(kLay, placement->price, 0, placement->stakeCents,
                                                        stops[at].measure, false, "p" + std::to_string(++placed)));
                            }
                        }
                        if (!acted) break;
                    }
                }
                const ledger::Selection rest = selectionOf(stops, byHand);
                for (const FiredStop& stop : stops) {
                    if (stop.lays.empty()) continue;
                    ledger::Position reach = rest.matched;
                    for (const ledger::OpenStake& open : rest.open)
                        reach.count(open.side, open.price, double(open.cents));
                    const double open = stop.measure == N   ? reach.backs - reach.lays
                                        : stop.measure == H ? reach.win - reach.lose
                                                            : reach.win;
                    const double flat = stop.measure == N ? 1 : stop.measure == H ? stop.price : stop.price - 1;
                    EXPECT_GT(open, -flat - 1e-6) << "a stop's lay stands past flat";
                }
            }
}

// A close is flat (done) once none of its bets has stake open and its own
// matches leave nothing to place by its measures; a hedge (no bets of its
// own) or a close with no price never is.
TEST(ClosePlan, ACloseIsFlatOnceItsBetsEndedAndItsOwnPositionLeavesNothingToPlace) {
    struct FlatCase {
        const char* name;
        CloseTerms terms;
        bool flat;
    };
    const std::vector<FlatCase> cases = {
        {"its lay matched in full", {N, kLay, 3.15, {kBack10At3, matched(kLay, 3.15, 1000)}}, true},
        {"by payout, past flat", {H, kLay, 3.15, {kBack10At3, matched(kLay, 3.15, 1000)}}, true},
        {"by payout, its lay equalised", {H, kLay, 3.15, {kBack10At3, matched(kLay, 3.15, 952)}}, true},
        {"a cent short", {N, kLay, 3.15, {kBack10At3, matched(kLay, 3.15, 999)}}, false},
        {"its lay part matched, the rest live", {N, kLay, 3.15, {kBack10At3, standing(kLay, 3.15, 600, 400)}}, false},
        {"its original's rest open", {N, kLay, 3.15, {standing(kBack, 3.0, 1000, 400, N, true, "b1"),
                                                      matched(kLay, 3.15, 1000)}}, false},
        {"nothing laid yet", {N, kLay, 3.15, {kBack10At3}}, false},
        {"no bets of its own", {N, kLay, 3.15, {}}, false},
        {"no price", {N, kLay, 0, {kBack10At3, matched(kLay, 3.15, 1000)}}, false},
    };
    for (const FlatCase& c : cases) EXPECT_EQ(ledger::CloseIsFlat(c.terms), c.flat) << c.name;

    // So is one whose bets all ended while the selection's matches leave it
    // nothing to place (a close by hand seen only in the runner's totals).
    Selection byHand, partly;
    for (Selection* selection : {&byHand, &partly}) selection->matched.count(kBack, 3.0, 1000);
    byHand.matched.count(kLay, 3.25, 1000);
    partly.matched.count(kLay, 3.25, 600);
    struct SelectionCase {
        const char* name;
        CloseTerms terms;
        const Selection& selection;
        bool flat;
    };
    const std::vector<SelectionCase> bySelection = {
        {"nothing laid, the selection closed by hand", {N, kLay, 3.15, {kBack10At3}}, byHand, true},
        {"nothing laid, the selection partly closed", {N, kLay, 3.15, {kBack10At3}}, partly, false},
        {"its lay live", {N, kLay, 3.15, {kBack10At3, standing(kLay, 3.15, 0, 1000)}}, byHand, false},
        {"its original's rest open",
         {N, kLay, 3.15, {standing(kBack, 3.0, 1000, 400, N, true, "b1")}},
         byHand,
         false},
        {"its own lay matched in full",
         {N, kLay, 3.15, {kBack10At3, matched(kLay, 3.15, 1000)}},
         partly,
         true},
        {"no price", {N, kLay, 0, {kBack10At3}}, byHand, false},
    };
    for (const SelectionCase& c : bySelection)
        EXPECT_EQ(ledger::CloseIsFlat(c.terms, c.selection), c.flat) << c.name;
}

TEST(ClosePlan, MeasureAndSideFromTheirWords) {
    EXPECT_EQ(ledger::MeasureOf("H"), H);
    EXPECT_EQ(ledger::MeasureOf("z"), Z);
    EXPECT_EQ(ledger::MeasureOf("N"), N);
    EXPECT_EQ(ledger::MeasureOf(""), N);
    EXPECT_EQ(ledger::SideOf("BACK"), kBack);
    EXPECT_EQ(ledger::SideOf("Back"), kBack);
    EXPECT_EQ(ledger::SideOf("lay"), kLay);
    EXPECT_EQ(ledger::SideOf("backs"), kLay);
}

}  // namespace

