#include "foundation/vornClock.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>

#include "foundation/vornThread.h"

namespace {

// Every test leaves the clock on the system time.
struct ClockReset {
    ~ClockReset() { vornClock::useRealTime(); }
};

bool waitFor(const std::atomic<int>& value, int expected) {
    for (int i = 0; i < 2000 && value.load() != expected; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return value.load() == expected;
}

}  // namespace

TEST(vornClock, SetAdvanceAndRelease) {
    ClockReset reset;
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    EXPECT_FALSE(vornClock::isSet());
    EXPECT_GE(vornClock::now(), before);

    vornClock::advance(500);  // no effect on the system clock
    EXPECT_LT(vornClock::now(), before + 100);

    vornClock::setNow(1000);
    EXPECT_TRUE(vornClock::isSet());
    EXPECT_EQ(vornClock::now(), 1000);
    vornClock::advance(1199);
    EXPECT_EQ(vornClock::now(), 2199);

    vornClock::useRealTime();
    EXPECT_FALSE(vornClock::isSet());
    EXPECT_GE(vornClock::now(), before);
}

// Durations run on the steady count: milliseconds move both readings, and a
// step of the wall time (either way) leaves the steady count where it was.
TEST(vornClock, WallStepsLeaveTheSteadyCountAlone) {
    ClockReset reset;
    vornClock::setNow(1000);
    EXPECT_EQ(vornClock::elapsedMs(), 1000000);
    vornClock::advanceMs(1500);
    EXPECT_EQ(vornClock::now(), 1001);
    EXPECT_EQ(vornClock::elapsedMs(), 1001500);
    vornClock::stepWall(3600);
    EXPECT_EQ(vornClock::now(), 4601);
    EXPECT_EQ(vornClock::elapsedMs(), 1001500);
    vornClock::stepWall(-7200);
    EXPECT_EQ(vornClock::now(), -2599);  // floored, as time() would be
    EXPECT_EQ(vornClock::elapsedMs(), 1001500);
}

// A pause on a set clock ends only once the set time has moved on far enough;
// this is what lets a test step a loop one turn at a time.
TEST(vornClockThreads, PauseFollowsTheSetClock) {
    ClockReset reset;
    vornClock::setNow(5000);
    // Shared with the detached thread, which may outlive this function by a moment.
    struct Loop {
        std::atomic<int> turns{0};
        std::atomic<bool> stop{false};
    };
    auto loop = std::make_shared<Loop>();
    std::atomic<int>& turns = loop->turns;
    ASSERT_TRUE(vornStartThread("clock-test", [loop] {
        while (!loop->stop.load()) {
            vornClock::pause(3);
            loop->turns.fetch_add(1);
        }
    }));
    for (int i = 0; i < 2000 && vornClock::pausing() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(vornClock::pausing(), 1);
    EXPECT_EQ(turns.load(), 0);
    vornClock::advance(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(turns.load(), 0);
    vornClock::advance(1);
    EXPECT_TRUE(waitFor(turns, 1));
    vornClock::advance(3);
    EXPECT_TRUE(waitFor(turns, 2));

    // Back to the system time: a pending pause ends at once, so a loop never
    // hangs on a clock a test left set.
    loop->stop = true;
    vornClock::useRealTime();
    EXPECT_TRUE(waitFor(turns, 3));
}

TEST(vornThreadThreads, StartsNamedDetachedThread) {
    struct Seen {
        std::atomic<int> ran{0};
        char name[16] = {0};
    };
    auto seen = std::make_shared<Seen>();
    ASSERT_TRUE(vornStartThread("a-rather-long-thread-name", [seen] {
        pthread_getname_np(pthread_self(), seen->name, sizeof seen->name);
        seen->ran = 1;
    }));
    ASSERT_TRUE(waitFor(seen->ran, 1));
    EXPECT_STREQ(seen->name, "a-rather-long-t");
    EXPECT_FALSE(vornStartThread("empty", std::function<void()>()));
}
