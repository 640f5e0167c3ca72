#include "foundation/vornThread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "foundation/vornXMLDoc.h"
#include "support/HeapBytes.h"

namespace {

// Runs `body` through the launcher and waits (at most ten seconds) until it has run.
template <typename T>
T runThrough(const char* name, std::function<T()> body) {
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> result = promise->get_future();
    EXPECT_TRUE(vornStartThread(name, [promise, body] { promise->set_value(body()); }));
    EXPECT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return result.get();
}

std::string threadName() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// (Naming and the refused empty body: vornClock_test.cpp.)

TEST(vornThreadThreads, WhatABodyHoldsIsReleasedWhenItEnds) {
    // The captured object is let go as the body returns, though its thread lives on.
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watch = held;
    std::promise<void> ran;
    ASSERT_TRUE(vornStartThread("qln-hold", [held, &ran] { ran.set_value(); }));
    held.reset();
    ran.get_future().wait();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!watch.expired() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(watch.expired());
}

// A parked thread keeps none of the storage its body's documents left to it:
// up to eight threads wait parked for half a minute each.
TEST(vornThreadThreads, AParkedThreadKeepsNoParseStorage) {
    std::string reply = R"({"currentOrders":[)";
    for (int i = 0; i < 20; ++i)
        reply += std::string(i ? "," : "") + R"({"betId":")" + std::to_string(400000 + i) +
                 R"(","marketId":"1.5","selectionId":42,"priceSize":{"price":3.5,"size":2},"side":"BACK",)"
                 R"("status":"EXECUTION_COMPLETE","sizeMatched":0,"sizeCancelled":2,"customerOrderRef":"r"})";
    reply += "]}";
    runThrough<bool>("qln-warm", [] { return true; });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // parked: the next body may take it
    const size_t before = heap_test::liveHeapBytes();
    EXPECT_TRUE(runThrough<bool>("qln-parse", [&reply] {
        vornXMLDoc document;
        return document.parseStrictJSON(reply.data(), reply.size());
    }));
    if (!heap_test::kHeapReadable) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (heap_test::liveHeapBytes() >= before + 2048 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const size_t after = heap_test::liveHeapBytes();
    EXPECT_LT(after, before + 2048) << after - before << " bytes kept";
}

TEST(vornThreadThreads, AFinishedThreadTakesTheNextBodyUnderItsName) {
    std::thread::id last = runThrough<std::thread::id>("qln-a", [] { return std::this_thread::get_id(); });
    // Once the last body's thread has parked, the next body runs on it.
    bool reused = false;
    for (int attempt = 0; attempt < 50 && !reused; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto next = runThrough<std::pair<std::thread::id, std::string>>(
            "qln-b", [] { return std::make_pair(std::this_thread::get_id(), threadName()); });
        EXPECT_EQ(next.second, "qln-b");
        reused = next.first == last;
        last = next.first;
    }
    EXPECT_TRUE(reused);

    // A thread serves at most its most bodies, then ends (its allocator cache with it).
    // (By the system's thread id: a new thread may get an ended one's std::thread::id.)
    std::map<pid_t, int> served;
    for (int k = 0; k < kThreadMostBodies + 8; ++k) {
        ++served[runThrough<pid_t>("qln-c", [] { return pid_t(syscall(SYS_gettid)); })];
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // parked again
    }
    for (const auto& thread : served) EXPECT_LE(thread.second, kThreadMostBodies);
    EXPECT_LT(served.size(), size_t(kThreadMostBodies));  // and reused meanwhile

    // Many bodies at once each run exactly once.
    std::atomic<int> count{0};
    constexpr int kBodies = 40;
    for (int i = 0; i < kBodies; ++i) ASSERT_TRUE(vornStartThread(nullptr, [&count] { ++count; }));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (count.load() < kBodies && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(count.load(), kBodies);
}

// A pool's worker starts on a thread made for it, never a parked one (whose
// allocator cache another body filled), and its thread ends with it: what its
// cache kept goes back, where a parked thread would hold it on.
TEST(vornThreadThreads, ANewThreadIsNeverAParkedOneAndEndsWithItsBody) {
    const std::thread::id parked =
        runThrough<std::thread::id>("qln-a", [] { return std::this_thread::get_id(); });
    // Parked now: vornStartThread would hand it the next body.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const size_t before = heap_test::liveHeapBytes();
    auto promise = std::make_shared<std::promise<std::pair<std::thread::id, std::string>>>();
    ASSERT_TRUE(vornStartNewThread("qln-new", [promise] {
        heap_test::fillThreadCache();
        promise->set_value(std::make_pair(std::this_thread::get_id(), threadName()));
    }));
    const auto ran = promise->get_future().get();
    EXPECT_NE(ran.first, parked);
    EXPECT_EQ(ran.second, "qln-new");
    if (!heap_test::kHeapReadable) return;
    // Less than a quarter of what the cache kept (the thread's arena may keep its own few kB).
    const size_t kept = before + heap_test::kThreadCacheFill / 4;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (heap_test::liveHeapBytes() >= kept && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_LT(heap_test::liveHeapBytes(), kept) << heap_test::liveHeapBytes() - before << " bytes kept";
}

}  // namespace
