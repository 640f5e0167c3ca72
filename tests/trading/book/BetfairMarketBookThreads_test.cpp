// Market book under concurrent use: the market stream and the order stream
// apply their lines (through the holder's book and the registry) while the
// pages poll the delta and the meta and the order operations sweep the
// runners. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BetfairMarketBookTestSupport.h"
#include "support/StrictJson.h"
#include "trading/market/BetfairMarket.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/tools/QLNOrder.h"

namespace {

// The market in its dotted form; the book reports it in its "x" form at the end.
const char* const kBookMarket = "1.197931750";
// Six runners; order line n belongs to runner n % 6, so 300 lines give each runner 50 bets.
const char* const kRunners[] = {"44331354", "37947503", "36276560", "42930960", "40095374", "39823721"};

// Builds order stream line n for runner n % 6, with bet id "9"+n, matched back price 2 + n % 5,
// rfo "QLN"+n and rfs "original". For n = 7: runner "37947503", bet "97", price 4, rfo "QLN7".
std::string orderLine(int n) {
    const std::string runner = kRunners[n % 6];
    const std::string bet = "9" + std::to_string(n);
    return "{\"op\": \"ocm\", \"id\": 3, \"clk\": \"C" + std::to_string(n) + "\", \"oc\": [{\"id\": \"" +
           kBookMarket + "\", \"orc\": [{\"id\": " + runner + ", \"mb\": [[" + std::to_string(2 + n % 5) +
           ", 1.5]], \"uo\": [{\"id\": \"" + bet +
           "\", \"p\": 3, \"s\": 2, \"side\": \"B\", \"status\": \"E\", "
           "\"pt\": \"L\", \"ot\": \"L\", \"sm\": 0, \"sr\": 2, \"sl\": 0, \"sc\": 0, \"sv\": 0, \"rfo\": "
           "\"QLN" +
           std::to_string(n) + "\", \"rfs\": \"original\"}]}]}]}";
}

}  // namespace

TEST(BetfairMarketBookThreads, StreamsApplyWhileThePagesPoll) {
    // Creating and terminating the client before taking it again starts the test from a fresh
    // instance.
    BetfairNG::instance();
    BetfairNG::terminate();
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    // The market is opened in the client first, so the registry routes stream lines to this
    // market's book.
    client->menuOpenMarket(kBookMarket);
    std::shared_ptr<BetfairMarket> market = client->getBetfairMarket(kBookMarket);
    ASSERT_NE(market, nullptr);
    BetfairMarketBook* book = market->getMarketBook();
    // The catalogue gives the book its six runners before any stream line arrives.
    ASSERT_EQ(
        book_test::loadCatalogue(
            *book, book_test::readFile(book_test::dataPath("replay/1.197931750.catalogue.json")), kBookMarket),
        0);
    const std::vector<std::string> lines = book_test::readLines(book_test::dataPath("replay/1.197931750"));
    ASSERT_FALSE(lines.empty());

    BetfairMarketBook holder;
    std::atomic<int> streamsDone{0};
    std::atomic<int> polls{0};
    std::atomic<int> invalid{0};
    // The placement files every seventh bet as a pre-order before the order
    // stream reports it (as a placement thread does before its call returns).
    std::atomic<int> filed{-1};
    std::vector<std::shared_ptr<QLNOrder>> sent;

    std::thread marketStream([&] {
        for (const std::string& line : lines) holder.fromJson(line);
        ++streamsDone;
    });
    std::thread orderStream([&] {
        for (int n = 0; n < 300; ++n) {
            while (n % 7 == 0 && filed.load() < n) std::this_thread::yield();
            holder.fromJsonOrders(orderLine(n));
        }
        ++streamsDone;
    });
    std::thread placement([&] {
        // Pre-orders filed while the order stream reports their bets.
        for (int n = 0; n < 300; n += 7) {
            auto runner = book->runnerFromId(kRunners[n % 6]);
            auto order = std::make_shared<QLNOrder>();
            order->referenceOrder("QLN" + std::to_string(n));
            order->referenceStrategy("original");
            runner->addPreOrder(order);
            sent.push_back(order);
            // Published only after addPreOrder returns, so the waiting order stream never
            // overtakes the filing.
            filed = n;
        }
    });
    // An anonymous page (an outside browser's) and a page of the engine's.
    auto pollAs = [&](DeltaPoller poller) {
        while (streamsDone.load() < 2) {
            const std::string delta = client->asJsonDelta(kBookMarket, poller);
            if (!strict_json::isValid(delta)) ++invalid;
            // Meta is checked on every tenth poll only, keeping delta polls frequent.
            if (polls.load() % 10 == 0 && !strict_json::isValid(book->asJsonMeta())) ++invalid;
            ++polls;
        }
    };
    std::thread pages([&] { pollAs(DeltaPoller()); });
    std::thread enginePage([&] { pollAs(DeltaPoller{1}); });
    // Sweeps bet and runner lookups until both streams are done.
    std::thread operations([&] {
        while (streamsDone.load() < 2) {
            BetfairMarketBook::OrderList due;
            book->getFillOrKillBets(due);
            book->runnerFromBetId("95");
            for (const auto& runner : book->runnerList()) runner->betFromId("QLN1");
            book->getStatus();
        }
    });
    for (std::thread* t : {&marketStream, &orderStream, &placement, &pages, &enginePage, &operations}) t->join();

    EXPECT_GT(polls.load(), 0);
    EXPECT_EQ(invalid.load(), 0);
    EXPECT_EQ(book->runnerCount(), 6u);
    EXPECT_EQ(book->getMarketId(), "1x197931750");
    for (int n = 0; n < 300; ++n) EXPECT_NE(book->runnerFromBetId("9" + std::to_string(n)), nullptr) << n;
    for (const char* id : kRunners) {
        auto runner = book->runnerFromId(id);
        runner->runnerLock.lock();
        EXPECT_EQ(runner->orders.size(), 50u) << id;
        // Each pre-order was taken over by its bet's order line, so none remain.
        EXPECT_TRUE(runner->preOrders.empty()) << id;
        runner->runnerLock.unlock();
    }
    for (size_t i = 0; i < sent.size(); ++i) {
        // sent[i] was filed for n = 7i, so its bet id is "9" followed by 7i.
        EXPECT_EQ(sent[i]->betId(), "9" + std::to_string(i * 7));
        EXPECT_TRUE(sent[i]->betfairOrderSet());
    }
    EXPECT_TRUE(strict_json::isValid(client->asJsonDelta(kBookMarket)));
    EXPECT_TRUE(book_test::waitForRunnerThreads());
}

TEST(BetfairMarketBookThreads, RunnersHeldByOtherThreadsOutliveAReset) {
    BetfairNG::instance();
    auto book = std::make_unique<BetfairMarketBook>();
    for (const char* id : kRunners) {
        auto runner = BetfairRunner::create();
        runner->selectionId(id);
        book->addRunner(runner);
    }
    std::atomic<bool> stop{false};
    // Iterates the runner list while the main thread clears and refills the book 50 times.
    std::thread reader([&] {
        while (!stop.load()) {
            for (const auto& runner : book->runnerList()) {
                runner->ltp.load();
                runner->selectionId();
            }
        }
    });
    for (int i = 0; i < 50; ++i) {
        book->clear();
        for (const char* id : kRunners) {
            auto runner = BetfairRunner::create();
            runner->selectionId(id);
            book->addRunner(runner);
        }
    }
    stop = true;
    reader.join();
    // After the last refill the book holds the six fresh runners.
    EXPECT_EQ(book->runnerCount(), 6u);
}
