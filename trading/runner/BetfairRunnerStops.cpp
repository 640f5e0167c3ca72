// A stop loss's close as the close book holds it, from armed to done. The
// runner asks the book how each stop stands and posts it what happens to the
// stop (fired, ended by the trader, a hedge or the market's close, closed by
// its take-profits, armed again, handed over at a logout); the record's step
// is the one writer of its state. The trader's setting (toolStopLoss()) only
// says that a stop was asked for.
#include <set>
#include <utility>

#include "exchange/client/BetfairExchangeSeam.h"
#include "foundation/vornClock.h"
#include "foundation/vornCents.h"
#include "foundation/vornText.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/BetfairRunnerInternal.h"

namespace {

// A stop bet fully matched, or done at the exchange (nothing of it open).
bool stopBetDone(const QLNOrder& bet) {
    const BetfairOrder& own = *bet.betfairOrder();
    return vorn_cents::ToCents(own.size) == own.matchedCents() || own.isComplete();
}

}  // namespace

bool BetfairRunner::holdsReference(const QLNOrder& order) const {
    const std::string& reference = order.referenceOrder();
    for (const std::map<std::string, OrderRef>* filed : {&toolMap, &preOrderMap}) {
        auto holder = filed->find(reference);
        if (holder != filed->end() && holder->second && holder->second.get() != &order) return false;
    }
    return true;
}

ledger::CloseSetup BetfairRunner::stopSetupOf(const QLNOrder& original) const {
    ledger::CloseSetup setup;
    setup.kind = ledger::CloseKind::Stop;
    setup.market = BetfairExchangeSeam::asBetfairId(marketId());  // named as the exchange does
    setup.selection = selectionId();
    setup.name = original.asBetDescription(betPlace);
    setup.original = original.referenceOrder();
    setup.side = ledger::Opposite(ledger::SideOf(original.betfairOrder()->side));
    return setup;
}

std::optional<std::pair<ledger::CloseBook::Id, ledger::Close>> BetfairRunner::stopRecordLocked(
    const QLNOrder& original) const {
    const std::string& reference = original.referenceOrder();
    if (reference.empty()) return std::nullopt;
    // A second bet the exchange placed under the same reference (a placement
    // sent again with no de-duplication) is filed apart, with no tools: the
    // record is the stop of the order that holds the reference, and the
    // copy's setting (off) neither ends it nor arms it anew.
    if (!holdsReference(original)) return std::nullopt;
    const bool asked = original.toolStopLoss().active();
    auto record = closeBook->stopRecord(selectionId(), reference);
    // A setting the trader changed since the stop's record last heard of it
    // reads as the act it is (the writers post it, noteStopLocked): turned
    // off, the record as TurnedOff leaves it; turned on again after that, or
    // on with no record yet, a new one, armed (id 0: not filed).
    if (record && record->second.open() && !asked)
        record->second =
            ledger::Close::step(record->second, {}, ledger::closeEventOf(ledger::CloseEventKind::TurnedOff)).close;
    if (record && !(asked && record->second.end() == ledger::CloseEnd::TurnedOff)) return record;
    // Armed once it has a bet id: only a match can fire it.
    if (!asked || original.betId().empty()) return record;
    return std::make_pair(ledger::CloseBook::Id(0), ledger::Close(stopSetupOf(original)));
}

std::optional<std::pair<ledger::CloseBook::Id, ledger::Close>> BetfairRunner::noteStopLocked(
    const QLNOrder& original) {
    const auto seen = stopRecordLocked(original);
    if (!seen) return seen;
    // A new one: filed, armed, closing for the account whose bet it closes
    // (that of the session, for a bet whose account is not known), whichever
    // session is held when it is filed.
    if (seen->first == 0) {
        ledger::CloseSetup setup = seen->second.setup();
        setup.account = original.account().empty() ? runner_detail::sessionAccount(false) : original.account();
        const ledger::CloseBook::Id id = closeBook->open(setup);
        return std::make_pair(id, ledger::Close(std::move(setup)));
    }
    // Read as turned off while the record is open: the record hears it.
    const std::optional<ledger::Close> filed = closeBook->find(seen->first);
    if (filed && filed->open() && !seen->second.open())
        closeBook->post(selectionId(), ledger::closeEventOf(ledger::CloseEventKind::TurnedOff), vornClock::elapsedMs(),
                        nullptr, seen->first);
    return seen;
}

void BetfairRunner::stopSettingChanged(const QLNOrder& original) {
    std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
    noteStopLocked(original);
}

void BetfairRunner::noteStopsLocked() {
    for (const OrderList* list : {&toolOrders, &preOrders})
        for (const OrderRef& order : *list)
            if (order) noteStopLocked(*order);
}

namespace {

BetfairRunner::StopStage stageOf(const ledger::Close& close) {
    if (close.stage() == ledger::CloseStage::Armed) return BetfairRunner::StopStage::Armed;
    return close.open() ? BetfairRunner::StopStage::Fired : BetfairRunner::StopStage::Done;
}

}  // namespace

