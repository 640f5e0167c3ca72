// BetfairMarketBook: life cycle, the runner list, locked reads of the market
// texts and the order operations' sweeps over the runners.
#include "trading/market/BetfairMarketBook.h"

#include <mutex>
#include <utility>

#include "trading/runner/BetfairRunner.h"

BetfairMarketBook::BetfairMarketBook() {
    // clear() resets every field guarded by the two locks; firstDefinitionPending is set
    // afterwards because clear does not touch it.
    clear();
    firstDefinitionPending = true;
}

BetfairMarketBook::~BetfairMarketBook() {
    clear();
}

// Header fields are reset under headerLock and market fields under runnersLock, in two separate
// scopes. betIndexLock is taken while runnersLock is held, so anything else that needs both must
// take them in that order.
void BetfairMarketBook::clear() {
    {
        std::lock_guard<VORNRecursiveMutex> held(headerLock);
        requestId = 0;
        initialClk.clear();
        clk.clear();
        publishTime.clear();
        // The conflation and heartbeat intervals go back to 500, not 0; only the per-stream
        // heartbeats go to 0.
        conflateMs = 500;
        heartbeatMs = 500;
        marketStreamHeartbeatMs = 0;
        orderStreamHeartbeatMs = 0;
        marketDataStale = false;
        lastHeartbeat = 0;
    }

    // Runners still used by a thread (a price-change or take-profit thread, an
    // order operation) live on until that thread lets go of them; the others
    // are freed here, after runnersLock is let go.
    std::vector<RunnerRef> dropped;
    {
        std::lock_guard<VORNRecursiveMutex> held(runnersLock);
        clearMarketFields();
        // The swap empties runners but keeps the references in dropped until the function returns.
        // betIndex holds runner references too, so it is emptied in the same step.
        dropped.swap(runners);
        std::lock_guard<VORNRecursiveMutex> heldIndex(betIndexLock);
        betIndex.clear();
    }
}

void BetfairMarketBook::clearMarketFields() {
    parentEventId.clear();
    marketId.clear();
    marketName.clear();
    status.clear();
    isMarketDataDelayed = false;
    marketImageSeen = false;
    bspReconciled = false;
    inPlay = false;
    crossMatching = false;
    runnersVoidable = false;
    bspMarket = false;
    turnInPlayEnabled = false;
    persistenceEnabled = false;
    betDelay = 0;
    numberOfWinners = 0;
    numberOfActiveRunners = 0;
    totalMatched = 0;
    version = 0;

    venue.clear();
    marketType.clear();
    countryCode.clear();
    bettingType.clear();
    eventTypeId.clear();
    marketTime.clear();
    marketStartTime.clear();
    inPlayStart.clear();
    raceType.clear();
    clock.clear();
    marketClockColor.clear();
    sport.clear();
    marketRules.clear();
    elapsedSeconds = 0;
    firstHalfPercent = 0;
    secondHalfPercent = 0;
    firstInjuryPercent = 0;
    secondInjuryPercent = 0;
    halfTimePercent = 0;
    q1Percent = 0;
    q2Percent = 0;
    q3Percent = 0;
    q4Percent = 0;
}

// Prepares the book for a full market image: the market's identity and its runners are kept, and
// only the status, in-play state, BSP reconciliation, bet delay and each runner's image state are
// reset.
void BetfairMarketBook::clearForImage() {
    std::lock_guard<VORNRecursiveMutex> held(runnersLock);
    bspReconciled = false;
    inPlay = false;
    status.clear();
    betDelay = 0;
    for (const RunnerRef& runner : runners) runner->clearForMarketImage();
}

void BetfairMarketBook::addRunner(RunnerRef runner) {
    if (!runner) return;
    std::lock_guard<VORNRecursiveMutex> held(runnersLock);
    // A null runner is ignored, and a runner past kMaxRunners is dropped without any report.
    if (runners.size() < kMaxRunners) runners.push_back(std::move(runner));
}

// A linear search by selection id; an empty reference means no runner has that id.
BetfairMarketBook::RunnerRef BetfairMarketBook::runnerFromId(const std::string& selectionId) {
    std::lock_guard<VORNRecursiveMutex> held(runnersLock);
    for (const RunnerRef& runner : runners) {
        if (runner->selectionId() == selectionId) return runner;
    }
    return RunnerRef();
}

BetfairMarketBook::RunnerRef BetfairMarketBook::runnerFromBetId(const std::string& betIdOrReference) {
    // Only betIndexLock is taken here, so this lookup does not wait on runnersLock.
    std::lock_guard<VORNRecursiveMutex> held(betIndexLock);
    auto entry = betIndex.find(betIdOrReference);
    if (entry != betIndex.end()) return entry->second;
    return RunnerRef();
}

std::vector<BetfairMarketBook::RunnerRef> BetfairMarketBook::runnerList() {
    std::lock_guard<VORNRecursiveMutex> held(runnersLock);
    // A copy of the list is returned, so callers can iterate it without holding runnersLock while
    // the references keep each runner alive.
    return runners;
}

size_t BetfairMarketBook::runnerCount() {
    std::lock_guard<VORNRecursiveMutex> held(runnersLock);
    return runners.size();
}

namespace {
// The copy is made while the lock is held, so a writer holding the same lock cannot change the
// text halfway through the copy.
std::string lockedCopy(VORNRecursiveMutex& lock, const std::string& field) {
    std::lock_guard<VORNRecursiveMutex> held(lock);
    return field;
}
}  // namespace

// The market texts are guarded by runnersLock, not headerLock.
std::string BetfairMarketBook::getMarketId() {
    return lockedCopy(runnersLock, marketId);
}
std::string BetfairMarketBook::getMarketName() {
    return lockedCopy(runnersLock, marketName);
}
std::string BetfairMarketBook::getMarketTime() {
    return lockedCopy(runnersLock, marketTime);
}
std::string BetfairMarketBook::getMarketStartTime() {
    return lockedCopy(runnersLock, marketStartTime);
}
std::string BetfairMarketBook::getStatus() {
    return lockedCopy(runnersLock, status);
}
std::string BetfairMarketBook::getDelayStatus() {
    return lockedCopy(runnersLock, delayStatus);
}

void BetfairMarketBook::setDelayStatus(const std::string& text, bool known, bool delayed) {
    std::lock_guard<VORNRecursiveMutex> held(runnersLock);
    delayStatus = text;
    // The text is always replaced, but the delayed flag changes only when known is true.
    if (known) isMarketDataDelayed = delayed;
}

void BetfairMarketBook::cancelAllStats() {
    std::lock_guard<VORNRecursiveMutex> held(runnersLock);
    for (const RunnerRef& runner : runners) runner->cancelAllStats();
}

void BetfairMarketBook::markAllBetsCancelled() {
    std::lock_guard<VORNRecursiveMutex> held(runnersLock);
    for (const RunnerRef& runner : runners) runner->markAllBetsCancelled();
}

void BetfairMarketBook::getFillOrKillBets(OrderList& due) {
    std::lock_guard<VORNRecursiveMutex> held(runnersLock);
    // Fill-or-kill bets are collected only while the market is OPEN or ACTIVE; otherwise due is
    // left as it was.
    if (status == "OPEN" || status == "ACTIVE") {
        for (const RunnerRef& runner : runners) runner->getFillOrKillBets(due);
    }
}
