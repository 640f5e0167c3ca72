// A re-price against the fake exchange as the order stream files its first
// report of the bets being moved: the re-price finds each bet once, whether the
// report moved it from those the placement reply acknowledged to those the
// stream reported before, during or after the re-price looked it up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "integration/OrdersFakeTest.h"
#include "support/Sanitizers.h"

namespace {

using orders_test::document;
using orders_test::waitForOrderThreads;

class BetfairNGRepriceFakeThreads : public OrdersFakeTest {};

// Each round places 50 backs of 2 at 3.00 (acknowledged, not reported yet) and
// re-prices them to 3.05 while the stream's one report of all of them is filed
// at a random moment of the re-price's lookups. The report moves every bet in
// one hold of the runner's lock, so a re-price that asks "reported?" and then
// "sent?" in two holds finds neither for a bet moved in between: it answered
// Success and left that bet at the old price. No lock or reply of the fake can
// hold the re-price between its two questions, so the rounds race the report
// against the lookups as the stream does; every round, every bet must be
// named by the re-price's cancel.
TEST_F(BetfairNGRepriceFakeThreads, RepriceCancelsEveryBetTheStreamReportsAsItLooksThemUp) {
    auto open = openMarket("1.5");
    BetfairNG& client = *open->client;
    std::shared_ptr<BetfairRunner> runner = open->addRunner("42");
    open->setStatus("OPEN");
    // Fewer rounds under the sanitizers, whose threads run many times slower.
    constexpr int kBets = 50, kRounds = QLN_SANITIZED ? 30 : 120;
    std::mt19937 random(20261214);

    for (int round = 0; round < kRounds; ++round) {
        BetfairLedger::OrderList orders;
        for (int i = 0; i < kBets; ++i) orders.push_back(toolOrder(client, "42", "back", 3.0, 2));
        client.ledger().placeOrdersBG("1.5", orders);
        std::vector<std::string> betIds;
        std::string changes;
        for (const std::shared_ptr<QLNOrder>& order : orders) {
            ASSERT_FALSE(order->betId().empty());
            betIds.push_back(order->betId());
            // One bet's entry of the runner change, "{...}" inside its "uo" list.
            const std::string change =
                orderChange(order->betId(), 3.0, 2, 0, order->referenceOrder(), "B", "original", 0, "42");
            const size_t from = change.find('[') + 1, to = change.rfind(']');
            changes += (changes.empty() ? "" : ",") + change.substr(from, to - from);
        }
        const auto report = document("{\"id\": 42, \"uo\": [" + changes + "]}");
        ASSERT_TRUE(fake->clear());

        std::atomic<bool> started{false};
        std::thread reprice([&] {
            started = true;
            client.ledger().repriceBetBG("1.5", runner, betIds, 3.05);
        });
        while (!started) std::this_thread::yield();
        // Somewhere inside the lookups of the 50 bets.
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::microseconds(std::uniform_int_distribution<int>(0, 100)(random));
        while (std::chrono::steady_clock::now() < until) {
        }
        vornXMLNodeIterator members(report->root);
        client.processMarketOrderChange("1.5", members, true, "");
        reprice.join();
        ASSERT_TRUE(waitForOrderThreads(client));

        const std::vector<std::string> cancels = bodiesTo(kCancelPath);
        ASSERT_EQ(cancels.size(), 1u) << "round " << round;
        std::vector<std::string> skipped;
        for (const std::string& betId : betIds)
            if (cancels[0].find("\"" + betId + "\"") == std::string::npos) skipped.push_back(betId);
        ASSERT_TRUE(skipped.empty()) << "round " << round << ": the re-price left " << skipped.size()
                                     << " bet(s) at the old price, first " << skipped[0];
    }
}

}  // namespace
