// Shared by the benchmarks that replay the recorded live market stream of one
// horse race (from the subscription image to the end, 9 runners): its lines,
// a fresh exchange client with that market open, the replay itself through the
// stream holder's book and the registry, and the process's heap in use.
//
// Benchmark programs only; every function runs on the benchmark's thread.
#pragma once

#include <malloc.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "exchange/client/BetfairNG.h"
#include "trading/market/BetfairMarket.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/runner/BetfairRunner.h"
#include "support/TestPaths.h"

namespace live_capture {

inline const char* const kMarket = "1.241629436";

// Every non-empty line of the capture, without line ends.
inline const std::vector<std::string>& lines() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> out;
        std::ifstream in(test_paths::exchangeData() + "/replay/live-capture-1.241629436.txt");
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) out.push_back(line);
        }
        return out;
    }();
    return all;
}

inline size_t bytes() {
    size_t total = 0;
    for (const std::string& line : lines()) total += line.size();
    return total;
}

// A fresh client with the market open (no session: its catalogue is not
// loaded, so the runners come from the stream's definitions).
inline std::shared_ptr<BetfairMarket> openMarket() {
    BetfairNG::instance();
    BetfairNG::terminate();
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    client->menuOpenMarket(kMarket);
    return client->getBetfairMarket(kMarket);
}

// Waits until the work the runners handed to other threads has ended.
inline void waitForRunnerThreads();

// The market open with the capture applied up to its suspension (every runner's
// ladder full), its book in a holder that is then dropped.
inline std::shared_ptr<BetfairMarket> openMarketWithLadders() {
    std::shared_ptr<BetfairMarket> market = openMarket();
    BetfairMarketBook holder;
    for (const std::string& line : lines()) {
        if (line.find("\"SUSPENDED\"") != std::string::npos) break;
        holder.fromJson(line);
    }
    waitForRunnerThreads();
    return market;
}

inline void waitForRunnerThreads() {
    while (BetfairRunner::automationThreadsRunning() > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
}

// Every line through `holder`, then the runners' handed-off work to its end:
// the whole cost of applying the capture.
inline void replay(BetfairMarketBook& holder) {
    for (const std::string& line : lines()) holder.fromJson(line);
    waitForRunnerThreads();
}

// Bytes of heap the process has in use (every malloc arena and mapped block).
inline size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

}  // namespace live_capture
