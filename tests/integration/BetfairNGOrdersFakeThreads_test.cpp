// The pages' order requests and the background loop's fill-or-kill sweep
// against the fake exchange: each request answers at once and its thread makes
// the exchange calls; and a logout while a placement is on the wire leaves the
// placement thread working on a client that stays alive until it is done.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/vornClock.h"
#include "integration/OrdersFakeTest.h"
#include "trading/runner/BetfairRunnerOrderOperations.h"
#include "support/MadeOrder.h"

namespace {

using orders_test::document;
using orders_test::OpenMarket;
using orders_test::waitForOrderThreads;

class BetfairNGOrdersFakeThreads : public OrdersFakeTest {};

const char* const kTools =
    "\"tickoffset\": {\"active\": 0, \"type\": \"H\", \"ticks\": 0, \"percent\": 0, \"ticksorpercent\": "
    "\"T\"}, "
    "\"stoploss\": {\"active\": 0, \"type\": \"H\", \"ticks\": 0, \"percent\": 0, \"ticksorpercent\": "
    "\"T\"}, "
    "\"fillorkill\": {\"active\": 0, \"seconds\": 0}";

TEST_F(BetfairNGOrdersFakeThreads, PagesBetsArePlacedTogether) {
    auto open = openMarket("1.5");
    auto runner = open->addRunner("42");
    const std::string item =
        std::string("{\"market\": \"1x5\", \"selection\": \"42\", \"side\": \"lay\", ") +
        "\"price\": \"3\", \"betsize\": \"10\", \"staketype\": \"L\", \"category\": \"original\", "
        "\"persist\": \"0\", \"ordertype\": \"LIMIT\", \"actionlog\": \"lay it\", " +
        kTools + "}";
    EXPECT_EQ(open->client->ledger().placeBet(*document("{\"bets\": [" + item + ", " + item + "]}")),
              "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    ASSERT_TRUE(waitForOrderThreads(*open->client));
    const std::vector<std::string> bodies = bodiesTo(kPlacePath);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_NE(bodies[0].find("\"size\": \"5.00\""), std::string::npos) << bodies[0];
    const std::vector<FakeBet> bets = fakeBets();
    ASSERT_EQ(bets.size(), 2u);
    EXPECT_DOUBLE_EQ(bets[1].size, 5);
    EXPECT_EQ(bets[1].side, "LAY");
    runner->runnerLock.lock();
    ASSERT_EQ(runner->preOrders.size(), 2u);
    EXPECT_EQ(runner->preOrders[0]->betId(), bets[0].betId);
    EXPECT_EQ(runner->preOrders[1]->referenceOrder(), bets[1].customerOrderRef);
    runner->runnerLock.unlock();
    EXPECT_EQ(messageCount(*open->client, "UserAction:PlaceBet"), 2);
    EXPECT_EQ(messageCount(*open->client, "Placed Order"), 2);
}

TEST_F(BetfairNGOrdersFakeThreads, PagesCancelRequests) {
    auto open = openMarket("1.5");
    auto first = open->addRunner("42");
    auto second = open->addRunner("43");
    open->addRunner("44");
    open->addRunner("45");

    // Cancel all with nothing open: no entry of bets found, the market-wide
    // cancel (it reaches bets the stream has not shown yet), and the word that
    // there was nothing to cancel.
    open->client->ledger().cancelAllMarketBets("1.5");
    ASSERT_TRUE(waitForOrderThreads(*open->client));
    EXPECT_EQ(messageCount(*open->client, "Cancel Matching Bets"), 0);
    EXPECT_EQ(bodiesTo(kCancelPath), std::vector<std::string>{"{\"marketId\": \"1.5\"}"});
    EXPECT_EQ(messages(*open->client).back(),
              "Cancel All Market Orders|Betfair had no unmatched bet of market 1.5 to cancel: nothing was "
              "cancelled.|red");
    ASSERT_TRUE(fake->clear());

    auto a = placeAndReport(*open, *first, {{3.0, 2}, {3.5, 2}});
    auto b = placeAndReport(*open, *second, {{4.0, 2}});
    auto c = placeAndReport(*open, *second, {{4.0, 2}}, "lay");

    // cancelBet: the items' bets of one market in one call.
    open->client->ledger().cancelBet(*document("{\"bets\": [{\"marketId\": \"1x5\", \"betId\": \"" +
                                               a[1]->betId() + "\"}, {\"marketId\": \"1.5\", \"betId\": \"" +
                                               b[0]->betId() + "\"}]}"));
    ASSERT_TRUE(waitForOrderThreads(*open->client));
    std::vector<std::string> bodies = bodiesTo(kCancelPath);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0], "{\"marketId\": \"1.5\", \"instructions\": [{ \"betId\": \"" + a[1]->betId() +
                             "\" }, { \"betId\": \"" + b[0]->betId() + "\" }]}");

