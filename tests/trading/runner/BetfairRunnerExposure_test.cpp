// The selection's exposure account: live, in flight and unknown stakes from
// the bets' states, what of an original bet its follow-ups and a hedge close,
// the counting rule of a closing bet after a cancel, and the one rule by which
// a matched stake enters a position.
#include "trading/runner/BetfairRunnerExposure.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include "trading/runner/BetfairRunner.h"
#include "trading/runner/RunnerTestSupport.h"

using namespace runner_test;

TEST(BetfairRunnerExposure, LiveInFlightAndUnknownStakesFromTheBetsStates) {
    auto runner = BetfairRunner::create();
    bindTool(*runner, streamOrder("1", "BACK", 3.0, 10, 4, 3.0));  // live: 6 open
    bindTool(*runner, streamOrder("2", "BACK", 3.0, 5, 5, 3.0));   // complete
    auto acknowledged = sendOrder(*runner, "R3", "back", 3.0, 2.5);
    acknowledged->betId("3");
    sendOrder(*runner, "R4", "back", 3.0, 1.25);  // no reply yet
    auto unknown = sendOrder(*runner, "R5", "lay", 2.0, 7);
    unknown->setOutcomeUnknown();
    auto refused = sendOrder(*runner, "R6", "lay", 2.0, 9);
    refused->setFailed();

    std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
    const BetfairRunnerExposure account(*runner);
    EXPECT_EQ(account.liveCents(), 600);
    EXPECT_EQ(account.inFlightCents(), 375);
    EXPECT_EQ(account.unknownCents(), 700) << "a bet of unknown outcome counts as possible exposure";
    EXPECT_EQ(BetfairRunnerExposure::standingCents(*unknown), 700);
    EXPECT_EQ(BetfairRunnerExposure::standingCents(*refused), 0);
}

TEST(BetfairRunnerExposure, WhatFollowUpsAndAHedgeCloseOfAnOriginal) {
    auto runner = BetfairRunner::create();
    auto original = bindTool(*runner, streamOrder("10", "BACK", 3.0, 10, 8, 3.0));
    original->toolTickOffset().type("N");  // its take-profits close by stake
    original->toolStopLoss().type("N");    // and so do its stop's bets
    // A take-profit reported 1 matched and 2 open, one in flight of 1.5, one refused,
    // and a stop's bet reported 2 open (its next bet tops up only what all these leave).
    bindTool(*runner, streamOrder("11", "LAY", 2.96, 3, 1, 2.96, "TP1"), "Tick Offset", "10");
    sendOrder(*runner, "TP2", "lay", 2.96, 1.5);
    sendOrder(*runner, "TP3", "lay", 2.96, 4)->setFailed();
    bindTool(*runner, streamOrder("12", "LAY", 3.15, 2, 0, 0, "SL1"), "stop loss", "10");
    for (const char* reference : {"TP1", "TP2", "TP3", "SL1"}) runner->fileFollowUp(*original, reference);

    std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
    {
        const BetfairRunnerExposure account(*runner);
        EXPECT_EQ(account.matchedCents(*original), 800);
        EXPECT_EQ(account.closingCents(*original), 650);
        EXPECT_EQ(account.openToCloseCents(*original), 150);
        EXPECT_EQ(account.unhedgedCents(*original), 800);
    }
    // A hedge closed the 8 matched: the follow-ups are retired, nothing is left to close.
    EXPECT_TRUE(runner->splitOrder(original.get(), false));
    const BetfairRunnerExposure account(*runner);
    EXPECT_EQ(runner->hedgedCents(*original), 800);
    EXPECT_EQ(account.closingCents(*original), 800);
    EXPECT_EQ(account.openToCloseCents(*original), 0);
    EXPECT_EQ(account.unhedgedCents(*original), 0);
    double win = 1, lose = 1;
    account.unhedgedWinLose(*original, win, lose);
    EXPECT_EQ(win, 0);
    EXPECT_EQ(lose, 0);
}

TEST(BetfairRunnerExposure, AClosingBetAfterACancelCountsOnce) {
    struct Case {
        int64_t standing;
        bool confirmed;
        double cancelled;
        int64_t reportedMatched;
        int64_t after, notYetReported;
    } cases[] = {
        {1000, true, 6, 0, 400, 400},    // 4 matched before the cancel, not reported yet
        {1000, true, 6, 400, 400, 0},    // the stream reported them before the reply
        {1000, false, 0, 400, 1000, 600},  // not confirmed: all of it still closes
        {1000, true, 10, 0, 0, 0},
        {1000, true, 2.03, 797, 797, 0},  // to the cent
    };
    for (const Case& c : cases) {
        const int64_t after = BetfairRunnerExposure::afterCancelCents(c.standing, c.confirmed, c.cancelled);
        EXPECT_EQ(after, c.after) << c.cancelled;
        EXPECT_EQ(BetfairRunnerExposure::notYetReportedCents(after, c.reportedMatched), c.notYetReported)
            << c.cancelled;
    }
}

