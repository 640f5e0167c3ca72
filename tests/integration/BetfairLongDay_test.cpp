// A long day against the fake exchange, on the test's clock: bets placed at
// the fake at about 5.5 a second over 5 markets of 10 runners, each reported
// live by the order stream and closed a second later (matched in back and lay
// pairs, so every position ends flat, or cancelled), while a page polls each
// market's delta 4 times a second. Checked: 2 s after the last bet closed a
// poll is at most twice a fresh market's size, and once the markets close and
// settle the heap in use is back within 10 % of where the day started.
// Printed: the poll's cost then and fresh (the least CPU time of 40 polls),
// and the heap through the day, which the README records.
//
// QLN_DAY_BETS sets the day's bets (CI runs 250; the README's figures are of
// 5,000).
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "integration/OrdersFakeTest.h"
#include "support/HeapBytes.h"

namespace {

using heap_test::kHeapReadable;

constexpr int kMarkets = 5;
constexpr int kRunners = 10;
constexpr int64_t kPollMs = 250;
// 5.5 bets a second: 11 bets every 8 polls.
constexpr int kBetsPerEightPolls = 11;

int dayBets() {
    const char* given = std::getenv("QLN_DAY_BETS");
    const int bets = given ? std::atoi(given) : 0;
    return bets > 0 ? bets : 250;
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
    double micros = 0;
};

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

    // The order stream's report of `bet`: live, or done (matched in full or cancelled).
    void report(const LiveBet& bet, bool done) {
        const double size = 2;
        const double matched = done && bet.matched ? size : 0;
        const double cancelled = done && !bet.matched ? size : 0;
        auto doc = orders_test::document(orderChange(bet.order->betId(), bet.price, size, matched,
                                                     bet.order->referenceOrder(), bet.side, "original",
                                                     cancelled, bet.selectionId));
        vornXMLNodeIterator members(doc->root);
        markets[bet.market]->client->processMarketOrderChange(markets[bet.market]->marketId, members, true);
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
        BetfairLedger::OrderList orders{bet.order};
        BetfairLedger::PlaceStatus status = BetfairLedger::PlaceStatus::NothingToSend;
        open.client->ledger().placeOrders(open.marketId, orders, status);
        ASSERT_FALSE(bet.order->betId().empty()) << "bet " << k;
        report(bet, false);
        bet.closesAtMs = nowMs + 1000;
        live.push_back(bet);
    }

    // One turn of the page: each open market's delta, as a poll reads it.
    size_t pollAll() {
        size_t bytes = 0;
        for (auto& open : markets) bytes += open->market->asJsonDelta().size();
        return bytes;
    }

    PollFigures pollFigures(int m, int polls) {
        PollFigures figures;
        figures.micros = 1e18;
        for (int i = 0; i < polls; ++i) {
            const double start = threadCpuMicros();
            const std::string delta = markets[m]->market->asJsonDelta();
            figures.micros = std::min(figures.micros, threadCpuMicros() - start);
            figures.bytes = delta.size();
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

    struct DayFigures {
        PollFigures fresh, late;
        size_t heapStart = 0, heapEnd = 0, heapSettled = 0;
    };

    // The day: its markets opened, polled fresh, the bets placed and closed,
    // polled 2 s after the last closed, then closed and settled.
    void runDay(int firstMarket, int bets, DayFigures& day) {
        ASSERT_NO_FATAL_FAILURE(openDay(firstMarket));
        int64_t nowMs = 0;
        for (int i = 0; i < 8; ++i) step(nowMs);
        day.fresh = pollFigures(0, 40);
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
        day.heapEnd = heap_test::liveHeapBytes();
        for (int m = 0; m < kMarkets; ++m) {
            control("/_fake/orders/settle_market", "{\"marketId\": \"" + markets[m]->marketId + "\"}");
            marketStatus(m, "CLOSED");
        }
        client->apiGetOrders();
        ASSERT_TRUE(fake->clear());
        day.heapSettled = heap_test::liveHeapBytes();
    }

    static void print(const char* which, int bets, const DayFigures& day) {
        std::printf(
            "%s day, %d bets over %d markets: a poll %zu bytes, %.0f us fresh; %zu bytes, %.0f us 2 s after "
            "the "
            "last bet closed. Heap in use %.2f MB at the start, %.2f MB at the day's end, %.2f MB once "
            "settled "
            "(%+.1f %%)\n",
            which, bets, kMarkets, day.fresh.bytes, day.fresh.micros, day.late.bytes, day.late.micros,
            day.heapStart / 1048576.0, day.heapEnd / 1048576.0, day.heapSettled / 1048576.0,
            100.0 * (double(day.heapSettled) - double(day.heapStart)) / double(day.heapStart));
    }

    std::shared_ptr<BetfairNG> client;
    std::vector<std::unique_ptr<orders_test::OpenMarket>> markets;
    std::deque<LiveBet> live;
};

}  // namespace

// Two days: the first fills what is bounded but kept (the message log's
// 5,000 records, the allocator's arenas), the second is measured from there.
TEST_F(BetfairLongDay, APollFollowsWhatIsOpenAndSettledMarketsGiveTheirMemoryBack) {
    const int bets = dayBets();
    DayFigures first, second;
    ASSERT_NO_FATAL_FAILURE(runDay(11, bets, first));
    print("first", bets, first);
    ASSERT_NO_FATAL_FAILURE(runDay(21, bets, second));
    print("second", bets, second);
    for (const DayFigures* day : {&first, &second})
        EXPECT_LE(day->late.bytes, 2 * day->fresh.bytes) << "a poll's size follows the day's history";
    if (kHeapReadable) {
        EXPECT_LE(double(second.heapSettled), 1.1 * double(second.heapStart))
            << "the settled markets kept their bets' memory";
    }
}
