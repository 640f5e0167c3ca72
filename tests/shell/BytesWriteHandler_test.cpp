// The in-memory write handler: growth (equality grows), seeking within the
// capacity, and failed growth leaving the bytes untouched.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "shell/BytesWriteHandler.h"
#include "support/Sanitizers.h"

using client::BytesWriteHandler;

namespace {

// The capacity, read as the position of a seek to the end.
int64_t capacityOf(BytesWriteHandler& handler) {
    // Saves the position, seeks to the end, reads it and seeks back, so callers see no change. The
    // end is the capacity: in the cases below, seeking 10 from the end with nothing written lands
    // at 90 of 100.
    const int64_t position = handler.Tell();
    handler.Seek(0, SEEK_END);
    const int64_t capacity = handler.Tell();
    handler.Seek(position, SEEK_SET);
    return capacity;
}

std::string contents(BytesWriteHandler& handler) {
    // Copies exactly GetDataSize bytes from GetData, so the text is compared without relying on a
    // terminator.
    return std::string(static_cast<const char*>(handler.GetData()),
                       static_cast<size_t>(handler.GetDataSize()));
}

}  // namespace

TEST(BytesWriteHandler, GrowsByTheLargerOfStepAndWriteWhenTheEndIsReached) {
    CefRefPtr<BytesWriteHandler> handler(new BytesWriteHandler(100));
    EXPECT_EQ(capacityOf(*handler), 100);
    const std::string hundred(100, 'a');
    EXPECT_EQ(handler->Write(hundred.data(), 1, 100), 100u);  // 0 + 100 = capacity: grows first
    EXPECT_EQ(capacityOf(*handler), 200);
    const std::string more(250, 'b');
    // 25 × 10 = 250 bytes. At 100 + 250 = 350 the end of 200 is passed, and the larger of the step
    // of 100 and the 250 written is added: 200 + 250 = 450.
    EXPECT_EQ(handler->Write(more.data(), 25, 10), 10u);  // 250 bytes: grows by 250
    EXPECT_EQ(capacityOf(*handler), 450);
    // The size counts bytes written, 100 + 250, not the capacity of 450.
    EXPECT_EQ(handler->GetDataSize(), 350);
    EXPECT_EQ(contents(*handler), hundred + more);
    EXPECT_EQ(handler->Write("x", 1, 1), 1u);  // 351 < 450: no growth
    EXPECT_EQ(capacityOf(*handler), 450);
}

TEST(BytesWriteHandler, SizeIsTheSumOfTheWritesWhateverTheCapacity) {
    CefRefPtr<BytesWriteHandler> handler(new BytesWriteHandler(4));
    // Capacity 4, but 3 + 2×2 + 5 = 12 bytes are all kept through growth.
    handler->Write("abc", 1, 3);
    handler->Write("defg", 2, 2);
    handler->Write("hijkl", 5, 1);
    EXPECT_EQ(handler->GetDataSize(), 12);
    EXPECT_EQ(contents(*handler), "abcdefghijkl");
    // Flush has nothing to do and returns 0. MayBlock is false since writes only touch memory.
    EXPECT_EQ(handler->Flush(), 0);
    EXPECT_FALSE(handler->MayBlock());
}

