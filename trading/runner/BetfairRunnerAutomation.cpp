#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "exchange/client/BetfairNG.h"
#include "foundation/vornCents.h"
#include "foundation/vornPrices.h"
#include "foundation/vornText.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/BetfairRunnerExposure.h"
#include "trading/runner/BetfairRunnerInternal.h"
#include "trading/runner/BetfairRunnerOrderOperations.h"
#include "trading/runner/BetfairRunnerWorkers.h"

using runner_detail::isBackSide;
using vorn_cents::FromCents;
using vorn_cents::ToCents;

namespace {

// A new automation order: active, a fresh customer order reference, a limit
// order that persists, its own tool records inactive.
// `reference` is the order's customer order reference.
std::shared_ptr<QLNOrder> newAutomationOrder(const std::string& strategy, const std::string& reference,
                                             const std::string& marketId, const std::string& selectionId,
                                             const std::string& side, double size, double price) {
    std::shared_ptr<QLNOrder> order = std::make_shared<QLNOrder>();
    order->isActive(true);
    order->referenceOrder(reference);
    order->referenceStrategy(strategy);
    order->selectionId(selectionId);
    BetfairOrder exchange;
    exchange.marketId = marketId;
    exchange.selectionId = selectionId;
    exchange.side = side;
    exchange.size = size;
    exchange.price = price;
    exchange.orderType = "LIMIT";
    exchange.persistenceType = "PERSIST";
    exchange.referenceOrder = reference;
    exchange.referenceStrategy = strategy;
    order->setInstruction(exchange);
    return order;
}
std::shared_ptr<QLNOrder> newAutomationOrder(const std::string& strategy, const std::string& marketId,
                                             const std::string& selectionId, const std::string& side,
                                             double size, double price) {
    return newAutomationOrder(strategy, BetfairNG::instance()->genBetRef(), marketId, selectionId, side, size,
                              price);
}

// A stop loss that a price change can fire: on an active order, not fired yet,
// and protecting a matched part that no hedge closed (until something is
// matched there is no matched price to stop from, and the stop stays armed).
bool stopLossArmed(const QLNOrder& order, const BetfairRunnerExposure& account) {
    const BetfairOrder& own = *order.betfairOrder();
    return order.isActive() && order.toolStopLoss().active() && !order.slTriggered() &&
           own.averagePriceMatched > 0 && account.unhedgedCents(order) > 0;
}

// The largest stake the restrictions allow at `priceText` that does not exceed
// `stake`; 0 when none does (the stake waits until more has matched).
double allowedNotAbove(double stake, const std::string& priceText) {
    std::shared_ptr<const BetfairRestrictionTable> restrictions = runner_detail::currentRestrictions();
    return restrictions ? restrictions->allowedNotAbove(stake, priceText) : stake;
}

}  // namespace

// One stop loss that fired: what to cancel first, and the original's and its
// closing bets' stakes (cents) as they stood when it fired.
struct BetfairRunner::StopLossJob {
    // A bet of the original's to cancel, or a closing bet counted as it stands.
    struct Bet {
        std::string betId;  // empty for a take-profit sent without a bet id yet
        int64_t standing = 0;  // closing bet: matched plus open (all of it in flight)
        int64_t open = 0;      // open when the stop fired
        bool isOriginal = false;
        std::string side;
        double price = 0;  // the closing price counted (average matched, else the limit)
    };
    OrderRef original;
    int64_t parentMatched = 0;  // the original's matched stake when it fired, then after the cancel
    int64_t hedged = 0;         // of it, closed by a hedge
    std::string cancelIds;      // bet ids joined by ","
    std::vector<Bet> cancels;   // in cancelIds order
    std::vector<Bet> counted;   // closing bets with nothing to cancel, or without a bet id yet

    void list(const Bet& bet) {
        if (bet.betId.empty() || bet.open <= 0) {
            if (!bet.isOriginal) counted.push_back(bet);
            return;
        }
        if (!cancelIds.empty()) cancelIds += ",";
        cancelIds += bet.betId;
        cancels.push_back(bet);
    }
};