    // Cancel on a side: only the lay bet of the selection.
    ASSERT_TRUE(fake->clear());
    open->client->ledger().cancelBetsOnSide(
        *document("{\"bets\": {\"marketId\": \"1.5\", \"selectionId\": \"43\", \"side\": \"LAY\"}}"));
    ASSERT_TRUE(waitForOrderThreads(*open->client));
    bodies = bodiesTo(kCancelPath);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_NE(bodies[0].find(c[0]->betId()), std::string::npos);
    EXPECT_EQ(bodies[0].find(b[0]->betId()), std::string::npos);

    // Cancel at a price: the price is a number on the ladder, whatever its text ("3.0" is 3.00).
    ASSERT_TRUE(fake->clear());
    open->client->ledger().cancelBetsAtPrice(
        *document("{\"bets\": {\"marketId\": \"1.5\", \"selectionId\": \"42\", \"side\": \"back\", "
                  "\"price\": \"3.0\"}}"));
    ASSERT_TRUE(waitForOrderThreads(*open->client));
    ASSERT_EQ(bodiesTo(kCancelPath).size(), 1u);
    EXPECT_NE(bodiesTo(kCancelPath)[0].find(a[0]->betId()), std::string::npos);

    // Cancel all: the exchange's market-wide cancel, one entry naming the bets found.
    ASSERT_TRUE(fake->clear());
    const int entries = messageCount(*open->client, "Cancel Matching Bets");
    open->client->ledger().cancelAllMarketBets("1x5");
    ASSERT_TRUE(waitForOrderThreads(*open->client));
    EXPECT_EQ(messageCount(*open->client, "Cancel Matching Bets"), entries + 1);
    EXPECT_EQ(bodiesTo(kCancelPath), std::vector<std::string>{"{\"marketId\": \"1.5\"}"});
    for (const FakeBet& bet : fakeBets()) EXPECT_EQ(bet.status, "EXECUTION_COMPLETE") << bet.betId;
}

