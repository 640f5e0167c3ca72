// The program's one clock: whole seconds since the epoch, and the pause that
// loops running by it take between turns.
//
// The clock reads the system time unless a test has set it. A set clock stands
// still until the test moves it (advance, setNow) or hands back to the system
// time (useRealTime). The session's freshness rules and the background loop's
// poll intervals read this clock, so tests check the 600 s and 1200 s rules and
// the loop's timing by setting it instead of waiting; durations measured with
// elapsedMs (a slow bet placement) likewise.
//
// pause(n) on the system clock sleeps n seconds. On a set clock it returns once
// the set time has moved on by n seconds, or when the clock goes back to the
// system time; so a test steps a loop one turn at a time with advance(1).
//
// Threads: every function may be called from any thread at any time; the
// clock's state lives for the whole process (it is never destroyed, so loops
// that still pause while the process exits touch nothing freed).
#pragma once

#include <cstdint>

class vornClock {
public:
    vornClock() = delete;

    // Seconds since the epoch: the system time, or the set time.
    static int64_t now();
    // Milliseconds on a count for measuring how long something took: the
    // system's monotonic clock, or the set time (in milliseconds) while a test
    // has set the clock.
    static int64_t elapsedMs();

    // Sets the clock to `seconds` (from then on it stands still) and wakes the
    // pauses that are due.
    static void setNow(int64_t seconds);
    // Moves a set clock on by `seconds` and wakes the pauses that are due. On the
    // system clock it does nothing.
    static void advance(int64_t seconds);
    // Back to the system time; wakes every pause.
    static void useRealTime();
    // True while a test has set the clock.
    static bool isSet();

    // Pauses the calling thread for `seconds` of clock time (see above). A value
    // of 0 or less returns at once.
    static void pause(int seconds);
    // Number of threads inside pause() right now; a test waits for its loop to
    // reach the pause before it moves a set clock on.
    static int pausing();
};
