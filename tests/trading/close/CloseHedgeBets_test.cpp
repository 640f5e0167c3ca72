// Which of a selection's bets a hedge counts: the trader's own bets' open
// stake is his, an original with tools pending keeps its remainder and, for a
// kept hedge, its later match and the follow-ups placed since for it; a
// paired runner crosses into the hedged one.
#include "trading/close/CloseHedgeBets.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "trading/close/Close.h"

namespace {

using namespace ledger;

// Back 14 at 3.00 matched by one reported original (bet 10, reference O1)
// whose take-profit is pending; a hedge kept 10 of it. The hedge lays.
HedgeBet originalOf14() {
    HedgeBet bet;
    bet.held = HedgeBet::Held::Reported;
    bet.betId = "10";
    bet.reference = "O1";
    bet.strategy = "original";
    bet.side = Side::Back;
    bet.placedOriginal = true;
    bet.toolsPending = true;
    bet.matchedCents = 1400;
    bet.hedgedCents = 1000;
    bet.averagePrice = 3.0;
    return bet;
}

HedgeFollowUp takeProfit(const std::string& filedAs, const std::string& betId, int64_t matchedCents) {
    HedgeFollowUp follow;
    follow.filedAs = follow.reference = filedAs;
    follow.betId = betId;
    follow.side = Side::Lay;
    follow.matchedCents = matchedCents;
    follow.price = 2.96;
    return follow;
}

HedgeBet other(HedgeBet::Held held, const std::string& betId, const std::string& strategy, Side side) {
    HedgeBet bet;
    bet.held = held;
    bet.betId = betId;
    bet.reference = "R" + betId;
    bet.strategy = strategy;
    bet.side = side;
    return bet;
}

Position matchedOff(Side side, double price, double cents) {
    Position position;
    position.count(side, price, -cents);
    return position;
}

}  // namespace

TEST(CloseHedgeBets, WhatAHedgeLeavesToTheToolsAndToTheTrader) {
    const std::set<std::string> known = {"10", "O1", "TPK"};
    Position laterOf4 = matchedOff(Side::Back, 3.0, 400);
    Position laterAndTakeProfit = laterOf4;
    laterAndTakeProfit.add(matchedOff(Side::Lay, 2.96, 150));
    struct Case {
        const char* what;
        std::function<void(std::vector<HedgeBet>&)> change;
        bool knows;
        std::set<std::string> bets;
        Position matched;
    } cases[] = {
        {"before it knows the bets, an original on the other side leaves nothing", [](auto&) {}, false, {}, {}},
        {"a kept hedge leaves the 4 matched beyond its hold to the tools", [](auto&) {}, true, {}, laterOf4},
        {"and a take-profit placed since, its match and its open stake",
         [](auto& bets) { bets[0].followUps.push_back(takeProfit("TP", "11", 150)); }, true, {"TP", "11"},
         laterAndTakeProfit},
        {"but not a take-profit it knew, by reference or by bet id",
         [](auto& bets) {
             bets[0].followUps.push_back(takeProfit("TPK", "12", 150));
             bets[0].followUps.push_back(takeProfit("TPX", "10", 150));
         },
         true, {}, laterOf4},
        {"all it matched held by the hedge: its follow-ups close the hedge's position",
         [](auto& bets) {
             bets[0].hedgedCents = 1400;
             bets[0].followUps.push_back(takeProfit("TP", "11", 150));
         },
         true, {}, {}},
        {"an original on the hedge's side keeps its open remainder",
         [](auto& bets) { bets[0].side = Side::Lay; }, false, {"10", "O1"}, {}},
        {"another account's original leaves nothing",
         [](auto& bets) { bets[0].counted = false; }, true, {}, {}},
        {"an original whose tools are done leaves nothing",
         [](auto& bets) { bets[0].toolsPending = false; }, true, {}, {}},
        {"the trader's own open copy and sent bet, in any case, and a stop entry's are his",
         [](auto& bets) {
             bets.push_back(other(HedgeBet::Held::OpenCopy, "20", "Original", Side::Lay));
             bets.push_back(other(HedgeBet::Held::Sent, "", "original", Side::Lay));
             bets.push_back(other(HedgeBet::Held::OpenCopy, "21", "stop entry", Side::Lay));
         },
         false, {"20", "R20", "R", "21", "R21"}, {}},
        {"a closing bet of the tool's counts",
         [](auto& bets) { bets.push_back(other(HedgeBet::Held::OpenCopy, "22", "hedge", Side::Lay)); }, false, {},
         {}},
    };
    for (const Case& c : cases) {
        std::vector<HedgeBet> bets = {originalOf14()};
        c.change(bets);
        const HedgeLeftOut left = LeftOutOfHedge(bets, Side::Lay, c.knows ? &known : nullptr);
        EXPECT_EQ(left.bets, c.bets) << c.what;
        EXPECT_DOUBLE_EQ(left.matched.win, c.matched.win) << c.what;
        EXPECT_DOUBLE_EQ(left.matched.lose, c.matched.lose) << c.what;
        EXPECT_DOUBLE_EQ(left.matched.backs, c.matched.backs) << c.what;
        EXPECT_DOUBLE_EQ(left.matched.lays, c.matched.lays) << c.what;
    }
    const std::set<std::string> cancelling = {"30"};
    EXPECT_EQ(LeftOutOfHedge({}, Side::Lay, nullptr, &cancelling).bets, cancelling);
}

