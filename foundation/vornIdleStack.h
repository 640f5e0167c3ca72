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
// Quiet threads: a thread keeps its allocator cache (up to seven freed blocks
// of each small size, counted as in use, never given back) until it ends. So a
// thread that ran jobs waits as `warm`: once the quiet period passes with no
// job for it, wait() answers false and the thread is out of the stack; its pool
// then starts a new thread in its place (handOver) and lets this one end,
// whose cache goes back with it. A thread that ran no job waits at the bottom,
// below the warm ones, so a new one stays cold until the warm ones are busy.
//
// Threads: every member needs the pool's mutex held (wait() takes it as `lock`).
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

class vornIdleStack {
public:
    static constexpr std::chrono::milliseconds kQuiet{30000};

    explicit vornIdleStack(std::chrono::milliseconds quiet = kQuiet) : quiet(quiet) {}
    vornIdleStack(const vornIdleStack&) = delete;
    vornIdleStack& operator=(const vornIdleStack&) = delete;

    // True once picked. A `warm` thread waits at most the quiet period: false
    // when it passed unpicked (the thread is then out of the stack).
    bool wait(std::unique_lock<std::mutex>& lock, bool warm = false) {
        Waiter self;
        waiting.insert(warm ? waiting.end() : waiting.begin(), &self);
        const auto picked = [&self] { return self.woken; };
        if (!warm) {
            self.wake.wait(lock, picked);
        } else if (!self.wake.wait_for(lock, quiet, picked)) {
            waiting.erase(std::find(waiting.begin(), waiting.end(), &self));
            return false;
        }
        --waking;
        return true;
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

    // After wait() answered false: starts the thread that takes the caller's
    // place (launch(), with `lock` released meanwhile). True when it started:
    // the caller then ends without counting itself out of its pool. False when
    // none could start: the caller stays and takes jobs as before.
    template <typename Launch>
    static bool handOver(std::unique_lock<std::mutex>& lock, Launch launch) {
        lock.unlock();
        const bool started = launch();
        lock.lock();
        return started;
    }

private:
    struct Waiter {
        std::condition_variable wake;
        bool woken = false;
    };
    const std::chrono::milliseconds quiet;
    // The bottom first, the one to wake next last; each lives in its thread's wait().
    std::vector<Waiter*> waiting;
    size_t waking = 0;
};
