#include "trading/runner/LtpChangeQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

TEST(LtpChangeQueue, FirstPushAsksForAWorkerUntilATakeFindsNothing) {
    LtpChangeQueue queue;
    EXPECT_TRUE(queue.push(2.0)) << "nothing asked yet";
    EXPECT_FALSE(queue.push(2.1)) << "asked already";
    std::vector<double> prices;
    ASSERT_TRUE(queue.take(prices));
    EXPECT_EQ(prices, (std::vector<double>{2.0, 2.1}));
    EXPECT_FALSE(queue.push(2.2)) << "the worker is still on its turn";
    ASSERT_TRUE(queue.take(prices));
    EXPECT_EQ(prices, (std::vector<double>{2.2}));
    EXPECT_FALSE(queue.take(prices));
    EXPECT_TRUE(prices.empty());
    EXPECT_TRUE(queue.push(2.3)) << "the turn ended: the next price asks again";
    EXPECT_EQ(queue.folded(), 0u);
}

TEST(LtpChangeQueue, FoldingKeepsEveryThresholdThePricesCrossed) {
    // Random walks over the ladder, far longer than the queue keeps apart.
    std::mt19937 random(20240501);
    for (int round = 0; round < 200; ++round) {
        const size_t length = 1 + random() % 400;
        std::vector<double> walk;
        int cents = 300;
        for (size_t i = 0; i < length; ++i) {
            cents = std::max(101, std::min(2000, cents + static_cast<int>(random() % 41) - 20));
            walk.push_back(cents / 100.0);
        }
        LtpChangeQueue queue;
        for (double price : walk) queue.push(price);
        std::vector<double> kept;
        ASSERT_TRUE(queue.take(kept));

        ASSERT_LE(kept.size(), LtpChangeQueue::kMaxPending);
        if (walk.size() <= LtpChangeQueue::kMaxPending) {
            EXPECT_EQ(kept, walk) << "nothing folded below the bound";
            continue;
        }
        EXPECT_EQ(queue.folded(), walk.size() - LtpChangeQueue::kMaxPending);
        // The prices before the folded run stay as they came, in order.
        const size_t head = LtpChangeQueue::kMaxPending - 2;
        EXPECT_TRUE(std::equal(kept.begin(), kept.begin() + head, walk.begin()));
        // The run is kept as its lowest and highest price.
        const auto run = std::minmax_element(walk.begin() + head, walk.end());
        EXPECT_EQ(std::min(kept[head], kept[head + 1]), *run.first);
        EXPECT_EQ(std::max(kept[head], kept[head + 1]), *run.second);
        // So every "at or above" and "at or below" threshold any price met is
        // met by a kept price, and no other.
        for (int threshold = 101; threshold <= 2000; threshold += 7) {
            const double level = threshold / 100.0;
            auto atOrAbove = [level](double price) { return price >= level; };
            auto atOrBelow = [level](double price) { return price <= level; };
            EXPECT_EQ(std::any_of(walk.begin(), walk.end(), atOrAbove),
                      std::any_of(kept.begin(), kept.end(), atOrAbove));
            EXPECT_EQ(std::any_of(walk.begin(), walk.end(), atOrBelow),
                      std::any_of(kept.begin(), kept.end(), atOrBelow));
        }
    }
}
