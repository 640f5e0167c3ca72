/*
 * Checks how BetfairPriceVolume reads a stream price-size pair and writes its JSON forms. Each
 * pair case is wrapped in a one-member JSON object and parsed through the ladder test support. The
 * member's array goes to fromJsonStreamTupple, and the test compares the return value, the valid
 * flag and the stored numbers.
 */
#include "exchange/model/BetfairPriceVolume.h"

#include <gtest/gtest.h>

#include <string>

#include "exchange/model/LadderTestSupport.h"

namespace {

struct PairCase {
    const char* members;
    bool valid;
    double price;
    double size;
};

TEST(BetfairPriceVolume, StreamPairNeedsTwoFiniteNumbers) {
    // Members past the second are ignored, quoted numbers are read, and zero or negative sizes
    // pass; fewer than two members, NaN, Infinity, an overflowing 1e999 or a non-numeric member is
    // refused.
    const PairCase cases[] = {
        {"[2.5, 10]", true, 2.5, 10},
        {"[2.5, 10, 99]", true, 2.5, 10},
        {"[1000, -1]", true, 1000, -1},
        {"[3, 0]", true, 3, 0},
        {"[\"2.5\", \"7\"]", true, 2.5, 7},
        {"[2.5]", false, 0, 0},
        {"[]", false, 0, 0},
        {"[\"NaN\", 10]", false, 0, 0},
        {"[2.5, \"Infinity\"]", false, 0, 0},
        {"[2.5, 1e999]", false, 0, 0},
        {"[\"abc\", 10]", false, 0, 0},
        {"[null, 10]", false, 0, 0},
        {"[2.5, true]", false, 0, 0},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.members);
        BetfairPriceVolume pair;
        std::vector<bool> results = ladder_test::readEntries(std::string("{\"e\":[") + c.members + "]}",
                                                             [&](vornXMLNodeIterator& it) {
                                                                 // The root's only member is "e", whose value is the
                                                                 // case's array; the reader walks that array's
                                                                 // members.
                                                                 vornXMLNodeIterator members(it.second());
                                                                 return pair.fromJsonStreamTupple(members);
                                                             });
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0], c.valid);
        EXPECT_EQ(pair.valid, c.valid);
        if (c.valid) {
            EXPECT_EQ(pair.price, c.price);
            EXPECT_EQ(pair.size, c.size);
        }
    }
}

TEST(BetfairPriceVolume, JsonForms) {
    EXPECT_EQ(BetfairPriceVolume(2.5, 10).asJson(), R"({ "price": "2.50", "volume": "10.00" })");
    EXPECT_EQ(BetfairPriceVolume(25.5, 1234.567).asJson(), R"({ "price": "25", "volume": "1234.57" })");
    EXPECT_EQ(BetfairPriceVolume(5.5, 5.4).asToJson(), R"({ "toLayPrice": "5.5", "toBackPrice": "5.4" })");
    // A zero price is written as a single space, while the size keeps two decimals.
    EXPECT_EQ(BetfairPriceVolume(0, 3.0).asSlJson(), R"({ "slLayPrice": " ", "slBackPrice": "3.00" })");
}

}  // namespace
