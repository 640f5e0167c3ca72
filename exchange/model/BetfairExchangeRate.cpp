#include "exchange/model/BetfairExchangeRate.h"

#include <atomic>
#include <cmath>

namespace {
std::atomic<BetfairExchangeRateProvider> currentProvider{nullptr};
}  // namespace

void setBetfairExchangeRateProvider(BetfairExchangeRateProvider provider) {
    currentProvider.store(provider);
}

double BetfairCurrentExchangeRate() {
    BetfairExchangeRateProvider provider = currentProvider.load();
    if (!provider) return 0;
    double rate = provider();
    // A NaN or negative rate would turn every converted size into garbage.
    return (std::isfinite(rate) && rate > 0) ? rate : 0;
}
