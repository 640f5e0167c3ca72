#include "trading/runner/BetfairRunnerWorkers.h"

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
        new BetfairRunnerWorkers(kMaxThreads, vornStartNewThread, reportToMessageLog);
    return *pool;
}

BetfairRunnerWorkers::BetfairRunnerWorkers(int maxThreads, Launcher launcher, Reporter reporter,
                                           std::chrono::milliseconds quiet)
    : maxThreads(maxThreads > 0 ? maxThreads : 1),
      launcher(std::move(launcher)),
      reporter(std::move(reporter)),
      idle(quiet) {}

BetfairRunnerWorkers::~BetfairRunnerWorkers() {
    std::unique_lock<std::mutex> lock(mutex);
    stopping = true;
    idle.wakeAll();
    stopped.wait(lock, [this] { return live == 0; });
    pendingJobs.fetch_sub(static_cast<int>(jobs.size()));
    jobs.clear();
}

int BetfairRunnerWorkers::prestart() {
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            if (stopping || live >= maxThreads) return live;
            ++live;
        }
        if (!startThread()) return threadsLive();
    }
}

void BetfairRunnerWorkers::post(std::function<void()> job) {
    if (!job) return;
    pendingJobs.fetch_add(1);
    postedJobs.fetch_add(1);
    {
        std::lock_guard<std::mutex> guard(mutex);
        jobs.push_back(std::move(job));
        idle.wakeOne();
    }
    startThreadIfNeeded(false);
}

void BetfairRunnerWorkers::retry() {
    startThreadIfNeeded(true);
}

int BetfairRunnerWorkers::threadsLive() const {
    std::lock_guard<std::mutex> guard(mutex);
    return live;
}

bool BetfairRunnerWorkers::startThread() {
    if (launcher && launcher("qln-automation", [this] { run(); })) {
        startedThreads.fetch_add(1);
        std::lock_guard<std::mutex> guard(mutex);
        failureReported = false;
        return true;
    }
    size_t waiting = 0;
    bool report = false;
    {
        std::lock_guard<std::mutex> guard(mutex);
        --live;
        stopped.notify_all();
        waiting = jobs.size();
        report = !failureReported;
        failureReported = true;
    }
    failedLaunches.fetch_add(1);
    // Said once: every later failure before a thread starts again is the same news.
    if (report && reporter)
        reporter("No automation thread could be started; " + std::to_string(waiting) +
                 " automation job(s) wait for the next try.");
    return false;
}

void BetfairRunnerWorkers::startThreadIfNeeded(bool onlyWhenNoneRuns) {
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (stopping || jobs.empty()) return;
        // Jobs beyond the threads already waiting for one need another thread.
        const bool needed = onlyWhenNoneRuns ? live == 0 : jobs.size() > idle.size() && live < maxThreads;
        if (!needed) return;
        ++live;  // counted before it starts, so that two callers do not both start one for one job
    }
    startThread();
}

void BetfairRunnerWorkers::run() {
    std::unique_lock<std::mutex> lock(mutex);
    bool warm = false;  // ran a job
    for (;;) {
        while (jobs.empty() && !stopping) {
            if (idle.wait(lock, warm)) continue;
            // Quiet since its last job: a new thread takes its place.
            const auto start = [this] { return launcher && launcher("qln-automation", [this] { run(); }); };
            if (vornIdleStack::handOver(lock, start)) return;
        }
        if (stopping) break;
        warm = true;
        std::function<void()> job = std::move(jobs.front());
        jobs.pop_front();
        lock.unlock();
        job();
        job = nullptr;  // what the job held (its runner) is released before it counts as done
        lock.lock();
        pendingJobs.fetch_sub(1);
    }
    --live;
    stopped.notify_all();
}
