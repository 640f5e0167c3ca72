// The engine's blocking-work threads in real-threads mode: tasks posted to
// TID_FILE_USER_BLOCKING run at once on a bounded pool, and the IO thread
// goes on while they block.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/vornXMLDoc.h"
#include "platform/engine/CefTask.h"
#include "support/HeapBytes.h"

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

namespace {

// Tasks that block until released, counting how many run at once.
class Blockers {
public:
    CefRefPtr<CefTask> task() {
        return CefCreateClosureTask([this] {
            std::unique_lock<std::mutex> guard(lock);
            most = std::max(most, ++running);
            changed.notify_all();
            changed.wait_for(guard, std::chrono::seconds(10), [this] { return released; });
            --running;
            ++finished;
            changed.notify_all();
        });
    }
    bool runningReaches(int count) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return running == count; });
    }
    // Releases them all; true once `count` have finished. `most` is then final.
    bool releaseUntilFinished(int count) {
        std::unique_lock<std::mutex> guard(lock);
        released = true;
        changed.notify_all();
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return finished == count; });
    }
    int mostAtOnce() {
        std::lock_guard<std::mutex> guard(lock);
        return most;
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    int running = 0;
    int most = 0;
    int finished = 0;
    bool released = false;
};

bool becomesTrue(const std::atomic<bool>& flag) {
    for (int i = 0; i < 2000 && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return flag;
}

const CefBlockingLane kFiles{"files", CefLaneKind::kStanding, nullptr};
const CefBlockingLane kSession{"session", CefLaneKind::kStanding, nullptr};

CefBlockingLane market(const std::string& id) {
    return {"market " + id, CefLaneKind::kItem, nullptr};
}

}  // namespace

// A standing lane queues only behind itself: while its tasks hold its own
// place and every shared one, a task of another standing lane and one of an
// item lane start at once; a task of no lane waits for a shared place, and an
// item lane runs one task at a time.
TEST(CefBlockingTasksThreads, ALaneQueuesOnlyBehindItself) {
    CefEngineThreads::StartThreads();
    Blockers blockers;
    const int shared = CefEngineThreads::kBlockingWorkers;
    for (int i = 0; i < 1 + shared; ++i) EXPECT_TRUE(CefPostBlockingTask(kFiles, blockers.task())) << i;
    ASSERT_TRUE(blockers.runningReaches(1 + shared));

    std::atomic<bool> otherLane{false};
    std::atomic<bool> item{false};
    std::atomic<bool> sameItem{false};
    std::atomic<bool> noLane{false};
    CefPostBlockingTask(CefBlockingLane(), CefCreateClosureTask([&] { noLane = true; }));
    CefPostBlockingTask(kSession, CefCreateClosureTask([&] { otherLane = true; }));
    CefPostBlockingTask(market("1.1"), blockers.task());
    CefPostBlockingTask(market("1.1"), CefCreateClosureTask([&] { sameItem = true; }));
    CefPostBlockingTask(market("1.2"), CefCreateClosureTask([&] { item = true; }));
    EXPECT_TRUE(becomesTrue(otherLane));
    EXPECT_TRUE(becomesTrue(item));
    EXPECT_TRUE(blockers.runningReaches(1 + shared + 1));
    EXPECT_FALSE(noLane);
    EXPECT_FALSE(sameItem);

    EXPECT_TRUE(blockers.releaseUntilFinished(1 + shared + 1));
    EXPECT_EQ(blockers.mostAtOnce(), 1 + shared + 1);
    EXPECT_TRUE(becomesTrue(noLane));
    EXPECT_TRUE(becomesTrue(sameItem));
    CefEngineThreads::StopThreads();
}

// Item lanes (one per market) have an allowance of their own: however many
// hang, the standing lanes and the shared places stay free for their own
// work, and the item lanes past the allowance wait for a place, which comes
// back when a task ends.
TEST(CefBlockingTasksThreads, ItemLanesPastTheirAllowanceHoldNeitherStandingLanesNorSharedPlaces) {
    CefEngineThreads::StartThreads();
    Blockers blockers;
    const int items = CefEngineThreads::kItemLaneThreads;
    for (int i = 0; i < items + 1; ++i)
        CefPostBlockingTask(market("2." + std::to_string(i)), blockers.task());
    ASSERT_TRUE(blockers.runningReaches(items));

    std::atomic<bool> files{false};
    std::atomic<bool> session{false};
    std::atomic<bool> noLane{false};
    std::atomic<bool> lateItem{false};
    CefPostBlockingTask(kFiles, CefCreateClosureTask([&] { files = true; }));
    CefPostBlockingTask(kSession, CefCreateClosureTask([&] { session = true; }));
    CefPostBlockingTask(CefBlockingLane(), CefCreateClosureTask([&] { noLane = true; }));
    CefPostBlockingTask(market("3.1"), CefCreateClosureTask([&] { lateItem = true; }));
    EXPECT_TRUE(becomesTrue(files));
    EXPECT_TRUE(becomesTrue(session));
    EXPECT_TRUE(becomesTrue(noLane));
    EXPECT_FALSE(lateItem);

    EXPECT_TRUE(blockers.releaseUntilFinished(items + 1));
    EXPECT_EQ(blockers.mostAtOnce(), items);
    EXPECT_TRUE(becomesTrue(lateItem));
    CefEngineThreads::StopThreads();
}

