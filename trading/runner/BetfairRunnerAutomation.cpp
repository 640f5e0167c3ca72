#include <cmath>

#include "exchange/client/BetfairNG.h"
#include "foundation/vornPrices.h"
#include "foundation/vornText.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/BetfairRunnerInternal.h"
#include "trading/runner/BetfairRunnerOrderOperations.h"
#include "trading/runner/BetfairRunnerWorkers.h"

using runner_detail::isBackSide;
using runner_detail::sameAmount;

namespace {

// A new automation order: active, a fresh customer order reference, a limit
// order that persists, its own tool records inactive.
std::shared_ptr<QLNOrder> newAutomationOrder(const std::string& strategy, const std::string& marketId,
                                             const std::string& selectionId, const std::string& side,
                                             double size, double price) {
    std::shared_ptr<QLNOrder> order = std::make_shared<QLNOrder>();
    const std::string reference = BetfairNG::instance()->genBetRef();
    order->isActive(true);
    order->referenceOrder(reference);
    order->referenceStrategy(strategy);
    order->selectionId(selectionId);
    BetfairOrder& exchange = *order->betfairOrder();
    exchange.marketId = marketId;
    exchange.selectionId = selectionId;
    exchange.side = side;
    exchange.size = size;
    exchange.price = price;
    exchange.orderType = "LIMIT";
    exchange.persistenceType = "PERSIST";
    exchange.referenceOrder = reference;
    exchange.referenceStrategy = strategy;
    return order;
}

// A stop loss that a price change can fire: on an active order, not fired yet,
// and protecting a matched part (until something is matched there is no
// matched price to stop from, and the stop stays armed).
bool stopLossArmed(const QLNOrder& order) {
    const BetfairOrder& own = *order.betfairOrder();
    return order.isActive() && order.toolStopLoss().active() && !order.slTriggered() && own.sizeMatched > 0 &&
           own.averagePriceMatched > 0;
}

}  // namespace

// One stop loss that fired: what to cancel first and what was matched.
struct BetfairRunner::StopLossJob {
    // A bet of the original's to cancel, or a take-profit counted as live.
    struct Bet {
        std::string betId;  // empty for a take-profit sent without a bet id yet
        double remaining = 0;  // unmatched when the stop fired (a take-profit not reported yet: its size)
        bool isOriginal = false;
        std::string side;
        double price = 0;
    };
    OrderRef original;
    double parentMatched = 0;  // the original bet's matched size, plus what matched before the cancel
    double followMatched = 0;  // its take-profit orders' matched size, likewise
    std::string cancelIds;     // bet ids joined by ","
    std::vector<Bet> cancels;  // in cancelIds order
    std::vector<Bet> waiting;  // take-profits sent without a bet id yet: live until known

    void list(const Bet& bet) {
        if (bet.betId.empty()) {
            waiting.push_back(bet);
            return;
        }
        if (!cancelIds.empty()) cancelIds += ",";
        cancelIds += bet.betId;
        cancels.push_back(bet);
    }
};

namespace {

// Counts `size` of a closing bet at `price` as matched into an original bet's
// win and lose.
void countClosingMatch(const std::string& side, double price, double size, double& win, double& lose) {
    if (isBackSide(side)) {
        win += size * (price - 1);
        lose -= size;
    } else {
        win -= size * (price - 1);
        lose += size;
    }
}

// The stop-loss stake of type "H", "N" or "Z" at `stop` for an original bet
// (back or lay) whose matched win and lose, with its closing bets, are given;
// `open` is the matched size still open (type "N"). 0 when nothing is left to close.
double stopStake(const std::string& type, bool back, double stop, double win, double lose, double open) {
    double stake = 0;
    if (type == "H" && stop > 0)
        stake = (back ? win - lose : lose - win) / stop;
    else if (type == "N")
        stake = open;
    else if (type == "Z" && stop > 1)
        stake = back ? win / (stop - 1) : -win / (stop - 1);
    return stake >= 0.01 ? stake : 0;
}

}  // namespace

// ---- registration and look-ups ---------------------------------------------------------

