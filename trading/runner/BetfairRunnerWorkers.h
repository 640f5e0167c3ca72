// BetfairRunnerWorkers: a small pool of long-lived threads that runs the
// runners' order automation off the stream threads. The automation has two:
// instance() runs the price checks (stop losses, stop entry), which never wait
// on the network; orders() runs the exchange calls those checks and the order
// reports start (placements and cancels), each holding its thread while it
// waits for the exchange. So a price check never waits behind a network call.
//
// Jobs of one lane start in the order they were posted; at most `maxThreads`
// run at once, and a thread is started only when every running one is busy, so
// a burst of events queues work instead of starting threads. Two lanes: an
// urgent job (a stop loss's cancel and placement) starts before every routine
// one still queued, and routine jobs (take-profit and stop-entry placements)
// hold at most `routineThreads` threads at once, so the rest stay free for
// urgent work: a triggered stop loss leaves at once while routine placements
// wait on a slow exchange. Urgent jobs carry a key (the market they act on): a
// keyed urgent job that would wait while no urgent job of its key runs starts
// a thread beyond maxThreads, so urgent calls of other markets hung on the
// exchange never hold it (such a thread ends once no job waits for it); a
// market's own hung call still comes first for the next job of that market.
// Jobs that must keep their own order (a runner's price checks) are posted one
// at a time by their owner (LtpChangeQueue); the pool itself runs any job on
// any of its threads.
//
// Failures: when no thread can be started, the job stays queued; the failure is
// counted and reported (a red "Automation" line in the exchange client's
// message log, when a client exists), and every later post() or retry() tries
// again. Nothing throws.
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
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

class BetfairRunnerWorkers {
public:
    // Starts one thread running `body` (false when none could be started).
    using Launcher = std::function<bool(const char* name, std::function<void()> body)>;
    // Tells the user that no worker could be started.
    using Reporter = std::function<void(const std::string& what)>;

    enum class Lane { Routine, Urgent };

    static constexpr int kMaxThreads = 4;
    static constexpr int kMaxOrderThreads = 8;
    static constexpr int kRoutineOrderThreads = 4;

    // The process-wide pool of the price checks (threads through vornStartThread).
    static BetfairRunnerWorkers& instance();
    // The process-wide pool of the automation's exchange calls.
    static BetfairRunnerWorkers& orders();

    // `routineThreads` (0 or more than maxThreads: maxThreads) bounds the
    // threads that routine jobs hold at once.
    BetfairRunnerWorkers(int maxThreads, Launcher launcher, Reporter reporter, int routineThreads = 0);
    ~BetfairRunnerWorkers();
    BetfairRunnerWorkers(const BetfairRunnerWorkers&) = delete;
    BetfairRunnerWorkers& operator=(const BetfairRunnerWorkers&) = delete;

    // Queues `job` (null is ignored) and starts a thread when none is free and
    // fewer than maxThreads run.
    // `key` (urgent jobs): the market the job acts on; empty: no lane of its own.
    void post(std::function<void()> job, Lane lane = Lane::Routine, const std::string& key = std::string());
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
    // Queued jobs a free thread may start now (urgent ones, and routine ones
    // while fewer than routineThreads run). mutex held.
    size_t startableLocked() const;
    // A queued keyed urgent job none of whose key runs (it may start a thread beyond maxThreads). mutex held.
    bool urgentKeyWaitingLocked() const;
    void startThreadIfNeeded(bool onlyWhenNoneRuns);
    void run();

    struct Job {
        std::function<void()> body;
        std::string key;
    };

    const int maxThreads;
    const int routineThreads;
    const Launcher launcher;
    const Reporter reporter;

    mutable std::mutex mutex;
    std::condition_variable wake;     // a job was queued, or the pool stops
    std::condition_variable stopped;  // a thread ended
    std::deque<Job> urgentJobs;
    std::deque<Job> routineJobs;
    std::map<std::string, int> urgentRunning;  // keyed urgent jobs running, by key
    int routineRunning = 0;
    int live = 0;  // threads started (or starting) and not ended
    int idle = 0;  // threads waiting for a job
    bool stopping = false;

    std::atomic<int> pendingJobs{0};
    std::atomic<uint64_t> postedJobs{0};
    std::atomic<uint64_t> startedThreads{0};
    std::atomic<uint64_t> failedLaunches{0};
};
