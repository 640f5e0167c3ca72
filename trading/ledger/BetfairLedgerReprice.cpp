// The ledger's re-pricing: the pages' betMove request moves the unmatched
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
#include <optional>
#include <set>

#include "exchange/model/BetfairBetRestriction.h"
#include "exchange/model/BetfairModelJson.h"
#include "foundation/vornMoney.h"
#include "foundation/vornPrices.h"
#include "foundation/vornText.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"
#include "trading/ledger/BetfairLedger.h"
#include "trading/ledger/BetfairLedgerDetail.h"
#include "trading/market/BetfairMarket.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/BetfairRunnerExposure.h"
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
std::string refuse(BetfairExchangeSeam& log, const std::string& selectionId, const std::string& fromPrice,
                   const std::string& why) {
    log.message(
        kRepriceCategory,
        "Quillon did not move the bets of selection " + selectionId + " from " + fromPrice + ": " + why + ".",
        "red");
    return order_detail::failureReply("Failed to move the bets: " + why + ".");
}

bool isFollowUp(const QLNOrder& order) {
    return !order.originalBetId().empty() && order.originalBetId() != order.betId();
}

// Whether `order` is a bet of the hedge of its account that `runner` keeps (not a paired
// hedge's watch): one of its strategy on its side, not another bet's
// follow-up.
bool isHedgeBet(const BetfairRunner& runner, const QLNOrder& order) {
    const std::optional<ledger::Close> hedge = runner.hedgeClose(order.account());
    if (!hedge || hedge->setup().hedge.role != ledger::HedgeRole::Hedged) return false;
    return !isFollowUp(order) &&
           ToLower(order.referenceStrategy()) == ToLower(hedge->setup().hedge.strategy) &&
           ledger::SideOf(order.betfairOrder()->side) == hedge->setup().side;
}

}  // namespace

std::string BetfairLedger::repriceBet(vornXMLDoc& document) {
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
        return refuse(seam, selectionId, fromPrice,
                      "the request holds " + std::to_string(items) + " moves; one is taken at a time");
    if (!sideNamed) return refuse(seam, selectionId, fromPrice, "the request names no side");
    if (!BetfairExchangeSeam::isBetSide(side) && !BetfairExchangeSeam::isBothSides(side))
        return refuse(seam, selectionId, fromPrice, "the side \"" + side + "\" is not back or lay");
    // Prices are read whole ("65abc" is no price of 65): a text that is not
    // one number reads as 0, which no ladder has.
    const double newPrice = wholeNumber(toPrice);
    std::shared_ptr<BetfairMarket> market = seam.getBetfairMarket(marketId);
    if (!market)
        return refuse(seam, selectionId, fromPrice,
                      "market " + BetfairExchangeSeam::asBetfairId(marketId) + " is not open in Quillon");
    int64_t lastSuccess = 0;
    if (!seam.sessionHeld(lastSuccess))
        return refuse(seam, selectionId, fromPrice, "the session with Betfair has ended");
    // Checked before anything is cancelled: the exchange would refuse the
    // replacement after the old bet is gone.
    if (!IsLadderPrice(newPrice)) {
        seam.message(kRepriceCategory, offLadderText(selectionId, fromPrice, toPrice), "red");
        return "{ \"respCode\": -1001, \"respMsg\": \"Failed to move the bets: the new price is not on the "
               "exchange's price ladder.\" }";
    }
    const std::string status = order_detail::closedForBetting(market->getMarketBook());
    if (!status.empty()) {
        seam.message(kRepriceCategory, closedText(selectionId, fromPrice, status), "red");
        return order_detail::failureReply("Failed to move the bets: the market is " + status +
                                          ", not open for betting.");
    }
    const double oldPrice = wholeNumber(fromPrice);
    if (!IsLadderPrice(oldPrice))
        return refuse(seam, selectionId, fromPrice,
                      "the price " + fromPrice + " is not a price of the exchange's ladder");
    // Cancelling and re-placing at the same price would only lose the bets' place in the queue.
    if (AsLtp(oldPrice) == AsLtp(newPrice))
        return refuse(seam, selectionId, fromPrice,
                      "the new price " + toPrice + " is the price they are at, so there is nothing to move");
    std::shared_ptr<BetfairRunner> runner = market->getMarketBook()->runnerFromId(selectionId);
    if (!runner) return refuse(seam, selectionId, fromPrice, "the market has no selection " + selectionId);

    const RepricePlan plan = planReprice(*runner, side, AsLtp(oldPrice), newPrice);
    if (!plan.refused.empty()) {
        seam.message(kRepriceCategory,
                     "Quillon did not move these bets to " + AsLtp(newPrice) +
                         ": their stakes are not allowed at that price. They were left where they "
                         "are: " +
                         plan.refused + ".",
                     "red");
    }
    if (!plan.betIds.empty()) {
        const std::vector<std::string> betIds = plan.betIds;
        if (!startOrderThread("the move of the bets", marketId,
                              [marketId, runner, betIds, newPrice](BetfairLedger& ledger) {
                                  ledger.repriceBetBG(marketId, runner, betIds, newPrice);
                              }))
            return order_detail::noWorkerReply("the move of the bets");
    }
    if (!plan.waiting.empty())
        return refuse(
            seam, selectionId, fromPrice,
            "Betfair has not acknowledged these bets yet, so they cannot be moved: " + plan.waiting);
    if (!plan.betIds.empty()) return order_detail::kSuccessReply;
    // Refused by the restrictions alone: the red entry above names them.
    if (!plan.refused.empty())
        return order_detail::failureReply(
            "Failed to move the bets: their stakes are not allowed at the new price.");
    return refuse(seam, selectionId, fromPrice,
                  "there is no unmatched bet on that side at " + AsLtp(oldPrice));
}