void BetfairRunner::addPreOrder(const OrderRef& order) {
    if (!order) return;
    std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
    order->isActive(true);
    preOrders.push_back(order);
    preOrderMap[order->referenceOrder()] = order;
    order->betPlacedNow();
}

bool BetfairRunner::splitOrder(QLNOrder*, bool) {
    return false;
}

BetfairRunner::OrderRef BetfairRunner::betFromId(const std::string& id) {
    std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
    auto found = toolMap.find(id);
    return found == toolMap.end() ? nullptr : found->second;
}

BetfairRunner::OrderRef BetfairRunner::sentBet(const std::string& betId) {
    if (betId.empty()) return nullptr;
    std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
    for (const OrderRef& order : preOrders)
        if (order && order->betId() == betId) return order;
    return nullptr;
}

void BetfairRunner::getFillOrKillBets(OrderList& due) {
    std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
    for (const OrderRef& order : toolOrders)
        if (order->isFillOrKillConditionMet()) due.push_back(order);
}

void BetfairRunner::markAllBetsCancelled() {
    std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
    for (const OrderRef& order : toolOrders)
        if (order->isActive()) order->isActive(false);
}

QLNBetTime* BetfairRunner::getBetStats(const std::string&) {
    return nullptr;
}

void BetfairRunner::cancelAllStats() {}

bool BetfairRunner::updateStopEntry(vornXMLNodeIterator& it) {
    std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
    return stopEntry.fromJson(it);
}

bool BetfairRunner::updateTickOffset(vornXMLNodeIterator& it) {
    std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
    return tickOffset.fromJson(it);
}

bool BetfairRunner::updateStopLoss(vornXMLNodeIterator& it) {
    std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
    return stopLoss.fromJson(it);
}

// ---- reported orders and take-profit orders --------------------------------------------------

void BetfairRunner::processBet(const BetfairOrder* reported) {
    if (!reported) return;
    const std::string& betId = reported->betId;
    const std::string& reference = reported->referenceOrder;

    std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
    OrderRef tool;
    if (!betId.empty()) {
        auto found = toolMap.find(betId);
        if (found != toolMap.end()) tool = found->second;
    }
    if (!tool && !reference.empty()) {
        auto found = toolMap.find(reference);
        if (found != toolMap.end() && found->second) {
            tool = found->second;
            if (!betId.empty()) toolMap[betId] = tool;
        }
    }
    if (!tool) return;
    tool->betId(betId);
    if (!tool->isActive()) return;

    if (tool->betId() == tool->originalBetId()) {
        // An original bet.
        if (*tool->betfairOrder() != *reported) tool->setBetfairOrder(reported);
        const bool takeProfit =
            tool->toolTickOffset().active() && (!tool->toolStopLoss().active() || !tool->slTriggered());
        if (takeProfit) {
            double stake = 0, price = 0;
            std::string side;
            calculateTickOffset(tool.get(), stake, price, side);
            const BetfairOrder& own = *tool->betfairOrder();
            if (!tool->originalBetFullyMatched() &&
                (own.status == "EXECUTABLE_COMPLETE" || own.sizeRemaining == 0)) {
                tool->originalBetFullyMatched(true);
                if (sameAmount(own.size, own.sizeMatched)) tool->betFullyMatchedTimeNow();
                tool->betFinalMatchTimeNow();
            }
            if (price > 0 && stake > 0 && !side.empty()) {
                const std::string market = marketId();
                const std::string parent = tool->betId();
                const bool queued = postOrderJob(
                    [=](BetfairRunner& runner) { runner.processTickOffset(market, parent, stake, price, side); },
                    BetfairRunnerWorkers::Lane::Routine);
                if (queued) {
                    tool->toPlaced(tool->toPlaced() + stake);
                    if (tool->betTickOffsetInitialTime() == 0) tool->betTickOffsetInitiaTimeNow();
                } else {
                    BetfairRunnerOrderOperations::reportUnsent("Take-profit order (runner not shared)");
                }
            }
        }
        return;
    }

    // A follow-up: may complete its original bet.
    auto parentEntry = toolMap.find(tool->originalBetId());
    if (parentEntry == toolMap.end() || !parentEntry->second) return;
    QLNOrder& parent = *parentEntry->second;
    const BetfairOrder& own = *tool->betfairOrder();
    const std::string strategy = ToLower(tool->referenceStrategy());
    if (strategy == "tick offset") {
        parent.betTickoffsetFinalMatchTimeNow();
        if (parent.betFullyMatchedTime() > 0 && sameAmount(own.size, own.sizeMatched)) {
            bool allMatched = true;
            for (const std::string& followReference : parent.toBetIds()) {
                auto follow = toolMap.find(followReference);
                if (follow == toolMap.end() || !follow->second) continue;
                const BetfairOrder& followOrder = *follow->second->betfairOrder();
                if (!sameAmount(followOrder.size, followOrder.sizeMatched)) {
                    allMatched = false;
                    break;
                }
            }
            if (allMatched) {
                parent.betTickOffsetMatchedTimeNow();
                parent.tickOffsetComplete(true);
                parent.slComplete(true);
            }
        }
    } else if (strategy == "stop loss") {
        parent.betStopLossFinalMatchTimeNow();
        bool complete = false;
        if (sameAmount(own.size, own.sizeMatched)) {
            parent.betStopLossFullyMatchedTimeNow();
            complete = true;
        } else {
            complete = own.status == "EXECUTABLE_COMPLETE";
        }
        if (complete) {
            parent.slComplete(true);
            parent.tickOffsetComplete(true);
        }
    }
}

