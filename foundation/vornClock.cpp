/*
 * A process-wide clock that follows the system clock until setNow fixes it. From then on its time
 * moves only through advance, advanceMs and stepWall. Everything lives in one heap object guarded
 * by one mutex, and each change notifies the waiting pauses. A pause in set mode ends when the set
 * steady count reaches its due time. A switch between modes wakes every pause early.
 */
#include "foundation/vornClock.h"

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>

namespace {

struct ClockState {
    std::mutex mutex;
    std::condition_variable changed;
    bool set = false;
    int64_t wallMs = 0;    // the set wall time
    int64_t steadyMs = 0;  // the set steady count
    uint64_t generation = 0;  // bumped on every change of mode, so pauses notice a switch
    // Number of threads currently inside pause, read through pausing().
    int pausing = 0;
};

// Never destroyed: detached loops may still pause while static objects are torn down.
ClockState& state() {
    static ClockState* clock = new ClockState();
    return *clock;
}

}  // namespace

int64_t vornClock::now() {
    ClockState& clock = state();
    {
        std::lock_guard<std::mutex> guard(clock.mutex);
        // Whole seconds are rounded toward minus infinity: wallMs -1500 gives -((1500+999)/1000) =
        // -2, not -1.
        if (clock.set) return clock.wallMs >= 0 ? clock.wallMs / 1000 : -((-clock.wallMs + 999) / 1000);
    }
    return static_cast<int64_t>(std::time(nullptr));
}

int64_t vornClock::elapsedMs() {
    ClockState& clock = state();
    {
        std::lock_guard<std::mutex> guard(clock.mutex);
        if (clock.set) return clock.steadyMs;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void vornClock::setNow(int64_t seconds) {
    ClockState& clock = state();
    {
        std::lock_guard<std::mutex> guard(clock.mutex);
        // Only a switch from real to set time bumps the generation; a repeated setNow moves both
        // counts without ending pauses, so a pause still waits for its due steady count.
        if (!clock.set) ++clock.generation;
        clock.set = true;
        clock.wallMs = seconds * 1000;
        clock.steadyMs = seconds * 1000;
    }
    clock.changed.notify_all();
}

void vornClock::advance(int64_t seconds) {
    advanceMs(seconds * 1000);
}

void vornClock::advanceMs(int64_t milliseconds) {
    ClockState& clock = state();
    {
        std::lock_guard<std::mutex> guard(clock.mutex);
        if (!clock.set) return;
        clock.wallMs += milliseconds;
        clock.steadyMs += milliseconds;
    }
    clock.changed.notify_all();
}

void vornClock::stepWall(int64_t seconds) {
    ClockState& clock = state();
    std::lock_guard<std::mutex> guard(clock.mutex);
    // Moves only the wall time and notifies nobody, because pauses measure the steady count.
    if (clock.set) clock.wallMs += seconds * 1000;
}

void vornClock::useRealTime() {
    ClockState& clock = state();
    {
        std::lock_guard<std::mutex> guard(clock.mutex);
        if (clock.set) ++clock.generation;
        clock.set = false;
    }
    clock.changed.notify_all();
}

bool vornClock::isSet() {
    ClockState& clock = state();
    std::lock_guard<std::mutex> guard(clock.mutex);
    return clock.set;
}

void vornClock::pause(int seconds) {
    if (seconds <= 0) return;
    ClockState& clock = state();
    std::unique_lock<std::mutex> lock(clock.mutex);
    const uint64_t generation = clock.generation;
    ++clock.pausing;
    if (clock.set) {
        // Example: steadyMs 5000 and 3 seconds give due 8000; advanceMs(2000) leaves the pause
        // waiting, and another 1000 ends it.
        const int64_t due = clock.steadyMs + int64_t{seconds} * 1000;
        clock.changed.wait(lock, [&] { return clock.generation != generation || clock.steadyMs >= due; });
    } else {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        // In real mode only the deadline or a switch of mode ends the wait, since advance changes
        // nothing while the clock is unset.
        clock.changed.wait_until(lock, deadline, [&] { return clock.generation != generation; });
    }
    --clock.pausing;
}

int vornClock::pausing() {
    ClockState& clock = state();
    std::lock_guard<std::mutex> guard(clock.mutex);
    return clock.pausing;
}
