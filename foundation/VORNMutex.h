// The foundation's two locks. Every shared object of the back end pairs lock()
// and unlock() itself on each path out of its critical section; there is no
// scoped guard, no try-lock and no time-out.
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