void BetfairRunner::calculateTickOffset(QLNOrder* order, double& stake, double& price, std::string& side) {
    stake = 0;
    price = 0;
    side.clear();
    if (!order) return;

    std::string newSide;
    double target = 0;
    {
        std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
        const bool due = (order->toolTickOffset().active() && !order->tickOffsetComplete()) ||
                         (order->toolStopLoss().active() && !order->slTriggered());
        if (!due) return;
        newSide = isBackSide(order->betfairOrder()->side) ? "lay" : "back";
        double win = 0, lose = 0;
        betWinLoseLocked(order, win, lose);
        target = order->toolTickOffset().triggerPriceFromOriginalPrice(
            order->betfairOrder()->averagePriceMatched, newSide);
        // No take-profit order at a price that is not on the ladder (an inactive
        // record gives 0): its stake would divide by zero.
        if (!(target > 1)) return;
        const std::string& type = order->toolTickOffset().type();
        double net = 0;
        if (type == "H") {
            net = std::fabs((win - lose) / target);
            if (net < 0.01) net = 0;
        } else if (type == "N") {
            // The stake that closes the matched part. Take-profit stakes already
            // placed are taken off below (toPlaced); taking their matched part off
            // here as well would count them twice and leave later matches open.
            net = order->betfairOrder()->sizeMatched;
        } else if (type == "Z") {
            net = std::fabs(win / (target - 1));
            if (net < 0.01) net = 0;
        }
        stake = net - order->toPlaced();
    }

    if (stake > 0) {
        std::shared_ptr<const BetfairRestrictionTable> restrictions = runner_detail::currentRestrictions();
        const std::string priceText = AsLtp(target);
        if (restrictions && !restrictions->isAllowed(stake, priceText))
            stake = restrictions->nearestAmount(stake, priceText);
        price = target;
        side = newSide;
    }
}

