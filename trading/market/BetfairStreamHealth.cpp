/*
 * Keeps the live flag atomic so readers never wait, while every change of state takes the mutex,
 * so the flag, the reported reason and outageReported always change together.
 */
#include "trading/market/BetfairStreamHealth.h"

bool BetfairStreamHealth::becameLive() {
    std::lock_guard<std::mutex> guard(mutex);
    live.store(true, std::memory_order_relaxed);
    const bool wasReported = outageReported;
    outageReported = false;
    reported.clear();
    return wasReported;
}

bool BetfairStreamHealth::lost(const std::string& reason) {
    std::lock_guard<std::mutex> guard(mutex);
    const bool wasLive = live.exchange(false, std::memory_order_relaxed);
    // Repeating the reported reason while already not live stays silent: two refusals with the
    // same text answer true, then false, but a different text answers true again.
    if (!wasLive && outageReported && reason == reported) return false;
    reported = reason;
    outageReported = true;
    return true;
}

void BetfairStreamHealth::stopped() {
    std::lock_guard<std::mutex> guard(mutex);
    live.store(false, std::memory_order_relaxed);
    outageReported = false;
    reported.clear();
}

std::string BetfairStreamHealth::lostReason() const {
    std::lock_guard<std::mutex> guard(mutex);
    return reported;
}
