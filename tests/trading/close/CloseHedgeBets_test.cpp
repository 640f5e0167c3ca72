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

namespace {

// An open hedge of the whole position of account A: it placed H1 and knew
// the trader's back (bet 10, O1) and its take-profit TP at its start.
Close hedgeOfA(CloseKind kind = CloseKind::Hedge, const std::string& account = "A") {
    CloseSetup setup;
    setup.kind = kind;
    setup.account = account;
    setup.hedge.knownAtStart = {"10", "O1", "TP"};
    CloseEvent sent;
    sent.kind = CloseEventKind::Sent;
    sent.reference = "H1";
    return Close::step(Close(setup), CloseFacts{}, sent).close;
}

HedgeBet reported(const std::string& betId, const std::string& reference, const std::string& strategy, Side side,
                  int64_t matchedCents) {
    HedgeBet bet = other(HedgeBet::Held::Reported, betId, strategy, side);
    bet.copyBetId = betId;
    bet.reference = reference;
    bet.matchedCents = bet.reportedMatchedCents = matchedCents;
    bet.matchPrice = 3.0;
    return bet;
}

HedgeBet sentAt3(const std::string& reference, int64_t openCents, int64_t unreportedAtPriceCents) {
    HedgeBet bet = other(HedgeBet::Held::Sent, "", "hedge", Side::Lay);
    bet.reference = reference;
    bet.openCents = openCents;
    bet.price = 3.0;
    bet.unreportedAtPriceCents = unreportedAtPriceCents;
    return bet;
}

}  // namespace

// What a stop leaves to an open hedge of the whole position: its own bets
// and what they matched, the bets it knew (of the trader's, only the part it
// holds), and the matches it kept that no report held.
TEST(CloseHedgeBets, AStopLeavesToTheHedgeWhatTheHedgeCloses) {
    HedgedUnreported keptBack;
    keptBack.cents = 100;
    keptBack.atPrice[300] = 100;
    struct Case {
        const char* what;
        std::vector<Close> closes;
        std::function<void(std::vector<HedgeBet>&)> bets;
        std::set<std::string> left;
        Position matched;
    } cases[] = {
        {"its own lay, 5 matched", {hedgeOfA()},
         [](auto& bets) { bets.push_back(reported("50", "H1", "hedge", Side::Lay, 500)); }, {"50", "H1"},
         matchedOff(Side::Lay, 3.0, 500)},
        {"the same bet listed twice counts once", {hedgeOfA()},
         [](auto& bets) {
             bets.push_back(reported("50", "H1", "hedge", Side::Lay, 500));
             bets.push_back(reported("50", "H1", "hedge", Side::Lay, 500));
         },
         {"50", "H1"}, matchedOff(Side::Lay, 3.0, 500)},
        {"a take-profit it knew, by reference", {hedgeOfA()},
         [](auto& bets) { bets.push_back(reported("11", "TP", "Tick Offset", Side::Lay, 200)); }, {"11", "TP"},
         matchedOff(Side::Lay, 3.0, 200)},
        {"of the trader's back it knew, only the 10 it holds of 14", {hedgeOfA()},
         [](auto& bets) {
             HedgeBet back = reported("10", "O1", "original", Side::Back, 1400);
             back.hedgedCents = 1000;
             bets.push_back(back);
         },
         {}, matchedOff(Side::Back, 3.0, 1000)},
        {"its lay sent: what the totals hold at its price beyond the reports, once", {hedgeOfA()},
         [](auto& bets) {
             bets.push_back(sentAt3("H1", 500, 300));
             HedgeBet again = sentAt3("H1", 500, 300);
             again.betId = "51";
             bets.push_back(again);
         },
         {"H1", "51"}, matchedOff(Side::Lay, 3.0, 300)},
        {"its lay sent whose report is in: only left out", {hedgeOfA()},
         [](auto& bets) {
             HedgeBet in = sentAt3("H1", 500, 300);
             in.betId = "51";
             in.reportIn = true;
             bets.push_back(in);
         },
         {"H1", "51"}, {}},
        {"a bet it neither placed nor knew", {hedgeOfA()},
         [](auto& bets) { bets.push_back(reported("60", "X", "original", Side::Lay, 500)); }, {}, {}},
        {"another account's bet", {hedgeOfA()},
         [](auto& bets) {
             bets.push_back(reported("50", "H1", "hedge", Side::Lay, 500));
             bets.back().counted = false;
         },
         {}, {}},
        {"a hedge of part leaves the stop its bets", {hedgeOfA(CloseKind::HedgePart)},
         [](auto& bets) { bets.push_back(reported("50", "H1", "hedge", Side::Lay, 500)); }, {}, {}},
        {"another account's hedge too", {hedgeOfA(CloseKind::Hedge, "B")},
         [](auto& bets) { bets.push_back(reported("50", "H1", "hedge", Side::Lay, 500)); }, {}, {}},
    };
    for (Case& c : cases) {
        std::vector<HedgeBet> bets;
        c.bets(bets);
        const HedgeLeftOut left = LeftToHedges(c.closes, "A", bets, {}, {});
        EXPECT_EQ(left.bets, c.left) << c.what;
        EXPECT_DOUBLE_EQ(left.matched.win, c.matched.win) << c.what;
        EXPECT_DOUBLE_EQ(left.matched.lose, c.matched.lose) << c.what;
        EXPECT_DOUBLE_EQ(left.matched.backs, c.matched.backs) << c.what;
        EXPECT_DOUBLE_EQ(left.matched.lays, c.matched.lays) << c.what;
    }
    // The matches a hedge kept that no report held are its, with a hedge open.
    EXPECT_DOUBLE_EQ(LeftToHedges({hedgeOfA()}, "A", {}, keptBack, {}).matched.backs, -100);
    EXPECT_DOUBLE_EQ(LeftToHedges({}, "A", {}, keptBack, {}).matched.backs, 0);
}