BetfairLedger::RepricePlan BetfairLedger::planReprice(BetfairRunner& runner, const std::string& side,
                                                      const std::string& ladderPrice, double newPrice) {
    // Only bets that can be placed again are cancelled: a bet whose stake the
    // exchange refuses at the new price stays where it is.
    const MatchingBets found = selectMatchingBets(&runner, side, ladderPrice);
    const std::shared_ptr<const BetfairRestrictionTable> restrictions = seam.restrictions();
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

namespace {

// The red entry of a bet a re-price did not move.
void logNotMoved(BetfairExchangeSeam& log, const std::string& betId, double newPrice,
                 const std::string& why) {
    log.message(kRepriceCategory,
                "Quillon did not move bet " + betId + " to " + AsLtp(newPrice) + ": " + why + ".", "red");
}

// The stake each bet's move cancelled: the reply's word, else (no reply, a 5xx
// page) the stream's report of the bet done or the current orders, asked at
// once. A bet not cancelled, or of which nobody says, is not moved: it stands
// as it was, its mark goes and a red entry says so. Takes the runner's lock.
std::map<std::string, double> settleMoves(BetfairLedger& ledger, const std::string& marketId,
                                          BetfairRunner& runner,
                                          const std::map<std::string, QLNOrder>& copies,
                                          const BetfairCancelExecutionReport* report, double newPrice) {
    std::map<std::string, double> cancelled;
    std::vector<std::string> unconfirmed;
    for (const auto& entry : copies) {
        const BetfairCancelInstructionReport* instruction = report ? report->findByBetId(entry.first) : nullptr;
        if (instruction) {
            cancelled[entry.first] = instruction->isCancelled() ? instruction->sizeCancelled : 0;
        } else {
            unconfirmed.push_back(entry.first);
        }
    }
    std::vector<BetfairOrder> listed;
    if (!unconfirmed.empty()) ledger.currentOrdersOf(marketId, unconfirmed, listed);
    std::vector<std::pair<std::string, std::string>> notMoved;
    {
        order_detail::RunnerHold hold(&runner);
        for (const std::string& id : unconfirmed) {
            auto copy = runner.orderMap.find(id);
            const BetfairOrder* now = copy != runner.orderMap.end() && copy->second && copy->second->hasNothingOpen()
                                          ? copy->second
                                          : nullptr;
            auto found = std::find_if(listed.begin(), listed.end(),
                                      [&id](const BetfairOrder& each) { return each.betId == id; });
            if (now == nullptr && found != listed.end()) now = &*found;
            if (now == nullptr) {
                notMoved.emplace_back(id, "Betfair did not confirm its cancel or say how it stands, so it "
                                          "counts as it stands. Please check it");
                continue;
            }
            // Its stake cancelled since the trader asked its cancel is the
            // trader's: the move's reply did not say the move took it.
            if (runner.cancelAsked(id)) {
                cancelled[id] = 0;
                notMoved.emplace_back(id, "you had asked its cancel, and Betfair did not confirm the move's own, "
                                          "so what was cancelled of it is not placed again");
                continue;
            }
            const double before = copies.at(id).betfairOrder()->sizeCancelled;
            cancelled[id] = now->hasNothingOpen() ? std::max(0.0, now->sizeCancelled - before) : 0;
            if (!now->hasNothingOpen())
                notMoved.emplace_back(id, "Betfair did not confirm its cancel and lists it live, so it stands");
        }
        // Not cancelled by the move: a later cancel of it is the trader's own.
        for (const auto& entry : cancelled)
            if (!(entry.second > 0)) runner.unmarkMoved(entry.first);
        for (const auto& each : notMoved) runner.unmarkMoved(each.first);
    }
    for (const auto& each : notMoved) logNotMoved(ledger.exchange(), each.first, newPrice, each.second);
    return cancelled;
}

// The bet that stands for `old` at `newPrice`, `size` of it, under `reference`:
// an original stays an original, a hedge a hedge, and a follow-up (take-profit,
// stop loss) stays its original bet's follow-up, so the exposure account, the
// stop loss and a hedge count and cancel it as a closing bet; its tools go with it.
std::shared_ptr<QLNOrder> movedOrder(const QLNOrder& old, const std::string& reference, double size,
                                     double newPrice) {
    auto order = std::make_shared<QLNOrder>();
    order->referenceOrder(reference);
    order->referenceStrategy(old.referenceStrategy().empty() ? std::string("original") : old.referenceStrategy());
    if (!old.originalBetId().empty() && old.originalBetId() != old.betId()) order->originalBetId(old.originalBetId());
    order->toolStopLoss(old.toolStopLoss());
    order->toolTickOffset(old.toolTickOffset());
    order->toolFillOrKill(old.toolFillOrKill());
    order->selectionId(old.selectionId());
    // The old bet's account's: sent only under that account's session.
    order->account(old.account());
    BetfairOrder made;
    made.size = size;
    made.price = newPrice;
    made.side = old.betfairOrder()->side;
    made.orderType = old.betfairOrder()->orderType;
    made.persistenceType = old.betfairOrder()->persistenceType;
    made.referenceOrder = order->referenceOrder();
    made.referenceStrategy = order->referenceStrategy();
    order->setInstruction(made);
    return order;
}

// Copies of the tool orders to move (reported, or acknowledged and not
// reported yet), taken before the cancellation changes anything, each looked
// up, copied and marked as moved in one hold of the runner's lock, so a
// report filed meanwhile cannot hide a bet; their ids in `movable`. True when
// one of them is a bet of the runner's hedge, or of a hedge that ended and
// waits for its bets (kept in the close book).
bool markMoves(BetfairRunner& runner, const std::vector<std::string>& betIds,
               std::map<std::string, QLNOrder>& copies, std::vector<std::string>& movable) {
    bool movesHedgeBets = false;
    for (const std::string& id : betIds) {
        order_detail::RunnerHold hold(&runner);
        std::shared_ptr<QLNOrder> order = runner.liveBet(id);
        if (!order || copies.count(id)) continue;
        copies[id] = *order;
        movable.push_back(id);
        // Marked before its cancel goes out, so the report of the cancel ends
        // no duty (a kept hedge's bet is moved, not ended).
        runner.markMoved(id);
        // A bet of a hedge whose duty ended moves as one too: until its new
        // bet is filed, its cancel does not give the hedge's takeover back.
        const std::optional<ledger::Close> kept = runner.keptHedgeClose(order->account());
        const bool keptHedgeBet = kept && kept->ownsBet(order->referenceOrder());
        movesHedgeBets = movesHedgeBets || isHedgeBet(runner, *order) || keptHedgeBet;
    }
    return movesHedgeBets;
}

// The new bets of the moves whose cancel took stake, filed with the runner
// as pre-orders (a hedge's duty and a follow-up's original count them as they
// counted the old ones); a bet the trader cancelled meanwhile is left out.
BetfairLedger::OrderList fileReplacements(BetfairLedger& ledger, BetfairRunner& runner,
                                          const std::map<std::string, QLNOrder>& copies,
                                          const std::map<std::string, double>& cancelled, double newPrice) {
    BetfairLedger::OrderList batch;
    for (const auto& entry : copies) {
        auto cancelledSize = cancelled.find(entry.first);
        if (cancelledSize == cancelled.end() || !(cancelledSize->second > 0)) continue;
        const QLNOrder& old = entry.second;
        const std::shared_ptr<QLNOrder> order =
            movedOrder(old, ledger.genBetRef(), cancelledSize->second, newPrice);
        const bool followUp = isFollowUp(old);
        order_detail::RunnerHold hold(&runner);
        // The trader cancelled the bet while its move was on its way: never placed again.
        if (!runner.movedBet(entry.first)) continue;
        batch.push_back(order);
        runner.addPreOrder(order);
        // The selection's closes hear the move: a fired stop owns the new
        // bet of its own moved one. A hedge counts
        // the new bet as it counted the old one, and closes at
        // the price its moved bet went to; a hedge of part of the position
        // counts the new bet in its part; one that ended waits for the new
        // bet as for the old.
        ledger::CloseEvent moved =
            ledger::closeEventOf(ledger::CloseEventKind::Repriced, order->referenceOrder());
        moved.betId = entry.first;
        moved.replaced = old.referenceOrder();
        moved.price = newPrice;
        moved.strategy = old.referenceStrategy();
        moved.side = ledger::SideOf(old.betfairOrder()->side);
        moved.followUp = followUp;
        // A follow-up's new bet is its original's follow-up (the book files it).
        if (std::shared_ptr<QLNOrder> parent = followUp ? runner.liveBet(old.originalBetId()) : nullptr)
            moved.original = parent->referenceOrder();
        BetfairRunner::CloseOrders told;
        runner.postUnplannedLocked(moved, told);
    }
    return batch;
}

// Places the new bets. The exchange files a placement's strategy per request:
// one request per strategy, so each new bet keeps its own (a take-profit stays one).
void placeByStrategy(BetfairLedger& ledger, const std::string& marketId, BetfairLedger::OrderList batch) {
    while (!batch.empty()) {
        const std::string strategy = batch.front()->referenceStrategy();
        BetfairLedger::OrderList same, rest;
        for (const std::shared_ptr<QLNOrder>& order : batch)
            (order->referenceStrategy() == strategy ? same : rest).push_back(order);
        BetfairLedger::PlaceStatus placed = BetfairLedger::PlaceStatus::NothingToSend;
        ledger.placeOrders(marketId, same, placed);
        batch.swap(rest);
    }
}

}  // namespace

void BetfairLedger::giveUpMoves(const std::string& marketId, const std::vector<std::string>& betIds) {
    std::shared_ptr<BetfairMarket> market = seam.getBetfairMarket(BetfairExchangeSeam::asBetfairId(marketId));
    BetfairMarketBook* book = market ? market->getMarketBook() : nullptr;
    if (book == nullptr) return;
    for (const std::string& id : betIds) {
        std::shared_ptr<BetfairRunner> runner;
        {
            std::lock_guard<VORNRecursiveMutex> guard(book->betIndexLock);
            auto found = book->betIndex.find(id);
            if (found != book->betIndex.end()) runner = found->second;
        }
        if (!runner) continue;
        order_detail::RunnerHold hold(runner.get());
        // The close book decides what the cancel gives up, from the bet as it stands.
        auto copy = runner->orderMap.find(id);
        runner->traderCancelSent(ledger::CancelScope::Bet, id,
                                 copy != runner->orderMap.end() && copy->second && copy->second->hasNothingOpen());
    }
}

void BetfairLedger::giveUpMovesOfMarket(const std::string& marketId) {
    std::shared_ptr<BetfairMarket> market = seam.getBetfairMarket(BetfairExchangeSeam::asBetfairId(marketId));
    BetfairMarketBook* book = market ? market->getMarketBook() : nullptr;
    if (book == nullptr) return;
    for (const std::shared_ptr<BetfairRunner>& runner : book->runnerList()) {
        if (!runner) continue;
        order_detail::RunnerHold hold(runner.get());
        // Every live bet of the session's account is the trader's cancel:
        // what a move of it finds cancelled is never placed again. Another
        // account's bets are not that session's to cancel (Betfair cancels
        // none of them), so a later move of one at its own login is a move.
        const BetfairRunnerExposure account(*runner);
        for (const std::unique_ptr<BetfairOrder>& copy : runner->orders)
            if (copy && !copy->betId.empty() && !copy->hasNothingOpen() && account.counts(*copy))
                runner->traderCancelSent(ledger::CancelScope::Bet, copy->betId);
        runner->traderCancelSent(ledger::CancelScope::Everything);
    }
}

void BetfairLedger::repriceBetBG(std::string marketId, std::shared_ptr<BetfairRunner> runner,
                                 std::vector<std::string> betIds, double newPrice) {
    std::map<std::string, QLNOrder> copies;
    std::vector<std::string> movable;
    const bool movesHedgeBets = markMoves(*runner, betIds, copies, movable);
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
    std::map<std::string, double> cancelled;
    {
        const std::unique_ptr<BetfairCancelExecutionReport> report =
            cancelOrdersInCalls(marketId, movable, "Re-price");
        cancelled = settleMoves(*this, marketId, *runner, copies, report.get(), newPrice);
    }

    placeByStrategy(*this, marketId, fileReplacements(*this, *runner, copies, cancelled, newPrice));
}
