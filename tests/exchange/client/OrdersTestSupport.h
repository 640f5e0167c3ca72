// Test support for the exchange client's order operations: a client with one
// open market whose book holds runners made by the test (no exchange call is
// made to open it: the catalogue load of a client without a session fails at
// once and leaves the market registered, which the fixture marks loaded), bets filed on runners the way the
// order stream files them (order copy, tool order, bet index), documents from
// JSON texts, and waiting for the client's order threads.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "exchange/client/BetfairNG.h"
#include "foundation/vornXMLDoc.h"
#include "trading/ledger/BetfairLedger.h"
#include "trading/market/BetfairMarket.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/RunnerTestSupport.h"

namespace orders_test {

// A parsed JSON document (the bridge hands the order operations one).
inline std::unique_ptr<vornXMLDoc> document(const std::string& json) {
    auto doc = std::make_unique<vornXMLDoc>();
    doc->parseXMLFromCString(json.c_str(), static_cast<long>(json.size()));
    return doc;
}

// Waits (at most ten seconds) until the client runs no order thread.
inline bool waitForOrderThreads(BetfairNG& client) {
    for (int i = 0; i < 10000; ++i) {
        if (client.ledger().orderThreadsRunning() == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return client.ledger().orderThreadsRunning() == 0;
}

// A client (made by create()) with market `marketId` open and empty.
class OpenMarket {
public:
    explicit OpenMarket(const std::string& id = "1.5", std::shared_ptr<BetfairNG> given = nullptr)
        : client(given ? std::move(given) : BetfairNG::create()), marketId(id) {
        client->menuOpenMarket(marketId);
        market = client->getBetfairMarket(marketId);
        book = market ? market->getMarketBook() : nullptr;
        // The test fills the book itself: the market counts as loaded and takes bets.
        if (market) market->markLoaded();
    }
    ~OpenMarket() {
        if (client) {
            EXPECT_TRUE(waitForOrderThreads(*client));
        }
    }

    // A runner of the market with that selection id.
    std::shared_ptr<BetfairRunner> addRunner(const std::string& selectionId) {
        auto runner = BetfairRunner::create(book->closeBook);
        runner->selectionId(selectionId);
        runner->marketId(marketId);
        book->addRunner(runner);
        return runner;
    }

    // Files a bet on `runner` as the order stream does: the exchange order copy
    // (with its strategy reference), its bound tool order and the bet index entry.
    std::shared_ptr<QLNOrder> addBet(BetfairRunner& runner, const std::string& betId, const std::string& side,
                                     double price, double size, double matched = 0,
                                     const std::string& strategy = "original") {
        BetfairOrder reported = runner_test::streamOrder(betId, side, price, size, matched,
                                                         matched > 0 ? price : 0, "QLNREF" + betId);
        reported.referenceStrategy = strategy;
        std::shared_ptr<QLNOrder> tool = runner_test::bindTool(runner, reported, strategy);
        tool->selectionId(runner.selectionId());
        // The book's lock order: its runner lock (inside runnerById) before the bet index's.
        std::shared_ptr<BetfairRunner> held = runnerById(runner.selectionId());
        book->betIndexLock.lock();
        book->betIndex[betId] = held;
        book->betIndex[reported.referenceOrder] = held;
        book->betIndexLock.unlock();
        return tool;
    }

    // Sets the market's status text (the sweep works on "OPEN" and "ACTIVE" markets).
    void setStatus(const std::string& status) {
        book->runnersLock.lock();
        book->status = status;
        book->runnersLock.unlock();
    }

    std::shared_ptr<BetfairRunner> runnerById(const std::string& selectionId) {
        return book->runnerFromId(selectionId);
    }

    std::shared_ptr<BetfairNG> client;
    const std::string marketId;
    std::shared_ptr<BetfairMarket> market;
    BetfairMarketBook* book = nullptr;
};

}  // namespace orders_test
