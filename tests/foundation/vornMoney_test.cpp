/*
 * Tests the money and number texts: AsDecimal and AsMoney with their zero, threshold, width,
 * grouping and CDATA options, AsThousands grouping, and the bet-size, bet and ladder forms with
 * their K and M bands. The last test rebuilds the bet and ladder texts from vornFormat output plus
 * comma grouping. It then compares each function and its Append form against that rebuild over
 * edge values and seeded random values with their decimal ties.
 */
#include "foundation/vornMoney.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "foundation/vornText.h"

TEST(vornMoney, AsDecimal) {
    struct Case {
        double value;
        bool twoDecimals;
        long threshold;
        bool spaceForZero;
        const char* text;
    } cases[] = {
        {0, true, -1, false, "0.00"},
        {0, false, -1, true, " "},
        {0, false, -1, false, "0"},
        {0, true, -1, true, " "},
        {1234.5, true, -1, false, "1234.50"},
        {1234.5, false, -1, false, "1234.5"},
        {1234.56, true, 999, false, "1234"},
        {998.996, true, 999, false, "999.00"},
        {-1234.567, true, -1, false, "-1234.57"},
        {1234.99, true, 1000, false, "1234"},
        {-0.5, true, -1, false, "-0.50"},
        {1.05, false, -1, false, "1.05"},
        {2.999, false, -1, false, "3"},
        {1.0, false, -1, false, "1"},
        {1.55, false, -1, false, "1.55"},
        {-1.5, false, -1, false, "-1.5"},
        {0.004, true, -1, false, "0.00"},
        {0.005, true, -1, false, "0.01"},
        {-0.004, true, -1, false, "-0.00"},
        {999, true, 999, false, "999"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AsDecimal(c.value, c.twoDecimals, c.threshold, c.spaceForZero), c.text)
            << c.value << " " << c.twoDecimals << " " << c.threshold;
}

// Even with twoDecimals set, 1e20 prints only its integer digits; for NaN and infinity only a
// non-empty text is required.
TEST(vornMoney, AsDecimalOfValuesBeyondTheIntegerPathsStaysDefined) {
    EXPECT_EQ(AsDecimal(1e20, true, -1, false), "100000000000000000000");
    EXPECT_EQ(AsDecimal(-1e20, true, -1, false), "-100000000000000000000");
    EXPECT_FALSE(AsDecimal(NAN, true, -1, false).empty());
    EXPECT_FALSE(AsDecimal(INFINITY, false, 1000, false).empty());
}

// Widths 5 and -10 show the currency while 0 and -4 do not, and -1 gives the integer part alone,
// ungrouped. Without decimals the fraction is dropped, not rounded, so -1234.9 shows -1,234 and
// 0.5 a single space; the minus precedes the currency and CDATA wraps the whole text.
TEST(vornMoney, AsMoney) {
    struct Case {
        double value;
        const char* currency;
        int width;
        bool commas, decimals, cdata;
        const char* text;
    } cases[] = {
        {1234.5, "$", 0, true, true, false, "1,234.50"},
        {12.5, "$", -10, false, true, false, "$12.50"},
        {12.5, "$", -4, false, true, false, "12.50"},
        {-1234.9, "", 5, true, false, false, "-1,234"},
        {0.5, "$", 5, false, false, false, " "},
        {0, "$", 5, false, true, false, " "},
        {-1234.5, "$", 5, true, true, true, "<![CDATA[-$1,234.50]]>"},
        {1234.5, "$", 5, true, true, false, "$1,234.50"},
        {1234.56, "$", -1, true, true, false, "1234"},
        {-12.5, "£", -10, false, true, false, "-£12.50"},
        {1234567.891, "", 5, true, true, false, "1,234,567.89"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AsMoney(c.value, c.currency, c.width, c.commas, c.decimals, c.cdata), c.text)
            << c.value << " width " << c.width;
}

// Only digits before the point are grouped, no comma follows a leading minus, and an empty text
// stays empty.
TEST(vornMoney, AsThousands) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"1234.5", "1,234.5"},
        {"-123", "-123"},
        {"-1234", "-1,234"},
        {"123456", "123,456"},
        {"1234567", "1,234,567"},
        {"", ""},
        {"12", "12"},
        {"123", "123"},
        {"-123456.789", "-123,456.789"},
        {".5", ".5"},
        {"1234.5678", "1,234.5678"},
    };
    for (const Case& c : cases) EXPECT_EQ(AsThousands(c.in), c.out) << c.in;
}

TEST(vornMoney, AsBetSize) {
    EXPECT_EQ(AsBetSize(2), "2.00");
    EXPECT_EQ(AsBetSize(-1.005), "-1.00");  // decided by the exact double
    EXPECT_EQ(AsBetSize(1234.567), "1234.57");
    EXPECT_EQ(AsBetSize(0), "0.00");
}

// Bands are chosen on the unrounded value: 99999.999 stays under 100000 and rounds to 100,000.00,
// and 999999 shows as 1,000.00K.
TEST(vornMoney, AsBetMoneyAtEachThreshold) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {0, "0.00"},
        {1234.5, "1,234.50"},
        {-123456.7, "-123,456.70"},
        {99999.99, "99,999.99"},
        {99999.999, "100,000.00"},
        {100000, "100.00K"},
        {999999, "1,000.00K"},
        {123456, "123.46K"},
        {1000000, "1.000M"},
        {1234567890, "1,234.568M"},
    };
    for (const Case& c : cases) EXPECT_EQ(AsBetMoney(c.value), c.text) << c.value;
}

