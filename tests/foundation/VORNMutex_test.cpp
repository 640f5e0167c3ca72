#include "foundation/VORNMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Holds `mutex` with `depth` nested locks, starts a second thread that locks it,
// and checks that the second thread gets it only after the last unlock.
template <typename Mutex>
void expectHeldUntilFullyUnlocked(Mutex& mutex, int depth) {
    for (int i = 0; i < depth; ++i) mutex.lock();
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        mutex.lock();
        acquired = true;
        mutex.unlock();
    });
    for (int i = 0; i < depth; ++i) {
        // Give the other thread ample chance to (wrongly) get in.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(acquired.load()) << "second thread got the lock with " << depth - i << " levels held";
        mutex.unlock();
    }
    other.join();
    EXPECT_TRUE(acquired.load());
}

}  // namespace

TEST(VORNMutexThreads, PlainLockMakesOtherThreadWait) {
    VORNMutex mutex;
    expectHeldUntilFullyUnlocked(mutex, 1);
}

TEST(VORNMutexThreads, RecursiveLockHeldUntilEveryLevelReleased) {
    VORNRecursiveMutex mutex;
    expectHeldUntilFullyUnlocked(mutex, 3);
}

TEST(VORNMutexThreads, CountersStayExactUnderContention) {
    VORNRecursiveMutex mutex;
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            mutex.lock();
            mutex.lock();  // nested, as owners re-enter their own lock
            ++counter;
            mutex.unlock();
            mutex.unlock();
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 40000);
}
