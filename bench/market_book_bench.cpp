// The market book on its hot paths: every market stream line of a real horse
// race (the live capture, from the subscription image to the end, 9 runners)
// read by the stream holder's book and routed through the exchange client's
// registry to the market's book; and the delta JSON the pages poll for that
// market, built from the full ladders.
//
// The replay hands work to other threads (the runners' price-change checks), so
// it is timed as real time with the whole process's CPU time beside it, and
// includes waiting for that work to end.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/LiveCapture.h"

namespace {

void BM_ApplyLiveCapture(benchmark::State& state) {
    const std::vector<std::string>& lines = live_capture::lines();  // loaded before any heap is measured
    static size_t firstGrowth = 0;                                  // of the process's first replay
    size_t lastTotal = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::shared_ptr<BetfairMarket> market = live_capture::openMarket();
        auto holder = std::make_unique<BetfairMarketBook>();
        const size_t heapBefore = live_capture::heapInUse();
        state.ResumeTiming();
        live_capture::replay(*holder);
        state.PauseTiming();
        benchmark::DoNotOptimize(market->getMarketBook()->totalMatched.load());
        lastTotal = live_capture::heapInUse();
        if (firstGrowth == 0 && lastTotal > heapBefore) firstGrowth = lastTotal - heapBefore;
        holder.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * live_capture::bytes()));
    // The heap the process grew by over its first replay (the open market with
    // its runners, the holder, and what the stream path sets up once; the
    // lines' documents are freed by then), and its whole heap in use at the end.
    state.counters["heap_MB"] = static_cast<double>(firstGrowth) / 1e6;
    state.counters["process_heap_MB"] = static_cast<double>(lastTotal) / 1e6;
}
BENCHMARK(BM_ApplyLiveCapture)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The delta of the market at its busiest: the capture up to the race's
// suspension, with every runner's ladder full.
void BM_MarketDeltaJson(benchmark::State& state) {
    std::shared_ptr<BetfairMarket> market = live_capture::openMarket();
    BetfairMarketBook holder;
    for (const std::string& line : live_capture::lines()) {
        if (line.find("\"SUSPENDED\"") != std::string::npos) break;
        holder.fromJson(line);
    }
    live_capture::waitForRunnerThreads();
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
