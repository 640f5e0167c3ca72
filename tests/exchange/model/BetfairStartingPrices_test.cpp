/*
 * Checks how BetfairStartingPrices takes the stream's starting-price entries: the back and lay
 * ladders from "spb" and "spl", and the projected near and far prices from "spn" and "spf". Each
 * test parses a JSON object and uses feed to hand each member to the reader chosen by its key. It
 * then reads the ladders back as price-size pairs, or reads the projected prices.
 */
#include "exchange/model/BetfairStartingPrices.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "exchange/model/LadderTestSupport.h"

namespace {

using PriceSizes = std::vector<std::pair<double, double>>;

std::vector<bool> feed(BetfairStartingPrices& sp, const std::string& json) {
    return ladder_test::readEntries(json, [&](vornXMLNodeIterator& it) {
        if (it.first().compare("spb") == 0) return sp.fromJsonStreamStartingPriceBack(it);
        if (it.first().compare("spl") == 0) return sp.fromJsonStreamStartingPriceLay(it);
        if (it.first().compare("spn") == 0) return sp.fromJsonStreamNearPrice(it);
        // Any key other than the three above goes to the far-price reader.
        return sp.fromJsonStreamFarPrice(it);
    });
}

PriceSizes entries(const BetfairPriceTable<BetfairPriceVolume>& table) {
    PriceSizes out;
    for (const BetfairPriceVolume& entry : table) out.emplace_back(entry.price, entry.size);
    return out;
}

TEST(BetfairStartingPrices, SizesAreKeptUnconverted) {
    // With a rate of 1.25 registered, a size of 100 still reads back as 100.
    ladder_test::ScopedRate rate(1.25);
    BetfairStartingPrices sp;
    EXPECT_EQ(feed(sp, R"({"spl":[[5.0,100]]})"), std::vector<bool>{true});
    EXPECT_EQ(entries(sp.startingPriceLay()), (PriceSizes{{5.0, 100}}));
}

TEST(BetfairStartingPrices, ZeroKeepsNegativeRemovesAndPricesStaySorted) {
    BetfairStartingPrices sp;
    // A size of 0 replaces the level's size and keeps the level; a size of -1 removes it, and
    // removing the absent 7.0 still reports true.
    EXPECT_EQ(feed(sp, R"({"spl":[[5.0,100],[5.0,0]]})"), (std::vector<bool>{true, true}));
    EXPECT_EQ(entries(sp.startingPriceLay()), (PriceSizes{{5.0, 0}}));
    EXPECT_EQ(feed(sp, R"({"spl":[[5.0,-1],[7.0,-1]]})"), (std::vector<bool>{true, true}));
    EXPECT_TRUE(sp.startingPriceLay().empty());
    EXPECT_TRUE(sp.startingPriceLay().prices().empty());

    feed(sp, R"({"spb":[[6.0,10],[4.0,20]]})");
    // Back levels fed as 6.0 then 4.0 come back in ascending price order, and feeding the back
    // ladder leaves the lay ladder empty.
    EXPECT_EQ(sp.startingPriceBack().prices(), (std::vector<double>{4.0, 6.0}));
    EXPECT_TRUE(sp.startingPriceLay().empty());
}

TEST(BetfairStartingPrices, IncompleteOrMalformedEntriesChangeNothing) {
    BetfairStartingPrices sp;
    feed(sp, R"({"spb":[[6.0,10]]})");
    // A zero price, a 1e300 price, a null size or too few members is refused, unlike a zero size.
    EXPECT_EQ(
        feed(sp, R"({"spb":[[6.0],[],["Infinity",5],["NaN",5],[6.0,"NaN"],[0,5],[1e300,5],[6.0,null]]})"),
        std::vector<bool>(8, false));
    EXPECT_EQ(entries(sp.startingPriceBack()), (PriceSizes{{6.0, 10}}));
}

TEST(BetfairStartingPrices, ProjectedPricesWithoutProjectionAreZero) {
    BetfairStartingPrices sp;
    EXPECT_EQ(feed(sp, R"({"spn":3.45,"spf":4.1})"), (std::vector<bool>{true, true}));
    EXPECT_EQ(sp.nearPrice(), 3.45);
    EXPECT_EQ(sp.farPrice(), 4.1);

    // NaN and Infinity are accepted but stored as 0.
    EXPECT_EQ(feed(sp, R"({"spn":"NaN","spf":"Infinity"})"), (std::vector<bool>{true, true}));
    EXPECT_EQ(sp.nearPrice(), 0);
    EXPECT_EQ(sp.farPrice(), 0);

    feed(sp, R"({"spn":2.5,"spf":1e300})");
    EXPECT_EQ(sp.nearPrice(), 2.5);
    EXPECT_EQ(sp.farPrice(), 0);  // off the ladder's range

    // Not a price at all: refused, the held value stays.
    EXPECT_EQ(feed(sp, R"({"spn":"abc","spn":null,"spn":{"x":1}})"),
              (std::vector<bool>{false, false, false}));
    EXPECT_EQ(sp.nearPrice(), 2.5);
}

TEST(BetfairStartingPrices, ClearZeroesProjectionsAndKeepsLadders) {
    BetfairStartingPrices sp;
    feed(sp, R"({"spn":3.45,"spf":4.1,"spb":[[6.0,10]],"spl":[[5.0,3]]})");
    sp.clear();
    EXPECT_EQ(sp.nearPrice(), 0);
    EXPECT_EQ(sp.farPrice(), 0);
    EXPECT_EQ(entries(sp.startingPriceBack()), (PriceSizes{{6.0, 10}}));
    EXPECT_EQ(entries(sp.startingPriceLay()), (PriceSizes{{5.0, 3}}));
}

}  // namespace
