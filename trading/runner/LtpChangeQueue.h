// LtpChangeQueue: the last traded prices of one runner that its automation has
// still to test (stop losses, stop entry), oldest first, and whether a worker
// has been asked to test them. The stream thread pushes each new price; the
// one worker job the runner has queued at a time takes them in order, so every
// price is tested, in the order it traded, by one thread at a time.
//
// Bound: at most kMaxPending prices wait. Beyond that a new price is folded
// into the last two, which then hold the lowest and the highest price of the
// run they stand for, in the order those came. Every trigger is a threshold
// that a price meets at or above, or at or below, a level, so a run meets a
// trigger exactly when its highest or its lowest price does: folding never
// loses a stop that the price passed through. (Within a folded run, two
// different stops may fire in another order than their prices came.)
//
// Threads: any thread; a lock of its own, taken last and held only inside a call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

class LtpChangeQueue {
public:
    static constexpr size_t kMaxPending = 64;

    LtpChangeQueue() = default;
    LtpChangeQueue(const LtpChangeQueue&) = delete;
    LtpChangeQueue& operator=(const LtpChangeQueue&) = delete;

    // Adds a price. True when no worker is asked yet: the caller must now queue
    // one (the queue counts it as asked from here on).
    bool push(double price);
    // Moves the waiting prices, oldest first, into `out` (emptied first). With
    // none waiting, the worker's turn ends: false, and the next push asks again.
    bool take(std::vector<double>& out);

    // Prices folded into others since the queue was made.
    uint64_t folded() const;

private:
    mutable std::mutex mutex;
    std::vector<double> pending;
    bool asked = false;
    uint64_t foldedCount = 0;
};
