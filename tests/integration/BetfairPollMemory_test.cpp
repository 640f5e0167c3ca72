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
#include <thread>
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
        // The replay's file streams in as many lines as the race has: on a loaded machine under
        // the thread sanitizer that took over 10 s.
        ASSERT_TRUE(waitUntil([&] { return holderBook->requestId == marker; }, 30000));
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
        ASSERT_TRUE(waitUntil([&] { return holderBook->requestId == orderLine; }, 30000));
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

// The orders poll runs on the client's long-lived loop thread. A busy day's
// orders list (here 300 orders) is a large reply: once it is read, the thread
// keeps the list the pages are shown (once) and a little storage for its next
// small documents, not the storage
// the reply was parsed in. Before, the thread held its largest reply's storage
// for the rest of the run, so a list that grew with the day's bets grew the
// heap with it.
TEST_F(BetfairPollMemoryThreads, AnOrdersPollKeepsNoParseStorage) {
    std::shared_ptr<BetfairNG> client = currentStreamingClient();
    auto order = [](int i) {
        return R"({"betId": ")" + std::to_string(400000000000 + i) +
               R"(", "marketId": "1.197931750", "selectionId": 44331354, "handicap": 0,)"
               R"( "priceSize": {"price": 3.5, "size": 2}, "bspLiability": 0, "side": "BACK",)"
               R"( "status": "EXECUTION_COMPLETE", "persistenceType": "LAPSE", "orderType": "LIMIT",)"
               R"( "placedDate": "2026-12-13T17:00:00.000Z", "averagePriceMatched": 0, "sizeMatched": 0,)"
               R"( "sizeRemaining": 0, "sizeLapsed": 0, "sizeCancelled": 2, "sizeVoided": 0,)"
               R"( "regulatorCode": "GIBRALTAR REGULATOR", "customerOrderRef": "ref)" +
               std::to_string(i) + R"(", "customerStrategyRef": "QLN"})";
    };
    std::string orders;
    for (int i = 0; i < 300; ++i) orders += (i ? "," : "") + order(i);
    const std::string path = R"({"path": "/exchange/betting/rest/v1.0/listCurrentOrders/", )";
    // The first polls list one order, until its market's names (looked up beside
    // the poll) have come; the rest 300.
    ASSERT_TRUE(fake->script(path + R"("times": -1, "json": {"currentOrders": [)" + order(0) +
                             R"(], "moreAvailable": false}})"));
    size_t before = 0, afterOne = 0, afterThree = 0;
    std::thread loop([&] {
        EXPECT_TRUE(waitUntil([&] {
            client->apiGetOrders();
            return client->orders().find("\"marketName\": \"\"") == std::string::npos;
        }));
        EXPECT_TRUE(fake->clear());
        EXPECT_TRUE(fake->script(path + R"("times": -1, "json": {"currentOrders": [)" + orders +
                                 R"(], "moreAvailable": false}})"));
        before = liveHeapBytes();
        client->apiGetOrders();
        afterOne = liveHeapBytes();
        client->apiGetOrders();
        client->apiGetOrders();
        afterThree = liveHeapBytes();
    });
    loop.join();
    const size_t shown = client->orders().size();
    ASSERT_NE(client->orders().find("400000000299"), std::string::npos);
    std::printf("orders list %zu bytes; live heap %zu, %zu after a poll, %zu after three\n", shown, before,
                afterOne, afterThree);
    if (kHeapReadable) {
        // The list (built by appending, so with room to spare), a copy being
        // made, and the thread's small storage; the reply's parse storage alone
        // was over 2 MB.
        const size_t bound = before + 3 * shown + 200 * 1024;
        EXPECT_LT(afterOne, bound);
        EXPECT_LT(afterThree, bound);
    }
}
