#include <algorithm>
#include <cmath>
#include <set>

#include "exchange/model/BetfairPriceVolume.h"
#include "foundation/vornCents.h"
#include "foundation/vornClock.h"
#include "foundation/vornTextBlock.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/BetfairRunnerExposure.h"
#include "trading/runner/BetfairRunnerInternal.h"
#include "trading/tools/QLNOrderProgress.h"

using runner_detail::addMatched;
using runner_detail::isBackSide;
using runner_detail::sameAmount;

namespace {

// Adds an unmatched stake; only a neighbour in list order at the same price grows.
void addUnmatched(std::vector<BetfairPriceVolume>& list, double price, double size) {
    if (!list.empty() && list.back().price == price)
        list.back().size += size;
    else
        list.emplace_back(price, size);
}

template <size_t N, typename List, typename Writer>
void appendArray(vornTextBlock& text, const char (&key)[N], const List& list, Writer writer) {
    text.put('"');
    text << key;
    text << "\": [";
    bool first = true;
    for (const auto& element : list) {
        if (!first) text << ", ";
        first = false;
        const std::string entry = writer(element);
        text.put(entry.data(), entry.size());
    }
    text.put(']');
}

// The lists of the "ladderbets" summary.
struct LadderBets {
    std::vector<BetfairPriceVolume> backs, lays, takeProfits, stops;
    std::map<double, QLNOrderProgress> progress;
};

// What is known of two copies of one bet: the one being read and the one the
// index files under the read one's bet id.
struct CopyFacts {
    bool indexed = false;      // the index has the bet id
    bool indexedNull = false;  // ... with no copy under it
    bool same = false;         // the indexed copy is the read one
    bool readValid = false;    // each copy's valid flag before this pass
    bool indexedValid = false;
    bool otherBetId = false;     // the indexed copy is of another bet id
    bool indexedRefOwn = false;  // the indexed copy's reference is empty or its bet id
};

// Which copy counts, and what the choice mends in the index.
enum class CopyChoice {
    kRead,               // the read copy; nothing filed
    kFileRead,           // the read copy, filed under its ids
    kIndexed,            // the indexed copy
    kFileIndexed,        // the indexed copy, filed again under its ids
    kRevalidateIndexed,  // neither valid: the indexed copy is valid again
    kReplaceIndexed,     // two valid copies: the indexed one gives way to the read one
    kDropRead,           // two valid copies: the read one gives way to the indexed one
};

CopyChoice chooseCopy(const CopyFacts& f) {
    if (!f.indexed) return CopyChoice::kRead;
    if (f.indexedNull) return CopyChoice::kFileRead;
    if (f.same || !f.readValid || !f.indexedValid) {
        if (f.readValid && f.indexedValid) return CopyChoice::kIndexed;
        if (f.readValid) return CopyChoice::kFileRead;
        if (f.indexedValid) return CopyChoice::kFileIndexed;
        return CopyChoice::kRevalidateIndexed;
    }
    if (f.otherBetId) return CopyChoice::kIndexed;
    // The copy that was filed under a reference of its own is the placed bet's.
    return f.indexedRefOwn ? CopyChoice::kReplaceIndexed : CopyChoice::kDropRead;
}

// Files a copy in the index under its bet id and its reference.
void fileCopy(std::map<std::string, BetfairOrder*>& orderMap, BetfairOrder* copy) {
    if (!copy->betId.empty()) orderMap[copy->betId] = copy;
    if (!copy->referenceOrder.empty()) orderMap[copy->referenceOrder] = copy;
}

// The canonical copy of the bet `read` (valid as `readValid` before this
// pass), the index mended as the choice says.
BetfairOrder* canonicalCopy(std::map<std::string, BetfairOrder*>& orderMap, BetfairOrder* read,
                            bool readValid) {
    CopyFacts facts;
    facts.readValid = readValid;
    auto found = orderMap.find(read->betId);
    BetfairOrder* indexed = nullptr;
    if (found != orderMap.end()) {
        facts.indexed = true;
        indexed = found->second;
        facts.indexedNull = !indexed;
    }
    if (indexed) {
        facts.same = indexed == read;
        facts.indexedValid = facts.same ? readValid : indexed->valid;
        facts.otherBetId = indexed->betId != read->betId;
        facts.indexedRefOwn = indexed->referenceOrder.empty() || indexed->referenceOrder == indexed->betId;
    }
    switch (chooseCopy(facts)) {
        case CopyChoice::kRead:
            return read;
        case CopyChoice::kFileRead:
            fileCopy(orderMap, read);
            return read;
        case CopyChoice::kIndexed:
            return indexed;
        case CopyChoice::kFileIndexed:
            fileCopy(orderMap, indexed);
            return indexed;
        case CopyChoice::kRevalidateIndexed:
            indexed->valid = true;
            return indexed;
        case CopyChoice::kReplaceIndexed:
            indexed->valid = false;
            fileCopy(orderMap, read);
            return read;
        case CopyChoice::kDropRead:
            read->valid = false;
            return indexed;
    }
    return read;
}

// A target of the ladder summary at `side`'s trigger price from `base`: a
// back's target is a price, a lay's a size.
template <typename Tool>
BetfairPriceVolume ladderTarget(const Tool& tool, double base, bool back, const char* side) {
    BetfairPriceVolume target(0, 0);
    (back ? target.price : target.size) = tool.triggerPriceFromOriginalPrice(base, side);
    return target;
}

// The take-profit and stop-loss targets of the open original bet `t` (its
// side a back when `back`): none once its take-profit is complete (all it
// matched closed), a stop's while its close is armed or fired. runnerLock held.
void addToolTargets(const BetfairRunner& runner, const QLNOrder& t, bool back, LadderBets& out) {
    const BetfairOrder& own = *t.betfairOrder();
    const double base = own.averagePriceMatched > 0 ? own.averagePriceMatched : own.price;
    if (t.tickOffsetComplete()) return;
    if (t.toolTickOffset().active())
        out.takeProfits.push_back(ladderTarget(t.toolTickOffset(), base, back, back ? "lay" : "back"));
    const BetfairRunner::StopStage stop = runner.stopStage(t);
    if (stop == BetfairRunner::StopStage::Armed || stop == BetfairRunner::StopStage::Fired)
        out.stops.push_back(ladderTarget(t.toolStopLoss(), base, back, back ? "back" : "lay"));
}

// The unmatched stake of each open bet of `account`, by its canonical copy
// (keeping the index consistent when two copies of one bet exist), and the
// targets of open original bets. runnerLock held.
void addOpenBets(BetfairRunner& runner, const BetfairRunnerExposure& account, LadderBets& out) {
    // The finished copies out of the view are each their bet's one, indexed copy: nothing to mend or count.
    const std::vector<BetfairOrder*>& copies = runner.openCopiesLocked();
    std::vector<bool> validBefore;
    validBefore.reserve(copies.size());
    for (const BetfairOrder* order : copies) validBefore.push_back(order->valid);
    std::set<const BetfairOrder*> handled;
    std::set<std::string> handledBets;

    for (size_t i = 0; i < copies.size(); ++i) {
        BetfairOrder* p = canonicalCopy(runner.orderMap, copies[i], validBefore[i]);
        // Each bet counts once, even when two copies of it are canonical in turn.
        if (!handled.insert(p).second) continue;
        if (!p->betId.empty() && !handledBets.insert(p->betId).second) continue;
        if (!p->valid) continue;
        // Open as the exposure account counts it: not complete in either word,
        // and something open to the cent.
        if (p->hasNothingOpen() || !(p->sizeRemaining > 0) || !account.counts(*p)) continue;

        const bool back = isBackSide(p->side);
        addUnmatched(back ? out.backs : out.lays, p->price,
                     vorn_cents::FromCents(std::min(p->openCents(), vorn_cents::ToCents(p->sizeRemaining))));

        auto tool = runner.toolMap.find(p->betId);
        if (tool == runner.toolMap.end() || !tool->second) continue;
        const QLNOrder& t = *tool->second;
        if (t.betId() != t.originalBetId() || p->sizeCancelled + p->sizeVoided != 0 || !t.isActive())
            continue;
        addToolTargets(runner, t, back, out);
    }
}

// Bets of `account` waiting out the market's bet delay (`delay` seconds), and
// bets whose placement outcome is unknown (pending, on the ladder whatever the
// delay): their stakes by price, and each delayed bet's progress at `nowMs`.
void addWaitingBets(const BetfairRunner::OrderList& preOrders, const BetfairRunnerExposure& account, int32_t delay,
                    int64_t nowMs, std::map<double, double>& waitingBacks, std::map<double, double>& waitingLays,
                    std::map<double, QLNOrderProgress>& progress) {
    for (const BetfairRunner::OrderRef& waiting : preOrders) {
        if (!waiting || waiting->isFailedOrder() || !account.counts(*waiting)) continue;
        if (delay <= 0 && !waiting->isOutcomeUnknown()) continue;
        const BetfairOrder& x = *waiting->betfairOrder();
        // A price or stake that is not a number cannot key a table.
        if (!std::isfinite(x.price) || !std::isfinite(x.size)) continue;
        const bool back = isBackSide(x.side);
        (back ? waitingBacks : waitingLays)[x.price] += x.size;
        if (delay <= 0) continue;
        double percent = static_cast<double>(nowMs - waiting->betPlacedMs()) /
                         (static_cast<double>(delay) * 1000.0) * 100.0;
        if (percent > 100) percent = 100;
        QLNOrderProgress& record = progress[x.price];
        if (back)
            record.addBackBet(x.price, percent);
        else
            record.addLayBet(x.price, percent);
    }
}

// The "ladderbets" JSON of the lists.
std::string ladderBetsJson(const LadderBets& bets) {
    std::string out;
    {
        vornTextBlock text(out);
        text << "{ ";
        appendArray(text, "backBets", bets.backs, [](const BetfairPriceVolume& e) { return e.asJson(); });
        text << ", ";
        appendArray(text, "layBets", bets.lays, [](const BetfairPriceVolume& e) { return e.asJson(); });
        text << ", ";
        appendArray(text, "betProgress", bets.progress,
                    [](const std::pair<const double, QLNOrderProgress>& e) { return e.second.asJson(); });
        text << ", ";
        appendArray(text, "betTO", bets.takeProfits,
                    [](const BetfairPriceVolume& e) { return e.asToJson(); });
        text << ", ";
        appendArray(text, "betSL", bets.stops, [](const BetfairPriceVolume& e) { return e.asSlJson(); });
        text << " }";
    }  // the block ends before the text is returned
    return out;
}

}  // namespace

