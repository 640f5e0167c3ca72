// How requests that change orders travel, against the fake exchange: a
// placement whose reply never comes is not sent again but left "outcome
// unknown" until the order stream reports the bet; the client's kept-alive
// connections carry one placement after another without a new handshake, and
// one the exchange closed while idle is replaced without losing or repeating
// the order.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_exchange/FakeStream.h"
#include "integration/OrdersFakeTest.h"
#include "trading/ledger/BetfairLedgerDetail.h"
#include "trading/market/BetfairMarket.h"

namespace {

using orders_test::OpenMarket;

class BetfairNGTransportFake : public OrdersFakeTest {
protected:
    static void SetUpTestSuite() {
        OrdersFakeTest::SetUpTestSuite();
        if (!fake || !fake->running()) return;
        stream = new FakeStream(*fake);
        if (!stream->start(nullptr)) return;
        setenv(vornConfig::kStreamUrlVar, stream->url().c_str(), 1);
        // The betting calls go to a listener of their own, so its counts are theirs.
        apiPort = fake->listen("api", "tls");
        vornConfig::instance()->reload();
    }

    static void TearDownTestSuite() {
        unsetenv(vornConfig::kStreamUrlVar);
        delete stream;
        stream = nullptr;
        OrdersFakeTest::TearDownTestSuite();
    }

    void SetUp() override {
        OrdersFakeTest::SetUp();
        ASSERT_TRUE(stream && stream->port() > 0);
        ASSERT_TRUE(stream->reset());
        ASSERT_GT(apiPort, 0);
        control("/_fake/connections/reset", "{}");
    }

    // A logged-in client whose REST calls go to `listener`, with market 1.5 open
    // and a short time-out on its order calls.
    std::unique_ptr<OpenMarket> openOn(const std::string& listener) {
        const std::string saved = std::getenv(vornConfig::kApiUrlVar);
        setenv(vornConfig::kApiUrlVar, url(listener, "https://").c_str(), 1);
        vornConfig::instance()->reload();
        std::shared_ptr<BetfairNG> client = BetfairNG::create();
        setenv(vornConfig::kApiUrlVar, saved.c_str(), 1);
        vornConfig::instance()->reload();
        client->setOrderCallTimeoutMillis(300);
        return openMarket("1.5", client);
    }

    struct Counts {
        int accepted = 0, handshakes = 0, idle = 0, lost = 0;
    };
    static Counts counts(const std::string& listener) {
        const std::string text = control("/_fake/connections", "", false);
        vornXMLDoc document;
        document.parseXMLFromCString(text.c_str(), long(text.size()));
        Counts counts;
        if (!document.root) return counts;
        document.root->find(("accepted/" + listener).c_str())->getValue(counts.accepted);
        document.root->find(("handshakes/" + listener).c_str())->getValue(counts.handshakes);
        document.root->find(("idle/" + listener).c_str())->getValue(counts.idle);
        document.root->find(("lost/" + listener).c_str())->getValue(counts.lost);
        return counts;
    }

    static BetfairLedger::PlaceStatus placeOne(BetfairNG& client, std::shared_ptr<QLNOrder> order) {
        BetfairLedger::PlaceStatus status = BetfairLedger::PlaceStatus::NothingToSend;
        client.ledger().placeOrders("1.5", {std::move(order)}, status);
        return status;
    }
    static constexpr BetfairLedger::PlaceStatus kReplied = BetfairLedger::PlaceStatus::Replied;

