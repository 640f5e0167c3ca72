// A hedge paired with the other runner of a two-runner market keeps the close
// as a duty against the fake exchange, as a whole-selection hedge does: the
// position is the pair's (the paired runner's if-win joins the hedged
// runner's if-lose and the other way round), a cancel of the paired runner's
// take-profit settled late or a match on it reported late is closed once it
// is known, never past flat, and the trader's acts on either runner end it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "integration/OrdersFakeTest.h"
#include "trading/runner/RunnerTestSupport.h"

namespace {

using runner_test::streamOrder;

const char* const kSuccess = "{ \"respCode\": 0, \"respMsg\": \"Success\" }";

class BetfairClosingDutyPairedFakeThreads : public OrdersFakeTest {
protected:
    void SetUp() override {
        OrdersFakeTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(freshMarket());
    }
    // The automation reaches the exchange through the process-wide client: a
    // fresh one, with market 1.5 of runners 42 and 43 open.
    void freshMarket() {
        ASSERT_TRUE(automationIdle());
        BetfairNG::terminate();
        client = BetfairNG::instance();
        open = openMarket("1.5", client);
        hedged = open->addRunner("42");
        paired = open->addRunner("43");
    }
    void TearDown() override {
        EXPECT_TRUE(automationIdle());
        BetfairNG::terminate();
        OrdersFakeTest::TearDown();
    }
    static bool automationIdle() {
        return waitUntil([] { return BetfairRunner::automationThreadsRunning() == 0; }, 15000);
    }
    // A back hedge of 42 at 3.00 paired with 43, its threads finished.
    void backHedgePaired() {
        EXPECT_EQ(
            client->ledger().backHedgeAtPrice(*orders_test::document(
                R"({"bets": {"marketId": "1.5", "selectionId": "42", "price": "3.00", "optihedge": "43"}})")),
            kSuccess);
        ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
        ASSERT_TRUE(automationIdle());
    }
    bool dutyKept() {
        std::lock_guard<VORNRecursiveMutex> hold(hedged->runnerLock);
        return hedged->hedgeClose().has_value();
    }
    // The back of 10 at 1.50 on 43 matched whole, with a take-profit lay of
    // `tpSize` at 1.50 live at the fake and reported.
    void pairedBackWithTakeProfit(double tpSize) {
        open->addBet(*paired, "730", "BACK", 1.5, 10, 10);
        runner_test::addMatch(*paired, "back", 1.5, 10);
        takeProfit = placeAndReport(*open, *paired, {{1.5, tpSize}}, "lay")[0];
        const std::string reference = "QLNREF" + takeProfit->betId();
        BetfairOrder reported = streamOrder(takeProfit->betId(), "LAY", 1.5, tpSize, 0, 0, reference);
        reported.referenceStrategy = "Tick Offset";
        runner_test::report(*paired, reported);
        std::lock_guard<VORNRecursiveMutex> hold(paired->runnerLock);
        takeProfit->originalBetId("730");
        takeProfit->referenceStrategy("Tick Offset");
        paired->fileFollowUp(*paired->betFromId("730"), reference);
    }

