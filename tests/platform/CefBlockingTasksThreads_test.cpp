// The engine's blocking-work threads in real-threads mode: tasks posted to
// TID_FILE_USER_BLOCKING run at once on a bounded pool, and the IO thread
// goes on while they block.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/engine/CefTask.h"

TEST(CefBlockingTasksThreads, BlockingTasksRunAtOnceAndTheIOThreadGoesOn) {
    CefEngineThreads::StartThreads();
    std::mutex lock;
    std::condition_variable changed;
    int running = 0;
    int most = 0;
    bool release = false;
    bool onWorker = true;
    // One more task than the pool has threads: the last waits for a free one.
    const int tasks = CefEngineThreads::kBlockingWorkers + 1;
    for (int i = 0; i < tasks; ++i) {
        CefPostTask(TID_FILE_USER_BLOCKING, CefCreateClosureTask([&] {
                        std::unique_lock<std::mutex> guard(lock);
                        onWorker = onWorker && CefCurrentlyOn(TID_FILE_USER_BLOCKING);
                        most = std::max(most, ++running);
                        changed.notify_all();
                        changed.wait_for(guard, std::chrono::seconds(10), [&] { return release; });
                        --running;
                        changed.notify_all();
                    }));
    }
    {
        std::unique_lock<std::mutex> guard(lock);
        EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(10),
                                     [&] { return running == CefEngineThreads::kBlockingWorkers; }));
    }
    // Every worker blocks; the IO thread still runs its tasks.
    std::atomic<bool> ioRan{false};
    CefPostTask(TID_IO, CefCreateClosureTask([&] { ioRan = true; }));
    for (int i = 0; i < 2000 && !ioRan; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(ioRan);
    {
        std::unique_lock<std::mutex> guard(lock);
        release = true;
        changed.notify_all();
        EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return running == 0; }));
        EXPECT_EQ(most, CefEngineThreads::kBlockingWorkers);  // bounded: never more at once
        EXPECT_TRUE(onWorker);
    }
    CefEngineThreads::StopThreads();
}

// Lanes: while one lane's tasks hold every shared thread, a task of a lane with
// nothing running starts at once on a thread of its own; a task of no lane, and
// one more of the busy lane, wait for a shared thread; and however many lanes
// wait, the pool grows only to its bound.
TEST(CefBlockingTasksThreads, ALaneWithNothingRunningNeverWaitsForTheSharedThreads) {
    CefEngineThreads::StartThreads();
    std::mutex lock;
    std::condition_variable changed;
    int running = 0;
    int most = 0;
    int finished = 0;
    bool release = false;
    auto blocking = [&] {
        return CefCreateClosureTask([&] {
            std::unique_lock<std::mutex> guard(lock);
            most = std::max(most, ++running);
            changed.notify_all();
            changed.wait_for(guard, std::chrono::seconds(10), [&] { return release; });
            --running;
            ++finished;
            changed.notify_all();
        });
    };
    auto runningReaches = [&](int count) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return running == count; });
    };
    const int shared = CefEngineThreads::kBlockingWorkers;
    for (int i = 0; i < shared + 1; ++i) CefPostBlockingTask("market 1.1", blocking());
    ASSERT_TRUE(runningReaches(shared));

    std::atomic<bool> otherLane{false};
    std::atomic<bool> noLane{false};
    CefPostBlockingTask("", CefCreateClosureTask([&] { noLane = true; }));
    CefPostBlockingTask("files", CefCreateClosureTask([&] { otherLane = true; }));
    for (int i = 0; i < 2000 && !otherLane; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(otherLane);
    EXPECT_FALSE(noLane);

    // Lanes enough to pass the bound: the rest wait for a thread.
    const int lanes = CefEngineThreads::kMaxBlockingThreads;
    for (int i = 0; i < lanes; ++i) CefPostBlockingTask("market 2." + std::to_string(i), blocking());
    EXPECT_TRUE(runningReaches(CefEngineThreads::kMaxBlockingThreads));
    {
        std::unique_lock<std::mutex> guard(lock);
        release = true;
        changed.notify_all();
        EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(10),
                                     [&] { return finished == shared + 1 + lanes; }));
        EXPECT_EQ(most, CefEngineThreads::kMaxBlockingThreads);
    }
    for (int i = 0; i < 2000 && !noLane; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(noLane);
    CefEngineThreads::StopThreads();
}