    static inline FakeStream* stream = nullptr;
    static inline int apiPort = 0;
};

TEST_F(BetfairNGTransportFake, ASilentExchangeGetsTheOrderOnceAndTheStreamBindsIt) {
    // The order stream reports to the process-wide client, so this test's client is that one.
    BetfairNG::terminate();
    const std::string saved = std::getenv(vornConfig::kApiUrlVar);
    setenv(vornConfig::kApiUrlVar, url("api", "https://").c_str(), 1);
    vornConfig::instance()->reload();
    std::shared_ptr<BetfairNG> current = BetfairNG::instance();
    setenv(vornConfig::kApiUrlVar, saved.c_str(), 1);
    vornConfig::instance()->reload();
    current->setOrderCallTimeoutMillis(300);
    auto open = openMarket("1.5", current);
    BetfairNG& client = *open->client;
    auto runner = open->addRunner("42");
    // The exchange places the bet and never answers. Its de-duplication window
    // is made shorter than the client's wait, as a repeat minutes later would find it.
    control("/_fake/orders/fault", R"({"operation": "placeOrders", "action": "silent"})");
    control("/_fake/orders/window", R"({"seconds": 0.1})");
    ASSERT_TRUE(fake->clear());

    std::shared_ptr<QLNOrder> order = toolOrder(client, "42", "back", 3.5, 2);
    client.ledger().placeOrdersBG("1.5", {order});  // registers the pre-order, then places

    // The client gives up after its time-out, whenever a busy fake gets to the request.
    EXPECT_TRUE(waitUntil([&] { return !fakeBets().empty(); }));
    EXPECT_EQ(requestsTo(kPlacePath).size(), 1u) << "the request is never sent again";
    std::vector<FakeBet> bets = fakeBets();
    ASSERT_EQ(bets.size(), 1u);
    EXPECT_EQ(bets[0].customerOrderRef, order->referenceOrder());
    {
        order_detail::RunnerHold hold(runner.get());
        EXPECT_TRUE(order->isOutcomeUnknown());
        EXPECT_FALSE(order->isFailedOrder());
        EXPECT_TRUE(order->betId().empty());
    }
    const std::vector<std::string> log = messages(client);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().rfind("Unknown Order Status|", 0), 0u) << log.back();
    EXPECT_NE(log.back().find("back 2.00 @ 3.50 on selection 42"), std::string::npos) << log.back();
    EXPECT_EQ(log.back().find(order->referenceOrder()), std::string::npos) << "no internal word: " << log.back();
    EXPECT_EQ(messageCount(client, "Placed Order"), 0);

    // The order stream reports the bet under the order's reference: bound.
    std::shared_ptr<BetfairMarket> holder = client.streamMarket;
    holder->startOrdersStream();
    ASSERT_EQ(stream->waitForSubscribed("order", 1), 1);
    const std::string line =
        R"({"op":"ocm","id":7,"clk":"AA","pt":1607601600000,"oc":[{"id":"1.5","orc":[{"id":42,"uo":[{"id":")" +
        bets[0].betId +
        R"(","p":3.5,"s":2,"side":"B","status":"E","pt":"P","ot":"L","pd":1607601600000,"sm":0,"sr":2,"sl":0,"sc":0,"sv":0,"rfo":")" +
        order->referenceOrder() + R"(","rfs":"original"}]}]}]})";
    ASSERT_GE(stream->pushLines("order", {line}), 1);
    EXPECT_TRUE(waitUntil([&] {
        order_detail::RunnerHold hold(runner.get());
        return order->betId() == bets[0].betId;
    }));
    {
        order_detail::RunnerHold hold(runner.get());
        EXPECT_FALSE(order->isOutcomeUnknown());
        EXPECT_TRUE(order->betfairOrderSet());
    }
    holder->stopStream();
    EXPECT_TRUE(waitUntil([&] { return holder.use_count() <= 2; }, 15000));
    EXPECT_EQ(fakeBets().size(), 1u);
    BetfairNG::terminate();
}

TEST_F(BetfairNGTransportFake, PlacementsShareOneWarmConnection) {
    auto open = openOn("api");
    BetfairNG& client = *open->client;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(placeOne(client, toolOrder(client, "42", "back", 3.5, 2)), kReplied);
    EXPECT_EQ(fakeBets().size(), 10u);
    const Counts after = counts("api");
    EXPECT_EQ(after.handshakes, 1);
    EXPECT_EQ(after.accepted, 1);
    const std::vector<FakeRequest> sent = requestsTo(kPlacePath);
    ASSERT_EQ(sent.size(), 10u);
    for (const FakeRequest& each : sent) EXPECT_EQ(each.connection, sent[0].connection);

    // A reply lost on the warm connection after the exchange placed the bet: the
    // one copy sent again on a new connection is refused as a duplicate, and
    // the outcome stays unknown.
    control("/_fake/orders/fault", R"({"operation": "placeOrders", "action": "drop"})");
    ASSERT_TRUE(fake->clear());
    std::shared_ptr<QLNOrder> lost = toolOrder(client, "42", "back", 3.5, 2);
    EXPECT_EQ(placeOne(client, lost), BetfairLedger::PlaceStatus::NoReply);
    EXPECT_TRUE(lost->isOutcomeUnknown());
    const std::vector<FakeRequest> lostSends = requestsTo(kPlacePath);
    ASSERT_EQ(lostSends.size(), 2u);
    EXPECT_EQ(lostSends[0].connection, sent[0].connection);
    EXPECT_NE(lostSends[1].connection, sent[0].connection);
    EXPECT_EQ(lostSends[1].body, lostSends[0].body) << "the same customerRef";
    EXPECT_EQ(fakeBets().size(), 11u);

    // Logging out closes the kept connections.
    EXPECT_EQ(placeOne(client, toolOrder(client, "42", "back", 3.5, 2)), kReplied);
    EXPECT_GT(client.connections().idleCount(), 0u);
    EXPECT_EQ(client.logout(), 0);
    EXPECT_EQ(client.connections().idleCount(), 0u);
    EXPECT_TRUE(waitUntil([] { return counts("api").idle == 0; }));
}

