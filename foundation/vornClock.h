// The program's one clock: whole seconds since the epoch, and the pause that
// loops running by it take between turns.
//
// Two readings: the wall time (now, whole seconds since the epoch, which the
// system may step) and the steady count (elapsedMs, milliseconds that only move
// on). Every duration a rule depends on is measured on the steady count, so a
// step of the wall clock never makes a window expire early or late.
//
// The clock reads the system time unless a test has set it. A set clock stands
// still until the test moves it (advance, advanceMs, setNow, stepWall) or hands
// back to the system time (useRealTime). The session's freshness rules and the background loop's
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
    // The steady count in milliseconds, for every duration: the system's
    // monotonic clock, or the set steady count while a test has set the clock.
    static int64_t elapsedMs();

    // Sets both readings to `seconds` (the steady count to seconds * 1000; from
    // then on they stand still) and wakes the pauses that are due.
    static void setNow(int64_t seconds);
    // Moves a set clock's both readings on by `seconds` (advanceMs: by
    // milliseconds) and wakes the pauses that are due. On the system clock they
    // do nothing.
    static void advance(int64_t seconds);
    static void advanceMs(int64_t milliseconds);
    // Steps a set clock's wall time by `seconds` (either way) and leaves the
    // steady count where it is: what the system does when its time is corrected.
    static void stepWall(int64_t seconds);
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