    std::shared_ptr<BetfairNG> client;
    std::unique_ptr<orders_test::OpenMarket> open;
    std::shared_ptr<BetfairRunner> hedged, paired;
    std::shared_ptr<QLNOrder> takeProfit;
};

// The hedge's cancel of 43's take-profit is carried out without a reply and
// the exchange's current orders answer 503: the take-profit counts as it stood
// (a lay of 10 at 1.50 leaves the pair flat; one of 6 leaves 43 winning 2 and
// losing -4, so 42 -4 if it wins and 2 if it loses: a back of 2 at 3.00). Once the current
// orders say it was cancelled, the duty backs the rest of the pair's 5 at
// 3.00 (win -10 + 2 x 5 = 0, lose 5 - 5 = 0) and nothing past flat. The
// trader's cancel of the hedge's back, or a bet of the trader's on 43 placed
// after the hedge, ends the duty: nothing more is placed.
TEST_F(BetfairClosingDutyPairedFakeThreads, APairedHedgeClosesWhatItsCancelSettledLateLeaves) {
    enum class Act { None, CancelTheHedge, BetOnThePaired };
    struct Case {
        const char* name;
        double takeProfit;
        const char* firstHedge;  // its stake, or null for none
        Act trader;
        const char* rest;  // the stake placed once the truth is known, or null
    } cases[] = {
        {"WholeTakeProfit", 10, nullptr, Act::None, "5.00"},
        {"PartTakeProfit", 6, "2.00", Act::None, "3.00"},
        {"TraderCancelledTheHedge", 6, "2.00", Act::CancelTheHedge, nullptr},
        {"TraderBetOnThePairedRunner", 6, "2.00", Act::BetOnThePaired, nullptr},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!first) {
            ASSERT_NO_FATAL_FAILURE(freshMarket());
        }
        first = false;
        ASSERT_NO_FATAL_FAILURE(pairedBackWithTakeProfit(c.takeProfit));
        control("/_fake/orders/fault", R"({"operation": "cancelOrders", "action": "drop"})");
        ASSERT_TRUE(fake->clear());
        script(R"({"path": "/exchange/betting/rest/v1.0/listCurrentOrders/", "times": -1, "status": 503,
                   "body": "busy"})");

        ASSERT_NO_FATAL_FAILURE(backHedgePaired());
        ASSERT_NO_FATAL_FAILURE(expectOnePlacementOrNone("BACK", c.firstHedge, "3.00", "placed past what is known to be open"));
        if (c.trader == Act::CancelTheHedge) {
            const FakeBet hedge = fakeBets().back();
            ASSERT_EQ(hedge.side, "BACK");
            streamReport(*client, hedge.betId, 3.0, 2, 0, hedge.customerOrderRef, "B", "hedge", 2);
        } else if (c.trader == Act::BetOnThePaired) {
            streamReport(*client, "990", 1.5, 4, 0, "QLNREF990", "L", "original", 0, "43");
        }
        ASSERT_TRUE(automationIdle());
        EXPECT_EQ(dutyKept(), c.trader == Act::None);
        ASSERT_TRUE(fake->clear());  // the current orders answer again: cancelled

        client->ledger().retryCloseDuties();
        ASSERT_TRUE(automationIdle());
        ASSERT_NO_FATAL_FAILURE(expectOnePlacementOrNone("BACK", c.rest, "3.00", "closed after the trader's act"));
        ASSERT_TRUE(fake->clear());
        client->ledger().retryCloseDuties();
        streamReport(*client, "730", 1.5, 10, 10, "QLNREF730", "B", "original", 0, "43");
        ASSERT_TRUE(automationIdle());
        EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "closed twice";
    }
}

