// A bet's identity from the placement to the order stream, against the fake
// exchange: references that no other client repeats, what counts as "not
// placed" and what as "outcome unknown", the order stream's report of a bet
// making it a live, listed bet, and the message log's record of a placed bet.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/vornText.h"
#include "integration/OrdersFakeTest.h"

namespace {

using orders_test::OpenMarket;

class BetfairNGOrderIdentityFake : public OrdersFakeTest {
protected:
    // The order stream reports one bet of runner `selectionId` (a delta).
    static void streamReport(BetfairNG& client, const std::string& selectionId, const FakeBet& bet,
                             const std::string& customerOrderRef) {
        const std::string json = "{\"id\": " + selectionId + ", \"uo\": [{\"id\": \"" + bet.betId +
                                  "\", \"p\": " + AsString(bet.price) + ", \"s\": " + AsString(bet.size) +
                                  ", \"side\": \"" + bet.side.substr(0, 1) +
                                  "\", \"status\": \"E\", \"pt\": \"L\", \"ot\": \"L\", \"pd\": 1, \"sm\": 0, "
                                  "\"sr\": " +
                                  AsString(bet.size) + ", \"sl\": 0, \"sc\": 0, \"sv\": 0, \"rfo\": \"" +
                                  customerOrderRef + "\", \"rfs\": \"original\"}]}";
        auto doc = orders_test::document(json);
        vornXMLNodeIterator members(doc->root);
        client.processMarketOrderChange("1.5", members, true, "");
    }

    // The tool order a runner lists for `betId` (null: none), read under its lock.
    static std::shared_ptr<QLNOrder> listed(BetfairRunner& runner, const std::string& betId) {
        std::lock_guard<VORNRecursiveMutex> guard(runner.runnerLock);
        for (const auto& order : runner.toolOrders)
            if (order->betId() == betId) return order;
        return nullptr;
    }
};

TEST_F(BetfairNGOrderIdentityFake, AnotherRunsBetIsNotTakenForANewOne) {
    // Run 1 leaves back 10 @ 3.00 open; run 2 (a fresh client) sends back 5 @ 3.50.
    auto earlier = openMarket("1.5");
    BetfairLedger::PlaceStatus status = BetfairLedger::PlaceStatus::NothingToSend;
    earlier->client->ledger().placeOrders("1.5", {toolOrder(*earlier->client, "42", "back", 3.0, 10)},
                                          status);
    earlier.reset();

    auto open = openMarket("1.5");
    BetfairNG& client = *open->client;
    auto runner = open->addRunner("42");
    auto fresh = toolOrder(client, "42", "back", 3.5, 5);
    client.ledger().placeOrdersBG("1.5", {fresh});
    const std::vector<FakeBet> bets = fakeBets();
    ASSERT_EQ(bets.size(), 2u);
    EXPECT_NE(bets[0].customerOrderRef, bets[1].customerOrderRef);

    // The order stream reports run 1's bet first: it is a bet of its own, and
    // the new order stays the one of run 2's bet.
    streamReport(client, "42", bets[0], bets[0].customerOrderRef);
    EXPECT_TRUE(fresh->betId().empty() || fresh->betId() == bets[1].betId) << fresh->betId();
    EXPECT_DOUBLE_EQ(fresh->betfairOrder()->price, 3.5);
    ASSERT_NE(listed(*runner, bets[0].betId), nullptr);
    EXPECT_NE(listed(*runner, bets[0].betId), fresh);
    streamReport(client, "42", bets[1], bets[1].customerOrderRef);
    EXPECT_EQ(listed(*runner, bets[1].betId), fresh);
}

TEST_F(BetfairNGOrderIdentityFake, OnlyTheExchangesRefusalMeansNotPlaced) {
    auto open = openMarket("1.5");
    BetfairNG& client = *open->client;
    auto runner = open->addRunner("42");
    const std::string gatewayPage = "<html><body><h1>504 Gateway Time-out</h1></body></html>";
    struct Case {
        std::string fault;  // the placeOrders fault the fake plays
        size_t betsPlaced;  // bets the fake holds afterwards
    } cases[] = {
        {R"({"operation": "placeOrders", "status": 504, "page": ")" + gatewayPage + "\"}", 1},
        {R"({"operation": "placeOrders", "status": 502, "page": "<html>Bad Gateway</html>"})", 1},
        {R"({"operation": "placeOrders", "status": 400, "page": "<html>Request refused</html>", "placed": false})",
         0},
        {R"({"operation": "placeOrders", "status": 503, "page": "", "placed": false})", 0},
        {R"({"operation": "placeOrders", "outcome": "TIMEOUT"})", 1},
    };
    for (const Case& c : cases) {
        control("/_fake/orders/reset", "{}");
        control("/_fake/orders/fault", c.fault);
        auto order = toolOrder(client, "42", "back", 3.5, 2);
        client.ledger().placeOrdersBG("1.5", {order});
        EXPECT_EQ(fakeBets().size(), c.betsPlaced) << c.fault;
        {
            std::lock_guard<VORNRecursiveMutex> guard(runner->runnerLock);
            EXPECT_FALSE(order->isFailedOrder()) << c.fault;
            EXPECT_TRUE(order->isOutcomeUnknown()) << c.fault;
        }
        const std::vector<std::string> log = messages(client);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().rfind("Unknown Order Status|", 0), 0u) << c.fault << "\n" << log.back();
        EXPECT_EQ(messageCount(client, "Failed Order(s)"), 0) << c.fault;
    }
}

