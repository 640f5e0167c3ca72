// The engine's blocking-work threads in real-threads mode: tasks posted to
// TID_FILE_USER_BLOCKING run at once on a bounded pool, and the IO thread
// goes on while they block.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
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
