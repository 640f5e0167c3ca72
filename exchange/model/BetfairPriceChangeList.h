// The prices of one ladder (available to back, available to lay or traded
// volume) changed since the pages last asked: each price once, in the order of
// its first change, so that the pages receive only deltas.
//
// Small lists (the usual case between two polls) are searched linearly; once a
// list grows past kIndexThreshold a hash index over it takes the duplicate test,
// so a list touched by many distinct prices stays linear in its length.
// swap() exchanges two lists in constant time, which is how the pages' poll
// takes a period's changes while the stream thread waits only for the exchange.
// No locks: BetfairExchangePrices guards it with its change-tracker lock.
#pragma once

#include <cstddef>
#include <unordered_set>
#include <vector>

class BetfairPriceChangeList {
public:
    static constexpr size_t kIndexThreshold = 32;

    // Appends `price` unless it is listed already.
    void add(double price);
    bool contains(double price) const;

    // Listed prices in the order of their first change.
    const std::vector<double>& prices() const { return list; }
    size_t size() const { return list.size(); }
    bool empty() const { return list.empty(); }

    void clear();
    void swap(BetfairPriceChangeList& other) noexcept;

private:
    std::vector<double> list;
    std::unordered_set<double> index;  // every listed price, once the list passed kIndexThreshold
};
