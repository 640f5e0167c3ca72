/*
 * Keeps one thread that serves jobs and can replace itself with a fresh one. The owner and every
 * serving thread share one State, and its mutex guards the job slot and the flags. start() marks
 * the thread as serving and launches serve(). post() puts a job into the single slot and wakes the
 * thread. serve() waits, takes the job and runs it outside the lock, then asks handOver() whether
 * a successor should take its place. stop() sets the stopped flag, drops any waiting job and wakes
 * the thread so it returns.
 */
#include "foundation/vornJobThread.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include "foundation/vornClock.h"
#include "foundation/vornThread.h"

// Held through shared_ptr by the owner and by each serving thread's lambda, so a thread that is
// still finishing a job after the owner is destroyed keeps the state alive.
struct vornJobThread::State {
    // A null name becomes empty, so name.c_str() is always a valid string for the thread calls.
    State(const char* name, int64_t handOverMs) : name(name ? name : ""), handOverMs(handOverMs) {}

    const std::string name;
    const int64_t handOverMs;
    std::mutex mutex;
    std::condition_variable wake;
    // Under `mutex`: the job waiting to be taken, whether a thread serves (or
    // is being started), whether the owner stopped, when the serving thread
    // took over.
    std::function<void()> job;
    bool serving = false;
    bool stopped = false;
    int64_t takenMs = 0;
    // Atomic so that handOvers() can read it without taking the mutex.
    std::atomic<uint64_t> handOvers{0};
};

vornJobThread::vornJobThread(const char* name, int64_t handOverMs)
    : state(std::make_shared<State>(name, handOverMs)) {}

vornJobThread::~vornJobThread() {
    stop();
}

bool vornJobThread::start() {
    {
        std::lock_guard<std::mutex> guard(state->mutex);
        if (state->stopped) return false;
        // Because serving is set under the lock before the launch, two concurrent start() calls
        // launch only one thread, and takenMs starts the hand-over clock.
        if (state->serving) return true;
        state->serving = true;
        state->takenMs = vornClock::elapsedMs();
    }
    const std::shared_ptr<State> shared = state;
    const auto body = [shared] { serve(shared); };
    // Both launchers failing clears serving, so a later start() can try again.
    if (vornStartNewThread(state->name.c_str(), body) || vornStartThread(state->name.c_str(), body)) return true;
    std::lock_guard<std::mutex> guard(state->mutex);
    state->serving = false;
    return false;
}

bool vornJobThread::post(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> guard(state->mutex);
        // The slot holds one job, so a second post() is refused while a job waits to be taken.
        if (state->serving && !state->stopped && !state->job) {
            state->job = std::move(job);
            state->wake.notify_one();
            return true;
        }
    }
    // `job` (and what it holds) is let go here, outside the lock.
    return false;
}

void vornJobThread::stop() {
    // The dropped job is destroyed after the lock is released, so a destructor in what it captured
    // that calls back into this object does not block on the non-recursive mutex.
    std::function<void()> dropped;
    {
        std::lock_guard<std::mutex> guard(state->mutex);
        state->stopped = true;
        dropped = std::move(state->job);
        // A moved-from std::function is not guaranteed to be empty; clearing it makes sure the
        // wait predicate and post() see an empty slot.
        state->job = nullptr;
        state->wake.notify_one();
    }
}

uint64_t vornJobThread::handOvers() const {
    return state->handOvers.load();
}

void vornJobThread::serve(const std::shared_ptr<State>& state) {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(state->mutex);
            // The predicate covers spurious wakeups. stopped is tested first, so a stopped thread
            // returns without running a job.
            state->wake.wait(lock, [&] { return state->stopped || state->job; });
            if (state->stopped) {
                state->serving = false;
                return;
            }
            job = std::move(state->job);
            state->job = nullptr;
        }
        // The lock is released here, so post() and stop() never wait for a running job.
        job();
        // Releases what the job captured now, before a hand-over or a long wait.
        job = nullptr;
        if (handOver(state)) return;
    }
}

bool vornJobThread::handOver(const std::shared_ptr<State>& state) {
    int64_t taken = 0;
    {
        std::lock_guard<std::mutex> guard(state->mutex);
        if (state->stopped) return false;  // ends at the top of serve()
        const int64_t now = vornClock::elapsedMs();
        // With handOverMs 60000 and takenMs 1000, at now 50000 the difference is 49000, so this
        // thread keeps serving; at now 61000 it hands over.
        if (now - state->takenMs < state->handOverMs) return false;
        // Set before the successor starts: it may finish a job and look here
        // before this thread is back.
        taken = state->takenMs;
        state->takenMs = now;
    }
    const std::shared_ptr<State> shared = state;
    // Only a new thread is tried here; if it cannot start, this thread stays instead of falling
    // back to vornStartThread.
    if (vornStartNewThread(state->name.c_str(), [shared] { serve(shared); })) {
        state->handOvers.fetch_add(1);
        return true;
    }
    std::lock_guard<std::mutex> guard(state->mutex);
    // The old takenMs is restored, so the interval has still passed and the next job tries the
    // hand-over again.
    state->takenMs = taken;
    return false;
}