void BetfairRunner::processTickOffset(const std::string& placeMarketId, const std::string& parentBetId,
                                      double stake, double price, const std::string& side) {
    if (!(stake > 0) || !(price > 0)) return;
    std::shared_ptr<const BetfairRunnerOrderOperations> operations = BetfairRunnerOrderOperations::current();
    if (!operations || !operations->placeOrders) {
        BetfairRunnerOrderOperations::reportUnsent("Take-profit order");
        return;
    }
    OrderRef order = newAutomationOrder("Tick Offset", placeMarketId, selectionId(), side, stake, price);
    order->originalBetId(parentBetId);
    order->betPlacedNow();

    const std::string reference = order->referenceOrder();
    {
        std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
        auto parent = toolMap.find(parentBetId);
        // A stop loss that fired since this job was queued closes the bet itself.
        if (parent != toolMap.end() && parent->second && parent->second->slTriggered()) return;
        preOrders.push_back(order);
        preOrderMap[reference] = order;
        takeProfitsPlacing[reference] = false;
        // The parent learns of its follow-up under the lock that guards its readers.
        if (parent != toolMap.end() && parent->second) parent->second->addToBetId(reference);
    }

    operations->placeOrders(placeMarketId, {order});

    bool stopCounted = false;
    {
        std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
        auto placing = takeProfitsPlacing.find(reference);
        if (placing != takeProfitsPlacing.end()) {
            stopCounted = placing->second;
            takeProfitsPlacing.erase(placing);
        }
    }
    if (stopCounted) closeAfterStop(order, placeMarketId);
}

void BetfairRunner::closeAfterStop(const OrderRef& followUp, const std::string& placeMarketId) {
    std::shared_ptr<const BetfairRunnerOrderOperations> operations = BetfairRunnerOrderOperations::current();
    std::string betId, side, parentId;
    double size = 0, price = 0;
    bool failed = false, unknown = false;
    {
        std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
        betId = followUp->betId();
        failed = followUp->isFailedOrder();
        unknown = followUp->isOutcomeUnknown();
        side = followUp->betfairOrder()->side;
        size = followUp->betfairOrder()->size;
        price = followUp->betfairOrder()->price;
        parentId = followUp->originalBetId();
    }
    // What of the take-profit no longer closes the bet, and so needs a stop order.
    double released = 0;
    if (!betId.empty()) {
        if (!operations || !operations->cancelOrders) {
            BetfairRunnerOrderOperations::reportUnsent("Stop-loss cancel of " + betId);
            return;
        }
        std::unique_ptr<BetfairCancelExecutionReport> report = operations->cancelOrders(placeMarketId, betId);
        const BetfairCancelInstructionReport* instruction = report ? report->findByBetId(betId) : nullptr;
        // Not confirmed cancelled: it stays a live closing order.
        if (instruction && instruction->isCancelled()) released = instruction->sizeCancelled;
    } else if (failed && !unknown) {
        released = size;
    } else {
        // Outcome unknown and no bet id: it cannot be cancelled and still counts as closing.
        if (std::shared_ptr<BetfairNG> client = BetfairNG::current())
            client->messageLog.addMessage(
                "Stop Loss",
                "A take-profit order's placement outcome is unknown, so the stop loss could not cancel it: it "
                "still counts as closing the bet, and its part is not covered by a stop-loss order. Please "
                "check it once Betfair reports it.",
                "red");
        return;
    }
    if (!(released > 0)) return;

    OrderRef parent;
    double averagePrice = 0;
    QLNStopLoss record;
    {
        std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
        auto found = toolMap.find(parentId);
        if (found == toolMap.end() || !found->second) return;
        parent = found->second;
        averagePrice = parent->betfairOrder()->averagePriceMatched;
        record = parent->toolStopLoss();
    }
    const bool back = !isBackSide(side);  // the original bet is on the other side
    const double stop = record.triggerPriceFromOriginalPrice(averagePrice, back ? "back" : "lay");
    if (!(stop >= 1.01)) return;
    // The released part closed as much as this stake does at the stop price.
    double win = 0, lose = 0;
    countClosingMatch(side, price, -released, win, lose);
    const double stake = stopStake(record.type(), back, stop, win, lose, released);
    if (!(stake > 0)) return;
    OrderRef order = newAutomationOrder("stop loss", placeMarketId, selectionId(), side, stake, stop);
    order->originalBetId(parentId);
    {
        std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
        parent->addToBetId(order->referenceOrder());
    }
    sendInBackground(order, placeMarketId, "Stop-loss order");
}

// ---- price changes: stop losses and the stop entry -----------------------------------------------

