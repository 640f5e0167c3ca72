// The price checks' worker pool: bounded threads, jobs in order, threads
// started ahead, failed thread starts reported once and retried.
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
#include "support/CountingLauncher.h"
#include "support/HeapBytes.h"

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

// A failed start is said once, not at every post or retry while the system
// refuses threads (each price that came said it again: a flood of red lines);
// again only after a thread started since.
TEST(BetfairRunnerWorkersThreads, AFailedThreadStartIsReportedOnceAndRetried) {
    Recorder recorder;
    auto failuresLeft = std::make_shared<std::atomic<int>>(3);
    auto launcher = [failuresLeft](const char* name, std::function<void()> body) {
        if (failuresLeft->fetch_sub(1) > 0) return false;  // as when the system has no thread to give
        return vornStartThread(name, std::move(body));
    };
    auto reporter = [&recorder](const std::string& what) {
        std::lock_guard<std::mutex> guard(recorder.mutex);
        recorder.reports.push_back(what);
    };
    auto reports = [&recorder] {
        std::lock_guard<std::mutex> guard(recorder.mutex);
        return recorder.reports;
    };
    BetfairRunnerWorkers pool(2, launcher, reporter);

    pool.post([&recorder] { recorder.add(1); });
    EXPECT_EQ(pool.launchFailures(), 1u);
    EXPECT_EQ(pool.pending(), 1) << "the job waits; nothing crashed";
    pool.retry();
    pool.post([&recorder] { recorder.add(2); });
    EXPECT_EQ(pool.launchFailures(), 3u);
    EXPECT_EQ(pool.threadsLive(), 0);
    ASSERT_EQ(reports().size(), 1u) << "the same failure said again";
    EXPECT_NE(reports()[0].find("1 automation job(s) wait"), std::string::npos) << reports()[0];

    pool.retry();  // the system gives a thread now
    ASSERT_TRUE(waitIdle(pool));
    // Both ran on the thread the retry started, in the order posted.
    EXPECT_EQ(recorder.jobs(), (std::vector<int>{1, 2}));
    EXPECT_EQ(pool.threadsStarted(), 1u);
    EXPECT_EQ(reports().size(), 1u);
}

// The program's pool starts its threads ahead: a price check then needs no
// thread started, even when the system refuses every later one.
TEST(BetfairRunnerWorkersThreads, PrestartedThreadsRunJobsWhenNoThreadCanStart) {
    auto refuse = std::make_shared<std::atomic<bool>>(false);
    auto launcher = [refuse](const char* name, std::function<void()> body) {
        return !refuse->load() && vornStartThread(name, std::move(body));
    };
    Recorder recorder;
    BetfairRunnerWorkers pool(3, launcher, nullptr);
    EXPECT_EQ(pool.prestart(), 3);
    EXPECT_EQ(pool.prestart(), 3);
    refuse->store(true);
    for (int i = 0; i < 20; ++i) pool.post([&recorder, i] { recorder.add(i); });
    ASSERT_TRUE(waitIdle(pool));
    EXPECT_EQ(recorder.jobs().size(), 20u);
    EXPECT_EQ(pool.launchFailures(), 0u);
}

// Price checks that come one at a time run on the thread that went idle last,
// so the pool's other threads hold none of the allocator's per-thread caches.
TEST(BetfairRunnerWorkersThreads, JobsOneAtATimeRunOnTheThreadLastIdle) {
    BetfairRunnerWorkers pool(3, vornStartThread, nullptr);
    ASSERT_EQ(pool.prestart(), 3);
    // Each thread runs a job (three held until all are in), so all three wait again.
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    for (int k = 0; k < 3; ++k)
        pool.post([&] {
            std::unique_lock<std::mutex> lock(mutex);
            ++inside;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(5), [&] { return inside == 3; });
        });
    ASSERT_TRUE(waitIdle(pool));
    ASSERT_EQ(inside, 3);
    std::vector<std::thread::id> ranOn;
    for (int k = 0; k < 12; ++k) {
        pool.post([&] {
            std::lock_guard<std::mutex> guard(mutex);
            ranOn.push_back(std::this_thread::get_id());
        });
        ASSERT_TRUE(waitIdle(pool));
    }
    std::sort(ranOn.begin(), ranOn.end());
    EXPECT_EQ(std::unique(ranOn.begin(), ranOn.end()) - ranOn.begin(), 1) << "sequential jobs woke other threads";
}

// A thread quiet since its last price check hands its place to a new thread and
// ends, so the freed blocks its allocator cache kept go back; when no thread
// can start for it, it stays and runs the next check.
TEST(BetfairRunnerWorkersThreads, AThreadQuietSinceItsLastJobGivesBackItsAllocatorCache) {
    for (const bool threadsStart : {true, false}) {
        SCOPED_TRACE(threadsStart ? "a new thread takes its place" : "no thread can start");
        CountingLauncher threads;
        BetfairRunnerWorkers pool(1, threads.launcher(), nullptr, std::chrono::milliseconds(50));
        ASSERT_EQ(pool.prestart(), 1);
        threads.refuse = !threadsStart;
        const size_t before = heap_test::liveHeapBytes();
        std::thread::id first, second;
        pool.post([&] {
            first = std::this_thread::get_id();
            heap_test::fillThreadCache();
        });
        ASSERT_TRUE(waitIdle(pool));
        // Given back once the old thread has ended (or, refused, after three quiet periods).
        const size_t kept = before + heap_test::kThreadCacheFill / 4;
        const auto given = [&] { return threadsStart && heap_test::liveHeapBytes() < kept; };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(threadsStart ? 5 : 0);
        while (!given() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(threads.launched.load(), threadsStart ? 2 : 1);
        if (threadsStart && heap_test::kHeapReadable) {
            EXPECT_TRUE(given()) << heap_test::liveHeapBytes() - before << " bytes kept";
        }
        EXPECT_EQ(pool.threadsLive(), 1);
        pool.post([&] { second = std::this_thread::get_id(); });
        ASSERT_TRUE(waitIdle(pool));
        EXPECT_EQ(second != first, threadsStart);
    }
}
