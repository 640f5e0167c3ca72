#include "platform/engine/CefTask.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/vornXMLDoc.h"

namespace {

using Clock = std::chrono::steady_clock;

struct QueuedTask {
    CefRefPtr<CefTask> task;
    Clock::time_point due;
    bool platform = false;  // windowing-layer work (PostPlatformSource)
    CefBlockingLane lane;   // blocking work: what it waits on (empty name: none named)
};

// The blocking pool's places (see CefTask.h); kNone: none may be taken now.
enum class Place { kNone, kShared, kStanding, kItem };

// Running tasks by the place they hold.
struct Places {
    int shared = 0;
    int standing = 0;
    int item = 0;
    int& operator[](Place place) {
        return place == Place::kItem ? item : place == Place::kStanding ? standing : shared;
    }
};

// An item task running on an item place, and how it may be given up.
struct RunningItem {
    uint64_t number;
    std::function<void()> giveUp;
    bool givenUp = false;
};

// Each queue has its own wake-up, so a post wakes only the threads that run
// that queue (not every engine thread).
struct ThreadQueue {
    std::deque<QueuedTask> tasks;
    std::vector<std::thread> workers;
    std::condition_variable wake;
    bool stop = false;
    // The blocking pool's bookkeeping (real-threads mode): tasks running, by
    // place and by lane, and threads waiting for a task.
    Places busy;
    int idle = 0;
    std::map<std::string, int> laneRunning;
    // Item tasks running, the first started first.
    std::deque<RunningItem> items;
    uint64_t itemsStarted = 0;
};

// The thread ids served by more than one thread in real-threads mode: blocking
// work (a call that may wait long on the network or the disk) runs there so the
// IO thread never waits for it. Their tasks may run at once, in any order.
int workerCount(int id) {
    return id == TID_FILE_USER_BLOCKING ? CefEngineThreads::kBlockingWorkers : 1;
}

// The queues of every thread id under one lock. Never destroyed, so a task
// posted while the process exits finds it intact.
struct Engine {
    std::mutex lock;
    ThreadQueue queues[kCefThreadCount];
    bool threadsRunning = false;
    bool uiQuit = false;  // set by QuitUILoop, cleared when a UI loop starts or ends
};

// The UI-post observer; calls are serialised by their own lock so that
// SetUIPostObserver can wait for a running call.
struct Observer {
    std::mutex lock;
    std::function<void(int64_t)> function;
};

Observer& observer() {
    static Observer* instance = new Observer();
    return *instance;
}

Engine& engine() {
    static Engine* instance = new Engine();
    return *instance;
}

thread_local int currentThreadId = -1;

class ClosureTask : public CefTask {
public:
    explicit ClosureTask(std::function<void()> body) : closure(std::move(body)) {}
    void Execute() override {
        if (closure) closure();
    }

private:
    std::function<void()> closure;
    IMPLEMENT_REFCOUNTING(ClosureTask);
};

bool validId(int id) {
    return id >= 0 && id < kCefThreadCount;
}

// ---- the blocking pool's lanes ---------------------------------------------------

// The place a due task may start on now, given the places taken and whether a
// task of its lane runs; kNone when it must wait.
Place placeFor(const QueuedTask& queued, bool laneBusy, const Places& taken) {
    const bool named = !queued.lane.name.empty();
    if (named && queued.lane.kind == CefLaneKind::kItem)
        return !laneBusy && taken.item < CefEngineThreads::kItemLaneThreads ? Place::kItem : Place::kNone;
    if (named && queued.lane.kind == CefLaneKind::kStanding && !laneBusy &&
        taken.standing < CefEngineThreads::kStandingLaneThreads)
        return Place::kStanding;
    return taken.shared < CefEngineThreads::kBlockingWorkers ? Place::kShared : Place::kNone;
}

bool laneRunning(const ThreadQueue& queue, const QueuedTask& queued) {
    return !queued.lane.name.empty() && queue.laneRunning.count(queued.lane.name) != 0;
}

// True when `queued` waits behind another task of its lane: one running, or
// one queued before it whose lane is among `lanes`.
bool behindItsLane(const ThreadQueue& queue, const QueuedTask& queued, const std::vector<const std::string*>& lanes) {
    return laneRunning(queue, queued) ||
           (!queued.lane.name.empty() && std::any_of(lanes.begin(), lanes.end(), [&](const std::string* name) {
                return *name == queued.lane.name;
            }));
}

// How many of the due tasks could start now, each on a place of its own. Engine
// lock held.
size_t startableNow(const ThreadQueue& queue) {
    const auto now = Clock::now();
    Places taken = queue.busy;
    std::vector<const std::string*> lanes;  // lanes a counted task has taken
    size_t count = 0;
    for (const QueuedTask& queued : queue.tasks) {
        if (queued.due > now) continue;
        const Place place = placeFor(queued, behindItsLane(queue, queued, lanes), taken);
        if (place == Place::kNone) continue;
        ++taken[place];
        if (!queued.lane.name.empty()) lanes.push_back(&queued.lane.name);
        ++count;
    }
    return count;
}

// Takes the first due task that may start, and the place it starts on; false
// when none. `next` receives the earliest due time of the tasks not yet due.
// Engine lock held.
bool takeStartable(ThreadQueue& queue, QueuedTask& taken, Place& place, Clock::time_point& next) {
    const auto now = Clock::now();
    next = Clock::time_point::max();
    for (auto it = queue.tasks.begin(); it != queue.tasks.end(); ++it) {
        if (it->due > now) {
            next = std::min(next, it->due);
            continue;
        }
        place = placeFor(*it, laneRunning(queue, *it), queue.busy);
        if (place == Place::kNone) continue;
        taken = std::move(*it);
        queue.tasks.erase(it);
        return true;
    }
    return false;
}

// How long a thread of the engine waits with no task after its last one
// before a new thread takes its place (CefEngineThreads::SetQuietMs).
std::atomic<int64_t> quietMs{CefEngineThreads::kQuietMs};

Clock::time_point quietEnd() {
    return Clock::now() + std::chrono::milliseconds(quietMs.load());
}

void waitUntil(ThreadQueue& queue, std::unique_lock<std::mutex>& guard, Clock::time_point until) {
    if (until == Clock::time_point::max())
        queue.wake.wait(guard);
    else
        queue.wake.wait_until(guard, until);
}

// On a thread of `queue` quiet since its last task, at `quiet` (engine lock
// held): a new thread running `main` takes its place among the queue's
// workers, and this one, let go, ends and gives back the freed blocks its
// allocator cache kept (see vornIdleStack). False when none could start:
// this one goes on, and tries again after another quiet period.
template <typename Main>
bool handOver(ThreadQueue& queue, Clock::time_point& quiet, Main main) {
    if (Clock::now() < quiet) return false;
    quiet = quietEnd();
    const auto self = std::find_if(queue.workers.begin(), queue.workers.end(), [](const std::thread& worker) {
        return worker.get_id() == std::this_thread::get_id();
    });
    if (self == queue.workers.end()) return false;
    try {
        std::thread next(main);
        self->detach();
        *self = std::move(next);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// The name debuggers and sanitizer reports show for a thread of `id`.
void nameThread(int id) {
    static const char* const names[kCefThreadCount] = {
        "qln-ui", "qln-file", "qln-visible", "qln-blocking", "qln-launcher", "qln-io", "qln-renderer"};
    pthread_setname_np(pthread_self(), names[id]);
}

void runBlockingThread() {
    currentThreadId = TID_FILE_USER_BLOCKING;
    nameThread(TID_FILE_USER_BLOCKING);
    Engine& all = engine();
    std::unique_lock<std::mutex> guard(all.lock);
    ThreadQueue& queue = all.queues[TID_FILE_USER_BLOCKING];
    Clock::time_point quiet = Clock::time_point::max();  // none until its first task
    while (!queue.stop) {
        QueuedTask queued;
        Place place = Place::kNone;
        Clock::time_point next;
        if (!takeStartable(queue, queued, place, next)) {
            if (handOver(queue, quiet, runBlockingThread)) return;
            ++queue.idle;
            waitUntil(queue, guard, std::min(next, quiet));
            --queue.idle;
            continue;
        }
        const std::string& lane = queued.lane.name;
        ++queue.busy[place];
        if (!lane.empty()) ++queue.laneRunning[lane];
        const uint64_t item = place == Place::kItem ? ++queue.itemsStarted : 0;
        if (item != 0) queue.items.push_back(RunningItem{item, std::move(queued.lane.giveUp)});
        guard.unlock();
        queued.task->Execute();
        queued.task = nullptr;
        // The pool keeps its threads for good: parse storage the task's
        // documents left is given back rather than held while the thread waits.
        vornXMLDoc::releaseThreadStorage();
        guard.lock();
        --queue.busy[place];
        if (!lane.empty() && --queue.laneRunning[lane] == 0) queue.laneRunning.erase(lane);
        if (item != 0)
            queue.items.erase(std::find_if(queue.items.begin(), queue.items.end(),
                                           [item](const RunningItem& each) { return each.number == item; }));
        // A place or a lane is free: a waiting task may start now.
        if (!queue.tasks.empty()) queue.wake.notify_all();
        quiet = quietEnd();
    }
}

// Starts another blocking thread when tasks that may start outnumber the
// waiting threads, up to kMaxBlockingThreads (one for every place). A thread
// that cannot be started leaves the task to the threads there are. Engine lock
// held.
void growBlockingPool(Engine& all) {
    ThreadQueue& queue = all.queues[TID_FILE_USER_BLOCKING];
    if (!all.threadsRunning || queue.stop) return;
    if (queue.workers.size() >= size_t(CefEngineThreads::kMaxBlockingThreads)) return;
    if (startableNow(queue) <= size_t(queue.idle)) return;
    try {
        queue.workers.emplace_back(runBlockingThread);
    } catch (const std::system_error&) {
        // The task waits for a thread of the pool.
    }
}

// The ways to give up the running item tasks that the waiting ones need the
// places of: for each item task that waits only for a place, beyond those
// given up already and still running, the first started not yet given up
// (marked given up here). Engine lock held; the caller calls them without it.
std::vector<std::function<void()>> itemsToGiveUp(ThreadQueue& queue) {
    std::vector<std::function<void()>> chosen;
    if (queue.busy.item < CefEngineThreads::kItemLaneThreads) return chosen;
    const auto now = Clock::now();
    std::vector<const std::string*> lanes;
    size_t waiting = 0;
    for (const QueuedTask& queued : queue.tasks) {
        if (queued.due > now || queued.lane.name.empty() || queued.lane.kind != CefLaneKind::kItem) continue;
        if (behindItsLane(queue, queued, lanes)) continue;
        lanes.push_back(&queued.lane.name);
        ++waiting;
    }
    size_t givenUp = 0;
    for (const RunningItem& running : queue.items) givenUp += running.givenUp ? 1 : 0;
    for (RunningItem& running : queue.items) {
        if (givenUp >= waiting) break;
        if (running.givenUp || !running.giveUp) continue;
        running.givenUp = true;
        chosen.push_back(running.giveUp);
        ++givenUp;
    }
    return chosen;
}

// The tasks a lane holds: running, and waiting in the queue. Engine lock held.
size_t laneHeld(const ThreadQueue& queue, const std::string& name) {
    const auto running = queue.laneRunning.find(name);
    size_t held = running == queue.laneRunning.end() ? 0 : size_t(running->second);
    for (const QueuedTask& queued : queue.tasks) held += queued.lane.name == name ? 1 : 0;
    return held;
}

// The queued tasks that wait behind another of their lane (running, or queued
// before them). Engine lock held.
size_t followersWaiting(const ThreadQueue& queue) {
    std::vector<const std::string*> lanes;  // lanes with a task queued first
    size_t count = 0;
    for (const QueuedTask& queued : queue.tasks) {
        if (queued.lane.name.empty()) continue;
        if (behindItsLane(queue, queued, lanes))
            ++count;
        else
            lanes.push_back(&queued.lane.name);
    }
    return count;
}

// A lane's task that the pool takes no more of (see CefTask.h): its lane holds
// its most, or it would wait behind another of its lane while the most such
// tasks wait already. Engine lock held.
bool laneFull(const ThreadQueue& queue, const CefBlockingLane& lane) {
    if (lane.kind == CefLaneKind::kNone || lane.name.empty()) return false;
    const size_t held = laneHeld(queue, lane.name);
    if (held > size_t(CefEngineThreads::kLaneWaiting)) return true;
    const QueuedTask follower{nullptr, Clock::now(), false, lane};
    return held > 0 && placeFor(follower, true, queue.busy) == Place::kNone &&
           followersWaiting(queue) >= size_t(CefEngineThreads::kMostWaiting);
}

bool post(cef_thread_id_t threadId, CefRefPtr<CefTask> task, int64_t delayMs, bool platform = false,
          const CefBlockingLane& lane = CefBlockingLane()) {
    if (!task || !validId(threadId)) return false;
    Engine& all = engine();
    std::vector<std::function<void()>> giveUps;
    {
        std::lock_guard<std::mutex> guard(all.lock);
        // A lane that holds its most already takes no more: what one lane (a
        // market, the settings files, the session, the menus) may keep
        // waiting, and its callers' places with it, is bounded.
        if (threadId == TID_FILE_USER_BLOCKING && laneFull(all.queues[threadId], lane)) return false;
        const auto due = Clock::now() + std::chrono::milliseconds(delayMs > 0 ? delayMs : 0);
        all.queues[threadId].tasks.push_back(QueuedTask{task, due, platform, lane});
        if (threadId == TID_FILE_USER_BLOCKING) {
            growBlockingPool(all);
            if (all.threadsRunning && lane.kind == CefLaneKind::kItem) giveUps = itemsToGiveUp(all.queues[threadId]);
        }
    }
    for (const auto& giveUp : giveUps) giveUp();
    // The UI queue may have several waiters (a run loop and RunUIOnce), and a
    // blocking thread that is free may not be allowed the task while another
    // is; the other worker queues' threads are alike, so one of them is enough.
    if (threadId == TID_UI || threadId == TID_FILE_USER_BLOCKING)
        all.queues[threadId].wake.notify_all();
    else
        all.queues[threadId].wake.notify_one();
    if (threadId == TID_UI && !platform) {
        Observer& watcher = observer();
        std::lock_guard<std::mutex> guard(watcher.lock);
        if (watcher.function) watcher.function(delayMs);
    }
    return true;
}

bool wanted(const QueuedTask& queued, int sources) {
    return (sources &
            (queued.platform ? CefEngineThreads::kPlatformSources : CefEngineThreads::kEngineTasks)) != 0;
}

// Takes the first due task of `id` (FIFO among due tasks) of the wanted
// sources; false when none is due. `next` receives the earliest due time of the
// waiting tasks of those sources.
bool takeDue(ThreadQueue& queue, CefRefPtr<CefTask>& task, Clock::time_point& next,
             int sources = CefEngineThreads::kAllSources) {
    const auto now = Clock::now();
    next = Clock::time_point::max();
    for (auto it = queue.tasks.begin(); it != queue.tasks.end(); ++it) {
        if (!wanted(*it, sources)) continue;
        if (it->due <= now) {
            task = it->task;
            queue.tasks.erase(it);
            return true;
        }
        if (it->due < next) next = it->due;
    }
    return false;
}

void runThread(int id) {
    currentThreadId = id;
    nameThread(id);
    Engine& all = engine();
    std::unique_lock<std::mutex> guard(all.lock);
    ThreadQueue& queue = all.queues[id];
    Clock::time_point quiet = Clock::time_point::max();  // none until its first task
    while (!queue.stop) {
        CefRefPtr<CefTask> task;
        Clock::time_point next;
        if (!takeDue(queue, task, next)) {
            if (handOver(queue, quiet, [id] { runThread(id); })) return;
            waitUntil(queue, guard, std::min(next, quiet));
            continue;
        }
        // A due task left for another worker of this queue (a delayed task that
        // came due while this one waited) is passed on.
        if (!queue.tasks.empty() && queue.workers.size() > 1) queue.wake.notify_one();
        guard.unlock();
        task->Execute();
        task.reset();
        guard.lock();
        quiet = quietEnd();
    }
}

}  // namespace

bool CefPostTask(cef_thread_id_t threadId, CefRefPtr<CefTask> task) {
    return post(threadId, task, 0);
}

bool CefPostBlockingTask(const CefBlockingLane& lane, CefRefPtr<CefTask> task) {
    return post(TID_FILE_USER_BLOCKING, task, 0, false, lane);
}

bool CefPostDelayedTask(cef_thread_id_t threadId, CefRefPtr<CefTask> task, int64_t delay_ms) {
    return post(threadId, task, delay_ms);
}

bool CefCurrentlyOn(cef_thread_id_t threadId) {
    return currentThreadId == threadId;
}

CefRefPtr<CefTask> CefCreateClosureTask(std::function<void()> closure) {
    return new ClosureTask(std::move(closure));
}

void CefEngineThreads::StartThreads() {
    Engine& all = engine();
    std::lock_guard<std::mutex> guard(all.lock);
    if (all.threadsRunning) return;
    all.threadsRunning = true;
    for (int id = 0; id < kCefThreadCount; ++id) {
        if (id == TID_UI) continue;
        all.queues[id].stop = false;
        for (int worker = 0; worker < workerCount(id); ++worker) {
            if (id == TID_FILE_USER_BLOCKING)
                all.queues[id].workers.emplace_back(runBlockingThread);
            else
                all.queues[id].workers.emplace_back(runThread, id);
        }
    }
}

void CefEngineThreads::StopThreads() {
    Engine& all = engine();
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> guard(all.lock);
        if (!all.threadsRunning) return;
        for (ThreadQueue& queue : all.queues) {
            queue.stop = true;
            for (std::thread& worker : queue.workers) workers.push_back(std::move(worker));
            queue.workers.clear();
        }
    }
    for (ThreadQueue& queue : all.queues) queue.wake.notify_all();
    for (std::thread& worker : workers) worker.join();
    {
        std::lock_guard<std::mutex> guard(all.lock);
        all.threadsRunning = false;
        for (ThreadQueue& queue : all.queues) queue.stop = false;
    }
    DropPendingTasks();
}

void CefEngineThreads::SetQuietMs(int64_t ms) {
    quietMs.store(ms);
}

bool CefEngineThreads::ThreadsRunning() {
    Engine& all = engine();
    std::lock_guard<std::mutex> guard(all.lock);
    return all.threadsRunning;
}

bool CefEngineThreads::RunAndWait(cef_thread_id_t threadId, std::function<void()> closure, int64_t timeout_ms) {
    if (!ThreadsRunning()) return false;
    struct Done {
        std::mutex lock;
        std::condition_variable changed;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    const bool posted = CefPostTask(threadId, CefCreateClosureTask([done, closure] {
                                        if (closure) closure();
                                        std::lock_guard<std::mutex> guard(done->lock);
                                        done->done = true;
                                        done->changed.notify_all();
                                    }));
    if (!posted) return false;
    std::unique_lock<std::mutex> guard(done->lock);
    return done->changed.wait_for(guard, std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0),
                                  [&] { return done->done; });
}

size_t CefEngineThreads::RunPendingTasks(cef_thread_id_t threadId) {
    if (!validId(threadId)) return 0;
    Engine& all = engine();
    const int previous = currentThreadId;
    currentThreadId = threadId;
    size_t count = 0;
    for (;;) {
        CefRefPtr<CefTask> task;
        {
            std::lock_guard<std::mutex> guard(all.lock);
            if (all.threadsRunning && threadId != TID_UI) break;
            Clock::time_point next;
            if (!takeDue(all.queues[threadId], task, next)) break;
        }
        task->Execute();
        ++count;
    }
    currentThreadId = previous;
    return count;
}

size_t CefEngineThreads::PendingTaskCount(cef_thread_id_t threadId) {
    if (!validId(threadId)) return 0;
    Engine& all = engine();
    std::lock_guard<std::mutex> guard(all.lock);
    return all.queues[threadId].tasks.size();
}

void CefEngineThreads::DropPendingTasks() {
    std::vector<QueuedTask> dropped;
    Engine& all = engine();
    std::lock_guard<std::mutex> guard(all.lock);
    for (ThreadQueue& queue : all.queues) {
        for (QueuedTask& task : queue.tasks) dropped.push_back(std::move(task));
        queue.tasks.clear();
    }
    // Released when `dropped` goes, after the lock_guard (declared later) is gone.
}

// ---- the UI thread's run loop --------------------------------------------------

bool CefEngineThreads::PostPlatformSource(CefRefPtr<CefTask> task, int64_t delay_ms) {
    return post(TID_UI, task, delay_ms, true);
}

void CefEngineThreads::RunUILoop(int sources) {
    Engine& all = engine();
    const int previous = currentThreadId;
    currentThreadId = TID_UI;
    std::unique_lock<std::mutex> guard(all.lock);
    all.uiQuit = false;
    while (!all.uiQuit) {
        CefRefPtr<CefTask> task;
        Clock::time_point next;
        if (!takeDue(all.queues[TID_UI], task, next, sources)) {
            if (next == Clock::time_point::max())
                all.queues[TID_UI].wake.wait(guard);
            else
                all.queues[TID_UI].wake.wait_until(guard, next);
            continue;
        }
        guard.unlock();
        task->Execute();
        task.reset();
        guard.lock();
    }
    all.uiQuit = false;
    guard.unlock();
    currentThreadId = previous;
}

void CefEngineThreads::QuitUILoop() {
    Engine& all = engine();
    {
        std::lock_guard<std::mutex> guard(all.lock);
        all.uiQuit = true;
    }
    all.queues[TID_UI].wake.notify_all();
}

bool CefEngineThreads::RunUIOnce(int sources, int64_t timeout_ms) {
    Engine& all = engine();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0);
    CefRefPtr<CefTask> task;
    {
        std::unique_lock<std::mutex> guard(all.lock);
        for (;;) {
            Clock::time_point next;
            if (takeDue(all.queues[TID_UI], task, next, sources)) break;
            if (all.uiQuit || Clock::now() >= deadline) return false;
            all.queues[TID_UI].wake.wait_until(guard, std::min(next, deadline));
        }
    }
    const int previous = currentThreadId;
    currentThreadId = TID_UI;
    task->Execute();
    task.reset();
    currentThreadId = previous;
    return true;
}

size_t CefEngineThreads::RunDueUIWork(int sources) {
    Engine& all = engine();
    const int previous = currentThreadId;
    currentThreadId = TID_UI;
    size_t count = 0;
    for (;;) {
        CefRefPtr<CefTask> task;
        {
            std::lock_guard<std::mutex> guard(all.lock);
            Clock::time_point next;
            if (!takeDue(all.queues[TID_UI], task, next, sources)) break;
        }
        task->Execute();
        ++count;
    }
    currentThreadId = previous;
    return count;
}

void CefEngineThreads::SetUIPostObserver(std::function<void(int64_t delay_ms)> function) {
    std::function<void(int64_t)> previous;
    Observer& watcher = observer();
    std::lock_guard<std::mutex> guard(watcher.lock);
    previous.swap(watcher.function);
    watcher.function = std::move(function);
    // `previous` was declared before the guard: it is destroyed after the lock
    // is released, so an observer holding references never dies under it.
}

void CefEngineThreads::BindCurrentThread(cef_thread_id_t threadId) {
    currentThreadId = validId(threadId) ? threadId : -1;
}

void CefEngineThreads::UnbindCurrentThread() {
    currentThreadId = -1;
}