TEST_F(BetfairNGOrdersFakeThreads, RepricingCancelsAndPlacesWhatWasCancelled) {
    auto open = openMarket("1.5");
    auto runner = open->addRunner("42");
    auto bets = placeAndReport(*open, *runner, {{2.5, 10}, {2.5, 5}, {3.0, 4}});
    // Half of the first bet is matched at the exchange and reported.
    control("/_fake/orders/match", "{\"betId\": \"" + bets[0]->betId() + "\", \"size\": 5}");
    bets[0] = open->addBet(*runner, bets[0]->betId(), "BACK", 2.5, 10, 5);
    bets[0]->toolStopLoss().active(true);
    bets[0]->toolStopLoss().ticks(3);
    bets[1]->toolFillOrKill().active(true);
    bets[1]->toolFillOrKill().seconds(9);
    BetfairOrder persisting = *bets[1]->betfairOrder();  // as the stream reports it
    persisting.persistenceType = "PERSIST";
    bets[1]->setBetfairOrder(&persisting);
    ASSERT_TRUE(fake->clear());

    open->client->ledger().repriceBet(
        *document("{\"betMove\": {\"marketId\": \"1x5\", \"selectionId\": \"42\", "
                  "\"fromPrice\": \"2.50\", \"toPrice\": \"2.6\", \"side\": \"back\"}}"));
    ASSERT_TRUE(waitForOrderThreads(*open->client));
    ASSERT_EQ(bodiesTo(kCancelPath).size(), 1u);
    const std::vector<std::string> places = bodiesTo(kPlacePath);
    ASSERT_EQ(places.size(), 1u);
    EXPECT_NE(places[0].find("\"customerStrategyRef\": \"original\""), std::string::npos);

    std::vector<FakeBet> book = fakeBets();
    ASSERT_EQ(book.size(), 5u);
    EXPECT_DOUBLE_EQ(book[3].size, 5);  // the cancelled half of the first bet
    EXPECT_DOUBLE_EQ(book[3].price, 2.6);
    EXPECT_DOUBLE_EQ(book[4].size, 5);
    EXPECT_EQ(book[2].status, "EXECUTABLE");  // the bet at 3.00 stays

    runner->runnerLock.lock();
    ASSERT_EQ(runner->preOrders.size(), 2u);
    std::shared_ptr<QLNOrder> moved = runner->preOrders[0];
    std::shared_ptr<QLNOrder> movedSecond = runner->preOrders[1];
    runner->runnerLock.unlock();
    EXPECT_EQ(moved->referenceStrategy(), "original");
    EXPECT_TRUE(moved->toolStopLoss().active());
    EXPECT_EQ(moved->toolStopLoss().ticks(), 3);
    EXPECT_TRUE(movedSecond->toolFillOrKill().active());
    EXPECT_EQ(movedSecond->betfairOrder()->persistenceType, "LAPSE");  // the market allows no persistence
    EXPECT_NE(moved->referenceOrder(), bets[0]->referenceOrder());
}

// The bets the cancel calls name, each call checked to name no more than the
// exchange takes in one.
size_t betsNamedInCalls(const std::vector<std::string>& cancels) {
    size_t named = 0;
    for (const std::string& body : cancels) {
        size_t ids = 0;
        for (size_t at = body.find("betId"); at != std::string::npos; at = body.find("betId", at + 1)) ++ids;
        EXPECT_LE(ids, BetfairLedger::kMostCancelsPerCall) << body;
        named += ids;
    }
    return named;
}

// The one cancel call of a list of bets (a fill-or-kill sweep's, a duty's, a
// partial hedge's) given more bets than the exchange takes in one call (it
// refuses the whole call, cancelling nothing) sends them in calls of at most
// 60 and gives one report of them all.
TEST_F(BetfairNGOrdersFakeThreads, ACancelOfMoreBetsThanOneCallTakesGoesInCallsOfAtMostSixty) {
    auto open = openMarket("1.5");
    auto runner = open->addRunner("42");
    const auto bets = placeAndReport(*open, *runner, std::vector<std::pair<double, double>>(61, {3.0, 2}));
    ASSERT_TRUE(fake->clear());

    std::string ids;
    for (const auto& bet : bets) ids += (ids.empty() ? "" : ",") + bet->betId();
    int result = 1;
    const std::unique_ptr<BetfairCancelExecutionReport> report =
        open->client->ledger().cancelOrders("1.5", ids, result);
    EXPECT_EQ(result, 0);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->status, "SUCCESS");
    EXPECT_EQ(report->instructionReports.size(), 61u);
    for (const auto& bet : bets) EXPECT_NE(report->findByBetId(bet->betId()), nullptr) << bet->betId();
    const std::vector<std::string> cancels = bodiesTo(kCancelPath);
    ASSERT_EQ(cancels.size(), 2u);
    EXPECT_EQ(betsNamedInCalls(cancels), 61u);
    size_t cancelled = 0;
    for (const FakeBet& bet : fakeBets()) cancelled += bet.status == "EXECUTION_COMPLETE" && bet.sizeCancelled == 2;
    EXPECT_EQ(cancelled, 61u);
}

