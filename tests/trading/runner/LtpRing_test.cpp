#include "trading/runner/LtpRing.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>

namespace {

// Random pushes and pops at both ends, across growth while the values wrap
// around the ring's end and after clears, agree with a std::deque.
TEST(LtpRing, AgreesWithADeque) {
    std::mt19937 random(3);
    LtpRing<int> ring;
    std::deque<int> reference;
    for (int step = 0; step < 20000; ++step) {
        const unsigned pick = random() % 100;
        if (pick < 55 || reference.empty()) {
            ring.push_back(step);
            reference.push_back(step);
        } else if (pick < 75) {
            ring.pop_front();
            reference.pop_front();
        } else if (pick < 99) {
            ring.pop_back();
            reference.pop_back();
        } else {
            ring.clear();
            reference.clear();
        }
        ASSERT_EQ(ring.size(), reference.size()) << step;
        ASSERT_EQ(ring.empty(), reference.empty()) << step;
        if (!reference.empty()) {
            ASSERT_EQ(ring.front(), reference.front()) << step;
            ASSERT_EQ(ring.back(), reference.back()) << step;
        }
    }
}

}  // namespace