// An item task posted while every item place is taken has a running one given
// up for it, the one that started first (once, one for each newcomer), so a
// new item never waits behind hung ones; a task that names no way to give it
// up is never chosen.
TEST(CefBlockingTasksThreads, AnItemPastTheAllowanceHasTheFirstStartedItemGivenUpForIt) {
    CefEngineThreads::StartThreads();
    const int items = CefEngineThreads::kItemLaneThreads;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<bool> released(size_t(items) + 2, false);
    std::vector<int> givenUp;
    std::vector<int> started;
    int running = 0;
    auto post = [&](int number, bool mayGiveUp) {
        CefBlockingLane lane = market("4." + std::to_string(number));
        if (mayGiveUp)
            lane.giveUp = [&, number] {
                std::lock_guard<std::mutex> guard(lock);
                givenUp.push_back(number);
                released[size_t(number)] = true;
                changed.notify_all();
            };
        CefPostBlockingTask(lane, CefCreateClosureTask([&, number] {
                                std::unique_lock<std::mutex> guard(lock);
                                ++running;
                                started.push_back(number);
                                changed.notify_all();
                                changed.wait_for(guard, std::chrono::seconds(10),
                                                 [&] { return released[size_t(number)]; });
                                --running;
                                changed.notify_all();
                            }));
    };
    auto startedCount = [&](size_t count) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return started.size() == count; });
    };
    // In a known order; the first cannot be given up.
    for (int number = 0; number < items; ++number) {
        post(number, number != 0);
        ASSERT_TRUE(startedCount(size_t(number) + 1));
    }
    post(items, true);
    ASSERT_TRUE(startedCount(size_t(items) + 1));
    post(items + 1, true);
    ASSERT_TRUE(startedCount(size_t(items) + 2));
    {
        std::unique_lock<std::mutex> guard(lock);
        EXPECT_EQ(givenUp, (std::vector<int>{1, 2}));
        EXPECT_EQ(started.back(), items + 1);
        for (size_t k = 0; k < released.size(); ++k) released[k] = true;
        changed.notify_all();
        EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return running == 0; }));
    }
    CefEngineThreads::StopThreads();
}

// Every lane holds at most 1 + kLaneWaiting tasks, running and waiting: one
// more is refused at once (it never runs), while other lanes still take
// theirs, and the lane takes tasks again once its own have ended. An item lane
// runs one at a time; a standing lane's later tasks run on the shared places.
TEST(CefBlockingTasksThreads, EveryLaneHoldsABoundedQueueAndRefusesTheNext) {
    const int most = 1 + CefEngineThreads::kLaneWaiting;
    const struct {
        CefBlockingLane lane;
        CefBlockingLane other;
        int atOnce;
    } cases[] = {
        {market("5.1"), market("5.2"), 1},
        {kFiles, kSession, std::min(most, 1 + CefEngineThreads::kBlockingWorkers)},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.lane.name);
        CefEngineThreads::StartThreads();
        Blockers blockers;
        for (int i = 0; i < most; ++i) EXPECT_TRUE(CefPostBlockingTask(each.lane, blockers.task())) << i;
        ASSERT_TRUE(blockers.runningReaches(each.atOnce));
        std::atomic<bool> refused{false};
        EXPECT_FALSE(CefPostBlockingTask(each.lane, CefCreateClosureTask([&] { refused = true; })));
        std::atomic<bool> other{false};
        EXPECT_TRUE(CefPostBlockingTask(each.other, CefCreateClosureTask([&] { other = true; })));
        EXPECT_TRUE(becomesTrue(other));

        EXPECT_TRUE(blockers.releaseUntilFinished(most));
        EXPECT_EQ(blockers.mostAtOnce(), each.atOnce);
        std::atomic<bool> later{false};
        EXPECT_TRUE(CefPostBlockingTask(each.lane, CefCreateClosureTask([&] { later = true; })));
        EXPECT_TRUE(becomesTrue(later));
        EXPECT_FALSE(refused);
        CefEngineThreads::StopThreads();
    }
}

