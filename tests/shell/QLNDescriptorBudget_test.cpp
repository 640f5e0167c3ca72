// The gateway's caps against the process's descriptor limit: they add up
// below it with the reserve left, whatever the limit, and the limit is read
// once raised to the hard one.
#include "shell/QLNDescriptorBudget.h"
#include "platform/engine/CefTask.h"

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
    } cases[] = {{64, 12}, {100, 30}, {128, 12}, {256, 12}, {1024, 12}, {4096, 200}, {1 << 20, 40}};
    for (const auto& c : cases) {
        const QLNDescriptorBudget budget = QLNDescriptorBudget::Plan(c.limit, c.inUse, 256);
        if (budget.enough()) {
            EXPECT_LE(c.inUse + budget.places + budget.lingering + QLNDescriptorBudget::kOwn + budget.reserve,
                      c.limit)
                << c.limit;
        }
        EXPECT_LE(budget.lingering, QLNDescriptorBudget::kMostLingering) << c.limit;
        EXPECT_LE(budget.places, 256u) << c.limit;
    }
    // A high limit gives what is wanted, and no more.
    EXPECT_EQ(QLNDescriptorBudget::Plan(1 << 20, 40, 256).places, 256u);
    EXPECT_EQ(QLNDescriptorBudget::Plan(1 << 20, 40, 256).lingering, QLNDescriptorBudget::kMostLingering);
    EXPECT_EQ(QLNDescriptorBudget::Plan(1024, 12, 32).places, 32u);
    // No room at all: one place all the same, and none lingering.
    const QLNDescriptorBudget none = QLNDescriptorBudget::Plan(32, 40, 256);
    EXPECT_EQ(none.places, 1u);
    EXPECT_EQ(none.lingering, 0u);
    EXPECT_FALSE(none.enough());
}

// Every thread of the blocking pool, both streams, the client's own calls and
// its kept-alive connections can hold a descriptor at once: the reserve covers
// them at any limit, and the pages get what is left, never fewer than their
// fewest places at a limit the program starts with. (The reserve was a quarter
// of the limit: 16 at 64, under the pool's 40 threads alone.)
TEST(QLNDescriptorBudget, TheExchangesReserveCoversEveryWorkerAndStreamAndThePagesGetTheRest) {
    const size_t holders = size_t(CefEngineThreads::kMaxBlockingThreads) + QLNDescriptorBudget::kStreams;
    for (size_t limit : {64u, 100u, 128u, 160u, 256u, 1024u, 65536u}) {
        const QLNDescriptorBudget budget = QLNDescriptorBudget::Plan(limit, 12, 256);
        EXPECT_GE(budget.reserve, holders + QLNDescriptorBudget::kKeptAlive) << limit;
        EXPECT_EQ(budget.enough(), limit >= budget.needed) << limit;
        if (budget.enough()) {
            EXPECT_GE(budget.places, QLNDescriptorBudget::kFewestPlaces) << limit;
        }
    }
    // 64 is too low; the limit it names is just enough, one less is not.
    const QLNDescriptorBudget low = QLNDescriptorBudget::Plan(64, 12, 256);
    EXPECT_FALSE(low.enough());
    EXPECT_TRUE(QLNDescriptorBudget::Plan(low.needed, 12, 256).enough());
    EXPECT_GE(QLNDescriptorBudget::Plan(low.needed, 12, 256).places, QLNDescriptorBudget::kFewestPlaces);
    EXPECT_FALSE(QLNDescriptorBudget::Plan(low.needed - 1, 12, 256).enough());
    EXPECT_LE(low.needed, 192u);
}

// Every order worker holds an exchange connection while its call hangs: the
// reserve covers the pool it sizes, which grows with the limit (more hung
// markets before a healthy one waits) up to its most.
TEST(QLNDescriptorBudget, TheOrderWorkersAreSizedFromTheReserveThatCoversThem) {
    const size_t others = QLNDescriptorBudget::exchangeReserve() - QLNDescriptorBudget::kOrderCalls;
    size_t before = 0;
    for (size_t limit : {177u, 256u, 512u, 1024u, 65536u}) {
        const QLNDescriptorBudget budget = QLNDescriptorBudget::Plan(limit, 12, 256);
        EXPECT_GE(budget.reserve, others + budget.orderWorkers) << limit;
        EXPECT_GE(budget.orderWorkers, size_t(BetfairOrderWorkers::kFewestWorkers)) << limit;
        EXPECT_LE(budget.orderWorkers, size_t(BetfairOrderWorkers::kMostWorkers)) << limit;
        EXPECT_GE(budget.orderWorkers, before) << limit;
        before = budget.orderWorkers;
    }
    EXPECT_EQ(QLNDescriptorBudget::Plan(177, 12, 256).orderWorkers, size_t(BetfairOrderWorkers::kFewestWorkers));
    EXPECT_EQ(before, size_t(BetfairOrderWorkers::kMostWorkers));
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
