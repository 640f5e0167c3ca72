// The price ladder's hot path on a real capture of one horse-racing market
// (9 selections, image then 3.5 MB of deltas): applying every runner change to
// the ladders, and building the pages' ladder and grid JSON as the polls do.
//
//   BM_ApplyRunnerChanges  every runner change of the capture (each line parsed
//                          outside the timing); runner changes and entries per second
//   BM_ParseAndApply       the same with each line's parse, as the stream thread runs
//   BM_PagePolls           the capture applied while each selection's ladder delta
//                          and grid are built every `pollEvery` lines; only the JSON
//                          builds are timed; reports JSON builds per second
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/exchange/model/LadderTestSupport.h"
#include "support/TestPaths.h"

namespace {

const std::string kCapture = test_paths::exchangeData() + "/replay/live-capture-1.241629436.txt";

const std::vector<std::string>& captureLines() {
    static const std::vector<std::string> lines = ladder_test::readLines(kCapture);
    return lines;
}

// Every line parsed once, with its runner changes; documents kept for the run.
struct ParsedCapture {
    std::vector<std::unique_ptr<vornXMLDoc>> documents;
    std::vector<std::vector<ladder_test::RunnerChange>> changes;  // per line
    long runnerChanges = 0;
    long entries = 0;
};

const ParsedCapture& parsedCapture() {
    static const ParsedCapture capture = [] {
        ParsedCapture out;
        for (const std::string& line : captureLines()) {
            auto doc = std::make_unique<vornXMLDoc>();
            if (!doc->parseJSONFromCString(line.c_str(), static_cast<long>(line.size()))) continue;
            out.changes.push_back(ladder_test::runnerChanges(*doc));
            for (const ladder_test::RunnerChange& change : out.changes.back()) {
                ++out.runnerChanges;
                for (vornXMLNodeIterator it(change.node); it.cell; it++) ++out.entries;
            }
            out.documents.push_back(std::move(doc));
        }
        return out;
    }();
    return capture;
}

void BM_ApplyRunnerChanges(benchmark::State& state) {
    ladder_test::ScopedRate rate(1.25);
    const std::vector<std::string>& lines = captureLines();
    // Lines are parsed in small batches outside the timing, so the applied
    // documents are as warm in the cache as on the stream thread.
    constexpr size_t kBatch = 32;
    std::vector<vornXMLDoc> documents(kBatch);
    std::vector<ladder_test::RunnerChange> batch;
    long applied = 0;
    long entries = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto replay = std::make_unique<ladder_test::LadderReplay>();
        for (size_t first = 0; first < lines.size(); first += kBatch) {
            batch.clear();
            for (size_t i = first; i < lines.size() && i < first + kBatch; ++i) {
                vornXMLDoc& doc = documents[i - first];
                if (!doc.parseJSONFromCString(lines[i].c_str(), static_cast<long>(lines[i].size()))) continue;
                for (const ladder_test::RunnerChange& change : ladder_test::runnerChanges(doc)) {
                    batch.push_back(change);
                    replay->selection(change.selectionId);  // created outside the timing
                }
            }
            state.ResumeTiming();
            for (const ladder_test::RunnerChange& change : batch) {
                ladder_test::ReplaySelection& selection = replay->selection(change.selectionId);
                entries += ladder_test::applyRunnerChange(change.node, change.isImage, selection.prices,
                                                          selection.startingPrices);
            }
            applied += static_cast<long>(batch.size());
            state.PauseTiming();
        }
        benchmark::DoNotOptimize(replay.get());
        replay.reset();
        state.ResumeTiming();
    }
    if (applied == 0) state.SkipWithError("capture not readable");
    state.counters["changes"] = benchmark::Counter(double(applied), benchmark::Counter::kIsRate);
    state.counters["entries"] = benchmark::Counter(double(entries), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ApplyRunnerChanges)->Unit(benchmark::kMillisecond);

void BM_ParseAndApply(benchmark::State& state) {
    ladder_test::ScopedRate rate(1.25);
    const std::vector<std::string>& lines = captureLines();
    long applied = 0;
    for (auto _ : state) {
        ladder_test::LadderReplay replay;
        for (const std::string& line : lines) applied += replay.applyLine(line);
    }
    if (applied == 0) state.SkipWithError("capture not readable");
    state.counters["changes"] = benchmark::Counter(double(applied), benchmark::Counter::kIsRate);
    state.counters["lines"] =
        benchmark::Counter(double(lines.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseAndApply)->Unit(benchmark::kMillisecond);

void BM_PagePolls(benchmark::State& state) {
    ladder_test::ScopedRate rate(1.25);
    const ParsedCapture& capture = parsedCapture();
    const size_t pollEvery = static_cast<size_t>(state.range(0));
    long builds = 0;
    size_t bytes = 0;
    double seconds = 0;
    for (auto _ : state) {
        ladder_test::LadderReplay replay;
        double iterationSeconds = 0;
        for (size_t line = 0; line < capture.changes.size(); ++line) {
            for (const ladder_test::RunnerChange& change : capture.changes[line]) {
                ladder_test::ReplaySelection& selection = replay.selection(change.selectionId);
                ladder_test::applyRunnerChange(change.node, change.isImage, selection.prices,
                                               selection.startingPrices);
            }
            if (line % pollEvery != 0) continue;
            auto start = std::chrono::steady_clock::now();
            for (const auto& entry : replay.all()) {
                std::string ladder = entry.second->prices.getLadderChanges("[]");
                std::string grid = entry.second->prices.getGridChanges();
                bytes += ladder.size() + grid.size();
                benchmark::DoNotOptimize(ladder.data());
                benchmark::DoNotOptimize(grid.data());
                ++builds;
            }
            iterationSeconds +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        state.SetIterationTime(iterationSeconds);
        seconds += iterationSeconds;
    }
    if (builds == 0 || seconds <= 0) {
        state.SkipWithError("capture not readable");
        return;
    }
    // One build = one selection's ladder delta and grid, as one poll of one runner.
    state.counters["json_builds_per_s"] = double(builds) / seconds;
    state.counters["avg_json_bytes"] = double(bytes) / double(builds);
}
BENCHMARK(BM_PagePolls)->Arg(1)->Arg(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