namespace {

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

bool BetfairRunner::splitOrder(QLNOrder* order, bool) {
    if (!order) return false;
    std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
    const BetfairRunnerExposure account(*this);
    order->hedgedCents(account.matchedCents(*order));
    order->retireFollowUps();
    return true;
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
    // Reported bets, then bets the placement reply acknowledged that the stream
    // has not reported yet: the time runs from the reply either way.
    for (const OrderRef& order : toolOrders)
        if (order->isFillOrKillConditionMet()) due.push_back(order);
    for (const OrderRef& order : preOrders)
        if (order && order->isActive() && order->betState() == QLNBetState::Acknowledged &&
            order->isFillOrKillConditionMet())
            due.push_back(order);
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
        claimHedgedUnreported(*tool);
        const bool takeProfit =
            tool->toolTickOffset().active() && (!tool->toolStopLoss().active() || !tool->slTriggered());
        if (takeProfit) {
            double stake = 0, price = 0;
            std::string side;
            calculateTickOffset(tool.get(), stake, price, side);
            const BetfairOrder& own = *tool->betfairOrder();
            if (!tool->originalBetFullyMatched() && own.hasNothingOpen()) {
                tool->originalBetFullyMatched(true);
                if (ToCents(own.size) == own.matchedCents()) tool->betFullyMatchedTimeNow();
                tool->betFinalMatchTimeNow();
            }
            if (price > 0 && stake > 0 && !side.empty()) {
                const std::string market = marketId();
                const std::string parent = tool->betId();
                const int64_t hedged = tool->hedgedCents();
                const bool queued = postOrderJob(
                    [=](BetfairRunner& runner) {
                        runner.processTickOffset(market, parent, stake, price, side, hedged);
                    },
                    BetfairRunnerWorkers::Lane::Routine);
                if (queued) {
                    tool->toPlaced(FromCents(ToCents(tool->toPlaced()) + ToCents(stake)));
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
        if (parent.betFullyMatchedTime() > 0 && ToCents(own.size) == own.matchedCents()) {
            bool allMatched = true;
            for (const std::string& followReference : parent.toBetIds()) {
                auto follow = toolMap.find(followReference);
                if (follow == toolMap.end() || !follow->second) continue;
                const BetfairOrder& followOrder = *follow->second->betfairOrder();
                if (ToCents(followOrder.size) != followOrder.matchedCents()) {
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
        if (ToCents(own.size) == own.matchedCents()) {
            parent.betStopLossFullyMatchedTimeNow();
            complete = true;
        } else {
            complete = own.isComplete();
        }
        if (complete) {
            parent.slComplete(true);
            parent.tickOffsetComplete(true);
        }
    }
}

void BetfairRunner::claimHedgedUnreported(QLNOrder& original) {
    int64_t& pool = isBackSide(original.betfairOrder()->side) ? hedgedUnreportedBackCents
                                                               : hedgedUnreportedLayCents;
    if (pool <= 0) return;
    // What of the bet matched and is neither hedged nor taken by a take-profit
    // since the hedge: a match the hedge closed before this report.
    const BetfairRunnerExposure account(*this);
    const int64_t fresh = account.unhedgedCents(original) - ToCents(original.toPlaced());
    const int64_t claimed = std::min(pool, fresh);
    if (claimed <= 0) return;
    original.hedgedCents(original.hedgedCents() + claimed);
    pool -= claimed;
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
        // Only the matched part no hedge closed: a hedge closed the rest.
        const BetfairRunnerExposure account(*this);
        double win = 0, lose = 0;
        account.unhedgedWinLose(*order, win, lose);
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
            net = FromCents(account.unhedgedCents(*order));
        } else if (type == "Z") {
            net = std::fabs(win / (target - 1));
            if (net < 0.01) net = 0;
        }
        stake = FromCents(ToCents(net) - ToCents(order->toPlaced()));
    }

    // Never more than is due: a stake the restrictions do not allow goes down
    // to an allowed one, or waits until enough has matched.
    if (stake > 0) stake = allowedNotAbove(stake, AsLtp(target));
    if (stake > 0) {
        price = target;
        side = newSide;
    } else {
        stake = 0;
    }
}

void BetfairRunner::processTickOffset(const std::string& placeMarketId, const std::string& parentBetId,
                                      double stake, double price, const std::string& side,
                                      int64_t hedgedWhenQueued) {
    if (!(stake > 0) || !(price > 0)) return;
    std::shared_ptr<const BetfairRunnerOrderOperations> operations = BetfairRunnerOrderOperations::current();
    if (!operations || !operations->placeOrders) {
        BetfairRunnerOrderOperations::reportUnsent("Take-profit order");
        return;
    }
    const std::string reference = BetfairNG::instance()->genBetRef();
    OrderRef order;
    {
        std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
        auto parent = toolMap.find(parentBetId);
        // A stop loss that fired since this job was queued closes the bet itself,
        // and a hedge since then closed what this job was to close.
        if (parent != toolMap.end() && parent->second) {
            const QLNOrder& original = *parent->second;
            if (original.slTriggered()) return;
            if (hedgedWhenQueued >= 0 && original.hedgedCents() != hedgedWhenQueued) return;
            // A closing stake of its matched size never exceeds what is not yet closed.
            if (ToLower(original.toolTickOffset().type()) == "n") {
                const int64_t open = BetfairRunnerExposure(*this).openToCloseCents(original);
                if (ToCents(stake) > open) {
                    stake = allowedNotAbove(FromCents(open), AsLtp(price));
                    if (!(stake > 0)) return;
                }
            }
        }
        // Made once its stake is final: the instruction is set once, never changed.
        order = newAutomationOrder("Tick Offset", reference, placeMarketId, selectionId(), side, stake, price);
        order->originalBetId(parentBetId);
        order->betPlacedNow();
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
        if (instruction && instruction->isCancelled()) {
            released = instruction->sizeCancelled;
        } else if (cancelOutcomeUnknown(report.get()) && awaitBetsDone({betId})) {
            // The exchange's order state answers what the cancel did.
            std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
            auto copy = orderMap.find(betId);
            if (copy != orderMap.end() && copy->second) released = copy->second->sizeCancelled;
        }
        // Otherwise not confirmed cancelled: it stays a live closing order.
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
    BetfairRunnerPosition releasedPart;
    releasedPart.count(side, price, -released);
    const double stake =
        stopStake(record.type(), back, stop, releasedPart.win, releasedPart.lose, released);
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

bool BetfairRunner::cancelOutcomeUnknown(const BetfairCancelExecutionReport* report) {
    return report != nullptr && report->status == "UNKNOWN";
}

bool BetfairRunner::awaitBetsDone(const std::vector<std::string>& betIds) {
    // A bounded wait for the order stream (at most 100 turns of 50 ms): the
    // exchange's state decides, not the clock.
    for (int turn = 0;; ++turn) {
        bool allDone = true;
        {
            std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
            for (const std::string& betId : betIds) {
                auto copy = orderMap.find(betId);
                if (copy == orderMap.end() || !copy->second || !copy->second->hasNothingOpen()) {
                    allDone = false;
                    break;
                }
            }
        }
        if (allDone) return true;
        if (turn >= 100) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void BetfairRunner::runStopLossJob(StopLossJob& job, const std::string& jobMarketId,
                                   const std::string& jobSelectionId) {
    if (!job.cancelIds.empty()) {
        std::shared_ptr<const BetfairRunnerOrderOperations> operations =
            BetfairRunnerOrderOperations::current();
        std::unique_ptr<BetfairCancelExecutionReport> report;
        if (!operations || !operations->cancelOrders)
            BetfairRunnerOrderOperations::reportUnsent("Stop-loss cancel of " + job.cancelIds);
        else
            report = operations->cancelOrders(jobMarketId, job.cancelIds);
        // What a confirmed cancel did not cancel matched meanwhile. A bet the
        // cancel did not confirm stands as the exchange's order state says:
        // waited for when the cancel's outcome is unknown, else as it stood
        // (a take-profit still live closes).
        std::vector<std::string> unconfirmed;
        for (size_t i = 0; i < job.cancels.size(); ++i) {
            StopLossJob::Bet& bet = job.cancels[i];
            const BetfairCancelInstructionReport* instruction = report ? report->findByBetId(bet.betId) : nullptr;
            if (report && !instruction && i < report->instructionReports.size() &&
                report->instructionReports[i]->betId.empty())
                instruction = report->instructionReports[i].get();
            const bool confirmed = instruction && instruction->isCancelled();
            if (!confirmed) {
                unconfirmed.push_back(bet.betId);
                continue;
            }
            if (bet.isOriginal)
                job.parentMatched += vorn_cents::AtLeastZero(bet.open - ToCents(instruction->sizeCancelled));
            else
                bet.standing = BetfairRunnerExposure::afterCancelCents(bet.standing, true, instruction->sizeCancelled);
        }
        if (!unconfirmed.empty() && operations && operations->cancelOrders) {
            if (cancelOutcomeUnknown(report.get())) awaitBetsDone(unconfirmed);
            std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
            for (StopLossJob::Bet& bet : job.cancels) {
                auto copy = orderMap.find(bet.betId);
                if (copy == orderMap.end() || !copy->second) continue;
                bool listed = false;
                for (const std::string& id : unconfirmed) listed = listed || id == bet.betId;
                if (!listed) continue;
                if (bet.isOriginal)
                    job.parentMatched = std::max(job.parentMatched, copy->second->matchedCents());
                else
                    bet.standing = copy->second->standingCents();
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

    // The original's matched part no hedge closed, less every closing bet as it
    // stands (matched, or still able to match): each counted once, by the one rule.
    const int64_t unhedged = vorn_cents::AtLeastZero(job.parentMatched - job.hedged);
    BetfairRunnerPosition position;
    position.count(originalSide, averagePrice, FromCents(unhedged));
    int64_t closing = 0;
    for (const std::vector<StopLossJob::Bet>* bets : {&job.cancels, &job.counted}) {
        for (const StopLossJob::Bet& bet : *bets) {
            if (bet.isOriginal || bet.standing <= 0) continue;
            closing += bet.standing;
            position.count(bet.side, bet.price, FromCents(bet.standing));
        }
    }
    // Closing bets that cover all of it leave nothing to stop: the position's
    // locked-in win would otherwise size an H or Z stake that opens a new one.
    const int64_t left = unhedged - closing;
    if (left <= 0) return;
    const double stop = record.triggerPriceFromOriginalPrice(averagePrice, originalSide);
    const double stake = stopStake(record.type(), back, stop, position.win, position.lose, FromCents(left));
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
    const BetfairRunnerExposure account(*this);
    for (const OrderRef& order : toolOrders)
        if (stopLossArmed(*order, account)) return true;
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
        const BetfairRunnerExposure account(*this);
        for (const OrderRef& order : toolOrders) {
            if (!stopLossArmed(*order, account)) continue;
            const BetfairOrder& own = *order->betfairOrder();
            if (!order->toolStopLoss().triggerConditionMet(own.averagePriceMatched, price, ToLower(own.side)))
                continue;

            order->slTriggered(true);
            StopLossJob job;
            job.original = order;
            job.parentMatched = account.matchedCents(*order);
            job.hedged = order->hedgedCents();
            job.list({order->betId(), 0, own.openCents(), true, own.side, own.price});
            for (const std::string& reference : order->toBetIds()) {
                // Reported, or sent and not reported yet: cancelled by the bet id
                // the reply gave, or counted as it stands until its placement returns.
                OrderRef follow;
                auto reported = toolMap.find(reference);
                if (reported != toolMap.end()) follow = reported->second;
                if (!follow) {
                    auto sent = preOrderMap.find(reference);
                    if (sent != preOrderMap.end()) follow = sent->second;
                }
                if (!follow) continue;
                const int64_t standing = BetfairRunnerExposure::standingCents(*follow);
                if (standing <= 0) continue;
                const BetfairOrder& followOrder = *follow->betfairOrder();
                const double closingPrice =
                    followOrder.averagePriceMatched > 0 ? followOrder.averagePriceMatched : followOrder.price;
                job.list({follow->betId(), standing, follow->openCents(), false, followOrder.side, closingPrice});
                auto placing = takeProfitsPlacing.find(reference);
                if (follow->betId().empty() && placing != takeProfitsPlacing.end()) placing->second = true;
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
