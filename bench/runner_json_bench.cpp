// The runner's JSON for the pages, built on every delta poll for every runner
// of the shown market: a runner with the full ladder of a real recorded market
// (the live capture up to the race's suspension), a dozen of the user's orders
// with their matched portions and automation records, and eight other runners.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "exchange/model/BetfairExchangeRate.h"
#include "foundation/vornPrices.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"
#include "trading/runner/BetfairRunner.h"
#include "support/TestPaths.h"

namespace {

// Installed as the exchange rate provider before the runner is created, so every rate lookup
// during the benchmarks returns 1.0.
double unitRate() {
    return 1.0;
}

const char* const kSelection = "270592";  // the busiest runner of the capture

// Applies every change of the selection from the capture's lines, up to the
// first suspension (the ladder is full then); returns the number applied.
int replay(BetfairRunner& runner) {
    // Lines that fail to parse or have no root are skipped, and a line for any other selection
    // applies nothing.
    std::ifstream in(test_paths::exchangeData() + "/replay/live-capture-1.241629436.txt");
    std::string line;
    int applied = 0;
    vornXMLDoc doc;
    while (std::getline(in, line)) {
        // A plain substring test stops the replay at the first line that mentions "SUSPENDED",
        // before that line is parsed.
        if (line.find("\"SUSPENDED\"") != std::string::npos) break;
        if (!doc.parseJSONFromCString(line.c_str(), static_cast<long>(line.size())) || !doc.root) continue;
        for (vornXMLNodeIterator market(doc.root); market.cell; market++) {
            if (market.first().compare("mc") != 0) continue;
            bool image = false;
            // The image flag stays false unless the market change's img value sets it, and it
            // applies to every runner change in that market change.
            market.second()->find("img")->getValue(image);
            for (vornXMLNodeIterator member(market.second()); member.cell; member++) {
                if (member.first().compare("rc") != 0) continue;
                // Only runner changes whose id text equals kSelection reach the runner, each
                // passed as an iterator over its own fields.
                if (member.second()->find("id")->getValue() != kSelection) continue;
                vornXMLNodeIterator change(member.second());
                runner.fromJsonStreamRunnerChange(change, image);
                ++applied;
            }
        }
    }
    return applied;
}

// Derives the remaining size, average price and status from size and matched; for example, size 8
// with 4 matched gives 4 remaining, an average of the price, and EXECUTABLE.
BetfairOrder order(const std::string& betId, const char* side, double price, double size, double matched) {
    BetfairOrder o;
    o.valid = true;
    o.betId = betId;
    o.side = side;
    o.price = price;
    o.size = size;
    o.sizeMatched = matched;
    o.sizeRemaining = size - matched;
    o.averagePriceMatched = matched > 0 ? price : 0;
    o.status = o.sizeRemaining > 0 ? "EXECUTABLE" : "EXECUTABLE_COMPLETE";
    o.orderType = "LIMIT";
    o.persistenceType = "LAPSE";
    o.referenceOrder = "QLN" + betId;
    o.referenceStrategy = "original";
    o.placedDate = "2025-04-01T12:50:00.000Z";
    return o;
}

std::shared_ptr<BetfairRunner> buildRunner() {
    setBetfairExchangeRateProvider(&unitRate);
    std::shared_ptr<BetfairRunner> runner = BetfairRunner::create();
    replay(*runner);
    runner->marketId("1.241629436");
    runner->runnerCount = 9;
    runner->status = "ACTIVE";
    runner->name = "Kitty Kat";
    runner->saddleCloth = "1";

    // A dozen orders: matched, part matched and open, backs and lays, some with
    // take-profit and stop-loss records, each with its matched portion.
    const double base = runner->ltp.load() > 0 ? runner->ltp.load() : 4.5;
    // Orders, matches and tool records are added to the runner's containers only while runnerLock
    // is held; it is released before the other-runner notices below.
    runner->runnerLock.lock();
    // Even i are backs i ticks above base and odd i are lays i ticks below. i % 3 chooses fully
    // matched, half matched or open; for example, i = 4 is a back of 9 with 4.5 matched.
    for (int i = 0; i < 12; ++i) {
        const bool back = i % 2 == 0;
        const double price = LtpPlusTicks(base, back ? i : -i);
        const double size = 5 + i;
        const double matched = i % 3 == 0 ? size : (i % 3 == 1 ? size / 2 : 0);
        BetfairOrder placed = order(std::to_string(1000 + i), back ? "BACK" : "LAY", price, size, matched);
        runner->orders.push_back(std::make_unique<BetfairOrder>(placed));
        // Each order, and each tool record below, is indexed twice, by betId and by
        // referenceOrder.
        runner->orderMap[placed.betId] = runner->orders.back().get();
        runner->orderMap[placed.referenceOrder] = runner->orders.back().get();
        auto tool = std::make_shared<QLNOrder>();
        tool->isActive(true);
        tool->betId(placed.betId);
        tool->originalBetId(placed.betId);
        tool->referenceOrder(placed.referenceOrder);
        tool->referenceStrategy("original");
        // Take-profit is active for i = 0, 4 and 8, and stop-loss for i = 0, 3, 6 and 9.
        tool->toolTickOffset().active(i % 4 == 0);
        tool->toolTickOffset().ticks(3);
        tool->toolStopLoss().active(i % 3 == 0);
        tool->toolStopLoss().ticks(5);
        tool->setBetfairOrder(&placed);
        if (matched > 0) {
            BetfairMatch match;
            match.side = back ? "back" : "lay";
            match.price = price;
            match.size = matched;
            match.matchDate = "2025-04-01T12:51:00.000Z";
            tool->addMatch(&match);
            runner->matches.push_back(std::make_unique<BetfairMatch>(match));
            // Matches are keyed by their lower-case side, an underscore and the price's text from
            // AsLtp.
            runner->matchMap[match.side + "_" + AsLtp(price)] = runner->matches.back().get();
        }
        runner->toolOrders.push_back(tool);
        runner->toolMap[placed.betId] = tool;
        runner->toolMap[placed.referenceOrder] = tool;
    }
    runner->runnerLock.unlock();
    // Eight other runners are reported with ids "0" to "7" and figures that change with i.
    for (int i = 0; i < 8; ++i) runner->notifyOtherBackLay(std::to_string(i), 10 + i, 5, 20 - i, -3 - i);

    // The replay started price-change threads; let them end.
    for (int i = 0; i < 5000 && BetfairRunner::automationThreadsRunning() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return runner;
}

BetfairRunner& benchRunner() {
    // The static is built on first use and shared by all four benchmarks, so each one measures the
    // same prepared runner.
    static std::shared_ptr<BetfairRunner> runner = buildRunner();
    return *runner;
}

void BM_RunnerDelta(benchmark::State& state) {
    BetfairRunner& runner = benchRunner();
    size_t bytes = 0;
    for (auto _ : state) {
        std::string delta = runner.asJsonDelta();
        // Only the last delta's size is kept, so the bytes counter shows the size of one delta.
        bytes = delta.size();
        benchmark::DoNotOptimize(delta);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RunnerDelta)->Unit(benchmark::kMicrosecond);

void BM_RunnerLadderHedge(benchmark::State& state) {
    BetfairRunner& runner = benchRunner();
    for (auto _ : state) benchmark::DoNotOptimize(runner.calcLadderHedge());
}
BENCHMARK(BM_RunnerLadderHedge)->Unit(benchmark::kMicrosecond);

void BM_RunnerPositionAndHedges(benchmark::State& state) {
    BetfairRunner& runner = benchRunner();
    double f[10];
    for (auto _ : state) {
        // The ten results land in f, and DoNotOptimize on the array keeps the call from being
        // dropped.
        runner.calculateWinLoseHedge(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9]);
        benchmark::DoNotOptimize(f);
    }
}
BENCHMARK(BM_RunnerPositionAndHedges)->Unit(benchmark::kMicrosecond);

void BM_RunnerMeta(benchmark::State& state) {
    BetfairRunner& runner = benchRunner();
    for (auto _ : state) benchmark::DoNotOptimize(runner.asJsonMeta());
}
BENCHMARK(BM_RunnerMeta)->Unit(benchmark::kMicrosecond);

}  // namespace
