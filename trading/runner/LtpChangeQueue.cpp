/*
 * Holds the prices under one lock. The first push of a worker's turn sets `asked`; take hands over
 * batches until it finds none, which clears `asked` and ends the turn.
 */
#include "trading/runner/LtpChangeQueue.h"

#include <utility>

bool LtpChangeQueue::push(double price) {
    std::lock_guard<std::mutex> guard(mutex);
    if (pending.size() < kMaxPending) {
        pending.push_back(price);
    } else {
        // The last two stand for a run by its extremes, in the order they came.
        double& first = pending[pending.size() - 2];
        double& second = pending[pending.size() - 1];
        // Example: with the last two at 2.0 then 2.4, a price of 2.6 leaves 2.0, 2.6; 1.8 leaves
        // 2.4, 1.8; and 2.2 changes nothing but is still counted.
        const double low = first < second ? first : second;
        const double high = first < second ? second : first;
        if (price > high) {
            first = low;
            second = price;
        } else if (price < low) {
            first = high;
            second = price;
        }
        ++foldedCount;
    }
    if (asked) return false;
    asked = true;
    return true;
}

bool LtpChangeQueue::take(std::vector<double>& out) {
    out.clear();
    std::lock_guard<std::mutex> guard(mutex);
    if (pending.empty()) {
        asked = false;
        return false;
    }
    out.swap(pending);
    return true;
}

uint64_t LtpChangeQueue::folded() const {
    std::lock_guard<std::mutex> guard(mutex);
    return foldedCount;
}