// More bets at one price than the exchange cancels in one call (it refuses the
// whole call, cancelling nothing): the re-price cancels them in calls of at
// most 60 and places a new bet for each one cancelled.
TEST_F(BetfairNGOrdersFakeThreads, RepricingMoreBetsThanOneCancelCallTakes) {
    auto open = openMarket("1.5");
    auto runner = open->addRunner("42");
    const auto bets = placeAndReport(*open, *runner, std::vector<std::pair<double, double>>(61, {3.0, 2}));
    ASSERT_TRUE(fake->clear());

    EXPECT_EQ(open->client->ledger().repriceBet(
                  *document("{\"betMove\": {\"marketId\": \"1.5\", \"selectionId\": \"42\", "
                            "\"fromPrice\": \"3\", \"toPrice\": \"3.05\", \"side\": \"back\"}}")),
              "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    ASSERT_TRUE(waitForOrderThreads(*open->client));
    const std::vector<std::string> cancels = bodiesTo(kCancelPath);
    ASSERT_EQ(cancels.size(), 2u);
    EXPECT_EQ(betsNamedInCalls(cancels), 61u);

    size_t cancelled = 0, placed = 0;
    for (const FakeBet& bet : fakeBets()) {
        if (bet.price == 3.0) cancelled += bet.status == "EXECUTION_COMPLETE" && bet.sizeCancelled == 2;
        if (bet.price == 3.05) placed += bet.status == "EXECUTABLE" && bet.size == 2;
    }
    EXPECT_EQ(cancelled, 61u);
    EXPECT_EQ(placed, 61u);
}

TEST_F(BetfairNGOrdersFakeThreads, HedgingCancelsFollowUpsThenPlacesTheHedge) {
    // The hedge's record sends through the process-wide client.
    BetfairNG::terminate();
    auto open = openMarket("1.5", BetfairNG::instance());
    auto runner = open->addRunner("42");
    runner_test::addMatch(*runner, "back", 4.0, 10);  // wins 30, loses -10
    auto earlier = placeAndReport(*open, *runner, {{3.5, 2}}, "lay");
    runner->runnerLock.lock();
    runner->orders.back()->referenceStrategy = "hedge";  // an earlier hedge, still open
    runner->runnerLock.unlock();

    open->client->ledger().layHedgeAtPrice(
        *document("{\"bets\": {\"marketId\": \"1.5\", \"selectionId\": \"42\", \"price\": \"3\"}}"));
    ASSERT_TRUE(waitForOrderThreads(*open->client));
    ASSERT_TRUE(waitUntil([] { return BetfairRunner::automationThreadsRunning() == 0; }));
    const std::vector<FakeRequest> all = fake->requests();
    ASSERT_GE(all.size(), 2u);
    size_t cancel = all.size(), place = all.size();
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].target == kCancelPath && cancel == all.size()) cancel = i;
        if (all[i].target == kPlacePath && place == all.size()) place = i;
    }
    ASSERT_LT(cancel, place);  // the earlier hedge is cancelled before the new one goes out
    EXPECT_NE(all[cancel].body.find(earlier[0]->betId()), std::string::npos);
    EXPECT_NE(all[place].body.find("\"side\": \"LAY\""), std::string::npos);
    EXPECT_NE(all[place].body.find("\"size\": \"13.33\""), std::string::npos) << all[place].body;
    EXPECT_NE(all[place].body.find("\"customerStrategyRef\": \"hedge\""), std::string::npos);
    BetfairNG::terminate();
}

