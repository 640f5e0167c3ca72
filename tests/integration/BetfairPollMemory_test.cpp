// Memory over a long run of market changes and page polls: the recorded race
// streamed again and again while two pages poll the delta at 4 Hz, one reads
// the meta, the orders poll runs and the order stream reports the same five
// bets and heartbeats, with the live heap read after a warm-up and at the end.
// Nothing kept per change, per poll, per message or per call may grow: the
// bound is under 2 bytes a poll.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vornClock.h"
#include "integration/BetfairStreamCurrentFakeTest.h"
#include "support/HeapBytes.h"
#include "support/TestPaths.h"
#include "trading/market/BetfairMarket.h"

namespace {

class BetfairPollMemoryThreads : public BetfairStreamCurrentFakeTest {
protected:
    void TearDown() override {
        vornClock::useRealTime();
        BetfairStreamCurrentFakeTest::TearDown();
    }
};

using heap_test::kHeapReadable;
using heap_test::liveHeapBytes;

}  // namespace

TEST_F(BetfairPollMemoryThreads, ChangesAndPollsLeaveTheHeapFlat) {
    vornClock::setNow(1900000000);
    std::shared_ptr<BetfairNG> client = currentStreamingClient();
    std::shared_ptr<BetfairMarket> holder = client->streamMarket;
    std::shared_ptr<BetfairMarket> market = openRecordedRace(client);
    ASSERT_TRUE(market);
    holder->startOrdersStream();
    ASSERT_EQ(stream->waitForSubscribed("order", 1), 1);
    int orderLine = 900000;
    BetfairMarketBook* holderBook = holder->getMarketBook();
    const std::string replay = test_paths::exchangeData() + "/replay/1.197931750";
    int marker = 700000;
    auto round = [&] {
        ASSERT_EQ(stream->push("{\"to\": \"market\", \"replay\": {\"file\": " + FakeStream::quote(replay) + "}}"), 1);
        ++marker;
        ASSERT_EQ(stream->pushLines("market", {"{\"op\":\"mcm\",\"id\":" + std::to_string(marker) + "}"}), 1);
        ASSERT_TRUE(waitUntil([&] { return holderBook->requestId == marker; }));
        for (int poll = 0; poll < 40; ++poll) {
            vornClock::advanceMs(250);
            market->asJsonDelta();
            client->asJsonDelta();
        }
        market->asJsonMeta();
        client->apiGetOrders();
        std::vector<std::string> lines;
        for (int i = 0; i < 10; ++i) {
            ++orderLine;
            const std::string size = std::to_string(2 + i % 3);
            lines.push_back("{\"op\":\"ocm\",\"id\":" + std::to_string(orderLine) +
                            ",\"oc\":[{\"id\":\"1.197931750\",\"orc\":[{\"id\":44331354,\"mb\":[[3.5," + size +
                            "]],\"uo\":[{\"id\":\"77" + std::to_string(orderLine % 5) +
                            "\",\"p\":3.5,\"s\":10,\"side\":\"B\",\"status\":\"E\",\"pt\":\"L\",\"ot\":\"L\",\"pd\":1650392673000,\"sm\":" + size +
                            ",\"sr\":" + std::to_string(10 - 2 - i % 3) + ",\"sl\":0,\"sc\":0,\"sv\":0}]}]}]}");
            lines.push_back("{\"op\":\"ocm\",\"id\":" + std::to_string(++orderLine) + ",\"ct\":\"HEARTBEAT\"}");
        }
        ASSERT_EQ(stream->pushLines("order", lines), 1);
        ASSERT_TRUE(waitUntil([&] { return holderBook->requestId == orderLine; }));
    };
    // Under a sanitizer the heap is not readable: a few rounds still run the paths.
    const int warmUp = kHeapReadable ? 20 : 2;
    const int measured = kHeapReadable ? 60 : 3;
    for (int i = 0; i < warmUp; ++i) round();
    const size_t before = liveHeapBytes();
    for (int i = 0; i < measured; ++i) round();
    const size_t after = liveHeapBytes();
    std::printf("live heap: %zu bytes after the warm-up, %zu after %d more rounds\n", before, after, measured);
    // 60 rounds: about 10,000 market lines, 1,200 order lines, 4,800 delta
    // polls, 60 orders calls.
    if (kHeapReadable) {
        EXPECT_LT(after, before + 8 * 1024);
    }
    EXPECT_TRUE(stopAndWait(holder));
}
