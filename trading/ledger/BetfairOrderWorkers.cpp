/*
 * Runs order jobs on a bounded pool of threads, with a per-key limit on how many run at once and a
 * bounded queue for the rest. post() queues a job under the lock, then wakes an idle worker,
 * starts a new thread, or leaves the job waiting. Each worker in run() takes the oldest job whose
 * key is under its bound, counts it in runningByKey while it runs, and waits on wake when no job
 * can start. The queue, live, idle and runningByKey are shared under one mutex. stop() wakes every
 * worker, and each one ends once its current job is done.
 */
#include "trading/ledger/BetfairOrderWorkers.h"

#include <utility>

#include "foundation/vornThread.h"

BetfairOrderWorkers& BetfairOrderWorkers::instance() {
    // Never destroyed: idle workers still wait on its lock while the process exits.
    static BetfairOrderWorkers* pool = new BetfairOrderWorkers(kWorkers, kPerMarket, kQueuedPerMarket, kQueued, nullptr);
    return *pool;
}

// Workers and perKey are raised to at least 1, but a queue bound of 0 or less stays 0; since post
// checks the queue before adding, such a pool refuses every job.
BetfairOrderWorkers::BetfairOrderWorkers(int workers, int perKey, int queuedPerKey, int queued, Launcher launcher)
    : maxWorkers(workers > 0 ? workers : 1),
      perKey(perKey > 0 ? perKey : 1),
      queuedPerKey(queuedPerKey > 0 ? size_t(queuedPerKey) : 0),
      queuedMax(queued > 0 ? size_t(queued) : 0),
      launcher(launcher ? std::move(launcher) : Launcher(vornStartThread)) {}

// Stops without waiting, then waits with no bound until every thread has ended, so no run() still
// uses the pool once it is gone.
BetfairOrderWorkers::~BetfairOrderWorkers() {
    stop(std::chrono::milliseconds(0));
    std::unique_lock<std::mutex> lock(mutex);
    stopped.wait(lock, [this] { return live == 0; });
}

void BetfairOrderWorkers::setLauncher(Launcher replacement) {
    std::lock_guard<std::mutex> guard(mutex);
    launcher = replacement ? std::move(replacement) : Launcher(vornStartThread);
}

// live is raised before each start so post() sees the thread as coming; a failed start is undone
// in startThread and ends the loop.
int BetfairOrderWorkers::prestart() {
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            if (stopping || live >= maxWorkers) return live;
            ++live;
        }
        if (!startThread()) return threadsLive();
    }
}

bool BetfairOrderWorkers::mayRunLocked(const std::string& key) const {
    auto running = runningByKey.find(key);
    return running == runningByKey.end() || running->second < perKey;
}

std::deque<BetfairOrderWorkers::Job>::iterator BetfairOrderWorkers::firstStartableLocked() {
    // Jobs of a key past its bound are skipped, but taken into account, as the
    // ones that will start when it drops.
    std::map<std::string, int> counted;
    // Example with perKey 4 and market A running 3: for queue A1, A2, B1, A1 counts 3 and is
    // returned; with A running 4, the A jobs count 4 and 5 and B1 is returned.
    for (auto job = queue.begin(); job != queue.end(); ++job) {
        auto running = runningByKey.find(job->key);
        const int already = (running == runningByKey.end() ? 0 : running->second) + counted[job->key]++;
        if (already < perKey) return job;
    }
    return queue.end();
}

// Counts the same way firstStartableLocked chooses: with A running 3 and queue A, A, B the result
// is 2, since the second A would be the fifth of its key.
size_t BetfairOrderWorkers::startableLocked() const {
    std::map<std::string, int> counted;
    size_t startable = 0;
    for (const Job& job : queue) {
        auto running = runningByKey.find(job.key);
        if ((running == runningByKey.end() ? 0 : running->second) + counted[job.key]++ < perKey) ++startable;
    }
    return startable;
}

size_t BetfairOrderWorkers::queuedOfLocked(const std::string& key) const {
    size_t count = 0;
    for (const Job& job : queue)
        if (job.key == key) ++count;
    return count;
}

