// client::MainMessageLoop: the one process-wide loop that runs the main thread
// (the engine's UI thread) until the shell quits, posts work to that thread and
// tells whether the caller is on it. Two variants, chosen at start-up:
// MainMessageLoopStd (the engine's own loop) and MainMessageLoopExternalPump
// (the application's run loop, with the engine's work done in slices).
//
// The constructor registers the object as the process-wide loop, the
// destructor clears that; Get() answers null before and after. Threads:
// PostTask, PostClosure, RunsTasksOnCurrentThread and Get on any thread; Run
// and Quit on the main thread.
#pragma once

#include <functional>

#include "platform/engine/CefTask.h"

namespace client {

class MainMessageLoop {
public:
    static MainMessageLoop* Get();

    MainMessageLoop(const MainMessageLoop&) = delete;
    MainMessageLoop& operator=(const MainMessageLoop&) = delete;
    virtual ~MainMessageLoop();

    // Runs until Quit; returns the exit code.
    virtual int Run() = 0;
    virtual void Quit() = 0;
    virtual void PostTask(CefRefPtr<CefTask> task) = 0;
    virtual bool RunsTasksOnCurrentThread() const = 0;

    // Posts `closure` as a task.
    void PostClosure(std::function<void()> closure);

protected:
    MainMessageLoop();
};

}  // namespace client