std::string BetfairRunner::calculateWinLosePosition(double& win, double& lose, double& backTotal,
                                                    double& layTotal) {
    win = lose = backTotal = layTotal = 0;
    LadderBets bets;
    std::map<double, double> waitingBacks, waitingLays;

    {
        std::lock_guard<VORNRecursiveMutex> guard(runnerLock);

        // 1. Matched position: the stream's totals, and what bets hold beyond them
        // (a match the current orders brought while the order stream was down).
        // Of the account of the client's login, as all that follows.
        calculateBacksAndLays(backTotal, layTotal, win, lose);
        const BetfairRunnerExposure account(*this);

        // 2. The order copies: the canonical copy of each bet, its unmatched stake
        // and the target prices of open original bets.
        addOpenBets(*this, account, bets);

        // 3. Bets in the wait; the steady clock, so a wall-clock step moves no bar.
        addWaitingBets(preOrders, account, betDelay.load(), vornClock::elapsedMs(), waitingBacks, waitingLays,
                       bets.progress);
    }

    for (const auto& entry : waitingBacks) bets.backs.emplace_back(entry.first, entry.second);
    for (const auto& entry : waitingLays) bets.lays.emplace_back(entry.first, entry.second);

    // 4. The summary.
    std::string out = ladderBetsJson(bets);

    // 5. The runner's figures.
    {
        std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
        ifLoses = lose;
        ifWins = win;
        for (const auto& entry : otherBackLays) ifWins = ifWins + entry.second.lays - entry.second.backs;
    }
    return out;
}
