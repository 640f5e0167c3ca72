// The idle threads of a pool: the one that went idle last is woken first, a
// thread that ran no job waits below the warm ones, and a warm thread quiet
// for the pool's quiet period is told so and leaves the stack.
#include "foundation/vornIdleStack.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(vornIdleStackThreads, AWarmThreadIsWokenBeforeAColdOneAndLeavesOnceQuiet) {
    std::mutex mutex;
    vornIdleStack idle(10s), brief(50ms);
    std::vector<std::string> woken;
    const auto waiter = [&](vornIdleStack& stack, const std::string& name, bool warm) {
        return std::thread([&, name, warm] {
            std::unique_lock<std::mutex> lock(mutex);
            woken.push_back(name + (stack.wait(lock, warm) ? " picked" : " quiet"));
        });
    };
    const auto waitingAre = [&](size_t count) {
        for (int k = 0; k < 500; ++k) {
            {
                std::lock_guard<std::mutex> guard(mutex);
                if (idle.size() == count) return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    };
    const auto wokenAre = [&](size_t count) {
        for (int k = 0; k < 500; ++k) {
            {
                std::lock_guard<std::mutex> guard(mutex);
                if (woken.size() >= count) return;
            }
            std::this_thread::sleep_for(1ms);
        }
    };
    // Warm waits first, cold after it: warm is picked.
    std::thread warm = waiter(idle, "warm", true);
    ASSERT_TRUE(waitingAre(1));
    std::thread cold = waiter(idle, "cold", false);
    ASSERT_TRUE(waitingAre(2));
    for (size_t picked = 1; picked <= 2; ++picked) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            EXPECT_TRUE(idle.wakeOne());
        }
        wokenAre(picked);
    }
    warm.join();
    cold.join();
    // A warm thread nobody picks is told so after the quiet period, out of the
    // stack; a cold one waits on, however long.
    std::thread quiet = waiter(brief, "quiet", true);
    std::thread staying = waiter(brief, "staying", false);
    wokenAre(3);  // "quiet" left
    std::this_thread::sleep_for(150ms);  // three quiet periods more
    {
        std::lock_guard<std::mutex> guard(mutex);
        EXPECT_EQ(brief.size(), 1u);
        brief.wakeAll();
    }
    quiet.join();
    staying.join();
    EXPECT_EQ(woken,
              (std::vector<std::string>{"warm picked", "cold picked", "quiet quiet", "staying picked"}));
}

}  // namespace
