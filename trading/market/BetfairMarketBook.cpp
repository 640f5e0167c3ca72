// BetfairMarketBook: life cycle, the runner list, locked reads of the market
// texts and the order operations' sweeps over the runners.
#include "trading/market/BetfairMarketBook.h"

#include <utility>

#include "trading/runner/BetfairRunner.h"

// Runs clear() to reset the header and the market fields, then sets firstDefinitionPending, which
// clear() leaves as it is.
BetfairMarketBook::BetfairMarketBook() {
    clear();
    firstDefinitionPending = true;
}

// Runners still held by another thread outlive the book, since clear() only drops the book's own
// references.
BetfairMarketBook::~BetfairMarketBook() {
    clear();
}

void BetfairMarketBook::clear() {
    // The header is reset under headerLock alone, and that lock is released before runnersLock is
    // taken, so the two are never nested.
    headerLock.lock();
    requestId = 0;
    initialClk.clear();
    clk.clear();
    publishTime.clear();
    conflateMs = 500;
    heartbeatMs = 500;
    marketStreamHeartbeatMs = 0;
    orderStreamHeartbeatMs = 0;
    marketDataStale = false;
    lastHeartbeat = 0;
    headerLock.unlock();

    runnersLock.lock();
    clearMarketFields();
    // Runners still used by a thread (a price-change or take-profit thread, an
    // order operation) live on until that thread lets go of them.
    std::vector<RunnerRef> dropped;
    // Swapping the runners into a local vector empties the list under the lock, but the runners'
    // last references drop only when `dropped` goes out of scope at the end of clear(). That
    // happens after every lock is released, so no runner is destroyed while a book lock is held.
    dropped.swap(runners);
    // betIndexLock is taken inside runnersLock, following the book's lock order.
    betIndexLock.lock();
    betIndex.clear();
    betIndexLock.unlock();
    runnersLock.unlock();
}

// Leaves delayStatus, firstDefinitionPending, soundsPlayed and the stream header alone; the caller
// holds runnersLock.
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

// Keeps the runner list and isMarketDataDelayed, so only the image's own fields and each runner's
// image state start over.
void BetfairMarketBook::clearForImage() {
    runnersLock.lock();
    bspReconciled = false;
    inPlay = false;
    status.clear();
    betDelay = 0;
    for (const RunnerRef& runner : runners) runner->clearForMarketImage();
    runnersLock.unlock();
}

void BetfairMarketBook::addRunner(RunnerRef runner) {
    if (!runner) return;
    runnersLock.lock();
    // With kMaxRunners runners already held, a further runner is dropped without any signal to the
    // caller.
    if (runners.size() < kMaxRunners) runners.push_back(std::move(runner));
    runnersLock.unlock();
}

// Linear scan under runnersLock. The returned shared_ptr keeps the runner alive even if clear()
// runs afterwards.
BetfairMarketBook::RunnerRef BetfairMarketBook::runnerFromId(const std::string& selectionId) {
    RunnerRef found;
    runnersLock.lock();
    for (const RunnerRef& runner : runners) {
        if (runner->selectionId() == selectionId) {
            found = runner;
            break;
        }
    }
    runnersLock.unlock();
    return found;
}

BetfairMarketBook::RunnerRef BetfairMarketBook::runnerFromBetId(const std::string& betIdOrReference) {
    RunnerRef found;
    betIndexLock.lock();
    // Only betIndexLock is taken, not runnersLock.
    auto entry = betIndex.find(betIdOrReference);
    if (entry != betIndex.end()) found = entry->second;
    betIndexLock.unlock();
    return found;
}

std::vector<BetfairMarketBook::RunnerRef> BetfairMarketBook::runnerList() {
    runnersLock.lock();
    // Callers walk the copy without the lock. For example, a three-runner copy keeps all three
    // runners alive through a later clear().
    std::vector<RunnerRef> copy = runners;
    runnersLock.unlock();
    return copy;
}

size_t BetfairMarketBook::runnerCount() {
    runnersLock.lock();
    size_t count = runners.size();
    runnersLock.unlock();
    return count;
}

namespace {
// The string is copied while the lock is held, so a concurrent writer never shows a half-written
// text.
std::string lockedCopy(VORNRecursiveMutex& lock, const std::string& field) {
    lock.lock();
    std::string copy = field;
    lock.unlock();
    return copy;
}
}  // namespace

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
    runnersLock.lock();
    delayStatus = text;
    // When `known` is false (the delay call failed), only the text changes and the earlier delayed
    // flag is kept.
    if (known) isMarketDataDelayed = delayed;
    runnersLock.unlock();
}

void BetfairMarketBook::cancelAllStats() {
    runnersLock.lock();
    for (const RunnerRef& runner : runners) runner->cancelAllStats();
    runnersLock.unlock();
}

void BetfairMarketBook::markAllBetsCancelled() {
    runnersLock.lock();
    for (const RunnerRef& runner : runners) runner->markAllBetsCancelled();
    runnersLock.unlock();
}

void BetfairMarketBook::getFillOrKillBets(OrderList& due) {
    runnersLock.lock();
    // The comparison is exact and case-sensitive, so "SUSPENDED" or an empty status appends
    // nothing. `due` is appended to, never cleared.
    if (status == "OPEN" || status == "ACTIVE") {
        for (const RunnerRef& runner : runners) runner->getFillOrKillBets(due);
    }
    runnersLock.unlock();
}
