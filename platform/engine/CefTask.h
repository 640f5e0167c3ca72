// Tasks on the engine's named threads: the task interface (CefTask), posting
// (CefPostTask, CefPostDelayedTask), the question "am I on that thread?"
// (CefCurrentlyOn), and the switch between this build's two ways of running
// them (CefEngineThreads).
//
// Deterministic mode (the default, for tests): nothing runs by itself. Posted
// tasks wait in their thread's queue until a test calls
// CefEngineThreads::RunPendingTasks(id), which runs the due tasks on the calling
// thread; while they run, CefCurrentlyOn(id) is true there. Tests step the
// engine this way and see every callback in order.
//
// Real-threads mode (the program): StartThreads() gives every thread id except
// the UI thread one std::thread that runs its queue; the UI queue is run by
// whoever runs the UI thread (RunPendingTasks(TID_UI), or the UI run loop
// below), except TID_FILE_USER_BLOCKING, which is a pool for work that may
// block long (a network call): its tasks may run at once and in any order, and
// CefCurrentlyOn(TID_FILE_USER_BLOCKING) is true on each of its threads.
// Short disk reads that a page waits for go to TID_FILE_USER_VISIBLE instead,
// so they never queue behind a pool that long calls hold.
//
// The blocking pool's places. A running task holds one place, of one of three
// kinds, each with its own bound, so no kind of work can take another's:
// - kBlockingWorkers shared places: a task of no lane, and a later task of a
//   standing lane that already has one running (one lane may queue behind
//   itself, never behind another);
// - kStandingLaneThreads places for the standing lanes (the program's few
//   fixed ones: settings files, session, menus): such a lane with nothing
//   running starts its task at once on one of them (on a shared place when all
//   are taken), however many item lanes are busy;
// - kItemLaneThreads places for the item lanes (one of many of a kind: one per
//   market): an item lane runs one task at a time, on one of these places, and
//   never takes a shared or standing place; when all are taken its task waits
//   for one (the work of an item lane is to bound its own waits, so a place
//   comes back in bounded time). A task posted while every item place is
//   taken has one given up for it: the running item task that started first
//   and has not been given up yet, whose lane named a way to give it up
//   (CefBlockingLane::giveUp, called once, on the posting thread); it is to
//   end soon, and its place goes to the waiting task. So a new item (a
//   market's opening) never waits behind item lanes that hang.
// Every lane, standing or item, holds at most 1 + kLaneWaiting tasks, running
// and waiting together: a task posted beyond that is refused
// (CefPostBlockingTask returns false and the task never runs), for its poster
// to answer at once. So what one lane's work may keep waiting (and its
// callers' connections with it) is bounded, whether its calls hang on the
// network or on a slow disk. And the lanes together keep at most
// kMostWaiting tasks waiting behind another of their lane: one more such task
// is refused too, so any number of lanes busy at once keep a bounded share
// of what waits (a lane's first task is never refused for it: a new market's
// opening goes through however many others hang).
// The pool has a thread for every place that may be held (at most
// kMaxBlockingThreads, started as they are first needed and kept until
// StopThreads), so a task that may start never waits for a thread.
//
// Any thread of the engine that has waited kQuietMs with no task since its
// last one hands its place to a new thread and ends (the pool keeps its
// number of threads): the freed blocks its allocator cache kept (counted as
// in use until the thread ends) go back. A task posted meanwhile waits for
// the new thread's start.
//
// StopThreads() ends and joins them (a running task first ends); tasks still
// queued are dropped.
//
// The UI thread's queue also carries the windowing layer's work (platform/ui:
// calls performed on the main thread, timers), posted with PostPlatformSource.
// The engine's own loop (RunUILoop with kAllSources) runs both kinds; an
// application that runs its own loop and pumps the engine runs only the
// platform sources in its loop and the engine's tasks in slices
// (RunDueUIWork(kEngineTasks)). The UI-post observer is told of every engine
// task posted to the UI thread, so such a pump knows when work is waiting.
//
// Ownership: a posted task is held (one reference) until it has run or was
// dropped. Threads: every function may be called on any thread, except that
// the UI loop functions run work on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/engine/CefBase.h"

enum cef_thread_id_t {
    TID_UI = 0,
    TID_FILE_BACKGROUND,
    TID_FILE_USER_VISIBLE,
    TID_FILE_USER_BLOCKING,
    TID_PROCESS_LAUNCHER,
    TID_IO,
    TID_RENDERER,
};

constexpr int kCefThreadCount = TID_RENDERER + 1;

class CefTask : public CefBaseRefCounted {
public:
    virtual void Execute() = 0;
};

