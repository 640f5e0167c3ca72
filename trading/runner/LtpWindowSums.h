// LtpWindowSums: the running figures of one trend window over a trade history
// whose records are in time order. The trades inside the window are then the
// newest ones, from some record on; the window keeps where that run starts,
// the count, exact sums of the prices and of the volumes, and two monotonic
// queues whose fronts are the highest and the lowest price inside. Adding the
// newest trade and letting the oldest ones go cost amortised constant time.
//
// Records are named by a sequence number that grows by one per trade recorded
// (the history's front record has number `first`, the next one first + 1 ...).
//
// Sums are exact: each price and volume is held as a fixed-point integer of
// 2^-64 units (exact for any magnitude from 2^-12 up to the bound), so a window's
// figures depend only on the trades inside it, never on the order in which
// trades came and went; a window that has emptied sums to exactly 0. Values
// beyond +/- kBound count as that bound (the stream's sizes and prices stay
// far below it).
//
// A plain value without a lock; its history serialises access.
#pragma once

#include <cstdint>
#include <deque>

#include "trading/runner/LtpRing.h"
#include "trading/runner/LtpTime.h"

class LtpWindowSums {
public:
    static constexpr double kBound = 1125899906842624.0;  // 2^50: 2048 of them still fit the sum

    explicit LtpWindowSums(int32_t seconds) : intervalSeconds(seconds) {}

    // True while the figures stand for the window as of syncedAt().
    bool valid() const { return isValid; }
    int64_t syncedAt() const { return synced; }
    // Forget the figures (the history's records went out of time order).
    void invalidate() { isValid = false; }

    // Recomputes the window as of `now` from the records, the front one
    // numbered `first`. Records in time order make the window valid for add and
    // expire; otherwise every record is looked at (a newer record may then carry
    // an older stamp) and only the figures are right until the next rebuild.
    void rebuild(int64_t now, const std::deque<LtpTime>& records, uint64_t first, bool inTimeOrder);
    // The newest record, numbered one past every record added so far, joins.
    void add(uint64_t number, const LtpTime& record);
    // The same with the record's price and volume already in fixed point
    // (fixedPoint), for a history that adds one record to several windows.
    void add(uint64_t number, const LtpTime& record, __int128 fixedPrice, __int128 fixedVolume);
    // `value` in the sums' fixed point: units of 2^-64, truncated below that;
    // NaN counts as 0 and values beyond the bound as the bound.
    static __int128 fixedPoint(double value);
    // Moves the window on to `now` (not before syncedAt()): the oldest records
    // that are outside now leave.
    void expire(int64_t now, const std::deque<LtpTime>& records, uint64_t first);
    // The history drops its front record `number` (valid windows only): it
    // leaves the window first when it is inside.
    void dropFront(uint64_t number, const LtpTime& record);

    // True when both are valid and hold the same run of records (so every
    // figure of one is that of the other).
    bool sameRecordsAs(const LtpWindowSums& other) const {
        return isValid && other.isValid && start == other.start && end == other.end;
    }

    int64_t count() const { return inside; }
    // Highest price inside (0 when none is above 0), lowest (1000 when none is
    // below 1000), sum of the prices, sum of the volumes.
    double high() const;
    double low() const;
    double priceSum() const;
    double volumeSum() const;

private:
    struct Entry {
        uint64_t number;
        double price;
    };

    void clear(uint64_t number);
    void leave(const LtpTime& record);

    const int32_t intervalSeconds;
    bool isValid = false;
    int64_t synced = 0;
    uint64_t start = 0;  // number of the oldest record inside
    uint64_t end = 0;    // one past the newest record inside
    int64_t inside = 0;  // records inside
    __int128 prices = 0;
    __int128 volumes = 0;
    LtpRing<Entry> highs;  // prices falling from the front; the front is the highest inside
    LtpRing<Entry> lows;   // prices rising from the front; the front is the lowest inside
};