TEST_F(BetfairNGOrderIdentityFake, AReportedBetIsLiveAndListedWhateverTheReplySaid) {
    auto open = openMarket("1.5");
    BetfairNG& client = *open->client;
    auto runner = open->addRunner("42");
    control("/_fake/orders/fault", R"({"operation": "placeOrders", "outcome": "TIMEOUT"})");
    auto order = toolOrder(client, "42", "back", 3.5, 2);
    client.ledger().placeOrdersBG("1.5", {order});
    ASSERT_EQ(fakeBets().size(), 1u);

    streamReport(client, "42", fakeBets()[0], order->referenceOrder());
    EXPECT_EQ(listed(*runner, fakeBets()[0].betId), order);
    std::lock_guard<VORNRecursiveMutex> guard(runner->runnerLock);
    EXPECT_FALSE(order->isFailedOrder());
    EXPECT_FALSE(order->isOutcomeUnknown());
    EXPECT_NE(order->asJsonDelta(0, ""), "");
}

TEST_F(BetfairNGOrderIdentityFake, PlacedOrderEntriesNameTheBet) {
    auto open = openMarket("1.5");
    BetfairNG& client = *open->client;
    BetfairLedger::OrderList orders = {toolOrder(client, "42", "back", 3.5, 2),
                                       toolOrder(client, "42", "lay", 3.6, 3)};
    BetfairLedger::PlaceStatus status = BetfairLedger::PlaceStatus::NothingToSend;
    client.ledger().placeOrders("1.5", orders, status);
    const std::vector<FakeBet> bets = fakeBets();
    ASSERT_EQ(bets.size(), 2u);
    const std::vector<std::string> log = messages(client);
    ASSERT_EQ(log.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
        EXPECT_NE(log[k].find(" BetID: " + bets[k].betId), std::string::npos) << log[k];
        EXPECT_EQ(log[k], "Placed Order|" + orders[k]->asBetDescription() + "|blue");
    }
}

// The summary's record of bets waiting out the bet delay ("betProgress").
std::string waitingOnLadder(BetfairRunner& runner) {
    double win = 0, lose = 0, backs = 0, lays = 0;
    const std::string summary = runner.calculateWinLosePosition(win, lose, backs, lays);
    const size_t from = summary.find("\"betProgress\"");
    return from == std::string::npos ? summary : summary.substr(from, summary.find(']', from) - from + 1);
}

