// BetfairOrderWorkers: the one bounded pool of threads that runs all order
// work: the pages' placements, cancels, moves, persistence changes and hedges,
// the reopening of parked markets, and the automation's (a stop's closing
// bets and cancels, take-profits, the stop entry, what the order poll brings).
// None of it runs on the thread that asked for it (the engine's IO thread, the
// gateway's loop, a stream, a price check or the background loop).
//
// Its threads are started with the program (start(), sized from the
// descriptor budget's exchange reserve, which counts each worker as one
// exchange connection), so no job waits on a thread being created; post()
// starts one only when start() could not start them all. Each worker waits on
// one exchange call at a time.
//
// Work carries a key (the market it acts on). What hung markets hold is theirs
// alone: a key's first job (none of its jobs running) takes any idle worker,
// while a key's second and later jobs run beside it only while fewer than
// share() such jobs of their priority run in all (and at most `perKey` of one
// key and priority run at once). So at least workers - 2 * share() workers are kept for
// keys with nothing running: that many markets may hang and the next market's
// first job still starts at once.
//
// Two priorities: an urgent job (a stop's closing bets and cancels) starts
// before every routine one still queued, and urgent and routine jobs each have
// their bound of a key and their share of jobs beyond a key's first, so
// routine calls that hang (its own market's too) never hold what a stop needs. A job no worker can start at once waits in a bounded
// queue (at most `queuedPerKey` of a key and `queued` in all, for each
// priority), oldest first among those that may start.
//
// The worker that went idle last takes the next job (vornIdleStack), so work
// that comes a job at a time keeps running on the same few threads and the
// rest of the pool stays cold; a worker quiet for `quiet` since its last job
// hands its place to a new thread and ends, giving back its allocator cache.
//
// Refusal: post() refuses a job (it never runs, and the caller says that
// nothing was sent) when it cannot start at once and its queue is full, when
// the pool stops, or when the job needs a thread and none could be started.
// A job that could start at once is never refused.
//
// Lifetime: instance() is never destroyed; stop() refuses new work, drops what
// is queued, ends the idle workers and waits a bounded time for the busy ones.
// A pool made by a test stops in its destructor and waits for its threads.
//
// Threads: every member may be called on any thread, also with other locks
// held (the pool's lock is taken last, and never held while a job runs or a
// thread starts).
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/vornIdleStack.h"

class BetfairOrderWorkers {
public:
    // Starts one thread running `body` (false when none could be started).
    using Launcher = std::function<bool(const char* name, std::function<void()> body)>;

    enum class Priority { Routine, Urgent };

    // The program's pool: kFewestWorkers at the lowest descriptor limit (the
    // exchange's reserve counts them), at most kMostWorkers however high the
    // limit; 4 at most running for one market, 8 of each priority waiting for
    // one market and 64 in all.
    static constexpr int kFewestWorkers = 24;
    static constexpr int kMostWorkers = 64;
    static constexpr int kPerMarket = 4;
    static constexpr int kQueuedPerMarket = 8;
    static constexpr int kQueued = 64;

    static BetfairOrderWorkers& instance();

    BetfairOrderWorkers(int workers, int perKey, int queuedPerKey, int queued, Launcher launcher,
                        std::chrono::milliseconds quiet = vornIdleStack::kQuiet);
    ~BetfairOrderWorkers();
    BetfairOrderWorkers(const BetfairOrderWorkers&) = delete;
    BetfairOrderWorkers& operator=(const BetfairOrderWorkers&) = delete;

    // Replaces the thread launcher (null: the program's own), so a test can make
    // thread creation fail. Threads already started keep working.
    void setLauncher(Launcher launcher);
    // Sets the number of workers (at least 1; workers beyond it end once idle)
    // and starts threads until there are that many (or one cannot start).
    // The number running.
    int start(int workers);
    // Starts threads up to the present number of workers; the number running.
    int prestart();

    // Hands `job` to a worker: one that is idle, else a new thread, else the queue.
    // A ticket (above 0) when taken; 0 when refused, and then it never runs.
    uint64_t post(const std::string& key, std::function<void()> job, Priority priority = Priority::Routine);
    // Takes back a job no worker has started: true when it will never run.
    bool withdraw(uint64_t ticket);

    // Refuses new jobs, drops the queued ones unrun, ends the idle workers and
    // waits up to `wait` for the busy ones to end. True when every worker ended.
    bool stop(std::chrono::milliseconds wait);

    // Takes work again after stop() (a test's fresh start).
    void restart();

    // Threads running now (busy or idle), jobs queued, and jobs queued or running.
    int threadsLive() const;
    int queuedJobs() const;
    int pending() const;
    // The number of workers, and the share of a priority's second and later jobs of a key.
    int workers() const;
    int share() const;

private:
    struct Job {
        uint64_t ticket = 0;
        std::string key;
        Priority priority = Priority::Routine;
        std::function<void()> body;
    };
    // What runs now: by key and priority, and the jobs beyond their key's
    // first by priority.
    struct Running {
        std::map<std::string, std::array<int, 2>> byKey;
        int beyondFirst[2] = {0, 0};
    };

    // The queued jobs that may start now, in the order they would start (urgent
    // first, oldest first), as if each took a worker in turn. mutex held.
    std::vector<std::deque<Job>::iterator> startableLocked(size_t most);
    // Whether `job` may start beside `running`; counts it there when it may. mutex held.
    bool admitLocked(const Job& job, Running& running) const;
    size_t queuedLocked(const std::string& key, Priority priority) const;
    size_t queuedLocked(Priority priority) const;
    int shareLocked() const;
    // Starts one thread (live counted first); false when none could start.
    bool startThread();
    void run();

    const int perKey;
    const size_t queuedPerKey;
    const size_t queuedMax;

    mutable std::mutex mutex;
    vornIdleStack idleWorkers;  // each waits for a job or the pool's stop
    std::condition_variable stopped;  // a thread ended
    int maxWorkers;
    Launcher launcher;
    std::deque<Job> queue;
    Running running;
    uint64_t lastTicket = 0;
    int live = 0;  // threads started (or starting) and not ended
    int busy = 0;  // threads running a job
    bool stopping = false;
};
