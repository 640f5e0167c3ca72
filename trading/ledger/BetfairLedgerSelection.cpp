// The ledger's matching-bet selection (the live bets of one runner chosen
// by side and price or by strategy group: the open orders the stream reported
// and the bets sent but not reported yet) and the cancellation of matching
// bets, with the pages' three requests that ask for it.
#include <algorithm>

#include "exchange/model/BetfairModelJson.h"
#include "foundation/vornCents.h"
#include "foundation/vornPrices.h"
#include "foundation/vornText.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"
#include "trading/close/CloseHedgeCancels.h"
#include "trading/ledger/BetfairLedger.h"
#include "trading/ledger/BetfairLedgerDetail.h"
#include "trading/market/BetfairMarket.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/runner/BetfairRunner.h"

namespace {

// The category shared by every cancel-matching message in this file, taken from
// ledger::kCancelMatchingCategory.
const char* const kCancelCategory = ledger::kCancelMatchingCategory;

// Joins the descriptions of the bets that were sent but have no bet id yet, comma-separated, e.g.
// two waiting bets "A" and "B" give "A, B". It is empty when nothing is waiting.
std::string describeWaiting(const BetfairLedger::MatchingBets& found) {
    std::string text;
    for (const BetfairLedger::LiveBet& bet : found.waiting)
        text += (text.empty() ? "" : ", ") + bet.description;
    return text;
}

}  // namespace

// ---- selection --------------------------------------------------------------------

std::string BetfairLedger::getMatchingSelectionBets(BetfairRunner* runner, std::string side,
                                                    const std::string& price) {
    // Side-and-price form: the ids that selectMatchingBets picks on this one runner, as
    // MatchingBets::ids() writes them.
    return selectMatchingBets(runner, side, price).ids();
}

// Strategy-group form: the runner's bets on `side` are picked by which of the five group flags are
// set, and only their ids are returned.
std::string BetfairLedger::getMatchingSelectionBets(BetfairRunner* runner, std::string side, bool withHedge,
                                                    bool withStopLoss, bool withTickOffset, bool withOriginal,
                                                    bool withSupertool) {
    return selectMatchingBets(runner, side, withHedge, withStopLoss, withTickOffset, withOriginal,
                              withSupertool)
        .ids();
}

// ---- finding and cancelling matching bets -------------------------------------------

namespace {

// What `select` picks from each runner of the market (or from the one
// selection when `selectionId` is set).
template <typename Select>
BetfairLedger::MatchingBets selectFromMarket(BetfairLedger& ledger, const std::string& marketId,
                                             const std::string& selectionId, Select select) {
    // Stays empty, with no bets and no waiting ones, when the exchange knows no market under
    // `marketId`.
    BetfairLedger::MatchingBets found;
    std::shared_ptr<BetfairMarket> market = ledger.exchange().getBetfairMarket(marketId);
    if (!market) return found;
    BetfairMarketBook* book = market->getMarketBook();
    // The book's runnersLock is held for the whole walk, so every runner's selection runs under
    // it.
    std::lock_guard<VORNRecursiveMutex> guard(book->runnersLock);
    for (const std::shared_ptr<BetfairRunner>& runner : book->runners) {
        if (!runner) continue;
        // An empty selectionId takes every runner of the book. A set one takes only the runner
        // with that selection id.
        if (!selectionId.empty() && selectionId != runner->selectionId()) continue;
        // What each runner yields is merged into one MatchingBets, so callers see the market's
        // bets as a single set.
        found.append(select(runner.get()));
    }
    return found;
}

}  // namespace

// Strategy-group form. Unlike the price form below, it also tells the trader which bet ids are
// about to be cancelled. cancelAllMarketBetsBG goes through it too.
BetfairLedger::MatchingBets BetfairLedger::findMatchingBets(const std::string& marketId,
                                                            const std::string& selectionId,
                                                            const std::string& side, bool withHedge,
                                                            bool withStopLoss, bool withTickOffset,
                                                            bool withOriginal, bool withSupertool) {
    MatchingBets found = selectFromMarket(*this, marketId, selectionId, [&](BetfairRunner* runner) {
        return selectMatchingBets(runner, side, withHedge, withStopLoss, withTickOffset, withOriginal,
                                  withSupertool);
    });
    // This runs before any cancel is sent, so the blue notice precedes the cancel's own messages.
    tellCancelling(marketId, selectionId, found);
    return found;
}

