#include "foundation/vornMoney.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "foundation/vornDigits.h"
#include "foundation/vornText.h"

namespace {

// Cents beyond this do not fit the integer paths; such values (and NaN) are
// written by printf instead.
constexpr double kMaxCents = 9.0e18;

// Room for any double in fixed notation with a few decimals (309 digits at most).
constexpr size_t kFixedRoom = 400;

// Writes `text` at `at` with a "," every three digits left of its first "." (or
// its end), never directly after a leading "-": the rule of AsThousands. Needs
// room for the text and a third more; returns the end.
char* writeThousands(char* at, const char* text, size_t length) {
    const void* found = std::memchr(text, '.', length);
    const size_t point = found ? static_cast<size_t>(static_cast<const char*>(found) - text) : length;
    const size_t firstAllowed = length > 0 && text[0] == '-' ? 2 : 1;
    size_t from = 0;
    // The first comma goes where a whole group of three remains before the point.
    size_t comma = point % 3;
    while (comma < firstAllowed) comma += 3;
    for (; comma + 3 <= point; comma += 3) {
        std::memcpy(at, text + from, comma - from);
        at += comma - from;
        *at++ = ',';
        from = comma;
    }
    std::memcpy(at, text + from, length - from);
    return at + (length - from);
}

// Writes `units` (the value times 10^Decimals, as an integer) at `at`: the sign,
// the whole part (grouped as AsThousands when `grouped`), then the point and
// Decimals digits. Returns the end.
template <int Decimals>
char* writeUnits(char* at, bool negative, uint64_t units, bool grouped) {
    constexpr uint64_t kPower = Decimals == 0 ? 1 : Decimals == 1 ? 10 : Decimals == 2 ? 100 : 1000;
    if (negative) *at++ = '-';
    const uint64_t whole = units / kPower;
    if (grouped && whole >= 1000) {
        // Commas between groups of three counted from the point, never before the first digit.
        char digits[24] = {};
        const size_t count = static_cast<size_t>(vorn_digits::writeDecimal(digits, whole) - digits);
        const size_t head = count % 3 == 0 ? 3 : count % 3;
        std::memcpy(at, digits, head);
        at += head;
        for (size_t next = head; next < count; next += 3) {
            *at++ = ',';
            std::memcpy(at, digits + next, 3);
            at += 3;
        }
    } else {
        at = vorn_digits::writeDecimal(at, whole);
    }
    if (Decimals > 0) {
        *at++ = '.';
        const uint64_t fraction = units % kPower;
        if (Decimals == 2) {
            vorn_digits::writePair(at, fraction);
        } else {
            uint64_t rest = fraction;
            for (int i = Decimals - 1; i >= 0; --i, rest /= 10) at[i] = static_cast<char>('0' + rest % 10);
        }
        at += Decimals;
    }
    return at;
}

// printf("%.*f") of `value` through std::to_chars (the same characters as printf
// for a finite value: both round the exact binary value) or printf itself for
// the rest, grouped as AsThousands when `grouped`; returns the end.
char* writeFixedGeneral(char* at, double value, int decimals, bool grouped) {
    char buffer[kFixedRoom];
    size_t length = 0;
    std::to_chars_result result{buffer, std::errc::value_too_large};
    if (std::isfinite(value))
        result = std::to_chars(buffer, buffer + kFixedRoom, value, std::chars_format::fixed, decimals);
    if (result.ec == std::errc()) {
        length = static_cast<size_t>(result.ptr - buffer);
    } else {
        const int written = std::snprintf(buffer, kFixedRoom, "%.*f", decimals, value);
        length = written < 0 ? 0 : std::min(static_cast<size_t>(written), kFixedRoom - 1);
    }
    if (grouped) return writeThousands(at, buffer, length);
    std::memcpy(at, buffer, length);
    return at + length;
}

// printf("%.Decimals f") of `value` written at `at` (kMoneyTextRoom of room),
// grouped as AsThousands when `grouped`; returns the end.
//  - Amounts up to 10^11 units take an integer path: the scaled value is off
//    from the exact product by less than 10^-5, so unless its fraction lies
//    within 10^-4 of one half, rounding it to the nearest unit rounds the exact
//    value the same way.
//  - Otherwise the general path.
template <int Decimals>
char* writeFixed(char* at, double value, bool grouped) {
    static_assert(Decimals >= 0 && Decimals <= 3, "the integer path scales by at most 1000");
    constexpr double kScale = Decimals == 0 ? 1 : Decimals == 1 ? 10 : Decimals == 2 ? 100 : 1000;
    const double scaled = std::fabs(value) * kScale;
    if (scaled < 1e11) {                                  // false for NaN
        const auto whole = static_cast<int64_t>(scaled);  // floor: scaled is not negative
        const double fraction = scaled - static_cast<double>(whole);
        if (std::fabs(fraction - 0.5) > 1e-4)
            return writeUnits<Decimals>(at, std::signbit(value),
                                        static_cast<uint64_t>(whole) + (fraction > 0.5 ? 1 : 0), grouped);
    }
    return writeFixedGeneral(at, value, Decimals, grouped);
}

// The printf("%.*f") text of `value`, grouped, then `suffix`.
template <int Decimals>
char* writeFixedThousands(char* at, double value, char suffix) {
    at = writeFixed<Decimals>(at, value, true);
    if (suffix) *at++ = suffix;
    return at;
}

}  // namespace

