// A hedge's input to the one close function: the paired runner's bets
// crossing into the hedged runner's position, the bets an original's own
// tools close left out, and a hedge of part of the position kept by the
// stake its own bets stand for.
#include "trading/runner/HedgeClose.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "foundation/vornCents.h"
#include "foundation/vornText.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/BetfairRunnerExposure.h"
#include "trading/runner/RunnerTestSupport.h"

using namespace runner_test;

namespace {

// A hedge's bet (or, with `strategy`, another) sent and not yet answered.
std::shared_ptr<QLNOrder> sent(BetfairRunner& runner, const std::string& reference, const std::string& side,
                               double price, double size, const std::string& strategy = "hedge") {
    return sendOrder(runner, reference, side, price, size, strategy);
}

// What a hedge laying at 3.00 places over `runner` (and `paired`), in cents.
int64_t layAt3(BetfairRunner& runner, BetfairRunner* paired = nullptr, const ledger::Close* duty = nullptr,
               int64_t partCents = -1, const std::set<std::string>& ownBets = {}) {
    std::lock_guard<VORNRecursiveMutex> hold(runner.runnerLock);
    std::unique_lock<VORNRecursiveMutex> other;
    if (paired) other = std::unique_lock<VORNRecursiveMutex>(paired->runnerLock);
    const ledger::Selection selection = hedge_close::HedgedSelection(
        runner, paired, hedge_close::Extent::Standing, ledger::Side::Lay, duty, nullptr);
    const hedge_close::Stake stake = hedge_close::StakeOf(
        hedge_close::HedgeTerms(runner, ledger::Side::Lay, 3.0, partCents, ownBets), selection, nullptr);
    return vorn_cents::ToCents(stake.needs);
}

}  // namespace

// Back 10 at 3.00 on 42. The other runner's back 2 at 2.50 still open closes
// the pair as its lay 4 at 2.00 matched does (its if-win is 42's if-lose);
// its open lay would add to the pair's position and is not counted.
TEST(HedgeClose, APairedRunnersBetsCrossIntoTheHedgedPosition) {
    auto runner = BetfairRunner::create();
    auto paired = BetfairRunner::create();
    addMatch(*runner, "back", 3.0, 10);
    EXPECT_EQ(layAt3(*runner, paired.get()), 1000);
    addMatch(*paired, "lay", 2.0, 4);
    sent(*paired, "P1", "back", 2.5, 2);
    sent(*paired, "P2", "lay", 4.0, 5);
    // 42: win 20 + 2, lose -10 - 1: (22 + 11) / 3.
    EXPECT_EQ(layAt3(*runner, paired.get()), 1100);
}

// Back 14 at 3.00 matched, all of it by one original whose take-profit is
// still pending; a hedge kept its close when 10 of it had matched.
TEST(HedgeClose, WhatAnOriginalsToolsCloseIsLeftToThem) {
    struct Case {
        const char* what;
        std::function<void(BetfairRunner&, ledger::CloseSetup&)> add;
        int64_t cents;
    } cases[] = {
        {"the 4 matched after the hedge are its tools'", [](BetfairRunner&, ledger::CloseSetup&) {}, 1000},
        {"so is its take-profit placed since",
         [](BetfairRunner& runner, ledger::CloseSetup&) {
             bindTool(runner, streamOrder("11", "LAY", 2.96, 4, 0, 0, "TP"), "Tick Offset", "10");
             runner.fileFollowUp(*runner.filedOrderLocked("10"), "TP");
         },
         1000},
        {"a take-profit the hedge knew closes the position",
         [](BetfairRunner& runner, ledger::CloseSetup& duty) {
             bindTool(runner, streamOrder("11", "LAY", 3.0, 2, 0, 0, "TP"), "Tick Offset", "10");
             runner.fileFollowUp(*runner.filedOrderLocked("10"), "TP");
             duty.hedge.knownAtStart.insert("TP");
         },
         800},
        {"once the hedge holds all it matched, its stop's lay counted then closes the position",
         [](BetfairRunner& runner, ledger::CloseSetup&) {
             // The stop, turned off with its lay live, let the hedge take the
             // whole match over; turned on again, its tools are pending anew.
             runner.fileHedged(*runner.filedOrderLocked("10"), 1400);
             bindTool(runner, streamOrder("12", "LAY", 3.0, 2, 1, 3.0, "SL"), "stop loss", "10");
             addMatch(runner, "lay", 3.0, 1);
             runner.fileFollowUp(*runner.filedOrderLocked("10"), "SL");
         },
         1200},
        {"the trader's own lay still open is his: it closes nothing",
         [](BetfairRunner& runner, ledger::CloseSetup&) { sent(runner, "OWN", "lay", 3.0, 2, "original"); }, 1000},
        {"an original lay with its tools pending does not",
         [](BetfairRunner& runner, ledger::CloseSetup&) {
             sent(runner, "OWN", "lay", 3.0, 2, "original")->toolStopLoss().active(true);
         },
         1000},
    };
    for (const Case& c : cases) {
        auto runner = BetfairRunner::create();
        addMatch(*runner, "back", 3.0, 14);
        auto original = bindTool(*runner, streamOrder("10", "BACK", 3.0, 14, 14, 3.0));
        original->toolTickOffset().active(true);
        runner->fileHedged(*original, 1000);
        ledger::CloseSetup duty;
        duty.kind = ledger::CloseKind::Hedge;
        c.add(*runner, duty);
        const ledger::Close hedge(duty);
        EXPECT_EQ(layAt3(*runner, nullptr, &hedge), c.cents) << c.what;
    }
}