void BetfairLedger::tellCancelling(const std::string& marketId, const std::string& selectionId,
                                   const MatchingBets& found) {
    // It says nothing when no bet has an id. Waiting bets are never named here, because
    // cancelFoundBets reports them in red.
    if (found.bets.empty()) return;
    std::vector<std::string> ids;
    for (const LiveBet& bet : found.bets) ids.push_back(bet.betId);
    // Scope of the notice: an empty selectionId reads "in market <id>", and a set one reads "on
    // selection <id>".
    seam.message(kCancelCategory,
                 ledger::FoundToCancelText(ids, selectionId.empty()
                                                    ? "in market " + BetfairExchangeSeam::asBetfairId(marketId)
                                                    : "on selection " + selectionId),
                 "blue");
}

// Waiting bets cannot be cancelled without a bet id, so they are only reported. Only the bets with
// ids are sent a cancel. `report` may be null, in which case the merged report is dropped.
void BetfairLedger::cancelFoundBets(const std::string& marketId, const MatchingBets& found,
                                    std::unique_ptr<BetfairCancelExecutionReport>* report) {
    if (!found.waiting.empty()) {
        seam.message(kCancelCategory,
                     "Quillon could not cancel these bets: they were sent to Betfair, which "
                     "has not given their bet ids yet. Please cancel them once they show: " +
                         describeWaiting(found),
                     "red");
    }
    // When only waiting bets were found, no cancel call is made at all.
    if (found.bets.empty()) return;
    std::vector<std::string> ids;
    for (const LiveBet& bet : found.bets) ids.push_back(bet.betId);
    // Cancelled whole, not moved: a re-price of one on its way is given up.
    giveUpMoves(marketId, ids);
    // The merged execution report of the cancel calls goes to the caller only when it asked for
    // one.
    std::unique_ptr<BetfairCancelExecutionReport> merged = cancelOrdersInCalls(marketId, ids, kCancelCategory);
    if (report) *report = std::move(merged);
}

// Price form: it picks by side and ladder price, and announces nothing before the cancel.
BetfairLedger::MatchingBets BetfairLedger::findMatchingBets(const std::string& marketId,
                                                            const std::string& selectionId,
                                                            const std::string& side,
                                                            const std::string& price) {
    return selectFromMarket(*this, marketId, selectionId,
                            [&](BetfairRunner* runner) { return selectMatchingBets(runner, side, price); });
}

// Finds the bets and then cancels them in the same call, on the caller's thread. The found set is
// returned, so the caller sees what was aimed at, including waiting bets.
BetfairLedger::MatchingBets BetfairLedger::cancelMatchingBets(
    const std::string& marketId, const std::string& selectionId, const std::string& side, bool withHedge,
    bool withStopLoss, bool withTickOffset, bool withOriginal, bool withSupertool,
    std::unique_ptr<BetfairCancelExecutionReport>* report) {
    MatchingBets found = findMatchingBets(marketId, selectionId, side, withHedge, withStopLoss, withTickOffset,
                                          withOriginal, withSupertool);
    cancelFoundBets(marketId, found, report);
    return found;
}

// Price counterpart of the form above. It takes no report, because it passes nullptr to
// cancelFoundBets.
BetfairLedger::MatchingBets BetfairLedger::cancelMatchingBets(const std::string& marketId,
                                                              const std::string& selectionId,
                                                              const std::string& side,
                                                              const std::string& price) {
    MatchingBets found = findMatchingBets(marketId, selectionId, side, price);
    cancelFoundBets(marketId, found, nullptr);
    return found;
}

// The parameters are taken by value, so the call owns its strings wherever it runs.
void BetfairLedger::cancelMatchingBetsBG(std::string marketId, std::string selectionId, std::string side,
                                         bool withHedge, bool withStopLoss, bool withTickOffset,
                                         bool withOriginal, bool withSupertool) {
    cancelMatchingBets(marketId, selectionId, side, withHedge, withStopLoss, withTickOffset, withOriginal,
                       withSupertool);
}

