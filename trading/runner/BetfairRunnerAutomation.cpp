#include <algorithm>
#include <cmath>
#include <set>

#include "exchange/client/BetfairExchangeSeam.h"
#include "foundation/vornCents.h"
#include "foundation/vornClock.h"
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

std::shared_ptr<QLNOrder> runner_detail::newAutomationOrder(const std::string& strategy,
                                                            const std::string& reference,
                                                            const std::string& marketId,
                                                            const std::string& selectionId,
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

std::shared_ptr<QLNOrder> runner_detail::newAutomationOrder(const std::string& strategy,
                                                            const std::string& marketId,
                                                            const std::string& selectionId,
                                                            const std::string& side, double size, double price) {
    return newAutomationOrder(strategy, BetfairExchangeSeam::instance()->genBetRef(), marketId,
                              selectionId, side, size, price);
}

namespace {

using runner_detail::newAutomationOrder;

// An armed stop loss of `order` (BetfairRunnerExposure::stopArmed; until
// something is matched there is no matched price to stop from) that a trade
// at `price` fires.
bool stopLossFiresAt(const QLNOrder& order, const BetfairRunnerExposure& account, double price) {
    if (!(price > 0) || !account.stopArmed(order)) return false;
    const BetfairOrder& own = *order.betfairOrder();
    return order.toolStopLoss().triggerConditionMet(own.averagePriceMatched, price, ToLower(own.side));
}

// The largest stake the restrictions allow at `priceText` that does not exceed
// `stake`; 0 when none does (the stake waits until more has matched).
double allowedNotAbove(double stake, const std::string& priceText) {
    std::shared_ptr<const BetfairRestrictionTable> restrictions = runner_detail::currentRestrictions();
    return restrictions ? restrictions->allowedNotAbove(stake, priceText) : stake;
}

// The tool order a reported bet belongs to: by its bet id, else by its
// customer order reference (then filed under the bet id too); null for none.
BetfairRunner::OrderRef reportedTool(std::map<std::string, BetfairRunner::OrderRef>& toolMap,
                                     const std::string& betId, const std::string& reference) {
    BetfairRunner::OrderRef tool;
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
    return tool;
}

bool fullyMatched(const BetfairOrder& bet) {
    return ToCents(bet.size) == bet.matchedCents();
}

// A take-profit bet of `parent` reported as `own`: its times, and the
// parent's tools complete once the parent and every take-profit of it are
// fully matched and they close all it matched (a take-profit that was never
// placed leaves its part to the stop): its armed stop's close is done. One
// sent and not yet reported counts as not matched: the trader may still
// cancel it, and its part is then the stop's.
void takeProfitReported(BetfairRunner& runner, QLNOrder& parent, const BetfairOrder& own) {
    const BetfairRunnerExposure account(runner);
    parent.betTickoffsetFinalMatchTimeNow();
    if (parent.betFullyMatchedTime() <= 0 || !fullyMatched(own)) return;
    for (const std::string& followReference : runner.followUpsOf(parent)) {
        const BetfairRunner::OrderRef follow = runner.filedOrderLocked(followReference);
        if (!follow || follow->isFailedOrder()) continue;
        if (!fullyMatched(*follow->betfairOrder())) return;
    }
    if (account.openToCloseCents(parent) > 0) return;
    parent.betTickOffsetMatchedTimeNow();
    parent.tickOffsetComplete(true);
    runner.stopHasNothingToClose(parent);
}

// A stop-loss bet of `parent` reported as `own`: its times, and the parent's
// take-profit complete once it is fully matched or complete (the stop's close
// reads its bets: BetfairRunner::stopPending).
void stopBetReported(QLNOrder& parent, const BetfairOrder& own) {
    parent.betStopLossFinalMatchTimeNow();
    bool complete = false;
    if (fullyMatched(own)) {
        parent.betStopLossFullyMatchedTimeNow();
        complete = true;
    } else {
        complete = own.isComplete();
    }
    if (complete) parent.tickOffsetComplete(true);
}

}  // namespace

// ---- registration and look-ups ---------------------------------------------------------

void BetfairRunner::addPreOrder(const OrderRef& order) {
    if (!order) return;
    std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
    order->isActive(true);
    // An order its maker filed already (a closing duty's stop) is filed once.
    auto filed = preOrderMap.find(order->referenceOrder());
    if (filed == preOrderMap.end() || filed->second != order) {
        preOrders.push_back(order);
        preOrderMap[order->referenceOrder()] = order;
    }
    order->betPlacedNow();
}

bool BetfairRunner::splitOrder(QLNOrder* order, bool) {
    if (!order) return false;
    std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
    splitForHedgeLocked({order}, {});
    return true;
}

ledger::CloseBook::FollowUps BetfairRunner::followUpsOf(const QLNOrder& original) const {
    return closeBook->followUps(selectionId(), original.referenceOrder());
}

void BetfairRunner::fileFollowUp(const QLNOrder& original, const std::string& reference) {
    closeBook->fileFollowUp(selectionId(), original.referenceOrder(), reference);
}

int64_t BetfairRunner::hedgedCents(const QLNOrder& original) const {
    return closeBook->hedgedCents(selectionId(), original.referenceOrder());
}

void BetfairRunner::fileHedged(const QLNOrder& original, int64_t cents) {
    ledger::CloseBook::HedgeFiling filing;
    filing.hedged[original.referenceOrder()] = cents;
    closeBook->fileHedging(selectionId(), filing);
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

BetfairRunner::OrderRef BetfairRunner::filedOrderLocked(const std::string& reference) const {
    auto reported = toolMap.find(reference);
    if (reported != toolMap.end() && reported->second) return reported->second;
    auto sent = preOrderMap.find(reference);
    return sent != preOrderMap.end() ? sent->second : nullptr;
}

BetfairRunner::OrderRef BetfairRunner::liveBet(const std::string& id) {
    std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
    OrderRef order = betFromId(id);
    return order ? order : sentBet(id);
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
    // The market-wide cancel reaches the session's account's bets only.
    const BetfairRunnerExposure account(*this);
    for (const OrderRef& order : toolOrders)
        if (order->isActive() && account.counts(*order)) order->isActive(false);
}

QLNBetTime* BetfairRunner::getBetStats(const std::string&) {
    return nullptr;
}

void BetfairRunner::cancelAllStats() {}

namespace {

// Replaces `current` with the record `it` holds when it is read whole.
template <typename Record>
bool replaceWhenWhole(VORNRecursiveMutex& lock, Record& current, vornXMLNodeIterator& it) {
    Record read;
    if (!read.fromJson(it)) return false;
    std::lock_guard<VORNRecursiveMutex> guard(lock);
    current = read;
    return true;
}

// Posts the report to the runner's acting closes as it goes out of scope: its
// one post, at the end of every branch that takes it.
struct ReportReachesCloses {
    BetfairRunner& runner;
    ~ReportReachesCloses() { runner.keepCloseDuties(ledger::CloseEventKind::Report); }
};

// Whether `cover` cancels by side a bet on `side` at `price`.
bool coversBySide(const TraderCancelCover& cover, const std::string& side, double price) {
    const std::string wanted = ToLower(cover.side);
    const bool bothSides = wanted.empty() || wanted == "all";
    return cover.bySide && (bothSides || wanted == ToLower(side)) && (cover.price.empty() || cover.price == AsLtp(price));
}

// The trader's cancel as the closes hear it: a TraderCancel event for each
// bet it names and each live bet (of `lists`) it reaches by side, with what
// the bet is (its customer reference, by which a close files its bet until
// its id comes, strategy, whether it follows another bet, its open stake),
// and one with its scope (a side, a price on a side, or the selection) when
// it cancels by side; each with the account it was asked under.
std::vector<ledger::CloseEvent> traderCancelEvents(const TraderCancelCover& cover,
                                                   std::initializer_list<const BetfairRunner::OrderList*> lists) {
    std::vector<ledger::CloseEvent> events;
    auto cancelOf = [&events, &cover](ledger::CancelScope scope) -> ledger::CloseEvent& {
        events.push_back(ledger::closeEventOf(ledger::CloseEventKind::TraderCancel));
        events.back().scope = scope;
        events.back().account = cover.account;
        return events.back();
    };
    std::set<std::string> reached;
    for (const BetfairRunner::OrderList* list : lists)
        for (const BetfairRunner::OrderRef& order : *list) {
            if (!order || order->betId().empty() || reached.count(order->betId())) continue;
            const bool live = order->openCents() > 0;
            if (!cover.betIds.count(order->betId()) &&
                !(live && coversBySide(cover, order->betfairOrder()->side, order->betfairOrder()->price)))
                continue;
            reached.insert(order->betId());
            ledger::CloseEvent& bet = cancelOf(ledger::CancelScope::Bet);
            bet.betId = order->betId();
            bet.reference = order->referenceOrder();
            bet.strategy = order->referenceStrategy();
            bet.followUp = !order->originalBetId().empty() && order->originalBetId() != order->betId();
            bet.cents = live ? order->openCents() : 0;
        }
    // A bet it names that the runner does not hold: by its id alone.
    for (const std::string& betId : cover.betIds)
        if (!reached.count(betId)) cancelOf(ledger::CancelScope::Bet).betId = betId;
    if (!cover.bySide) return events;
    const std::string side = ToLower(cover.side);
    double price = 0;
    const bool atPrice = !cover.price.empty() && vornReadDecimal(cover.price, price);
    const bool bothSides = side.empty() || side == "all";
    if (bothSides && !atPrice) {
        cancelOf(ledger::CancelScope::Selection);
        return events;
    }
    for (const ledger::Side each : {ledger::Side::Back, ledger::Side::Lay}) {
        if (!bothSides && ledger::SideOf(side) != each) continue;
        ledger::CloseEvent& covered = cancelOf(atPrice ? ledger::CancelScope::Price : ledger::CancelScope::Side);
        covered.side = each;
        covered.price = price;
    }
    return events;
}

}  // namespace

bool BetfairRunner::updateStopEntry(vornXMLNodeIterator& it) {
    return replaceWhenWhole(runnerLock, stopEntry, it);
}

bool BetfairRunner::updateTickOffset(vornXMLNodeIterator& it) {
    return replaceWhenWhole(runnerLock, tickOffset, it);
}

bool BetfairRunner::updateStopLoss(vornXMLNodeIterator& it) {
    return replaceWhenWhole(runnerLock, stopLoss, it);
}

// ---- reported orders and take-profit orders --------------------------------------------------

void BetfairRunner::traderCancels(const CancelCover& cover) {
    CloseOrders told;
    {
        std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
        traderCancelsLocked(cover, told);
    }
    tellCloseOrders(told);
}

void BetfairRunner::traderCancelsLocked(const CancelCover& cover, CloseOrders& told) {
    // The hedges' take-over: a stop a hedge took over that the last trade has
    // passed would fire at once given back, a close begun before the cancel
    // (the take-over ended its close, or holds all it would close).
    const std::vector<std::pair<ledger::CloseBook::Id, ledger::Close>> hedges = closeBook->hedgesOf(selectionId());
    auto firesWhenGivenBack = [this, &hedges](const QLNOrder& original) {
        const BetfairOrder& own = *original.betfairOrder();
        bool taken = false;
        for (const auto& [id, each] : hedges) {
            auto before = each.takenOver().bets.find(original.referenceOrder());
            taken = taken || (before != each.takenOver().bets.end() && before->second.stop);
        }
        return taken && own.averagePriceMatched > 0 && ltp.load() > 0 &&
               original.toolStopLoss().triggerConditionMet(own.averagePriceMatched, ltp.load(), ToLower(own.side));
    };
    // The stops the cancel reaches, by side or by a live stop-loss bet it takes,
    // that a hedge may hold: none of them is given back to close again. Only
    // the stops of the bets of the account it was asked under: another
    // account's stay as they are for their own account's login.
    std::vector<OrderRef> stopsEnded;
    for (const OrderRef& original : toolOrders)
        if (original && original->sentUnder(cover.account) &&
            (stopFired(*original) || firesWhenGivenBack(*original)) &&
            coversBySide(cover, runner_detail::isBackSide(ToLower(original->betfairOrder()->side)) ? "lay" : "back",
                         runner_detail::stopPriceOf(*original)))
            stopsEnded.push_back(original);
    for (const OrderList* list : {&toolOrders, &preOrders})
        for (const OrderRef& order : *list) {
            if (!order || order->betId().empty() || order->openCents() <= 0) continue;
            if (!cover.betIds.count(order->betId()) &&
                !coversBySide(cover, order->betfairOrder()->side, order->betfairOrder()->price))
                continue;
            const bool followUp = !order->originalBetId().empty() && order->originalBetId() != order->betId();
            if (!followUp || ToLower(order->referenceStrategy()) != "stop loss" || movedBet(order->betId())) continue;
            auto parent = toolMap.find(order->originalBetId());
            if (parent != toolMap.end() && parent->second && parent->second->sentUnder(cover.account) &&
                stopFired(*parent->second))
                stopsEnded.push_back(parent->second);
        }
    // A stop a hedge holds that would fire once given back: its close begins
    // before the cancel, which it then hears with the others.
    for (const OrderRef& parent : stopsEnded)
        if (stopStage(*parent) == StopStage::Armed) fireStopLocked(*parent, told);
    // Every close of the selection, stop or hedge, hears the cancel as it was
    // asked, with the position it cancels in; its record says whether the
    // cancel covers what it places, and whether it had anything left to close.
    // Each close's position is its own account's.
    std::map<std::string, ledger::Position> positions;
    for (const auto& entry : closeBook->openCloses(selectionId()))
        if (!positions.count(entry.second.setup().account))
            positions[entry.second.setup().account] = positionWithout(nullptr, entry.second.setup().account);
    const ledger::CloseBook::FactsOf flat = [&positions](const std::string&, const std::vector<ledger::Close>& acting,
                                                         const std::vector<ledger::CloseBook::Id>& ids) {
        ledger::CloseBook::SelectionFacts taken;
        for (std::size_t i = 0; i < ids.size() && i < acting.size(); ++i) {
            const auto known = positions.find(acting[i].setup().account);
            if (known != positions.end()) taken.closes[ids[i]].positionBefore = known->second;
        }
        return taken;
    };
    for (const ledger::CloseEvent& cancel : traderCancelEvents(cover, {&toolOrders, &preOrders}))
        for (ledger::CloseBook::Order& order : closeBook->post(selectionId(), cancel, vornClock::elapsedMs(), flat))
            told.push_back(std::move(order));
    // A stop a hedge took over is not given back to close again.
    for (const OrderRef& parent : stopsEnded)
        postHedgeLocked(
            ledger::closeEventOf(ledger::CloseEventKind::TakenStopEnded, parent->referenceOrder()), told,
            true);
}

void BetfairRunner::processBet(const BetfairOrder* reported, int64_t heldMatchedCents) {
    if (!reported) return;
    const std::string& betId = reported->betId;

    std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
    OrderRef tool = reportedTool(toolMap, betId, reported->referenceOrder);
    // Whatever the report is and whichever branch takes it, it ends in one
    // event of the selection's acting closes, under the lock: the closes plan
    // with it (a bet with no automation of its own may close by hand what
    // they close); whether it is the trader's act that ends a hedge, the
    // hedge's record says (keepHedgeOn).
    const ReportReachesCloses posted{*this};
    {
        CloseOrders told;
        keepHedgeOn(*reported, tool.get(), told);
        settleKeptHedge(*reported);
        tellCloseOrders(told);  // red entries only: no lock of the client's is taken
    }
    if (tool) {
        tool->betId(betId);
        noteStopLocked(*tool);  // filed with its bet id: a stop it asks for is armed
    }
    if (!tool || !tool->isActive()) return;

    if (tool->betId() == tool->originalBetId()) {
        processOriginalReportLocked(*tool, *reported, heldMatchedCents);
        return;
    }

    // A follow-up: may complete its original bet.
    auto parentEntry = toolMap.find(tool->originalBetId());
    if (parentEntry == toolMap.end() || !parentEntry->second) return;
    QLNOrder& parent = *parentEntry->second;
    const BetfairOrder& own = *tool->betfairOrder();
    const std::string strategy = ToLower(tool->referenceStrategy());
    // A follow-up the stream reports cancelled: the closes hear what happened
    // (the book says whether a close or a move cancelled it); a stop whose
    // bet the trader cancelled, at Betfair's site say, ends.
    if (reported->sizeCancelled > 0) {
        ledger::CloseEvent cancelled = ledger::closeEventOf(ledger::CloseEventKind::BetCancelled, tool->referenceOrder());
        cancelled.betId = betId;
        CloseOrders told;
        postUnplannedLocked(cancelled, told);
        tellCloseOrders(told);  // red entries only: no lock of the client's is taken
    }
    if (strategy == "tick offset")
        takeProfitReported(*this, parent, own);
    else if (strategy == "stop loss")
        stopBetReported(parent, own);
}

void BetfairRunner::processOriginalReportLocked(QLNOrder& tool, const BetfairOrder& reported,
                                               int64_t heldMatchedCents) {
    if (*tool.betfairOrder() != reported) tool.setBetfairOrder(&reported);
    // Ended with nothing matched (cancelled, lapsed, killed): its stop has nothing to close.
    if (reported.hasNothingOpen() && reported.matchedCents() == 0 &&
        BetfairRunnerExposure(*this).matchedCents(tool) == 0)
        stopHasNothingToClose(tool);
    claimHedgedUnreported(tool, reported.matchedCents() - heldMatchedCents);
    // A match that comes after trades passed the stop fires it now: no
    // later trade need come to test it.
    if (stopLossFiresAt(tool, BetfairRunnerExposure(*this), ltp.load())) fireStop(tool);
    const bool takeProfit = tool.toolTickOffset().active() && stopStage(tool) != StopStage::Fired;
    if (!takeProfit) return;
    double stake = 0, price = 0;
    std::string side;
    calculateTickOffset(&tool, stake, price, side);
    const BetfairOrder& own = *tool.betfairOrder();
    if (!tool.originalBetFullyMatched() && own.hasNothingOpen()) {
        tool.originalBetFullyMatched(true);
        if (ToCents(own.size) == own.matchedCents()) tool.betFullyMatchedTimeNow();
        tool.betFinalMatchTimeNow();
    }
    if (!(price > 0 && stake > 0 && !side.empty())) return;
    const std::string market = marketId();
    const std::string parent = tool.betId();
    const int64_t hedged = hedgedCents(tool);
    const uint64_t token = ++lastQueuedTakeProfit;
    queuedTakeProfits[token] = {parent, isBackSide(side), price, ToCents(stake)};
    const Handed handed = postOrderJob(
        [=](BetfairRunner& runner) { runner.processTickOffset(market, parent, stake, price, side, hedged, token); },
        BetfairOrderWorkers::Priority::Routine);
    if (handed == Handed::Taken) {
        tool.toPlaced(FromCents(ToCents(tool.toPlaced()) + ToCents(stake)));
        if (tool.betTickOffsetInitialTime() == 0) tool.betTickOffsetInitiaTimeNow();
    } else {
        queuedTakeProfits.erase(token);
        BetfairRunnerOrderOperations::reportUnsent(handed == Handed::NotShared
                                                       ? "Take-profit order (runner not shared)"
                                                       : "Take-profit order (no order worker could take it)");
    }
}

void BetfairRunner::claimHedgedUnreported(QLNOrder& original, int64_t broughtCents) {
    if (broughtCents <= 0) return;
    const BetfairOrder& own = *original.betfairOrder();
    const bool back = isBackSide(own.side);
    // What of the bet matched and is neither hedged nor taken by a take-profit
    // since the hedge, and that this report brings: a match the hedge closed
    // before this report. A match an earlier report held was no part of the
    // kept-aside matches (they are another bet's whose report has not come).
    const BetfairRunnerExposure account(*this);
    const int64_t wanted =
        std::min(broughtCents, account.unhedgedCents(original) - ToCents(original.toPlaced()));
    if (wanted <= 0) return;
    // Only what was kept aside where this bet matched: a match kept aside at
    // another price is another bet's.
    const int64_t limit = ToCents(own.price);
    const int64_t average = ToCents(own.averagePriceMatched);
    const bool improved = average > 0 && (back ? average > limit : average < limit);
    // The book files what it claims as hedged of the bet.
    closeBook->claimUnreported(selectionId(), back ? ledger::Side::Back : ledger::Side::Lay, original.referenceOrder(),
                               limit, improved, wanted);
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
                         stopStage(*order) == StopStage::Armed;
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
        // Made here, toward zero to the cent: it never closes past flat.
        stake = FromCents(vorn_cents::ToCentsTowardZero(net) - ToCents(order->toPlaced()));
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
                                      int64_t hedgedWhenQueued, uint64_t queued) {
    // A take-profit that is not placed: the stops of the selection counted it
    // as it would stand, so they plan again without it (with no order
    // operations, they cannot send either).
    const auto giveUp = [this, queued](bool replan = true) {
        {
            std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
            replan = queuedTakeProfits.erase(queued) > 0 && replan &&
                     closeBook->passDue(selectionId(), ledger::CloseEventKind::Report);
        }
        if (replan) keepCloseDuties(ledger::CloseEventKind::Report);
    };
    if (!(stake > 0) || !(price > 0)) return giveUp();
    std::shared_ptr<const BetfairRunnerOrderOperations> operations = BetfairRunnerOrderOperations::current();
    if (!operations || !operations->placeOrders) {
        BetfairRunnerOrderOperations::reportUnsent("Take-profit order");
        return giveUp(false);
    }
    const std::string reference = BetfairExchangeSeam::instance()->genBetRef();
    OrderRef order;
    {
        std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
        auto parent = toolMap.find(parentBetId);
        if (handedOver()) {
            // Not placed: the adopting runner's next report places what is due.
            if (parent != toolMap.end() && parent->second)
                parent->second->toPlaced(
                    FromCents(vorn_cents::AtLeastZero(ToCents(parent->second->toPlaced()) - ToCents(stake))));
            return giveUp();
        }
        // A stop loss that fired since this job was queued closes the bet itself,
        // and a hedge since then closed what this job was to close.
        if (parent != toolMap.end() && parent->second) {
            const QLNOrder& original = *parent->second;
            if (stopFired(original)) return giveUp();
            if (hedgedWhenQueued >= 0 && hedgedCents(original) != hedgedWhenQueued) return giveUp();
            // What it closes never exceeds what is not yet closed: a stop the
            // trader turned off and on again leaves its old bet closing.
            const int64_t room = BetfairRunnerExposure(*this).takeProfitRoomCents(original, price);
            if (ToCents(stake) > room) {
                stake = allowedNotAbove(FromCents(room), AsLtp(price));
                if (!(stake > 0)) return giveUp();
            }
        }
        // Filed below under this same lock: a stop counts it once, queued or filed.
        queuedTakeProfits.erase(queued);
        // Made once its stake is final: the instruction is set once, never changed.
        order = newAutomationOrder("Tick Offset", reference, placeMarketId, selectionId(), side, stake, price);
        order->originalBetId(parentBetId);
        // Its bet's account's: sent only under that account's session.
        if (parent != toolMap.end() && parent->second) order->account(parent->second->account());
        order->betPlacedNow();
        preOrders.push_back(order);
        preOrderMap[reference] = order;
        // The parent learns of its follow-up under the lock that guards its readers.
        if (parent != toolMap.end() && parent->second) fileFollowUp(*parent->second, reference);
    }

    operations->placeOrders(placeMarketId, {order});
    // A stop that fired while this was on its way counted it as closing; its
    // duty now cancels it by the bet id the reply gave (or closes all of it
    // when the placement failed).
    keepCloseDuties(ledger::CloseEventKind::Placed);
}

// ---- price changes: stop losses and the stop entry -----------------------------------------------

void BetfairRunner::sendInBackground(const OrderRef& order, const std::string& sendMarketId,
                                     const std::string& what) {
    std::shared_ptr<const BetfairRunnerOrderOperations> operations = BetfairRunnerOrderOperations::current();
    if (!operations || !operations->placeOrdersBG) {
        BetfairRunnerOrderOperations::reportUnsent(what);
        return;
    }
    const Handed handed = postOrderJob(
        [operations, sendMarketId, order](BetfairRunner&) { operations->placeOrdersBG(sendMarketId, {order}); },
        BetfairOrderWorkers::Priority::Urgent);
    // A runner outside a shared_ptr has no jobs: this thread (which holds no
    // lock) places it itself. One the order workers refused is never sent here.
    if (handed == Handed::NotShared) operations->placeOrdersBG(sendMarketId, {order});
    if (handed == Handed::Refused) BetfairRunnerOrderOperations::reportUnsent(what + " (no order worker could take it)");
}

bool BetfairRunner::automationArmedLocked() const {
    if (handedOver()) return false;
    if (stopEntry.active() || closeBook->passDue(selectionId(), ledger::CloseEventKind::PriceTick)) return true;
    const BetfairRunnerExposure account(*this);
    for (const OrderRef& order : toolOrders)
        if (account.stopArmed(*order)) return true;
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

    bool replan = false;
    {
        std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
        if (handedOver()) return;
        const BetfairRunnerExposure account(*this);
        for (const OrderRef& order : toolOrders)
            if (stopLossFiresAt(*order, account, price)) fireStop(*order);
        // A stop that fired before (its closing bet refused, say) plans again
        // on every trade too.
        replan = closeBook->passDue(selection, ledger::CloseEventKind::PriceTick);
    }
    // The closing duties cancel and place on the order workers, ahead of any
    // take-profit placement, and keep closing until the position is flat.
    if (replan) keepCloseDuties(ledger::CloseEventKind::PriceTick);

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
    // Fired under this session: sent only under its account's.
    order->account(runner_detail::sessionAccount(true));
    sendInBackground(order, market, "Stop-entry order");
}
