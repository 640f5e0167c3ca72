// Closing stakes made toward zero to the cent: never a cent past the computed
// amount, and a double's error below the cent does not lose one.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/vornCents.h"

namespace {

TEST(vornCents, ClosingStakesGoTowardZeroToTheCent) {
    const struct {
        double amount;
        int64_t cents;
    } cases[] = {
        {10.0 / 1.5, 666},    // the nearest cent would be 667
        {6.669, 666},
        {0.29, 29},           // 28.999999999999996 cents as a double
        {15.0 / 2.5, 600},
        {-6.669, -666},       // toward zero on both sides
        {std::numeric_limits<double>::infinity(), 0},
        {std::nan(""), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(vorn_cents::ToCentsTowardZero(c.amount), c.cents) << c.amount;
}

}  // namespace
