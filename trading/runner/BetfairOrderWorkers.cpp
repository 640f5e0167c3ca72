#include "trading/runner/BetfairOrderWorkers.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "foundation/vornThread.h"
#include "foundation/vornXMLDoc.h"

BetfairOrderWorkers& BetfairOrderWorkers::instance() {
    // Never destroyed: idle workers still wait on its lock while the process exits.
    static BetfairOrderWorkers* pool =
        new BetfairOrderWorkers(kFewestWorkers, kPerMarket, kQueuedPerMarket, kQueued, nullptr);
    return *pool;
}

BetfairOrderWorkers::BetfairOrderWorkers(int workers, int perKey, int queuedPerKey, int queued,
                                         Launcher launcher, std::chrono::milliseconds quiet)
    : perKey(perKey > 0 ? perKey : 1),
      queuedPerKey(queuedPerKey > 0 ? size_t(queuedPerKey) : 0),
      queuedMax(queued > 0 ? size_t(queued) : 0),
      idleWorkers(quiet),
      maxWorkers(workers > 0 ? workers : 1),
      launcher(launcher ? std::move(launcher) : Launcher(vornStartNewThread)) {}

BetfairOrderWorkers::~BetfairOrderWorkers() {
    stop(std::chrono::milliseconds(0));
    std::unique_lock<std::mutex> lock(mutex);
    stopped.wait(lock, [this] { return live == 0; });
}

void BetfairOrderWorkers::setLauncher(Launcher replacement) {
    std::lock_guard<std::mutex> guard(mutex);
    launcher = replacement ? std::move(replacement) : Launcher(vornStartNewThread);
}

int BetfairOrderWorkers::start(int workers) {
    {
        std::lock_guard<std::mutex> guard(mutex);
        maxWorkers = workers > 0 ? workers : 1;
        idleWorkers.wakeAll();  // workers beyond the number end
    }
    return prestart();
}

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

int BetfairOrderWorkers::shareLocked() const {
    return std::max(1, maxWorkers / 8);
}

bool BetfairOrderWorkers::admitLocked(const Job& job, Running& counts) const {
    const int slot = job.priority == Priority::Urgent ? 1 : 0;
    auto found = counts.byKey.find(job.key);
    const std::array<int, 2> ofKey = found == counts.byKey.end() ? std::array<int, 2>{0, 0} : found->second;
    if (ofKey[size_t(slot)] >= perKey) return false;
    const bool first = ofKey[0] + ofKey[1] == 0;
    if (!first && counts.beyondFirst[slot] >= shareLocked()) return false;
    ++counts.byKey[job.key][size_t(slot)];
    if (!first) ++counts.beyondFirst[slot];
    return true;
}

std::vector<std::deque<BetfairOrderWorkers::Job>::iterator> BetfairOrderWorkers::startableLocked(size_t most) {
    // Each job admitted counts as running for the ones after it, so a key's
    // queued jobs past its bound (or its priority's share) are skipped.
    std::vector<std::deque<Job>::iterator> startable;
    Running counts = running;
    for (Priority priority : {Priority::Urgent, Priority::Routine}) {
        for (auto job = queue.begin(); job != queue.end() && startable.size() < most; ++job)
            if (job->priority == priority && admitLocked(*job, counts)) startable.push_back(job);
    }
    return startable;
}

size_t BetfairOrderWorkers::queuedLocked(const std::string& key, Priority priority) const {
    return size_t(std::count_if(queue.begin(), queue.end(),
                                [&](const Job& job) { return job.priority == priority && job.key == key; }));
}

size_t BetfairOrderWorkers::queuedLocked(Priority priority) const {
    return size_t(std::count_if(queue.begin(), queue.end(), [&](const Job& job) { return job.priority == priority; }));
}

