// A logout and a login on the same account, against the fake exchange, keep
// the take-profit and stop loss of the bets the automation still has work on:
// one acknowledged before the logout and one whose placement was still at the
// exchange. The logout says in red whose tools wait; the placement that
// outlived it writes its "Placed Order" entry where the trader reads it; and
// after the login the stream's reports bind the bets to their own tool orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/vornText.h"
#include "integration/OrdersFakeTest.h"

namespace {

using orders_test::document;
using orders_test::waitForOrderThreads;

class BetfairNGLogoutToolsFakeThreads : public OrdersFakeTest {
protected:
    // A back with a 2-tick take-profit and a 3-tick stop loss, filed on its runner.
    std::shared_ptr<QLNOrder> withTools(BetfairNG& client, BetfairRunner& runner, double price, double size) {
        auto order = toolOrder(client, "42", "back", price, size);
        order->toolTickOffset().active(true);
        order->toolTickOffset().ticks(2);
        order->toolTickOffset().type("N");
        order->toolStopLoss().active(true);
        order->toolStopLoss().ticks(3);
        order->toolStopLoss().type("N");
        runner.addPreOrder(order);
        return order;
    }
    // The order stream's report of one bet of selection 42 in market 1.5.
    static void streamReport(BetfairNG& client, const std::string& betId, double price, double size,
                             double matched, const std::string& reference) {
        const bool done = matched >= size;
        const std::string json = "{\"id\": 42, \"uo\": [{\"id\": \"" + betId + "\", \"p\": " + AsString(price) +
                                 ", \"s\": " + AsString(size) + ", \"side\": \"B\", \"status\": \"" +
                                 (done ? "EC" : "E") + "\", \"pt\": \"P\", \"ot\": \"L\", \"pd\": 1, \"avp\": " +
                                 AsString(matched > 0 ? price : 0) + ", \"sm\": " + AsString(matched) +
                                 ", \"sr\": " + AsString(size - matched) + ", \"sl\": 0, \"sc\": 0, \"sv\": 0, " +
                                 "\"rfo\": \"" + reference + "\", \"rfs\": \"original\"}]}";
        auto doc = document(json);
        vornXMLNodeIterator members(doc->root);
        client.processMarketOrderChange("1.5", members, true);
    }
};

TEST_F(BetfairNGLogoutToolsFakeThreads, BetsKeepTheirToolsAcrossLogoutAndLogin) {
    // The automation places through the process-wide client, as the bridge's logout replaces it.
    BetfairNG::terminate();
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    auto open = openMarket("1.5", client);
    auto runner = open->addRunner("42");
    auto acknowledged = withTools(*client, *runner, 3.0, 10);
    client->placeOrdersBG("1.5", {acknowledged});
    ASSERT_FALSE(acknowledged->betId().empty());
    control("/_fake/orders/fault", R"({"operation": "placeOrders", "delay_ms": 300})");
    ASSERT_TRUE(fake->clear());
    auto midFlight = withTools(*client, *runner, 3.5, 4);
    std::thread placing([&] { client->placeOrdersBG("1.5", {midFlight}); });
    ASSERT_EQ(fake->waitForRequests(1, 10000), 1);

    // What the bridge does for /api/logout/.
    client->logout();
    client->parkUnknownOutcomes();
    BetfairNG::terminate();
    std::shared_ptr<BetfairNG> next = BetfairNG::current();
    client->parkBetTools(*next);
    EXPECT_EQ(redLinesWith(*next, {"wait for the next login", acknowledged->betId(), "3.50"}), 1);
    placing.join();
    ASSERT_FALSE(midFlight->betId().empty());
    std::weak_ptr<BetfairNG> old = client;
    open.reset();
    runner.reset();
    client.reset();
    ASSERT_TRUE(waitUntil([&] { return old.expired(); }));
    const std::vector<std::string> log = messages(*next);
    EXPECT_EQ(messageCount(*next, "Placed Order"), 1);
    EXPECT_NE(std::find(log.begin(), log.end(), "Placed Order|" + midFlight->asBetDescription() + "|blue"),
              log.end());

    // Logged in again with the market open: the stream reports both bets.
    auto reopened = openMarket("1.5", next);
    auto fresh = reopened->addRunner("42");
    ASSERT_TRUE(fake->clear());
    streamReport(*next, midFlight->betId(), 3.5, 4, 0, midFlight->referenceOrder());
    streamReport(*next, acknowledged->betId(), 3.0, 10, 10, acknowledged->referenceOrder());
    {
        std::lock_guard<VORNRecursiveMutex> held(fresh->runnerLock);
        EXPECT_EQ(fresh->toolMap[midFlight->betId()], midFlight);
        EXPECT_EQ(fresh->toolMap[acknowledged->betId()], acknowledged);
        EXPECT_EQ(fresh->toolOrders.size(), 2u) << "no tool order without tools beside them";
        EXPECT_EQ(midFlight->betState(), QLNBetState::Live);
        EXPECT_TRUE(acknowledged->isActive() && acknowledged->toolStopLoss().active());
    }
    // The matched bet's take-profit goes out: lay 10, two ticks below 3.00.
    ASSERT_TRUE(waitUntil([] { return BetfairRunner::automationThreadsRunning() == 0; }, 15000));
    ASSERT_TRUE(waitForOrderThreads(*next));
    ASSERT_NO_FATAL_FAILURE(expectOnePlacement("LAY", "10.00", "2.96"));
    reopened.reset();
    BetfairNG::terminate();
}

}  // namespace