TEST(BetfairRunnerExposure, OneRuleCountsAMatchedStake) {
    BetfairRunnerPosition position;
    position.count("back", 3.0, 10);
    EXPECT_DOUBLE_EQ(position.win, 20);
    EXPECT_DOUBLE_EQ(position.lose, -10);
    EXPECT_DOUBLE_EQ(position.backs, 10);
    position.count("LAY", 2.96, 4);
    EXPECT_DOUBLE_EQ(position.win, 20 - 4 * 1.96);
    EXPECT_DOUBLE_EQ(position.lose, -6);
    EXPECT_DOUBLE_EQ(position.lays, 4);
}

// A take-profit lay 10 at 2.96, acknowledged (bet id 7) and not yet bound to
// its report, while the stream's copy of it already says 4 matched (the
// totals hold them): the selection a close reads counts the bet once,
// through its copy, whatever a closing cancel of it says.
TEST(BetfairRunnerExposure, ABetSentAndReportedMeanwhileCountsOnce) {
    struct Case {
        const char* what;
        std::optional<ledger::CancelAnswer> cancel;  // what answered a closing cancel of it, if one was sent
        int64_t openCents;  // lay stake the selection counts as still able to match
    };
    const Case cases[] = {
        {"no cancel", std::nullopt, 600},
        {"a cancel not confirmed: as it stood", ledger::CancelAnswer::NoAnswer, 600},
        {"a cancel settled at the 4 matched", ledger::CancelAnswer::Confirmed, 0},
    };
    for (const Case& c : cases) {
        auto runner = BetfairRunner::create();
        addMatch(*runner, "back", 3.0, 10);
        addMatch(*runner, "lay", 2.96, 4);
        sendOrder(*runner, "TP", "lay", 2.96, 10)->betId("7");
        fileCopy(*runner, streamOrder("7", "LAY", 2.96, 10, 4, 2.96, "TP"));
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        if (c.cancel) runner->closeCancelAnswered("7", *c.cancel, 400);
        const ledger::Selection selection = BetfairRunnerExposure(*runner).selection();
        EXPECT_DOUBLE_EQ(selection.matched.win, 2000 - 400 * 1.96) << c.what;
        EXPECT_DOUBLE_EQ(selection.matched.lose, -600) << c.what;
        int64_t open = 0;
        for (const ledger::OpenStake& stake : selection.open)
            if (stake.side == ledger::Side::Lay) open += stake.cents;
        EXPECT_EQ(open, c.openCents) << c.what;
    }
}

// Two accounts' bets on one runner: A's back of 10 at 3.00 with 6 matched and
// 4 open, B's lay of 5 at 2.00 matched whole. Each account counts its own
// bets alone: the runner's matched totals while they are its own order
// stream's (or not named), and a bet of its own the totals do not cover
// (another account's image took the cover away) beyond them; another
// account's totals, and the bets they cover, count for nobody else.
TEST(BetfairRunnerExposure, EachAccountCountsItsOwnBetsAndItsOwnStreamsTotals) {
    struct Case {
        const char* what;
        const char* totalsOf;  // whose image gave the totals ("" not named)
        const char* account;   // the account counting
        double backs, lays;    // its matched position
        int64_t live;          // its live stake, in cents
    };
    const Case cases[] = {
        {"A's totals, counted by A", "A", "A", 6, 0, 400},
        {"A's totals, counted by B", "A", "B", 0, 5, 0},
        {"B's totals, counted by A", "B", "A", 6, 0, 400},
        {"B's totals, counted by B", "B", "B", 0, 5, 0},
        {"totals not named: every match", "", "B", 6, 5, 0},
    };
    for (const Case& c : cases) {
        auto runner = BetfairRunner::create();
        bindTool(*runner, streamOrder("1", "BACK", 3.0, 10, 6, 3.0, "RA"))->account("A");
        bindTool(*runner, streamOrder("2", "LAY", 2.0, 5, 5, 2.0, "RB"))->account("B");
        std::lock_guard<VORNRecursiveMutex> hold(runner->runnerLock);
        runner->matchesAccount = c.totalsOf;
        // The image covers its own account's bets (both, not named).
        const std::string totals = c.totalsOf;
        if (totals != "B") {
            addMatch(*runner, "back", 3.0, 6);
            runner->streamCovered.insert("1");
        }
        if (totals != "A") {
            addMatch(*runner, "lay", 2.0, 5);
            runner->streamCovered.insert("2");
        }
        const BetfairRunnerExposure account(*runner, c.account);
        const BetfairRunnerPosition position = account.matchedPosition();
        EXPECT_DOUBLE_EQ(position.backs, c.backs) << c.what;
        EXPECT_DOUBLE_EQ(position.lays, c.lays) << c.what;
        EXPECT_EQ(account.liveCents(), c.live) << c.what;
        const ledger::Selection selection = account.selection();
        EXPECT_DOUBLE_EQ(selection.matched.backs, c.backs * 100) << c.what;
        EXPECT_DOUBLE_EQ(selection.matched.lays, c.lays * 100) << c.what;
        int64_t open = 0;
        for (const ledger::OpenStake& stake : selection.open) open += stake.cents;
        EXPECT_EQ(open, c.live) << c.what << ": the open stake of its own bets";
    }
}
