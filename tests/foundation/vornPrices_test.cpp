/*
 * Tests the price ladder and the helpers built on it. They cover the text and value of each tick,
 * the canonical price text AsLtp, moving a price by ticks or by a percentage, snapping to the
 * nearest ladder price for a side, and exact tick lookup. One test also checks that the table
 * behind these helpers is filled only once when first calls race. The ladder runs from 1.01 at
 * tick 0 up to 1000, and each helper has its own answer for prices off either end: a clamp, 0 or
 * -1.
 */
#include "foundation/vornPrices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "foundation/vornMoney.h"

// Each case sits at the first or last tick of a band, so a wrong band edge changes one of these
// texts. The text carries the band's decimals: two below 4, one from 4 to below 20, and none from
// 20 up.
TEST(vornPrices, LadderBandEdges) {
    struct Case {
        int tick;
        const char* text;
    } cases[] = {
        {0, "1.01"},   {99, "2.00"}, {100, "2.02"}, {149, "3.00"}, {150, "3.05"}, {168, "3.95"},
        {169, "4.0"},  {170, "4.1"}, {189, "6.0"},  {190, "6.2"},  {209, "10.0"}, {210, "10.5"},
        {228, "19.5"}, {229, "20"},  {230, "21"},   {239, "30"},   {240, "32"},   {249, "50"},
        {250, "55"},   {259, "100"}, {260, "110"},  {348, "990"},  {349, "1000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LadderText(c.tick), c.text) << "tick " << c.tick;
        // The value must equal the text parsed by strtod exactly, with no tolerance.
        EXPECT_EQ(LadderValue(c.tick), std::strtod(c.text, nullptr)) << "tick " << c.tick;
    }
    // The entry that reads "4.0" is accumulated as 3.9999999999999964; its value is exactly 4.
    EXPECT_EQ(LadderValue(169), 4.0);
    // Ticks below 0 or past the last index clamp to the ladder's ends instead of failing.
    EXPECT_EQ(LadderText(-5), "1.01");
    EXPECT_EQ(LadderText(400), "1000");
}

TEST(vornPrices, EveryEntryAscendsAndKeepsItsTextThroughAsLtp) {
    for (int tick = 0; tick < kLadderSize; ++tick) {
        // AsLtp of each ladder value must reproduce the ladder's own text, which ties the two
        // formatting paths together.
        EXPECT_EQ(AsLtp(LadderValue(tick)), LadderText(tick)) << "tick " << tick;
        if (tick == 0) continue;
        // Strictly ascending, and each move of one tick is one of the bands' steps.
        double step = LadderValue(tick) - LadderValue(tick - 1);
        bool known = false;
        // Steps are compared within 1e-9 because subtracting two neighbouring doubles leaves a
        // rounding error.
        for (double band : {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0})
            known = known || std::fabs(step - band) < 1e-9;
        EXPECT_TRUE(known) << "tick " << tick << " step " << step;
    }
}

TEST(vornPrices, AsLtpCanonicalTexts) {
    struct Case {
        double price;
        const char* text;
    } cases[] = {
        {0, " "},         {3.997, "4.00"}, {3.998, "4.0"},  {4.06, "4.0"},     {19.99, "19.9"},
        {19.999, "20.0"}, {20, "20"},      {25.5, "25"},    {999.999, "1000"}, {1000, "1000"},
        {-2, "-2.00"},    {-25, "-25.00"}, {2.675, "2.68"}, {1.005, "1.00"},   {1.01, "1.01"},
        {2.0, "2.00"},    {10, "10.0"},    {1.999, "2.00"}, {0.004, "0.00"},   {123456.7, "123456"},
    };
    for (const Case& c : cases) EXPECT_EQ(AsLtp(c.price), c.text) << c.price;
    EXPECT_EQ(AsLtp(NAN), " ");
    EXPECT_EQ(AsLtp(INFINITY), " ");
}

// The list stops at 3.997 because from 3.998 AsLtp switches to the one-decimal band and the two
// texts differ.
TEST(vornPrices, AsLtpAgreesWithTheMoneyTextBelowTheOneDecimalBand) {
    // The price text is the money text with an empty currency, width 5, decimals on.
    for (double price : {-3.5, -0.01, 0.0, 0.5, 1.01, 1.005, 2.675, 3.0, 3.95, 3.997})
        EXPECT_EQ(AsLtp(price), AsMoney(price, "", 5, false, true, false)) << price;
}

// An off-ladder price is first snapped upwards (2.01 to 2.02, 4.05 to 4.1, 0 to 1.01) and then
// moved by the tick count. The result clamps at 1.01 and 1000, so even a million ticks either way
// stops at an end.
TEST(vornPrices, LtpPlusTicks) {
    struct Case {
        double price;
        int ticks;
        double expected;
    } cases[] = {
        {2.0, 1, 2.02},        {4.0, -1, 3.95},      {20, 1, 21},   {3.0, -2, 2.96},  {2.01, 0, 2.02},
        {1.01, -5, 1.01},      {1000, 3, 1000},      {0, 0, 1.01},  {1500, -1, 1.01}, {1.01, 349, 1000},
        {1000, -349, 1.01},    {6.0, 1, 6.2},        {100, 1, 110}, {19.5, 2, 21},    {4.05, 0, 4.1},
        {1.5, -1000000, 1.01}, {1.5, 1000000, 1000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LtpPlusTicks(c.price, c.ticks), c.expected) << c.price << " " << c.ticks;
}

// A side that begins with lower-case 'b' snaps down to the ladder price at or below; any other
// side, including "BACK" and the empty string, snaps up. For a back side, a price of 1000 or more,
// or below 1.01, gives 0. For a lay side, a price above 1000 gives 0, while one below 1.01 rises
// to 1.01.
TEST(vornPrices, AsNearestLtp) {
    struct Case {
        double price;
        const char* side;
        double expected;
    } cases[] = {
        {2.01, "back", 2.0}, {2.01, "lay", 2.02},  {2.01, "BACK", 2.02}, {2.01, "b", 2.0},
        {999, "back", 990},  {1000, "back", 0},    {1000, "lay", 1000},  {1001, "lay", 0},
        {0.5, "lay", 1.01},  {1.0, "back", 0},     {1.01, "back", 1.01}, {3.0, "back", 3.0},
        {3.0, "lay", 3.0},   {4.04, "back", 4.0},  {4.04, "lay", 4.1},   {25.5, "back", 25},
        {25.5, "", 26},      {990.5, "back", 990},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AsNearestLtp(c.price, c.side), c.expected) << c.price << " " << c.side;
}

TEST(vornPrices, IsLadderPrice) {
    for (int tick = 0; tick < kLadderSize; ++tick) EXPECT_TRUE(IsLadderPrice(LadderValue(tick))) << tick;
    // Sums that land on a step with a rounding error still count.
    EXPECT_TRUE(IsLadderPrice(2.0 + 0.02 * 3));
    // Values between two steps, such as 4.05 in the one-decimal band, and values off the ladder
    // are refused.
    for (double price : {0.0, -2.0, 1.0, 1.005, 2.51, 4.05, 4.06, 19.99, 21.5, 1001.0, 1000.0001,
                         std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
        EXPECT_FALSE(IsLadderPrice(price)) << price;
}

// Only the ladder's own doubles have a tick: the next double either side of a
// step, a value between steps and anything off the ladder answer -1.
TEST(vornPrices, LadderTickIsExact) {
    for (int tick = 0; tick < kLadderSize; ++tick) {
        const double price = LadderValue(tick);
        EXPECT_EQ(LadderTick(price), tick);
        // nextafter gives the adjacent double on each side, so LadderTick allows no tolerance at
        // all, unlike IsLadderPrice.
        EXPECT_EQ(LadderTick(std::nextafter(price, 0.0)), -1) << tick;
        EXPECT_EQ(LadderTick(std::nextafter(price, 2000.0)), -1) << tick;
        if (tick > 0) {
            EXPECT_EQ(LadderTick((price + LadderValue(tick - 1)) / 2), -1) << tick;
        }
    }
    // -0.0 is listed next to 0.0 because it compares equal to it while having a different bit
    // pattern.
    for (double price : {0.0, -0.0, -2.0, 1.0, 1001.0, std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity()})
        EXPECT_EQ(LadderTick(price), -1) << price;
}

// The percentage scales the price's distance above 1: back 3.0 with 10 gives 1 + 2 × 1.1 = 3.2,
// and lay gives 1 + 2 × 0.9 = 2.8. The result then snaps to the ladder, where 3.24 goes down to
// 3.2 for "back" but up to 3.25 for "bet". A back result past the ladder gives 0, and a lay result
// below 1.01 gives 1.01.
TEST(vornPrices, LtpPlusPercent) {
    struct Case {
        double price;
        double percent;
        const char* side;
        double expected;
    } cases[] = {
        {3.0, 10, "back", 3.2},
        {3.0, 10, "lay", 2.8},
        {10, 50, "back", 14.5},
        {10, 50, "lay", 5.5},
        {4.4, 25, "BACK", 5.2},
        {1.5, 90, "lay", 1.05},
        {5.0, 100, "lay", 1.01},
        {500, 200, "back", 0},
        {2.0, -200, "back", 0},
        {5.0, 99.9, "lay", 1.01},
        {3.0, 0, "back", 3.0},
        {3.0, 0, "lay", 3.0},
        {3.0, 10, "Back", 3.2},
        {3.0, 10, "LAY", 2.8},
        // Lower-cased "bet" begins with 'b': the back formula, then snapped upwards.
        {3.0, 10, "bet", 3.2},
        {3.0, 12, "bet", 3.25},
        {3.0, 12, "back", 3.2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LtpPlusPercent(c.price, c.percent, c.side), c.expected)
            << c.price << " " << c.percent << " " << c.side;
}

// Every thread waits on go, so their first calls into the ladder overlap. LadderFillCount must
// then read 1, and each thread's results must match the ladder exactly.
TEST(vornPricesThreads, TableIsBuiltOnceWhenFirstCallsRace) {
    // Run alone (as CTest does) this is the process's first use of the table.
    const int threadCount = 8;
    // ready counts the threads that have started, so go is set only once all of them are spinning.
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::vector<double>> seen(threadCount);
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i) {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            std::vector<double>& out = seen[i];
            // The three groups enter through different helpers, so any of them may be the one that
            // triggers the first fill.
            switch (i % 3) {
                case 0:
                    for (int t = 0; t < kLadderSize; ++t) out.push_back(LtpPlusTicks(1.01, t));
                    break;
                case 1:
                    // A ladder price snapped either way is itself, as is a price moved by 0 ticks
                    // or by 0 percent, so every list should equal the ladder.
                    for (int t = 0; t < kLadderSize; ++t) out.push_back(AsNearestLtp(LadderValue(t), "lay"));
                    break;
                default:
                    for (int t = 0; t < kLadderSize; ++t)
                        out.push_back(LtpPlusPercent(LadderValue(t), 0, "lay"));
            }
        });
    }
    while (ready.load() < threadCount) std::this_thread::yield();
    go = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(LadderFillCount(), 1);
    for (int i = 0; i < threadCount; ++i) {
        ASSERT_EQ(seen[i].size(), static_cast<size_t>(kLadderSize));
        for (int t = 0; t < kLadderSize; ++t)
            ASSERT_EQ(seen[i][t], LadderValue(t)) << "thread " << i << " tick " << t;
    }
}

// AppendLtp must add exactly AsLtp's text after what the string already holds, including the
// single space for NaN and infinity.
TEST(vornPrices, AppendLtpAddsTheTextOfAsLtp) {
    for (double price :
         {0.0, 1.01, 2.675, 3.998, 4.06, 19.99, 25.5, 999.999, -25.0, double(NAN), double(INFINITY)}) {
        std::string out = "x";
        AppendLtp(out, price);
        EXPECT_EQ(out, "x" + AsLtp(price)) << price;
    }
}
