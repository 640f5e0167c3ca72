// vornJobThread: one kept thread that runs the jobs posted to it, one at a
// time, for work that comes on a timer (the exchange client's funds and orders
// polls). A job is handed to a thread that waits for it, so it never waits on
// a thread being made, and none is lost when the system has no thread to give
// at that moment.
//
// Allocator caches: a thread keeps the freed blocks of its allocator cache
// (counted as in use) until it ends. So once handOverMs (on vornClock's steady
// count) have passed since the thread took over, it starts, between two jobs,
// a fresh thread (vornStartNewThread) that takes its place, and ends: its cache
// goes back with it. When none can start it carries on itself and tries again
// after its next job.
//
// Lifetime: the thread holds the shared state, never the owner; what a job
// captured is let go as soon as it has run. stop() (or the destructor) ends
// the thread once the job it runs, if any, is done, without waiting for it: a
// job still running when the owner goes finishes on its own. A stopped object
// starts no thread again.
//
// Threads: every member may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class vornJobThread {
public:
    static constexpr int64_t kHandOverMs = 60000;

    explicit vornJobThread(const char* name, int64_t handOverMs = kHandOverMs);
    ~vornJobThread();
    vornJobThread(const vornJobThread&) = delete;
    vornJobThread& operator=(const vornJobThread&) = delete;

    // Starts the thread unless one serves already (a new one; a parked one,
    // vornStartThread, only when none can start). True when one serves.
    bool start();
    // Hands `job` to the thread, to run after the job it runs now, if any.
    // False, the job dropped, when none serves (never started, none could
    // start, or stopped) or another job still waits to be taken.
    bool post(std::function<void()> job);
    // The thread ends once its job is done; a job not yet taken is dropped.
    void stop();

    // Times the thread has handed its place to a fresh one.
    uint64_t handOvers() const;

private:
    struct State;
    static void serve(const std::shared_ptr<State>& state);
    // After a job: hands the place on when its time has come. True when a
    // fresh thread has taken it (the caller ends).
    static bool handOver(const std::shared_ptr<State>& state);
    const std::shared_ptr<State> state;
};
