// Price-ladder lookups as the ladder writers call them: once per ladder price.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "foundation/vornPrices.h"

namespace {

// Ladder prices plus prices between steps, as read from stream records and orders.
std::vector<double> samplePrices() {
    // Each of the kLadderSize ticks adds its ladder value and that value plus 0.003, so the vector
    // holds 2 * kLadderSize prices in ladder order, and every benchmark below does one call per
    // entry per iteration.
    std::vector<double> prices;
    for (int tick = 0; tick < kLadderSize; ++tick) {
        prices.push_back(LadderValue(tick));
        prices.push_back(LadderValue(tick) + 0.003);
    }
    return prices;
}

void BM_AsLtp(benchmark::State& state) {
    std::vector<double> prices = samplePrices();
    for (auto _ : state)
        for (double price : prices) benchmark::DoNotOptimize(AsLtp(price));
    // Items are iterations times the sample count, so the reported rate is calls per second, not
    // passes over the ladder.
    state.SetItemsProcessed(state.iterations() * prices.size());
}
BENCHMARK(BM_AsLtp);

void BM_LtpPlusTicks(benchmark::State& state) {
    std::vector<double> prices = samplePrices();
    for (auto _ : state)
        for (double price : prices) benchmark::DoNotOptimize(LtpPlusTicks(price, 3));
    state.SetItemsProcessed(state.iterations() * prices.size());
}
BENCHMARK(BM_LtpPlusTicks);

void BM_AsNearestLtp(benchmark::State& state) {
    std::vector<double> prices = samplePrices();
    // The side strings are built once outside the loop, so only the lookup itself is timed.
    const std::string back = "back", lay = "lay";
    bool useBack = false;
    for (auto _ : state) {
        // The side flips on each iteration, so consecutive passes alternate between the "lay" and
        // "back" strings; an even iteration count splits the calls evenly.
        useBack = !useBack;
        for (double price : prices) benchmark::DoNotOptimize(AsNearestLtp(price, useBack ? back : lay));
    }
    state.SetItemsProcessed(state.iterations() * prices.size());
}
BENCHMARK(BM_AsNearestLtp);

void BM_LtpPlusPercent(benchmark::State& state) {
    std::vector<double> prices = samplePrices();
    const std::string side = "back";
    // The percentage of 10 and the "back" side stay fixed for every call.
    for (auto _ : state)
        for (double price : prices) benchmark::DoNotOptimize(LtpPlusPercent(price, 10, side));
    state.SetItemsProcessed(state.iterations() * prices.size());
}
BENCHMARK(BM_LtpPlusPercent);

}  // namespace