std::string AsDecimal(double value, bool twoDecimals, long threshold, bool spaceForZero) {
    if (value == 0) return spaceForZero ? " " : (twoDecimals ? "0.00" : "0");
    double magnitude = std::fabs(value);
    double centsExact = std::floor(magnitude * 100 + 0.5);
    if (!(centsExact < kMaxCents)) return vornFormat("%.0f", value);
    int64_t cents = static_cast<int64_t>(centsExact);
    int64_t whole = cents / 100;
    int fraction = static_cast<int>(cents % 100);
    bool showDecimals = threshold == -1 || magnitude < static_cast<double>(threshold);
    const char* sign = value < 0 ? "-" : "";
    if (showDecimals && twoDecimals)
        return vornFormat("%s%lld.%02d", sign, static_cast<long long>(whole), fraction);
    if (!showDecimals || fraction == 0) return vornFormat("%s%lld", sign, static_cast<long long>(whole));
    if (fraction < 10) return vornFormat("%s%lld.0%d", sign, static_cast<long long>(whole), fraction);
    if (fraction % 10 == 0)
        return vornFormat("%s%lld.%d", sign, static_cast<long long>(whole), fraction / 10);
    return vornFormat("%s%lld.%02d", sign, static_cast<long long>(whole), fraction);
}

std::string AsMoney(double value, const std::string& currency, int width, bool commas, bool decimals,
                    bool cdata) {
    if (width < 0 && std::fabs(value) >= 1000) return AsDecimal(value, true, 999, false);
    double whole = std::trunc(value);
    if (decimals ? value == 0 : whole == 0) return " ";
    std::string number;
    if (decimals)
        number = value > 0 ? AsDecimal(value, true, -1, false) : "-" + AsDecimal(-value, true, -1, false);
    else if (std::fabs(whole) < kMaxCents)
        number = vornFormat("%lld", static_cast<long long>(whole));
    else
        number = vornFormat("%.0f", whole);
    if (commas) number = AsThousands(number);
    if (width <= 0 && static_cast<long>(number.size()) >= -static_cast<long>(width)) return number;
    bool negative = !number.empty() && number[0] == '-';
    if (negative) number.erase(0, 1);
    std::string result;
    if (cdata) result += "<![CDATA[";
    if (negative) result += '-';
    result += currency;
    result += number;
    if (cdata) result += "]]>";
    return result;
}

std::string AsThousands(const std::string& text) {
    std::string result(text.size() + text.size() / 3 + 1, '\0');
    result.resize(static_cast<size_t>(writeThousands(&result[0], text.data(), text.size()) - result.data()));
    return result;
}

std::string AsBetSize(double value) {
    std::string out;
    AppendBetSize(out, value);
    return out;
}

std::string AsBetMoney(double value) {
    std::string out;
    AppendBetMoney(out, value);
    return out;
}

std::string AsLadderMoney(double value) {
    std::string out;
    AppendLadderMoney(out, value);
    return out;
}

void AppendBetSize(std::string& out, double value) {
    char text[kMoneyTextRoom];
    out.append(text, static_cast<size_t>(WriteBetSize(text, value) - text));
}

void AppendBetMoney(std::string& out, double value) {
    char text[kMoneyTextRoom];
    out.append(text, static_cast<size_t>(WriteBetMoney(text, value) - text));
}

void AppendLadderMoney(std::string& out, double value) {
    char text[kMoneyTextRoom];
    out.append(text, static_cast<size_t>(WriteLadderMoney(text, value) - text));
}

char* WriteBetSize(char* at, double value) {
    return writeFixed<2>(at, value, false);
}

char* WriteBetMoney(char* at, double value) {
    if (value < 100000) return writeFixedThousands<2>(at, value, 0);
    if (value < 1000000) return writeFixedThousands<2>(at, value / 1000, 'K');
    return writeFixedThousands<3>(at, value / 1000000, 'M');
}

char* WriteLadderMoney(char* at, double value) {
    if (!(value >= 1)) return at;
    if (value < 1000) return vorn_digits::writeDecimal(at, static_cast<uint64_t>(value));
    if (value < 10000) return writeFixedThousands<2>(at, value / 1000, 'K');
    if (value < 100000) return writeFixedThousands<1>(at, value / 1000, 'K');
    if (value < 1000000) return writeFixedThousands<0>(at, value / 1000, 'K');
    return writeFixedThousands<3>(at, value / 1000000, 'M');
}
