// The market book on its hot paths: every market stream line of a real horse
// race (the live capture, from the subscription image to the end, 9 runners)
// read by the stream holder's book and routed through the exchange client's
// registry to the market's book; and the delta JSON the pages poll for that
// market, built from the full ladders.
#include <benchmark/benchmark.h>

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

namespace {

const char* const kMarket = "1.241629436";

std::vector<std::string> captureLines() {
    std::vector<std::string> lines;
    std::ifstream in(std::string(QLN_EXCHANGE_DATA) + "/replay/live-capture-1.241629436.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// A fresh client with the market open (no session: its catalogue is not
// loaded, so the runners come from the stream's definitions).
std::shared_ptr<BetfairMarket> openMarket() {
    BetfairNG::instance();
    BetfairNG::terminate();
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    client->menuOpenMarket(kMarket);
    return client->getBetfairMarket(kMarket);
}

// The runners' price-change threads of a replay finish before the next one.
void waitForRunnerThreads() {
    while (BetfairRunner::automationThreadsRunning() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void BM_ApplyLiveCapture(benchmark::State& state) {
    const std::vector<std::string> lines = captureLines();
    size_t bytes = 0;
    for (const std::string& line : lines) bytes += line.size();
    for (auto _ : state) {
        state.PauseTiming();
        std::shared_ptr<BetfairMarket> market = openMarket();
        BetfairMarketBook holder;
        state.ResumeTiming();
        for (const std::string& line : lines) holder.fromJson(line);
        state.PauseTiming();
        benchmark::DoNotOptimize(market->getMarketBook()->totalMatched.load());
        waitForRunnerThreads();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ApplyLiveCapture)->Unit(benchmark::kMillisecond);

// The delta of the market at its busiest: the capture up to the race's
// suspension, with every runner's ladder full.
void BM_MarketDeltaJson(benchmark::State& state) {
    std::shared_ptr<BetfairMarket> market = openMarket();
    BetfairMarketBook holder;
    for (const std::string& line : captureLines()) {
        if (line.find("\"SUSPENDED\"") != std::string::npos) break;
        holder.fromJson(line);
    }
    waitForRunnerThreads();
    BetfairMarketBook* book = market->getMarketBook();
    size_t bytes = 0;
    for (auto _ : state) {
        std::string delta = book->asJsonDelta();
        bytes += delta.size();
        benchmark::DoNotOptimize(delta);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_MarketDeltaJson)->Unit(benchmark::kMicrosecond);

}  // namespace
