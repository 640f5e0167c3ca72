// When a closed bet's row ({ "isValid": 0, ... }) leaves the market's delta:
// once every page polling the market has been sent it, at most 90 s after it
// closed; anonymous polls (an outside browser's tabs, which cannot be told
// apart) keep it the whole 90 s. Driven through the book's delta, as the pages
// poll it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BetfairMarketBookTestSupport.h"
#include "foundation/vornClock.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/runner/BetfairRunner.h"

namespace {

constexpr int64_t kAnonymous = 0;

// A poll by `page` at `atMs` after the bet closed (before it, when negative),
// and whether its delta must carry the closed row (asked of polls after the
// close only).
struct Poll {
    int64_t atMs;
    int64_t page;
    bool rowShown;
};

struct Case {
    const char* name;
    std::vector<Poll> polls;
};

class DeltaPollersTest : public book_test::BookTest {
protected:
    void SetUp() override {
        BookTest::SetUp();
        vornClock::setNow(1700000000);
        auto runner = BetfairRunner::create();
        runner->selectionId("7017905");
        book.addRunner(runner);
    }
    void TearDown() override {
        vornClock::useRealTime();
        BookTest::TearDown();
    }

    // Bet B1 (customer reference QLN1), 2 @ 3.0 back, as the order stream
    // reports it: live, or cancelled in full.
    void report(bool done) {
        const std::string bet = std::string("{\"id\": \"B1\", \"p\": 3, \"s\": 2, \"side\": \"B\", \"status\": \"") +
                                (done ? "EC" : "E") + "\", \"pt\": \"L\", \"ot\": \"L\", \"sm\": 0, \"sr\": " +
                                (done ? "0" : "2") + ", \"sl\": 0, \"sc\": " + (done ? "2" : "0") + ", \"sv\": 0, \"rfo\": \"QLN1\"}";
        ASSERT_TRUE(book_test::applyOrderRunnerChange(book, "{\"id\": 7017905, \"uo\": [" + bet + "]}", true));
    }

    // The poll's delta carries bet B1's closed row.
    bool pollShowsClosedRow(int64_t page) {
        return book.asJsonDelta(DeltaPoller{page}).find(
                   "\"betData\": { \"isValid\": 0, \"referenceOrder\": \"QLN1\" }") != std::string::npos;
    }

    BetfairMarketBook book;
};

}  // namespace

TEST_F(DeltaPollersTest, AClosedRowLeavesOnceEveryPagePollingTheMarketHasBeenSentIt) {
    const Case cases[] = {
        {"one page: sent once, then gone for good (an anonymous poll brings no row back)",
         {{-250, 1, false}, {250, 1, true}, {500, 1, false}, {600, kAnonymous, false}, {750, 1, false}}},
        {"two pages: stays until the page that has not polled since the close has been sent it",
         {{-250, 1, false},
          {-100, 2, false},
          {250, 1, true},
          {500, 1, true},
          {600, 2, true},
          {750, 1, false},
          {850, 2, false}}},
        {"a page first heard after the close is sent it too",
         {{-250, 1, false}, {100, 3, true}, {250, 1, true}, {350, 3, false}}},
        {"a page gone quiet: the row stays until that page is forgotten (90 s after its last poll)",
         {{-1000, 2, false}, {-250, 1, false}, {250, 1, true}, {88999, 1, true}, {89000, 1, false}}},
        {"a page whose last poll came at the close's own moment (not counted as sent it): the row stays its 90 s",
         {{-250, 1, false}, {0, 2, true}, {250, 1, true}, {89999, 1, true}, {90000, 1, false}}},
        {"anonymous polls: the row stays its 90 s",
         {{-250, kAnonymous, false}, {250, kAnonymous, true}, {89999, kAnonymous, true}, {90000, kAnonymous, false}}},
        {"a page with an anonymous poll within 90 s: the row stays until that poll is 90 s old",
         {{-89000, kAnonymous, false}, {-250, 1, false}, {250, 1, true}, {500, 1, true}, {1000, 1, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        book.clear();
        auto runner = BetfairRunner::create();
        runner->selectionId("7017905");
        book.addRunner(runner);
        vornClock::advance(1000);  // every poll of the case before is long forgotten
        const int64_t start = vornClock::elapsedMs();
        const int64_t closeAt = start - c.polls.front().atMs;
        ASSERT_NO_FATAL_FAILURE(report(false));
        bool closed = false;
        for (const Poll& poll : c.polls) {
            const int64_t at = closeAt + poll.atMs;
            if (!closed && poll.atMs >= 0) {
                vornClock::advanceMs(closeAt - vornClock::elapsedMs());
                ASSERT_NO_FATAL_FAILURE(report(true));
                closed = true;
            }
            vornClock::advanceMs(at - vornClock::elapsedMs());
            const bool shown = pollShowsClosedRow(poll.page);
            if (poll.atMs >= 0) {
                EXPECT_EQ(shown, poll.rowShown) << "poll by page " << poll.page << " at " << poll.atMs
                                                << " ms after the close";
            }
        }
    }
}