// A hedge counts by its record's account and the bets it knows; before the
// first bet of a part the trader asked it counts by neither record.
TEST(CloseHedgeBets, APassCountsByItsRecordsUnlessItsPartIsStillToStart) {
    CloseSetup setup;
    setup.kind = CloseKind::HedgePart;
    setup.account = "A";
    setup.hedge.asked = true;
    setup.hedge.knownAtStart = {"10"};
    const CloseSetup watchSetup = setup;
    const Close watch(watchSetup);
    for (const int64_t part : {int64_t(-1), int64_t(500)}) {
        setup.hedge.partCents = part;
        const Close duty(setup);
        const HedgeCountedBy by = HedgePassCountedBy(duty, &watch);
        EXPECT_EQ(by.duty, part < 0 ? &duty : nullptr) << part;
        EXPECT_EQ(by.watch, part < 0 ? &watch : nullptr) << part;
        const HedgeCounting counting = CountingOf(&duty);
        EXPECT_EQ(counting.account, "A");
        ASSERT_NE(counting.known, nullptr);
        EXPECT_EQ(counting.known->count("10"), 1u);
    }
    EXPECT_EQ(CountingOf(nullptr).known, nullptr);
}

// Back 10 at 3.00 on the hedged runner (W 20, L -10). The paired runner's
// lay of 4 at 2.00 matched and its back of 2 at 2.50 still open close the
// pair (its if-win is the hedged runner's if-lose); its open lay does not.
TEST(CloseHedgeBets, APairedRunnerCrossesIntoTheHedgedPosition) {
    Selection hedged;
    hedged.matched.count(Side::Back, 3.0, 1000);
    Selection paired;
    paired.matched.count(Side::Lay, 2.0, 400);
    paired.open.push_back({Side::Back, 2.5, 200, "P1"});
    paired.open.push_back({Side::Lay, 4.0, 500, "P2"});
    const Selection crossed = CrossPaired(hedged, paired, Side::Lay);
    EXPECT_DOUBLE_EQ(crossed.matched.win, 2000 + 200);
    EXPECT_DOUBLE_EQ(crossed.matched.lose, -1000 - 100);
    EXPECT_EQ(ClosingSide(crossed), Side::Lay);
    Selection layed;
    layed.matched.count(Side::Lay, 3.0, 1000);
    EXPECT_EQ(ClosingSide(layed), Side::Back);
}

// What a hedge keeps as its own: all an original matched once its tools are
// done, where that is more than it holds; nothing of one whose tools still
// look after it, nor of a bet not placed as an original.
TEST(CloseHedgeBets, AHedgeKeepsWhatOriginalsWithNoToolsPendingMatched) {
    HedgeBet done = originalOf14();
    done.toolsPending = false;
    HedgeBet held = done;
    held.reference = "O2";
    held.hedgedCents = 1400;
    HedgeBet followUp = done;
    followUp.reference = "O3";
    followUp.placedOriginal = false;
    HedgeBet copy = done;
    copy.reference = "O4";
    copy.held = HedgeBet::Held::OpenCopy;
    const std::vector<HedgeKept> kept = UntooledMatchesKept({originalOf14(), done, held, followUp, copy});
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].reference, "O1");
    EXPECT_EQ(kept[0].cents, 1400);
}
