// Several pages polling one market's delta while the fake's market stream
// replays a recorded race: pages of one browser cannot be told apart, so each
// delta must be right for whichever page polls it. Two pages polling in turn
// both end with the book's ladders, and a page opened later (it reads the
// meta, then polls) gets the whole ladder although nothing has changed since.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/vornClock.h"
#include "integration/BetfairStreamCurrentFakeTest.h"
#include "support/PageLadders.h"
#include "trading/market/BetfairMarket.h"
#include "trading/runner/BetfairRunner.h"
#include "support/TestPaths.h"

namespace {

using page_ladders::cellsOf;
using page_ladders::Pages;

class BetfairLadderPollersThreads : public BetfairStreamCurrentFakeTest {
protected:
    void TearDown() override {
        vornClock::useRealTime();
        BetfairStreamCurrentFakeTest::TearDown();
    }

    // Every runner of the book against what `page` shows.
    static void expectPageShowsTheBook(BetfairMarketBook& book, Pages& page, const char* name) {
        SCOPED_TRACE(name);
        for (const BetfairMarketBook::RunnerRef& runner : book.runnerList()) {
            SCOPED_TRACE("runner " + runner->selectionId());
            std::lock_guard<VORNRecursiveMutex> ladder(runner->prices.ladderMutex);
            EXPECT_EQ(page[runner->selectionId()].backs, cellsOf(runner->prices.availableToBack()));
            EXPECT_EQ(page[runner->selectionId()].lays, cellsOf(runner->prices.availableToLay()));
            EXPECT_EQ(page[runner->selectionId()].traded, cellsOf(runner->prices.tradedVolume()));
        }
    }
};

}  // namespace

TEST_F(BetfairLadderPollersThreads, EveryPollerAndALaterPageShowTheBooksLadders) {
    vornClock::setNow(1900000000);
    std::shared_ptr<BetfairNG> client = currentStreamingClient();
    std::shared_ptr<BetfairMarket> holder = client->streamMarket;
    ASSERT_NE(client->menuOpenMarket("1x197931750").find("market-loaded"), std::string::npos);
    std::shared_ptr<BetfairMarket> market = client->getBetfairMarket("1.197931750");
    ASSERT_TRUE(market && market->isLoaded());
    holder->startMarketStream();
    ASSERT_EQ(stream->waitForSubscribed("market", 1), 1);

    // Two pages poll in turn while the race streams in, and once more after its
    // last line (a marker line behind the replay shows it has been read).
    const std::string replay = test_paths::exchangeData() + "/replay/1.197931750";
    ASSERT_EQ(stream->push("{\"to\": \"market\", \"replay\": {\"file\": " + FakeStream::quote(replay) +
                           ", \"count\": 40}}"),
              1);
    ASSERT_EQ(stream->pushLines("market", {R"({"op":"mcm","id":987654})"}), 1);
    Pages first, second;
    BetfairMarketBook* holderBook = holder->getMarketBook();
    ASSERT_TRUE(waitUntil([&] {
        EXPECT_TRUE(page_ladders::absorbDelta(market->asJsonDelta(), first));
        EXPECT_TRUE(page_ladders::absorbDelta(market->asJsonDelta(), second));
        return holderBook->requestId == 987654;
    }));
    ASSERT_TRUE(page_ladders::absorbDelta(market->asJsonDelta(), first));
    ASSERT_TRUE(page_ladders::absorbDelta(market->asJsonDelta(), second));
    BetfairMarketBook& book = *market->getMarketBook();
    ASSERT_GT(book.totalMatched.load(), 0);
    expectPageShowsTheBook(book, first, "first page");
    expectPageShowsTheBook(book, second, "second page");

    // Long after the last change, a page opens: the meta, then its first delta.
    vornClock::advance(60);
    Pages later;
    ASSERT_NE(market->asJsonMeta().find("\"selections\""), std::string::npos);
    ASSERT_TRUE(page_ladders::absorbDelta(market->asJsonDelta(), later));
    expectPageShowsTheBook(book, later, "later page");

    EXPECT_TRUE(stopAndWait(holder));
}
