/*
 * Checks that vorn_digits::writeDecimal writes an unsigned 64-bit value in exactly the digits
 * std::to_chars gives. Each helper writes into a 32-byte buffer, enough for the 20 digits of the
 * largest value, and turns the digits written into a string for comparison.
 */
#include "foundation/vornDigits.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

std::string written(uint64_t value) {
    char text[32];
    return std::string(text, vorn_digits::writeDecimal(text, value));
}

std::string reference(uint64_t value) {
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

}  // namespace

// The table writer gives std::to_chars's digits on both sides of every length
// change it handles itself, beyond them, and at the largest value.
TEST(vornDigits, WriteDecimalGivesTheDigitsOfToChars) {
    // Values sit on both sides of each change in digit count up to six digits, then at the 32-bit
    // maximum, at a 19-digit value and at the 64-bit maximum.
    std::vector<uint64_t> values = {0,
                                    1,
                                    9,
                                    10,
                                    11,
                                    42,
                                    99,
                                    100,
                                    101,
                                    109,
                                    110,
                                    999,
                                    1000,
                                    1001,
                                    1009,
                                    1010,
                                    1099,
                                    9990,
                                    9999,
                                    10000,
                                    10001,
                                    99999,
                                    100000,
                                    123456789,
                                    std::numeric_limits<uint32_t>::max(),
                                    9000000000000000000ULL,
                                    std::numeric_limits<uint64_t>::max()};
    // A fixed seed makes every run check the same values; shifting right by a random 0 to 63 bits
    // spreads them over every magnitude instead of mostly 20-digit ones.
    std::mt19937_64 random(20261213);
    for (int i = 0; i < 2000; ++i) values.push_back(random() >> (random() % 64));
    for (uint64_t value : values) EXPECT_EQ(written(value), reference(value)) << value;
}