// Same as above for the price form, with every string owned by the call.
void BetfairLedger::cancelMatchingBetsPriceBG(std::string marketId, std::string selectionId, std::string side,
                                              std::string price) {
    cancelMatchingBets(marketId, selectionId, side, price);
}

// Every group flag is set and no side is given, so `known` covers each bet the ledger holds for
// the market. It is used to warn about waiting bets and to choose the final message.
void BetfairLedger::cancelAllMarketBetsBG(std::string marketId) {
    const MatchingBets known = findMatchingBets(marketId, "", "", true, true, true, true, true);
    if (!known.waiting.empty()) {
        seam.message(kCancelCategory,
                     "These bets were still being placed when every bet of the market was "
                     "cancelled, and may be placed after the cancel. Please check them once they "
                     "show: " +
                         describeWaiting(known),
                     "red");
    }
    // Moves are given up for the whole market before the cancel is sent, so that no re-price on
    // its way survives as a new bet.
    giveUpMovesOfMarket(marketId);
    int result = 0;
    std::unique_ptr<BetfairCancelExecutionReport> report = cancelOrders(marketId, "", result);
    if (!report || report->status != "SUCCESS") return;  // cancelOrders wrote the failure
    // Counts only the instructions that report a cancelled size above zero. For example, three
    // such instructions give "Betfair cancelled 3 unmatched bet(s)".
    int cancelled = 0;
    for (const auto& instruction : report->instructionReports)
        if (instruction && instruction->isCancelled() && instruction->sizeCancelled > 0) ++cancelled;
    if (cancelled > 0) {
        seam.message("Cancel All Market Orders",
                     "Betfair cancelled " + std::to_string(cancelled) + " unmatched bet(s) of market " +
                         BetfairExchangeSeam::asBetfairId(marketId) + ".",
                     "blue");
    } else if (known.bets.empty()) {
        // Betfair cancelled nothing and the ledger knew no bet with an id either, so the trader is
        // told in red that nothing was cancelled.
        seam.message("Cancel All Market Orders",
                     "Betfair had no unmatched bet of market " + BetfairExchangeSeam::asBetfairId(marketId) +
                         " to cancel: nothing was cancelled.",
                     "red");
    } else {
        // The ledger knew bets, but no instruction shows a size cancelled above zero. The call
        // still succeeded, so it is reported in blue as accepted.
        seam.message("Cancel All Market Orders",
                     "Betfair accepted the cancellation of every unmatched bet of market " +
                         BetfairExchangeSeam::asBetfairId(marketId) + ".",
                     "blue");
    }
}

// ---- the pages' requests ----------------------------------------------------------

namespace {

// The reply to a cancel on side or at price, from what its items found;
// `nothingFor` names the items that matched no bet.
std::string cancelReply(BetfairLedger& ledger, const BetfairLedger::MatchingBets& found,
                        const std::string& nothingFor) {
    // Checked in this order: nothing found at all, then waiting bets (respCode -1001 even when
    // other bets were sent), then items that matched nothing, and success last. For example, two
    // waiting bets give "2 bet(s) could not be cancelled yet".
    if (found.bets.empty() && found.waiting.empty()) {
        ledger.exchange().message(
            kCancelCategory, "No unmatched bet matched the cancel request: nothing was cancelled.", "red");
        // Only this case and the nothing-for case post a message here. Waiting bets are told by
        // cancelFoundBets on the worker thread.
        return "{ \"respCode\": -1001, \"respMsg\": \"No unmatched bet matched: nothing was cancelled.\" }";
    }
    if (!found.waiting.empty()) {
        return "{ \"respCode\": -1001, \"respMsg\": \"" + std::to_string(found.waiting.size()) +
               " bet(s) could not be cancelled yet: Betfair has not given their bet ids. Cancel again once "
               "they show.\" }";
    }
    if (!nothingFor.empty()) {
        const std::string text = "The bets the other items matched were sent a cancel, but no unmatched bet "
                                 "matched " + nothingFor + ", so nothing was cancelled there.";
        ledger.exchange().message(kCancelCategory, text, "red");
        return order_detail::failureReply(text);
    }
    return order_detail::kSuccessReply;
}

// A page's cancel names the side it cancels, back or lay, or both sides with
// "all" or an empty side: a missing or unknown side is no choice of both.
std::string noSideReply(const char* operation) {
    // The reply sent when an item's side is neither back, lay, "all" nor empty. It is sent before
    // anything is cancelled.
    return order_detail::failureReply(std::string("Invalid parameters for ") + operation +
                                      ": the side must be back or lay (or all, or empty, for both sides). "
                                      "Nothing was cancelled.");
}

// How a reply names an item's choice: "selection 42, lay", "every selection, both sides".
std::string described(const std::string& selectionId, const std::string& side) {
    // isBothSides decides whether the text reads "both sides". Any other side is lower-cased, so
    // "BACK" reads "back".
    return (selectionId.empty() ? std::string("every selection") : "selection " + selectionId) + ", " +
           (BetfairExchangeSeam::isBothSides(side) ? std::string("both sides") : ToLower(side));
}

}  // namespace

