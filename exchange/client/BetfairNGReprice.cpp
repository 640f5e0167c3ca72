// The order half's re-pricing: the pages' betMove request moves the unmatched
// bets of one selection and side from one ladder price to another as cancel
// and re-place, each new bet carrying its old bet's tools.
#include <cmath>
#include <map>
#include <set>

#include "exchange/client/BetfairNG.h"
#include "exchange/client/BetfairNGOrderDetail.h"
#include "exchange/model/BetfairModelJson.h"
#include "foundation/vornText.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"
#include "trading/market/BetfairMarket.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/tools/QLNOrder.h"

std::string BetfairNG::repriceBet(vornXMLDoc& document) {
    std::string marketId, selectionId, fromPrice, toPrice, side;
    order_detail::forEachRequestItem(document, "betMove", [&](vornXMLNode* item) {
        betfair_model::readMembers(item, {{"marketId", marketId},
                                          {"selectionId", selectionId},
                                          {"fromPrice", fromPrice},
                                          {"toPrice", toPrice},
                                          {"side", side}});
    });
    startOrderThread("qln-reprice", [marketId, selectionId, side, fromPrice, toPrice](BetfairNG& client) {
        client.repriceBetBG(marketId, selectionId, side, fromPrice, toPrice);
    });
    return order_detail::kSuccessReply;
}

void BetfairNG::repriceBetBG(std::string marketId, std::string selectionId, std::string side,
                             std::string fromPrice, std::string toPrice) {
    std::shared_ptr<BetfairMarket> market = getBetfairMarket(marketId);
    if (!market) return;
    std::shared_ptr<BetfairRunner> runner = market->getMarketBook()->runnerFromId(selectionId);
    if (!runner) return;
    const std::string ids = getMatchingSelectionBets(runner.get(), side, fromPrice);
    if (ids.empty()) return;

    // Copies of the tool orders, taken before the cancellation changes anything.
    const std::vector<std::string> list = SplitString(ids, ",");
    std::map<std::string, QLNOrder> copies;
    for (const std::string& id : list) {
        std::shared_ptr<QLNOrder> order = runner->betFromId(id);
        if (!order) continue;
        order_detail::RunnerHold hold(runner.get());
        copies[order->betId()] = *order;
    }

    int result = 0;
    std::unique_ptr<BetfairCancelExecutionReport> cancelled = cancelOrders(marketId, ids, result);
    if (!cancelled) return;

    double newPrice = AsDouble(toPrice);
    if (!std::isfinite(newPrice)) newPrice = 0;
    OrderList batch;
    std::set<std::string> replaced;
    for (const std::string& id : list) {
        // A bet is re-placed once, whatever the list repeats.
        if (!replaced.insert(id).second) continue;
        const BetfairCancelInstructionReport* report = cancelled->findByBetId(id);
        auto copy = copies.find(id);
        if (!report || !report->isCancelled() || !(report->sizeCancelled > 0) || copy == copies.end())
            continue;
        const QLNOrder& old = copy->second;
        auto order = std::make_shared<QLNOrder>();
        order->referenceOrder(genBetRef());
        order->referenceStrategy("original");
        order->toolStopLoss(old.toolStopLoss());
        order->toolTickOffset(old.toolTickOffset());
        order->toolFillOrKill(old.toolFillOrKill());
        order->selectionId(old.selectionId());
        BetfairOrder* exchangeOrder = order->betfairOrder();
        exchangeOrder->size = report->sizeCancelled;
        exchangeOrder->price = newPrice;
        exchangeOrder->side = old.betfairOrder()->side;
        exchangeOrder->orderType = old.betfairOrder()->orderType;
        exchangeOrder->persistenceType = old.betfairOrder()->persistenceType;
        exchangeOrder->referenceOrder = order->referenceOrder();
        exchangeOrder->referenceStrategy = order->referenceStrategy();
        batch.push_back(order);
        runner->addPreOrder(order);
    }
    cancelled.reset();
    if (batch.empty()) return;
    int placed = 0;
    int second = 0;
    placeOrders(marketId, batch, placed, second);
}
