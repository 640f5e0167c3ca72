// The headless application object: its run loop runs work performed from other
// threads and timers until stopped, and SIGINT/SIGTERM reach it as a quit
// request on the main thread (the same signal again within a second is the
// same request; a later one, or another signal, ends the process at once).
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

// A loaded machine can hold the main thread for longer than the timers' own
// intervals; the first repeat's firing holds it 80 ms, so the loop must still
// run every timer that came due, in turn. The loop is stopped once everything
// expected has run and 60 ms have passed (the cancelled timer's time long
// gone), or after 10 s, when the checks below name what never ran.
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
            if (++repeated == 1) std::this_thread::sleep_for(std::chrono::milliseconds(80));
            if (repeated == 3) timer->invalidate();
        },
        true);
    EXPECT_EQ(once->timeInterval(), 0.02);
    once.reset();  // the run loop holds a scheduled timer

    std::thread other(
        [&] { NSApplication::performOnMainThread([&] { performed = NSApplication::isMainThread(); }); });
    other.join();
    const auto started = Clock::now();
    auto stopWhenDone = [&](NSTimer* timer) {
        const auto elapsed = Clock::now() - started;
        const bool done = fired >= 1 && repeated >= 3 && performed && elapsed >= std::chrono::milliseconds(60);
        if (!done && elapsed < std::chrono::seconds(10)) return;
        timer->invalidate();
        NSApplication::sharedApplication()->stop(nullptr);
    };
    NSApplication::performOnMainThread([&] { NSTimer::scheduledTimer(0.01, stopWhenDone, true); });
    application->run();
    const auto elapsed = Clock::now() - started;
    EXPECT_GE(elapsed, std::chrono::milliseconds(60)) << "the run loop returned before it was stopped";
    EXPECT_LT(elapsed, std::chrono::seconds(10)) << "the timers below did not all run within 10 s";
    EXPECT_FALSE(application->isRunning());
    EXPECT_TRUE(performed) << "work performed from another thread did not run";
    EXPECT_EQ(fired, 1) << "the one-shot timer ran that many times (100 more: the cancelled one ran)";
    EXPECT_EQ(repeated, 3) << "the repeating timer ran that many times; it invalidates itself at 3";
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

// SIGUSR1 runs the status report on the watcher thread each time it comes,
// twice at once included, and never asks the quit.
TEST(NSApplicationThreads, StatusSignalRunsTheReportAndNeverAsksTheQuit) {
    NSApplication* application = NSApplication::sharedApplication();
    StoppingDelegate delegate;
    application->setDelegate(&delegate);
    std::atomic<int> reports{0};
    std::atomic<bool> onMainThread{false};
    NSApplication::setStatusReport([&] {
        if (NSApplication::isMainThread()) onMainThread = true;
        ++reports;
    });
    ASSERT_TRUE(NSApplication::installTerminationSignals());
    std::thread other([] {
        raise(SIGUSR1);
        raise(SIGUSR1);
    });
    other.join();
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (reports < 2 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    NSApplication::removeTerminationSignals();
    NSApplication::setStatusReport(nullptr);
    application->setDelegate(nullptr);
    EXPECT_EQ(reports, 2);
    EXPECT_FALSE(onMainThread);
    EXPECT_EQ(delegate.asked, 0);
    CefEngineThreads::DropPendingTasks();
}

// A signal delivered twice at once (`timeout`, a kill of a process group) is
// one request: the quit runs once, in order. A later one (past a second), or
// another signal, is a second request and ends the process at once. Each case
// runs in a child: the first signal's quit stops the run loop (the delegate
// refuses to end the process), then the second comes after `gapMs`; a child
// that outlives it ends with 10 + how many times the quit was asked. The rule
// holds after removeTerminationSignals() too, which the program calls as its
// run loop returns while its quit goes on (the repeat once killed it there,
// before the quit named the bets whose outcome it did not know).
TEST(NSApplicationThreads, ARepeatWithinASecondIsTheSameRequestALaterOneEndsTheProcess) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    struct Case {
        const char* name;
        int first, second;
        int gapMs;
        int exitCode;
        bool removedBefore = false;  // the second comes once the handlers are removed
    } cases[] = {
        {"SIGTERM twice at once", SIGTERM, SIGTERM, 0, 11},
        {"SIGINT twice at once", SIGINT, SIGINT, 0, 11},
        {"SIGTERM again 0.8 s later", SIGTERM, SIGTERM, 800, 11},
        {"SIGTERM again 1.2 s later", SIGTERM, SIGTERM, 1200, 128 + SIGTERM},
        {"SIGINT, then SIGTERM at once", SIGINT, SIGTERM, 0, 128 + SIGTERM},
        {"SIGTERM again 0.1 s later, handlers removed", SIGTERM, SIGTERM, 100, 11, true},
        {"SIGTERM again 1.2 s later, handlers removed", SIGTERM, SIGTERM, 1200, 128 + SIGTERM, true},
        {"SIGTERM, then SIGINT 0.1 s later, handlers removed", SIGTERM, SIGINT, 100, 128 + SIGINT, true},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                NSApplication* application = NSApplication::sharedApplication();
                StoppingDelegate delegate;
                application->setDelegate(&delegate);
                NSApplication::installTerminationSignals();
                const auto sent = Clock::now();
                raise(c.first);
                if (c.gapMs == 0) raise(c.second);
                application->run();  // ends when the delegate stops it
                if (c.removedBefore) NSApplication::removeTerminationSignals();
                std::this_thread::sleep_until(sent + std::chrono::milliseconds(c.gapMs));
                if (c.gapMs > 0) raise(c.second);
                // A second request would ask the quit again, or end the process.
                NSTimer::scheduledTimer(0.2, [](NSTimer*) { NSApp()->stop(nullptr); });
                application->run();
                _exit(10 + delegate.asked);
            },
            testing::ExitedWithCode(c.exitCode), "")
            << c.name;
    }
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