// Back 10 at 3.00 matched: a lay of 10 at 3.00 closes it. The trader's own
// bets still unmatched (placed in Quillon or at Betfair's site, sent or
// reported, or a stop entry's) are his: they neither cover the position nor
// shrink the hedge, on the hedged runner or on the paired one. What of them
// matched is in the position, and the tool's own closing bets still count.
TEST(HedgeClose, TheTradersOwnUnmatchedBetsNeitherCoverNorShrinkIt) {
    auto reported = [](BetfairRunner& runner, const char* betId, const char* side, double price, double size,
                       double matched, const char* strategy) {
        BetfairOrder bet = streamOrder(betId, side, price, size, matched, matched > 0 ? price : 0);
        bet.referenceStrategy = strategy;
        bindTool(runner, bet, strategy);
        if (matched > 0) addMatch(runner, ToLower(side), price, matched);
    };
    struct Case {
        const char* what;
        std::function<void(BetfairRunner&, BetfairRunner&)> add;
        int64_t cents;
    } cases[] = {
        {"his lay of 10 at 3.05 live",
         [&](BetfairRunner& r, BetfairRunner&) { reported(r, "T1", "LAY", 3.05, 10, 0, "original"); }, 1000},
        {"his lay of 10 at 2.50 sent",
         [](BetfairRunner& r, BetfairRunner&) { sent(r, "T1", "lay", 2.5, 10, "original"); }, 1000},
        {"a stop entry's lay live",
         [&](BetfairRunner& r, BetfairRunner&) { reported(r, "T1", "LAY", 3.0, 10, 0, "stop entry"); }, 1000},
        {"his lay at 3.00, 4 of 10 matched: the 4 close",
         [&](BetfairRunner& r, BetfairRunner&) { reported(r, "T1", "LAY", 3.0, 10, 4, "original"); }, 600},
        {"the tool's own lay of 2 still counts",
         [](BetfairRunner& r, BetfairRunner&) { sent(r, "H1", "lay", 3.0, 2, "hedge"); }, 800},
        {"his back on the paired runner does not cross",
         [&](BetfairRunner&, BetfairRunner& paired) { reported(paired, "P1", "BACK", 2.0, 5, 0, "original"); },
         1000},
    };
    for (const Case& c : cases) {
        auto runner = BetfairRunner::create();
        auto paired = BetfairRunner::create();
        addMatch(*runner, "back", 3.0, 10);
        c.add(*runner, *paired);
        EXPECT_EQ(layAt3(*runner, paired.get()), c.cents) << c.what;
    }
}

// Back 10 at 3.00 (a lay of 10 closes it), hedged in part: 5 at 3.00.
TEST(HedgeClose, AHedgeOfPartKeepsWhatItsOwnBetsNoLongerStandFor) {
    struct Case {
        const char* what;
        std::function<void(BetfairRunner&)> own;
        int64_t partCents, cents;
    } cases[] = {
        {"none placed yet", [](BetfairRunner&) {}, 500, 500},
        {"its bet in flight stands for the part", [](BetfairRunner& r) { sent(r, "H1", "lay", 3.0, 5); }, 500, 0},
        {"a refused one stands for nothing",
         [](BetfairRunner& r) { sent(r, "H1", "lay", 3.0, 5)->setFailed(); }, 500, 500},
        {"2 of it matched, the rest cancelled",
         [](BetfairRunner& r) {
             bindTool(r, streamOrder("H", "LAY", 3.0, 2, 2, 3.0, "H1"), "hedge");
             addMatch(r, "lay", 3.0, 2);
         },
         500, 300},
        {"never past flat", [](BetfairRunner&) {}, 1200, 1000},
    };
    for (const Case& c : cases) {
        auto runner = BetfairRunner::create();
        addMatch(*runner, "back", 3.0, 10);
        c.own(*runner);
        EXPECT_EQ(layAt3(*runner, nullptr, nullptr, c.partCents, {"H1"}), c.cents) << c.what;
    }
}
