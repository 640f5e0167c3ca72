// The pages' JSON of BetfairExchangePrices: the ladder delta, the best-levels
// grid and the weight of money. Each writer copies what it needs under the
// ladder lock and builds its text after releasing it.
#include <algorithm>
#include <mutex>
#include <vector>

#include "exchange/model/BetfairExchangePrices.h"
#include "foundation/vornMoney.h"
#include "foundation/vornPrices.h"
#include "foundation/vornTextBlock.h"

namespace {
struct PriceSize {
    double price;
    double size;
};

// Records for the listed prices: the held entry, or the price with size 0 when
// it left the table.
void collectChanges(const BetfairPriceChangeList& changes, const BetfairPriceTable<BetfairPriceVolume>& table,
                    std::vector<PriceSize>& out) {
    for (double price : changes.prices()) {
        const BetfairPriceVolume* held = table.find(price);
        out.push_back(held ? PriceSize{held->price, held->size} : PriceSize{price, 0});
    }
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

void BetfairExchangePrices::appendLadderChanges(vornTextBlock& text, const std::string& hedge) {
    // A poll between two price changes finds the lists empty: nothing to take
    // over and no ladder to read then.
    BetfairPriceChangeList lays, backs, traded;
    bool changed = false;
    {
        std::lock_guard<VORNRecursiveMutex> held(changeMutex);
        changed = !atlChangeList.empty() || !atbChangeList.empty() || !trdChangeList.empty();
        if (changed) {
            lays.swap(atlChangeList);
            backs.swap(atbChangeList);
            traded.swap(trdChangeList);
        }
    }

    std::vector<PriceSize> records;
    if (changed) {
        records.reserve(lays.size() + backs.size() + traded.size());
        std::lock_guard<VORNRecursiveMutex> ladder(ladderMutex);
        collectChanges(lays, atl, records);
        collectChanges(backs, atb, records);
        collectChanges(traded, trd, records);
    }

    text << "{ \"lays\": ";
    appendLadderArray(text, records.data(), lays.size());
    text << ", \"backs\": ";
    appendLadderArray(text, records.data() + lays.size(), backs.size());
    text << ", \"tvs\": ";
    appendLadderArray(text, records.data() + lays.size() + backs.size(), traded.size());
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
