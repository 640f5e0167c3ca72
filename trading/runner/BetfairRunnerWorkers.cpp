#include "trading/runner/BetfairRunnerWorkers.h"

#include <algorithm>
#include <utility>

#include "exchange/client/BetfairExchangeSeam.h"
#include "foundation/vornThread.h"

namespace {

void reportToMessageLog(const std::string& what) {
    if (std::shared_ptr<BetfairExchangeSeam> client = BetfairExchangeSeam::current())
        client->message("Automation", what, "red");
}

}  // namespace

BetfairRunnerWorkers& BetfairRunnerWorkers::instance() {
    // Never destroyed: idle workers still wait on its lock while the process exits.
    static BetfairRunnerWorkers* pool =
        new BetfairRunnerWorkers(kMaxThreads, vornStartThread, reportToMessageLog);
    return *pool;
}

BetfairRunnerWorkers& BetfairRunnerWorkers::orders() {
    static BetfairRunnerWorkers* pool =
        new BetfairRunnerWorkers(kMaxOrderThreads, vornStartThread, reportToMessageLog, kRoutineOrderThreads);
    return *pool;
}

BetfairRunnerWorkers::BetfairRunnerWorkers(int maxThreads, Launcher launcher, Reporter reporter,
                                           int routineThreads)
    : maxThreads(maxThreads > 0 ? maxThreads : 1),
      routineThreads(routineThreads > 0 && routineThreads < this->maxThreads ? routineThreads
                                                                             : this->maxThreads),
      launcher(std::move(launcher)),
      reporter(std::move(reporter)) {}

BetfairRunnerWorkers::~BetfairRunnerWorkers() {
    std::unique_lock<std::mutex> lock(mutex);
    stopping = true;
    wake.notify_all();
    stopped.wait(lock, [this] { return live == 0; });
    pendingJobs.fetch_sub(static_cast<int>(urgentJobs.size() + routineJobs.size()));
    urgentJobs.clear();
    routineJobs.clear();
}

void BetfairRunnerWorkers::post(std::function<void()> job, Lane lane, const std::string& key) {
    if (!job) return;
    pendingJobs.fetch_add(1);
    postedJobs.fetch_add(1);
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (lane == Lane::Urgent)
            urgentJobs.push_back({std::move(job), key});
        else
            routineJobs.push_back({std::move(job), std::string()});
        if (idle > 0) wake.notify_one();
    }
    startThreadIfNeeded(false);
}

bool BetfairRunnerWorkers::urgentKeyWaitingLocked() const {
    for (const Job& job : urgentJobs)
        if (!job.key.empty() && urgentRunning.count(job.key) == 0) return true;
    return false;
}

size_t BetfairRunnerWorkers::startableLocked() const {
    const size_t routineRoom = routineRunning < routineThreads ? size_t(routineThreads - routineRunning) : 0;
    return urgentJobs.size() + std::min(routineJobs.size(), routineRoom);
}

void BetfairRunnerWorkers::retry() {
    startThreadIfNeeded(true);
}

int BetfairRunnerWorkers::threadsLive() const {
    std::lock_guard<std::mutex> guard(mutex);
    return live;
}

void BetfairRunnerWorkers::startThreadIfNeeded(bool onlyWhenNoneRuns) {
    size_t waiting = 0;
    {
        std::lock_guard<std::mutex> guard(mutex);
        const size_t startable = startableLocked();
        if (stopping || startable == 0) return;
        // Jobs beyond the threads already waiting for one need another thread.
        // Beyond maxThreads only for an urgent job whose market has none running.
        const bool needed = onlyWhenNoneRuns ? live == 0
                                             : startable > static_cast<size_t>(idle) &&
                                                   (live < maxThreads || urgentKeyWaitingLocked());
        if (!needed) return;
        ++live;  // counted before it starts, so that two callers do not both start one for one job
        waiting = urgentJobs.size() + routineJobs.size();
    }
    if (launcher && launcher("qln-automation", [this] { run(); })) {
        startedThreads.fetch_add(1);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(mutex);
        --live;
        stopped.notify_all();
    }
    failedLaunches.fetch_add(1);
    if (reporter)
        reporter("No automation thread could be started; " + std::to_string(waiting) +
                 " automation job(s) wait for the next try.");
}

void BetfairRunnerWorkers::run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        // A thread beyond maxThreads ends instead of waiting for work.
        while (startableLocked() == 0 && !stopping && live <= maxThreads) {
            ++idle;
            wake.wait(lock);
            --idle;
        }
        if (stopping || startableLocked() == 0) break;
        const bool urgent = !urgentJobs.empty();
        Job job;
        if (urgent) {
            // An urgent job whose market has none running goes first; else the oldest.
            auto chosen = std::find_if(urgentJobs.begin(), urgentJobs.end(), [this](const Job& each) {
                return !each.key.empty() && urgentRunning.count(each.key) == 0;
            });
            if (chosen == urgentJobs.end()) chosen = urgentJobs.begin();
            job = std::move(*chosen);
            urgentJobs.erase(chosen);
            if (!job.key.empty()) ++urgentRunning[job.key];
        } else {
            job = std::move(routineJobs.front());
            routineJobs.pop_front();
            ++routineRunning;
        }
        lock.unlock();
        // Another market's urgent job may still wait: it gets a thread of its own.
        if (urgent) startThreadIfNeeded(false);
        job.body();
        job.body = nullptr;  // what the job held (its runner) is released before it counts as done
        lock.lock();
        if (!urgent) --routineRunning;
        if (urgent && !job.key.empty() && --urgentRunning[job.key] == 0) urgentRunning.erase(job.key);
        pendingJobs.fetch_sub(1);
    }
    --live;
    stopped.notify_all();
}
