// The stream path against a yardstick: the replay of the live capture (every
// line read and applied, work handed to other threads included) and the
// stream reader's parse alone, each beside simdjson's DOM parse of the same
// lines (parse only, nothing applied). Prints each one's cost as a multiple of
// simdjson's. A cost is the larger of real time and the process's CPU time, so
// threads the replay starts count.
//
// simdjson is a dependency of this benchmark program alone; the build skips
// the program when simdjson is not installed.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/LiveCapture.h"
#include "foundation/vornXMLDoc.h"
#include "trading/market/BetfairMarketBookDetail.h"

namespace {

void reportRates(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * live_capture::lines().size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * live_capture::bytes()));
}

void BM_SimdjsonDomParseOnly(benchmark::State& state) {
    std::vector<simdjson::padded_string> lines;
    for (const std::string& line : live_capture::lines()) lines.emplace_back(line);
    simdjson::dom::parser parser;
    for (auto _ : state) {
        size_t failed = 0;
        for (const simdjson::padded_string& line : lines) {
            simdjson::dom::element root;
            if (parser.parse(line).get(root)) ++failed;
            benchmark::DoNotOptimize(root);
        }
        if (failed) state.SkipWithError("simdjson refused a line");
    }
    reportRates(state);
}
BENCHMARK(BM_SimdjsonDomParseOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// Each line parsed as the market stream's reader parses it (one document per
// line, strict), the tree not read.
void BM_StreamReaderParseOnly(benchmark::State& state) {
    for (auto _ : state) {
        size_t failed = 0;
        for (const std::string& line : live_capture::lines()) {
            vornXMLDoc document;
            if (!market_book_detail::parseLine(line, document)) ++failed;
        }
        if (failed) state.SkipWithError("the stream reader refused a line");
    }
    reportRates(state);
}
BENCHMARK(BM_StreamReaderParseOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_LiveCaptureReplay(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        std::shared_ptr<BetfairMarket> market = live_capture::openMarket();
        auto holder = std::make_unique<BetfairMarketBook>();
        state.ResumeTiming();
        live_capture::replay(*holder);
        state.PauseTiming();
        benchmark::DoNotOptimize(market->getMarketBook()->totalMatched.load());
        holder.reset();
        state.ResumeTiming();
    }
    reportRates(state);
}
BENCHMARK(BM_LiveCaptureReplay)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The console output, plus each run's cost per iteration (seconds) by name.
class CostReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0 || run.run_type != Run::RT_Iteration) continue;
            const double iterations = static_cast<double>(run.iterations);
            const double cost = std::max(run.real_accumulated_time, run.cpu_accumulated_time) / iterations;
            costs[run.run_name.function_name] = cost;
        }
    }
    std::map<std::string, double> costs;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    CostReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto found = reporter.costs.find("BM_SimdjsonDomParseOnly");
    if (found == reporter.costs.end() || found->second <= 0) return 0;
    const double yardstick = found->second;
    const double lines = static_cast<double>(live_capture::lines().size());
    std::printf("\nCost per line as a multiple of simdjson DOM parse-only (%.0f lines/s):\n",
                lines / yardstick);
    for (const char* name : {"BM_StreamReaderParseOnly", "BM_LiveCaptureReplay"}) {
        auto cost = reporter.costs.find(name);
        if (cost == reporter.costs.end()) continue;
        std::printf("  %-26s %8.0f lines/s  %6.1fx\n", name, lines / cost->second, cost->second / yardstick);
    }
    return 0;
}
