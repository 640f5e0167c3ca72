// Threads that outlive their runner's place in the book, and the runner used
// by the stream, the pages and the automation at once (run under TSan).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "exchange/client/BetfairNG.h"
#include "exchange/model/LadderTestSupport.h"
#include "foundation/VORNMutex.h"
#include "support/StrictJson.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/RunnerTestSupport.h"

using namespace runner_test;
using ladder_test::ScopedRate;

TEST(BetfairRunnerLifetimeThreads, RunnerOutlivesItsBookWhileATakeProfitIsBeingPlaced) {
    RunnerThreadsGuard guard;
    ScopedRate rate(1.0);
    BetfairNG::instance();
    auto gate = std::make_shared<Gate>();
    auto placed = std::make_shared<std::atomic<int>>(0);
    auto operations = std::make_shared<BetfairRunnerOrderOperations>();
    operations->placeOrders = [gate, placed](const std::string&,
                                             const BetfairRunnerOrderOperations::OrderList& list) {
        gate->pass();
        // The order stays valid while this thread holds it, whatever the book did.
        if (list.size() == 1 && list[0]->referenceStrategy() == "Tick Offset") placed->fetch_add(1);
    };
    BetfairRunnerOrderOperations::install(operations);

    std::shared_ptr<BetfairRunner> runner = BetfairRunner::create();
    std::weak_ptr<BetfairRunner> watch = runner;
    runner->marketId("1.234");
    auto original = bindTool(*runner, streamOrder("1", "BACK", 3.0, 10, 0, 0));
    original->toolTickOffset().active(true);
    original->toolTickOffset().ticks(25);
    report(*runner, streamOrder("1", "BACK", 3.0, 10, 10, 3.0));
    ASSERT_TRUE(gate->awaitWaiter());

    // The book drops the runner (and the test its tool order) mid-placement.
    original.reset();
    runner.reset();
    EXPECT_FALSE(watch.expired()) << "the take-profit thread holds the runner";
    gate->release();
    ASSERT_TRUE(waitForRunnerThreads());
    EXPECT_EQ(placed->load(), 1);
    // The job's hold on the runner goes as the job's body is let go, a moment
    // after the thread counts as idle.
    for (int i = 0; i < 1000 && !watch.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(watch.expired()) << "freed by the last thread";
}

TEST(BetfairRunnerLifetimeThreads, StreamPollsAndAutomationTogether) {
    RunnerThreadsGuard guard;
    ScopedRate rate(1.0);
    RecordingOperations operations;
    operations.install();

    std::shared_ptr<BetfairRunner> runner = BetfairRunner::create();
    runner->marketId("1.234");
    runner->selectionId("55");
    runner->runnerCount = 2;
    VORNRecursiveMutex runnersLock;  // the book's lock over the stream state

    auto original = bindTool(*runner, streamOrder("1", "BACK", 3.0, 10, 0, 0, "QLN1"));
    original->toolTickOffset().active(true);
    original->toolTickOffset().ticks(25);
    original->toolStopLoss().active(true);
    original->toolStopLoss().ticks(10);
    runner->stopEntry.active(true);
    runner->stopEntry.threshold(3.4);

    constexpr int kTurns = 200;
    std::atomic<bool> streamDone{false};
    std::thread stream([&] {
        for (int i = 0; i < kTurns; ++i) {
            const double price = 2.5 + 0.02 * (i % 50);  // up to 3.48: reaches both stops
            char change[256];
            std::snprintf(
                change, sizeof change,
                R"({"tv": %d, "ltp": %.2f, "batb": [[0, %.2f, 10]], "batl": [[0, %.2f, 12]], "atb": [[%.2f, 5]]})",
                100 + i, price, price - 0.02, price, price - 0.02);
            runnersLock.lock();
            applyChange(*runner, change, i == 0);
            runnersLock.unlock();
        }
        streamDone = true;
    });
    std::thread orders([&] {
        for (int i = 1; i <= 10; ++i) {
            runnersLock.lock();
            report(*runner, streamOrder("1", "BACK", 3.0, 10, i, 3.0, "QLN1"));
            runner->notifyOtherBackLay("56", i, 0, 2.0 * i, -i);
            runnersLock.unlock();
        }
    });
    std::thread pages([&] {
        std::string why;
        int polls = 0;
        while (!streamDone || polls < 20) {
            runnersLock.lock();
            const std::string delta = runner->asJsonDelta();
            runnersLock.unlock();
            EXPECT_TRUE(strict_json::Validator(delta).run(&why)) << why;
            ++polls;
        }
    });
    std::thread hedger([&] {
        // A hedge operation of the client reads the position on its own thread.
        for (int i = 0; i < 50; ++i) {
            double w, l, b, y;
            runner->calculateWinLosePosition(w, l, b, y);
            runner->calcHedgeForPrice("H", 2.5, w, l, b, y);
        }
    });
    stream.join();
    orders.join();
    pages.join();
    hedger.join();
    ASSERT_TRUE(waitForRunnerThreads());

    int stopLosses = 0, stopEntries = 0;
    double takeProfit = 0;
    for (const SentOrder& order : operations.sent()) {
        if (order.strategy == "stop loss") ++stopLosses;
        if (order.strategy == "stop entry") ++stopEntries;
        if (order.strategy == "Tick Offset") takeProfit += order.size;
    }
    EXPECT_LE(stopLosses, 1) << "one stop-loss order at most";
    EXPECT_EQ(stopEntries, 1) << "the stop entry fires once";
    EXPECT_NEAR(takeProfit, original->toPlaced(), 1e-9);
}
