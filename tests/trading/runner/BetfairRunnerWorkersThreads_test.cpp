// The automation's worker pool: bounded threads, jobs in order, failed thread
// starts reported and retried.
#include "trading/runner/BetfairRunnerWorkers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/vornThread.h"

namespace {

// Waits (at most five seconds) until the pool has no job left.
bool waitIdle(const BetfairRunnerWorkers& pool) {
    for (int i = 0; i < 5000 && pool.pending() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return pool.pending() == 0;
}

struct Recorder {
    std::mutex mutex;
    std::vector<int> ran;
    std::vector<std::string> reports;

    void add(int job) {
        std::lock_guard<std::mutex> guard(mutex);
        ran.push_back(job);
    }
    std::vector<int> jobs() {
        std::lock_guard<std::mutex> guard(mutex);
        return ran;
    }
};

}  // namespace

TEST(BetfairRunnerWorkersThreads, ABurstOfJobsRunsOnAtMostTheBoundOfThreads) {
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool open = false;
    std::atomic<int> running{0}, most{0};
    Recorder recorder;
    {
        BetfairRunnerWorkers pool(3, vornStartThread, nullptr);
        for (int i = 0; i < 200; ++i) {
            pool.post([&, i] {
                const int now = running.fetch_add(1) + 1;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                {
                    std::unique_lock<std::mutex> lock(gateMutex);
                    gateChanged.wait_for(lock, std::chrono::seconds(5), [&] { return open; });
                }
                recorder.add(i);
                running.fetch_sub(1);
            });
        }
        EXPECT_EQ(pool.posted(), 200u);
        EXPECT_LE(pool.threadsStarted(), 3u) << "a burst queues work instead of starting threads";
        EXPECT_LE(pool.threadsLive(), 3);
        {
            std::lock_guard<std::mutex> lock(gateMutex);
            open = true;
            gateChanged.notify_all();
        }
        ASSERT_TRUE(waitIdle(pool));
        EXPECT_LE(most.load(), 3);
        EXPECT_EQ(pool.threadsStarted(), 3u);
        EXPECT_EQ(pool.launchFailures(), 0u);
    }  // the pool's threads end with it
    std::vector<int> ran = recorder.jobs();
    ASSERT_EQ(ran.size(), 200u);
    std::sort(ran.begin(), ran.end());
    for (int i = 0; i < 200; ++i) EXPECT_EQ(ran[i], i);
}

TEST(BetfairRunnerWorkersThreads, OneThreadRunsJobsInTheOrderPosted) {
    Recorder recorder;
    BetfairRunnerWorkers pool(1, vornStartThread, nullptr);
    for (int i = 0; i < 100; ++i) pool.post([&recorder, i] { recorder.add(i); });
    ASSERT_TRUE(waitIdle(pool));
    std::vector<int> expected;
    for (int i = 0; i < 100; ++i) expected.push_back(i);
    EXPECT_EQ(recorder.jobs(), expected);
    EXPECT_EQ(pool.threadsStarted(), 1u);
}

TEST(BetfairRunnerWorkersThreads, AFailedThreadStartIsReportedAndRetried) {
    Recorder recorder;
    auto failuresLeft = std::make_shared<std::atomic<int>>(2);
    auto launcher = [failuresLeft](const char* name, std::function<void()> body) {
        if (failuresLeft->fetch_sub(1) > 0) return false;  // as when the system has no thread to give
        return vornStartThread(name, std::move(body));
    };
    auto reporter = [&recorder](const std::string& what) {
        std::lock_guard<std::mutex> guard(recorder.mutex);
        recorder.reports.push_back(what);
    };
    BetfairRunnerWorkers pool(2, launcher, reporter);

    pool.post([&recorder] { recorder.add(1); });
    EXPECT_EQ(pool.launchFailures(), 1u);
    EXPECT_EQ(pool.pending(), 1) << "the job waits; nothing crashed";
    pool.retry();
    EXPECT_EQ(pool.launchFailures(), 2u);
    EXPECT_EQ(pool.threadsLive(), 0);
    {
        std::lock_guard<std::mutex> guard(recorder.mutex);
        ASSERT_EQ(recorder.reports.size(), 2u);
        EXPECT_NE(recorder.reports[0].find("1 automation job(s) wait"), std::string::npos)
            << recorder.reports[0];
    }

    pool.retry();  // the system gives a thread now
    pool.post([&recorder] { recorder.add(2); });
    ASSERT_TRUE(waitIdle(pool));
    EXPECT_EQ(recorder.jobs(), (std::vector<int>{1, 2}));
    EXPECT_GE(pool.threadsStarted(), 1u);
    EXPECT_EQ(pool.launchFailures(), 2u);
}