// Reads every item, checks them all, ends the affected closes, checks the session, then finds the
// bets grouped by market. One worker thread cancels market by market, and the reply is built from
// what was found, not from how the cancel went.
std::string BetfairLedger::cancelMatchingRequest(vornXMLDoc& document, const char* operation, bool atPrice) {
    struct Item {
        std::string marketId, selectionId, side, price;
        bool named = false;  // the item names its selection and side, if only as empty
    };
    std::vector<Item> items;
    order_detail::forEachRequestItem(document, "bets", [&](vornXMLNode* item) {
        Item read;
        betfair_model::readMembers(item, {{"marketId", read.marketId},
                                          {"selectionId", read.selectionId},
                                          {"side", read.side},
                                          {"price", read.price}});
        // readMembers alone cannot tell a missing member from an empty one. `named` needs both
        // keys to be present, even if empty.
        read.named = !item->find("selectionId")->notFound() && !item->find("side")->notFound();
        items.push_back(read);
    });
    // Every item is checked before any is acted on: a missing selection or
    // side would otherwise widen the cancel to every selection or both sides,
    // which only an explicit empty one (or the side "all") asks for.
    if (items.empty())
        return order_detail::failureReply(std::string("Invalid parameters for ") + operation +
                                          ": the request names no bets. Nothing was cancelled.");
    for (Item& item : items) {
        if (!item.named)
            return order_detail::failureReply(std::string("Invalid parameters for ") + operation +
                                              ": every item names its selectionId and side. Nothing was cancelled.");
        // An item must name back or lay, or both sides through "all" or an empty side. Any other
        // text refuses the whole request.
        if (!BetfairExchangeSeam::isBetSide(item.side) && !BetfairExchangeSeam::isBothSides(item.side))
            return noSideReply(operation);
        if (!atPrice) continue;
        // The page's price is a number on the ladder ("5" is 5.0): bets are found
        // by the ladder's text of it, as they are written.
        double ladderPrice = 0;
        if (!vornReadDecimal(item.price, ladderPrice) || !IsLadderPrice(ladderPrice))
            return order_detail::failureReply(std::string("Invalid parameters for ") + operation + ": the price " +
                                              item.price +
                                              " is not a price of the exchange's ladder. Nothing was cancelled.");
        // From here on, this ladder text of the price is what both the close cover and
        // findMatchingBets use.
        item.price = AsLtp(ladderPrice);
    }
    // Every close placing on an item's side (and price) ends as the cancel is
    // asked, sent or not: the trader wants nothing more placed there.
    for (const Item& item : items) {
        // Each item ends the closes on its own market, selection and side, and in the price form
        // only those at its price.
        TraderCancelCover cover;
        cover.bySide = true;
        cover.side = item.side;
        if (atPrice) cover.price = item.price;
        endClosesTheTraderCancels(BetfairExchangeSeam::asBetfairId(item.marketId), item.selectionId, cover);
    }
    // The closes have already ended, so a request refused here for lack of a session still stops
    // further closes.
    int64_t lastSuccess = 0;
    if (!seam.sessionHeld(lastSuccess))
        return refuseCancelWithoutSession(kCancelCategory, "the cancel request", lastSuccess);
    // What each market's items found, one cancel call a market.
    auto byMarket = std::make_shared<std::vector<std::pair<std::string, MatchingBets>>>();
    // `all` merges every item's finds across markets, for the reply. The per-market groups are
    // kept separately for the worker.
    MatchingBets all;
    std::string nothingFor;  // the items that matched no bet
    // Items are found one by one. An item that matches neither a bet nor a waiting bet is named in
    // `nothingFor` by its 1-based position, e.g. "item 2 (selection 42, lay)".
    for (size_t index = 0; index < items.size(); ++index) {
        const Item& item = items[index];
        const MatchingBets found =
            atPrice ? findMatchingBets(item.marketId, item.selectionId, item.side, item.price)
                    : findMatchingBets(item.marketId, item.selectionId, item.side, true, true, true, true, true);
        // Groups are keyed by the asBetfairId form of the market id, so items naming one market
        // share a single cancel.
        const std::string marketId = BetfairExchangeSeam::asBetfairId(item.marketId);
        auto group = std::find_if(byMarket->begin(), byMarket->end(),
                                  [&](const std::pair<std::string, MatchingBets>& each) { return each.first == marketId; });
        // A new market is appended, so the groups keep the order in which the items first named
        // them.
        if (group == byMarket->end()) group = byMarket->insert(byMarket->end(), {marketId, MatchingBets()});
        group->second.append(found);
        all.append(found);
        if (found.bets.empty() && found.waiting.empty()) {
            nothingFor += std::string(nothingFor.empty() ? "" : ", ") + "item " + std::to_string(index + 1) +
                          " (" + described(item.selectionId, item.side) +
                          (atPrice ? " at " + item.price : std::string()) + ")";
        }
    }
    // When nothing was found, no worker is started. byMarket has one group per market named and is
    // never empty here, so front() is valid.
    if (!all.bets.empty() || !all.waiting.empty()) {
        // The lambda captures the shared pointer, so the groups stay alive for the worker after
        // this request returns.
        if (!startOrderThread("the cancel", byMarket->front().first, [byMarket](BetfairLedger& ledger) {
                for (const auto& market : *byMarket) ledger.cancelFoundBets(market.first, market.second, nullptr);
            }))
            return order_detail::noWorkerReply("the cancel");
    }
    // The reply is built before the worker has cancelled anything, from the finds alone.
    return cancelReply(*this, all, nothingFor);
}

