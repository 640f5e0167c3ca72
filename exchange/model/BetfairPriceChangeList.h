// The prices of one ladder (available to back, available to lay or traded
// volume) changed since the pages last asked: each price once, in the order of
// its first change, so that the pages receive only deltas.
//
// A price on the exchange's ladder is listed in a bit set by its tick, so its
// duplicate test costs one bit whatever the list's length. Any other price
// falls back to a linear search while the list is small, and past
// kIndexThreshold entries to a hash index over those other prices.
// swap() exchanges two lists in constant time, which is how the pages' poll
// takes a period's changes while the stream thread waits only for the exchange.
// No locks: BetfairExchangePrices guards it with its change-tracker lock.
#pragma once

#include <bitset>
#include <cstddef>
#include <unordered_set>
#include <vector>

class BetfairPriceChangeList {
public:
    static constexpr size_t kIndexThreshold = 32;

    // Appends `price` unless it is listed already.
    void add(double price);
    // The same with `tick` = LadderTick(price), already known to the caller.
    void add(double price, int tick);
    bool contains(double price) const;

    // Listed prices in the order of their first change.
    const std::vector<double>& prices() const { return list; }
    size_t size() const { return list.size(); }
    bool empty() const { return list.empty(); }

    void clear();
    void swap(BetfairPriceChangeList& other) noexcept;

private:
    std::vector<double> list;
    std::bitset<350> ladderTicks;          // listed ladder prices, by tick
    std::unordered_set<double> offLadder;  // listed other prices, once the list passed kIndexThreshold
};
