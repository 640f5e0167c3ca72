// Memory per bet: bets placed and cancelled one after another, each listed by
// the exchange's current orders from then on, the orders poll run three times
// per bet on threads that come and go (as the loop's poll threads do) and the
// list copied out for the pages' polls. What a bet keeps stays bounded, and the
// memory the system holds for the program grows no faster than its heap: the
// large, growing orders lists and their copies leave no holes behind.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "integration/OrdersFakeTest.h"
#include "support/HeapBytes.h"

namespace {

class BetfairBetMemory : public OrdersFakeTest {};

using heap_test::kHeapReadable;

}  // namespace

TEST_F(BetfairBetMemory, WhatABetKeepsIsBoundedAndResidentMemoryFollowsTheHeap) {
    auto open = openMarket("1.5");
    auto runner = open->addRunner("42");
    auto oneBet = [&](int i) {
        auto bets = placeAndReport(*open, *runner, {{3.0 + 0.05 * (i % 20), 2}});
        ASSERT_EQ(bets.size(), 1u);
        open->client->ledger().cancelBet(*orders_test::document(
            "{\"bets\": [{\"marketId\": \"1x5\", \"betId\": \"" + bets[0]->betId() + "\"}]}"));
        ASSERT_TRUE(orders_test::waitForOrderThreads(*open->client));
        for (int poll = 0; poll < 3; ++poll) {
            std::thread([&] { open->client->apiGetOrders(); }).join();
            std::thread([&] {
                for (int page = 0; page < 4; ++page) {
                    const std::string reply = "{ \"orders\": " + open->client->orders() + " }";
                    EXPECT_FALSE(reply.empty());
                }
            }).join();
        }
    };
    // Under a sanitizer the figures mean nothing: a few bets still run the paths.
    const int warmUp = kHeapReadable ? 30 : 2;
    const int measured = kHeapReadable ? 200 : 3;
    for (int i = 0; i < warmUp; ++i) ASSERT_NO_FATAL_FAILURE(oneBet(i));
    const size_t heapBefore = heap_test::liveHeapBytes();
    const size_t residentBefore = heap_test::residentAnonBytes();
    const size_t listBefore = open->client->orders().size();
    for (int i = warmUp; i < warmUp + measured; ++i) ASSERT_NO_FATAL_FAILURE(oneBet(i));
    const double heapPerBet = (double(heap_test::liveHeapBytes()) - double(heapBefore)) / measured;
    const double residentPerBet = (double(heap_test::residentAnonBytes()) - double(residentBefore)) / measured;
    const double listPerBet = (double(open->client->orders().size()) - double(listBefore)) / measured;
    std::printf("per bet: heap %.0f bytes, resident %.0f bytes, orders list %.0f bytes\n", heapPerBet,
                residentPerBet, listPerBet);
    if (kHeapReadable) {
        // The bet's record and stream report, its two message-log lines and its
        // line in the orders list, held once.
        EXPECT_LT(heapPerBet, 4.5 * 1024);
        // Resident memory may run ahead of the heap by what does not grow with
        // the bets (pages partly used, a new thread's arena and stack): 512 KiB
        // in all. Before, the orders lists' holes added about 7 KB a bet.
        EXPECT_LT(residentPerBet * measured, heapPerBet * measured + 512 * 1024);
    }
}

// A closed market whose bets are all done gives back what they kept: the
// runner's records of them, their copies and indexes. What stays of a bet is
// what the message log keeps of it (bounded by its own cap); the orders list
// drops the bets once the exchange stops listing them.
TEST_F(BetfairBetMemory, AClosedAndSettledMarketGivesItsBetsBack) {
    auto open = openMarket("1.5");
    auto runner = open->addRunner("42");
    auto oneBet = [&](int i) {
        const double price = 3.0 + 0.05 * (i % 20);
        auto bets = placeAndReport(*open, *runner, {{price, 2}});
        ASSERT_EQ(bets.size(), 1u);
        // One in three matched, the others cancelled, as the order stream reports them.
        const bool matched = i % 3 == 0;
        streamReport(*open->client, bets[0]->betId(), price, 2, matched ? 2 : 0, bets[0]->referenceOrder(),
                     "B", "original", matched ? 0 : 2);
    };
    auto marketStatus = [&](const std::string& status) {
        auto change = orders_test::document("{\"id\": \"1.5\", \"marketDefinition\": {\"status\": \"" +
                                            status + "\"}}");
        vornXMLNodeIterator members(change->root);
        open->client->processMarketChange("1.5", members);
    };
    marketStatus("OPEN");
    const int warmUp = kHeapReadable ? 20 : 2;
    const int measured = kHeapReadable ? 300 : 3;
    for (int i = 0; i < warmUp; ++i) ASSERT_NO_FATAL_FAILURE(oneBet(i));
    open->client->apiGetOrders();
    const size_t heapBefore = heap_test::liveHeapBytes();
    for (int i = warmUp; i < warmUp + measured; ++i) ASSERT_NO_FATAL_FAILURE(oneBet(i));
    ASSERT_TRUE(orders_test::waitForOrderThreads(*open->client));
    open->client->apiGetOrders();
    const size_t heapDay = heap_test::liveHeapBytes();
    {
        std::lock_guard<VORNRecursiveMutex> held(runner->runnerLock);
        ASSERT_EQ(runner->toolOrders.size(), size_t(warmUp + measured));
    }

    control("/_fake/orders/settle_market", "{\"marketId\": \"1.5\"}");
    marketStatus("CLOSED");
    open->client->apiGetOrders();
    const size_t heapAfter = heap_test::liveHeapBytes();
    {
        std::lock_guard<VORNRecursiveMutex> held(runner->runnerLock);
        EXPECT_TRUE(runner->toolOrders.empty() && runner->preOrders.empty() && runner->orders.empty() &&
                    runner->toolMap.empty() && runner->orderMap.empty())
            << runner->toolOrders.size() << " tool orders, " << runner->orders.size() << " copies kept";
    }
    {
        std::lock_guard<VORNRecursiveMutex> held(open->book->betIndexLock);
        EXPECT_TRUE(open->book->betIndex.empty()) << open->book->betIndex.size() << " bet index entries kept";
    }
    const double dayPerBet = (double(heapDay) - double(heapBefore)) / measured;
    const double keptPerBet = (double(heapAfter) - double(heapBefore)) / measured;
    std::printf("per bet: heap %.0f bytes over the day, %.0f bytes kept once the market settled\n", dayPerBet,
                keptPerBet);
    if (kHeapReadable) {
        // The bets' lines in the message log, about 300 bytes each.
        EXPECT_LT(keptPerBet, 1024) << "of " << dayPerBet << " bytes a bet over the day";
    }
}
