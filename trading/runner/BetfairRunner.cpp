/*
 * Builds runners that always live in a shared_ptr, resets them, guards their identity texts, hands
 * their automation jobs to the two worker pools, and reads the market stream's runner changes and
 * definitions into the runner's fields. create() stores a weak self-reference that postJob and
 * postOrderJob lock, so each job keeps its runner alive until the job is done. The selection id
 * sits behind identityMutex together with an FNV-1a hash, which isSelection reads without the
 * lock. The change reader collects new last traded prices while the ladder lock is held and
 * reports them only after that lock is released, because priceMoved takes runnerLock.
 */
#include "trading/runner/BetfairRunner.h"

#include <cmath>

#include "exchange/client/BetfairExchangeSeam.h"
#include "exchange/model/BetfairExchangeRate.h"
#include "exchange/model/BetfairStreamNumbers.h"
#include "foundation/vornXMLNode.h"
#include "trading/runner/BetfairRunnerWorkers.h"

namespace {

// The rate the runner converts traded volume with: the exchange client's, or
// 0 while it is not known.
double fetchExchangeRate() {
    return BetfairCurrentExchangeRate();
}

}  // namespace

std::shared_ptr<BetfairRunner> BetfairRunner::create(std::shared_ptr<ledger::CloseBook> closes) {
    std::shared_ptr<BetfairRunner> runner = std::make_shared<BetfairRunner>(Passkey(), std::move(closes));
    // Set before anyone else can see the runner; without it self.lock() fails, postJob answers
    // false and postOrderJob answers NotShared.
    runner->self = runner;
    return runner;
}

BetfairRunner::BetfairRunner(Passkey, std::shared_ptr<ledger::CloseBook> closes)
    : closeBook(closes ? std::move(closes) : std::make_shared<ledger::CloseBook>()) {
    // clear() also fetches the exchange rate; while that rate is still 0, the first "tv" of a
    // change asks for it again.
    clear();
}

// Only the last holder destroys a runner, so no other thread can use it now.
BetfairRunner::~BetfairRunner() = default;

void BetfairRunner::clear() {
    // Captured before the id is reset to "0", so closeBook->forget below drops the closes of the
    // selection the runner held, not those of "0".
    const std::string wasSelection = selectionId();
    selectionId("0");
    marketId("");
    name.clear();
    metadata.clear();
    runnerCount = 0;
    for (std::string* text : {&silkUrl,        &trainerName,      &ageWeight,
                              &form,           &wearing,          &owner,
                              &jockey,         &colorType,        &sexType,
                              &bred,           &daysSinceLastRun, &jockeyClaim,
                              &saddleCloth,    &stallDraw,        &forecastPriceNumerator,
                              &officialRating, &sireBred,         &sireName,
                              &sireYearBorn,   &damBred,          &damName,
                              &damYearBorn,    &damSireBred,      &damSireName,
                              &damSireYearBorn})
        text->clear();
    status.clear();
    removalDate.clear();
    handicap = 0;
    adjustmentFactor = 0;
    ltp.store(0);
    lastTradeAmount = 0;
    tv = 0;
    betDelay.store(0);

    prices.clear();
    // A result of 0 means the rate is not known yet; applyStreamChange asks again before it
    // converts a traded volume.
    exchangeRate = fetchExchangeRate();

    {
        std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
        orderMap.clear();
        orders.clear();
        forgetCopiesLocked();
        streamCovered.clear();
        matchMap.clear();
        matches.clear();
        matchesAccount.clear();
        preOrderMap.clear();
        preOrders.clear();
        toolMap.clear();
        closeBook->forget(wasSelection);
        toolOrders.clear();
        forgetToolRowsLocked();
        otherBackLays.clear();

        matchedIfWin = matchedIfLose = 0;
        ifWins = ifLoses = 0;
        matchedBacks = matchedLays = 0;
        sumBacks = sumLays = 0;
        for (HedgeProposal* proposal :
             {&availZero, &availZeroPL, &availHedge, &availOptiHedge, &ltpZeroHedge, &ltpHedge})
            *proposal = HedgeProposal();
        availHedgeShortfall = 0;
        activeHedgeType = "H";
    }

    sortPriority = 0;
    bsp = 0;
    ltpHigh = 0;
    ltpLow = 0;
}

void BetfairRunner::clearForMarketImage() {
    handicap = 0;
    tv = 0;
    adjustmentFactor = 0;
    ltp.store(0);
    sortPriority = 0;
    bsp = 0;
    status.clear();
    removalDate.clear();
    prices.clear();
}

std::string BetfairRunner::selectionId() const {
    std::lock_guard<std::mutex> guard(identityMutex);
    return selectionId_;
}

