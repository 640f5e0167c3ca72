#include "foundation/vornMoney.h"

#include <cmath>
#include <cstdint>

#include "foundation/vornText.h"

namespace {

// Cents beyond this do not fit the integer paths; such values (and NaN) are
// written by printf instead.
constexpr double kMaxCents = 9.0e18;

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
    size_t point = text.find('.');
    if (point == std::string::npos) point = text.size();
    // A comma may only go after the first character (after the second behind a "-").
    size_t firstAllowed = !text.empty() && text[0] == '-' ? 2 : 1;
    std::string result(text);
    for (size_t at = point; at >= 3 && at - 3 >= firstAllowed; at -= 3) result.insert(at - 3, 1, ',');
    return result;
}

std::string AsBetSize(double value) {
    return vornFormat("%0.2f", value);
}

std::string AsBetMoney(double value) {
    if (value < 100000) return AsThousands(vornFormat("%.2f", value));
    if (value < 1000000) return AsThousands(vornFormat("%.2f", value / 1000)) + "K";
    return AsThousands(vornFormat("%.3f", value / 1000000)) + "M";
}

std::string AsLadderMoney(double value) {
    if (!(value >= 1)) return std::string();
    if (value < 1000) return vornFormat("%d", static_cast<int>(value));
    if (value < 10000) return AsThousands(vornFormat("%.2f", value / 1000)) + "K";
    if (value < 100000) return AsThousands(vornFormat("%.1f", value / 1000)) + "K";
    if (value < 1000000) return AsThousands(vornFormat("%.0f", value / 1000)) + "K";
    return AsThousands(vornFormat("%.3f", value / 1000000)) + "M";
}
