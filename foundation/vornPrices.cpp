#include "foundation/vornPrices.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/vornDigits.h"

namespace {

std::atomic<int> gFillCount{0};

struct PriceTable {
    std::string text[kLadderSize];
    double value[kLadderSize];
    int count = 0;

    void add(double price) {
        if (count >= kLadderSize) return;
        text[count] = AsLtp(price);
        value[count] = std::strtod(text[count].c_str(), nullptr);
        ++count;
    }

    // Steps are added to a running price before each entry, as the exchange's
    // own table is built; the accumulated error vanishes in the entry's text.
    void addStepped(double base, double step, int entries) {
        double price = base;
        for (int i = 0; i < entries; ++i) add(price += step);
    }
    void addSteppedBelow(double base, double step, double limit) {
        double price = base;
        do {
            add(price += step);
        } while (price < limit && count < kLadderSize);
    }

    PriceTable() {
        addStepped(1.0, 0.01, 100);
        addStepped(2.0, 0.02, 50);
        addSteppedBelow(3.0, 0.05, 3.99);
        addSteppedBelow(4.0, 0.1, 5.99);
        addSteppedBelow(6.0, 0.2, 9.99);
        addSteppedBelow(10.0, 0.5, 19.99);
        for (int p = 21; p <= 30; ++p) add(p);
        for (int p = 32; p <= 50; p += 2) add(p);
        for (int p = 55; p <= 100; p += 5) add(p);
        addSteppedBelow(100.0, 10.0, 1000.0);
        gFillCount.fetch_add(1);
    }
};

// Built on first use; C++ runs this initialiser exactly once, and threads that
// arrive meanwhile wait until it has finished.
const PriceTable& table() {
    // Never destroyed: detached order and automation threads may still read it at exit.
    static const PriceTable& prices = *new PriceTable();
    return prices;
}

const double* valuesEnd(const PriceTable& t) {
    return t.value + kLadderSize;
}

int clampTick(int tick) {
    return tick < 0 ? 0 : (tick >= kLadderSize ? kLadderSize - 1 : tick);
}

}  // namespace

void initPrices() {
    table();
}

const std::string& LadderText(int tick) {
    return table().text[clampTick(tick)];
}

double LadderValue(int tick) {
    return table().value[clampTick(tick)];
}

bool IsLadderPrice(double price) {
    if (!std::isfinite(price)) return false;
    constexpr double kTolerance = 1e-9;
    const PriceTable& t = table();
    const double* atOrAbove = std::lower_bound(t.value, valuesEnd(t), price - kTolerance);
    return atOrAbove != valuesEnd(t) && *atOrAbove - price <= kTolerance;
}

int LadderTick(double price) {
    // The band of equal steps is picked by a few comparisons: its exclusive
    // lower bound, its step and the tick that bound would have. The guess is
    // checked against the table, so a value between steps or a rounding slip
    // answers -1 and never a wrong tick (a step price on a band's edge gives
    // its tick from either band).
    if (!(price >= 1.0 && price <= 1000.0)) return -1;
    double bottom, step;
    int bottomTick;
    if (price <= 10) {
        if (price <= 3) {
            if (price <= 2)
                bottom = 1, step = 0.01, bottomTick = -1;
            else
                bottom = 2, step = 0.02, bottomTick = 99;
        } else if (price <= 4) {
            bottom = 3, step = 0.05, bottomTick = 149;
        } else if (price <= 6) {
            bottom = 4, step = 0.1, bottomTick = 169;
        } else {
            bottom = 6, step = 0.2, bottomTick = 189;
        }
    } else if (price <= 30) {
        if (price <= 20)
            bottom = 10, step = 0.5, bottomTick = 209;
        else
            bottom = 20, step = 1, bottomTick = 229;
    } else if (price <= 50) {
        bottom = 30, step = 2, bottomTick = 239;
    } else if (price <= 100) {
        bottom = 50, step = 5, bottomTick = 249;
    } else {
        bottom = 100, step = 10, bottomTick = 259;
    }
    // Nearest step (the quotient is not negative here, so adding a half and
    // truncating rounds it).
    const int tick = bottomTick + static_cast<int>((price - bottom) / step + 0.5);
    if (tick < 0 || tick >= kLadderSize) return -1;
    return table().value[tick] == price ? tick : -1;
}

int LadderFillCount() {
    return gFillCount.load();
}

std::string AsLtp(double price) {
    std::string out;
    AppendLtp(out, price);
    return out;
}

void AppendLtp(std::string& out, double price) {
    char text[kLtpTextRoom];
    out.append(text, static_cast<size_t>(WriteLtp(text, price) - text));
}

char* WriteLtp(char* at, double price) {
    if (price == 0 || !std::isfinite(price)) {
        *at = ' ';
        return at + 1;
    }
    // Cents rounded half up: the conversion of a positive value truncates, which
    // is floor(). Beyond 2^63 the exact integer is no longer meaningful, but the
    // digits stay well-defined.
    const double scaled = std::fabs(price) * 100 + 0.5;
    const uint64_t cents =
        scaled < 9.0e18 ? static_cast<uint64_t>(static_cast<int64_t>(scaled)) : 9000000000000000000ULL;
    if (price < 0) *at++ = '-';
    at = vorn_digits::writeDecimal(at, cents / 100);
    // Two decimals below 3.998, one (cut, not rounded) below 20, none from 20 on.
    if (price >= 20) return at;
    const unsigned fraction = static_cast<unsigned>(cents % 100);
    *at++ = '.';
    *at++ = static_cast<char>('0' + fraction / 10);
    if (price >= 3.998) return at;
    *at++ = static_cast<char>('0' + fraction % 10);
    return at;
}

double LtpPlusTicks(double price, int ticks) {
    const PriceTable& t = table();
    const double* first = std::lower_bound(t.value, valuesEnd(t), price);
    long start = first == valuesEnd(t) ? 0 : first - t.value;
    long target = start + static_cast<long>(ticks);
    if (target < 0) target = 0;
    if (target >= kLadderSize) target = kLadderSize - 1;
    return t.value[target];
}

double AsNearestLtp(double price, const std::string& side) {
    const PriceTable& t = table();
    if (side == "back" || side == "b") {
        const double* above = std::upper_bound(t.value, valuesEnd(t), price);
        if (above == t.value || above == valuesEnd(t)) return 0;
        return above[-1];
    }
    const double* atOrAbove = std::lower_bound(t.value, valuesEnd(t), price);
    return atOrAbove == valuesEnd(t) ? 0 : *atOrAbove;
}

double LtpPlusPercent(double price, double percent, const std::string& side) {
    initPrices();
    std::string lower(side);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    bool back = lower == "back" || (!lower.empty() && lower[0] == 'b');
    if (back) return AsNearestLtp((percent + 100) / 100 * (price - 1) + 1, lower);
    if (percent >= 100) return 1.01;
    double target = percent / -100 * (price - 1) + price;
    if (target < 1.01) return 1.01;
    return AsNearestLtp(target, lower);
}
