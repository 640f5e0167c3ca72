// A long day against the fake exchange, on the test's clock: bets placed at
// the fake as the pages place them (the runner holds each as the trader's,
// with its tools' settings) at about 5.5 a second over 5 markets of 10
// runners, each reported
// live by the order stream and closed a second later (matched in back and lay
// pairs, so every position ends flat, or cancelled), while a page polls each
// market's delta 4 times a second (one page of the engine per market).
// Checked: 2 s after the last bet closed a poll is at most twice a fresh
// market's size and cost (the page has been sent every closed bet's row, so
// the rows have left) and tests no finished bet for a stop to list; 92 s
// after, likewise; once the markets close and settle the heap in use is back
// within 10 % of where the day started, beside what the message log's bounded
// records took. Printed: each poll's size and cost
// (the least CPU time of 40 polls), and the heap through the day.
//
// QLN_DAY_BETS sets the day's bets (CI runs 1,000 for the poll, 250 a day
// for the heap; QLN_DAY_BETS=5000 makes a busy trader's day, as docs/testing.md
// says).
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "exchange/client/QLNMessageLog.h"
#include "integration/OrdersFakeTest.h"
#include "support/HeapBytes.h"

namespace {

using heap_test::kHeapReadable;

constexpr int kMarkets = 5;
constexpr int kRunners = 10;
constexpr int64_t kPollMs = 250;
// 5.5 bets a second: 11 bets every 8 polls.
constexpr int kBetsPerEightPolls = 11;

int dayBets(int otherwise) {
    const char* given = std::getenv("QLN_DAY_BETS");
    const int bets = given ? std::atoi(given) : 0;
    return bets > 0 ? bets : otherwise;
}

double threadCpuMicros() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

// A poll's size and its cost: the least CPU time of `polls` polls, which the
// machine's other load can only add to.
struct PollFigures {
    size_t bytes = 0;
    size_t totalsBytes = 0;  // of it, the runners' matched totals ("matchedBets")
    double micros = 0;
};

// The bytes of the "matchedBets" arrays in a delta: one row per side and
// price the runner's bets matched at, bounded by the prices, not the bets.
size_t totalsBytes(const std::string& delta) {
    static const std::string key = "\"matchedBets\": [";
    size_t bytes = 0;
    for (size_t at = delta.find(key); at != std::string::npos; at = delta.find(key, at + 1)) {
        const size_t end = delta.find(']', at + key.size());
        if (end == std::string::npos) break;
        bytes += end - (at + key.size());
    }
    return bytes;
}

class BetfairLongDay : public OrdersFakeTest {
protected:
    struct LiveBet {
        int market = 0;
        std::shared_ptr<QLNOrder> order;
        std::string selectionId;
        std::string side;
        double price = 0;
        bool matched = false;
        int64_t closesAtMs = 0;
    };

    // Opens the day's 5 markets (ids from 1.<first> on), each of 10 runners.
    void openDay(int first) {
        markets.clear();
        for (int m = 0; m < kMarkets; ++m) {
            markets.push_back(openMarket("1." + std::to_string(first + m), client));
            client = markets.back()->client;
            for (int r = 0; r < kRunners; ++r) markets.back()->addRunner(std::to_string(100 + r));
            marketStatus(m, "OPEN");
        }
    }

    void marketStatus(int m, const std::string& status) {
        auto change = orders_test::document("{\"id\": \"" + markets[m]->marketId +
                                            "\", \"marketDefinition\": {\"status\": \"" + status + "\"}}");
        vornXMLNodeIterator members(change->root);
        markets[m]->client->processMarketChange(markets[m]->marketId, members);
    }

    // The order stream's report of `bet`: live, or done (matched in full or
    // cancelled); a match carries the runner's matched total at its side and
    // price, as the exchange's reports do.
    void report(const LiveBet& bet, bool done) {
        const double size = 2;
        const double matched = done && bet.matched ? size : 0;
        const double cancelled = done && !bet.matched ? size : 0;
        std::string change = orderChange(bet.order->betId(), bet.price, size, matched, bet.order->referenceOrder(),
                                         bet.side, "original", cancelled, bet.selectionId);
        if (matched > 0) {
            double& total = matchedTotals[markets[bet.market]->marketId + "/" + bet.selectionId + "/" + bet.side +
                                          "/" + std::to_string(bet.price)];
            total += matched;
            change.insert(change.size() - 1, std::string(", \"") + (bet.side == "B" ? "mb" : "ml") + "\": [[" +
                                                  std::to_string(bet.price) + ", " + std::to_string(total) + "]]");
        }
        auto doc = orders_test::document(change);
        vornXMLNodeIterator members(doc->root);
        markets[bet.market]->client->processMarketOrderChange(markets[bet.market]->marketId, members, true,
                                                              "");
    }

