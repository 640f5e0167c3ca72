// The order half's re-pricing: the pages' betMove request moves the unmatched
// bets of one selection and side from one ladder price to another as cancel
// and re-place, each new bet carrying its old bet's tools, strategy and link
// to its original bet. The bets are chosen
// on the bridge's thread, by bet id (those the stream reported and those the
// placement reply acknowledged), with the from-price read as a number on the
// ladder ("3" is 3.00; both prices read whole, "65abc" is no price); one
// move a request, of one side (back or lay) or both; a request that can move nothing
// answers a failure that says why.
#include <algorithm>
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
std::string closedText(const std::string& selectionId, const std::string& fromPrice,
                       const std::string& status) {
    return "Quillon did not move the bets of selection " + selectionId + " from " + fromPrice +
           ": the market is " + status + ", not open for betting. The bets were left where they are.";
}

// The number a page's price text is when read whole; 0 for any other text.
double wholeNumber(const std::string& text) {
    double value = 0;
    return vornReadDecimal(text, value) ? value : 0;
}

// The red entry and the reply for a request refused before anything is sent.
std::string refuse(QLNMessageLog& log, const std::string& selectionId, const std::string& fromPrice,
                   const std::string& why) {
    log.addMessage(
        kRepriceCategory,
        "Quillon did not move the bets of selection " + selectionId + " from " + fromPrice + ": " + why + ".",
        "red");
    return order_detail::failureReply("Failed to move the bets: " + why + ".");
}

// Whether `order` is a bet of the hedge's duty that `runner` keeps (not a
// paired hedge's watch): one of its strategy on its side, not another bet's
// follow-up. runnerLock held.
bool isHedgeDutyBet(const BetfairRunner& runner, const QLNOrder& order) {
    if (!runner.hedgeDuty || runner.hedgeDuty->role != HedgeDuty::Role::Hedged) return false;
    const bool followUp = !order.originalBetId().empty() && order.originalBetId() != order.betId();
    return !followUp && ToLower(order.referenceStrategy()) == ToLower(runner.hedgeDuty->strategy) &&
           ToUpper(order.betfairOrder()->side) == ToUpper(runner.hedgeDuty->side);
}

}  // namespace