TEST_F(BetfairNGTransportFake, AConnectionClosedWhileIdleIsReplaced) {
    auto open = openOn("api");
    BetfairNG& client = *open->client;
    EXPECT_EQ(placeOne(client, toolOrder(client, "42", "back", 3.5, 2)), kReplied);
    ASSERT_TRUE(waitUntil([] { return counts("api").idle == 1; }));
    // The exchange ends the idle connection, as at the end of its keep-alive time.
    const std::string closed = control("/_fake/connections/close_idle", R"({"listener": "api"})");
    EXPECT_NE(closed.find("\"closed\""), std::string::npos) << closed;
    EXPECT_NE(closed.find("1"), std::string::npos) << closed;

    std::shared_ptr<QLNOrder> order = toolOrder(client, "42", "back", 3.6, 2);
    EXPECT_EQ(placeOne(client, order), kReplied);
    EXPECT_FALSE(order->isOutcomeUnknown());
    EXPECT_FALSE(order->betId().empty());
    const std::vector<FakeBet> bets = fakeBets();
    ASSERT_EQ(bets.size(), 2u) << "the order is neither lost nor repeated";
    EXPECT_EQ(bets[1].customerOrderRef, order->referenceOrder());
    EXPECT_EQ(requestsTo(kPlacePath).size(), 2u);
    EXPECT_EQ(counts("api").handshakes, 2);
}

TEST_F(BetfairNGTransportFake, OrdersGoOnlyOverConnectionsIdleLessThanTheKeepAliveTime) {
    auto open = openOn("api");
    BetfairNG& client = *open->client;
    EXPECT_EQ(placeOne(client, toolOrder(client, "42", "back", 3.5, 2)), kReplied);
    ASSERT_EQ(counts("api").handshakes, 1);
    const int64_t fresh = client.connections().freshSeconds();

    // Idle a second short of the limit: still used.
    vornClock::advance(fresh - 1);
    EXPECT_EQ(placeOne(client, toolOrder(client, "42", "back", 3.5, 2)), kReplied);
    EXPECT_EQ(counts("api").handshakes, 1);

    // Idle for the limit: an order takes a new connection, a read may still use it.
    vornClock::advance(fresh);
    EXPECT_EQ(placeOne(client, toolOrder(client, "42", "back", 3.5, 2)), kReplied);
    EXPECT_EQ(counts("api").handshakes, 2);
    vornClock::advance(fresh);
    bool delayed = false;
    int betDelay = 0;
    EXPECT_TRUE(client.getMarketDelays("1.5", delayed, betDelay));
    EXPECT_EQ(counts("api").handshakes, 2);
    EXPECT_EQ(fakeBets().size(), 3u);
}

TEST_F(BetfairNGTransportFake, AnOrderThatNeverLeftIsSentAgainThenReportedAsNoConnection) {
    // A server that accepts and never completes the TLS handshake: nothing is
    // written, so a second attempt is safe.
    ASSERT_GT(fake->listen("mute", "silent"), 0);
    auto open = openOn("mute");
    BetfairNG& client = *open->client;
    std::shared_ptr<QLNOrder> order = toolOrder(client, "42", "back", 3.5, 2);
    EXPECT_EQ(placeOne(client, order), BetfairLedger::PlaceStatus::NotSent);
    EXPECT_FALSE(order->isOutcomeUnknown());
    // The fake counts a connection when it accepts it, which may come after the client gave up.
    EXPECT_TRUE(waitUntil([] { return counts("mute").accepted >= 2; }));
    EXPECT_EQ(counts("mute").accepted, 2);
    EXPECT_EQ(messages(client).back().rfind("Bad Connection to Betfair|", 0), 0u) << messages(client).back();
    EXPECT_TRUE(fakeBets().empty());
}

// ---- lazy front ends and requests dropped unanswered -------------------------------------

