// Memory across reconnects: the market and order streams dropped by the fake
// exchange again and again, with the live heap read before and after. The
// resident size is not compared: it also holds the allocator's free pools and
// the cached stacks of ended threads.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>

#include "integration/BetfairStreamFakeTest.h"
#include "support/HeapBytes.h"
#include "trading/market/BetfairMarket.h"

namespace {

class BetfairStreamMemory : public BetfairStreamFakeTest {
protected:
    // Drops both stream connections and waits until both are subscribed again.
    static void dropBothStreams(int times) {
        for (int i = 0; i < times; ++i) {
            const int connections = stream->waitForConnections(0, 0);
            ASSERT_EQ(stream->drop("all"), 2) << "drop " << i;
            ASSERT_EQ(stream->waitForConnections(connections + 2), connections + 2) << "drop " << i;
            ASSERT_EQ(stream->waitForSubscribed("market", 1), 1) << "drop " << i;
            ASSERT_EQ(stream->waitForSubscribed("order", 1), 1) << "drop " << i;
        }
    }

    // True once the newest record of each stream is its green "live again"
    // entry: every reconnect so far has written its records. (A return is
    // logged just after the data that makes the stream live, so a waiter that
    // only saw the subscription could find that record still to come.)
    static bool bothReturnsLogged(BetfairNG& client) {
        const std::string log = client.messageLog.asJsonTail();
        for (const char* category : {"Market Stream", "Order Stream"}) {
            const size_t at = log.rfind(std::string("\"category\": \"") + category + "\"");
            if (at == std::string::npos) return false;
            const std::string colour = "\"color\": \"";
            const size_t value = log.find(colour, at);
            if (value == std::string::npos || log.compare(value + colour.size(), 6, "green\"") != 0) return false;
        }
        return true;
    }
};

using heap_test::kHeapReadable;
using heap_test::liveHeapBytes;

}  // namespace

TEST_F(BetfairStreamMemory, FiftyDropsOfBothStreamsLeaveTheHeapAndTheThreadsAsTheyWere) {
    std::shared_ptr<BetfairNG> client = streamingClient();
    std::shared_ptr<BetfairMarket> holder = client->streamMarket;
    ASSERT_TRUE(
        stream->configure(R"({"market_images": {"1.197931750": {"id": "1.197931750", "rc": [)"
                          R"({"id": 44331354, "ltp": 3.5, "atb": [[3.45, 20]], "atl": [[3.5, 12]]}]}},)"
                          R"( "order_image": [{"id": "1.197931750", "closed": false}]})"));
    holder->addMarket("1.197931750");
    holder->startMarketStream();
    holder->startOrdersStream();
    ASSERT_EQ(stream->waitForSubscribed("market", 1), 1);
    ASSERT_EQ(stream->waitForSubscribed("order", 1), 1);

    // Warm up: first-use buffers and the fake's session. Every drop also queues
    // about three diagnostic lines; for the heap reading the queue first fills
    // to its bound, so that what it holds stays the same from then on.
    dropBothStreams(10);
    if (kHeapReadable) {
        for (int round = 0; round < 100 && !HasFatalFailure() &&
                            holder->marketMessageLines().size() < BetfairMarket::kMaxQueuedLines;
             ++round)
            dropBothStreams(10);
        ASSERT_EQ(holder->marketMessageLines().size(), BetfairMarket::kMaxQueuedLines);
        dropBothStreams(10);
    }
    ASSERT_FALSE(HasFatalFailure());
    // The warm-up's last records in before the count starts: the window counts
    // only what its own drops wrote.
    ASSERT_TRUE(waitUntil([&] { return bothReturnsLogged(*client); }));
    const uint64_t marketWorkers = holder->marketWorkersStarted();
    const uint64_t orderWorkers = holder->orderWorkersStarted();
    const size_t logBefore = client->messageLog.size();
    const size_t before = liveHeapBytes();

    constexpr int kDrops = 50;
    dropBothStreams(kDrops);
    const size_t after = liveHeapBytes();
    // Each drop is reported in the message log (a loss and a return of each
    // stream), a store with bounds of its own: its records are allowed for.
    // The last drop's returns may still be on their way; they only lower the count.
    const size_t logRecords = client->messageLog.size() - logBefore;
    EXPECT_LE(logRecords, 4u * kDrops);
    ASSERT_FALSE(HasFatalFailure());

    // Each reconnect runs on its stream's own thread: no new thread (with its
    // own stack and allocator arena) per drop.
    EXPECT_EQ(holder->marketWorkersStarted(), marketWorkers);
    EXPECT_EQ(holder->orderWorkersStarted(), orderWorkers);
    // The last subscription's data resets the count once the client has read it.
    EXPECT_TRUE(waitUntil([&] { return holder->getMarketFailCount() == 0; }));
    EXPECT_TRUE(stopAndWait(holder));

    if (!kHeapReadable)
        GTEST_SKIP() << "the sanitizers replace the allocator, so mallinfo2 does not see the heap";
    // Measured: a few kilobytes either way over the 100 reconnects. Anything a
    // reconnect left behind (a connection, its buffers, a parsed image) is
    // kilobytes each time and passes this bound many times over.
    constexpr size_t kLogRecordBytes = 1024;
    const size_t allowed = 64 * 1024 + logRecords * kLogRecordBytes;
    EXPECT_LT(after, before + allowed) << "live heap " << before << " -> " << after << " bytes";
}
