/*
 * Unit tests for BetfairExchangePrices, driven by JSON stream entries through the ladder_test
 * helpers. They check the ten best levels, the price-keyed tables, exchange-rate conversion, the
 * clear and zap resets, and the ladder and grid JSON that pages read. LadderTest turns off repeats
 * so that each delta carries a change once. PagesLadderTest pins vornClock and steps it to test
 * the repeat and whole-ladder windows. Every test that expects a nonzero weight calls
 * getGridChanges before it reads layWeight or backWeight.
 */
#include "exchange/model/BetfairExchangePrices.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "exchange/model/LadderTestSupport.h"
#include "foundation/vornClock.h"

using ladder_test::ScopedRate;

namespace {

using PriceSizes = std::vector<std::pair<double, double>>;

// Feeds every member of `json` to its reader (no lock, no zap) and returns the results.
std::vector<bool> feed(BetfairExchangePrices& prices, const std::string& json) {
    // The entry reader also takes a starting-price target. These tests only inspect the exchange
    // ladder, so that target is discarded.
    BetfairStartingPrices unused;
    // readEntries calls the lambda once per member of the object and collects the answers in
    // order. A test can therefore compare the reader's verdicts and the resulting tables
    // separately.
    return ladder_test::readEntries(
        json, [&](vornXMLNodeIterator& it) { return ladder_test::applyEntry(it, false, prices, unused); });
}

// Flattens the level list into price/size pairs so that a whole list compares in one EXPECT_EQ.
// Level numbers are checked on their own.
PriceSizes levels(const std::vector<BestAvailPrice>& list) {
    PriceSizes out;
    for (const BestAvailPrice& level : list) out.emplace_back(level.price, level.size);
    return out;
}

// Tables iterate in ascending price order, so the expected vectors below are written sorted by
// price.
template <typename Table>
PriceSizes entries(const Table& table) {
    PriceSizes out;
    for (const auto& entry : table) out.emplace_back(entry.price, entry.size);
    return out;
}

// The delta when nothing is recorded. "hedge" echoes the argument given to getLadderChanges, which
// is "[]" in most tests.
const char* const kNoChanges = R"({ "lays": [], "backs": [], "tvs": [], "hedge": [] })";

class LadderTest : public ::testing::Test {
protected:
    // The cases check what one delta records: each change once.
    LadderTest() { prices.repeatChangesForMs(-1); }

