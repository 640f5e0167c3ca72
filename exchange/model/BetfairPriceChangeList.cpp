/*
 * Records each changed price once, in first-change order. A ladder price is deduplicated by one
 * bit per tick. Any other price is checked by a linear scan of the list until that list holds
 * kIndexThreshold entries, and after that through a hash set filled on first need. contains()
 * follows the same paths. clear() and swap() act on all three members together so they stay in
 * step.
 */
#include "exchange/model/BetfairPriceChangeList.h"

#include <algorithm>

#include "foundation/vornPrices.h"

static_assert(kLadderSize == 350, "the tick set holds one bit per ladder price");

void BetfairPriceChangeList::add(double price) {
    add(price, LadderTick(price));
}

void BetfairPriceChangeList::add(double price, int tick) {
    if (tick >= 0) {
        if (ladderTicks.test(static_cast<size_t>(tick))) return;
        ladderTicks.set(static_cast<size_t>(tick));
        list.push_back(price);
        return;
    }
    if (list.size() < kIndexThreshold) {
        if (std::find(list.begin(), list.end(), price) != list.end()) return;
        list.push_back(price);
        return;
    }
    // The set is filled once, from the off-ladder prices already listed. After that it never
    // becomes empty again before clear(), because the insert below always leaves at least this
    // price in it.
    if (offLadder.empty()) {
        for (double listed : list)
            if (LadderTick(listed) < 0) offLadder.insert(listed);
    }
    if (offLadder.insert(price).second) list.push_back(price);
}

bool BetfairPriceChangeList::contains(double price) const {
    const int tick = LadderTick(price);
    if (tick >= 0) return ladderTicks.test(static_cast<size_t>(tick));
    if (!offLadder.empty()) return offLadder.count(price) != 0;
    return std::find(list.begin(), list.end(), price) != list.end();
}

void BetfairPriceChangeList::clear() {
    list.clear();
    ladderTicks.reset();
    offLadder.clear();
}

void BetfairPriceChangeList::swap(BetfairPriceChangeList& other) noexcept {
    list.swap(other.list);
    std::swap(ladderTicks, other.ladderTicks);
    offLadder.swap(other.offLadder);
}
