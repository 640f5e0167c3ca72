// vornDigits: writes an unsigned integer's decimal digits into a caller's
// buffer, two digits per table look-up, for the text writers that run for
// every number of the pages' JSON (prices, money, counts).
//
// Free inline functions without state; any thread.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>

namespace vorn_digits {

// "00" to "99".
inline constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The two digits of `value` (below 100) at `at`.
inline void writePair(char* at, uint64_t value) {
    std::memcpy(at, kPairs + 2 * value, 2);
}

// The digits of `value` at `at`, without leading zeros ("0" for 0); `at` has
// room for 20 characters. Returns the end.
inline char* writeDecimal(char* at, uint64_t value) {
    if (value < 100) {
        if (value < 10) {
            *at = static_cast<char>('0' + value);
            return at + 1;
        }
        writePair(at, value);
        return at + 2;
    }
    if (value < 10000) {
        const uint64_t high = value / 100;
        if (high < 10) {
            *at++ = static_cast<char>('0' + high);
        } else {
            writePair(at, high);
            at += 2;
        }
        writePair(at, value % 100);
        return at + 2;
    }
    return std::to_chars(at, at + 20, value).ptr;
}

}  // namespace vorn_digits
