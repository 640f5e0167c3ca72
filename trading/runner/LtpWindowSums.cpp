/*
 * Holds integer sums in units of 2^-64 and two monotonic rings. add pushes the newest record,
 * while leave, expire and dropFront pop from the start of the run, and rebuild resets everything
 * from the records. The out-of-order rebuild stores only a summary entry per ring and marks the
 * sums invalid, so the history runs them forward only after an in-order rebuild.
 */
#include "trading/runner/LtpWindowSums.h"

#include <cmath>

namespace {

double fromFixedPoint(__int128 value) {
    return static_cast<double>(value) * (1.0 / 18446744073709551616.0);  // 2^-64, exact
}

}  // namespace

__int128 LtpWindowSums::fixedPoint(double value) {
    if (!(value == value)) return 0;
    if (value > kBound) value = kBound;
    if (value < -kBound) value = -kBound;
    // Scaling by a power of two is exact (as ldexp, without the library call).
    return static_cast<__int128>(value * 18446744073709551616.0);  // 2^64
}

void LtpWindowSums::clear(uint64_t number) {
    start = end = number;
    inside = 0;
    prices = volumes = 0;
    highs.clear();
    lows.clear();
}

void LtpWindowSums::rebuild(int64_t now, const std::deque<LtpTime>& records, uint64_t first,
                            bool inTimeOrder) {
    synced = now;
    if (inTimeOrder) {
        size_t oldest = 0;
        while (oldest < records.size() && now - records[oldest].tradeTime > intervalSeconds) ++oldest;
        clear(first + oldest);
        for (size_t i = oldest; i < records.size(); ++i) add(first + i, records[i]);
        isValid = true;
        return;
    }
    clear(first);
    // Starting at 0 and 1000 matches high() and low(): a price at or below 0 never becomes the
    // high, and one at or above 1000 never the low.
    double highest = 0, lowest = 1000;
    for (const LtpTime& record : records) {
        if (now - record.tradeTime > intervalSeconds) continue;
        ++inside;
        prices += fixedPoint(record.price);
        volumes += fixedPoint(record.volume);
        if (record.price > highest) highest = record.price;
        if (record.price < lowest) lowest = record.price;
    }
    if (inside > 0) {
        highs.push_back({0, highest});
        lows.push_back({0, lowest});
    }
    isValid = false;
}

void LtpWindowSums::add(uint64_t number, const LtpTime& record) {
    add(number, record, fixedPoint(record.price), fixedPoint(record.volume));
}

void LtpWindowSums::add(uint64_t number, const LtpTime& record, __int128 fixedPrice, __int128 fixedVolume) {
    end = number + 1;
    ++inside;
    prices += fixedPrice;
    volumes += fixedVolume;
    while (!highs.empty() && highs.back().price <= record.price) highs.pop_back();
    highs.push_back({number, record.price});
    while (!lows.empty() && lows.back().price >= record.price) lows.pop_back();
    lows.push_back({number, record.price});
}

void LtpWindowSums::leave(const LtpTime& record) {
    prices -= fixedPoint(record.price);
    volumes -= fixedPoint(record.volume);
    // A front entry leaves only when it is the record at start; otherwise that record was already
    // popped by a later price at least as high, or as low.
    if (!highs.empty() && highs.front().number == start) highs.pop_front();
    if (!lows.empty() && lows.front().number == start) lows.pop_front();
    ++start;
    --inside;
}

void LtpWindowSums::expire(int64_t now, const std::deque<LtpTime>& records, uint64_t first) {
    synced = now;
    while (start < end) {
        const LtpTime& oldest = records[start - first];
        if (now - oldest.tradeTime <= intervalSeconds) break;
        leave(oldest);
    }
}

void LtpWindowSums::dropFront(uint64_t number, const LtpTime& record) {
    if (isValid && start == number && start < end) leave(record);
}

double LtpWindowSums::high() const {
    return !highs.empty() && highs.front().price > 0 ? highs.front().price : 0;
}

double LtpWindowSums::low() const {
    return !lows.empty() && lows.front().price < 1000 ? lows.front().price : 1000;
}

double LtpWindowSums::priceSum() const {
    return fromFixedPoint(prices);
}

double LtpWindowSums::volumeSum() const {
    return fromFixedPoint(volumes);
}