void BetfairRunner::selectionId(const std::string& id) {
    std::lock_guard<std::mutex> guard(identityMutex);
    // Every runner change repeats the id: nothing to store then (the hash is 0
    // only before the first store, or in the rare case that it is the true one).
    if (selectionId_ == id && selectionIdHash.load(std::memory_order_relaxed) != 0) return;
    selectionId_ = id;
    // Release pairs with the acquire load in isSelection, so a reader that sees the new hash also
    // sees the text it stands for.
    selectionIdHash.store(selectionHash(id), std::memory_order_release);
}

bool BetfairRunner::selectionIdEquals(std::string_view id) const {
    std::lock_guard<std::mutex> guard(identityMutex);
    return selectionId_ == id;
}

uint64_t BetfairRunner::selectionHash(std::string_view id) {
    // The standard 64-bit FNV-1a offset basis and prime. A stored hash of 0 is what the early
    // return in selectionId(id) reads as "nothing stored yet".
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : id) hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

std::string BetfairRunner::marketId() const {
    std::lock_guard<std::mutex> guard(identityMutex);
    return marketId_;
}

void BetfairRunner::marketId(const std::string& id) {
    std::lock_guard<std::mutex> guard(identityMutex);
    marketId_ = id;
}

namespace {

// The automation's jobs handed to the order workers and not yet run or dropped.
std::atomic<int> automationOrderJobs{0};
// Counts only the jobs the order pool took (ticket above 0); refused jobs are not counted.
std::atomic<uint64_t> automationOrderJobsPosted{0};

}  // namespace

int BetfairRunner::automationThreadsRunning() {
    // Queued or running price checks, plus order-pool jobs not yet run or dropped, for every
    // runner in the process.
    return BetfairRunnerWorkers::instance().pending() + automationOrderJobs.load();
}

uint64_t BetfairRunner::automationThreadsStarted() {
    return BetfairRunnerWorkers::instance().threadsStarted();
}

uint64_t BetfairRunner::automationJobsPosted() {
    return BetfairRunnerWorkers::instance().posted() + automationOrderJobsPosted.load();
}

bool BetfairRunner::postJob(std::function<void(BetfairRunner&)> body) {
    // The lambda's copy of holder keeps the runner alive while the job waits or runs, even after
    // the market book has dropped it.
    std::shared_ptr<BetfairRunner> holder = self.lock();
    if (!holder) return false;
    BetfairRunnerWorkers::instance().post([holder, body = std::move(body)] { body(*holder); });
    return true;
}

BetfairRunner::Handed BetfairRunner::postOrderJob(std::function<void(BetfairRunner&)> body,
                                                 BetfairOrderWorkers::Priority priority) {
    std::shared_ptr<BetfairRunner> holder = self.lock();
    if (!holder) return Handed::NotShared;
    // Counted until it has run or was dropped unrun.
    automationOrderJobs.fetch_add(1);
    // The deleter runs when the last copy of `pending` goes: after the job has run and been
    // destroyed, when a queued job is dropped, or, on refusal, once the refused job and this local
    // are gone. So every fetch_add above is matched exactly once.
    std::shared_ptr<void> pending(static_cast<void*>(nullptr), [](void*) { automationOrderJobs.fetch_sub(1); });
    const uint64_t ticket = BetfairOrderWorkers::instance().post(
        BetfairExchangeSeam::asBetfairId(marketId()),
        [holder, pending, body = std::move(body)] { body(*holder); }, priority);
    if (ticket == 0) return Handed::Refused;
    automationOrderJobsPosted.fetch_add(1);
    return Handed::Taken;
}

bool BetfairRunner::fromJsonStreamRunnerChange(vornXMLNodeIterator& it, bool isImage) {
    return applyStreamChange(it, isImage, true);
}

bool BetfairRunner::fromJsonStreamRunnerChange(vornXMLNodeIterator& it, bool isImage, SelectionKnown) {
    return applyStreamChange(it, isImage, false);
}

