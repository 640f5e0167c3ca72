// The order half's matching-bet selection (the open bets of one runner chosen
// by side and price or by strategy group) and the cancellation of matching
// bets, with the pages' three requests that ask for it.
#include <set>

#include "exchange/client/BetfairNG.h"
#include "exchange/client/BetfairNGOrderDetail.h"
#include "exchange/model/BetfairModelJson.h"
#include "foundation/vornPrices.h"
#include "foundation/vornText.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"
#include "trading/market/BetfairMarket.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/runner/BetfairRunner.h"

namespace {

// The common frame of both selections: the runner's open orders on `side` that
// `admits` accepts, their bet ids joined by "," (each id once).
template <typename Test>
std::string selectBets(BetfairRunner* runner, const std::string& sideArgument, Test admits) {
    // The side is compared in lower case, so "BACK" selects like "back"; any other text, an empty
    // one included, filters nothing and takes both sides.
    const std::string side = ToLower(sideArgument);
    std::string result;
    // A null runner gives an empty list, which callers read as no bets found.
    if (runner == nullptr) return result;
    std::set<std::string> taken;
    // The runner's lock is held for the whole walk, so its orders cannot change while they are
    // read; it is released when the function returns.
    order_detail::RunnerHold hold(runner);
    for (const std::unique_ptr<BetfairOrder>& entry : runner->orders) {
        if (!entry) continue;
        const BetfairOrder& order = *entry;
        // Only bets with a stake still unmatched are taken: a bet with nothing remaining, or one
        // whose execution is complete, has nothing left to cancel or move.
        if (order.sizeRemaining == 0) continue;
        if (order.status == "EXECUTION_COMPLETE") continue;
        const std::string orderSide = ToLower(order.side);
        if (side == "back" && orderSide != "back") continue;
        if (side == "lay" && orderSide != "lay") continue;
        // The caller's test (price or strategy group) runs only after the side filter has passed
        // the bet.
        if (!admits(order)) continue;
        // Two copies of one bet must not put it into a cancel (or re-placement) twice.
        if (order.betId.empty() || !taken.insert(order.betId).second) continue;
        // Example: admitted bets "1" and then "2" give "1,2"; the first id gets no leading comma.
        result += (result.empty() ? "" : ",") + order.betId;
    }
    return result;
}

}  // namespace

// ---- selection --------------------------------------------------------------------

std::string BetfairNG::getMatchingSelectionBets(BetfairRunner* runner, std::string side,
                                                const std::string& price) {
    return selectBets(runner, side, [&price](const BetfairOrder& order) {
        // The price is compared as the text AsLtp writes, so a price written in another form
        // matches no bet.
        return AsLtp(order.price) == price && order.sizeRemaining > 0;
    });
}

std::string BetfairNG::getMatchingSelectionBets(BetfairRunner* runner, std::string side, bool withHedge,
                                                bool withStopLoss, bool withTickOffset, bool withOriginal,
                                                bool withSupertool) {
    return selectBets(runner, side, [&](const BetfairOrder& order) {
        const std::string strategy = ToLower(order.referenceStrategy);
        // Strategy names are compared in lower case; "stop entry" bets go with the originals, and
        // any strategy containing "hedge" counts as a hedge. A bet whose strategy fits no enabled
        // group is left out.
        return (withOriginal && (strategy == "original" || strategy == "stop entry")) ||
               (withHedge && strategy.find("hedge") != std::string::npos) ||
               (withStopLoss && strategy == "stop loss") || (withTickOffset && strategy == "tick offset") ||
               (withSupertool && strategy == "supertool");
    });
}

// ---- cancelling matching bets -----------------------------------------------------

