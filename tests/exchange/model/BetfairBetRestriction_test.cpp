#include "exchange/model/BetfairBetRestriction.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "exchange/model/RecordsTestSupport.h"
#include "foundation/vornPrices.h"
#include "foundation/vornText.h"
#include "support/TestPaths.h"

using namespace records_test;

namespace {

const char* kEdgeTable = R"({
  "2.50": [{"from": 0, "to": 2, "status": "ok"}, {"from": 2.01, "to": 9.99, "status": "blocked"},
           {"from": 10, "to": 100, "status": "ok"}],
  "3.00": [{"from": 0, "to": 5, "status": "blocked"}, {"from": 5.01, "to": 100, "status": "ok"}],
  "4.0": [{"from": 0, "to": 2, "status": "ok"}, {"from": 2.01, "to": 10000, "status": "blocked"}],
  "5.0": {"from": 1, "to": 3, "status": "blocked"},
  "6.0": [{"from": 1, "to": 3}, {"from": 4, "status": "blocked"}]
})";

void fill(BetfairBetRestriction& restriction, const std::string& json) {
    auto doc = parse(json);
    vornXMLNodeIterator it(doc->root);
    EXPECT_TRUE(restriction.fromJson(it));
}

std::string resourceFile() {
    return readFile(test_paths::source() + "/resources/QuillonResources/bfpricerestrictions.json");
}

}  // namespace

