// The main message loops: the engine's loop runs posted work on the main thread
// until quit; the external pump's timer rules, its refusal to nest slices, and
// the slices it runs after the application's run loop stops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/engine/CefEngine.h"
#include "platform/ui/NSApplication.h"
#include "shell/ClientApplication.h"
#include "shell/MainMessageLoopExternalPumpMac.h"
#include "shell/MainMessageLoopStd.h"

using client::MainMessageLoop;
using client::MainMessageLoopExternalPump;
using client::MainMessageLoopExternalPumpMac;

namespace {

using Clock = std::chrono::steady_clock;

void postEngine(std::function<void()> work, int64_t delayMs = 0) {
    CefPostDelayedTask(TID_UI, CefCreateClosureTask(std::move(work)), delayMs);
}

class PumpTest : public testing::Test {
protected:
    void SetUp() override { ClientApplication::sharedApplication(); }
    void TearDown() override { CefEngineThreads::DropPendingTasks(); }
};

}  // namespace

TEST(MainMessageLoopThreads, StdLoopRunsWorkFromAnyThreadOnTheMainThread) {
    EXPECT_EQ(MainMessageLoop::Get(), nullptr);
    client::MainMessageLoopStd loop;
    EXPECT_EQ(MainMessageLoop::Get(), &loop);
    EXPECT_FALSE(loop.RunsTasksOnCurrentThread());

    std::atomic<int> ranOnMain{0};
    std::atomic<bool> otherIsMain{true};
    std::thread other([&] {
        otherIsMain = loop.RunsTasksOnCurrentThread();
        for (int i = 0; i < 3; ++i) {
            loop.PostClosure([&] {
                if (MainMessageLoop::Get()->RunsTasksOnCurrentThread()) ++ranOnMain;
            });
        }
        loop.PostClosure([&] { loop.Quit(); });
    });
    EXPECT_EQ(loop.Run(), 0);
    other.join();
    EXPECT_FALSE(otherIsMain);
    EXPECT_EQ(ranOnMain, 3);
}

TEST_F(PumpTest, RequestsBecomeTimersOrSlices) {
    MainMessageLoopExternalPumpMac pump;
    EXPECT_EQ(MainMessageLoopExternalPump::Get(), &pump);

    pump.OnScheduleWork(50);  // capped at the longest timer
    ASSERT_TRUE(pump.IsTimerPending());
    EXPECT_DOUBLE_EQ(pump.TimerInterval(), 0.033);
    pump.OnScheduleWork(10);  // replaces it
    EXPECT_DOUBLE_EQ(pump.TimerInterval(), 0.010);
    pump.OnScheduleWork(MainMessageLoopExternalPump::kTimerDelayPlaceholder);  // leaves it
    EXPECT_DOUBLE_EQ(pump.TimerInterval(), 0.010);

    // Delay 0 or below: a slice now, which runs the engine's due tasks.
    for (int64_t delay : {int64_t{0}, int64_t{-3}}) {
        int ran = 0;
        postEngine([&] { ++ran; });
        pump.OnScheduleWork(delay);
        EXPECT_EQ(ran, 1) << delay;
        EXPECT_FALSE(pump.IsTimerPending()) << delay;
        // After the slice a placeholder request is queued; performed, it starts the longest timer.
        EXPECT_GE(CefEngineThreads::RunDueUIWork(CefEngineThreads::kPlatformSources), 1u) << delay;
        EXPECT_TRUE(pump.IsTimerPending()) << delay;
        EXPECT_DOUBLE_EQ(pump.TimerInterval(), 0.033) << delay;
    }

    // The timer's expiry stops it and runs a slice.
    pump.OnScheduleWork(1);
    int ran = 0;
    postEngine([&] { ++ran; });
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (ran == 0 && Clock::now() < deadline)
        CefEngineThreads::RunUIOnce(CefEngineThreads::kPlatformSources, 10);
    EXPECT_EQ(ran, 1);
}

TEST_F(PumpTest, ARequestDuringASliceIsNotNested) {
    MainMessageLoopExternalPumpMac pump;
    bool secondRanDuringRequest = true;
    int second = 0;
    postEngine([&] {
        pump.OnScheduleWork(0);  // re-entry: noted, not run
        secondRanDuringRequest = second > 0;
    });
    postEngine([&] { ++second; });
    pump.OnScheduleWork(0);
    EXPECT_FALSE(secondRanDuringRequest);
    EXPECT_EQ(second, 1);
    // The re-entry asked for a placeholder (no timer was pending), and the slice
    // was followed by an immediate request; both are queued for the main thread.
    EXPECT_EQ(CefEngineThreads::PendingTaskCount(TID_UI), 2u);
    EXPECT_FALSE(pump.IsTimerPending());
    // The placeholder starts the longest timer; the immediate request then runs a
    // slice at once, replacing it, and ends with a fresh placeholder timer.
    int third = 0;
    postEngine([&] { ++third; });
    EXPECT_GE(CefEngineThreads::RunDueUIWork(CefEngineThreads::kPlatformSources), 3u);
    EXPECT_EQ(third, 1);
    EXPECT_TRUE(pump.IsTimerPending());
}

TEST_F(PumpTest, RunEndsWithTenSlicesAfterTheRunLoopStops) {
    MainMessageLoopExternalPumpMac pump;
    bool stopped = false;
    int slicesAfterStop = 0;
    // An engine task that is due at every slice and counts those after the stop. The finishing
    // slices are 50 ms apart; runs closer together are one slice's (a loaded machine can hold a
    // slice past the tick's 5 ms, and the run loop can do one last slice as it stops).
    Clock::time_point lastCounted;
    std::function<void()> tick = [&] {
        const Clock::time_point now = Clock::now();
        if (stopped && (slicesAfterStop == 0 || now - lastCounted >= std::chrono::milliseconds(40))) {
            ++slicesAfterStop;
            lastCounted = now;
        }
        postEngine(tick, 5);
    };
    postEngine(tick);
    pump.OnScheduleMessagePumpWork(0);
    NSApplication::performOnMainThread([&] {
        NSTimer::scheduledTimer(0.05, [&](NSTimer*) {
            // The tick posted last (at most 5 ms before this) is due by the first
            // slice after the stop, however soon that slice comes.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            stopped = true;
            pump.Quit();
        });
    });
    auto started = Clock::now();
    EXPECT_EQ(pump.Run(), 0);
    const auto took = Clock::now() - started;
    EXPECT_EQ(slicesAfterStop, 10);
    EXPECT_GE(took, std::chrono::milliseconds(50 + 10 * 50));
    EXPECT_FALSE(pump.IsTimerPending());
}

TEST_F(PumpTest, RequestsQueuedWhenThePumpGoesDoNothing) {
    {
        MainMessageLoopExternalPumpMac pump;
        pump.OnScheduleMessagePumpWork(0);
        pump.OnScheduleWork(5);
    }
    EXPECT_EQ(MainMessageLoopExternalPump::Get(), nullptr);
    EXPECT_EQ(MainMessageLoop::Get(), nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    CefEngineThreads::RunDueUIWork(CefEngineThreads::kAllSources);  // must not touch the freed pump
}
