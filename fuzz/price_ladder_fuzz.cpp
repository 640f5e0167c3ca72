// Arbitrary market-stream lines applied to the price ladders the way the runner
// applies them, followed by the pages' JSON. Beyond the sanitizers' checks, the
// ladders must stay sound: every table sorted with unique prices inside the
// exchange's ladder, every level list either empty or ten levels.
#include <cstddef>
#include <cstdint>
#include <string>

#include "exchange/model/BetfairStreamNumbers.h"
#include "tests/exchange/model/LadderTestSupport.h"

namespace {

template <typename Table>
void checkTable(const Table& table) {
    double previous = 0;
    for (const auto& entry : table) {
        if (!(entry.price > previous) || !isStreamPrice(entry.price)) __builtin_trap();
        previous = entry.price;
    }
}

double rate() {
    return 1.25;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool registered = (setBetfairExchangeRateProvider(&rate), true);
    (void)registered;
    std::string text(reinterpret_cast<const char*>(data), size);
    vornXMLDoc doc;
    if (!doc.parseJSONFromCString(text.c_str(), static_cast<long>(text.size()))) return 0;
    // A change without an "mc" wrapper is applied too, so that short inputs reach the readers.
    ladder_test::ReplaySelection selection;
    for (const ladder_test::RunnerChange& change : ladder_test::runnerChanges(doc))
        ladder_test::applyRunnerChange(change.node, change.isImage, selection.prices,
                                       selection.startingPrices);
    if (doc.root) ladder_test::applyRunnerChange(doc.root, false, selection.prices, selection.startingPrices);

    BetfairExchangePrices& prices = selection.prices;
    std::string ladder = prices.getLadderChanges("[]");
    std::string grid = prices.getGridChanges();
    if (ladder.compare(0, 11, "{ \"lays\": [") != 0 || grid.compare(0, 16, "{ \"bestBacks\": [") != 0)
        __builtin_trap();
    double total = prices.backWeight() + prices.layWeight();
    if (total != 0 && (total < 99.999 || total > 100.001)) __builtin_trap();

    checkTable(prices.availableToBack());
    checkTable(prices.availableToLay());
    checkTable(prices.tradedVolume());
    checkTable(prices.bestDisplayAvailableToBack());
    checkTable(prices.bestDisplayAvailableToLay());
    checkTable(selection.startingPrices.startingPriceBack());
    checkTable(selection.startingPrices.startingPriceLay());
    size_t backs = prices.bestAvailableToBack().size();
    size_t lays = prices.bestAvailableToLay().size();
    if ((backs != 0 && backs != 10) || (lays != 0 && lays != 10)) __builtin_trap();
    for (const BestAvailPrice& level : prices.bestAvailableToBack())
        if (level.price != 0 && !isStreamPrice(level.price)) __builtin_trap();
    return 0;
}
