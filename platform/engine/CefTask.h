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
// whoever runs the UI thread (RunPendingTasks(TID_UI), later the message loop).
// StopThreads() ends and joins them; tasks still queued are dropped.
//
// Ownership: a posted task is held (one reference) until it has run or was
// dropped. Threads: every function may be called on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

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
// Queues `task` to run once `delay_ms` milliseconds (real time) have passed.
bool CefPostDelayedTask(cef_thread_id_t threadId, CefRefPtr<CefTask> task, int64_t delay_ms);
// True while the calling thread runs tasks of `threadId`.
bool CefCurrentlyOn(cef_thread_id_t threadId);
// A task that runs `closure` once.
CefRefPtr<CefTask> CefCreateClosureTask(std::function<void()> closure);

class CefEngineThreads {
public:
    CefEngineThreads() = delete;

    // Real-threads mode: starts the threads (no effect when they run).
    static void StartThreads();
    // Back to deterministic mode: ends and joins the threads; queued tasks are
    // dropped. Must not be called from a task.
    static void StopThreads();
    static bool ThreadsRunning();

    // Deterministic mode: runs the due tasks of `threadId` on the calling thread,
    // including those that they post to the same thread, and returns how many
    // ran. In real-threads mode it runs nothing (except for the UI thread).
    static size_t RunPendingTasks(cef_thread_id_t threadId);
    // Number of tasks waiting for `threadId`.
    static size_t PendingTaskCount(cef_thread_id_t threadId);
    // Drops every queued task of every thread.
    static void DropPendingTasks();
};
