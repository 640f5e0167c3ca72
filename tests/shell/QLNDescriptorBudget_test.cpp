// The gateway's caps against the process's descriptor limit: they add up
// below it with the reserve left, whatever the limit, and the limit is read
// once raised to the hard one.
#include "shell/QLNDescriptorBudget.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

TEST(QLNDescriptorBudget, TheCapsFitBelowTheLimitWithRoomForTheRestOfTheProgram) {
    const struct {
        size_t limit;
        size_t inUse;
    } cases[] = {{64, 12}, {100, 30}, {256, 12}, {1024, 12}, {4096, 200}, {1 << 20, 40}};
    for (const auto& c : cases) {
        const QLNDescriptorBudget budget = QLNDescriptorBudget::Plan(c.limit, c.inUse, 256);
        EXPECT_LE(c.inUse + budget.places + budget.lingering + QLNDescriptorBudget::kOwn + budget.reserve, c.limit)
            << c.limit;
        EXPECT_GE(budget.reserve, 16u) << c.limit;
        EXPECT_LE(budget.lingering, QLNDescriptorBudget::kMostLingering) << c.limit;
        EXPECT_LE(budget.places, 256u) << c.limit;
    }
    // A limit of 64 still leaves a couple of dozen places; a high one gives
    // what is wanted, and no more.
    EXPECT_GE(QLNDescriptorBudget::Plan(64, 12, 256).places, 20u);
    EXPECT_EQ(QLNDescriptorBudget::Plan(1 << 20, 40, 256).places, 256u);
    EXPECT_EQ(QLNDescriptorBudget::Plan(1 << 20, 40, 256).lingering, QLNDescriptorBudget::kMostLingering);
    EXPECT_EQ(QLNDescriptorBudget::Plan(1024, 12, 32).places, 32u);
    // No room at all: one place all the same, and none lingering.
    const QLNDescriptorBudget none = QLNDescriptorBudget::Plan(32, 40, 256);
    EXPECT_EQ(none.places, 1u);
    EXPECT_EQ(none.lingering, 0u);
}

TEST(QLNDescriptorBudget, MeasureRaisesTheSoftLimitAndCountsWhatIsOpen) {
    rlimit old = {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    if (old.rlim_max < 512) GTEST_SKIP() << "a hard limit below 512";
    rlimit lowered = old;
    lowered.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const QLNDescriptorBudget before = QLNDescriptorBudget::Measure(256);
    std::vector<int> opened;
    for (int i = 0; i < 10; ++i) opened.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
    const QLNDescriptorBudget after = QLNDescriptorBudget::Measure(256);
    for (int fd : opened) close(fd);
    rlimit now = {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    const rlim_t expected = std::min<rlim_t>(old.rlim_max, rlim_t(1) << 20);
    EXPECT_EQ(now.rlim_cur, expected);
    EXPECT_EQ(before.limit, expected);
    EXPECT_GE(before.inUse, 3u);  // standard input, output and error at least
    EXPECT_EQ(after.inUse, before.inUse + 10);
}
