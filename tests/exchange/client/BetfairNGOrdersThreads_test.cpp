// The order operations' threads without an exchange session: what the pages'
// requests register on the runners before any exchange call (pre-orders,
// hedge stakes, retired follow-ups, supertool cancellations), the fill-or-kill
// sweep's choice of bets. Every exchange call here ends at the session test, so nothing is
// sent anywhere.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "exchange/client/BetfairNG.h"
#include "exchange/client/OrdersTestSupport.h"
#include "foundation/vornClock.h"
#include "trading/ledger/BetfairLedger.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/RunnerTestSupport.h"

namespace {

using orders_test::document;
using orders_test::OpenMarket;
using orders_test::waitForOrderThreads;

const char* const kTools =
    "\"tickoffset\": {\"active\": 0, \"type\": \"H\", \"ticks\": 0, \"percent\": 0, \"ticksorpercent\": "
    "\"T\"}, "
    "\"stoploss\": {\"active\": 0, \"type\": \"H\", \"ticks\": 0, \"percent\": 0, \"ticksorpercent\": "
    "\"T\"}, "
    "\"fillorkill\": {\"active\": 0, \"seconds\": 0}";

std::string bet(const std::string& market, const std::string& selection, const std::string& category) {
    return "{\"market\": \"" + market + "\", \"selection\": \"" + selection +
           "\", \"side\": \"back\", \"price\": \"3\", \"betsize\": \"2\", \"staketype\": \"S\", "
           "\"category\": \"" +
           category + "\", \"persist\": \"0\", \"ordertype\": \"LIMIT\", " + kTools + "}";
}

size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

std::vector<std::shared_ptr<QLNOrder>> preOrders(BetfairRunner& runner) {
    runner.runnerLock.lock();
    std::vector<std::shared_ptr<QLNOrder>> copy = runner.preOrders;
    runner.runnerLock.unlock();
    return copy;
}

TEST(BetfairNGOrdersThreads, PlaceBetRegistersPreOrdersOnOneThread) {
    OpenMarket open("1.5");
    ASSERT_NE(open.book, nullptr);
    auto runner = open.addRunner("42");
    auto doc =
        document("{\"bets\": [" + bet("1x5", "42", "original") + ", " + bet("1x5", "77", "original") + "]}");
    // Without a session the pages' bets are refused at once: none is left waiting.
    EXPECT_EQ(open.client->ledger().placeBet(*doc),
              "{ \"respCode\": -1001, \"respMsg\": \"Not logged in. No bet was placed.\" }");
    ASSERT_TRUE(waitForOrderThreads(*open.client));
    EXPECT_EQ(open.client->ledger().orderThreadsStarted(), 0u);  // nothing to place takes no order worker
    EXPECT_TRUE(preOrders(*runner).empty());
    EXPECT_NE(open.client->messageLog.asJson().find("Not logged in. Quillon did not send the bet"), std::string::npos);

    // The placement thread's body registers the bets on their runners first.
    open.client->ledger().placeOrdersBG("1.5", open.client->ledger().readPlaceBets(*doc).orders);
    std::vector<std::shared_ptr<QLNOrder>> registered = preOrders(*runner);
    ASSERT_EQ(registered.size(), 1u);  // selection 77 has no runner
    EXPECT_EQ(registered[0]->referenceOrder(), open.client->ledger().betRefPrefix() + "3");
    EXPECT_TRUE(registered[0]->isActive());
    EXPECT_GT(registered[0]->betPlacedTime(), 0);
    // Without a session nothing was sent: not placed, and nothing reported as placed.
    EXPECT_TRUE(registered[0]->isFailedOrder());
    EXPECT_EQ(open.client->messageLog.asJson().find("Placed Order"), std::string::npos);

    // Nor does a request with no bet.
    EXPECT_EQ(open.client->ledger().placeBet(*document("{}")),
              "{ \"respCode\": -1001, \"respMsg\": \"Failed to place 0 of 0 bets.\" }");
    ASSERT_TRUE(waitForOrderThreads(*open.client));
    EXPECT_EQ(open.client->ledger().orderThreadsStarted(), 0u);
}

TEST(BetfairNGOrdersThreads, PlacementInAMarketThatIsNotOpenRegistersNothing) {
    OpenMarket open("1.5");
    auto runner = open.addRunner("42");
    open.client->ledger().placeBet(*document("{\"bets\": [" + bet("1x6", "42", "original") + "]}"));
    ASSERT_TRUE(waitForOrderThreads(*open.client));
    EXPECT_TRUE(preOrders(*runner).empty());
}

TEST(BetfairNGOrdersThreads, SupertoolOrdersCancelTheSelectionsBetsFirst) {
    OpenMarket open("1.5");
    auto runner = open.addRunner("42");
    open.addBet(*runner, "501", "BACK", 3.0, 2, 0, "hedge");
    open.addBet(*runner, "502", "BACK", 3.0, 2, 0, "original");
    open.client->ledger().placeOrdersBG(
        "1.5", open.client->ledger()
                   .readPlaceBets(*document("{\"bets\": [" + bet("1.5", "42", "my supertool") + "]}"))
                   .orders);
    const std::string log = open.client->messageLog.asJson();
    // The hedge bet is chosen, never the original one.
    EXPECT_EQ(countOf(log, "Found 1 unmatched bet to cancel on selection 42: 501\""), 1u) << log;

    open.client->ledger().placeOrdersBG(
        "1.5", open.client->ledger()
                   .readPlaceBets(*document("{\"bets\": [" + bet("1.5", "42", "Supertool") + "]}"))
                   .orders);
    EXPECT_EQ(countOf(open.client->messageLog.asJson(), "to cancel on selection"), 1u);
}

TEST(BetfairNGOrdersThreads, FillOrKillSweepPicksDueBetsOnceAndOnlyInOpenMarkets) {
    vornClock::setNow(1700000000);
    std::shared_ptr<BetfairNG> client = BetfairNG::create();
    OpenMarket first("1.5", client);
    OpenMarket second("1.6", client);
    first.setStatus("OPEN");
    second.setStatus("SUSPENDED");
    auto runner = first.addRunner("42");
    auto other = second.addRunner("43");
    auto arm = [](const std::shared_ptr<QLNOrder>& order, int seconds) {
        order->toolFillOrKill().active(true);
        order->toolFillOrKill().seconds(seconds);
        order->betPlacedNow();
    };
    auto due1 = first.addBet(*runner, "601", "BACK", 3.0, 2);
    auto due2 = first.addBet(*runner, "602", "LAY", 3.0, 2, 1);
    auto notYet = first.addBet(*runner, "603", "BACK", 3.0, 2);
    auto matched = first.addBet(*runner, "604", "BACK", 3.0, 2, 2);
    auto suspended = second.addBet(*other, "605", "BACK", 3.0, 2);
    arm(due1, 5);
    arm(due2, 5);
    arm(notYet, 10);
    arm(matched, 5);
    arm(suspended, 5);
    vornClock::advance(5);

    client->ledger().findAndProcessFillOrKills();
    ASSERT_TRUE(waitForOrderThreads(*client));
    EXPECT_EQ(client->ledger().orderThreadsStarted(), 1u);  // one cancellation, for the first market
    EXPECT_TRUE(due1->fillKillTriggered());
    EXPECT_TRUE(due2->fillKillTriggered());
    EXPECT_FALSE(notYet->fillKillTriggered());
    EXPECT_FALSE(matched->fillKillTriggered());
    EXPECT_FALSE(suspended->fillKillTriggered());

    // A bet whose cancel went out is not due again at once. (No session here:
    // the cancels are not sent, so the bets are due again a second on, which
    // the later sweep's one thread covers with the bet now due.)
    client->ledger().findAndProcessFillOrKills();
    ASSERT_TRUE(waitForOrderThreads(*client));
    EXPECT_EQ(client->ledger().orderThreadsStarted(), 1u);
    vornClock::advance(5);
    client->ledger().findAndProcessFillOrKills();
    ASSERT_TRUE(waitForOrderThreads(*client));
    EXPECT_EQ(client->ledger().orderThreadsStarted(), 2u);
    EXPECT_TRUE(notYet->fillKillTriggered());
    vornClock::useRealTime();
}

TEST(BetfairNGOrdersThreads, LayHedgeAtPriceRegistersTheEqualProfitStake) {
    OpenMarket open("1.5");
    auto runner = open.addRunner("42");
    auto pair = open.addRunner("43");
    // Back 10 @ 4.0 and 1 of 4 @ 5.0 matched: wins 34, loses -11.
    runner_test::addMatch(*runner, "back", 4.0, 10);
    runner_test::addMatch(*runner, "back", 5.0, 1);
    auto full = open.addBet(*runner, "701", "BACK", 4.0, 10, 10);
    full->toolStopLoss().active(true);
    full->toolTickOffset().active(true);
    auto partial = open.addBet(*runner, "702", "BACK", 5.0, 4, 1);
    partial->toolStopLoss().active(true);

    auto doc = document(
        "{\"bets\": [{\"marketId\": \"1x5\", \"selectionId\": \"42\", \"price\": \"3.0\"}, "
        "{\"selectionId\": \"42\", \"price\": \"2.0\"}]}");
    EXPECT_EQ(open.client->ledger().layHedgeAtPrice(*doc), "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    ASSERT_TRUE(waitForOrderThreads(*open.client));
    std::vector<std::shared_ptr<QLNOrder>> hedges = preOrders(*runner);
    ASSERT_EQ(hedges.size(), 1u);  // the second item names the same selection
    const BetfairOrder& placed = *hedges[0]->betfairOrder();
    EXPECT_DOUBLE_EQ(placed.size, 15.0);  // 45 / 3
    EXPECT_DOUBLE_EQ(placed.price, 3.0);
    EXPECT_EQ(placed.side, "LAY");
    EXPECT_EQ(placed.orderType, "LIMIT");
    EXPECT_EQ(placed.persistenceType, "PERSIST");
    EXPECT_EQ(hedges[0]->referenceStrategy(), "hedge");
    EXPECT_EQ(placed.referenceOrder, hedges[0]->referenceOrder());
    // The fully matched bet's follow-ups are retired and its stop's close is
    // the hedge's (the trader's setting stays); the partly matched one keeps its stop.
    EXPECT_TRUE(full->toolStopLoss().active());
    EXPECT_EQ(runner_test::stopStage(*runner, *full), BetfairRunner::StopStage::Done);
    EXPECT_FALSE(full->toolTickOffset().active());
    EXPECT_TRUE(full->tickOffsetComplete());
    EXPECT_EQ(runner_test::stopStage(*runner, *partial), BetfairRunner::StopStage::Armed);
    EXPECT_NE(open.client->messageLog.asJson().find("Quillon hedges selection 42 of market 1x5 by a lay at 3.0."),
              std::string::npos);

    // Paired with the other selection: own if-win plus its if-lose, and the
    // reverse (wins 39, loses -16: a lay closes it, a back would add to it).
    runner_test::addMatch(*pair, "lay", 2.0, 5);  // wins -5, loses 5
    // The first hedge was never sent (no session): it closes nothing.
    runner->runnerLock.lock();
    hedges[0]->setFailed();
    runner->runnerLock.unlock();
    const std::string paired =
        "{\"bets\": {\"marketId\": \"1.5\", \"selectionId\": \"42\", \"price\": \"3\", \"optihedge\": "
        "\"43\"}}";
    EXPECT_NE(open.client->ledger().backHedgeAtPrice(*document(paired)).find("-1001"), std::string::npos);
    open.client->ledger().layHedgeAtPrice(*document(paired));
    ASSERT_TRUE(waitForOrderThreads(*open.client));
    // The failed first hedge is dropped by this placement; the new one waits.
    hedges = preOrders(*runner);
    ASSERT_EQ(hedges.size(), 1u);
    EXPECT_DOUBLE_EQ(hedges[0]->betfairOrder()->size, 18.33);  // 55 / 3, toward zero: 18.34 would close past flat
    EXPECT_EQ(hedges[0]->betfairOrder()->side, "LAY");
}

// A hedge keeps aside the match the totals hold but no report yet (a lost
// report of 3.52 @ 3.05) for the bet whose report brings it. Another bet's
// match reported before the hedge, on a bet with no tool pending, is closed
// by the hedge too: its report again must not claim that kept-aside match.
TEST(BetfairNGOrdersThreads, HedgeKeepsAnUnreportedMatchForTheBetItBelongsTo) {
    OpenMarket open("1.5");
    auto runner = open.addRunner("42");
    runner_test::addMatch(*runner, "back", 3.05, 3.52);
    runner_test::addMatch(*runner, "back", 3.0, 1.74);
    auto reportedBefore = open.addBet(*runner, "705", "BACK", 3.0, 12.86, 1.74);  // no tool pending
    auto lost = open.addBet(*runner, "706", "BACK", 3.05, 5.55);  // its 3.52 matched, report lost
    lost->toolTickOffset().active(true);
    lost->toolTickOffset().ticks(3);
    lost->toolTickOffset().type("N");

    auto doc = document("{\"bets\": {\"marketId\": \"1.5\", \"selectionId\": \"42\", \"price\": \"3.1\"}}");
    EXPECT_EQ(open.client->ledger().layHedgeAtPrice(*doc), "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    ASSERT_TRUE(waitForOrderThreads(*open.client));

    // The stream's full image brings both bets again; the lost match with it.
    runner_test::report(*runner, runner_test::streamOrder("705", "BACK", 3.0, 12.86, 1.74, 3.0, "QLNREF705"));
    runner_test::report(*runner, runner_test::streamOrder("706", "BACK", 3.05, 5.55, 3.52, 3.05, "QLNREF706"));
    runner->runnerLock.lock();
    EXPECT_EQ(runner->hedgedCents(*reportedBefore), 174);
    EXPECT_EQ(runner->hedgedCents(*lost), 352);
    EXPECT_EQ(lost->toPlaced(), 0.0);  // no take-profit for the match the hedge closed
    runner->runnerLock.unlock();
}

TEST(BetfairNGOrdersThreads, FlatPositionAndTinyStakesPlaceNothing) {
    OpenMarket open("1.5");
    auto runner = open.addRunner("42");
    // No position: nothing to close, refused before anything is cancelled.
    EXPECT_NE(open.client->ledger()
                  .layHedgeAtPrice(*document(
                      "{\"bets\": {\"marketId\": \"1.5\", \"selectionId\": \"42\", \"price\": \"3\"}}"))
                  .find("no matched position"),
              std::string::npos);
    runner_test::addMatch(*runner, "back", 4.0, 10);
    EXPECT_NE(
        open.client->ledger()
            .hedge(*document("{\"bets\": [{\"marketId\": \"1.5\", \"selectionId\": \"42\", \"price\": "
                             "\"3\", \"side\": \"lay\", \"amount\": \"0.0089\", \"type\": \"myhedge\"}]}"))
            .find("not an amount"),
        std::string::npos);
    ASSERT_TRUE(waitForOrderThreads(*open.client));
    EXPECT_TRUE(preOrders(*runner).empty());
    EXPECT_EQ(open.client->ledger().orderThreadsStarted(), 0u);
}

TEST(BetfairNGOrdersThreads, HedgeTakesThePagesStakesPricesAndSides) {
    OpenMarket open("1.5");
    auto first = open.addRunner("42");
    auto second = open.addRunner("43");
    runner_test::addMatch(*first, "back", 4.0, 10);  // a lay closes it
    runner_test::addMatch(*second, "lay", 4.0, 10);  // a back closes it
    open.client->ledger().hedge(*document(
        "{\"bets\": [{\"marketId\": \"1.5\", \"selectionId\": \"42\", \"price\": \"2.5\", \"side\": \"lay\", "
        "\"amount\": \"0.01\", \"type\": \"my hedge\"}, {\"selectionId\": \"43\", \"price\": \"4\", "
        "\"side\": "
        "\"Back\", \"amount\": \"12.5\"}]}"));
    ASSERT_TRUE(waitForOrderThreads(*open.client));
    std::vector<std::shared_ptr<QLNOrder>> one = preOrders(*first);
    std::vector<std::shared_ptr<QLNOrder>> two = preOrders(*second);
    ASSERT_EQ(one.size(), 1u);
    ASSERT_EQ(two.size(), 1u);
    EXPECT_DOUBLE_EQ(one[0]->betfairOrder()->size, 0.01);
    EXPECT_EQ(one[0]->betfairOrder()->side, "LAY");
    EXPECT_EQ(one[0]->referenceStrategy(), "my hedge");
    EXPECT_DOUBLE_EQ(two[0]->betfairOrder()->size, 10) << "12.5 is past flat: a back of 10 at 4 closes it";
    EXPECT_DOUBLE_EQ(two[0]->betfairOrder()->price, 4);
    EXPECT_EQ(two[0]->betfairOrder()->side, "BACK");
    EXPECT_EQ(two[0]->referenceStrategy(), "my hedge");  // the last type read
}

TEST(BetfairNGOrdersThreads, CancelBetNamingNoBetCancelsNothing) {
    OpenMarket open("1.5");
    const std::string nothing =
        "{ \"respCode\": -1001, \"respMsg\": \"Failed to cancel: the request names no bet. Nothing was cancelled.\" }";
    EXPECT_EQ(open.client->ledger().cancelBet(*document("{\"bets\": {\"marketId\": \"1.5\"}}")), nothing);
    EXPECT_NE(open.client->messageLog.asJson().find("named no bet"), std::string::npos);
    // Nor does a request without any item.
    EXPECT_EQ(open.client->ledger().cancelBet(*document("{}")), nothing);
    EXPECT_EQ(open.client->ledger().orderThreadsStarted(), 0u);
}

}  // namespace

// A client that never logged in: every cancel says "Not logged in." as a bet
// does, not that a session has ended (none was ever held), and sends nothing.
TEST(BetfairNGOrdersThreads, CancelsWithoutEverLoggingInSayNotLoggedIn) {
    OpenMarket open("1.5");
    BetfairLedger& ledger = open.client->ledger();
    const std::string side = "{\"bets\": {\"marketId\": \"1.5\", \"selectionId\": \"42\", \"side\": \"back\"";
    struct Case {
        const char* what;
        std::string reply;
    } cases[] = {
        {"cancelBet", ledger.cancelBet(*document("{\"bets\": {\"marketId\": \"1.5\", \"betId\": \"7\"}}"))},
        {"cancelBetsOnSide", ledger.cancelBetsOnSide(*document(side + "}}"))},
        {"cancelBetsAtPrice", ledger.cancelBetsAtPrice(*document(side + ", \"price\": \"3\"}}"))},
        {"cancelAllMarketBets", ledger.cancelAllMarketBets("1.5")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.reply, "{ \"respCode\": -1001, \"respMsg\": \"Not logged in. Nothing was cancelled.\" }")
            << c.what;
    const std::string log = open.client->messageLog.asJson();
    EXPECT_EQ(log.find("session with Betfair has ended"), std::string::npos) << log;
    size_t entries = 0;
    for (size_t at = log.find("Not logged in. Quillon did not send the cancel"); at != std::string::npos;
         at = log.find("Not logged in. Quillon did not send the cancel", at + 1))
        ++entries;
    EXPECT_EQ(entries, 4u) << log;
    EXPECT_EQ(ledger.orderThreadsStarted(), 0u);
}