TEST_F(BetfairNGOrderIdentityFake, AnUnknownOutcomeIsResolvedByAskingTheExchange) {
    auto open = openMarket("1.5");
    BetfairNG& client = *open->client;
    auto runner = open->addRunner("42");
    runner->betDelay.store(5);
    client.ledger().setUnknownOutcomeBoundSeconds(20);
    const std::string noneWaiting = waitingOnLadder(*runner);

    // Lost before the exchange (never placed; so is the one copy sent again),
    // and placed with the reply lost (the copy sent again is refused as a repeat).
    control("/_fake/orders/fault", R"({"operation": "placeOrders", "action": "drop", "placed": false, "times": 2})");
    auto lost = toolOrder(client, "42", "back", 3.5, 2);
    client.ledger().placeOrdersBG("1.5", {lost});
    control("/_fake/orders/fault", R"({"operation": "placeOrders", "action": "drop"})");
    auto placed = toolOrder(client, "42", "lay", 3.6, 3);
    client.ledger().placeOrdersBG("1.5", {placed});
    ASSERT_EQ(fakeBets().size(), 1u);
    EXPECT_EQ(client.ledger().unknownOutcomesWatched(), 2u);
    EXPECT_NE(waitingOnLadder(*runner), noneWaiting);
    ASSERT_TRUE(fake->clear());

    // Asked at once: the placed bet is found (its bet id taken); the other is
    // not listed, but the bound has not passed.
    EXPECT_EQ(client.ledger().resolveUnknownOutcomes(), 1u);
    const std::vector<std::string> asked = bodiesTo("/exchange/betting/rest/v1.0/listCurrentOrders/");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].find("\"customerOrderRefs\": [\"" + lost->referenceOrder() + "\", \"" +
                            placed->referenceOrder() + "\"]"),
              std::string::npos)
        << asked[0];
    {
        std::lock_guard<VORNRecursiveMutex> guard(runner->runnerLock);
        EXPECT_EQ(placed->betId(), fakeBets()[0].betId);
        EXPECT_FALSE(placed->isOutcomeUnknown());
        EXPECT_FALSE(placed->isFailedOrder());
        EXPECT_TRUE(lost->isOutcomeUnknown());
    }
    EXPECT_NE(messages(client).back().find("BetID: " + fakeBets()[0].betId), std::string::npos)
        << messages(client).back();

    // A failed call settles nothing, even past the bound.
    vornClock::advance(20);
    script(R"({"path": "/exchange/betting/rest/v1.0/listCurrentOrders/", "status": 503, "body": "busy"})");
    EXPECT_EQ(client.ledger().resolveUnknownOutcomes(), 1u);
    EXPECT_TRUE(lost->isOutcomeUnknown());

    // Not listed by an answer asked for once the bound has passed: not placed.
    EXPECT_EQ(client.ledger().resolveUnknownOutcomes(), 0u);
    {
        std::lock_guard<VORNRecursiveMutex> guard(runner->runnerLock);
        EXPECT_TRUE(lost->isFailedOrder());
        EXPECT_FALSE(lost->isOutcomeUnknown());
    }
    const std::vector<std::string> log = messages(client);
    EXPECT_EQ(log.back(), "Failed Order|" + lost->asBetDescription() +
                              " was not placed: Betfair does not list it 20 seconds after its outcome became "
                              "unknown.|red");
    // It has left the ladder: only the placed lay waits there.
    const std::string waiting = waitingOnLadder(*runner);
    EXPECT_EQ(waiting.find("3.5"), std::string::npos) << waiting;
    EXPECT_NE(waiting.find("3.6"), std::string::npos) << waiting;
}