namespace {

// Cancels, in one call on this thread, the bets that `select` picks from each
// runner of the market (or from the one selection when `selectionId` is set).
template <typename Select>
void cancelSelected(BetfairNG& client, const std::string& marketId, const std::string& selectionId,
                    Select select) {
    std::shared_ptr<BetfairMarket> market = client.getBetfairMarket(marketId);
    if (!market) return;
    BetfairMarketBook* book = market->getMarketBook();
    std::string list;
    // The book's runner list stays locked while the runners are walked, and each runner's own lock
    // is taken inside `select`, so the two locks are always taken in that order.
    book->runnersLock.lock();
    for (const std::shared_ptr<BetfairRunner>& runner : book->runners) {
        if (!runner) continue;
        // An empty selectionId means every runner of the market.
        if (!selectionId.empty() && selectionId != runner->selectionId()) continue;
        const std::string found = select(runner.get());
        // The lists of all runners are joined into one, so a single cancel call covers the whole
        // market; for example "1,2" and "3" give "1,2,3".
        if (!found.empty()) list += (list.empty() ? "" : ",") + found;
    }
    book->runnersLock.unlock();
    // The cancel goes out only after the runner list is unlocked, and only when some bet was
    // found.
    if (!list.empty()) client.cancelOrdersBG(marketId, list);
}

}  // namespace

void BetfairNG::cancelMatchingBets(const std::string& marketId, const std::string& selectionId,
                                   const std::string& side, bool withHedge, bool withStopLoss,
                                   bool withTickOffset, bool withOriginal, bool withSupertool) {
    cancelSelected(*this, marketId, selectionId, [&](BetfairRunner* runner) {
        const std::string found = getMatchingSelectionBets(runner, side, withHedge, withStopLoss,
                                                           withTickOffset, withOriginal, withSupertool);
        // The found list is logged in red for each runner visited, even when it is empty.
        messageLog.addMessage("Cancel Matching Bets", "Found bets: " + found, "red");
        return found;
    });
}

void BetfairNG::cancelMatchingBets(const std::string& marketId, const std::string& selectionId,
                                   const std::string& side, const std::string& price) {
    cancelSelected(*this, marketId, selectionId,
                   [&](BetfairRunner* runner) { return getMatchingSelectionBets(runner, side, price); });
}

// The arguments are taken by value, so a thread holding its own copies can run this after the
// request that asked for it is gone.
void BetfairNG::cancelMatchingBetsBG(std::string marketId, std::string selectionId, std::string side,
                                     bool withHedge, bool withStopLoss, bool withTickOffset,
                                     bool withOriginal, bool withSupertool) {
    cancelMatchingBets(marketId, selectionId, side, withHedge, withStopLoss, withTickOffset, withOriginal,
                       withSupertool);
}

void BetfairNG::cancelMatchingBetsPriceBG(std::string marketId, std::string selectionId, std::string side,
                                          std::string price) {
    cancelMatchingBets(marketId, selectionId, side, price);
}

// ---- the pages' requests ----------------------------------------------------------

std::string BetfairNG::cancelBetsOnSide(vornXMLDoc& document) {
    std::string marketId, selectionId, side;
    // Every "bets" item is read into the same variables.
    order_detail::forEachRequestItem(document, "bets", [&](vornXMLNode* item) {
        betfair_model::readMembers(item,
                                   {{"marketId", marketId}, {"selectionId", selectionId}, {"side", side}});
    });
    // The cancel runs on its own thread with copies of the values; the success reply goes back
    // once the thread is asked to start, before anything is cancelled.
    startOrderThread("qln-cancel", [marketId, selectionId, side](BetfairNG& client) {
        // All five strategy groups are enabled, so every open bet on the named side is taken.
        client.cancelMatchingBetsBG(marketId, selectionId, side, true, true, true, true, true);
    });
    return order_detail::kSuccessReply;
}

std::string BetfairNG::cancelBetsAtPrice(vornXMLDoc& document) {
    std::string marketId, selectionId, side, price;
    order_detail::forEachRequestItem(document, "bets", [&](vornXMLNode* item) {
        betfair_model::readMembers(
            item, {{"marketId", marketId}, {"selectionId", selectionId}, {"side", side}, {"price", price}});
    });
    // The price travels as the page's text and is matched against AsLtp's form of each bet's
    // price.
    startOrderThread("qln-cancel", [marketId, selectionId, side, price](BetfairNG& client) {
        client.cancelMatchingBetsPriceBG(marketId, selectionId, side, price);
    });
    return order_detail::kSuccessReply;
}

std::string BetfairNG::cancelAllMarketBets(const std::string& marketId) {
    startOrderThread("qln-cancel", [marketId](BetfairNG& client) {
        // An empty selection and an empty side take every runner, both sides and all strategy
        // groups: every open bet of the market.
        client.cancelMatchingBetsBG(marketId, "", "", true, true, true, true, true);
    });
    return order_detail::kSuccessReply;
}
