// Market book: the recorded race from the subscription image to the result,
// fed line by line through the stream holder's book and the exchange client's
// registry to the open market, checked against a table of the expected state
// that data/live_capture_expected.py wrote by reading the file alone (market
// status and traded volume; per runner status, last traded price, traded volume
// and the best three back and lay levels). The table also carries two spliced
// lines: the subscription image again in the middle of the race, and a change
// naming a selection the market does not have before two that it has.
//
// Along the way the pages poll the market's delta every few lines and keep the
// ladder cells it reports, as a page does; at each checked step the cells must
// equal the book's ladders, so a price the book no longer holds may not linger
// on the page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BetfairMarketBookTestSupport.h"
#include "support/PageLadders.h"
#include "trading/market/BetfairMarket.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/runner/BetfairRunner.h"
#include "support/TestPaths.h"

namespace {

const char* const kMarket = "1.241629436";
const std::string kTable = test_paths::source() + "/tests/trading/market/data/live-capture-expected.txt";
constexpr size_t kPollEvery = 25;

struct Level {
    double price = 0;
    double size = 0;
};

struct RunnerRow {
    std::string id;
    std::string status;
    double ltp = 0;
    double tv = 0;
    Level backs[3];
    Level lays[3];
};

struct Check {
    std::string status;
    double tv = 0;
    std::vector<RunnerRow> runners;
};

// The expected-state table: the lines spliced in (by the original line they
// follow) and the state after each checked step.
struct Table {
    std::map<size_t, std::string> splices;
    std::map<size_t, Check> checks;
};

Table readTable() {
    Table table;
    std::istringstream in(book_test::readFile(kTable));
    std::string line;
    const auto status = [](const std::string& text) { return text == "-" ? std::string() : text; };
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind;
        size_t step = 0;
        fields >> kind >> step;
        if (kind == "splice") {
            std::string json;
            std::getline(fields >> std::ws, json);
            table.splices[step] = json;
        } else if (kind == "market") {
            std::string text;
            fields >> text >> table.checks[step].tv;
            table.checks[step].status = status(text);
        } else if (kind == "runner") {
            RunnerRow row;
            std::string text;
            fields >> row.id >> text >> row.ltp >> row.tv;
            row.status = status(text);
            for (Level& level : row.backs) fields >> level.price >> level.size;
            for (Level& level : row.lays) fields >> level.price >> level.size;
            if (fields) table.checks[step].runners.push_back(row);
        }
    }
    return table;
}

using page_ladders::cellsOf;
using page_ladders::PageLadders;

// One poll: the market's delta text, its ladder cells taken into `pages`.
void poll(BetfairMarketBook& book, std::map<std::string, PageLadders>& pages) {
    ASSERT_TRUE(page_ladders::absorbDelta(book.asJsonDelta(), pages));
}

Level levelOf(const std::vector<BestAvailPrice>& levels, size_t index) {
    if (index >= levels.size()) return Level{};
    return Level{levels[index].price, levels[index].size};
}

void expectState(BetfairMarketBook& book, const Check& check,
                 const std::map<std::string, PageLadders>& pages) {
    EXPECT_EQ(book.getStatus(), check.status);
    EXPECT_EQ(book.totalMatched.load(), check.tv);
    const auto runners = book.runnerList();
    ASSERT_EQ(runners.size(), check.runners.size());
    for (size_t i = 0; i < runners.size(); ++i) {
        const RunnerRow& row = check.runners[i];
        BetfairRunner& runner = *runners[i];
        SCOPED_TRACE("runner " + row.id);
        ASSERT_EQ(runner.selectionId(), row.id);
        EXPECT_EQ(runner.status, row.status);
        EXPECT_EQ(runner.ltp.load(), row.ltp);
        EXPECT_EQ(runner.tv, row.tv);
        std::lock_guard<VORNRecursiveMutex> ladder(runner.prices.ladderMutex);
        for (size_t level = 0; level < 3; ++level) {
            const Level back = levelOf(runner.prices.bestAvailableToBack(), level);
            const Level lay = levelOf(runner.prices.bestAvailableToLay(), level);
            EXPECT_EQ(back.price, row.backs[level].price) << "back level " << level;
            EXPECT_EQ(back.size, row.backs[level].size) << "back level " << level;
            EXPECT_EQ(lay.price, row.lays[level].price) << "lay level " << level;
            EXPECT_EQ(lay.size, row.lays[level].size) << "lay level " << level;
        }
        const auto page = pages.find(row.id);
        ASSERT_NE(page, pages.end());
        EXPECT_EQ(page->second.backs, cellsOf(runner.prices.availableToBack()));
        EXPECT_EQ(page->second.lays, cellsOf(runner.prices.availableToLay()));
        EXPECT_EQ(page->second.traded, cellsOf(runner.prices.tradedVolume()));
    }
}

class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        BetfairNG::instance();
        BetfairNG::terminate();
        client = BetfairNG::instance();
    }
    void TearDown() override { EXPECT_TRUE(book_test::waitForRunnerThreads()); }

    std::shared_ptr<BetfairNG> client;
};

}  // namespace

TEST_F(CaptureTest, RecordedRaceWithSplicedImageAndUnknownRunnerMatchesTheIndependentReading) {
    const Table table = readTable();
    ASSERT_EQ(table.splices.size(), 2u);
    ASSERT_EQ(table.checks.size(), 8u);
    const std::vector<std::string> lines =
        book_test::readLines(book_test::dataPath("replay/live-capture-1.241629436.txt"));
    ASSERT_EQ(lines.size(), 7679u);

    client->menuOpenMarket(kMarket);
    std::shared_ptr<BetfairMarket> market = client->getBetfairMarket(kMarket);
    ASSERT_NE(market, nullptr);
    BetfairMarketBook& book = *market->getMarketBook();
    BetfairMarketBook holder;
    std::map<std::string, PageLadders> pages;

    size_t step = 0;
    size_t checked = 0;
    const auto feed = [&](const std::string& line) {
        holder.fromJson(line);
        ++step;
        if (step % kPollEvery == 0) poll(book, pages);
        const auto check = table.checks.find(step);
        if (check == table.checks.end()) return;
        SCOPED_TRACE("after step " + std::to_string(step));
        poll(book, pages);
        expectState(book, check->second, pages);
        ++checked;
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        feed(lines[i]);
        const auto splice = table.splices.find(i + 1);
        if (splice != table.splices.end()) feed(splice->second);
    }
    EXPECT_EQ(checked, table.checks.size());
}
