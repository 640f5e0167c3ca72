// The stream path against a yardstick: the replay of the live capture (every
// line read and applied, work handed to other threads included) and the
// stream reader's parse alone, each beside simdjson's DOM parse of the same
// lines (parse only, nothing applied). Prints each one's cost as a multiple of
// simdjson's. A cost is the larger of real time and the process's CPU time, so
// threads the replay starts count.
//
// The machine may be busy with other work whose load changes while the program
// runs, so by default the three run as repetitions in random interleaved order
// (each sees the same mix of loads) and each ratio is taken between medians.
// Flags given on the command line override these defaults.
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
#include "trading/book/BetfairMarketBookDetail.h"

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

// The console output, plus each repetition's cost per iteration (seconds) by name.
class CostReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0 || run.run_type != Run::RT_Iteration) continue;
            const double iterations = static_cast<double>(run.iterations);
            const double cost = std::max(run.real_accumulated_time, run.cpu_accumulated_time) / iterations;
            costs[run.run_name.function_name].push_back(cost);
        }
    }
    // The median repetition's cost of `name`; 0 when it did not run.
    double median(const std::string& name) const {
        auto found = costs.find(name);
        if (found == costs.end() || found->second.empty()) return 0;
        std::vector<double> sorted = found->second;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
    std::map<std::string, std::vector<double>> costs;
};

}  // namespace

int main(int argc, char** argv) {
    // Defaults first: a flag repeated later on the command line wins.
    std::vector<char*> args = {argv[0]};
    char repetitions[] = "--benchmark_repetitions=9";
    char interleaved[] = "--benchmark_enable_random_interleaving=true";
    char minTime[] = "--benchmark_min_time=0.3";
    args.insert(args.end(), {repetitions, interleaved, minTime});
    args.insert(args.end(), argv + 1, argv + argc);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    CostReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double yardstick = reporter.median("BM_SimdjsonDomParseOnly");
    if (yardstick <= 0) return 0;
    const double lines = static_cast<double>(live_capture::lines().size());
    std::printf("\nMedian cost per line as a multiple of simdjson DOM parse-only's (%.0f lines/s):\n",
                lines / yardstick);
    for (const char* name : {"BM_StreamReaderParseOnly", "BM_LiveCaptureReplay"}) {
        const double cost = reporter.median(name);
        if (cost <= 0) continue;
        std::printf("  %-26s %8.0f lines/s  %6.1fx\n", name, lines / cost, cost / yardstick);
    }
    return 0;
}
