// vornIdleStack: the idle threads of a worker pool, the one that went idle
// last on top. Waking the top one for each job keeps work that comes a job at
// a time on the same few threads, and the rest of the pool cold: a thread that
// runs no job holds none of the allocator's per-thread caches of freed blocks,
// which a pool whose jobs went to its longest-waiting thread kept in every one.
//
// Use: a pool thread with nothing to do calls wait(lock) under the pool's own
// mutex; it returns once wakeOne() or wakeAll() picked it (its spurious
// wake-ups are absorbed), and the thread then looks at the pool's state itself.
//
// Threads: every member needs the pool's mutex held (wait() takes it as `lock`).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

class vornIdleStack {
public:
    vornIdleStack() = default;
    vornIdleStack(const vornIdleStack&) = delete;
    vornIdleStack& operator=(const vornIdleStack&) = delete;

    void wait(std::unique_lock<std::mutex>& lock) {
        Waiter self;
        waiting.push_back(&self);
        self.wake.wait(lock, [&self] { return self.woken; });
        --waking;
    }
    // Wakes the thread that went idle last; false when none waits.
    bool wakeOne() {
        if (waiting.empty()) return false;
        Waiter* top = waiting.back();
        waiting.pop_back();
        ++waking;
        top->woken = true;
        top->wake.notify_one();
        return true;
    }
    void wakeAll() {
        while (wakeOne()) {
        }
    }
    // Threads waiting, or woken and not yet back from wait().
    size_t size() const { return waiting.size() + waking; }

private:
    struct Waiter {
        std::condition_variable wake;
        bool woken = false;
    };
    std::vector<Waiter*> waiting;  // most recently idle last; each lives in its thread's wait()
    size_t waking = 0;
};
