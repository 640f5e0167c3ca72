// When a closed bet's row ({ "isValid": 0, ... }) leaves the market's delta:
// once every page polling the market has been sent it twice (a reply lost to
// an aborted fetch is made good by the next), at most 90 s after it closed;
// anonymous polls (an outside browser's tabs that do not name themselves) keep
// it the whole 90 s. Driven through the book's delta, as the pages poll it.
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

    // Plays the case's polls, the bet closing at the first poll's time 0.
    void run(const Case& c) {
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

    static int64_t named(const char* token) { return DeltaPoller::named(token).page; }

    BetfairMarketBook book;
};

}  // namespace

TEST_F(DeltaPollersTest, AClosedRowLeavesOnceEveryPagePollingTheMarketHasBeenSentIt) {
    const Case cases[] = {
        {"one page: sent in two polls (the first's reply may be lost), then gone for good (an anonymous poll "
         "brings no row back)",
         {{-250, 1, false}, {250, 1, true}, {500, 1, true}, {600, kAnonymous, false}, {750, 1, false}}},
        {"two pages: stays until the page that has not polled twice since the close has been sent it",
         {{-250, 1, false},
          {-100, 2, false},
          {250, 1, true},
          {500, 1, true},
          {600, 2, true},
          {750, 1, true},
          {850, 2, true},
          {950, 2, false},
          {1000, 1, false}}},
        {"a page first heard after the close is sent it too",
         {{-250, 1, false}, {100, 3, true}, {250, 1, true}, {350, 3, true}, {500, 1, true}, {600, 3, false}}},
        {"a page gone quiet: the row stays until that page is forgotten (90 s after its last poll)",
         {{-1000, 2, false}, {-250, 1, false}, {250, 1, true}, {88999, 1, true}, {89000, 1, false}}},
        {"a page that polled once, at the close's own moment (not counted as sent it): the row stays its 90 s",
         {{-250, 1, false}, {0, 2, true}, {250, 1, true}, {89999, 1, true}, {90000, 1, false}}},
        {"anonymous polls: the row stays its 90 s",
         {{-250, kAnonymous, false}, {250, kAnonymous, true}, {89999, kAnonymous, true}, {90000, kAnonymous, false}}},
        {"a page with an anonymous poll within 90 s: the row stays until that poll is 90 s old",
         {{-89000, kAnonymous, false}, {-250, 1, false}, {250, 1, true}, {500, 1, true}, {1000, 1, false}}},
        {"two tabs of an outside browser that name themselves: as two pages",
         {{-250, named("tabA"), false},
          {-200, named("tabB"), false},
          {250, named("tabA"), true},
          {500, named("tabA"), true},
          {750, named("tabA"), true},
          {800, named("tabB"), true},
          {1000, named("tabB"), true},
          {1100, named("tabA"), false}}},
    };
    for (const Case& c : cases) run(c);
}

TEST_F(DeltaPollersTest, PagesPastTheMostTheMarketRecordsCountAsAnonymous) {
    Case many{"the most pages, then one more", {}};
    const int64_t most = static_cast<int64_t>(DeltaPollers::kMostPages);
    for (int64_t page = 1; page <= most + 1; ++page) many.polls.push_back({-1000 + page, page, false});
    // Every page polls twice after the close, the one past the most too: its
    // polls are anonymous, so the row stays its 90 s.
    for (int round = 1; round <= 2; ++round)
        for (int64_t page = 1; page <= most + 1; ++page) many.polls.push_back({round * 1000 + page, page, true});
    many.polls.push_back({3000, 1, true});
    many.polls.push_back({90000, 1, false});
    run(many);
}

TEST(DeltaPoller, APageNamesItselfWithATokenOfItsOwnOnThePoll) {
    const std::string api = "https://quillon.internal/api/getMarketDelta";
    const struct {
        const char* url;
        const char* token;
        bool anonymous;
    } cases[] = {
        {"", "", true},
        {"?page=tab-1_A", "tab-1_A", false},
        {"?x=1&page=t9&y=2#frag", "t9", false},
        {"?pages=t9", "", true},
        {"?page=", "", true},
        {"?page=a%20b", "a%20b", true},
        {"?page=a.b", "a.b", true},
        {"?page=0123456789012345678901234567890123456789012345678901234567890123",
         "0123456789012345678901234567890123456789012345678901234567890123", false},
        {"?page=01234567890123456789012345678901234567890123456789012345678901234",
         "01234567890123456789012345678901234567890123456789012345678901234", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const std::string token = DeltaPoller::tokenOf(api + c.url);
        EXPECT_EQ(token, c.token);
        EXPECT_EQ(DeltaPoller::named(token).anonymous(), c.anonymous);
    }
    EXPECT_EQ(DeltaPoller::named("tabA").page, DeltaPoller::named("tabA").page);
    EXPECT_NE(DeltaPoller::named("tabA").page, DeltaPoller::named("tabB").page);
    // Above every browser's identifier.
    EXPECT_GT(DeltaPoller::named("1").page, int64_t{1} << 32);
}