uint64_t BetfairOrderWorkers::post(const std::string& key, std::function<void()> job) {
    if (!job) return 0;
    uint64_t ticket = 0;
    {
        std::lock_guard<std::mutex> guard(mutex);
        // A stopping pool, a full queue or a key at its queue bound refuses before anything is
        // queued, so a refused job never runs.
        if (stopping || queue.size() >= queuedMax || queuedOfLocked(key) >= queuedPerKey) return 0;
        ticket = ++lastTicket;
        queue.push_back({ticket, key, std::move(job)});
        if (!mayRunLocked(key)) return ticket;  // it waits for its own market's calls
        // When idle workers already match or outnumber the startable jobs, one is woken and no
        // thread is started.
        if (startableLocked() <= size_t(idle)) {
            wake.notify_one();
            return ticket;
        }
        if (live >= maxWorkers) return ticket;  // it waits for a busy worker
        // live is counted under the lock before the thread starts, so two posts cannot both pass
        // the maxWorkers bound.
        ++live;
    }
    if (startThread()) return ticket;
    // No thread for a job that no worker could start: refused, unless a worker
    // freed meanwhile has taken it.
    return withdraw(ticket) ? 0 : ticket;
}

// Searches the queue by ticket; false when a worker already took the job or stop() dropped it.
bool BetfairOrderWorkers::withdraw(uint64_t ticket) {
    std::function<void()> body;
    {
        std::lock_guard<std::mutex> guard(mutex);
        auto found = queue.begin();
        while (found != queue.end() && found->ticket != ticket) ++found;
        if (found == queue.end()) return false;
        body = std::move(found->body);
        queue.erase(found);
    }
    // What the job held is released outside the lock.
    return true;
}

bool BetfairOrderWorkers::stop(std::chrono::milliseconds wait) {
    std::deque<Job> dropped;
    {
        std::lock_guard<std::mutex> guard(mutex);
        stopping = true;
        // The queue is swapped out under the lock and cleared after it, so the dropped jobs'
        // captures are destroyed without the pool's lock held.
        dropped.swap(queue);
        wake.notify_all();
    }
    dropped.clear();
    std::unique_lock<std::mutex> lock(mutex);
    // Busy workers end when their current job returns, since run() checks stopping before taking
    // another; the result tells whether live reached 0 within wait.
    return stopped.wait_for(lock, wait, [this] { return live == 0; });
}

// Only clears stopping; threads ended by stop() are not brought back, and later posts start new
// ones as needed.
void BetfairOrderWorkers::restart() {
    std::lock_guard<std::mutex> guard(mutex);
    stopping = false;
}

int BetfairOrderWorkers::threadsLive() const {
    std::lock_guard<std::mutex> guard(mutex);
    return live;
}

int BetfairOrderWorkers::queuedJobs() const {
    std::lock_guard<std::mutex> guard(mutex);
    return static_cast<int>(queue.size());
}

bool BetfairOrderWorkers::startThread() {
    Launcher start;
    {
        std::lock_guard<std::mutex> guard(mutex);
        // The launcher is copied under the lock, so setLauncher may replace it while this thread
        // is started with the lock released.
        start = launcher;
    }
    if (start && start("qln-order", [this] { run(); })) return true;
    std::lock_guard<std::mutex> guard(mutex);
    // The caller raised live before calling; a failed start lowers it and signals stopped so
    // stop() and the destructor check again.
    --live;
    stopped.notify_all();
    return false;
}

void BetfairOrderWorkers::run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        auto next = queue.end();
        // idle counts this thread while it waits, and post() compares that count with the
        // startable jobs before starting a thread.
        while (!stopping && (next = firstStartableLocked()) == queue.end()) {
            ++idle;
            wake.wait(lock);
            --idle;
        }
        if (stopping) break;
        Job job = std::move(*next);
        queue.erase(next);
        // The job is counted for its key before the lock is released, so other workers keep to the
        // key's bound while it runs.
        ++runningByKey[job.key];
        // Another job may start too: an idle worker takes it.
        if (idle > 0 && startableLocked() > 0) wake.notify_one();
        lock.unlock();
        job.body();
        job.body = nullptr;  // what the job held (the client) goes before it counts as done
        lock.lock();
        // A key is erased when its count reaches zero, so runningByKey holds only keys with jobs
        // running.
        if (--runningByKey[job.key] <= 0) runningByKey.erase(job.key);
    }
    --live;
    stopped.notify_all();
}
