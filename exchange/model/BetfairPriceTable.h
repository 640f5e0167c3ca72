// A table of ladder entries keyed by price, kept in ascending price order: the
// available-to-back, available-to-lay, traded-volume, best-display and
// starting-price ladders of a selection.
//
// Entries live by value in one sorted array, so the table is at once the map
// from price to entry and the ascending list of prices. A lookup is a binary
// search; a change to a held price is an in-place update; only a new price
// shifts the entries above it (a ladder holds at most a few hundred prices).
// Prices are compared exactly as doubles; callers keep NaN out.
//
// `Entry` needs a public double `price`. Pointers returned by find() are valid
// until the next insert(), erase() or clear(). No locks: the holder guards it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

template <typename Entry>
class BetfairPriceTable {
public:
    using const_iterator = typename std::vector<Entry>::const_iterator;

    // The entry held at `price`, or null.
    Entry* find(double price) {
        auto it = lowerBound(price);
        return (it != entries.end() && it->price == price) ? &*it : nullptr;
    }
    const Entry* find(double price) const { return const_cast<BetfairPriceTable*>(this)->find(price); }
    bool contains(double price) const { return find(price) != nullptr; }

    // Stores `entry` at its price's place in the order; the price must not be held.
    Entry& insert(const Entry& entry) { return *entries.insert(lowerBound(entry.price), entry); }

    // Removes the entry held at `price`; false when the price is not held.
    bool erase(double price) {
        auto it = lowerBound(price);
        if (it == entries.end() || it->price != price) return false;
        entries.erase(it);
        return true;
    }

    void clear() { entries.clear(); }
    size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }

    // Entries in ascending price order.
    const_iterator begin() const { return entries.begin(); }
    const_iterator end() const { return entries.end(); }

    // The held prices, ascending.
    std::vector<double> prices() const {
        std::vector<double> out;
        out.reserve(entries.size());
        for (const Entry& entry : entries) out.push_back(entry.price);
        return out;
    }

private:
    typename std::vector<Entry>::iterator lowerBound(double price) {
        return std::lower_bound(entries.begin(), entries.end(), price,
                                [](const Entry& entry, double key) { return entry.price < key; });
    }

    std::vector<Entry> entries;  // ascending, one entry per price
};