void BetfairRunner::sendInBackground(const OrderRef& order, const std::string& sendMarketId,
                                     const std::string& what) {
    std::shared_ptr<const BetfairRunnerOrderOperations> operations = BetfairRunnerOrderOperations::current();
    if (!operations || !operations->placeOrdersBG) {
        BetfairRunnerOrderOperations::reportUnsent(what);
        return;
    }
    const bool queued = postOrderJob(
        [operations, sendMarketId, order](BetfairRunner&) { operations->placeOrdersBG(sendMarketId, {order}); },
        BetfairRunnerWorkers::Lane::Urgent);
    // A runner outside a shared_ptr has no jobs: this thread (which holds no
    // lock) places it itself.
    if (!queued) operations->placeOrdersBG(sendMarketId, {order});
}

void BetfairRunner::runStopLossJob(StopLossJob& job, const std::string& jobMarketId,
                                   const std::string& jobSelectionId) {
    if (!job.cancelIds.empty()) {
        std::shared_ptr<const BetfairRunnerOrderOperations> operations =
            BetfairRunnerOrderOperations::current();
        if (!operations || !operations->cancelOrders) {
            BetfairRunnerOrderOperations::reportUnsent("Stop-loss cancel of " + job.cancelIds);
        } else if (std::unique_ptr<BetfairCancelExecutionReport> report =
                       operations->cancelOrders(jobMarketId, job.cancelIds)) {
            // What a successful cancel did not cancel was matched meanwhile. A
            // cancel that failed tells nothing about the original's matched
            // size; a take-profit it did not confirm is still live and closes.
            for (size_t i = 0; i < job.cancels.size(); ++i) {
                StopLossJob::Bet& bet = job.cancels[i];
                const BetfairCancelInstructionReport* instruction = report->findByBetId(bet.betId);
                if (!instruction && i < report->instructionReports.size() &&
                    report->instructionReports[i]->betId.empty())
                    instruction = report->instructionReports[i].get();
                if (!instruction || !instruction->isCancelled()) continue;
                const double matchedMeanwhile = bet.remaining - instruction->sizeCancelled;
                if (bet.isOriginal)
                    job.parentMatched += matchedMeanwhile;
                else
                    bet.remaining = matchedMeanwhile;
            }
        }
    }

    bool back = false;
    double averagePrice = 0;
    std::string originalSide, originalBetId;
    QLNStopLoss record;
    {
        std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
        const BetfairOrder& own = *job.original->betfairOrder();
        back = isBackSide(own.side);
        averagePrice = own.averagePriceMatched;
        originalSide = ToLower(own.side);
        record = job.original->toolStopLoss();
        originalBetId = job.original->betId();
    }
    const std::string closingSide = back ? "lay" : "back";

    double win = 0, lose = 0;
    calculateBetNetWinLoseMatched(job.original.get(), win, lose);
    // Take-profits not reported as matched still close: what matched before the
    // cancel, what a cancel did not confirm, and those sent without a bet id.
    for (const StopLossJob::Bet& bet : job.cancels) {
        if (bet.isOriginal || !(bet.remaining > 0)) continue;
        job.followMatched += bet.remaining;
        countClosingMatch(bet.side, bet.price, bet.remaining, win, lose);
    }
    for (const StopLossJob::Bet& bet : job.waiting) {
        job.followMatched += bet.remaining;
        countClosingMatch(bet.side, bet.price, bet.remaining, win, lose);
    }
    const double stop = record.triggerPriceFromOriginalPrice(averagePrice, originalSide);
    const double stake =
        stopStake(record.type(), back, stop, win, lose, job.parentMatched - job.followMatched);
    if (!(stake > 0) || !(stop >= 1.01)) return;

    std::shared_ptr<const BetfairRunnerOrderOperations> operations = BetfairRunnerOrderOperations::current();
    if (!operations || !operations->placeOrdersBG) {
        BetfairRunnerOrderOperations::reportUnsent("Stop-loss order");
        return;
    }
    OrderRef order = newAutomationOrder("stop loss", jobMarketId, jobSelectionId, closingSide, stake, stop);
    order->originalBetId(originalBetId);
    {
        std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
        job.original->slBetId(order->referenceOrder());
    }
    sendInBackground(order, jobMarketId, "Stop-loss order");
}

