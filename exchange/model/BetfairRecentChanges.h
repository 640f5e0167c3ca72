// The prices of one ladder (available to back, available to lay or traded
// volume) that the pages' deltas carried recently, each with the steady count
// (milliseconds) at which it was last carried. Pages of one browser cannot be
// told apart, so every delta repeats each cell changed within a window: any
// page that polls at least once per window sees every change, whichever page
// polled first. Cell values are absolute, so a repeated cell is harmless. A
// price is held once, so the list never outgrows the prices of the ladder.
//
// A price on the exchange's ladder finds its entry through a slot by tick; any
// other price (rare) by a linear search. No locks: BetfairExchangePrices guards
// it with its change-tracker lock.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "foundation/vornPrices.h"

class BetfairPriceChangeList;

class BetfairRecentChanges {
public:
    BetfairRecentChanges();

    // Stamps every price of `changes` with `now` (new prices join at the end, in
    // their order), then forgets the prices last stamped before `now - window`.
    void take(const BetfairPriceChangeList& changes, int64_t now, int64_t window);

    // The remembered prices, oldest first.
    const std::vector<double>& prices() const { return list; }
    size_t size() const { return list.size(); }
    bool empty() const { return list.empty(); }
    void clear();

private:
    int find(double price, int tick) const;

    std::vector<double> list;
    std::vector<int64_t> stamps;  // the steady count at which each price of `list` was last carried
    std::vector<int16_t> ticks;   // each price's tick, -1 off the ladder
    std::array<int16_t, kLadderSize> slot;  // index in `list` by tick, -1 for none
};
