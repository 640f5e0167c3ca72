// A table of ladder entries keyed by price, kept in ascending price order: the
// available-to-back, available-to-lay, traded-volume, best-display and
// starting-price ladders of a selection.
//
// Entries live by value in one sorted array, so the table is at once the map
// from price to entry and the ascending list of prices. Prices are compared
// exactly as doubles; callers keep NaN out.
//
// Lookups: the table keeps a bit per held ladder price (by its LadderTick) and
// a count of the held prices that are not ladder prices. While that count is 0
// (the stream's ladders), an entry's place is the number of held ticks below
// its own: a lookup costs a tick and a few bit counts, with no search. Once a
// price between the ladder's steps is held, lookups are a binary search. A
// change to a held price is an in-place update; only a new price shifts the
// entries above it (a ladder holds at most a few hundred prices).
// The lookups that take a `tick` want LadderTick(price), computed once by a
// caller that needs it for more than the table.
//
// `Entry` needs a public double `price`, which a caller must not change on an
// entry the table holds. Pointers returned by find() are valid until the next
// insert(), erase() or clear(). No locks: the holder guards it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/vornPrices.h"

template <typename Entry>
class BetfairPriceTable {
public:
    using const_iterator = typename std::vector<Entry>::const_iterator;

    // The entry held at `price`, or null.
    Entry* find(double price) { return find(price, LadderTick(price)); }
    Entry* find(double price, int tick) {
        if (offLadder == 0) {
            if (tick < 0 || !holds(tick)) return nullptr;
            return &entries[rank(tick)];
        }
        auto it = lowerBound(price);
        return (it != entries.end() && it->price == price) ? &*it : nullptr;
    }
    const Entry* find(double price) const { return const_cast<BetfairPriceTable*>(this)->find(price); }
    bool contains(double price) const { return find(price) != nullptr; }

    // Stores `entry` at its price's place in the order; the price must not be held.
    Entry& insert(const Entry& entry) { return insert(entry, LadderTick(entry.price)); }
    Entry& insert(const Entry& entry, int tick) {
        auto at = (offLadder == 0 && tick >= 0) ? entries.begin() + static_cast<std::ptrdiff_t>(rank(tick))
                                                : lowerBound(entry.price);
        Entry& stored = *entries.insert(at, entry);
        if (tick >= 0)
            mark(tick, true);
        else
            ++offLadder;
        return stored;
    }

    // Removes the entry held at `price`; false when the price is not held.
    bool erase(double price) { return erase(price, LadderTick(price)); }
    bool erase(double price, int tick) {
        if (tick >= 0 && !holds(tick)) return false;
        auto it = (offLadder == 0 && tick >= 0) ? entries.begin() + static_cast<std::ptrdiff_t>(rank(tick))
                                                : lowerBound(price);
        if (it == entries.end() || it->price != price) return false;
        entries.erase(it);
        if (tick >= 0)
            mark(tick, false);
        else
            --offLadder;
        return true;
    }

    void clear() {
        entries.clear();
        std::fill(std::begin(ticks), std::end(ticks), 0);
        std::fill(std::begin(wordsBelow), std::end(wordsBelow), 0);
        offLadder = 0;
    }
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
    static constexpr int kWords = (kLadderSize + 63) / 64;

    static uint64_t bit(int tick) { return uint64_t{1} << (tick % 64); }
    bool holds(int tick) const { return (ticks[tick / 64] & bit(tick)) != 0; }
    // Held ticks below `tick`: the place of that tick's entry while every held
    // price is a ladder price.
    size_t rank(int tick) const {
        return static_cast<size_t>(wordsBelow[tick / 64]) + bitCount(ticks[tick / 64] & (bit(tick) - 1));
    }
    // Bits set in `word` (without relying on a processor instruction for it).
    static size_t bitCount(uint64_t word) {
        word -= (word >> 1) & 0x5555555555555555ull;
        word = (word & 0x3333333333333333ull) + ((word >> 2) & 0x3333333333333333ull);
        word = (word + (word >> 4)) & 0x0f0f0f0f0f0f0f0full;
        return static_cast<size_t>((word * 0x0101010101010101ull) >> 56);
    }
    // `tick` joins (held) or leaves the held set.
    void mark(int tick, bool held) {
        if (held)
            ticks[tick / 64] |= bit(tick);
        else
            ticks[tick / 64] &= ~bit(tick);
        for (int word = tick / 64 + 1; word < kWords; ++word) wordsBelow[word] += held ? 1 : -1;
    }
    typename std::vector<Entry>::iterator lowerBound(double price) {
        return std::lower_bound(entries.begin(), entries.end(), price,
                                [](const Entry& entry, double key) { return entry.price < key; });
    }

    std::vector<Entry> entries;       // ascending, one entry per price
    uint64_t ticks[kWords] = {};      // held ladder prices, by tick
    int32_t wordsBelow[kWords] = {};  // held ticks in the words before each word
    size_t offLadder = 0;             // held prices that are not ladder prices
};