TEST(BytesWriteHandler, SeeksStayWithinTheCapacity) {
    CefRefPtr<BytesWriteHandler> handler(new BytesWriteHandler(100));
    struct Case {
        int64_t distance;
        int whence;
        int result;
        int64_t position;  // after the seek, from position 40
    };
    // Each row runs from position 40. A refused seek returns −1 and leaves 40. SEEK_SET accepts 0
    // through the capacity of 100. Both 10 and −10 from the end land at 90, and 100 from the end
    // lands at 0. The extreme distances and the unknown whence 3 are refused.
    const Case cases[] = {
        {0, SEEK_SET, 0, 0},           {100, SEEK_SET, 0, 100},       {101, SEEK_SET, -1, 40},
        {-1, SEEK_SET, -1, 40},        {10, SEEK_CUR, 0, 50},         {-40, SEEK_CUR, 0, 0},
        {-41, SEEK_CUR, -1, 40},       {61, SEEK_CUR, -1, 40},        {-10, SEEK_END, 0, 90},
        {10, SEEK_END, 0, 90},         {100, SEEK_END, 0, 0},         {101, SEEK_END, -1, 40},
        {INT64_MIN, SEEK_END, -1, 40}, {INT64_MAX, SEEK_CUR, -1, 40}, {5, 3, -1, 40},
    };
    for (const Case& test : cases) {
        // Resets to 40 before each row, so each row's expected position is measured from the same
        // start.
        ASSERT_EQ(handler->Seek(40, SEEK_SET), 0);
        EXPECT_EQ(handler->Seek(test.distance, test.whence), test.result)
            << test.distance << " whence " << test.whence;
        EXPECT_EQ(handler->Tell(), test.position) << test.distance << " whence " << test.whence;
    }
    // Writing after a seek overwrites there; the size is the position reached.
    handler->Seek(0, SEEK_SET);
    handler->Write("hello", 1, 5);
    handler->Seek(1, SEEK_SET);
    handler->Write("a", 1, 1);
    // "hello" then "a" at position 1 leaves a size of 2, "ha": the size is where the last write
    // ended, not the farthest byte ever written.
    EXPECT_EQ(handler->GetDataSize(), 2);
    EXPECT_EQ(std::memcmp(handler->GetData(), "ha", 2), 0);
}

TEST(BytesWriteHandler, AWriteThatCannotGrowTheBlockChangesNothing) {
    CefRefPtr<BytesWriteHandler> handler(new BytesWriteHandler(8));
    handler->Write("kept", 1, 4);
    // size × n overflows, or exceeds any block this process can hold.
    EXPECT_EQ(handler->Write("x", SIZE_MAX / 2, 3), 0u);
    EXPECT_EQ(handler->Write("x", 1, SIZE_MAX), 0u);
    // Null data with a nonzero count writes nothing.
    EXPECT_EQ(handler->Write(nullptr, 1, 2), 0u);
#if !QLN_SANITIZED
    // A size the allocator refuses (the sanitizers' allocators stop the process instead).
    EXPECT_EQ(handler->Write("x", size_t(1) << 62, 1), 0u);
#endif
    // After the refused writes, the size, capacity and bytes are still those of "kept".
    EXPECT_EQ(handler->GetDataSize(), 4);
    EXPECT_EQ(capacityOf(*handler), 8);
    EXPECT_EQ(contents(*handler), "kept");
    // Zero by zero with null data returns 0 and leaves the size at 4.
    EXPECT_EQ(handler->Write(nullptr, 0, 0), 0u);  // nothing asked, nothing written
    EXPECT_EQ(handler->GetDataSize(), 4);
}

TEST(BytesWriteHandlerThreads, ConcurrentWritesNeverInterleaveWithinAWrite) {
    CefRefPtr<BytesWriteHandler> handler(new BytesWriteHandler(16));
    std::vector<std::thread> writers;
    // Four threads, one letter each, write 200 chunks of 64 bytes.
    for (char letter : std::string("abcd")) {
        writers.emplace_back([handler, letter] {
            const std::string chunk(64, letter);
            for (int i = 0; i < 200; ++i) handler->Write(chunk.data(), 1, chunk.size());
        });
    }
    for (std::thread& writer : writers) writer.join();
    const std::string all = contents(*handler);
    // 4 × 200 × 64 = 51200 bytes: no write is lost.
    ASSERT_EQ(all.size(), 4u * 200 * 64);
    // Every write is 64 bytes, so if writes never interleave, each block that starts at a multiple
    // of 64 holds a single letter.
    for (size_t at = 0; at < all.size(); at += 64)
        ASSERT_EQ(all.substr(at, 64), std::string(64, all[at])) << at;
}
