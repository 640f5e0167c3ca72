// The current orders' poll standing in for the order stream while it is down:
// each order listed that brings its runner a match goes to its open market's
// book as a listing (BetfairMarketBook::applyListedOrder, which a later stream
// report or image overrides), so the position, the page and the closes see a
// match the stream could not bring (the runner's report of the bet passes its
// closes). Nothing is fed once the stream is live (its image rules). The
// listings are applied on the order workers, whose threads live on: what a bet
// keeps is not left in a poll thread's memory.
#include <memory>
#include <utility>
#include <vector>

#include "exchange/client/BetfairExchangeSeam.h"
#include "exchange/model/BetfairOrder.h"
#include "trading/ledger/BetfairLedger.h"
#include "trading/runner/BetfairOrderWorkers.h"
#include "trading/market/BetfairMarket.h"
#include "trading/market/BetfairMarketBook.h"

namespace {

struct News {
    std::shared_ptr<BetfairMarket> market;
    BetfairOrder order;
};

// Applies the listings on the order workers' thread (each, as its runner
// takes it, an event of the selection's closes).
void applyNews(const std::vector<News>& listings, const std::shared_ptr<BetfairMarket>& holder) {
    for (const News& each : listings) {
        if (holder->isOrderStreamLive()) break;
        BetfairMarketBook* book = each.market->getMarketBook();
        if (book != nullptr) book->applyListedOrder(each.order, BetfairMarketBook::Listing::Poll);
    }
}

}  // namespace

void BetfairLedger::feedPolledOrders(const std::vector<BetfairOrder>& listed) {
    const std::shared_ptr<BetfairMarket> holder = seam.streamHolder();
    if (!holder || holder->isOrderStreamLive()) return;
    auto news = std::make_shared<std::vector<News>>();
    for (const BetfairOrder& order : listed) {
        if (order.betId.empty()) continue;
        std::shared_ptr<BetfairMarket> market = seam.getBetfairMarket(order.marketId);
        BetfairMarketBook* book = market ? market->getMarketBook() : nullptr;
        if (book != nullptr && book->pollListingIsNews(order)) news->push_back({std::move(market), order});
    }
    if (news->empty()) return;
    // Urgent: what it brings may fire a stop. Refused only when many polls' news
    // wait already; the next poll lists the bets again.
    postOrderWork("orders poll", [news, holder](BetfairLedger&) { applyNews(*news, holder); },
                  BetfairOrderWorkers::Priority::Urgent);
}