TEST_F(BetfairNGOrdersFakeThreads, PersistenceChangeOfEveryListedBet) {
    auto open = openMarket("1.5");
    auto first = open->addRunner("42");
    auto second = open->addRunner("43");
    auto a = placeAndReport(*open, *first, {{3.0, 2}, {3.5, 2}});
    auto b = placeAndReport(*open, *second, {{4.0, 2}});
    const std::string request = "{\"bets\": [{\"marketId\": \"1x5\", \"betId\": \"" + a[0]->betId() +
                                "\", \"persistence\": \"PERSIST\"}, {\"betId\": \"" + b[0]->betId() +
                                "\"}, {\"betId\": \"" + a[1]->referenceOrder() + "\"}, {\"betId\": \"" +
                                a[0]->betId() + "\"}]}";
    EXPECT_EQ(open->client->ledger().persistBet(*document(request)),
              "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    ASSERT_TRUE(waitForOrderThreads(*open->client));
    const std::vector<std::string> bodies = bodiesTo(kUpdatePath);
    ASSERT_EQ(bodies.size(), 1u);
    // Each bet through its own runner; a reference is sent as its bet id; a repeat twice.
    EXPECT_EQ(bodies[0], "{\"marketId\": \"1.5\", \"instructions\": [{\"betId\": \"" + a[0]->betId() +
                             "\", \"newPersistenceType\": \"PERSIST\"}, {\"betId\": \"" + b[0]->betId() +
                             "\", \"newPersistenceType\": \"PERSIST\"}, {\"betId\": \"" + a[1]->betId() +
                             "\", \"newPersistenceType\": \"PERSIST\"}, {\"betId\": \"" + a[0]->betId() +
                             "\", \"newPersistenceType\": \"PERSIST\"}]}");
    EXPECT_EQ(fakeBets()[0].persistenceType, "PERSIST");

    // Nothing is sent for a persistence word in another case; an unknown bet id
    // leaves out that bet only.
    ASSERT_TRUE(fake->clear());
    open->client->ledger().persistBet(*document("{\"bets\": {\"marketId\": \"1.5\", \"betId\": \"" +
                                                a[0]->betId() + "\", \"persistence\": \"persist\"}}"));
    ASSERT_TRUE(waitForOrderThreads(*open->client));
    EXPECT_TRUE(fake->requests().empty());
    open->client->ledger().persistBet(
        *document("{\"bets\": [{\"marketId\": \"1.5\", \"betId\": \"999\", \"persistence\": "
                  "\"LAPSE\"}, {\"betId\": \"" +
                  a[0]->betId() + "\"}]}"));
    ASSERT_TRUE(waitForOrderThreads(*open->client));
    ASSERT_EQ(bodiesTo(kUpdatePath).size(), 1u);
    EXPECT_EQ(bodiesTo(kUpdatePath)[0].find("999"), std::string::npos);
    EXPECT_NE(bodiesTo(kUpdatePath)[0].find(a[0]->betId()), std::string::npos);
}

TEST_F(BetfairNGOrdersFakeThreads, BackgroundLoopSweepsFillOrKillBets) {
    BetfairNG::terminate();
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    auto open = openMarket("1.5", client);
    open->setStatus("OPEN");
    auto runner = open->addRunner("42");
    auto bets = placeAndReport(*open, *runner, {{3.0, 2}, {3.5, 2}});
    for (const auto& bet : bets) {
        bet->toolFillOrKill().active(true);
        bet->toolFillOrKill().seconds(bet == bets[0] ? 2 : 30);
        bet->betPlacedNow();
    }
    // Start the loop with the session held and step it two turns.
    BetfairNG::instance();
    ASSERT_TRUE(waitUntil([] { return vornClock::pausing() > 0; }));
    vornClock::advance(1);
    ASSERT_TRUE(waitUntil([&] { return client->loopTurnCount() >= 1 && vornClock::pausing() > 0; }));
    EXPECT_FALSE(bets[0]->fillKillTriggered());
    vornClock::advance(1);
    ASSERT_TRUE(waitUntil([&] { return client->loopTurnCount() >= 2; }));
    ASSERT_TRUE(waitUntil([&] { return !requestsTo(kCancelPath).empty(); }));
    runner->runnerLock.lock();
    EXPECT_TRUE(bets[0]->fillKillTriggered());
    EXPECT_FALSE(bets[1]->fillKillTriggered());
    runner->runnerLock.unlock();
    client->shutdown();
    ASSERT_TRUE(waitForOrderThreads(*client));
    const std::vector<std::string> bodies = bodiesTo(kCancelPath);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0],
              "{\"marketId\": \"1.5\", \"instructions\": [{ \"betId\": \"" + bets[0]->betId() + "\" }]}");
    EXPECT_EQ(fakeBets()[0].status, "EXECUTION_COMPLETE");
    BetfairNG::terminate();
}

