#include "exchange/model/BetfairPriceTable.h"

#include <gtest/gtest.h>

#include <cmath>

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

// Ladder prices and prices between the ladder's steps, mixed: the table keeps
// its order and agrees with an ordered map while it holds only ladder prices,
// while it holds others too, after those left again, and after a clear. The
// lookups that take a known tick agree with the plain ones.
TEST(BetfairPriceTable, MixedPricesAgreeWithAnOrderedMap) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> tick(0, 349);
    std::uniform_int_distribution<int> action(0, 9);
    BetfairPriceTable<BetfairPriceVolume> table;
    std::map<double, double> reference;
    const auto expectSame = [&](int step) {
        std::vector<std::pair<double, double>> got, want(reference.begin(), reference.end());
        for (const BetfairPriceVolume& entry : table) got.emplace_back(entry.price, entry.size);
        ASSERT_EQ(got, want) << "step " << step;
    };
    for (int step = 0; step < 20000; ++step) {
        // Phases of 2000 steps: ladder prices only, then some between steps
        // (which leave again), with a clear now and then.
        const int phase = (step / 2000) % 3;
        const int at = tick(random);
        double price = LadderValue(at);
        if (phase == 1 && action(random) < 3) price = LadderValue(at) + 0.003;  // between steps
        if (phase == 2 && step % 2000 == 0) {
            // Every price between steps leaves: the table is back to ladder prices only.
            for (auto it = reference.begin(); it != reference.end();) {
                if (LadderTick(it->first) >= 0) {
                    ++it;
                    continue;
                }
                EXPECT_TRUE(table.erase(it->first));
                it = reference.erase(it);
            }
        }
        if (step % 7001 == 7000) {
            table.clear();
            reference.clear();
        }
        const int known = LadderTick(price);
        const int kind = action(random);
        if (kind < 3) {
            const bool erased = kind == 0 ? table.erase(price) : table.erase(price, known);
            EXPECT_EQ(erased, reference.erase(price) == 1) << price;
        } else if (BetfairPriceVolume* held = kind < 6 ? table.find(price) : table.find(price, known)) {
            ASSERT_EQ(reference.count(price), 1u) << price;
            held->size = step;
            reference[price] = step;
        } else {
            ASSERT_EQ(reference.count(price), 0u) << price;
            if (kind < 8)
                table.insert(BetfairPriceVolume(price, step));
            else
                table.insert(BetfairPriceVolume(price, step), known);
            reference[price] = step;
        }
        if (step % 500 == 0) expectSame(step);
        EXPECT_EQ(table.size(), reference.size());
    }
    expectSame(-1);
    for (const auto& entry : reference) EXPECT_TRUE(table.contains(entry.first)) << entry.first;
    EXPECT_FALSE(table.contains(LadderValue(0) + 0.003));
    EXPECT_FALSE(table.contains(0.5));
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

// Ladder prices and prices between the ladder's steps are kept apart inside
// the list: mixed and repeated, past the linear-scan size, each is still listed
// once in first-change order, found, and taken whole by swap().
TEST(BetfairPriceChangeList, LadderAndOtherPricesMixed) {
    BetfairPriceChangeList changes;
    std::vector<double> expected;
    for (int round = 0; round < 2; ++round) {
        for (int tick = 0; tick < 60; ++tick) {
            const double between = LadderValue(tick) + 0.001;  // not a ladder price
            changes.add(LadderValue(tick));
            changes.add(between);
            changes.add(std::nextafter(LadderValue(tick), 0.0));
            if (round == 0) {
                expected.push_back(LadderValue(tick));
                expected.push_back(between);
                expected.push_back(std::nextafter(LadderValue(tick), 0.0));
            }
        }
    }
    EXPECT_EQ(changes.prices(), expected);
    for (double price : expected) EXPECT_TRUE(changes.contains(price)) << price;
    EXPECT_FALSE(changes.contains(LadderValue(60)));
    EXPECT_FALSE(changes.contains(LadderValue(60) + 0.001));

    BetfairPriceChangeList taken;
    taken.swap(changes);
    EXPECT_EQ(taken.prices(), expected);
    EXPECT_TRUE(taken.contains(LadderValue(0) + 0.001));
    EXPECT_FALSE(changes.contains(LadderValue(0)));
    EXPECT_FALSE(changes.contains(LadderValue(0) + 0.001));
    changes.add(LadderValue(0));
    changes.add(LadderValue(0) + 0.001);
    EXPECT_EQ(changes.prices(), (std::vector<double>{LadderValue(0), LadderValue(0) + 0.001}));
    taken.clear();
    EXPECT_FALSE(taken.contains(LadderValue(5)));
    taken.add(LadderValue(5));
    EXPECT_EQ(taken.prices(), std::vector<double>{LadderValue(5)});
}

}  // namespace
