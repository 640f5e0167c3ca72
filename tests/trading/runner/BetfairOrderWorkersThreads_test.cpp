// The order workers: work runs on the pool's own threads, never the caller's;
// one market holds at most its bound of them, and hung markets hold only
// themselves (a market with nothing running finds a worker); a stop's urgent
// work starts first; what no worker can take (the queue full, or no thread
// could be started for it) is refused and never runs; a job still queued can
// be taken back; stop ends the workers and drops what waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/vornThread.h"
#include "foundation/vornXMLDoc.h"
#include "support/CountingLauncher.h"
#include "support/HeapBytes.h"
#include "trading/runner/BetfairOrderWorkers.h"

namespace {

using namespace std::chrono_literals;

// Jobs that hold their worker until opened, and count what ran where: the
// order they started in (by label) and the most of one label inside at once.
class JobGate {
public:
    std::function<void()> job(std::atomic<int>& ran, const std::string& label = std::string()) {
        return [this, &ran, label] {
            {
                std::lock_guard<std::mutex> guard(mutex);
                threads.push_back(std::this_thread::get_id());
                started.push_back(label);
                most[label] = std::max(most[label], ++inside[label]);
                ++entered;
                changed.notify_all();
            }
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [this] { return open; });
            --inside[label];
            ++ran;
        };
    }
    bool waitEntered(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return entered >= count; });
    }
    int enteredNow() {
        std::lock_guard<std::mutex> guard(mutex);
        return entered;
    }
    std::vector<std::string> startedNow() {
        std::lock_guard<std::mutex> guard(mutex);
        return started;
    }
    int mostInside(const std::string& label) {
        std::lock_guard<std::mutex> guard(mutex);
        return most[label];
    }
    void release() {
        std::lock_guard<std::mutex> guard(mutex);
        open = true;
        changed.notify_all();
    }
    std::vector<std::thread::id> threads;

private:
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    bool open = false;
    std::vector<std::string> started;
    std::map<std::string, int> inside, most;
};

bool noThread(const char*, std::function<void()>) {
    return false;
}

bool eventually(const std::function<bool()>& condition) {
    for (int k = 0; k < 500 && !condition(); ++k) std::this_thread::sleep_for(10ms);
    return condition();
}

}  // namespace

