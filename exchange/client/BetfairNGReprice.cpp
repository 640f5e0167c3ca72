// The order half's re-pricing: the pages' betMove request moves the unmatched
// bets of one selection and side from one ladder price to another as cancel
// and re-place, each new bet carrying its old bet's tools.
#include <cmath>
#include <map>
#include <set>

#include "exchange/client/BetfairNG.h"
#include "exchange/client/BetfairNGOrderDetail.h"
#include "exchange/model/BetfairBetRestriction.h"
#include "exchange/model/BetfairModelJson.h"
#include "foundation/vornMoney.h"
#include "foundation/vornPrices.h"
#include "foundation/vornText.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"
#include "trading/market/BetfairMarket.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/tools/QLNOrder.h"

namespace {

const char* const kRepriceCategory = "Failed Re-price";

// The red entry for a new price that is not on the ladder.
std::string offLadderText(const std::string& selectionId, const std::string& fromPrice,
                          const std::string& toPrice) {
    return "Quillon did not move the bets of selection " + selectionId + " from " + fromPrice +
           ": the new price " + toPrice +
           " is not a price of the exchange's ladder. The bets were left where they are.";
}

// The red entry for a market the stream reports not open for betting: the
// replacement would be refused after the old bet is gone.
std::string closedText(const std::string& selectionId, const std::string& fromPrice, const std::string& status) {
    return "Quillon did not move the bets of selection " + selectionId + " from " + fromPrice +
           ": the market is " + status + ", not open for betting. The bets were left where they are.";
}

// The market's status when it is open in Quillon but not open for betting.
std::string closedStatus(BetfairNG& client, const std::string& marketId) {
    std::shared_ptr<BetfairMarket> market = client.getBetfairMarket(marketId);
    return market ? order_detail::closedForBetting(market->getMarketBook()) : std::string();
}

}  // namespace

std::string BetfairNG::repriceBet(vornXMLDoc& document) {
    std::string marketId, selectionId, fromPrice, toPrice, side;
    order_detail::forEachRequestItem(document, "betMove", [&](vornXMLNode* item) {
        betfair_model::readMembers(item, {{"marketId", marketId},
                                          {"selectionId", selectionId},
                                          {"fromPrice", fromPrice},
                                          {"toPrice", toPrice},
                                          {"side", side}});
    });
    // Checked before anything is cancelled: the exchange would refuse the
    // replacement after the old bet is gone.
    if (!IsLadderPrice(AsDouble(toPrice))) {
        messageLog.addMessage(kRepriceCategory, offLadderText(selectionId, fromPrice, toPrice), "red");
        return "{ \"respCode\": -1001, \"respMsg\": \"Failed to move the bets: the new price is not on the "
               "exchange's price ladder.\" }";
    }
    const std::string status = closedStatus(*this, marketId);
    if (!status.empty()) {
        messageLog.addMessage(kRepriceCategory, closedText(selectionId, fromPrice, status), "red");
        return order_detail::failureReply("Failed to move the bets: the market is " + status +
                                          ", not open for betting.");
    }
    startOrderThread("qln-reprice", [marketId, selectionId, side, fromPrice, toPrice](BetfairNG& client) {
        client.repriceBetBG(marketId, selectionId, side, fromPrice, toPrice);
    });
    return order_detail::kSuccessReply;
}

void BetfairNG::repriceBetBG(std::string marketId, std::string selectionId, std::string side,
                             std::string fromPrice, std::string toPrice) {
    const double newPrice = AsDouble(toPrice);
    if (!IsLadderPrice(newPrice)) {
        messageLog.addMessage(kRepriceCategory, offLadderText(selectionId, fromPrice, toPrice), "red");
        return;
    }
    std::shared_ptr<BetfairMarket> market = getBetfairMarket(marketId);
    if (!market) return;
    const std::string status = order_detail::closedForBetting(market->getMarketBook());
    if (!status.empty()) {
        messageLog.addMessage(kRepriceCategory, closedText(selectionId, fromPrice, status), "red");
        return;
    }
    std::shared_ptr<BetfairRunner> runner = market->getMarketBook()->runnerFromId(selectionId);
    if (!runner) return;
    const std::string ids = getMatchingSelectionBets(runner.get(), side, fromPrice);
    if (ids.empty()) return;

    // Copies of the tool orders, taken before the cancellation changes anything,
    // and each bet's unmatched stake as the order stream last reported it.
    const std::vector<std::string> list = SplitString(ids, ",");
    std::map<std::string, QLNOrder> copies;
    std::map<std::string, double> remaining;
    for (const std::string& id : list) {
        std::shared_ptr<QLNOrder> order = runner->betFromId(id);
        order_detail::RunnerHold hold(runner.get());
        auto reported = runner->orderMap.find(id);
        if (reported != runner->orderMap.end() && reported->second)
            remaining[id] = reported->second->sizeRemaining;
        if (order) copies[order->betId()] = *order;
    }

    // Only bets that can be placed again are cancelled: a bet without its tool
    // order, or whose stake the exchange refuses at the new price, stays where it is.
    const std::shared_ptr<const BetfairRestrictionTable> restrictions = betRestrictions.snapshot();
    const std::string newPriceText = AsLtp(newPrice);
    std::string movable;
    std::string refused;
    std::set<std::string> seen;
    for (const std::string& id : list) {
        if (!seen.insert(id).second || copies.find(id) == copies.end()) continue;
        const double stake = remaining.count(id) ? remaining[id] : 0;
        if (!restrictions->isAllowed(stake, newPriceText)) {
            refused +=
                (refused.empty() ? "" : ", ") + id + " (stake " + AsDecimal(stake, true, -1, false) + ")";
            continue;
        }
        movable += (movable.empty() ? "" : ",") + id;
    }
    if (!refused.empty()) {
        messageLog.addMessage(kRepriceCategory,
                              "Quillon did not move these bets to " + newPriceText +
                                  ": their stakes are not allowed at that price. They were left where they "
                                  "are: " +
                                  refused + ".",
                              "red");
    }
    if (movable.empty()) return;

    int result = 0;
    std::unique_ptr<BetfairCancelExecutionReport> cancelled = cancelOrders(marketId, movable, result);
    if (!cancelled) return;

    OrderList batch;
    std::set<std::string> replaced;
    for (const std::string& id : SplitString(movable, ",")) {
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
    PlaceStatus placed = PlaceStatus::NothingToSend;
    placeOrders(marketId, batch, placed);
}