std::string BetfairNG::repriceBet(vornXMLDoc& document) {
    std::string marketId, selectionId, fromPrice, toPrice, side;
    int items = 0;
    bool sideNamed = false;  // an empty side is both sides; none is no choice
    order_detail::forEachRequestItem(document, "betMove", [&](vornXMLNode* item) {
        ++items;
        sideNamed = sideNamed || !item->find("side")->notFound();
        betfair_model::readMembers(item, {{"marketId", marketId},
                                          {"selectionId", selectionId},
                                          {"fromPrice", fromPrice},
                                          {"toPrice", toPrice},
                                          {"side", side}});
    });
    // One move a request: a second item's values would mix with the first's.
    // Its side is back, lay, or both with "all" or an empty side; an unknown
    // word is no choice of both.
    if (items > 1)
        return refuse(messageLog, selectionId, fromPrice, "the request holds " + std::to_string(items) +
                                                              " moves; one is taken at a time");
    if (!sideNamed) return refuse(messageLog, selectionId, fromPrice, "the request names no side");
    if (!isBetSide(side) && !isBothSides(side))
        return refuse(messageLog, selectionId, fromPrice, "the side \"" + side + "\" is not back or lay");
    // Prices are read whole ("65abc" is no price of 65): a text that is not
    // one number reads as 0, which no ladder has.
    const double newPrice = wholeNumber(toPrice);
    std::shared_ptr<BetfairMarket> market = getBetfairMarket(marketId);
    if (!market)
        return refuse(messageLog, selectionId, fromPrice,
                      "market " + asBetfairId(marketId) + " is not open in Quillon");
    int64_t lastSuccess = 0;
    if (!sessionHeld(lastSuccess))
        return refuse(messageLog, selectionId, fromPrice, "the session with Betfair has ended");
    // Checked before anything is cancelled: the exchange would refuse the
    // replacement after the old bet is gone.
    if (!IsLadderPrice(newPrice)) {
        messageLog.addMessage(kRepriceCategory, offLadderText(selectionId, fromPrice, toPrice), "red");
        return "{ \"respCode\": -1001, \"respMsg\": \"Failed to move the bets: the new price is not on the "
               "exchange's price ladder.\" }";
    }
    const std::string status = order_detail::closedForBetting(market->getMarketBook());
    if (!status.empty()) {
        messageLog.addMessage(kRepriceCategory, closedText(selectionId, fromPrice, status), "red");
        return order_detail::failureReply("Failed to move the bets: the market is " + status +
                                          ", not open for betting.");
    }
    const double oldPrice = wholeNumber(fromPrice);
    if (!IsLadderPrice(oldPrice))
        return refuse(messageLog, selectionId, fromPrice,
                      "the price " + fromPrice + " is not a price of the exchange's ladder");
    // Cancelling and re-placing at the same price would only lose the bets' place in the queue.
    if (AsLtp(oldPrice) == AsLtp(newPrice))
        return refuse(messageLog, selectionId, fromPrice,
                      "the new price " + toPrice + " is the price they are at, so there is nothing to move");
    std::shared_ptr<BetfairRunner> runner = market->getMarketBook()->runnerFromId(selectionId);
    if (!runner)
        return refuse(messageLog, selectionId, fromPrice, "the market has no selection " + selectionId);

    const RepricePlan plan = planReprice(*runner, side, AsLtp(oldPrice), newPrice);
    if (!plan.refused.empty()) {
        messageLog.addMessage(kRepriceCategory,
                              "Quillon did not move these bets to " + AsLtp(newPrice) +
                                  ": their stakes are not allowed at that price. They were left where they "
                                  "are: " +
                                  plan.refused + ".",
                              "red");
    }
    if (!plan.betIds.empty()) {
        const std::vector<std::string> betIds = plan.betIds;
        startOrderThread("qln-reprice", [marketId, runner, betIds, newPrice](BetfairNG& client) {
            client.repriceBetBG(marketId, runner, betIds, newPrice);
        });
    }
    if (!plan.waiting.empty())
        return refuse(
            messageLog, selectionId, fromPrice,
            "Betfair has not acknowledged these bets yet, so they cannot be moved: " + plan.waiting);
    if (!plan.betIds.empty()) return order_detail::kSuccessReply;
    // Refused by the restrictions alone: the red entry above names them.
    if (!plan.refused.empty())
        return order_detail::failureReply(
            "Failed to move the bets: their stakes are not allowed at the new price.");
    return refuse(messageLog, selectionId, fromPrice,
                  "there is no unmatched bet on that side at " + AsLtp(oldPrice));
}

BetfairNG::RepricePlan BetfairNG::planReprice(BetfairRunner& runner, const std::string& side,
                                              const std::string& ladderPrice, double newPrice) {
    // Only bets that can be placed again are cancelled: a bet whose stake the
    // exchange refuses at the new price stays where it is.
    const MatchingBets found = selectMatchingBets(&runner, side, ladderPrice);
    const std::shared_ptr<const BetfairRestrictionTable> restrictions = betRestrictions.snapshot();
    const std::string newPriceText = AsLtp(newPrice);
    RepricePlan plan;
    for (const LiveBet& bet : found.bets) {
        if (!restrictions->isAllowed(bet.remaining, newPriceText)) {
            plan.refused += (plan.refused.empty() ? "" : ", ") + bet.betId + " (stake " +
                            AsDecimal(bet.remaining, true, -1, false) + ")";
            continue;
        }
        plan.betIds.push_back(bet.betId);
    }
    for (const LiveBet& bet : found.waiting)
        plan.waiting += (plan.waiting.empty() ? "" : ", ") + bet.description;
    return plan;
}

