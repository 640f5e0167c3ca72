// The kept job thread: jobs one at a time on the thread that waits for them,
// one waiting job at most, what a dropped job holds let go at once, and the
// hand-over to a fresh thread, tried again when none could start.
#include "foundation/vornJobThread.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "foundation/vornThread.h"
#include "support/ThreadNames.h"

namespace {

using thread_test::threadsNamed;

bool waitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Posts a job that answers the id of the thread it ran on; -1 when it did not
// run within ten seconds.
long runOn(vornJobThread& jobs) {
    auto ran = std::make_shared<std::promise<long>>();
    std::future<long> id = ran->get_future();
    if (!jobs.post([ran] { ran->set_value(syscall(SYS_gettid)); })) return -1;
    return id.wait_for(std::chrono::seconds(10)) == std::future_status::ready ? id.get() : -1;
}

// Posts a job that holds the thread until the answered promise is set, and
// waits until it runs; null when it was refused.
std::shared_ptr<std::promise<void>> hold(vornJobThread& jobs) {
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto running = std::make_shared<std::promise<void>>();
    std::future<void> started = running->get_future();
    if (!jobs.post([released, running] {
            running->set_value();
            released.wait();
        }))
        return nullptr;
    started.wait();
    return release;
}

}  // namespace

TEST(vornJobThreadThreads, JobsRunOneAfterAnotherOnTheKeptThread) {
    vornJobThread jobs("qln-jobtest", 3600 * 1000);
    EXPECT_FALSE(jobs.post([] {})) << "no thread before start";
    ASSERT_TRUE(jobs.start());
    const long first = runOn(jobs);
    ASSERT_NE(first, -1);

    // A job runs; one more waits for it; a third finds no room.
    const std::shared_ptr<std::promise<void>> release = hold(jobs);
    ASSERT_TRUE(release);
    std::promise<long> second;
    ASSERT_TRUE(jobs.post([&second] { second.set_value(syscall(SYS_gettid)); }));
    EXPECT_FALSE(jobs.post([] {}));
    release->set_value();
    EXPECT_EQ(second.get_future().get(), first);
    EXPECT_EQ(runOn(jobs), first);
    EXPECT_EQ(jobs.handOvers(), 0u);

    jobs.stop();
    EXPECT_FALSE(jobs.post([] {}));
    EXPECT_FALSE(jobs.start()) << "a stopped one starts no thread again";
    EXPECT_TRUE(waitUntil([] { return threadsNamed("qln-jobtest") == 0; }));
}

// Stopping drops the job that waits, and what it holds goes at once though
// the job before it still runs; the thread ends after that one.
TEST(vornJobThreadThreads, StopDropsTheWaitingJobAndWhatItHolds) {
    vornJobThread jobs("qln-jobtest");
    ASSERT_TRUE(jobs.start());
    const std::shared_ptr<std::promise<void>> release = hold(jobs);
    ASSERT_TRUE(release);
    auto held = std::make_shared<bool>(false);
    std::weak_ptr<bool> watch = held;
    ASSERT_TRUE(jobs.post([held] { *held = true; }));
    held.reset();
    jobs.stop();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(threadsNamed("qln-jobtest"), 1);
    release->set_value();
    EXPECT_TRUE(waitUntil([] { return threadsNamed("qln-jobtest") == 0; }));
}

// With its time passed (at once here) the thread hands its place on after each
// job; while no thread can start it serves on and tries again after the next.
TEST(vornJobThreadThreads, AHandOverFailedIsTriedAgainAfterTheNextJob) {
    vornJobThread jobs("qln-jobtest", 0);
    ASSERT_TRUE(jobs.start());
    const long first = runOn(jobs);
    ASSERT_NE(first, -1);
    ASSERT_TRUE(waitUntil([&] { return jobs.handOvers() == 1; }));
    const long second = runOn(jobs);
    EXPECT_NE(second, first);
    ASSERT_TRUE(waitUntil([&] { return jobs.handOvers() == 2; }));

    vornRefuseThreads(true);
    const long third = runOn(jobs);
    const long fourth = runOn(jobs);  // after the hand-over refused
    EXPECT_EQ(jobs.handOvers(), 2u);
    vornRefuseThreads(false);
    EXPECT_NE(third, -1);
    EXPECT_EQ(fourth, third) << "served on while none could start";
    // The next job is followed by a hand-over that succeeds (if the one after
    // the fourth did not), so the one after it runs on a fresh thread.
    EXPECT_NE(runOn(jobs), -1);
    const long sixth = runOn(jobs);
    EXPECT_NE(sixth, -1);
    EXPECT_NE(sixth, third);
    EXPECT_TRUE(waitUntil([] { return threadsNamed("qln-jobtest") == 1; })) << "the ones handed on have ended";
}
