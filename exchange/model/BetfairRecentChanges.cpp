/*
 * Keeps a windowed set of recently carried prices in three parallel vectors (price, last stamp,
 * tick), plus a tick-indexed slot array that points into them. take() first stamps or appends each
 * incoming change. It then compacts the vectors in place, dropping stale entries and rewriting
 * each moved ladder price's slot, so that slot and list indices stay in step.
 */
#include "exchange/model/BetfairRecentChanges.h"

#include "exchange/model/BetfairPriceChangeList.h"

BetfairRecentChanges::BetfairRecentChanges() {
    slot.fill(-1);
}

int BetfairRecentChanges::find(double price, int tick) const {
    if (tick >= 0) return slot[static_cast<size_t>(tick)];
    for (size_t i = 0; i < list.size(); ++i)
        if (ticks[i] < 0 && list[i] == price) return static_cast<int>(i);
    return -1;
}

void BetfairRecentChanges::take(const BetfairPriceChangeList& changes, int64_t now, int64_t window) {
    for (double price : changes.prices()) {
        const int tick = LadderTick(price);
        const int at = find(price, tick);
        if (at >= 0) {
            stamps[static_cast<size_t>(at)] = now;
            continue;
        }
        if (tick >= 0) slot[static_cast<size_t>(tick)] = static_cast<int16_t>(list.size());
        list.push_back(price);
        stamps.push_back(now);
        ticks.push_back(static_cast<int16_t>(tick));
    }

    // For example, with now 10000 and window 3000, entries stamped 7000 or later are kept.
    const int64_t oldest = now - window;
    size_t kept = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        const int tick = ticks[i];
        if (stamps[i] < oldest) {
            // Cleared so that a later take() appends this tick again instead of stamping an index
            // that has been dropped.
            if (tick >= 0) slot[static_cast<size_t>(tick)] = -1;
            continue;
        }
        if (kept != i) {
            list[kept] = list[i];
            stamps[kept] = stamps[i];
            ticks[kept] = ticks[i];
            if (tick >= 0) slot[static_cast<size_t>(tick)] = static_cast<int16_t>(kept);
        }
        ++kept;
    }
    list.resize(kept);
    stamps.resize(kept);
    ticks.resize(kept);
}

void BetfairRecentChanges::clear() {
    list.clear();
    stamps.clear();
    ticks.clear();
    slot.fill(-1);
}