    // Places the day's bet number `k` at the fake and reports it live; a
    // matched bet's pair (the next bet) is the other side at the same price.
    void placeBet(int k, int64_t nowMs) {
        LiveBet bet;
        bet.market = (k / 2) % kMarkets;
        const int pair = k / 2;
        bet.selectionId = std::to_string(100 + (pair / kMarkets) % kRunners);
        bet.matched = pair % 3 == 0;
        bet.side = k % 2 == 0 ? "B" : "L";
        bet.price = 3.0 + 0.05 * (pair % 20);
        auto& open = *markets[bet.market];
        bet.order = toolOrder(*open.client, bet.selectionId, bet.side == "B" ? "back" : "lay", bet.price, 2);
        open.client->ledger().placeOrdersBG(open.marketId, {bet.order});
        ASSERT_FALSE(bet.order->betId().empty()) << "bet " << k;
        report(bet, false);
        bet.closesAtMs = nowMs + 1000;
        live.push_back(bet);
    }

    // The page polling market `m`: a browser of its own.
    static DeltaPoller page(int m) { return DeltaPoller{m + 1}; }

    // One turn of the pages: each open market's delta, as its page polls it.
    size_t pollAll() {
        size_t bytes = 0;
        for (size_t m = 0; m < markets.size(); ++m) bytes += markets[m]->market->asJsonDelta(page(int(m))).size();
        return bytes;
    }

    PollFigures pollFigures(int m, int polls) {
        PollFigures figures;
        figures.micros = 1e18;
        for (int i = 0; i < polls; ++i) {
            const double start = threadCpuMicros();
            const std::string delta = markets[m]->market->asJsonDelta(page(m));
            figures.micros = std::min(figures.micros, threadCpuMicros() - start);
            figures.bytes = delta.size();
            figures.totalsBytes = totalsBytes(delta);
        }
        return figures;
    }

    void step(int64_t& nowMs) {
        vornClock::advanceMs(kPollMs);
        nowMs += kPollMs;
        while (!live.empty() && live.front().closesAtMs <= nowMs) {
            report(live.front(), true);
            live.pop_front();
        }
        pollAll();
    }

    // The tool orders a poll of market `m` tests for a stop to list, over its runners.
    size_t stopsWalked(int m) {
        size_t walked = 0;
        for (const auto& runner : markets[m]->book->runnerList()) {
            std::lock_guard<VORNRecursiveMutex> guard(runner->runnerLock);
            walked += runner->stopToolsLocked().size();
        }
        return walked;
    }

    // The heap the message log's records take: the same records added to a
    // log of the test's own, the heap in use read before and after.
    size_t logHeapBytes() {
        const std::vector<std::string> lines = messages(*client);
        const size_t before = heap_test::liveHeapBytes();
        size_t taken = 0;
        {
            QLNMessageLog copy;
            for (const std::string& line : lines) {
                const size_t text = line.find('|'), colour = line.rfind('|');
                copy.addMessage(line.substr(0, text), line.substr(text + 1, colour - text - 1),
                                line.substr(colour + 1));
            }
            taken = heap_test::liveHeapBytes() - before;
        }
        return taken;
    }

    struct DayFigures {
        PollFigures fresh, late, rowsGone;
        size_t stopsWalked = 0;  // 2 s after the last bet closed, over every market
        size_t heapStart = 0, heapEnd = 0, heapSettled = 0;
        size_t logStart = 0, logSettled = 0;  // the heap the message log's records take
    };

    // The day: its markets opened, polled fresh, the bets placed and closed,
    // polled 2 s after the last closed, then closed and settled.
    void runDay(int firstMarket, int bets, DayFigures& day) {
        ASSERT_NO_FATAL_FAILURE(openDay(firstMarket));
        int64_t nowMs = 0;
        for (int i = 0; i < 8; ++i) step(nowMs);
        day.fresh = pollFigures(0, 40);
        day.logStart = logHeapBytes();
        day.heapStart = heap_test::liveHeapBytes();
        int placed = 0;
        for (int turn = 0; placed < bets; ++turn) {
            const int due = std::min(bets, (turn + 1) * kBetsPerEightPolls / 8);
            for (; placed < due; ++placed) ASSERT_NO_FATAL_FAILURE(placeBet(placed, nowMs));
            if (placed % 200 == 0) {
                ASSERT_TRUE(fake->clear());
            }
            step(nowMs);
        }
        while (!live.empty()) step(nowMs);
        for (int i = 0; i < 8; ++i) step(nowMs);
        day.late = pollFigures(0, 40);
        for (int m = 0; m < kMarkets; ++m) day.stopsWalked += stopsWalked(m);
        day.heapEnd = heap_test::liveHeapBytes();
        // Once every closed bet's row has been shown its time, a poll carries
        // what is open, and nothing is.
        const int64_t rowsLeaveMs = BetfairRunner::kClosedBetShownMs + 2000;
        for (int64_t waited = 0; waited < rowsLeaveMs; waited += kPollMs) step(nowMs);
        day.rowsGone = pollFigures(0, 40);
        for (int m = 0; m < kMarkets; ++m) {
            control("/_fake/orders/settle_market", "{\"marketId\": \"" + markets[m]->marketId + "\"}");
            marketStatus(m, "CLOSED");
        }
        client->apiGetOrders();
        ASSERT_TRUE(fake->clear());
        day.heapSettled = heap_test::liveHeapBytes();
        day.logSettled = logHeapBytes();
    }

