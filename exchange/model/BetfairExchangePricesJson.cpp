// The pages' JSON of BetfairExchangePrices: the ladder delta, the best-levels
// grid and the weight of money. Each writer copies what it needs under the
// ladder lock and builds its text after releasing it.
#include <algorithm>
#include <mutex>
#include <vector>

#include "exchange/model/BetfairExchangePrices.h"
#include "foundation/vornClock.h"
#include "foundation/vornMoney.h"
#include "foundation/vornPrices.h"
#include "foundation/vornTextBlock.h"

namespace {
struct PriceSize {
    double price;
    double size;
};

// Records for the listed prices: the held entry, or the price with size 0 when
// it left the table. With `whole`, every held entry first, then the listed
// prices the table no longer holds. Returns the number of records added.
size_t collectCells(const std::vector<double>& listed, const BetfairPriceTable<BetfairPriceVolume>& table,
                    bool whole, std::vector<PriceSize>& out) {
    const size_t before = out.size();
    if (whole) {
        for (const BetfairPriceVolume& entry : table) out.push_back(PriceSize{entry.price, entry.size});
        for (double price : listed)
            if (!table.find(price)) out.push_back(PriceSize{price, 0});
        return out.size() - before;
    }
    for (double price : listed) {
        const BetfairPriceVolume* held = table.find(price);
        out.push_back(held ? PriceSize{held->price, held->size} : PriceSize{price, 0});
    }
    return out.size() - before;
}

// [{ "price": "2.50", "volume": "150" },{ ... }]
void appendLadderArray(vornTextBlock& text, const PriceSize* records, size_t count) {
    text.put('[');
    for (size_t i = 0; i < count; ++i) {
        if (i) text.put(',');
        text << "{ \"price\": \"";
        text.ltp(records[i].price);
        text << "\", \"volume\": \"";
        text.ladderMoney(records[i].size);
        text << "\" }";
    }
    text.put(']');
}

// [{ "price": "2.50", "amount": "150" }, { ... }]: the levels with a price and
// a size above 0.
void appendGridArray(vornTextBlock& text, const BestAvailPrice* levels, int count) {
    text.put('[');
    bool first = true;
    for (int i = 0; i < count; ++i) {
        if (levels[i].price > 0 && levels[i].size > 0) {
            if (!first) text << ", ";
            first = false;
            text << "{ \"price\": \"";
            text.ltp(levels[i].price);
            text << "\", \"amount\": \"";
            text.ladderMoney(levels[i].size);
            text << "\" }";
        }
    }
    text.put(']');
}
}  // namespace

std::string BetfairExchangePrices::getLadderChanges(const std::string& hedge) {
    std::string out;
    appendLadderChanges(out, hedge);
    return out;
}

void BetfairExchangePrices::appendLadderChanges(std::string& out, const std::string& hedge) {
    vornTextBlock text(out);
    appendLadderChanges(text, hedge);
}

void BetfairExchangePrices::sendWholeLadder() {
    const int64_t now = vornClock::elapsedMs();
    std::lock_guard<VORNRecursiveMutex> held(changeMutex);
    wholeLadderUntil = now + kWholeLadderMs;
}

void BetfairExchangePrices::repeatChangesForMs(int64_t milliseconds) {
    std::lock_guard<VORNRecursiveMutex> held(changeMutex);
    repeatMs = milliseconds;
    if (milliseconds < 0) {
        atbRecent.clear();
        atlRecent.clear();
        trdRecent.clear();
    }
}

