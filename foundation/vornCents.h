// Money amounts as whole cents: the one rounding rule for stakes the order road
// adds, subtracts and compares. The exchange sends amounts as decimal numbers
// with at most two places; a double holds them only approximately, so sums and
// differences of them are taken in cents and turned back into a double only to
// be written or sent.
//
// Rule: a double becomes the nearest whole number of cents, halves away from
// zero (a closing stake being made: toward zero); a value that is not finite
// counts as 0.
//
// Plain functions without state; any thread.
#pragma once

#include <cmath>
#include <cstdint>

namespace vorn_cents {

inline int64_t ToCents(double amount) {
    if (!std::isfinite(amount)) return 0;
    return static_cast<int64_t>(std::llround(amount * 100.0));
}

inline double FromCents(int64_t cents) {
    return static_cast<double>(cents) / 100.0;
}

// A closing stake as it is made from a computed amount: toward zero to the
// cent, once, so it never closes past flat (a millionth of a cent is allowed
// for the double's error, so 6.00 computed as 5.9999999 stays 6.00).
inline int64_t ToCentsTowardZero(double amount) {
    if (!std::isfinite(amount)) return 0;
    return static_cast<int64_t>(std::trunc(amount * 100.0 + (amount < 0 ? -1e-6 : 1e-6)));
}

// Never below 0 (an open or remaining stake).
inline int64_t AtLeastZero(int64_t cents) {
    return cents < 0 ? 0 : cents;
}

}  // namespace vorn_cents
