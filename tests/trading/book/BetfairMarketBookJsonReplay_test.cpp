// Market book: the pages' delta and meta JSON of a recorded race, compared byte
// for byte with the texts kept in data/live-capture-pages.golden. The capture is
// replayed with the clock on each line's publish time, orders of the user are
// spliced in part way, and the pages poll at fixed lines, so every writer of the
// market and runner JSON (ladder deltas, grid, trend windows, hedges, bets,
// matches) is covered with real figures.
//
// Set QLN_WRITE_GOLDEN=1 to write the file anew from the current code (only when
// a change of the texts is intended).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BetfairMarketBookTestSupport.h"
#include "foundation/vornClock.h"
#include "foundation/vornDate.h"
#include "foundation/vornXMLNode.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/tools/QLNOrder.h"
#include "support/ScopedTimeZone.h"
#include "support/TestPaths.h"

using book_test::BookTest;

namespace {

const std::string kGolden = test_paths::source() + "/tests/trading/market/data/live-capture-pages.golden";

// The publish time of a stream line, in seconds (0 when it has none).
int64_t publishSeconds(const std::string& line) {
    int64_t seconds = 0;
    book_test::withRoot(line, [&](vornXMLNode* root) {
        vornXMLNode* pt = root->find("pt");
        if (pt->notFound()) return;
        double millis = 0;
        pt->getValue(millis);
        seconds = static_cast<int64_t>(millis / 1000);
    });
    return seconds;
}

// The user's orders on the favourite: a pre-order waiting for its report, then
// a matched back, a part-matched lay and their matched totals.
void spliceOrders(BetfairMarketBook& book) {
    auto runner = book.runnerFromId("270592");
    ASSERT_NE(runner, nullptr);
    auto waiting = std::make_shared<QLNOrder>();
    waiting->referenceOrder("ref-lay-1");
    waiting->referenceStrategy("golden");
    waiting->selectionId("270592");
    runner->addPreOrder(waiting);
    auto pending = std::make_shared<QLNOrder>();
    pending->referenceOrder("ref-back-2");
    pending->referenceStrategy("golden");
    pending->selectionId("270592");
    runner->addPreOrder(pending);
    ASSERT_TRUE(book_test::applyOrderRunnerChange(
        book,
        R"({"id": 270592, "fullImage": true, "uo": [)"
        R"({"id": "301", "p": 5.2, "s": 10, "side": "B", "status": "EC", "pt": "L", "ot": "L", "pd": 1743511900000,)"
        R"( "sm": 10, "sr": 0, "sl": 0, "sc": 0, "sv": 0, "avp": 5.2, "rfo": "ref-back-1", "rfs": "golden"},)"
        R"({"id": "302", "p": 5.5, "s": 4, "side": "L", "status": "E", "pt": "L", "ot": "L", "pd": 1743511900000,)"
        R"( "sm": 2, "sr": 2, "sl": 0, "sc": 0, "sv": 0, "avp": 5.5, "rfo": "ref-lay-1", "rfs": "golden"}],)"
        R"( "mb": [[5.2, 10]], "ml": [[5.5, 2]]})",
        false));
}

// The texts the pages receive over the replay: a delta at each polled line,
// the meta and a last delta at the end.
std::string replayPages() {
    const std::vector<std::string> lines =
        book_test::readLines(book_test::dataPath("replay/live-capture-1.241629436.txt"));
    const std::set<size_t> polls = {0, 1, 2600, 6980, 6981};
    const size_t ordersAt = 2500;
    std::string pages;
    BetfairMarketBook book;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (int64_t seconds = publishSeconds(lines[i])) vornClock::setNow(seconds);
        book_test::applyMarketLine(book, lines[i]);
        if (i == ordersAt) spliceOrders(book);
        if (polls.count(i)) {
            book_test::waitForRunnerThreads();
            pages += "delta after line " + std::to_string(i + 1) + "\n" + book.asJsonDelta() + "\n";
        }
    }
    book_test::waitForRunnerThreads();
    pages += "meta at the end\n" + book.asJsonMeta() + "\n";
    pages += "delta at the end\n" + book.asJsonDelta() + "\n";
    return pages;
}

}  // namespace

TEST_F(BookTest, RecordedRaceGivesThePagesTheSameTextsByteForByte) {
    // Local time is UTC, so the local texts of the book (market time, in-play
    // start) do not depend on the machine.
    ScopedTimeZone utc("UTC0");
    const std::string pages = replayPages();
    vornClock::useRealTime();
    ASSERT_GT(pages.size(), 100000u);

    if (const char* write = std::getenv("QLN_WRITE_GOLDEN"); write && std::string(write) == "1") {
        std::ofstream(kGolden, std::ios::binary) << pages;
        GTEST_SKIP() << "wrote " << kGolden;
    }
    const std::string golden = book_test::readFile(kGolden);
    ASSERT_FALSE(golden.empty()) << kGolden;
    if (pages == golden) return;
    size_t at = 0;
    while (at < pages.size() && at < golden.size() && pages[at] == golden[at]) ++at;
    const size_t from = at < 120 ? 0 : at - 120;
    FAIL() << "first difference at byte " << at << " of " << golden.size() << "\nexpected: ..."
           << golden.substr(from, 240) << "\nactual:   ..." << pages.substr(from, 240);
}
