// BetfairRunnerWorkers: a small pool of long-lived threads that runs the
// runners' price checks (stop losses, stop entry) off the stream threads. The
// checks never wait on the network: what they start at the exchange (a stop's
// closing bet, the stop entry's bet) goes to the order workers
// (BetfairOrderWorkers), so a price check never waits behind a network call.
//
// Jobs start in the order they were posted; at most `maxThreads` run at once.
// The program's pool starts its threads with the program (prestart), so a
// price check never waits on a thread being created; otherwise a thread is
// started only when every running one is busy, so a burst of events queues
// work instead of starting threads. Jobs that must keep their own order (a
// runner's price checks) are posted one at a time by their owner
// (LtpChangeQueue); the pool itself runs any job on any of its threads, the
// one that went idle last first (vornIdleStack), so the others stay cold; a
// thread quiet for `quiet` since its last job hands its place to a new thread
// and ends, giving back its allocator cache.
//
// Failures: when no thread can be started, the job stays queued; the failure is
// counted and reported once (a red "Automation" line in the exchange client's
// message log, when a client exists) until a thread starts again, and every
// later post() or retry() tries again. Nothing throws.
//
// Lifetime: instance() is never destroyed, so its idle threads wait on a lock
// and a signal that outlive the process's static objects. A job holds by value
// what it uses (a std::shared_ptr to its runner), so a runner dropped by its
// book lives until its last queued job has run. A pool made by a test waits in
// its destructor until its threads have ended (jobs still queued are dropped
// unrun).
//
// Threads: every member may be called on any thread, also while the caller
// holds other locks (the pool's own lock is taken last and never held while a
// job runs or a thread starts).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "foundation/vornIdleStack.h"

class BetfairRunnerWorkers {
public:
    // Starts one thread running `body` (false when none could be started).
    using Launcher = std::function<bool(const char* name, std::function<void()> body)>;
    // Tells the user that no worker could be started.
    using Reporter = std::function<void(const std::string& what)>;

    static constexpr int kMaxThreads = 4;

    // The process-wide pool of the price checks (threads through vornStartNewThread).
    static BetfairRunnerWorkers& instance();

    BetfairRunnerWorkers(int maxThreads, Launcher launcher, Reporter reporter,
                         std::chrono::milliseconds quiet = vornIdleStack::kQuiet);
    ~BetfairRunnerWorkers();
    BetfairRunnerWorkers(const BetfairRunnerWorkers&) = delete;
    BetfairRunnerWorkers& operator=(const BetfairRunnerWorkers&) = delete;

    // Starts threads until maxThreads run (or one cannot start); the number running.
    int prestart();
    // Queues `job` (null is ignored) and starts a thread when none is free and
    // fewer than maxThreads run.
    void post(std::function<void()> job);
    // Starts a thread when jobs wait and no thread runs (after a failed start).
    void retry();

    // Jobs posted and not yet finished (queued or running).
    int pending() const { return pendingJobs.load(); }
    // Jobs posted since the pool was made.
    uint64_t posted() const { return postedJobs.load(); }
    // Threads started, and failed attempts to start one, since the pool was made.
    uint64_t threadsStarted() const { return startedThreads.load(); }
    uint64_t launchFailures() const { return failedLaunches.load(); }
    // Threads running now (busy or waiting for a job).
    int threadsLive() const;

private:
    // Starts one thread (live counted first); false when none could start.
    bool startThread();
    void startThreadIfNeeded(bool onlyWhenNoneRuns);
    void run();

    const int maxThreads;
    const Launcher launcher;
    const Reporter reporter;

    mutable std::mutex mutex;
    vornIdleStack idle;               // threads waiting for a job or the pool's stop
    std::condition_variable stopped;  // a thread ended
    std::deque<std::function<void()>> jobs;
    int live = 0;  // threads started (or starting) and not ended
    bool stopping = false;
    bool failureReported = false;  // since the last thread that started

    std::atomic<int> pendingJobs{0};
    std::atomic<uint64_t> postedJobs{0};
    std::atomic<uint64_t> startedThreads{0};
    std::atomic<uint64_t> failedLaunches{0};
};
