// BetfairOrderWorkers: the bounded set of threads that run the ledger's order
// work (placements, cancels, moves, persistence changes, hedges, the reopening
// of parked markets), so that none of it runs on the thread that asked for it
// (the engine's IO thread, the gateway's loop, a stream or the background loop).
//
// At most `workers` threads, started as work comes (or ahead by prestart()) and
// kept until stop(); each waits on one exchange call at a time, so the
// descriptor budget counts them among what can hold an exchange connection.
// Work carries a key (the market it acts on): at most `perKey` jobs of one key
// run at once, so one market's hung calls leave the other workers to other
// markets. A job no worker can start at once waits in a bounded queue (at most
// `queuedPerKey` of a key, `queued` in all), oldest first among the keys that
// may run.
//
// Refusal: post() refuses a job (it never runs, and the caller says that
// nothing was sent) when the queue is full, when the pool stops, or when the
// job needs a new thread and none could be started. A job that could start at
// once is never queued behind a failed start.
//
// Lifetime: instance() is never destroyed; stop() refuses new work, drops what
// is queued, ends the idle workers and waits a bounded time for the busy ones.
// A pool made by a test stops in its destructor and waits for its threads.
//
// Threads: every member may be called on any thread, also with other locks
// held (the pool's lock is taken last, and never held while a job runs or a
// thread starts).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

class BetfairOrderWorkers {
public:
    // Starts one thread running `body` (false when none could be started).
    using Launcher = std::function<bool(const char* name, std::function<void()> body)>;

    // The program's pool: 16 workers, 4 at most for one market, 8 jobs waiting
    // for one market and 32 in all.
    static constexpr int kWorkers = 16;
    static constexpr int kPerMarket = 4;
    static constexpr int kQueuedPerMarket = 8;
    static constexpr int kQueued = 32;

    static BetfairOrderWorkers& instance();

    BetfairOrderWorkers(int workers, int perKey, int queuedPerKey, int queued, Launcher launcher);
    ~BetfairOrderWorkers();
    BetfairOrderWorkers(const BetfairOrderWorkers&) = delete;
    BetfairOrderWorkers& operator=(const BetfairOrderWorkers&) = delete;

    // Replaces the thread launcher (null: the program's own), so a test can make
    // thread creation fail. Threads already started keep working.
    void setLauncher(Launcher launcher);
    // Starts threads until the bound runs (or one cannot start); the number running.
    int prestart();

    // Hands `job` to a worker: one that is idle, else a new thread, else the queue.
    // A ticket (above 0) when taken; 0 when refused, and then it never runs.
    uint64_t post(const std::string& key, std::function<void()> job);
    // Takes back a job no worker has started: true when it will never run.
    bool withdraw(uint64_t ticket);

    // Refuses new jobs, drops the queued ones unrun, ends the idle workers and
    // waits up to `wait` for the busy ones to end. True when every worker ended.
    bool stop(std::chrono::milliseconds wait);

    // Takes work again after stop() (a test's fresh start).
    void restart();

    // Threads running now (busy or idle), and jobs queued.
    int threadsLive() const;
    int queuedJobs() const;

private:
    struct Job {
        uint64_t ticket = 0;
        std::string key;
        std::function<void()> body;
    };

    // The oldest queued job whose key may run one more. mutex held.
    std::deque<Job>::iterator firstStartableLocked();
    // Queued jobs that may start now. mutex held.
    size_t startableLocked() const;
    size_t queuedOfLocked(const std::string& key) const;
    bool mayRunLocked(const std::string& key) const;
    // Starts one thread (live counted first); false when none could start.
    bool startThread();
    void run();

    const int maxWorkers;
    const int perKey;
    const size_t queuedPerKey;
    const size_t queuedMax;

    mutable std::mutex mutex;
    std::condition_variable wake;     // a job was queued or may start, or the pool stops
    std::condition_variable stopped;  // a thread ended
    Launcher launcher;
    std::deque<Job> queue;
    std::map<std::string, int> runningByKey;
    uint64_t lastTicket = 0;
    int live = 0;  // threads started (or starting) and not ended
    int idle = 0;  // threads waiting for a job
    bool stopping = false;
};
