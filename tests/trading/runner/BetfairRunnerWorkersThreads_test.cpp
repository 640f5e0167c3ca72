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

// Holds the jobs that pass it until it is opened (at most five seconds).
struct WorkerGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int entered = 0;

    void pass() {
        std::unique_lock<std::mutex> lock(mutex);
        ++entered;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return open; });
    }
    bool awaitEntered(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return entered >= count; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
};

// The most jobs inside at once.
struct Peak {
    std::atomic<int> now{0}, most{0};

    void enter() {
        const int inside = now.fetch_add(1) + 1;
        int seen = most.load();
        while (inside > seen && !most.compare_exchange_weak(seen, inside)) {
        }
    }
    void leave() { now.fetch_sub(1); }
};

}  // namespace

TEST(BetfairRunnerWorkersThreads, ABurstOfJobsRunsOnAtMostTheBoundOfThreads) {
    WorkerGate gate;
    Peak peak;
    Recorder recorder;
    {
        BetfairRunnerWorkers pool(3, vornStartThread, nullptr);
        for (int i = 0; i < 200; ++i) {
            pool.post([&, i] {
                peak.enter();
                gate.pass();
                recorder.add(i);
                peak.leave();
            });
        }
        EXPECT_EQ(pool.posted(), 200u);
        EXPECT_LE(pool.threadsStarted(), 3u) << "a burst queues work instead of starting threads";
        EXPECT_LE(pool.threadsLive(), 3);
        gate.release();
        ASSERT_TRUE(waitIdle(pool));
        EXPECT_LE(peak.most.load(), 3);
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
    // Both ran: the waiting job on the thread the retry started, the new one
    // on that thread or a second (in either order).
    std::vector<int> ran = recorder.jobs();
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_GE(pool.threadsStarted(), 1u);
    EXPECT_EQ(pool.launchFailures(), 2u);
}

TEST(BetfairRunnerWorkersThreads, UrgentJobsRunWhileRoutineJobsHoldTheirShareOfThreads) {
    WorkerGate gate;
    Peak routine;
    Recorder recorder;
    {
        // Three threads, routine work on two at most: six slow routine jobs
        // (as placements held by a slow exchange) leave one thread to urgent work.
        BetfairRunnerWorkers pool(3, vornStartThread, nullptr, 2);
        for (int i = 0; i < 6; ++i) {
            pool.post([&, i] {
                routine.enter();
                gate.pass();
                routine.leave();
                recorder.add(i);
            });
        }
        ASSERT_TRUE(gate.awaitEntered(2));

        for (int i = 100; i < 103; ++i)
            pool.post([&recorder, i] { recorder.add(i); }, BetfairRunnerWorkers::Lane::Urgent);
        for (int i = 0; i < 3000 && recorder.jobs().size() < 3; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(recorder.jobs(), (std::vector<int>{100, 101, 102})) << "urgent jobs waited for routine ones";

        gate.release();
        ASSERT_TRUE(waitIdle(pool));
        EXPECT_EQ(routine.most.load(), 2);
        EXPECT_LE(pool.threadsStarted(), 3u);
    }
    EXPECT_EQ(recorder.jobs().size(), 9u);
}

TEST(BetfairRunnerWorkersThreads, QueuedUrgentJobsStartBeforeQueuedRoutineOnes) {
    WorkerGate gate;
    Recorder recorder;
    BetfairRunnerWorkers pool(1, vornStartThread, nullptr);
    pool.post([&gate] { gate.pass(); });
    ASSERT_TRUE(gate.awaitEntered(1));
    pool.post([&recorder] { recorder.add(1); });
    pool.post([&recorder] { recorder.add(2); }, BetfairRunnerWorkers::Lane::Urgent);
    pool.post([&recorder] { recorder.add(3); });
    pool.post([&recorder] { recorder.add(4); }, BetfairRunnerWorkers::Lane::Urgent);
    gate.release();
    ASSERT_TRUE(waitIdle(pool));
    EXPECT_EQ(recorder.jobs(), (std::vector<int>{2, 4, 1, 3}));
}

TEST(BetfairRunnerWorkersThreads, AStopLossNeverWaitsBehindAnotherMarketsHungCalls) {
    WorkerGate gate;
    Recorder recorder;
    {
        BetfairRunnerWorkers pool(8, vornStartThread, nullptr, 4);
        // Urgent calls of eight other markets hang on the exchange, holding every thread.
        for (int i = 0; i < 8; ++i)
            pool.post([&gate] { gate.pass(); }, BetfairRunnerWorkers::Lane::Urgent, "1." + std::to_string(i));
        ASSERT_TRUE(gate.awaitEntered(8));
        pool.post([&recorder] { recorder.add(1); }, BetfairRunnerWorkers::Lane::Urgent, "1.99");
        for (int i = 0; i < 3000 && recorder.jobs().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(recorder.jobs(), std::vector<int>{1}) << "the stop loss waited behind other markets' calls";

        gate.release();
        ASSERT_TRUE(waitIdle(pool));
        // The threads started beyond the bound end once no job waits for them.
        for (int i = 0; i < 3000 && pool.threadsLive() > 8; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_LE(pool.threadsLive(), 8);
    }
}