BetfairRunner::StopStage BetfairRunner::stopStage(const QLNOrder& original) const {
    const auto record = stopRecordLocked(original);
    // A bet not reported yet: its setting arms it.
    if (!record) return original.toolStopLoss().active() ? StopStage::Armed : StopStage::Off;
    return stageOf(record->second);
}

bool BetfairRunner::stopFired(const QLNOrder& original) const {
    const auto record = stopRecordLocked(original);
    return record && record->second.fired();
}

bool BetfairRunner::stopPending(const QLNOrder& original) const {
    const auto record = stopRecordLocked(original);
    if (!record) return stopPendingOf(nullptr, original, nullptr);
    const std::string& last = record->second.lastReference();
    const OrderRef bet = last.empty() ? nullptr : filedOrderLocked(last);
    return stopPendingOf(&record->second, original, bet.get());
}

bool BetfairRunner::stopPendingOf(const ledger::Close* record, const QLNOrder& original, const QLNOrder* lastBet) {
    // No record yet: a bet not reported, armed by its setting.
    if (record == nullptr) return original.toolStopLoss().active();
    const StopStage stage = stageOf(*record);
    if (stage != StopStage::Fired) return stage == StopStage::Armed;
    return lastBet == nullptr || !stopBetDone(*lastBet);
}

bool BetfairRunner::toolsPending(const QLNOrder& original) const {
    return stopPending(original) || (original.toolTickOffset().active() && !original.tickOffsetComplete());
}

ledger::CloseBook::Id BetfairRunner::stopCloseLocked(const QLNOrder& original) const {
    const auto record = stopRecordLocked(original);
    return record && record->second.acting() ? record->first : 0;
}

void BetfairRunner::fireStopLocked(const QLNOrder& original, CloseOrders& told) {
    const auto record = noteStopLocked(original);
    if (!record || record->second.stage() != ledger::CloseStage::Armed) return;
    ledger::CloseEvent fired = ledger::closeEventOf(ledger::CloseEventKind::Fired);
    fired.price = runner_detail::stopPriceOf(original);
    postCloseLocked(record->first, fired, told);
}

void BetfairRunner::fireStop(const QLNOrder& original) {
    CloseOrders told;
    {
        std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
        fireStopLocked(original, told);
    }
    tellCloseOrders(told);
}

void BetfairRunner::endStop(const QLNOrder& original, const ledger::CloseEvent& event, bool quiet) {
    CloseOrders told;
    {
        std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
        const auto record = noteStopLocked(original);
        if (!record || !record->second.open()) return;
        postCloseLocked(record->first, event, told);
    }
    if (!quiet) tellCloseOrders(told);
}

void BetfairRunner::stopHasNothingToClose(const QLNOrder& original) {
    std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
    const auto record = noteStopLocked(original);
    if (!record || record->second.stage() != ledger::CloseStage::Armed) return;
    const ledger::CloseBook::Id id = record->first;
    // The facts say nothing is left for it to close.
    const ledger::CloseBook::FactsOf closed = [id](const std::string&, const std::vector<ledger::Close>&,
                                                   const std::vector<ledger::CloseBook::Id>&) {
        ledger::CloseBook::SelectionFacts facts;
        facts.closes[id].closed = true;
        return facts;
    };
    closeBook->post(selectionId(), ledger::closeEventOf(ledger::CloseEventKind::Report), vornClock::elapsedMs(), closed, id);
}

void BetfairRunner::rearmStop(const QLNOrder& original, bool fired) {
    CloseOrders told;
    {
        std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
        const auto record = noteStopLocked(original);
        if (!record || record->second.open() || !original.toolStopLoss().active()) return;
        closeBook->open(record->second.setup());
        if (fired) fireStopLocked(original, told);
    }
    tellCloseOrders(told);
}

std::vector<ledger::Close> BetfairRunner::handOverStops() {
    std::vector<ledger::Close> stops;
    std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
    CloseOrders told;  // a hand-over asks nothing to be said
    std::set<ledger::CloseBook::Id> handed;
    for (const OrderList* list : {&toolOrders, &preOrders})
        for (const OrderRef& order : *list) {
            const auto record = order ? noteStopLocked(*order) : std::nullopt;
            if (!record || !handed.insert(record->first).second) continue;
            // Once for each record: one a login took over since is not parked again.
            if (!record->second.handedOver())
                postCloseLocked(record->first, ledger::closeEventOf(ledger::CloseEventKind::HandedOver), told);
            if (std::optional<ledger::Close> close = closeBook->find(record->first)) stops.push_back(*close);
        }
    return stops;
}

void BetfairRunner::adoptStops(const std::vector<ledger::Close>& stops) {
    CloseOrders told;
    {
        std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
        for (const ledger::Close& stop : stops) {
            // A stop this runner already keeps (a report filed the bet first) stays as it is.
            if (closeBook->stopRecord(selectionId(), stop.setup().original)) continue;
            ledger::CloseEvent login = ledger::closeEventOf(ledger::CloseEventKind::LoggedIn);
            login.account = runner_detail::sessionAccount(true);
            postCloseLocked(closeBook->adopt(stop), login, told);
        }
    }
    tellCloseOrders(told);
}