    // Declared before prices, so the rate of 1 is in place when the ladder is built. JSON sizes
    // then appear unconverted in the tables.
    ScopedRate rate{1.0};
    BetfairExchangePrices prices;
};

// ---- ten best levels ------------------------------------------------------

struct LevelCase {
    // Spliced into {"batb":[ ... ]}, so it is the only entry the second feed applies.
    const char* entry;  // one "batb" entry applied to the five-level start
    bool result;
    // Always ten pairs, because the list keeps ten slots even when levels are empty.
    PriceSizes expected;  // levels 0..9 afterwards
};

// Five back levels set by the case's first feed, then five empty slots.
const PriceSizes kStartLevels = {{2.0, 10}, {1.99, 20}, {1.98, 30}, {1.97, 40}, {1.96, 50},
                                 {0, 0},    {0, 0},     {0, 0},     {0, 0},     {0, 0}};

// Copies the start and overwrites the listed levels. For example, {{2,{3.5,20}}} leaves levels 0,
// 1 and 3–9 as they start and sets level 2 to (3.5, 20).
PriceSizes startWith(std::vector<std::pair<int, std::pair<double, double>>> changes) {
    PriceSizes out = kStartLevels;
    for (auto& change : changes) out[change.first] = change.second;
    return out;
}

// Zeroes every slot from level through 9. For example, emptiedFrom(2) keeps only 2.0 and 1.99.
PriceSizes emptiedFrom(int level) {
    PriceSizes out = kStartLevels;
    for (int i = level; i < 10; ++i) out[i] = {0, 0};
    return out;
}

TEST_F(LadderTest, BestAvailableEntriesSetOrEmptyLevels) {
    // An empty size at a level clears that level and every level after it; 0, 0.001 and negative
    // sizes count as empty, but 0.0011 does not. Levels outside 0–9 answer true yet change
    // nothing, and 2.7 acts as level 2. Non-numbers, NaN/Infinity strings, overflow, prices
    // outside (1.005, 1000] and sizes of 1e11 are skipped.
    const std::vector<LevelCase> cases = {
        {"[2, 3.5, 0]", true, emptiedFrom(2)},
        {"[0, 3.5, 0.001]", true, emptiedFrom(0)},
        {"[0, 3.5, 0.0011]", true, startWith({{0, {3.5, 0.0011}}})},
        {"[3, 1.5, -4]", true, emptiedFrom(3)},
        {"[12, 3.5, 0]", true, kStartLevels},
        {"[-1, 3.5, 20]", true, kStartLevels},
        {"[1e300, 3.5, 20]", true, kStartLevels},
        {"[2.7, 3.5, 20]", true, startWith({{2, {3.5, 20}}})},
        {"[9, 1000, 1]", true, startWith({{9, {1000, 1}}})},
        // applied, but more than three members
        {"[0, 2.5, 10, 99]", false, startWith({{0, {2.5, 10}}})},
        {"[0, 2.5]", false, kStartLevels},
        {"[]", false, kStartLevels},
        // malformed or absurd: skipped
        {"[\"x\", 2.5, 10]", false, kStartLevels},
        {"[0, \"NaN\", 10]", false, kStartLevels},
        {"[0, 2.5, \"Infinity\"]", false, kStartLevels},
        {"[0, 2.5, 1e400]", false, kStartLevels},
        {"[\"NaN\", 2.5, 0]", false, kStartLevels},
        {"[0, null, 10]", false, kStartLevels},
        {"[0, 2.5, true]", false, kStartLevels},
        {"[0, {\"a\": 1}, 10]", false, kStartLevels},
        {"[0, 0, 10]", false, kStartLevels},
        {"[0, -2.5, 10]", false, kStartLevels},
        {"[0, 1.005, 10]", false, kStartLevels},
        {"[0, 1001, 10]", false, kStartLevels},
        {"[0, 2.5, 1e11]", false, kStartLevels},
    };
    // A fresh ladder per case keeps one case's changes out of the next.
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.entry);
        BetfairExchangePrices ladder;
        feed(ladder, R"({"batb":[[0,2.0,10],[1,1.99,20],[2,1.98,30],[3,1.97,40],[4,1.96,50]]})");
        std::vector<bool> results = feed(ladder, std::string("{\"batb\":[") + c.entry + "]}");
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0], c.result);
        EXPECT_EQ(levels(ladder.bestAvailableToBack()), c.expected);
        // Level fields keep their slot index even after a clearing entry zeroes the price and
        // size.
        for (int i = 0; i < 10; ++i) EXPECT_EQ(ladder.bestAvailableToBack()[i].level, i);
        // The lay list exists, because the back entry created both lists, but no lay entry touched
        // it.
        EXPECT_EQ(levels(ladder.bestAvailableToLay()), PriceSizes(10, {0, 0}));
    }
}

TEST_F(LadderTest, FirstBestAvailableEntryCreatesBothLevelLists) {
    EXPECT_FALSE(prices.hasBestAvailable());
    // An empty batl member answers false but still creates both ten-slot lists.
    EXPECT_EQ(feed(prices, R"({"batl":[]})"), std::vector<bool>{false});
    EXPECT_TRUE(prices.hasBestAvailable());
    EXPECT_EQ(feed(prices, R"({"batl":[[1,3.5,20]]})"), std::vector<bool>{true});
    PriceSizes expected(10, {0, 0});
    expected[1] = {3.5, 20};
    EXPECT_EQ(levels(prices.bestAvailableToLay()), expected);
    EXPECT_EQ(levels(prices.bestAvailableToBack()), PriceSizes(10, {0, 0}));
}

// ---- best display levels --------------------------------------------------

TEST_F(LadderTest, BestDisplayEntriesAreKeyedByPrice) {
    // bdatb entries carry a level, yet the table is keyed and sorted by price. Here levels 1, 0, 2
    // end up as 1.98, 2.0, 2.02.
    EXPECT_EQ(feed(prices, R"({"bdatb":[[1,2.0,50],[0,2.02,10],[2,1.98,5]]})"),
              (std::vector<bool>{true, true, true}));
    EXPECT_EQ(entries(prices.bestDisplayAvailableToBack()), (PriceSizes{{1.98, 5}, {2.0, 50}, {2.02, 10}}));

    // A held price takes the new level and size; its price stays.
    feed(prices, R"({"bdatb":[[3,2.0,70]]})");
    // find answers nullptr for an absent price, hence the ASSERT before dereferencing.
    const BestAvailPrice* held = prices.bestDisplayAvailableToBack().find(2.0);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->level, 3);
    EXPECT_EQ(held->size, 70);

    // Size 0 (or 0.001) removes the price; an unknown price changes nothing.
    EXPECT_EQ(feed(prices, R"({"bdatb":[[0,2.0,0],[0,1.98,0.001],[0,3.0,0],[9,0,0]]})"),
              (std::vector<bool>{true, true, true, true}));
    // 2.0 and 1.98 are removed, 3.0 was never held, and [9,0,0] has price 0. All four answer true,
    // and only 2.02 remains.
    EXPECT_EQ(entries(prices.bestDisplayAvailableToBack()), (PriceSizes{{2.02, 10}}));

    // Applied even with a fourth member, which makes the reader answer false.
    EXPECT_EQ(feed(prices, R"({"bdatl":[[0,2.5,10,99],[],[0,"NaN",4],[1,2.6]]})"),
              (std::vector<bool>{false, false, false, false}));
    // Only the four-member entry is applied. The empty, NaN and two-member entries change nothing,
    // and the back table is untouched.
    EXPECT_EQ(entries(prices.bestDisplayAvailableToLay()), (PriceSizes{{2.5, 10}}));
    EXPECT_EQ(entries(prices.bestDisplayAvailableToBack()), (PriceSizes{{2.02, 10}}));
}

