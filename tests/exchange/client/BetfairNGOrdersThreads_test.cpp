// The order operations' threads without an exchange session: what the pages'
// requests register on the runners before any exchange call (pre-orders,
// supertool cancellations), the refusals of a hedge, the fill-or-kill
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