TEST_F(BetfairNGOrdersFakeThreads, LogoutWhileAPlacementIsOnTheWire) {
    BetfairNG::terminate();
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    auto open = openMarket("1.5", client);
    auto runner = open->addRunner("42");
    control("/_fake/orders/fault", R"({"operation": "placeOrders", "delay_ms": 300})");
    ASSERT_TRUE(fake->clear());
    const std::string item =
        std::string("{\"market\": \"1.5\", \"selection\": \"42\", \"side\": \"back\", ") +
        "\"price\": \"3\", \"betsize\": \"2\", \"staketype\": \"S\", \"category\": \"c\", "
        "\"persist\": \"0\", \"ordertype\": \"LIMIT\", " +
        kTools + "}";
    client->ledger().placeBet(*document("{\"bets\": " + item + "}"));
    ASSERT_EQ(fake->waitForRequests(1, 10000), 1);

    // What the bridge does for /api/logout/: the identity logout, then a fresh client.
    client->logout();
    BetfairNG::terminate();
    EXPECT_NE(BetfairNG::current(), client);
    std::weak_ptr<BetfairNG> old = client;
    open->client.reset();
    open.reset();
    client.reset();
    // The placement thread finishes on the old client and then lets it go.
    ASSERT_TRUE(waitUntil([&] { return old.expired(); }));
    EXPECT_EQ(fakeBets().size(), 1u);
    runner->runnerLock.lock();
    ASSERT_EQ(runner->preOrders.size(), 1u);
    EXPECT_EQ(runner->preOrders[0]->betId(), fakeBets()[0].betId);
    runner->runnerLock.unlock();
}

TEST_F(BetfairNGOrdersFakeThreads, RunnerAutomationPlacesAndCancelsThroughTheOrderHalf) {
    BetfairNG::terminate();
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    auto open = openMarket("1.5", client);
    auto runner = open->addRunner("42");
    std::shared_ptr<const BetfairRunnerOrderOperations> operations = BetfairRunnerOrderOperations::current();
    ASSERT_NE(operations, nullptr);
    ASSERT_TRUE(operations->placeOrdersBG && operations->placeOrders && operations->cancelOrders);

    // A stop-loss or stop-entry order: registered with its runner, then placed.
    auto stop = toolOrder(*client, "42", "lay", 3.0, 2, "stop loss");
    operations->placeOrdersBG("1x5", {stop});
    runner->runnerLock.lock();
    ASSERT_EQ(runner->preOrders.size(), 1u);
    EXPECT_EQ(runner->preOrders[0], stop);
    runner->runnerLock.unlock();
    // A take-profit order, which the runner files itself.
    auto takeProfit = toolOrder(*client, "42", "back", 3.5, 2, "Tick Offset");
    operations->placeOrders("1.5", {takeProfit});
    ASSERT_EQ(fakeBets().size(), 2u);
    EXPECT_EQ(fakeBets()[0].betId, stop->betId());

    open->addBet(*runner, stop->betId(), "LAY", 3.0, 2);
    std::unique_ptr<BetfairCancelExecutionReport> report = operations->cancelOrders("1.5", stop->betId());
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->status, "SUCCESS");
    EXPECT_EQ(fakeBets()[0].status, "EXECUTION_COMPLETE");
    BetfairNG::terminate();
}

}  // namespace