// A back of 10 at 1.50 on 43 with 6 matched and reported; the other 4 matched
// at the exchange before the paired hedge was asked, reported only after. The
// hedge backs 3 at 3.00 for the 6 it knows of (win -6 + 6 = 0, lose 3 - 3 =
// 0) and keeps the close: the late report backs 2 more, and a report again
// (an image) places nothing past flat. A hedge of 43 alone asked meanwhile
// (a lay of 6 at 1.50) ends the paired duty: the late 4 are that hedge's to
// close (a lay of 4 at 1.50), not closed twice by a back on 42 as well.
TEST_F(BetfairClosingDutyPairedFakeThreads, APairedHedgeClosesAMatchOnThePairedRunnerReportedAfter) {
    struct Case {
        const char* name;
        bool hedgeThePairedRunner;
        const char* side;
        const char* rest;  // the stake placed once the late 4 are reported, and its price
        const char* price;
    } cases[] = {{"PairedDutyCloses", false, "BACK", "2.00", "3.00"},
                 {"NewHedgeOfThePairedRunner", true, "LAY", "4.00", "1.50"}};
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!first) {
            ASSERT_NO_FATAL_FAILURE(freshMarket());
        }
        first = false;
        auto back = placeAndReport(*open, *paired, {{1.5, 10}})[0];
        const std::string reference = fakeBets().back().customerOrderRef;
        control("/_fake/orders/match", "{\"betId\": \"" + back->betId() + "\", \"size\": 6}");
        runner_test::addMatch(*paired, "back", 1.5, 6);
        streamReport(*client, back->betId(), 1.5, 10, 6, reference, "B", "original", 0, "43");
        control("/_fake/orders/match", "{\"betId\": \"" + back->betId() + "\", \"size\": 4}");
        ASSERT_TRUE(automationIdle());
        ASSERT_TRUE(fake->clear());

        ASSERT_NO_FATAL_FAILURE(backHedgePaired());
        ASSERT_NO_FATAL_FAILURE(expectOnePlacement("BACK", "3.00", "3.00"));
        ASSERT_TRUE(fake->clear());
        if (c.hedgeThePairedRunner) {
            EXPECT_EQ(client->ledger().layHedgeAtPrice(*orders_test::document(
                          R"({"bets": {"marketId": "1.5", "selectionId": "43", "price": "1.50"}})")),
                      kSuccess);
            ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
            ASSERT_TRUE(automationIdle());
            ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "6.00", "1.50"));
            EXPECT_FALSE(dutyKept());
            ASSERT_TRUE(fake->clear());
        }

        runner_test::addMatch(*paired, "back", 1.5, 4);
        streamReport(*client, back->betId(), 1.5, 10, 10, reference, "B", "original", 0, "43");
        ASSERT_TRUE(waitUntil([] { return requestsTo(kPlacePath).size() == 1; }));
        ASSERT_TRUE(automationIdle());
        ASSERT_NO_FATAL_FAILURE(expectOnePlacement(c.side, c.rest, c.price));
        ASSERT_TRUE(fake->clear());

        streamReport(*client, back->betId(), 1.5, 10, 10, reference, "B", "original", 0, "43");
        client->ledger().retryCloseDuties();
        ASSERT_TRUE(automationIdle());
        EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "closed past flat";
        EXPECT_EQ(dutyKept(), !c.hedgeThePairedRunner);
    }
}

// A back of 10 at 1.50 on 43 matched: the back hedge of 42 at 3.00 paired
// with 43 backs the pair's 5, and its back matches whole. The pair is flat:
// the hedge is done, as a single hedge is, and logout names no close that
// waits (nor the watch on 43).
TEST_F(BetfairClosingDutyPairedFakeThreads, APairedHedgeWhosePairIsFlatIsDone) {
    open->addBet(*paired, "730", "BACK", 1.5, 10, 10);
    runner_test::addMatch(*paired, "back", 1.5, 10);
    ASSERT_TRUE(fake->clear());
    ASSERT_NO_FATAL_FAILURE(backHedgePaired());
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("BACK", "5.00", "3.00"));
    const FakeBet hedge = fakeBets().back();
    control("/_fake/orders/match", "{\"betId\": \"" + hedge.betId + "\", \"size\": 5}");
    runner_test::addMatch(*hedged, "back", 3.0, 5);
    streamReport(*client, hedge.betId, 3.0, 5, 5, hedge.customerOrderRef, "B", "hedge");
    ASSERT_TRUE(automationIdle());
    EXPECT_FALSE(dutyKept()) << "the hedge of a flat pair keeps its close";
    {
        std::lock_guard<VORNRecursiveMutex> hold(paired->runnerLock);
        EXPECT_FALSE(paired->hedgeClose()) << "the watch outlived its hedge";
    }
    EXPECT_EQ(client->logout(), 0);
    EXPECT_EQ(redLinesWith(*client, {"have not closed their positions"}), 0);
}