TEST_F(BetfairNGTransportFake, ALazyFrontEndLosesNoPlacement) {
    // A front end that drops a request coming on a connection idle for more
    // than 200 ms and does not say so in its replies.
    auto open = openOn("api");
    BetfairNG& client = *open->client;
    control("/_fake/connections/lazy", R"({"listener": "api", "idle_ms": 200})");
    std::vector<std::shared_ptr<QLNOrder>> orders;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the front end's time
        orders.push_back(toolOrder(client, "42", "back", 3.5, 2));
        EXPECT_EQ(placeOne(client, orders.back()), kReplied) << i;
    }
    const std::vector<FakeBet> bets = fakeBets();
    ASSERT_EQ(bets.size(), 4u) << "every bet placed, none twice";
    for (size_t i = 0; i < orders.size(); ++i) {
        EXPECT_FALSE(orders[i]->isOutcomeUnknown()) << i;
        EXPECT_EQ(orders[i]->betId(), bets[i].betId) << i;
    }
    EXPECT_EQ(counts("api").lost, 3) << "three requests met the front end's lazy close";
    EXPECT_EQ(requestsTo(kPlacePath).size(), 7u);
    EXPECT_EQ(messageCount(client, "Order Call Resent"), 3);
}

TEST_F(BetfairNGTransportFake, OrdersTakeNoConnectionNearTheFrontEndsKeepAliveTime) {
    // The same front end names its one second: no order goes over a kept connection.
    auto open = openOn("api");
    BetfairNG& client = *open->client;
    control("/_fake/connections/lazy", R"({"listener": "api", "idle_ms": 200, "keep_alive": 1})");
    for (int i = 0; i < 3; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(placeOne(client, toolOrder(client, "42", "back", 3.5, 2)), kReplied) << i;
    }
    EXPECT_EQ(fakeBets().size(), 3u);
    EXPECT_EQ(requestsTo(kPlacePath).size(), 3u) << "nothing lost, nothing resent";
    EXPECT_EQ(counts("api").handshakes, 3);
    EXPECT_EQ(counts("api").lost, 0);
}

TEST_F(BetfairNGTransportFake, OnlyPlacementsDroppedUnansweredAreResentAndOnlyInsideTheWindow) {
    auto open = openOn("api");
    BetfairNG& client = *open->client;
    auto runner = open->addRunner("42");
    auto bets = placeAndReport(*open, *runner, {{3.0, 2}, {3.5, 2}});

    // placeOrders read by a front end and dropped: sent once more, placed once.
    control("/_fake/orders/fault", R"({"operation": "placeOrders", "action": "lose"})");
    ASSERT_TRUE(fake->clear());
    std::shared_ptr<QLNOrder> order = toolOrder(client, "42", "back", 4.0, 2);
    EXPECT_EQ(placeOne(client, order), kReplied);
    EXPECT_FALSE(order->isOutcomeUnknown());
    EXPECT_EQ(requestsTo(kPlacePath).size(), 2u);
    EXPECT_EQ(fakeBets().size(), 3u);

    // A cancel dropped the same way is not sent again: its outcome is unknown.
    control("/_fake/orders/fault", R"({"operation": "cancelOrders", "action": "lose"})");
    ASSERT_TRUE(fake->clear());
    int result = -9;
    EXPECT_EQ(client.ledger().cancelOrders("1.5", bets[0]->betId(), result), nullptr);
    EXPECT_EQ(result, -3);
    EXPECT_EQ(requestsTo(kCancelPath).size(), 1u);
    for (const FakeBet& bet : fakeBets()) {
        if (bet.betId == bets[0]->betId()) {
            EXPECT_EQ(bet.status, "EXECUTABLE");
        }
    }

    // A placement whose first send is 20 s old when its connection closes is
    // not sent again: a second copy could land outside the exchange's window.
    client.setOrderCallTimeoutMillis(10000);  // the close, not the time-out, ends the wait
    control("/_fake/orders/fault", R"({"operation": "placeOrders", "action": "drop", "delay_ms": 1000})");
    ASSERT_TRUE(fake->clear());
    std::thread ageing([] {
        if (fake->waitForRequests(1, 5000) >= 1) vornClock::advance(20);
    });
    std::shared_ptr<QLNOrder> late = toolOrder(client, "42", "back", 4.1, 2);
    EXPECT_EQ(placeOne(client, late), BetfairLedger::PlaceStatus::NoReply);
    ageing.join();
    EXPECT_TRUE(late->isOutcomeUnknown());
    EXPECT_EQ(requestsTo(kPlacePath).size(), 1u);
    EXPECT_EQ(fakeBets().size(), 4u);
}

}  // namespace