bool BetfairRunner::applyStreamChange(vornXMLNodeIterator& it, bool isImage, bool storeId) {
    const double volumeBefore = tv;
    double volumeDelta = 0;
    bool tvSeen = false;
    bool ltpSeen = false;
    bool idSeen = false;
    vornXMLNode* idNode = nullptr;
    // Each new last traded price, for the automation: a change carries one, so
    // only a repeated "ltp" needs the list.
    double firstMove = 0;
    bool moved = false;
    std::vector<double> laterMoves;

    {
        // Opening the StreamChange with isImage lets a full image replace the ladders instead of
        // merging into them.
        BetfairExchangePrices::StreamChange ladder(prices);  // the ladder lock, for the whole change
        ladder.begin(isImage);
        for (; it.cell; it++) {
            const vornQuickString& member = it.first();
            vornXMLNode* node = it.second();
            // The name's length picks the few members it can be; the ladder
            // entries (one member each) come first.
            switch (member.getLength()) {
                case 3:
                    if (member.equals("atb")) {
                        ladder.availableToBack(it);
                    } else if (member.equals("atl")) {
                        ladder.availableToLay(it);
                    } else if (member.equals("trd")) {
                        ladder.tradedVolume(it);
                    } else if (member.equals("ltp")) {
                        double value = 0;
                        // `continue` still advances the iterator; a value that is unreadable or
                        // not a ladder price leaves ltp, the high and low, and ltpSeen untouched.
                        if (!readStreamNumber(node, value) || !isStreamPrice(value)) continue;
                        const double before = ltp.load();
                        ltp.store(value);
                        // A value of 0 means "no trade yet", so the first valid price sets both
                        // the high and the low.
                        if (ltpHigh == 0 || value > ltpHigh) ltpHigh = value;
                        if (ltpLow == 0 || value < ltpLow) ltpLow = value;
                        ltpSeen = true;
                        // A repeated price still counts as seen for the history below but is not
                        // handed to the automation.
                        if (value == before) continue;
                        if (!moved) {
                            firstMove = value;
                            moved = true;
                        } else {
                            laterMoves.push_back(value);
                        }
                    }
                    break;
                case 4:
                    if (member.equals("batb"))
                        ladder.bestAvailableToBack(it);
                    else if (member.equals("batl"))
                        ladder.bestAvailableToLay(it);
                    break;
                case 2:
                    if (member.equals("id")) {
                        idNode = node;
                        idSeen = true;
                    } else if (member.equals("tv")) {
                        double value = 0;
                        // Negative or non-finite volumes are skipped, so tv keeps its previous
                        // value.
                        if (!readStreamNumber(node, value) || value < 0 || !isStreamSize(value)) continue;
                        if (exchangeRate <= 0) exchangeRate = fetchExchangeRate();
                        tv = value * exchangeRate;
                        // The delta is this change's new volume. For example, a tv of 100 followed
                        // by 150 gives 50. An image gives 0, because it restates the total rather
                        // than adding to it.
                        volumeDelta = isImage ? 0 : tv - volumeBefore;
                        tvSeen = true;
                    } else if (member.equals("hc")) {
                        if (node) node->getValue(handicap);
                    }
                    break;
                case 5:
                    if (member.equals("bdatb"))
                        ladder.bestDisplayAvailableToBack(it);
                    else if (member.equals("bdatl"))
                        ladder.bestDisplayAvailableToLay(it);
                    break;
                default:
                    break;
            }
        }
    }

    // Neither the identity lock nor runnerLock is taken under the ladder lock.
    // The last "id" member counts.
    if (storeId && idSeen) selectionId(idNode ? idNode->getValue() : std::string());
    // Runs after the ladder lock is released, because priceMoved takes runnerLock. Prices are
    // handed over in the order they arrived.
    if (moved) {
        priceMoved(firstMove);
        for (double price : laterMoves) priceMoved(price);
    }
    // A trade is recorded only when both ltp and tv came in this change. Going from a tv of 0 to
    // 150 gives a delta of 150, and 150 > 150 is false, so that first volume is not added to the
    // history.
    if (tvSeen && ltpSeen && tv > volumeDelta) {
        ltpTimes.addPriceVol(ltp.load(), volumeDelta);
        lastTradeAmount = volumeDelta;
    }
    return true;
}

bool BetfairRunner::fromJsonStreamRunnerDefinition(vornXMLNodeIterator& it) {
    for (; it.cell; it++) {
        const vornQuickString& member = it.first();
        vornXMLNode* node = it.second();
        // A member without a node is skipped, so a field whose node is missing keeps its previous
        // value.
        if (!node) continue;
        if (member.equals("sortPriority")) {
            node->getValue(sortPriority);
        } else if (member.equals("removalDate")) {
            removalDate = node->getValue();
        } else if (member.equals("id")) {
            // Unlike the change reader, the definition stores the id every time; selectionId(id)
            // returns early when the id has not changed.
            selectionId(node->getValue());
        } else if (member.equals("hc")) {
            node->getValue(handicap);
        } else if (member.equals("adjustmentFactor")) {
            node->getValue(adjustmentFactor);
        } else if (member.equals("bsp")) {
            node->getValue(bsp);
        } else if (member.equals("status")) {
            status = node->getValue();
        }
    }
    return true;
}
