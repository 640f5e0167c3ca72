// LtpTime: one trade recorded into a runner's trade history (LtpTimes).
#pragma once

#include <cstdint>

struct LtpTime {
    int64_t tradeTime = 0;  // clock seconds when it was recorded
    double price = 0;
    double volume = 0;  // account currency
};