TEST(BetfairBetRestriction, IsAllowedAtTheEdgesOfEachBlockedRange) {
    BetfairBetRestriction restriction;
    fill(restriction, kEdgeTable);
    struct Case {
        double stake;
        const char* price;
        bool allowed;
    } cases[] = {
        {1, "2.50", true},      {2, "2.50", true},      {2.005, "2.50", true},  // between ranges
        {2.01, "2.50", false},  {5, "2.50", false},     {9.99, "2.50", false},   {10, "2.50", true},
        {150, "2.50", true},    {0, "3.00", false},     {5, "3.00", false},      {5.01, "3.00", true},
        {2, "4.0", true},       {2.01, "4.0", false},   {9999.99, "4.0", false}, {0.99, "5.0", true},
        {1, "5.0", false},      {3, "5.0", false},      {3.01, "5.0", true},     {0.005, "2.50", false},
        {0.005, "7.0", false},  {10000, "2.50", false}, {10000, "7.0", false},   {0.0095, "7.0", true},
        {0.0095, "5.0", false}, {9999.99, "7.0", true}, {0.009, "7.0", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(restriction.isAllowed(c.stake, c.price), c.allowed) << c.stake << " at " << c.price;
    }
    // "6.0" lost both ranges (each lacks a member) and so allows every stake.
    EXPECT_TRUE(restriction.isAllowed(2, "6.0"));
    ASSERT_NE(restriction.snapshot()->find("6.0"), nullptr);
    EXPECT_TRUE(restriction.snapshot()->find("6.0")->ranges.empty());
    EXPECT_FALSE(restriction.isAllowed(0.0095, "6.0"));
}

TEST(BetfairBetRestriction, NearestAmountAndItsNeighbours) {
    BetfairBetRestriction restriction;
    fill(restriction, kEdgeTable);
    struct Case {
        double stake;
        const char* price;
        double nearest;
        double lower;
        double upper;
    } cases[] = {
        {5, "2.50", 2, 2, 10},                                // nearer to the end below
        {6, "2.50", 10, 2, 10},                               // a tie goes to the higher stake
        {2.01, "2.50", 2, 2, 10},                             // first blocked stake
        {9.99, "2.50", 10, 2, 10},                            // last blocked stake
        {1, "2.50", 1, 1, 1},                                 // allowed: the stake, neighbours untouched
        {150, "2.50", 150, 150, 150},                         // in no range
        {2, "3.00", 5.01, 0, 0},                              // no allowed range below
        {5, "3.00", 5.01, 0, 0},      {50, "4.0", 50, 2, 0},  // nothing allowed above: unchanged
        {2, "5.0", 2, 0, 0},                                  // no allowed range at all
        {7, "9.0", 7, 7, 7},                                  // price not in the table
    };
    for (const Case& c : cases) {
        double lower = -1;
        double upper = -1;
        EXPECT_DOUBLE_EQ(restriction.nearestAmount(c.stake, c.price), c.nearest)
            << c.stake << " at " << c.price;
        EXPECT_DOUBLE_EQ(restriction.nearestAmount(c.stake, c.price, lower, upper), c.nearest)
            << c.stake << " at " << c.price;
        EXPECT_DOUBLE_EQ(lower, c.lower) << c.stake << " at " << c.price;
        EXPECT_DOUBLE_EQ(upper, c.upper) << c.stake << " at " << c.price;
    }
}

TEST(BetfairBetRestriction, FillsAddToTheTableAndLaterEntriesReplace) {
    BetfairBetRestriction restriction;
    EXPECT_TRUE(restriction.isAllowed(5, "2.50"));  // empty table
    EXPECT_EQ(restriction.nearestAmount(5, "2.50"), 5);

    // A price named twice keeps only its later ranges.
    fill(restriction, R"({"2.50": [{"from": 0, "to": 9, "status": "blocked"}], "3.00": [],)"
                      R"( "2.50": [{"from": 4, "to": 6, "status": "blocked"}]})");
    EXPECT_TRUE(restriction.isAllowed(3, "2.50"));
    EXPECT_FALSE(restriction.isAllowed(5, "2.50"));

    // A second fill replaces the prices it names and keeps the others.
    std::shared_ptr<const BetfairRestrictionTable> before = restriction.snapshot();
    fill(restriction, R"({"2.50": [{"from": 0, "to": 1, "status": "blocked"}], "4.0": [{"from": 0, "to": 1,)"
                      R"( "status": "blocked"}]})");
    EXPECT_TRUE(restriction.isAllowed(5, "2.50"));
    EXPECT_FALSE(restriction.isAllowed(0.5, "4.0"));
    EXPECT_NE(restriction.snapshot()->find("3.00"), nullptr);
    EXPECT_EQ(restriction.snapshot()->size(), 3u);
    // A snapshot taken before is untouched by the swap.
    EXPECT_FALSE(before->isAllowed(5, "2.50"));
    EXPECT_EQ(before->find("4.0"), nullptr);

    restriction.clear();
    EXPECT_TRUE(restriction.snapshot()->empty());
    EXPECT_TRUE(restriction.isAllowed(5, "2.50"));
}

TEST(BetfairBetRestriction, ReadsTheResourceFile) {
    // The login reads the file with its line feeds removed.
    std::string text = resourceFile();
    replaceString("\n", "", text, true);
    BetfairBetRestriction restriction;
    fill(restriction, text);
    std::shared_ptr<const BetfairRestrictionTable> table = restriction.snapshot();

    // One entry for every ladder price, keyed by its ladder text.
    EXPECT_EQ(table->size(), static_cast<size_t>(kLadderSize));
    for (int tick = 0; tick < kLadderSize; ++tick) {
        const BetfairRestrictedPrice* price = table->find(LadderText(tick));
        ASSERT_NE(price, nullptr) << LadderText(tick);
        EXPECT_FALSE(price->ranges.empty()) << LadderText(tick);
    }

    struct Case {
        double stake;
        const char* price;
        bool allowed;
        double nearest;
    } cases[] = {
        {0.99, "1.01", false, 1},         {1, "1.01", true, 1},
        {0.5, "10.0", false, 1},          {0.95, "10.5", false, 0.96},
        {0.96, "10.5", true, 0.96},       {0.2, "50", true, 0.2},
        {0.19, "50", false, 0.2},         {0.01, "890", false, 0.02},
        {0.02, "890", true, 0.02},        {0.01, "1000", true, 0.01},
        {9999.99, "2.00", true, 9999.99},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(restriction.isAllowed(c.stake, c.price), c.allowed) << c.stake << " at " << c.price;
        EXPECT_DOUBLE_EQ(restriction.nearestAmount(c.stake, c.price), c.nearest)
            << c.stake << " at " << c.price;
    }
}

// Readers look up stakes while the table is replaced again and again; every
// snapshot a reader sees must be one complete table, never a mixture, and no
// reader may touch a freed table (the sanitizers catch that).
TEST(BetfairBetRestrictionThreads, ReadersNeverSeeAHalfBuiltTable) {
    std::vector<std::string> prices;
    for (int tick = 100; tick < 150; ++tick) prices.push_back(LadderText(tick));
    auto tableText = [&](double blockedTo) {
        std::string json = "{";
        for (size_t i = 0; i < prices.size(); ++i) {
            if (i > 0) json += ", ";
            json += "\"" + prices[i] + "\": [{\"from\": 0, \"to\": " + AsString(blockedTo, 2) +
                    ", \"status\": \"blocked\"}]";
        }
        return json + "}";
    };
    const std::string narrow = tableText(5);
    const std::string wide = tableText(10);

    BetfairBetRestriction restriction;
    fill(restriction, narrow);

    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0};
    std::atomic<long> lookups{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                std::shared_ptr<const BetfairRestrictionTable> table = restriction.snapshot();
                if (table->empty()) continue;  // between clear and the next fill
                if (table->size() != prices.size()) ++mixed;
                bool wideTable = !table->isAllowed(7, prices[0]);
                for (const std::string& price : prices) {
                    if (table->isAllowed(7, price) == wideTable) ++mixed;
                    double nearest = table->nearestAmount(3, price);
                    if (nearest != 3) ++mixed;  // no allowed range: unchanged
                }
                restriction.isAllowed(7, prices[1]);  // the holder's own look-up
                ++lookups;
            }
        });
    }
    // At least 200 rounds, and on until the readers have looked often (a loaded
    // machine may not run them at all during the first 200).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int round = 0; round < 200 || (lookups.load() < 100 && std::chrono::steady_clock::now() < deadline);
         ++round) {
        fill(restriction, round % 2 == 0 ? wide : narrow);
        if (round % 50 == 49) restriction.clear();
    }
    stop = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_GT(lookups.load(), 0);
}
