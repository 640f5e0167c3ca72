// One stream connection as its run reads it: the link and what the read loop
// keeps between reads, held apart from any thread's stack so that a fresh
// thread can take the reading over (BetfairMarket hands it on after
// BetfairStreamTiming::handOverMs: what the old thread's allocator cache held
// goes back as it ends, where a stream thread that read all day kept it).
//
// Ownership: shared by the thread reading it and, for a moment, the one it is
// handed to; one thread reads it at a time (the stream's running flag).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "trading/market/BetfairMarket.h"
#include "trading/market/BetfairStreamLink.h"

struct BetfairStreamRun {
    BetfairStreamRun(const BetfairStreamTiming& settings, std::vector<std::string> ids)
        : settings(settings), link(settings.maxLineBytes), subscribed(std::move(ids)) {}
    BetfairStreamRun(const BetfairStreamRun&) = delete;
    BetfairStreamRun& operator=(const BetfairStreamRun&) = delete;

    const BetfairStreamTiming settings;
    BetfairStreamLink link;
    // Market stream: the markets the exchange now sends, and the next request's id.
    std::vector<std::string> subscribed;
    int32_t requestCounter = 3;
    // When the connection last brought data.
    std::chrono::steady_clock::time_point heard = std::chrono::steady_clock::now();
    // When the thread reading it now took it.
    std::chrono::steady_clock::time_point taken = std::chrono::steady_clock::now();
};
