// The runners' automation against the fake exchange: a stop loss leaves at
// once while take-profit placements wait on a slow exchange.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "integration/OrdersFakeTest.h"
#include "support/Sanitizers.h"
#include "trading/runner/RunnerTestSupport.h"

namespace {

using orders_test::OpenMarket;

class BetfairAutomationFakeThreads : public OrdersFakeTest {};

// How soon a triggered stop loss must reach the exchange. The fault this guards
// against made it wait for the slow placements (about 5 s); the sanitizer
// builds run every step several times slower, so they get a wider bound.
#if QLN_SANITIZED
constexpr std::chrono::milliseconds kStopLossBound{1000};
#else
constexpr std::chrono::milliseconds kStopLossBound{100};
#endif

TEST_F(BetfairAutomationFakeThreads, AStopLossReachesTheExchangeWhileFourTakeProfitsWait) {
    // The automation places through the process-wide client, so this test's client is that one.
    BetfairNG::terminate();
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    OpenMarket other("1.6", client);
    auto open = openMarket("1.5", client);
    auto runner = open->addRunner("42");
    auto stopped = other.addRunner("43");
    // One placement first, so a warm connection waits in the pool: the bound
    // measures the automation, not a TLS handshake with the fake.
    BetfairLedger::PlaceStatus warm = BetfairLedger::PlaceStatus::NothingToSend;
    client->ledger().placeOrders("1.6", {toolOrder(*client, "44", "lay", 5.0, 2)}, warm);  // no runner here
    ASSERT_EQ(warm, BetfairLedger::PlaceStatus::Replied);
    ASSERT_TRUE(fake->clear());

    // Four matched backs whose take-profits the exchange holds for 5 s each.
    control("/_fake/orders/fault", R"({"operation": "placeOrders", "delay_ms": 5000, "times": 4})");
    for (int i = 0; i < 4; ++i) {
        const std::string betId = std::to_string(900 + i);
        auto original = open->addBet(*runner, betId, "BACK", 3.0, 10);
        original->toolTickOffset().active(true);
        original->toolTickOffset().ticks(2);
        original->toolTickOffset().type("N");
        runner_test::report(*runner, runner_test::streamOrder(betId, "BACK", 3.0, 10, 10, 3.0, "QLNREF" + betId));
    }
    ASSERT_TRUE(waitUntil([] { return requestsTo(kPlacePath).size() == 4; }));

    // An unrelated matched back in another market, with a stop loss two ticks up.
    auto guarded = other.addBet(*stopped, "950", "BACK", 3.0, 10, 10);
    guarded->toolStopLoss().active(true);
    guarded->toolStopLoss().ticks(2);
    guarded->toolStopLoss().type("N");
    ASSERT_TRUE(fake->clear());
    const auto start = std::chrono::steady_clock::now();
    runner_test::applyChange(*stopped, R"({"ltp": 3.2})");
    ASSERT_EQ(fake->waitForRequests(1, 6000), 1);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, kStopLossBound)
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";

    const std::vector<std::string> sent = bodiesTo(kPlacePath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("\"marketId\": \"1.6\""), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("\"customerStrategyRef\": \"stop loss\""), std::string::npos) << sent[0];
    EXPECT_TRUE(waitUntil([] { return BetfairRunner::automationThreadsRunning() == 0; }, 15000));
    BetfairNG::terminate();
}

}  // namespace