uint64_t BetfairOrderWorkers::post(const std::string& key, std::function<void()> job, Priority priority) {
    if (!job) return 0;
    uint64_t ticket = 0;
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (stopping) return 0;
        const bool roomToWait = queuedLocked(key, priority) < queuedPerKey && queuedLocked(priority) < queuedMax;
        ticket = ++lastTicket;
        queue.push_back({ticket, key, priority, std::move(job)});
        const std::vector<std::deque<Job>::iterator> startable =
            startableLocked(std::numeric_limits<size_t>::max());
        // Threads not running a job take one before they wait (a thread just
        // started too), and threads not yet started may start.
        const size_t notBusy = size_t(std::max(0, live - busy));
        const size_t workersFree = notBusy + size_t(std::max(0, maxWorkers - live));
        const auto place = std::find_if(startable.begin(), startable.end(),
                                        [ticket](const std::deque<Job>::iterator& each) { return each->ticket == ticket; });
        const bool startsNow = place != startable.end() && size_t(place - startable.begin()) < workersFree;
        if (!startsNow && !roomToWait) {
            queue.pop_back();
            return 0;
        }
        if (startable.empty()) return ticket;  // it waits for its own market's calls
        idleWorkers.wakeOne();
        if (startable.size() <= notBusy) return ticket;
        if (live >= maxWorkers) return ticket;  // it waits for a busy worker
        ++live;
    }
    if (startThread()) return ticket;
    // No thread for a job that no worker could start: refused, unless a worker
    // freed meanwhile has taken it.
    return withdraw(ticket) ? 0 : ticket;
}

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
        dropped.swap(queue);
        idleWorkers.wakeAll();
    }
    dropped.clear();
    std::unique_lock<std::mutex> lock(mutex);
    return stopped.wait_for(lock, wait, [this] { return live == 0; });
}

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

int BetfairOrderWorkers::pending() const {
    std::lock_guard<std::mutex> guard(mutex);
    return static_cast<int>(queue.size()) + busy;
}

int BetfairOrderWorkers::workers() const {
    std::lock_guard<std::mutex> guard(mutex);
    return maxWorkers;
}

int BetfairOrderWorkers::share() const {
    std::lock_guard<std::mutex> guard(mutex);
    return shareLocked();
}

bool BetfairOrderWorkers::startThread() {
    Launcher start;
    {
        std::lock_guard<std::mutex> guard(mutex);
        start = launcher;
    }
    if (start && start("qln-order", [this] { run(); })) return true;
    std::lock_guard<std::mutex> guard(mutex);
    --live;
    stopped.notify_all();
    return false;
}

void BetfairOrderWorkers::run() {
    std::unique_lock<std::mutex> lock(mutex);
    bool warm = false;  // ran a job
    for (;;) {
        std::vector<std::deque<Job>::iterator> next;
        while (!stopping && live <= maxWorkers && (next = startableLocked(1)).empty()) {
            if (idleWorkers.wait(lock, warm)) continue;
            // Quiet since its last job: a new thread takes its place.
            const Launcher start = launcher;
            if (vornIdleStack::handOver(lock, [&] { return start && start("qln-order", [this] { run(); }); }))
                return;
        }
        if (stopping || live > maxWorkers) break;
        Job job = std::move(*next.front());
        queue.erase(next.front());
        const size_t slot = job.priority == Priority::Urgent ? 1 : 0;
        warm = true;
        ++busy;
        std::array<int, 2>& ofKey = running.byKey[job.key];
        const bool beyondFirst = ofKey[0] + ofKey[1] > 0;
        ++ofKey[slot];
        if (beyondFirst) ++running.beyondFirst[slot];
        // Another job may start too: an idle worker takes it.
        if (!startableLocked(1).empty()) idleWorkers.wakeOne();
        lock.unlock();
        job.body();
        job.body = nullptr;  // what the job held (the client) goes before it counts as done
        // Parse storage kept for a next document would be held while the worker
        // waits, by each of the pool's workers: it is given back with the job.
        vornXMLDoc::releaseThreadStorage();
        lock.lock();
        --busy;
        if (beyondFirst) --running.beyondFirst[slot];
        std::array<int, 2>& after = running.byKey[job.key];
        --after[slot];
        if (after[0] + after[1] <= 0) running.byKey.erase(job.key);
    }
    --live;
    stopped.notify_all();
}
