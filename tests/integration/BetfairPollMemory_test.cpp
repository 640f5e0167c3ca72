// Memory over a long run of market changes and page polls: the recorded race
// streamed again and again while two pages poll the delta at 4 Hz, one reads
// the meta and the orders poll runs, with the live heap read after a warm-up
// and at the end. Nothing kept per change, per poll or per call may grow: the
// bound is under 2 bytes a poll.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include "foundation/vornClock.h"
#include "integration/BetfairStreamCurrentFakeTest.h"
#include "support/Sanitizers.h"
#include "support/TestPaths.h"
#include "trading/market/BetfairMarket.h"

namespace {

class BetfairPollMemoryThreads : public BetfairStreamCurrentFakeTest {
protected:
    void TearDown() override {
        vornClock::useRealTime();
        BetfairStreamCurrentFakeTest::TearDown();
    }
    static size_t liveHeapBytes() {
        const struct mallinfo2 info = mallinfo2();
        return info.uordblks + info.hblkhd;
    }
};

#if QLN_SANITIZED
constexpr bool kHeapReadable = false;
#else
constexpr bool kHeapReadable = true;
#endif

}  // namespace

TEST_F(BetfairPollMemoryThreads, ChangesAndPollsLeaveTheHeapFlat) {
    vornClock::setNow(1900000000);
    std::shared_ptr<BetfairNG> client = currentStreamingClient();
    std::shared_ptr<BetfairMarket> holder = client->streamMarket;
    ASSERT_NE(client->menuOpenMarket("1x197931750").find("market-loaded"), std::string::npos);
    std::shared_ptr<BetfairMarket> market = client->getBetfairMarket("1.197931750");
    ASSERT_TRUE(market && market->isLoaded());
    holder->startMarketStream();
    ASSERT_EQ(stream->waitForSubscribed("market", 1), 1);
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
    };
    for (int i = 0; i < 20; ++i) round();
    const size_t before = liveHeapBytes();
    for (int i = 0; i < 60; ++i) round();
    const size_t after = liveHeapBytes();
    std::printf("live heap: %zu bytes after the warm-up, %zu after 60 more rounds\n", before, after);
    // 60 rounds: about 10,000 stream lines, 4,800 delta polls, 60 orders calls.
    if (kHeapReadable) EXPECT_LT(after, before + 8 * 1024);
    EXPECT_TRUE(stopAndWait(holder));
}