bool BetfairRunner::automationArmedLocked() const {
    if (stopEntry.active()) return true;
    for (const OrderRef& order : toolOrders)
        if (stopLossArmed(*order)) return true;
    return false;
}

void BetfairRunner::priceMoved(double price) {
    {
        std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
        if (!automationArmedLocked()) return;
    }
    // The first price of a turn queues the runner's job; later ones join it. A
    // queued job may wait for a thread that could not be started: try again.
    // (Only a runner being destroyed has no owner for a job to hold; it gets no
    // more prices.)
    if (priceChecks.push(price))
        postJob([](BetfairRunner& runner) { runner.runPriceChecks(); });
    else
        BetfairRunnerWorkers::instance().retry();
}

void BetfairRunner::runPriceChecks() {
    std::vector<double> prices;
    while (priceChecks.take(prices))
        for (double price : prices) checkPrice(price);
}

void BetfairRunner::notifyLtpChanged() {
    checkPrice(ltp.load());
}

void BetfairRunner::checkPrice(double price) {
    if (!(price > 0)) return;
    const std::string market = marketId();
    const std::string selection = selectionId();

    std::vector<StopLossJob> jobs;
    {
        std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
        for (const OrderRef& order : toolOrders) {
            if (!stopLossArmed(*order)) continue;
            const BetfairOrder& own = *order->betfairOrder();
            if (!order->toolStopLoss().triggerConditionMet(own.averagePriceMatched, price, ToLower(own.side)))
                continue;

            order->slTriggered(true);
            StopLossJob job;
            job.original = order;
            job.parentMatched = own.sizeMatched;
            if (own.sizeRemaining > 0) job.list({order->betId(), own.sizeRemaining, true, own.side, own.price});
            for (const std::string& reference : order->toBetIds()) {
                auto follow = toolMap.find(reference);
                if (follow != toolMap.end() && follow->second) {
                    const BetfairOrder& followOrder = *follow->second->betfairOrder();
                    if (followOrder.sizeRemaining > 0)
                        job.list({follow->second->betId(), followOrder.sizeRemaining, false, followOrder.side,
                                  followOrder.price});
                    job.followMatched += followOrder.sizeMatched;
                    continue;
                }
                // Sent and not reported yet: cancelled by the bet id the reply
                // gave, or counted live until its placement returns.
                auto sent = preOrderMap.find(reference);
                if (sent == preOrderMap.end() || !sent->second) continue;
                const QLNOrder& pending = *sent->second;
                const BetfairOrder& pendingOrder = *pending.betfairOrder();
                if (pending.betId().empty() && pending.isFailedOrder() && !pending.isOutcomeUnknown()) continue;
                job.list({pending.betId(), pendingOrder.size, false, pendingOrder.side, pendingOrder.price});
                auto placing = takeProfitsPlacing.find(reference);
                if (pending.betId().empty() && placing != takeProfitsPlacing.end()) placing->second = true;
            }
            jobs.push_back(std::move(job));
        }
    }

    // The cancel and the placement wait on the exchange: they leave this price
    // check for the order workers, ahead of any take-profit placement.
    for (StopLossJob& job : jobs) {
        const bool queued = postOrderJob(
            [job, market, selection](BetfairRunner& runner) mutable { runner.runStopLossJob(job, market, selection); },
            BetfairRunnerWorkers::Lane::Urgent);
        if (!queued) runStopLossJob(job, market, selection);
    }

    // The stop entry fires once, even when two threads test it together.
    double size = 0, maxPrice = 0;
    std::string side;
    QLNTickOffset entryTickOffset;
    QLNStopLoss entryStopLoss;
    {
        std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
        if (!stopEntry.triggerPriceFromOriginalPrice(price, size, maxPrice, side)) return;
        stopEntry.active(false);
        entryTickOffset = tickOffset;
        entryStopLoss = stopLoss;
    }

    OrderRef order = newAutomationOrder("stop entry", market, selection, side, size, maxPrice);
    order->toolTickOffset(entryTickOffset);
    order->toolStopLoss(entryStopLoss);
    sendInBackground(order, market, "Stop-entry order");
}