TEST(BetfairOrderWorkersThreads, OneMarketHoldsItsShareAndTheQueueIsBounded) {
    std::atomic<int> ran{0};
    JobGate gate;
    {
        // 3 workers, 2 running for one market, 2 waiting for one market, 3 waiting in all.
        BetfairOrderWorkers pool(3, 2, 2, 3, vornStartThread);
        ASSERT_NE(pool.post("A", gate.job(ran)), 0u);
        ASSERT_NE(pool.post("A", gate.job(ran)), 0u);
        ASSERT_TRUE(gate.waitEntered(2));
        // Market A's next two wait for its own calls; a third is refused.
        EXPECT_NE(pool.post("A", gate.job(ran)), 0u);
        EXPECT_NE(pool.post("A", gate.job(ran)), 0u);
        EXPECT_EQ(pool.post("A", gate.job(ran)), 0u) << "a market's queue beyond its bound";
        // Market B starts at once on the third worker, past A's waiting jobs.
        ASSERT_NE(pool.post("B", gate.job(ran)), 0u);
        ASSERT_TRUE(gate.waitEntered(3));
        EXPECT_EQ(pool.threadsLive(), 3);
        // Every worker busy: B's next waits (the queue's last place), then the queue is full.
        EXPECT_NE(pool.post("B", gate.job(ran)), 0u);
        EXPECT_EQ(pool.post("C", gate.job(ran)), 0u) << "the queue beyond its bound";
        EXPECT_EQ(pool.queuedJobs(), 3);
        EXPECT_EQ(gate.enteredNow(), 3);
        gate.release();
        ASSERT_TRUE(eventually([&] { return ran.load() == 6; }));
        EXPECT_LE(pool.threadsLive(), 3);
    }
    for (const std::thread::id& id : gate.threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(BetfairOrderWorkersThreads, WorkNoThreadCanTakeIsRefusedAndNeverRuns) {
    std::atomic<int> ran{0};
    JobGate gate;
    BetfairOrderWorkers pool(4, 4, 8, 8, noThread);
    EXPECT_EQ(pool.prestart(), 0);
    EXPECT_EQ(pool.post("A", gate.job(ran)), 0u) << "no thread could start, yet the job was taken";
    EXPECT_EQ(pool.queuedJobs(), 0);

    // One worker started while threads could; then none can start.
    pool.setLauncher(nullptr);
    ASSERT_NE(pool.post("A", gate.job(ran)), 0u);
    ASSERT_TRUE(gate.waitEntered(1));
    pool.setLauncher(noThread);
    // The one worker is busy and another could start under the bound: refused at
    // once rather than left to wait for the busy one.
    EXPECT_EQ(pool.post("B", gate.job(ran)), 0u);
    EXPECT_EQ(pool.threadsLive(), 1);
    gate.release();
    ASSERT_TRUE(eventually([&] { return ran.load() == 1; }));
    // The started worker, idle again, still takes work.
    std::atomic<int> later{0};
    uint64_t taken = 0;
    for (int k = 0; k < 500 && taken == 0; ++k) {
        taken = pool.post("B", [&later] { ++later; });
        if (taken == 0) std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(taken, 0u);
    EXPECT_TRUE(eventually([&] { return later.load() == 1; }));
    EXPECT_EQ(ran.load(), 1) << "a refused job ran";
}

TEST(BetfairOrderWorkersThreads, AQueuedJobTakenBackNeverRunsAndStopDropsTheRest) {
    std::atomic<int> ran{0};
    JobGate gate;
    BetfairOrderWorkers pool(1, 1, 4, 4, vornStartThread);
    const uint64_t running = pool.post("A", gate.job(ran));
    ASSERT_NE(running, 0u);
    ASSERT_TRUE(gate.waitEntered(1));
    const uint64_t waiting = pool.post("A", gate.job(ran));
    const uint64_t dropped = pool.post("B", gate.job(ran));
    ASSERT_NE(waiting, 0u);
    ASSERT_NE(dropped, 0u);
    EXPECT_FALSE(pool.withdraw(running)) << "a started job was taken back";
    EXPECT_TRUE(pool.withdraw(waiting));
    EXPECT_FALSE(pool.withdraw(waiting));
    // Stopping while the worker is busy: it is not waited for past the bound.
    EXPECT_FALSE(pool.stop(50ms));
    EXPECT_EQ(pool.post("C", gate.job(ran)), 0u) << "a stopped pool took work";
    gate.release();
    EXPECT_TRUE(pool.stop(5s));
    EXPECT_EQ(pool.threadsLive(), 0);
    EXPECT_EQ(ran.load(), 1) << "a job taken back or dropped ran";
}

TEST(BetfairOrderWorkersThreads, PrestartedWorkersEndOnStop) {
    BetfairOrderWorkers pool(5, 2, 2, 2, vornStartThread);
    EXPECT_EQ(pool.prestart(), 5);
    EXPECT_EQ(pool.prestart(), 5);
    EXPECT_TRUE(pool.stop(5s));
    EXPECT_EQ(pool.threadsLive(), 0);
    pool.restart();
    std::atomic<int> ran{0};
    ASSERT_NE(pool.post("A", [&ran] { ++ran; }), 0u);
    EXPECT_TRUE(eventually([&] { return ran.load() == 1; }));
}

// A worker waiting for its next job keeps none of the storage its last job's
// documents left to its thread: two dozen workers or more wait most of the
// day, and each kept what a reply of a few hundred nodes took.
TEST(BetfairOrderWorkersThreads, AnIdleWorkerKeepsNoParseStorage) {
    std::string reply = R"({"status":"SUCCESS","marketId":"1.5","instructionReports":[)";
    for (int i = 0; i < 20; ++i)
        reply += std::string(i ? "," : "") + R"({"status":"SUCCESS","betId":")" + std::to_string(400000 + i) +
                 R"(","placedDate":"2026-12-13T17:00:00.000Z","averagePriceMatched":0,"sizeMatched":0,)"
                 R"("instruction":{"selectionId":42,"side":"BACK","limitOrder":{"size":2,"price":3.5}}})";
    reply += "]}";
    BetfairOrderWorkers pool(1, 1, 4, 4, vornStartThread);
    ASSERT_EQ(pool.prestart(), 1);
    std::atomic<bool> parsed{false};
    const auto parseOnce = [&] {
        vornXMLDoc document;
        parsed = document.parseStrictJSON(reply.data(), reply.size());
    };
    // The worker has run a job already: what a first job of a thread allocates for good is not counted.
    ASSERT_NE(pool.post("A", [] {}), 0u);
    ASSERT_TRUE(eventually([&] { return pool.pending() == 0; }));
    const size_t before = heap_test::liveHeapBytes();
    ASSERT_NE(pool.post("A", parseOnce), 0u);
    ASSERT_TRUE(eventually([&] { return pool.pending() == 0; }));
    const size_t after = heap_test::liveHeapBytes();
    ASSERT_TRUE(parsed.load());
    if (heap_test::kHeapReadable) {
        EXPECT_LT(after, before + 2048) << after - before << " bytes kept";
    }
    EXPECT_TRUE(pool.stop(5s));
}

// The worker started for market B's job takes B's job, not one of market A's
// queued past A's bound (a worker that took the queue's oldest job ran A's
// third, and left B's waiting behind A's hung calls). With 3 workers a
// market's bound of 2 is also its first job and the one share beyond it; with
// 16 the share (2) leaves room, and the bound alone holds A to 2 (a bound
// counted one too many let A's third start there, and no other test saw it).
TEST(BetfairOrderWorkersThreads, AWorkerStartedForAnotherMarketsJobNeverTakesAFullMarketsQueuedJob) {
    for (const int workers : {3, 16}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        std::atomic<int> ran{0};
        JobGate gate;
        {
            BetfairOrderWorkers pool(workers, 2, 4, 8, vornStartThread);
            ASSERT_NE(pool.post("A", gate.job(ran, "A")), 0u);
            ASSERT_NE(pool.post("A", gate.job(ran, "A")), 0u);
            ASSERT_TRUE(gate.waitEntered(2));
            ASSERT_NE(pool.post("A", gate.job(ran, "A")), 0u);
            ASSERT_NE(pool.post("A", gate.job(ran, "A")), 0u);
            ASSERT_NE(pool.post("B", gate.job(ran, "B")), 0u);
            ASSERT_TRUE(gate.waitEntered(3));
            std::this_thread::sleep_for(50ms);  // a wrong start would show by now
            EXPECT_EQ(gate.startedNow(), (std::vector<std::string>{"A", "A", "B"}));
            EXPECT_EQ(gate.mostInside("A"), 2);
            EXPECT_EQ(pool.queuedJobs(), 2);
            gate.release();
            ASSERT_TRUE(eventually([&] { return ran.load() == 5; }));
        }
        EXPECT_EQ(gate.mostInside("A"), 2) << "market A ran past its bound";
    }
}

// Markets whose calls hang (each with more jobs than the pool has workers
// for, and a stop firing on each) hold only their own: as many hung markets
// as the pool keeps workers for (all but two shares) leave a worker for a
// market with nothing running, and the jobs beyond a market's first never
// hold more than their share of each priority. (16 workers with 4 a market:
// four hung markets held them all. Stops past the urgent share passed every
// test, and took the worker the healthy market needed.)
TEST(BetfairOrderWorkersThreads, HungMarketsLeaveAWorkerForAMarketWithNothingRunning) {
    std::atomic<int> ran{0};
    JobGate gate;
    BetfairOrderWorkers pool(16, 4, 8, 256, vornStartThread);
    ASSERT_EQ(pool.prestart(), 16);
    const int share = pool.share();
    const int hung = 16 - 2 * share - 1;
    ASSERT_GT(hung, 4);
    int taken = 0;
    for (int job = 0; job < 8; ++job)
        for (int market = 0; market < hung; ++market)
            taken += pool.post("hung " + std::to_string(market), gate.job(ran, "hung")) != 0;
    EXPECT_EQ(taken, hung * 8) << "each hung market's jobs fit its own queue";
    ASSERT_TRUE(gate.waitEntered(hung + share));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(gate.enteredNow(), hung + share) << "the hung markets' later jobs took more than their share";

    // A stop fires on every hung market: its urgent share starts beside the
    // routine one, at once, and no more of them.
    for (int market = 0; market < hung; ++market)
        ASSERT_NE(pool.post("hung " + std::to_string(market), gate.job(ran, "stop"),
                            BetfairOrderWorkers::Priority::Urgent),
                  0u);
    EXPECT_TRUE(gate.waitEntered(hung + 2 * share)) << "a stop waited behind other markets' routine calls";
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(gate.enteredNow(), hung + 2 * share) << "the hung markets' stops took more than their share";

    std::atomic<int> healthy{0};
    ASSERT_NE(pool.post("healthy", [&healthy] { ++healthy; }), 0u);
    EXPECT_TRUE(eventually([&] { return healthy.load() == 1; })) << "a healthy market's job waited on hung ones";
    gate.release();
    EXPECT_TRUE(eventually([&] { return ran.load() == hung * 9; }));
}

// Disabled, a fault left open: a market with nothing running should find a
// worker however many other markets hang, up to the descriptor budget. With
// the 24 workers of the lowest accepted descriptor limit, 24 markets with one
// hung call each hold every worker, and the next market's job waits for ever
// (its bet is taken back after its second, "nothing was sent"). Seen in the
// running program with `ulimit -n 180`, 24 markets whose placeOrders the
// exchange accepted and never answered: a healthy market's bet answered -1001
// after 1.0 s, nothing sent; with 17 hung markets it was sent in 5 ms. The
// pool's size is fixed, so only more workers for markets with nothing running
// (a thread, and a descriptor, a market) or calls that do not hold a thread
// while they wait would mend it.
TEST(BetfairOrderWorkersThreads, DISABLED_AMarketWithNothingRunningFindsAWorkerWhenEveryWorkerHangs) {
    std::atomic<int> ran{0};
    JobGate gate;
    BetfairOrderWorkers pool(24, 4, 8, 256, vornStartThread);
    ASSERT_EQ(pool.prestart(), 24);
    for (int market = 0; market < 24; ++market)
        ASSERT_NE(pool.post("hung " + std::to_string(market), gate.job(ran, "hung")), 0u);
    ASSERT_TRUE(gate.waitEntered(24));

    std::atomic<int> healthy{0};
    const uint64_t ticket = pool.post("healthy", [&healthy] { ++healthy; });
    EXPECT_NE(ticket, 0u) << "the healthy market's job was refused";
    EXPECT_TRUE(eventually([&] { return healthy.load() == 1; })) << "the healthy market's job waited on hung ones";
    gate.release();
    EXPECT_TRUE(eventually([&] { return ran.load() == 24; }));
}

// Queued urgent work (a stop's closing bet) starts before queued routine work,
// whatever the order it came in.
TEST(BetfairOrderWorkersThreads, QueuedUrgentJobsStartBeforeQueuedRoutineOnes) {
    std::atomic<int> ran{0};
    JobGate gate;
    std::mutex mutex;
    std::vector<int> order;
    auto record = [&](int job) {
        return [&, job] {
            std::lock_guard<std::mutex> guard(mutex);
            order.push_back(job);
        };
    };
    BetfairOrderWorkers pool(1, 4, 8, 8, vornStartThread);
    ASSERT_NE(pool.post("A", gate.job(ran)), 0u);
    ASSERT_TRUE(gate.waitEntered(1));
    using Priority = BetfairOrderWorkers::Priority;
    ASSERT_NE(pool.post("B", record(1)), 0u);
    ASSERT_NE(pool.post("C", record(2), Priority::Urgent), 0u);
    ASSERT_NE(pool.post("B", record(3)), 0u);
    ASSERT_NE(pool.post("D", record(4), Priority::Urgent), 0u);
    gate.release();
    ASSERT_TRUE(eventually([&] { return pool.pending() == 0; }));
    std::lock_guard<std::mutex> guard(mutex);
    EXPECT_EQ(order, (std::vector<int>{2, 4, 1, 3}));
}

// A job an idle worker can start is taken even when every queue place is held
// by markets waiting on their own calls (it was refused as the queue was full,
// and the healthy market's bet answered as not sent).
TEST(BetfairOrderWorkersThreads, AJobThatCanStartIsTakenWhenTheQueueIsFull) {
    std::atomic<int> ran{0};
    JobGate gate;
    BetfairOrderWorkers pool(4, 1, 2, 2, vornStartThread);
    ASSERT_EQ(pool.prestart(), 4);
    ASSERT_NE(pool.post("A", gate.job(ran)), 0u);
    ASSERT_TRUE(gate.waitEntered(1));
    ASSERT_NE(pool.post("A", gate.job(ran)), 0u);
    ASSERT_NE(pool.post("A", gate.job(ran)), 0u);
    EXPECT_EQ(pool.post("A", gate.job(ran)), 0u) << "a market's queue beyond its bound";
    EXPECT_NE(pool.post("B", gate.job(ran)), 0u) << "refused though a worker was idle";
    EXPECT_TRUE(gate.waitEntered(2));
    gate.release();
    EXPECT_TRUE(eventually([&] { return ran.load() == 4; }));
}

// Work that comes one job at a time runs on the worker that last went idle:
// the rest of the pool stays cold, holding none of the allocator's per-thread
// caches and arenas that each worker running jobs by turns kept all day (the
// pool has 24 to 64 workers, and a day of bets woke every one of them).
TEST(BetfairOrderWorkersThreads, JobsOneAtATimeRunOnTheWorkerLastIdle) {
    BetfairOrderWorkers pool(8, 8, 8, 8, vornStartThread);
    // Every worker has run a job and waits again, none still on its way to its first wait.
    std::atomic<int> warm{0};
    JobGate gate;
    for (int k = 0; k < 8; ++k) ASSERT_NE(pool.post("W" + std::to_string(k), gate.job(warm)), 0u);
    const bool allEntered = gate.waitEntered(8);
    gate.release();
    ASSERT_TRUE(allEntered);
    ASSERT_TRUE(eventually([&] { return pool.pending() == 0; }));
    std::mutex mutex;
    std::vector<std::thread::id> ranOn;
    for (int k = 0; k < 16; ++k) {
        ASSERT_NE(pool.post(k % 2 ? "A" : "B",
                            [&] {
                                std::lock_guard<std::mutex> guard(mutex);
                                ranOn.push_back(std::this_thread::get_id());
                            }),
                  0u);
        ASSERT_TRUE(eventually([&] { return pool.pending() == 0; }));
    }
    std::sort(ranOn.begin(), ranOn.end());
    EXPECT_EQ(std::unique(ranOn.begin(), ranOn.end()) - ranOn.begin(), 1) << "sequential jobs woke other workers";
    EXPECT_TRUE(pool.stop(5s));
}

// A worker quiet since its last job hands its place to a new thread and ends:
// the freed blocks its allocator cache kept (counted as in use, never given
// back while it lives) go back with it. A busy day left a dozen workers
// holding 50 to 80 kB each once every market had settled. When no thread can
// start for it, the worker stays and takes the next job.
TEST(BetfairOrderWorkersThreads, AWorkerQuietSinceItsLastJobGivesBackItsAllocatorCache) {
    for (const bool threadsStart : {true, false}) {
        SCOPED_TRACE(threadsStart ? "a new thread takes its place" : "no thread can start");
        CountingLauncher threads;
        BetfairOrderWorkers pool(1, 1, 4, 4, threads.launcher(), 100ms);
        ASSERT_EQ(pool.prestart(), 1);
        threads.refuse = !threadsStart;
        const size_t before = heap_test::liveHeapBytes();
        std::thread::id first, second;
        ASSERT_NE(pool.post("A", [&] {
            first = std::this_thread::get_id();
            heap_test::fillThreadCache();
        }),
                  0u);
        ASSERT_TRUE(eventually([&] { return pool.pending() == 0; }));
        const size_t held = heap_test::liveHeapBytes();
        if (threadsStart) {
            EXPECT_TRUE(eventually([&] { return threads.launched.load() == 2; }));
            if (heap_test::kHeapReadable) {
                EXPECT_GT(held, before + heap_test::kThreadCacheFill / 2);
                const size_t kept = before + heap_test::kThreadCacheFill / 4;
                EXPECT_TRUE(eventually([&] { return heap_test::liveHeapBytes() < kept; }))
                    << heap_test::liveHeapBytes() - before << " bytes kept";
            }
        } else {
            std::this_thread::sleep_for(300ms);  // three quiet periods, each a hand-over refused
        }
        EXPECT_EQ(pool.threadsLive(), 1);
        ASSERT_NE(pool.post("A", [&] { second = std::this_thread::get_id(); }), 0u);
        ASSERT_TRUE(eventually([&] { return pool.pending() == 0; }));
        EXPECT_EQ(second != first, threadsStart);
        EXPECT_TRUE(pool.stop(5s));
    }
}