void BetfairExchangePrices::appendLadderChanges(vornTextBlock& text, const std::string& hedge) {
    const int64_t now = vornClock::elapsedMs();
    std::vector<PriceSize> records;
    size_t layCount = 0, backCount = 0, tradedCount = 0;
    {
        // Both locks in the readers' order: the cells read belong to the
        // changes taken, and the stream waits only for this copy.
        std::lock_guard<VORNRecursiveMutex> ladder(ladderMutex);
        std::lock_guard<VORNRecursiveMutex> held(changeMutex);
        const bool repeat = repeatMs >= 0;
        if (repeat) {
            atlRecent.take(atlChangeList, now, repeatMs);
            atbRecent.take(atbChangeList, now, repeatMs);
            trdRecent.take(trdChangeList, now, repeatMs);
        }
        const std::vector<double>& lays = repeat ? atlRecent.prices() : atlChangeList.prices();
        const std::vector<double>& backs = repeat ? atbRecent.prices() : atbChangeList.prices();
        const std::vector<double>& traded = repeat ? trdRecent.prices() : trdChangeList.prices();
        const bool whole = now <= wholeLadderUntil;
        if (whole || !lays.empty() || !backs.empty() || !traded.empty()) {
            records.reserve(lays.size() + backs.size() + traded.size() +
                            (whole ? atl.size() + atb.size() + trd.size() : 0));
            layCount = collectCells(lays, atl, whole, records);
            backCount = collectCells(backs, atb, whole, records);
            tradedCount = collectCells(traded, trd, whole, records);
        }
        atlChangeList.clear();
        atbChangeList.clear();
        trdChangeList.clear();
    }

    text << "{ \"lays\": ";
    appendLadderArray(text, records.data(), layCount);
    text << ", \"backs\": ";
    appendLadderArray(text, records.data() + layCount, backCount);
    text << ", \"tvs\": ";
    appendLadderArray(text, records.data() + layCount + backCount, tradedCount);
    text << ", \"hedge\": ";
    text.put(hedge.data(), hedge.size());
    text << " }";
}

std::string BetfairExchangePrices::getGridChanges() {
    std::string out;
    appendGridChanges(out);
    return out;
}

void BetfairExchangePrices::appendGridChanges(std::string& out) {
    vornTextBlock text(out);
    appendGridChanges(text);
}

void BetfairExchangePrices::appendGridChanges(vornTextBlock& text) {
    BestAvailPrice backs[kLevels];
    BestAvailPrice lays[kLevels];
    int backCount = 0;
    int layCount = 0;
    {
        std::lock_guard<VORNRecursiveMutex> ladder(ladderMutex);
        backCount = static_cast<int>(std::min<size_t>(kLevels, batb.size()));
        layCount = static_cast<int>(std::min<size_t>(kLevels, batl.size()));
        std::copy(batb.begin(), batb.begin() + backCount, backs);
        std::copy(batl.begin(), batl.begin() + layCount, lays);
    }

    text << "{ \"bestBacks\": ";
    appendGridArray(text, backs, backCount);
    text << ", \"bestLays\": ";
    appendGridArray(text, lays, layCount);
    text.put('}');
    // Weight of money over the three best levels of each side. Both thresholds
    // come from the best back price: the back money down to two steps below it,
    // the lay money up to three steps above it. The money available to back
    // counts as the lay weight.
    double lay = 0;
    double back = 0;
    int backSnapshot = std::min(backCount, 3);
    int laySnapshot = std::min(layCount, 3);
    if (backSnapshot > 0) {
        double best = backs[0].price;
        double backThreshold = LtpPlusTicks(best, -2);
        double layThreshold = LtpPlusTicks(best, 3);
        double backMoney = 0;
        double layMoney = 0;
        for (int i = 0; i < backSnapshot; ++i)
            if (backs[i].price >= backThreshold) backMoney += backs[i].size;
        for (int i = 0; i < laySnapshot; ++i)
            if (lays[i].price <= layThreshold) layMoney += lays[i].size;
        if (backMoney + layMoney > 0) {
            lay = 100 * backMoney / (backMoney + layMoney);
            back = 100 - lay;
        }
    }
    layWeightPercent.store(lay, std::memory_order_relaxed);
    backWeightPercent.store(back, std::memory_order_relaxed);
}
