#include "foundation/vornMoney.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "foundation/vornText.h"

namespace {

// Cents beyond this do not fit the integer paths; such values (and NaN) are
// written by printf instead.
constexpr double kMaxCents = 9.0e18;

// Room for any double in fixed notation with a few decimals (309 digits at most).
constexpr size_t kFixedRoom = 400;

// Writes `units` (the value times 10^decimals, as an integer) with the point
// before its last `decimals` digits and at least one digit before the point.
size_t unitsText(char (&buffer)[kFixedRoom], bool negative, uint64_t units, int decimals) {
    char digits[24];
    char* end = digits + sizeof digits;
    char* p = end;
    for (int i = 0; i < decimals; ++i, units /= 10) *--p = static_cast<char>('0' + units % 10);
    if (decimals > 0) *--p = '.';
    do {
        *--p = static_cast<char>('0' + units % 10);
        units /= 10;
    } while (units != 0);
    if (negative) *--p = '-';
    const size_t length = static_cast<size_t>(end - p);
    std::memcpy(buffer, p, length);
    return length;
}

// printf("%.*f") of `value` into `buffer`; returns the length.
//  - Amounts up to 10^11 units with up to three decimals take an integer path:
//    the scaled value is off from the exact product by less than 10^-5, so unless
//    its fraction lies within 10^-4 of one half, rounding it to the nearest unit
//    rounds the exact value the same way.
//  - Otherwise std::to_chars, which gives the same characters as printf for a
//    finite value (both round the exact binary value), and printf for the rest.
size_t fixedText(char (&buffer)[kFixedRoom], double value, int decimals) {
    static const double kScale[] = {1, 10, 100, 1000};
    if (decimals >= 0 && decimals <= 3) {
        const double scaled = std::fabs(value) * kScale[decimals];
        if (scaled < 1e11) {  // false for NaN
            const double whole = std::floor(scaled);
            const double fraction = scaled - whole;
            if (std::fabs(fraction - 0.5) > 1e-4) {
                const uint64_t units = static_cast<uint64_t>(whole) + (fraction > 0.5 ? 1 : 0);
                return unitsText(buffer, std::signbit(value), units, decimals);
            }
        }
    }
    if (std::isfinite(value)) {
        const std::to_chars_result result =
            std::to_chars(buffer, buffer + kFixedRoom, value, std::chars_format::fixed, decimals);
        if (result.ec == std::errc()) return static_cast<size_t>(result.ptr - buffer);
    }
    const int length = std::snprintf(buffer, kFixedRoom, "%.*f", decimals, value);
    return length < 0 ? 0 : std::min(static_cast<size_t>(length), kFixedRoom - 1);
}

// Appends `text` with a "," every three digits left of its first "." (or its
// end), never directly after a leading "-": the rule of AsThousands.
void appendThousands(std::string& out, const char* text, size_t length) {
    const void* found = std::memchr(text, '.', length);
    const size_t point = found ? static_cast<size_t>(static_cast<const char*>(found) - text) : length;
    const size_t firstAllowed = length > 0 && text[0] == '-' ? 2 : 1;
    size_t at = 0;
    // The first comma goes where a whole group of three remains before the point.
    size_t comma = point % 3;
    while (comma < firstAllowed) comma += 3;
    for (; comma + 3 <= point; comma += 3) {
        out.append(text + at, comma - at);
        out += ',';
        at = comma;
    }
    out.append(text + at, length - at);
}

void appendFixedThousands(std::string& out, double value, int decimals, const char* suffix) {
    char buffer[kFixedRoom];
    appendThousands(out, buffer, fixedText(buffer, value, decimals));
    out += suffix;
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
    std::string result;
    result.reserve(text.size() + text.size() / 3);
    appendThousands(result, text.data(), text.size());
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
    char buffer[kFixedRoom];
    out.append(buffer, fixedText(buffer, value, 2));
}

void AppendBetMoney(std::string& out, double value) {
    if (value < 100000)
        appendFixedThousands(out, value, 2, "");
    else if (value < 1000000)
        appendFixedThousands(out, value / 1000, 2, "K");
    else
        appendFixedThousands(out, value / 1000000, 3, "M");
}

void AppendLadderMoney(std::string& out, double value) {
    if (!(value >= 1)) return;
    if (value < 1000) {
        char digits[16];
        const std::to_chars_result result =
            std::to_chars(digits, digits + sizeof digits, static_cast<int>(value));
        out.append(digits, result.ptr);
    } else if (value < 10000) {
        appendFixedThousands(out, value / 1000, 2, "K");
    } else if (value < 100000) {
        appendFixedThousands(out, value / 1000, 1, "K");
    } else if (value < 1000000) {
        appendFixedThousands(out, value / 1000, 0, "K");
    } else {
        appendFixedThousands(out, value / 1000000, 3, "M");
    }
}