void BetfairNG::repriceBetBG(std::string marketId, std::shared_ptr<BetfairRunner> runner,
                             std::vector<std::string> betIds, double newPrice) {
    // Copies of the tool orders (reported, or acknowledged and not reported
    // yet), taken before the cancellation changes anything, each looked up and
    // copied in one hold of the runner's lock, so a report filed meanwhile
    // cannot hide a bet.
    std::map<std::string, QLNOrder> copies;
    std::vector<std::string> movable;
    bool movesHedgeBets = false;
    for (const std::string& id : betIds) {
        order_detail::RunnerHold hold(runner.get());
        std::shared_ptr<QLNOrder> order = runner->liveBet(id);
        if (!order || copies.count(id)) continue;
        copies[id] = *order;
        movable.push_back(id);
        // A bet of a kept hedge's duty is moved, not ended: marked before its
        // cancel goes out, so the report of the cancel leaves the duty on.
        if (isHedgeDutyBet(*runner, *order)) {
            runner->hedgeDuty->repriced.insert(id);
            movesHedgeBets = true;
        }
    }
    if (movable.empty()) return;
    // A closing bet's duty, and a hedge's, waits for its replacement (see
    // closingRepriceStarted).
    const bool closing = movesHedgeBets || std::any_of(copies.begin(), copies.end(), [](const auto& entry) {
                             const QLNOrder& old = entry.second;
                             return !old.originalBetId().empty() && old.originalBetId() != old.betId();
                         });
    if (closing) runner->closingRepriceStarted();
    struct EndReprice {
        BetfairRunner* runner;
        ~EndReprice() {
            if (runner) runner->closingRepriceEnded();
        }
    } endReprice{closing ? runner.get() : nullptr};

    // In calls the exchange accepts (it refuses a longer one as a whole).
    std::unique_ptr<BetfairCancelExecutionReport> cancelled =
        cancelOrdersInCalls(marketId, movable, "Re-price");
    if (!cancelled) return;

    OrderList batch;
    for (const auto& entry : copies) {
        const BetfairCancelInstructionReport* report = cancelled->findByBetId(entry.first);
        if (report && !report->isCancelled()) {
            // Not cancelled (matched or lapsed): a later cancel of it is the trader's own.
            order_detail::RunnerHold hold(runner.get());
            if (runner->hedgeDuty) runner->hedgeDuty->repriced.erase(entry.first);
        }
        if (!report || !report->isCancelled() || !(report->sizeCancelled > 0)) continue;
        const QLNOrder& old = entry.second;
        auto order = std::make_shared<QLNOrder>();
        order->referenceOrder(genBetRef());
        // The new bet stands for the old one: an original stays an original, a
        // hedge a hedge, and a follow-up (take-profit, stop loss) stays its
        // original bet's follow-up, so the exposure account, the stop loss and
        // a hedge count and cancel it as a closing bet.
        order->referenceStrategy(old.referenceStrategy().empty() ? std::string("original")
                                                                  : old.referenceStrategy());
        const bool followUp = !old.originalBetId().empty() && old.originalBetId() != old.betId();
        if (followUp) order->originalBetId(old.originalBetId());
        order->toolStopLoss(old.toolStopLoss());
        order->toolTickOffset(old.toolTickOffset());
        order->toolFillOrKill(old.toolFillOrKill());
        order->selectionId(old.selectionId());
        BetfairOrder made;
        BetfairOrder* exchangeOrder = &made;
        exchangeOrder->size = report->sizeCancelled;
        exchangeOrder->price = newPrice;
        exchangeOrder->side = old.betfairOrder()->side;
        exchangeOrder->orderType = old.betfairOrder()->orderType;
        exchangeOrder->persistenceType = old.betfairOrder()->persistenceType;
        exchangeOrder->referenceOrder = order->referenceOrder();
        exchangeOrder->referenceStrategy = order->referenceStrategy();
        order->setInstruction(made);
        batch.push_back(order);
        order_detail::RunnerHold hold(runner.get());
        runner->addPreOrder(order);
        // A hedge's duty counts the new bet as it counted the old one, and
        // closes at the price its moved bet went to.
        if (runner->hedgeDuty &&
            (runner->hedgeDuty->known.count(entry.first) || runner->hedgeDuty->known.count(old.referenceOrder())))
            runner->hedgeDuty->known.insert(order->referenceOrder());
        if (runner->hedgeDuty && runner->hedgeDuty->repriced.count(entry.first))
            runner->hedgeDuty->price = newPrice;
        if (followUp) {
            std::shared_ptr<QLNOrder> parent = runner->liveBet(old.originalBetId());
            if (parent) parent->addToBetId(order->referenceOrder());
        }
    }
    cancelled.reset();
    // The exchange files a placement's strategy per request: one request per
    // strategy, so each new bet keeps its own (a take-profit stays one).
    while (!batch.empty()) {
        const std::string strategy = batch.front()->referenceStrategy();
        OrderList same, rest;
        for (const std::shared_ptr<QLNOrder>& order : batch)
            (order->referenceStrategy() == strategy ? same : rest).push_back(order);
        PlaceStatus placed = PlaceStatus::NothingToSend;
        placeOrders(marketId, same, placed);
        batch.swap(rest);
    }
}
