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
    std::shared_ptr<BetfairMarket> market = openRecordedRace(client);
    ASSERT_TRUE(market);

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

// A page beside a faster one: while the race streams on, one page polls every
// 250 ms, a second every 3 s and a third once a minute (a background tab). Each
// slower page, whenever it polls, shows the book's ladders: the faster page
// having carried a change first takes nothing from the others.
TEST_F(BetfairLadderPollersThreads, SlowerPagesBesideAFastOneMissNoChange) {
    vornClock::setNow(1900000000);
    std::shared_ptr<BetfairNG> client = currentStreamingClient();
    std::shared_ptr<BetfairMarket> holder = client->streamMarket;
    std::shared_ptr<BetfairMarket> market = openRecordedRace(client);
    ASSERT_TRUE(market);
    BetfairMarketBook* holderBook = holder->getMarketBook();
    BetfairMarketBook& book = *market->getMarketBook();
    const std::string replay = test_paths::exchangeData() + "/replay/1.197931750";
    int marker = 500000;
    // Sends `count` lines of the race from `skip` and waits until they are applied.
    auto stream_lines = [&](int skip, int count) {
        ASSERT_EQ(stream->push("{\"to\": \"market\", \"replay\": {\"file\": " + FakeStream::quote(replay) +
                               ", \"skip\": " + std::to_string(skip) + ", \"count\": " + std::to_string(count) +
                               "}}"),
                  1);
        ++marker;
        ASSERT_EQ(stream->pushLines("market", {"{\"op\":\"mcm\",\"id\":" + std::to_string(marker) + "}"}), 1);
        ASSERT_TRUE(waitUntil([&] { return holderBook->requestId == marker; }));
    };

    Pages fast, everyThreeSeconds, everyMinute;
    stream_lines(0, 30);
    for (Pages* page : {&fast, &everyThreeSeconds, &everyMinute})
        ASSERT_TRUE(page_ladders::absorbDelta(market->asJsonDelta(), *page));

    // 250 ms steps: two lines of the race every second, the fast page at every
    // step, the others at their pace.
    int next = 30;
    for (int step = 1; step <= 4 * 70 && next < 166; ++step) {
        if (step % 2 == 0) {
            stream_lines(next, 1);
            ++next;
        }
        vornClock::advanceMs(250);
        ASSERT_TRUE(page_ladders::absorbDelta(market->asJsonDelta(), fast));
        if (step % 12 == 0) {
            ASSERT_TRUE(page_ladders::absorbDelta(market->asJsonDelta(), everyThreeSeconds));
            expectPageShowsTheBook(book, everyThreeSeconds, ("3 s page, step " + std::to_string(step)).c_str());
        }
        if (step % 240 == 0) {
            ASSERT_TRUE(page_ladders::absorbDelta(market->asJsonDelta(), everyMinute));
            expectPageShowsTheBook(book, everyMinute, "1 min page");
        }
        if (HasFailure()) break;
    }
    expectPageShowsTheBook(book, fast, "fast page");

    EXPECT_TRUE(stopAndWait(holder));
}