// Side form: items carry no price, and the bets are picked by side and every strategy group.
std::string BetfairLedger::cancelBetsOnSide(vornXMLDoc& document) {
    return cancelMatchingRequest(document, "cancelBetsOnSide", false);
}

// Price form: each item's price must be a ladder price, and it is rewritten to the ladder's text
// before matching.
std::string BetfairLedger::cancelBetsAtPrice(vornXMLDoc& document) {
    return cancelMatchingRequest(document, "cancelBetsAtPrice", true);
}

// Checks the id, ends every close of the market, checks the session, and starts the worker.
// Success means that the worker started.
std::string BetfairLedger::cancelAllMarketBets(const std::string& marketId) {
    // The market-wide form cancels every bet of the market it names: only a
    // market id, and only with the session that can send it.
    if (!BetfairExchangeSeam::isExchangeMarketId(BetfairExchangeSeam::asBetfairId(marketId)))
        return order_detail::failureReply("Invalid parameters for cancelAllMarketBets: \"" + marketId +
                                          "\" is not a market id. Nothing was cancelled.");
    // Every close of the market ends as the cancel is asked, sent or not.
    TraderCancelCover cover;
    // Only bySide is set here, with no side, no price and an empty selection, when the market's
    // closes are ended.
    cover.bySide = true;
    endClosesTheTraderCancels(BetfairExchangeSeam::asBetfairId(marketId), "", cover);
    int64_t lastSuccess = 0;
    if (!seam.sessionHeld(lastSuccess))
        return refuseCancelWithoutSession("Cancel All Market Orders",
                                          "the cancel of every bet of market " +
                                              BetfairExchangeSeam::asBetfairId(marketId),
                                          lastSuccess);
    // marketId is captured by value, so the worker keeps its own copy after this returns.
    if (!startOrderThread("the cancel of every bet of market " + BetfairExchangeSeam::asBetfairId(marketId), marketId,
                          [marketId](BetfairLedger& ledger) { ledger.cancelAllMarketBetsBG(marketId); }))
        return order_detail::noWorkerReply("the cancel");
    // Success here means only that the worker started. cancelAllMarketBetsBG's messages tell what
    // Betfair actually cancelled.
    return order_detail::kSuccessReply;
}
