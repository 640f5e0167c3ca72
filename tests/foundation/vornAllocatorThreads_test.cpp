// The allocator's policy for a program that runs all day: its many threads
// share a few arenas.
#include "foundation/vornAllocator.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "support/HeapBytes.h"

namespace {

// The arenas the allocator has made: malloc_info's "<heap nr=" entries.
size_t arenaCount() {
    char* text = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&text, &length);
    if (out == nullptr) return 0;
    malloc_info(0, out);
    std::fclose(out);
    size_t count = 0;
    for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at) ++count;
    std::free(text);
    return count;
}

}  // namespace

// Sixteen threads allocating at once took an arena each (up to eight a core),
// and a day's small records spread over all of them.
TEST(vornAllocatorThreads, ManyThreadsShareAFewArenas) {
    if (!heap_test::kHeapReadable) GTEST_SKIP() << "the sanitizer's allocator has no arenas";
    if (std::getenv("MALLOC_ARENA_MAX") != nullptr) GTEST_SKIP() << "MALLOC_ARENA_MAX sets the bound";
    // The allocator fixes its bound when its ninth arena is made: a process
    // whose earlier tests made that many cannot show it.
    if (arenaCount() > 8) GTEST_SKIP() << "this process's arena bound is fixed already";
    vornAllocator::keepResidentWithHeap();
    const size_t before = arenaCount();
    constexpr int kThreads = 16;
    std::mutex mutex;
    std::condition_variable allIn;
    int holding = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            std::vector<void*> blocks;
            for (int k = 0; k < 64; ++k) blocks.push_back(std::malloc(100));
            {
                // Every thread holds its blocks at once, so none can hand its arena on.
                std::unique_lock<std::mutex> lock(mutex);
                ++holding;
                allIn.notify_all();
                allIn.wait_for(lock, std::chrono::seconds(5), [&] { return holding == kThreads; });
            }
            for (void* block : blocks) std::free(block);
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_LE(arenaCount(), std::max(before, size_t(vornAllocator::kArenas)));
}