// A bet placed under account quillon whose reply was lost waits for its
// outcome; quillon's session ends and account quillon-eur logs in on the same
// client. Long past the bound, quillon-eur's current and cleared orders (which
// list only quillon-eur's bets) are not asked about it, and it is not written
// off as not placed: at quillon's next login its own listing finds it placed.
TEST_F(BetfairNGOrderIdentityFake, AnUnknownOutcomeWaitsForItsOwnAccountsListing) {
    auto open = openMarket("1.5");
    BetfairNG& client = *open->client;
    auto runner = open->addRunner("42");
    client.ledger().setUnknownOutcomeBoundSeconds(20);
    control("/_fake/orders/fault", R"({"operation": "placeOrders", "action": "drop"})");
    auto placed = toolOrder(client, "42", "lay", 3.6, 3);
    client.ledger().placeOrdersBG("1.5", {placed});
    ASSERT_EQ(fakeBets().size(), 1u);
    ASSERT_TRUE(placed->isOutcomeUnknown());
    auto logInAfterTheSessionEnds = [&client](const char* user, const char* password) {
        control("/_fake/sessions/end", "{}");
        client.getCurrentOrders();  // refused for the session: the client finds it ended
        ASSERT_FALSE(client.isLoggedIn());
        ASSERT_EQ(client.login(user, password, ""), 0) << client.getLoginError();
        ASSERT_TRUE(fake->clear());
    };
    ASSERT_NO_FATAL_FAILURE(logInAfterTheSessionEnds("quillon-eur", "euro"));

    for (int ask = 0; ask < 2; ++ask) {
        vornClock::advance(20);
        EXPECT_EQ(client.ledger().resolveUnknownOutcomes(), 1u);
    }
    for (const char* path : {"/exchange/betting/rest/v1.0/listCurrentOrders/",
                             "/exchange/betting/rest/v1.0/listClearedOrders/"})
        for (const std::string& body : bodiesTo(path))
            EXPECT_EQ(body.find(placed->referenceOrder()), std::string::npos) << "asked another account: " << body;
    {
        std::lock_guard<VORNRecursiveMutex> guard(runner->runnerLock);
        EXPECT_TRUE(placed->isOutcomeUnknown());
        EXPECT_FALSE(placed->isFailedOrder()) << "written off by another account's listing";
    }

    ASSERT_NO_FATAL_FAILURE(logInAfterTheSessionEnds(kUser, kPassword));
    EXPECT_EQ(client.ledger().resolveUnknownOutcomes(), 0u);
    std::lock_guard<VORNRecursiveMutex> guard(runner->runnerLock);
    EXPECT_EQ(placed->betId(), fakeBets()[0].betId);
    EXPECT_FALSE(placed->isOutcomeUnknown());
    EXPECT_FALSE(placed->isFailedOrder());
}

TEST_F(BetfairNGOrderIdentityFake, OnlyABetOfTheSameMarketSelectionSideAndPriceSettlesAnUnknownOutcome) {
    auto open = openMarket("1.5");
    BetfairNG& client = *open->client;
    auto runner = open->addRunner("42");
    // Lost before the exchange, and so is the one copy sent again.
    control("/_fake/orders/fault", R"({"operation": "placeOrders", "action": "drop", "placed": false, "times": 2})");
    auto lost = toolOrder(client, "42", "back", 3.5, 2);
    client.ledger().placeOrdersBG("1.5", {lost});
    ASSERT_TRUE(lost->isOutcomeUnknown());
    // The exchange lists a bet under that reference that is not this order's.
    auto other = toolOrder(client, "42", "lay", 3.5, 2);
    other->referenceOrder(lost->referenceOrder());
    BetfairLedger::PlaceStatus status = BetfairLedger::PlaceStatus::NothingToSend;
    client.ledger().placeOrders("1.5", {other}, status);
    ASSERT_EQ(fakeBets().size(), 1u);
    vornClock::advance(20);
    EXPECT_EQ(client.ledger().resolveUnknownOutcomes(), 0u);
    EXPECT_TRUE(lost->isFailedOrder());
    EXPECT_TRUE(lost->betId().empty());
}

}  // namespace