// ---- full ladders and traded volume ---------------------------------------

TEST_F(LadderTest, FullLadderKeepsSortedPricesAndFirstChangeOrder) {
    // The repeated 2.5 takes the later size 7. The table sorts by price, while the delta below
    // lists prices in the order they first changed: 2.50, then 2.40.
    EXPECT_EQ(feed(prices, R"({"atb":[[2.5,10],[2.4,5],[2.5,7]]})"), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(entries(prices.availableToBack()), (PriceSizes{{2.4, 5}, {2.5, 7}}));
    // prices() gives the held keys in the same ascending order as iteration.
    EXPECT_EQ(prices.availableToBack().prices(), (std::vector<double>{2.4, 2.5}));
    EXPECT_EQ(
        prices.getLadderChanges("[]"),
        R"({ "lays": [], "backs": [{ "price": "2.50", "volume": "7" },{ "price": "2.40", "volume": "5" }], )"
        R"("tvs": [], "hedge": [] })");
}

TEST_F(LadderTest, ZeroSizeKeepsPriceAndNegativeSizeRemovesIt) {
    feed(prices, R"({"atb":[[2.5,10],[2.6,4]]})");
    // Draining the first delta leaves only the second feed's changes recorded.
    prices.getLadderChanges("[]");

    // A size of 0 keeps 2.5 with zero size. Size -1 removes 2.6, and -1 on the never-held 3.0
    // leaves the table as it was.
    EXPECT_EQ(feed(prices, R"({"atb":[[2.5,0],[2.6,-1],[3.0,-1]]})"), (std::vector<bool>{true, true, true}));
    // A kept zero size and a removal both show as an empty volume in the delta.
    EXPECT_EQ(entries(prices.availableToBack()), (PriceSizes{{2.5, 0}}));
    // Every valid pair is recorded, the never-held 3.0 too.
    EXPECT_EQ(
        prices.getLadderChanges("[]"),
        R"({ "lays": [], "backs": [{ "price": "2.50", "volume": "" },{ "price": "2.60", "volume": "" },)"
        R"({ "price": "3.00", "volume": "" }], "tvs": [], "hedge": [] })");
}

TEST_F(LadderTest, MalformedLadderEntriesAreSkippedWithoutRecord) {
    feed(prices, R"({"atb":[[2.5,10]],"trd":[[2.5,3]]})");
    prices.getLadderChanges("[]");
    // Each entry fails for one reason: too few members, a non-number or nested value,
    // NaN/Infinity, overflow, a price of 0, negative or out of range, or a size of ±1e11. [1000.5,
    // -1] shows that a removal is refused too when the price is out of range.
    const char* const bad[] = {
        R"([2.5])",           R"([])",           R"(["x", 4])",    R"([2.5, "x"])",
        R"([null, 4])",       R"([2.5, false])", R"(["NaN", 4])",  R"([2.5, "NaN"])",
        R"(["Infinity", 4])", R"([2.5, 1e400])", R"([0, 4])",      R"([-2.5, 4])",
        R"([1e300, 4])",      R"([1000.5, -1])", R"([2.5, 1e11])", R"([2.5, -1e11])",
        R"([2.5, {"p": 4}])", R"([[2.5], 4])",
    };
    for (const char* entry : bad) {
        SCOPED_TRACE(entry);
        // Both full-ladder sides and traded volume use the same pair reader, so each bad entry is
        // tried under all three keys.
        for (const char* key : {"atb", "atl", "trd"}) {
            std::vector<bool> results = feed(prices, std::string("{\"") + key + "\":[" + entry + "]}");
            ASSERT_EQ(results.size(), 1u);
            EXPECT_FALSE(results[0]) << key;
        }
    }
    EXPECT_EQ(entries(prices.availableToBack()), (PriceSizes{{2.5, 10}}));
    EXPECT_TRUE(prices.availableToLay().empty());
    EXPECT_EQ(entries(prices.tradedVolume()), (PriceSizes{{2.5, 3}}));
    // Refused entries leave no trace in the next delta.
    EXPECT_EQ(prices.getLadderChanges("[]"), kNoChanges);

    // Members after the second are ignored; a quoted number reads as the number.
    EXPECT_EQ(feed(prices, R"({"atl":[[2.5,10,99],["3.5","7"]]})"), (std::vector<bool>{true, true}));
    // Unlike the best-level readers, the pair reader answers true with a third member. The quoted
    // "3.5" and "7" are stored as numbers.
    EXPECT_EQ(entries(prices.availableToLay()), (PriceSizes{{2.5, 10}, {3.5, 7}}));
}

// ---- exchange rate ----------------------------------------------------------

TEST(LadderExchangeRate, SizesAreConvertedOnceWhenRead) {
    // At rate 1.25, every kind of entry converts when read: 100 becomes 125, 8 becomes 10, and 40
    // becomes 50.
    ScopedRate rate(1.25);
    BetfairExchangePrices prices;
    EXPECT_EQ(prices.getExchangeRate(), 1.25);
    feed(prices, R"({"atl":[[3.0,100]],"trd":[[3.0,8]],"batb":[[0,2.0,40]],"bdatl":[[0,3.0,100]]})");
    EXPECT_EQ(entries(prices.availableToLay()), (PriceSizes{{3.0, 125}}));
    EXPECT_EQ(entries(prices.tradedVolume()), (PriceSizes{{3.0, 10}}));
    EXPECT_EQ(prices.bestAvailableToBack()[0].size, 50);
    EXPECT_EQ(entries(prices.bestDisplayAvailableToLay()), (PriceSizes{{3.0, 125}}));

    // A later rate does not touch stored sizes, nor the ladder's own rate.
    ladder_test::testRate().store(2.0);
    feed(prices, R"({"atl":[[3.5,100]]})");
    EXPECT_EQ(entries(prices.availableToLay()), (PriceSizes{{3.0, 125}, {3.5, 125}}));
}

TEST(LadderExchangeRate, UnknownRateIsAskedAgainAtEachConversion) {
    // With no provider the rate is unknown. getExchangeRate answers 0, and sizes are stored as 0.
    setBetfairExchangeRateProvider(nullptr);
    BetfairExchangePrices prices;
    EXPECT_EQ(prices.getExchangeRate(), 0);
    feed(prices, R"({"atb":[[2.5,10]],"batb":[[0,2.5,10]]})");
    EXPECT_EQ(entries(prices.availableToBack()), (PriceSizes{{2.5, 0}}));
    // A level with a price and no converted size stays out of the grid.
    EXPECT_EQ(prices.bestAvailableToBack()[0].price, 2.5);
    EXPECT_EQ(prices.getGridChanges(), R"({ "bestBacks": [], "bestLays": []})");

    {
        // A negative answer leaves the rate unknown, so the 2.6 size is still stored as 0.
        ScopedRate unusable(-3);  // a negative (or NaN) answer counts as unknown
        feed(prices, R"({"atb":[[2.6,10]]})");
        EXPECT_EQ(prices.availableToBack().find(2.6)->size, 0);
    }
    ScopedRate rate(1.5);
    // Once 1.5 is usable, the re-fed 2.5 becomes 15. 2.6 keeps its 0 because stored sizes are not
    // converted again.
    feed(prices, R"({"atb":[[2.5,10]]})");
    EXPECT_EQ(entries(prices.availableToBack()), (PriceSizes{{2.5, 15}, {2.6, 0}}));
    EXPECT_EQ(prices.getExchangeRate(), 1.5);
}

// ---- resets -------------------------------------------------------------------

TEST_F(LadderTest, ClearEmptiesLaddersButKeepsRecordedChanges) {
    // All seven keys are fed, so clear has every table and both level lists to reset.
    feed(prices,
         R"({"atb":[[2.5,10]],"atl":[[2.6,5]],"trd":[[2.5,1]],"batb":[[0,2.5,10]],"batl":[[0,2.6,5]],)"
         R"("bdatb":[[0,2.5,10]],"bdatl":[[0,2.6,5]]})");
    // Weights are computed here. Without this call, layWeight would not be nonzero before clear.
    prices.getGridChanges();
    EXPECT_GT(prices.layWeight(), 0);

    // Unlike zap, clear empties the level lists outright (no ten zero slots) and zeroes both
    // weights.
    prices.clear();
    EXPECT_TRUE(prices.bestAvailableToBack().empty());
    EXPECT_TRUE(prices.bestAvailableToLay().empty());
    EXPECT_FALSE(prices.hasBestAvailable());
    EXPECT_TRUE(prices.availableToBack().empty());
    EXPECT_TRUE(prices.availableToLay().empty());
    EXPECT_TRUE(prices.tradedVolume().empty());
    EXPECT_TRUE(prices.bestDisplayAvailableToBack().empty());
    EXPECT_TRUE(prices.bestDisplayAvailableToLay().empty());
    EXPECT_EQ(prices.backWeight(), 0);
    EXPECT_EQ(prices.layWeight(), 0);
    // Every full-ladder and traded price that clear removed is recorded with an empty volume. The
    // best and display lists do not appear in this delta.
    EXPECT_EQ(
        prices.getLadderChanges("[]"),
        R"({ "lays": [{ "price": "2.60", "volume": "" }], "backs": [{ "price": "2.50", "volume": "" }], )"
        R"("tvs": [{ "price": "2.50", "volume": "" }], "hedge": [] })");
}

TEST_F(LadderTest, ZapResetsLevelsAndTablesButKeepsWeights) {
    feed(prices, R"({"atb":[[2.5,10]],"trd":[[2.5,1]],"batb":[[0,2.5,10],[1,2.4,3]],"batl":[[0,2.6,5]],)"
                 R"("bdatl":[[0,2.6,5]]})");
    prices.getGridChanges();
    double layWeight = prices.layWeight();
    ASSERT_GT(layWeight, 0);

    // zap resets both level lists to ten zero slots and empties the tables. It leaves the weights
    // computed by the last getGridChanges unchanged.
    prices.zapBestAvailable();
    EXPECT_EQ(levels(prices.bestAvailableToBack()), PriceSizes(10, {0, 0}));
    EXPECT_EQ(levels(prices.bestAvailableToLay()), PriceSizes(10, {0, 0}));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(prices.bestAvailableToBack()[i].level, i);
    EXPECT_TRUE(prices.availableToBack().empty());
    EXPECT_TRUE(prices.tradedVolume().empty());
    EXPECT_TRUE(prices.bestDisplayAvailableToLay().empty());
    EXPECT_EQ(prices.layWeight(), layWeight);
}

// A new full image replaces the ladders: every cell the page shows from the old
// image and the new one lacks is in the next delta with an empty volume, so the
// page clears exactly those cells. The market's image reset (clear) and the
// runner's (zap) both count.
TEST_F(LadderTest, NewImageRecordsEveryPriceItRemovesForTheNextDelta) {
    // The image is applied alone in one pass and after clear in the other. The two passes must
    // record the same delta.
    for (bool marketReset : {false, true}) {
        SCOPED_TRACE(marketReset ? "clear, then image" : "image zap");
        BetfairExchangePrices ladder;
        // Repeats are off, as in the fixture, so the last check can expect an empty second delta.
        ladder.repeatChangesForMs(-1);
        BetfairStartingPrices unused;
        const auto image = [&](const std::string& json) {
            ladder_test::readEntries("{\"rc\":" + json + "}", [&](vornXMLNodeIterator& it) {
                // true marks each runner change as an image. The answer counts as success when the
                // helper reports more than zero.
                return ladder_test::applyRunnerChange(it.second(), true, ladder, unused) > 0;
            });
        };
        image(R"({"atb":[[2.0,50],[2.1,5]],"atl":[[2.2,7],[2.3,8]],"trd":[[2.1,100],[2.2,40]],)"
              R"("batb":[[0,2.1,5],[1,2.0,50]],"batl":[[0,2.2,7],[1,2.3,8]]})");
        // Draining both outputs leaves only the second image's effect to check.
        ladder.getLadderChanges("[]");
        ladder.getGridChanges();

        if (marketReset) ladder.clear();
        // The second image lacks 2.0 back, 2.3 lay and 2.1 traded. Each of these must come back
        // with an empty volume, next to the cells that gained new sizes.
        image(R"({"atb":[[2.1,6]],"atl":[[2.2,7]],"trd":[[2.2,45]],"batb":[[0,2.1,6]],"batl":[[0,2.2,7]]})");
        EXPECT_EQ(
            ladder.getLadderChanges("[]"),
            R"({ "lays": [{ "price": "2.20", "volume": "7" },{ "price": "2.30", "volume": "" }], )"
            R"("backs": [{ "price": "2.00", "volume": "" },{ "price": "2.10", "volume": "6" }], )"
            R"("tvs": [{ "price": "2.10", "volume": "" },{ "price": "2.20", "volume": "45" }], "hedge": [] })");
        // The grid shows only the new best levels. Level 1 from the first image (2.0 and 2.3) is
        // gone.
        EXPECT_EQ(ladder.getGridChanges(), R"({ "bestBacks": [{ "price": "2.10", "amount": "6" }], )"
                                           R"("bestLays": [{ "price": "2.20", "amount": "7" }]})");
        // With repeats off, the image's removals are reported only once.
        EXPECT_EQ(ladder.getLadderChanges("[]"), kNoChanges);
    }
}

// ---- ladder delta JSON ----------------------------------------------------------

TEST_F(LadderTest, LadderDeltaWithoutChanges) {
    // A fresh ladder has recorded nothing, so every side is empty.
    EXPECT_EQ(prices.getLadderChanges("[]"), kNoChanges);
}

TEST_F(LadderTest, LadderDeltaListsChangedAndRemovedPricesOnce) {
    feed(prices, R"({"atl":[[2.52,40]]})");
    prices.getLadderChanges("[]");

    // 2.5 is set twice and 2.52 is removed. Each appears once, in first-change order, with the
    // removal's volume empty.
    feed(prices, R"({"atl":[[2.5,150],[2.52,-1],[2.5,150]]})");
    EXPECT_EQ(prices.getLadderChanges("[]"),
              R"({ "lays": [{ "price": "2.50", "volume": "150" },{ "price": "2.52", "volume": "" }], )"
              R"("backs": [], "tvs": [], "hedge": [] })");
    EXPECT_EQ(prices.getLadderChanges("[]"), kNoChanges);
}

TEST_F(LadderTest, LadderDeltaShowsEachSideAndCurrentSizes) {
    // The object repeats "atb", and both members are applied, so the later size 30 is what the
    // delta shows.
    feed(prices,
         R"({"atb":[[4.1,20]],"atl":[[4.1,1234.5]],"trd":[[4.1,2500000],[25.5,3]],"atb":[[4.1,30]]})");
    // A non-"[]" hedge argument is copied verbatim as the "hedge" value. Volumes of 1234.5 and
    // 2500000 print abbreviated as "1.23K" and "2.500M".
    EXPECT_EQ(
        prices.getLadderChanges(R"({ "4.1": "x" })"),
        R"({ "lays": [{ "price": "4.1", "volume": "1.23K" }], "backs": [{ "price": "4.1", "volume": "30" }], )"
        R"("tvs": [{ "price": "4.1", "volume": "2.500M" },{ "price": "25", "volume": "3" }], )"
        R"("hedge": { "4.1": "x" } })");
}

// ---- deltas for several pages -------------------------------------------------------

// Pages cannot be told apart: each delta repeats every cell changed within the
// repeat window (from the poll that first carried it), and after a page read
// the meta the deltas of the window carry the whole ladder, with the cells
// recently removed emptied.
class PagesLadderTest : public ::testing::Test {
protected:
    // Pinning the clock at kStart makes every window boundary below exact.
    PagesLadderTest() { vornClock::setNow(kStart); }
    // Returning to real time keeps the pinned clock out of later tests.
    ~PagesLadderTest() override { vornClock::useRealTime(); }

    static constexpr int64_t kStart = 1900000000;
    ScopedRate rate{1.0};
    BetfairExchangePrices prices;
};

TEST_F(PagesLadderTest, EveryDeltaRepeatsTheCellsOfTheWindow) {
    // The static_assert below ties the window to a page polling once a minute.
    constexpr int64_t window = BetfairExchangePrices::kRepeatMs;
    static_assert(window >= 60000, "a page polling once a minute must see every change");
    const char* const back25 = R"({ "lays": [], "backs": [{ "price": "2.50", "volume": "10" }], "tvs": [], "hedge": [] })";
    feed(prices, R"({"atb":[[2.5,10]]})");
    EXPECT_EQ(prices.getLadderChanges("[]"), back25);
    // A second read at the same moment gets the same cell, because repeats are on in this fixture.
    EXPECT_EQ(prices.getLadderChanges("[]"), back25);  // a second page, the same moment

    vornClock::advanceMs(1000);
    feed(prices, R"({"atl":[[3.0,4]],"trd":[[2.5,7]]})");
    const char* const both = R"({ "lays": [{ "price": "3.00", "volume": "4" }], )"
                             R"("backs": [{ "price": "2.50", "volume": "10" }], )"
                             R"("tvs": [{ "price": "2.50", "volume": "7" }], "hedge": [] })";
    // At +1000 ms, the two new cells join 2.50 back, which is still inside its window.
    EXPECT_EQ(prices.getLadderChanges("[]"), both);
    // A page that last polled just before the first change, a whole window ago.
    vornClock::advanceMs(window - 1000);
    // At exactly +window, 2.50 back (first carried at 0) is still repeated, so the boundary is
    // inclusive.
    EXPECT_EQ(prices.getLadderChanges("[]"), both);
    // 2.50 to back was first carried just over a window ago; a change starts its window again.
    vornClock::advanceMs(1);
    // At window+1 ms, 2.50 back drops out. The lay and traded cells, first carried at +1000, stay.
    EXPECT_EQ(prices.getLadderChanges("[]"), R"({ "lays": [{ "price": "3.00", "volume": "4" }], "backs": [], )"
                                             R"("tvs": [{ "price": "2.50", "volume": "7" }], "hedge": [] })");
    vornClock::advanceMs(1000);
    // Now the lay and traded cells are window+1 ms old, so nothing is left.
    EXPECT_EQ(prices.getLadderChanges("[]"), kNoChanges);
    feed(prices, R"({"atb":[[2.5,-1]]})");
    const char* const removed = R"({ "lays": [], "backs": [{ "price": "2.50", "volume": "" }], "tvs": [], "hedge": [] })";
    EXPECT_EQ(prices.getLadderChanges("[]"), removed);
    vornClock::advanceMs(window);
    // A removal repeats for the same inclusive window as a change.
    EXPECT_EQ(prices.getLadderChanges("[]"), removed);
    vornClock::advanceMs(1);
    EXPECT_EQ(prices.getLadderChanges("[]"), kNoChanges);
}

// Both windows run on the steady count: the wall clock stepping either way (a
// time correction) neither ends a repeat early nor keeps it longer.
TEST_F(PagesLadderTest, AWallClockStepMovesNoWindow) {
    const char* const back25 = R"({ "lays": [], "backs": [{ "price": "2.50", "volume": "10" }], "tvs": [], "hedge": [] })";
    feed(prices, R"({"atb":[[2.5,10]]})");
    EXPECT_EQ(prices.getLadderChanges("[]"), back25);
    // Wall steps of one hour forward, two hours back and a day forward do not end the repeat,
    // which still carries 2.50 back.
    for (int64_t step : {3600, -7200, 3600 * 24}) {
        vornClock::stepWall(step);
        EXPECT_EQ(prices.getLadderChanges("[]"), back25) << step;
    }
    // This starts the whole-ladder window. The wall step right after it must not lengthen or
    // shorten that window either.
    prices.sendWholeLadder();
    vornClock::stepWall(-3600);
    EXPECT_EQ(prices.getLadderChanges("[]"), back25);
    // Past the whole-ladder window the result is the same cell. This ladder holds only that cell,
    // so the delta cannot tell the two windows apart.
    vornClock::advanceMs(BetfairExchangePrices::kWholeLadderMs + 1);
    EXPECT_EQ(prices.getLadderChanges("[]"), back25) << "the whole ladder is this one cell";
    vornClock::advanceMs(BetfairExchangePrices::kRepeatMs);
    vornClock::stepWall(-3600 * 24);
    // After a further full repeat window, a day's backward wall step does not revive the cell.
    EXPECT_EQ(prices.getLadderChanges("[]"), kNoChanges);
}

TEST_F(PagesLadderTest, AfterTheMetaTheDeltasOfTheWindowCarryTheWholeLadder) {
    feed(prices, R"({"atb":[[2.5,10],[2.4,5],[2.6,3]],"atl":[[3.0,4]],"trd":[[2.5,7]]})");
    prices.getLadderChanges("[]");
    // Moving past the repeat window drops the first feed's cells, so only the 2.6 removal is
    // recorded afterward.
    vornClock::advanceMs(BetfairExchangePrices::kRepeatMs + 1000);
    feed(prices, R"({"atb":[[2.6,-1]]})");
    const char* const removed = R"({ "lays": [], "backs": [{ "price": "2.60", "volume": "" }], "tvs": [], "hedge": [] })";
    EXPECT_EQ(prices.getLadderChanges("[]"), removed);

    prices.sendWholeLadder();
    // The whole ladder holds every cell still present, sorted by price on each side. The recently
    // removed 2.60 is also included, emptied.
    const char* const whole = R"({ "lays": [{ "price": "3.00", "volume": "4" }], )"
                              R"("backs": [{ "price": "2.40", "volume": "5" },{ "price": "2.50", "volume": "10" },)"
                              R"({ "price": "2.60", "volume": "" }], )"
                              R"("tvs": [{ "price": "2.50", "volume": "7" }], "hedge": [] })";
    EXPECT_EQ(prices.getLadderChanges("[]"), whole);
    vornClock::advanceMs(BetfairExchangePrices::kWholeLadderMs);
    // The whole-ladder window is inclusive at kWholeLadderMs.
    EXPECT_EQ(prices.getLadderChanges("[]"), whole);
    vornClock::advanceMs(1);
    // One ms later, only the repeat window's 2.60 removal remains.
    EXPECT_EQ(prices.getLadderChanges("[]"), removed) << "the repeat window goes on";
    vornClock::advanceMs(BetfairExchangePrices::kRepeatMs);
    EXPECT_EQ(prices.getLadderChanges("[]"), kNoChanges);
}

// ---- grid and weight of money -----------------------------------------------------

TEST_F(LadderTest, GridListsLevelsWithPriceAndSize) {
    EXPECT_EQ(prices.getGridChanges(), R"({ "bestBacks": [], "bestLays": []})");
    // Level 2 is never set, so the grid skips it. Level 3's 0.5 size prints an empty amount, and
    // 1500 prints as "1.50K".
    feed(prices, R"({"batb":[[0,2.0,100],[1,1.99,50],[3,1.97,0.5]],"batl":[[0,2.02,1500]]})");
    EXPECT_EQ(prices.getGridChanges(),
              R"({ "bestBacks": [{ "price": "2.00", "amount": "100" }, { "price": "1.99", "amount": "50" }, )"
              R"({ "price": "1.97", "amount": "" }], "bestLays": [{ "price": "2.02", "amount": "1.50K" }]})");
}

struct WeightCase {
    const char* name;
    // Spliced between braces as the only members of one feed.
    const char* levels;  // batb / batl members
    double layWeight;
    double backWeight;
};

TEST_F(LadderTest, WeightOfMoneyCountsThreeLevelsNearTheBestBack) {
    // In the worked example, back sizes 100+50+50 = 200 and lay sizes 100+100+100 = 300, for 500
    // in total. layWeight is 200/500 = 40 and backWeight is 300/500 = 60. Around best back 1.9, no
    // lay from 2.02 up counts. With best back 2.0, 1.97 and 2.08 fall outside while 1.98 and 2.06
    // count. Level 3 never counts.
    const WeightCase cases[] = {
        {"worked example",
         R"("batb":[[0,2.0,100],[1,1.99,50],[2,1.98,50]],"batl":[[0,2.02,100],[1,2.04,100],[2,2.06,100]])",
         40, 60},
        {"lay threshold from the best back",
         R"("batb":[[0,1.9,100],[1,1.89,50],[2,1.88,50]],"batl":[[0,2.02,100],[1,2.04,100],[2,2.06,100]])",
         100, 0},
        {"level 3 does not count",
         R"("batb":[[0,2.0,100],[1,1.99,50],[2,1.98,50],[3,1.97,1000]],"batl":[[0,2.02,100],[1,2.04,100],[2,2.06,100],[3,2.08,900]])",
         40, 60},
        {"beyond the thresholds", R"("batb":[[0,2.0,100],[1,1.97,50]],"batl":[[0,2.02,100],[1,2.08,100]])",
         50, 50},
        {"no lay levels", R"("batb":[[0,2.0,100]])", 100, 0},
        {"no back levels", R"("batl":[[0,2.02,100]])", 0, 0},
        {"all empty", R"("batb":[[0,2.0,0]])", 0, 0},
    };
    for (const WeightCase& c : cases) {
        SCOPED_TRACE(c.name);
        BetfairExchangePrices ladder;
        // A fresh ladder per case keeps earlier levels out of the weight sums.
        feed(ladder, std::string("{") + c.levels + "}");
        // The weights are computed here, so they must be read after this call.
        ladder.getGridChanges();
        EXPECT_DOUBLE_EQ(ladder.layWeight(), c.layWeight);
        EXPECT_DOUBLE_EQ(ladder.backWeight(), c.backWeight);
    }
}

TEST(LadderWeights, NoLevelListsGiveZeroWeights) {
    ScopedRate rate(1.0);
    BetfairExchangePrices prices;
    feed(prices, R"({"batb":[[0,2.0,100]],"batl":[[0,2.02,100]]})");
    prices.getGridChanges();
    // Back 100 against lay 100 gives 100/200 = 50.
    ASSERT_EQ(prices.layWeight(), 50);
    prices.clear();
    // After clear there are no level lists, so the grid is empty and both weights drop back to 0.
    EXPECT_EQ(prices.getGridChanges(), R"({ "bestBacks": [], "bestLays": []})");
    EXPECT_EQ(prices.layWeight(), 0);
    EXPECT_EQ(prices.backWeight(), 0);
}

}  // namespace