    static void print(const char* which, int bets, const DayFigures& day) {
        std::printf("%s day, %d bets over %d markets. A poll of one market:\n", which, bets, kMarkets);
        const std::pair<const char*, const PollFigures*> polls[] = {
            {"fresh", &day.fresh}, {"2 s after the last bet closed", &day.late}, {"its rows gone", &day.rowsGone}};
        for (const auto& poll : polls)
            std::printf("  %-30s %6zu bytes (%5zu of matched totals), %5.0f us\n", poll.first, poll.second->bytes,
                        poll.second->totalsBytes, poll.second->micros);
        std::printf("  tool orders tested for a stop to list 2 s after: %zu\n", day.stopsWalked);
        std::printf("  heap in use %.2f MB at the start, %.2f MB at the day's end, %.2f MB once settled (%+.1f %%);"
                    " the message log's records %.2f MB, then %.2f MB\n",
                    day.heapStart / 1048576.0, day.heapEnd / 1048576.0, day.heapSettled / 1048576.0,
                    100.0 * (double(day.heapSettled) - double(day.heapStart)) / double(day.heapStart),
                    day.logStart / 1048576.0, day.logSettled / 1048576.0);
    }

    std::shared_ptr<BetfairNG> client;
    std::vector<std::unique_ptr<orders_test::OpenMarket>> markets;
    std::deque<LiveBet> live;
    std::map<std::string, double> matchedTotals;  // by market, selection, side and price
};

}  // namespace

// One day: 2 s after the last bet closed the page has been sent every closed
// bet's row, so a poll carries what is open (nothing) and the matched totals
// by price, and costs about what a fresh market's poll does, whatever the day
// held; 90 s later likewise.
TEST_F(BetfairLongDay, APollCostsWhatIsOpenNotTheDaysFinishedBets) {
    const int bets = dayBets(1000);
    DayFigures day;
    ASSERT_NO_FATAL_FAILURE(runDay(11, bets, day));
    print("one", bets, day);
    // The totals follow the prices matched at, not the bets.
    EXPECT_LE(day.late.bytes - day.late.totalsBytes, 2 * day.fresh.bytes) << "a poll's size follows the day's history";
    EXPECT_LE(day.late.bytes, 2 * day.fresh.bytes)
        << "2 s after the last bet closed a poll still carries closed rows the page has been sent";
    // Every bet is done and none asked for a stop: nothing is left to test.
    EXPECT_EQ(day.stopsWalked, 0u) << "a poll tests the day's finished bets for a stop to list";
    // CPU time, the least of 40 polls, with a few microseconds for the
    // machine's noise: closed rows kept their 90 s cost 5 times a fresh poll.
    EXPECT_LE(day.late.micros, 2 * day.fresh.micros + 5)
        << "2 s after the last bet closed a poll still walks closed rows the page has been sent: "
        << day.late.micros << " us against " << day.fresh.micros << " us fresh";
    // CPU time, the least of 40 polls, with room for a loaded machine: a walk
    // of 1,000 finished bets costs 8 times a fresh poll.
    EXPECT_LE(day.rowsGone.micros, 4 * day.fresh.micros + 20)
        << "a poll walks the day's finished bets: " << day.rowsGone.micros << " us against " << day.fresh.micros
        << " us fresh";
}

// Two days: the first fills what is bounded but kept (the allocator's arenas,
// the message log's records up to its 5,000), the second is measured from
// there, beside what the log's records it added took.
TEST_F(BetfairLongDay, SettledMarketsGiveTheirMemoryBack) {
    const int bets = dayBets(250);
    DayFigures first, second;
    ASSERT_NO_FATAL_FAILURE(runDay(11, bets, first));
    print("first", bets, first);
    ASSERT_NO_FATAL_FAILURE(runDay(21, bets, second));
    print("second", bets, second);
    if (kHeapReadable) {
        const double logged = double(second.logSettled) - double(second.logStart);
        EXPECT_LE(double(second.heapSettled), 1.1 * double(second.heapStart) + std::max(0.0, logged))
            << "the settled markets kept their bets' memory";
    }
}
