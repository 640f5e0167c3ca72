// The foundation's two locks. They meet the standard library's lockable
// requirements, so they are held by scope: std::lock_guard for a critical
// section that runs to its end, std::unique_lock where a section must let go
// early (before a network call, say) or hand the lock to a condition variable.
// Bare lock() ... unlock() pairs are not used: a return or an exception between
// them would leave the lock held. There is no try-lock and no time-out.
//
// VORNMutex is not re-entrant: the holding thread never locks it again before
// unlocking. VORNRecursiveMutex may be taken again by the thread that holds it
// and is free once every lock() of that thread has been matched by unlock().
// Both are members of their owners (or process-wide statics) and never copied.
#pragma once

#include <mutex>

class VORNMutex {
public:
    VORNMutex() = default;
    VORNMutex(const VORNMutex&) = delete;
    VORNMutex& operator=(const VORNMutex&) = delete;

    void lock() { mutex.lock(); }
    void unlock() { mutex.unlock(); }

private:
    std::mutex mutex;
};

class VORNRecursiveMutex {
public:
    VORNRecursiveMutex() = default;
    VORNRecursiveMutex(const VORNRecursiveMutex&) = delete;
    VORNRecursiveMutex& operator=(const VORNRecursiveMutex&) = delete;

    void lock() { mutex.lock(); }
    void unlock() { mutex.unlock(); }

private:
    std::recursive_mutex mutex;
};