// The lanes together keep at most kMostWaiting tasks waiting behind another
// of their lane: with two markets' queues full, a third market's first task
// still runs and a standing lane's next still starts on a shared place, but a
// task that would wait behind its lane is refused, whatever its lane.
TEST(CefBlockingTasksThreads, TheLanesTogetherHoldABoundedQueue) {
    static_assert(CefEngineThreads::kMostWaiting == 2 * CefEngineThreads::kLaneWaiting,
                  "two full lanes fill the waiting room");
    CefEngineThreads::StartThreads();
    Blockers blockers;
    const int most = 1 + CefEngineThreads::kLaneWaiting;
    for (const char* id : {"6.1", "6.2"})
        for (int i = 0; i < most; ++i) EXPECT_TRUE(CefPostBlockingTask(market(id), blockers.task())) << id;
    ASSERT_TRUE(blockers.runningReaches(2));
    EXPECT_TRUE(CefPostBlockingTask(market("6.3"), blockers.task())) << "a market's first task";
    EXPECT_TRUE(CefPostBlockingTask(kFiles, blockers.task())) << "a standing lane's first task";
    EXPECT_TRUE(CefPostBlockingTask(kFiles, blockers.task())) << "a standing lane's next, on a shared place";
    ASSERT_TRUE(blockers.runningReaches(5));
    std::atomic<bool> refused{false};
    EXPECT_FALSE(CefPostBlockingTask(market("6.3"), CefCreateClosureTask([&] { refused = true; })));
    EXPECT_TRUE(blockers.releaseUntilFinished(2 * most + 3));
    std::atomic<bool> later{false};
    EXPECT_TRUE(CefPostBlockingTask(market("6.3"), CefCreateClosureTask([&] { later = true; })));
    EXPECT_TRUE(becomesTrue(later));
    EXPECT_FALSE(refused);
    CefEngineThreads::StopThreads();
}

// A pool thread waiting for its next task keeps none of the parse storage its
// last task's documents left to it: the pool keeps up to kMaxBlockingThreads.
TEST(CefBlockingTasksThreads, AnIdleThreadKeepsNoParseStorage) {
    std::string list = "{\"ids\":[0";
    for (int i = 1; i < 400; ++i) list += "," + std::to_string(i);
    list += "]}";
    CefEngineThreads::StartThreads();
    std::atomic<int> ran{0};
    std::atomic<bool> parsed{false};
    const auto runOne = [&](std::function<void()> body) {
        const int before = ran.load();
        CefPostTask(TID_FILE_USER_BLOCKING, CefCreateClosureTask([&ran, body] {
                        body();
                        ++ran;
                    }));
        for (int i = 0; i < 2000 && ran.load() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return ran.load() > before;
    };
    // Every pool thread has run a task: what a first task of a thread allocates for good is not counted.
    for (int i = 0; i < CefEngineThreads::kBlockingWorkers; ++i) ASSERT_TRUE(runOne([] {}));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const size_t before = heap_test::liveHeapBytes();
    ASSERT_TRUE(runOne([&] {
        vornXMLDoc document;
        parsed = document.parseStrictJSON(list.data(), list.size());
    }));
    EXPECT_TRUE(parsed.load());
    // The document's storage is some 110 KB; the bound leaves room for what the
    // pool itself may allocate meanwhile (a thread it starts when a task
    // comes as another ends, and its list of threads growing: some 3 KB).
    constexpr size_t kBound = 16 * 1024;
    if (heap_test::kHeapReadable) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (heap_test::liveHeapBytes() >= before + kBound && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const size_t after = heap_test::liveHeapBytes();
        EXPECT_LT(after, before + kBound) << after - before << " bytes kept";
    }
    CefEngineThreads::StopThreads();
}

// A thread of the engine quiet since its last task hands its place to a new
// thread and ends, so the freed blocks its allocator cache kept go back: the IO
// thread, idle once a day of bets was over, held 50 kB of them for good, and
// each of the pool's threads what its share of the start-up's work left. The
// queue's next task runs on the new thread, still on its thread id.
TEST(CefBlockingTasksThreads, AThreadQuietSinceItsLastTaskGivesBackItsAllocatorCache) {
    for (const cef_thread_id_t id : {TID_IO, TID_FILE_USER_BLOCKING}) {
        SCOPED_TRACE(id == TID_IO ? "the IO thread" : "a blocking thread");
        CefEngineThreads::SetQuietMs(100);
        CefEngineThreads::StartThreads();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // every thread at its first wait
        const size_t before = heap_test::liveHeapBytes();
        std::atomic<pid_t> first{0}, second{0};
        std::atomic<bool> onItsThread{false};
        CefPostTask(id, CefCreateClosureTask([&] {
                        heap_test::fillThreadCache();
                        first = pid_t(syscall(SYS_gettid));
                    }));
        // Given back once the thread has ended; where the heap cannot be read,
        // three quiet periods are waited instead.
        const size_t kept = before + heap_test::kThreadCacheFill / 4;
        bool given = false;
        for (int i = 0; i < 1000 && !given; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const bool ended = heap_test::kHeapReadable ? heap_test::liveHeapBytes() < kept : i >= 60;
            given = first.load() != 0 && ended;
        }
        if (heap_test::kHeapReadable) {
            EXPECT_TRUE(given) << heap_test::liveHeapBytes() - before << " bytes kept";
        }
        CefPostTask(id, CefCreateClosureTask([&] {
                        onItsThread = CefCurrentlyOn(id);
                        second = pid_t(syscall(SYS_gettid));
                    }));
        for (int i = 0; i < 1000 && second.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_NE(second.load(), 0);
        EXPECT_NE(second.load(), first.load());
        EXPECT_TRUE(onItsThread.load());
        CefEngineThreads::StopThreads();
        CefEngineThreads::SetQuietMs(CefEngineThreads::kQuietMs);
    }
}