// Values below 1 give nothing, and up to 999 the integer part is truncated. Thousands take two
// decimals below 10000, one below 100000 and none below a million, each band chosen before
// rounding, so 9999 gives 10.00K.
TEST(vornMoney, AsLadderMoneyAtEachThreshold) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {0.99, ""},
        {-5, ""},
        {0, ""},
        {1, "1"},
        {999.99, "999"},
        {1000, "1.00K"},
        {1234.5, "1.23K"},
        {9999, "10.00K"},
        {10000, "10.0K"},
        {12345, "12.3K"},
        {99999, "100.0K"},
        {100000, "100K"},
        {123456, "123K"},
        {999999, "1,000K"},
        {1000000, "1.000M"},
        {1234567, "1.235M"},
        {1e9, "1,000.000M"},
    };
    for (const Case& c : cases) EXPECT_EQ(AsLadderMoney(c.value), c.text) << c.value;
    EXPECT_EQ(AsLadderMoney(NAN), "");
}

// The money texts are printf's "%.Nf" texts (grouped, with a suffix): written
// without printf, they must still give printf's characters for every double,
// exact binary ties and values beyond the integer paths included. The append
// forms add the same characters to what the string holds.
TEST(vornMoney, TextsEqualPrintfAcrossMagnitudesAndTies) {
    // Commas go in every three digits leftwards from the point, so each insert leaves the
    // positions still to come unmoved; firstAllowed stops a comma after a minus, so -123456.70
    // gets one comma at 4 and stops since 1 is below 2.
    const auto grouped = [](std::string text) {
        size_t point = text.find('.');
        if (point == std::string::npos) point = text.size();
        const size_t firstAllowed = !text.empty() && text[0] == '-' ? 2 : 1;
        for (size_t at = point; at >= 3 && at - 3 >= firstAllowed; at -= 3) text.insert(at - 3, 1, ',');
        return text;
    };
    // NaN fails both comparisons and falls through to the M branch.
    const auto betMoney = [&](double v) {
        if (v < 100000) return grouped(vornFormat("%.2f", v));
        if (v < 1000000) return grouped(vornFormat("%.2f", v / 1000)) + "K";
        return grouped(vornFormat("%.3f", v / 1000000)) + "M";
    };
    const auto ladderMoney = [&](double v) {
        // The negated test also sends NaN to the empty text.
        if (!(v >= 1)) return std::string();
        if (v < 1000) return vornFormat("%d", static_cast<int>(v));
        if (v < 10000) return grouped(vornFormat("%.2f", v / 1000)) + "K";
        if (v < 100000) return grouped(vornFormat("%.1f", v / 1000)) + "K";
        if (v < 1000000) return grouped(vornFormat("%.0f", v / 1000)) + "K";
        return grouped(vornFormat("%.3f", v / 1000000)) + "M";
    };

    std::vector<double> values = {0.0,
                                  -0.0,
                                  0.005,
                                  0.015,
                                  0.125,
                                  0.375,
                                  -0.125,
                                  2.5,
                                  2.675,
                                  1.005,
                                  -1.005,
                                  999.5,
                                  9999.5,
                                  99999.995,
                                  99950,
                                  999500,
                                  1234.5,
                                  1e15 + 1,
                                  4503599627370497.5,
                                  1e22,
                                  1e300,
                                  -1e300,
                                  DBL_MAX,
                                  -DBL_MAX,
                                  DBL_MIN,
                                  5e-324,
                                  -5e-324,
                                  NAN,
                                  -NAN,
                                  INFINITY,
                                  -INFINITY};
    // A fixed seed makes every run test the same values.
    std::mt19937_64 random(20261212);
    for (int i = 0; i < 20000; ++i) {
        // Magnitudes spread evenly in exponent from 0.001 to 1e13, with a random sign.
        const double magnitude = std::pow(10.0, std::uniform_real_distribution<double>(-3, 13)(random));
        const double value = (random() & 1 ? -1 : 1) * magnitude;
        values.push_back(value);
        // On and near the decimal ties of zero to three decimals.
        for (double scale : {1.0, 10.0, 100.0, 1000.0}) {
            // The tie lies halfway between two multiples of 1/scale: 2.674 at scale 100 gives (267
            // + 0.5) / 100, the double nearest 2.675; its neighbours probe one step toward zero
            // and small relative nudges on either side.
            const double tie = (std::round(value * scale) + 0.5) / scale;
            values.push_back(tie);
            values.push_back(std::nextafter(tie, 0.0));
            values.push_back(tie * (1 + 1e-9));
            values.push_back(tie * (1 - 1e-12));
        }
    }
    for (double value : values) {
        // %.17g prints enough digits to name the failing double exactly.
        SCOPED_TRACE(vornFormat("%.17g", value));
        EXPECT_EQ(AsBetSize(value), vornFormat("%0.2f", value));
        EXPECT_EQ(AsBetMoney(value), betMoney(value));
        EXPECT_EQ(AsLadderMoney(value), ladderMoney(value));
        std::string appended = "x";
        AppendBetSize(appended, value);
        AppendBetMoney(appended, value);
        AppendLadderMoney(appended, value);
        EXPECT_EQ(appended, "x" + AsBetSize(value) + AsBetMoney(value) + AsLadderMoney(value));
    }
}