// A back of 10 at 1.50 on 43 matched, beside the trader's own lay of 10 at
// 1.50 on 43, live: the paired back hedge of 42 at 3.00 backs the pair's 5.
// Then the trader's lay matches: 43 is flat, and so is the pair without the
// hedge, whose live back of 5 would carry it past flat: it is cancelled, and
// nothing more is placed.
TEST_F(BetfairClosingDutyPairedFakeThreads, APairedHedgeCutsItsBackWhenTheTradersOwnLayMatches) {
    open->addBet(*paired, "730", "BACK", 1.5, 10, 10);
    runner_test::addMatch(*paired, "back", 1.5, 10);
    const std::shared_ptr<QLNOrder> own = placeAndReport(*open, *paired, {{1.5, 10}}, "lay")[0];
    const FakeBet ownBet = fakeBets().back();
    streamReport(*client, own->betId(), 1.5, 10, 0, ownBet.customerOrderRef, "L", "original", 0, "43");
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(fake->clear());
    ASSERT_NO_FATAL_FAILURE(backHedgePaired());
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("BACK", "5.00", "3.00"));
    const FakeBet hedge = fakeBets().back();
    streamReport(*client, hedge.betId, 3.0, 5, 0, hedge.customerOrderRef, "B", "hedge");
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    auto statusOfHedge = [&hedge] {
        for (const FakeBet& bet : fakeBets())
            if (bet.betId == hedge.betId) return bet.status;
        return std::string();
    };
    EXPECT_EQ(statusOfHedge(), "EXECUTABLE") << "cut while the pair is open (42 read alone)";
    ASSERT_TRUE(fake->clear());

    control("/_fake/orders/match", "{\"betId\": \"" + own->betId() + "\", \"size\": 10}");
    runner_test::addMatch(*paired, "lay", 1.5, 10);
    streamReport(*client, own->betId(), 1.5, 10, 10, ownBet.customerOrderRef, "L", "original", 0, "43");
    ASSERT_TRUE(automationIdle());
    ASSERT_TRUE(orders_test::waitForOrderThreads(*client));
    EXPECT_EQ(statusOfHedge(), "EXECUTION_COMPLETE") << "the hedge's back past flat stands";
    EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "placed past flat";
}

// The session has ended at the exchange as the paired hedge cancels 43's
// take-profit lay of 10 at 1.50 (INVALID_SESSION_INFORMATION): a red entry
// says at once that it hedges after the next login, logout names the pair's
// hedge once, and after the next login on the account it cancels the
// take-profit and backs the pair's 5 at 3.00, nothing past flat after. The
// login's order image comes as an image of each runner, or as the stream's
// subscription image, which names 43 alone (42 holds no bet): it settles 42
// all the same.
TEST_F(BetfairClosingDutyPairedFakeThreads, APairedHedgeWhoseSessionEndedActsAfterTheNextLogin) {
    for (const bool subscription : {false, true}) {
        SCOPED_TRACE(subscription ? "the subscription image" : "an image of each runner");
        if (subscription) {
            ASSERT_NO_FATAL_FAILURE(freshMarket());
        }
        ASSERT_NO_FATAL_FAILURE(pairedBackWithTakeProfit(10));
        control("/_fake/sessions/end", "{}");
        ASSERT_TRUE(fake->clear());
        const size_t bets = fakeBets().size();

        ASSERT_NO_FATAL_FAILURE(backHedgePaired());
        EXPECT_EQ(fakeBets().size(), bets) << "placed with no session";
        EXPECT_EQ(redLinesWith(*client, {"session with Betfair has ended", "after the next login"}), 1);
        EXPECT_EQ(client->logout(), 0);
        EXPECT_EQ(redLinesWith(*client, {"wait for the next login",
                                         "hedge BACK @ 3.00 of selection 42 paired with selection 43"}),
                  1);
        ASSERT_TRUE(fake->clear());

        ASSERT_EQ(client->login(kUser, kPassword, ""), 0);
        // The new session's order stream gives its image: the hedge plans from it.
        if (subscription) {
            ASSERT_NO_FATAL_FAILURE(subscriptionImage(*client, {paired.get()}));
        } else {
            loginImage(*client, *paired);
            loginImage(*client, *hedged);
        }
        ASSERT_TRUE(waitUntil([] { return !requestsTo(kPlacePath).empty(); }));
        ASSERT_TRUE(automationIdle());
        ASSERT_NO_FATAL_FAILURE(expectOnePlacement("BACK", "5.00", "3.00"));
        for (const FakeBet& bet : fakeBets()) {
            if (bet.betId == takeProfit->betId()) {
                EXPECT_EQ(bet.status, "EXECUTION_COMPLETE");
            }
        }
        ASSERT_TRUE(fake->clear());
        client->ledger().retryCloseDuties();
        paired->keepCloseDuties(ledger::CloseEventKind::Report);
        ASSERT_TRUE(automationIdle());
        EXPECT_TRUE(requestsTo(kPlacePath).empty()) << "closed past flat";
    }
}

}  // namespace
