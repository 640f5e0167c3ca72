// The headless application object: its run loop runs work performed from other
// threads and timers until stopped, and SIGINT/SIGTERM reach it as a quit
// request on the main thread (a second signal ends the process at once).
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/engine/CefTask.h"
#include "platform/ui/NSApplication.h"
#include "platform/ui/NSTimer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Refuses to end the process, and stops the run loop instead.
class StoppingDelegate : public NSApplicationDelegate {
public:
    NSApplicationTerminateReply applicationShouldTerminate(NSApplication* sender) override {
        ++asked;
        onMainThread = NSApplication::isMainThread();
        sender->stop(nullptr);
        return NSTerminateCancel;
    }
    int asked = 0;
    bool onMainThread = false;
};

}  // namespace

TEST(NSApplicationThreads, RunLoopRunsPerformedWorkAndTimersUntilStopped) {
    NSApplication* application = NSApplication::sharedApplication();
    int fired = 0;
    int repeated = 0;
    std::atomic<bool> performed{false};
    std::shared_ptr<NSTimer> once = NSTimer::scheduledTimer(0.02, [&](NSTimer*) { ++fired; });
    std::shared_ptr<NSTimer> cancelled = NSTimer::scheduledTimer(0.01, [&](NSTimer*) { fired += 100; });
    cancelled->invalidate();
    std::shared_ptr<NSTimer> repeating = NSTimer::scheduledTimer(
        0.005,
        [&](NSTimer* timer) {
            if (++repeated == 3) timer->invalidate();
        },
        true);
    EXPECT_EQ(once->timeInterval(), 0.02);
    once.reset();  // the run loop holds a scheduled timer

    std::thread other(
        [&] { NSApplication::performOnMainThread([&] { performed = NSApplication::isMainThread(); }); });
    other.join();
    const auto started = Clock::now();
    NSApplication::performOnMainThread([&] {
        NSTimer::scheduledTimer(0.06, [&](NSTimer*) { NSApplication::sharedApplication()->stop(nullptr); });
    });
    application->run();
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(55));
    EXPECT_FALSE(application->isRunning());
    EXPECT_TRUE(performed);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(repeated, 3);
    EXPECT_FALSE(repeating->isValid());
    CefEngineThreads::DropPendingTasks();
}

TEST(NSApplicationThreads, TerminationSignalAsksTheDelegateOnTheMainThread) {
    NSApplication* application = NSApplication::sharedApplication();
    StoppingDelegate delegate;
    application->setDelegate(&delegate);
    ASSERT_TRUE(NSApplication::installTerminationSignals());
    EXPECT_FALSE(NSApplication::installTerminationSignals());  // once
    std::thread other([] { raise(SIGTERM); });
    other.join();
    application->run();  // ends when the delegate stops it
    NSApplication::removeTerminationSignals();
    application->setDelegate(nullptr);
    EXPECT_EQ(delegate.asked, 1);
    EXPECT_TRUE(delegate.onMainThread);
    // Removed: the handlers can be installed again.
    ASSERT_TRUE(NSApplication::installTerminationSignals());
    NSApplication::removeTerminationSignals();
}

TEST(NSApplicationThreads, SecondSignalEndsTheProcessAtOnce) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            NSApplication::installTerminationSignals();
            raise(SIGINT);
            raise(SIGINT);
            std::this_thread::sleep_for(std::chrono::seconds(5));
        },
        testing::ExitedWithCode(128 + SIGINT), "");
}

TEST(NSApplicationThreads, SendEventRunsApplicationDefinedActions) {
    int ran = 0;
    NSEvent event;
    event.action = [&] { ++ran; };
    NSApplication::sharedApplication()->sendEvent(event);
    event.type = NSEventTypeKeyDown;
    NSApplication::sharedApplication()->sendEvent(event);
    EXPECT_EQ(ran, 1);
}
