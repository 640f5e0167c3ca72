#include "exchange/model/BetfairPriceTable.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "exchange/model/BetfairPriceChangeList.h"
#include "exchange/model/BetfairPriceVolume.h"
#include "foundation/vornPrices.h"

namespace {

// Random inserts, updates and removals on ladder prices agree with an ordered map.
TEST(BetfairPriceTable, AgreesWithAnOrderedMap) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> tick(0, 349);
    std::uniform_int_distribution<int> action(0, 3);
    BetfairPriceTable<BetfairPriceVolume> table;
    std::map<double, double> reference;
    for (int step = 0; step < 5000; ++step) {
        double price = LadderValue(tick(random));
        double size = step;
        if (action(random) == 0) {
            EXPECT_EQ(table.erase(price), reference.erase(price) == 1);
        } else if (BetfairPriceVolume* held = table.find(price)) {
            held->size = size;
            reference[price] = size;
        } else {
            ASSERT_EQ(reference.count(price), 0u);
            table.insert(BetfairPriceVolume(price, size));
            reference[price] = size;
        }
    }
    std::vector<std::pair<double, double>> got, want(reference.begin(), reference.end());
    for (const BetfairPriceVolume& entry : table) got.emplace_back(entry.price, entry.size);
    EXPECT_EQ(got, want);
    EXPECT_EQ(table.size(), reference.size());
}

// Beyond the linear-scan size the duplicate test still holds and the order is
// still that of the first change.
TEST(BetfairPriceChangeList, EachPriceOnceInFirstChangeOrder) {
    BetfairPriceChangeList changes;
    std::vector<double> expected;
    for (int tick = 300; tick >= 100; tick -= 2) {
        changes.add(LadderValue(tick));
        expected.push_back(LadderValue(tick));
        changes.add(LadderValue(300));  // touched again and again
    }
    for (int tick = 100; tick <= 300; ++tick) changes.add(LadderValue(tick));
    for (int tick = 101; tick <= 299; tick += 2) expected.push_back(LadderValue(tick));
    EXPECT_EQ(changes.prices(), expected);
    EXPECT_TRUE(changes.contains(LadderValue(101)));
    EXPECT_FALSE(changes.contains(LadderValue(99)));

    BetfairPriceChangeList taken;
    taken.swap(changes);
    EXPECT_TRUE(changes.empty());
    EXPECT_FALSE(changes.contains(LadderValue(101)));
    EXPECT_EQ(taken.size(), expected.size());
    changes.add(2.0);
    changes.add(2.0);
    EXPECT_EQ(changes.prices(), std::vector<double>{2.0});
}

}  // namespace
