// BetfairStreamHealth: whether one stream's data is live, which is what the
// pages are told (the market delta's "pricesLive" / "ordersLive") and what the
// message log reports when it changes.
//
// A stream is live from the first bytes a connection delivers after its
// subscription until that connection is lost (dropped, refused, silent, cut off
// for a line too long) or the stream is stopped. It starts not live.
//
// Reporting: lost() answers true when the loss is worth a message-log entry:
// the first loss after data flowed, or a failure whose reason differs from the
// last one reported (so a lasting refusal retried every back-off writes one
// entry, not one per attempt). flowing() answers true when data ends an outage
// that was reported, so each reported loss gets its "live again" entry.
//
// Threads: the stream's own thread calls lost (so does a start that found no
// thread for it), flowing and stopped; any thread
// reads isLive. flowing() is on the stream's read path: while live it is one
// relaxed atomic load. The reason text is guarded by a mutex taken only on a
// change of state.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

class BetfairStreamHealth {
public:
    BetfairStreamHealth() = default;
    BetfairStreamHealth(const BetfairStreamHealth&) = delete;
    BetfairStreamHealth& operator=(const BetfairStreamHealth&) = delete;

    // Data arrived on a subscribed connection. True when it ends a reported outage.
    bool flowing() {
        if (live.load(std::memory_order_relaxed)) return false;
        return becameLive();
    }
    // The connection failed for `reason`. True when the caller should report it.
    bool lost(const std::string& reason);
    // The stream was stopped (logout, shutdown): not live, nothing to report.
    void stopped();

    bool isLive() const { return live.load(std::memory_order_relaxed); }
    // The reason of the last reported loss (empty when none is pending).
    std::string lostReason() const;

private:
    bool becameLive();

    std::atomic<bool> live{false};
    mutable std::mutex mutex;  // guards the two members below
    std::string reported;      // reason of the loss reported last; empty when none
    bool outageReported = false;
};