// Queues `task` for the thread; false for a null task or an unknown id.
bool CefPostTask(cef_thread_id_t threadId, CefRefPtr<CefTask> task);
// The lane of a blocking task (see above): what it waits on, by name, and its
// kind. An empty name is no lane, whatever the kind.
enum class CefLaneKind { kNone, kStanding, kItem };
struct CefBlockingLane {
    std::string name;
    CefLaneKind kind = CefLaneKind::kNone;
    // An item lane's: ends the task's waits early when its place is wanted
    // (see above); null when the task cannot be given up.
    std::function<void()> giveUp;
};
// Queues `task` for TID_FILE_USER_BLOCKING in `lane`; false for a null task,
// or when `lane` holds its most already (see above).
bool CefPostBlockingTask(const CefBlockingLane& lane, CefRefPtr<CefTask> task);
// Queues `task` to run once `delay_ms` milliseconds (real time) have passed.
bool CefPostDelayedTask(cef_thread_id_t threadId, CefRefPtr<CefTask> task, int64_t delay_ms);
// True while the calling thread runs tasks of `threadId`.
bool CefCurrentlyOn(cef_thread_id_t threadId);
// A task that runs `closure` once.
CefRefPtr<CefTask> CefCreateClosureTask(std::function<void()> closure);

class CefEngineThreads {
public:
    CefEngineThreads() = delete;

    // Real-threads mode: the blocking pool's places of each kind (see above;
    // kBlockingWorkers is also the threads it starts with) and its most threads.
    static constexpr int kBlockingWorkers = 4;
    static constexpr int kStandingLaneThreads = 4;
    static constexpr int kItemLaneThreads = 32;
    static constexpr int kMaxBlockingThreads = kBlockingWorkers + kStandingLaneThreads + kItemLaneThreads;
    // The most tasks a lane holds besides its first: one more is refused (see
    // CefPostBlockingTask).
    static constexpr int kLaneWaiting = 4;
    // The most tasks waiting behind another of their lane, all lanes together.
    static constexpr int kMostWaiting = 2 * kLaneWaiting;

    // How long a thread waits with no task after its last one before a new
    // thread takes its place (see above); SetQuietMs changes it (tests).
    static constexpr int64_t kQuietMs = 30000;
    static void SetQuietMs(int64_t ms);

    // Real-threads mode: starts the threads (no effect when they run).
    static void StartThreads();
    // Back to deterministic mode: ends and joins the threads; queued tasks are
    // dropped. Must not be called from a task.
    static void StopThreads();
    static bool ThreadsRunning();
    // Real-threads mode: queues `closure` for `threadId` and waits until it
    // has run (so has every task queued for that thread before it), at most
    // `timeout_ms`; true when it ran. Not on `threadId` itself. False at once
    // in deterministic mode, where nothing runs by itself.
    static bool RunAndWait(cef_thread_id_t threadId, std::function<void()> closure, int64_t timeout_ms);

    // Deterministic mode: runs the due tasks of `threadId` on the calling thread,
    // including those that they post to the same thread, and returns how many
    // ran. In real-threads mode it runs nothing (except for the UI thread).
    static size_t RunPendingTasks(cef_thread_id_t threadId);
    // Number of tasks waiting for `threadId`.
    static size_t PendingTaskCount(cef_thread_id_t threadId);
    // Drops every queued task of every thread.
    static void DropPendingTasks();

    // ---- the UI thread's run loop ------------------------------------------------
    // Kinds of work on the UI queue.
    enum Sources { kEngineTasks = 1, kPlatformSources = 2, kAllSources = 3 };

    // Queues windowing-layer work for the UI thread; it runs after `delay_ms`.
    // The UI-post observer is not told. False for a null task.
    static bool PostPlatformSource(CefRefPtr<CefTask> task, int64_t delay_ms);
    // Runs the work of `sources` on the calling thread as it falls due, waiting
    // in between, until QuitUILoop is called (from a task or another thread).
    // The calling thread counts as the UI thread meanwhile. A quit that came
    // before the loop started does not count.
    static void RunUILoop(int sources);
    // Makes the running UI loop return once its current item has finished.
    static void QuitUILoop();
    // Runs at most one due item of `sources`, waiting up to `timeout_ms` for one
    // to fall due (or for QuitUILoop); true when an item ran.
    static bool RunUIOnce(int sources, int64_t timeout_ms);
    // Runs the items of `sources` that are due now (those they post to the UI
    // thread included) and returns how many ran; never waits.
    static size_t RunDueUIWork(int sources);
    // Installs the function told of each engine task posted to the UI thread,
    // with the task's delay; null removes it. Called outside the queue's lock,
    // on the posting thread. Once SetUIPostObserver returns, no call of the
    // previous observer is running or will start.
    static void SetUIPostObserver(std::function<void(int64_t delay_ms)> observer);

    // The calling thread counts as `threadId` (for CefCurrentlyOn) until
    // UnbindCurrentThread; the engine binds its UI thread this way.
    static void BindCurrentThread(cef_thread_id_t threadId);
    static void UnbindCurrentThread();
};
