// QLNDescriptorBudget: the loopback gateway's caps on descriptors, sized below
// the process's descriptor limit. The one place that computes them, so that
// the connections that hold a place, those that linger without one and the
// gateway's own descriptors add up below the limit, with room left for the
// rest of the program (the exchange's connections and streams, the files it
// reads and writes, the engine's own). A gateway whose caps reach past the
// limit runs out of descriptors before it evicts anyone, and a flood then
// keeps the user's new connection waiting in the kernel's queue.
//
// Measure is called once, when the gateway starts: it raises the soft limit
// (RLIMIT_NOFILE) to the hard one where the system allows, reads it, and
// counts the descriptors open already. Plan is the arithmetic alone.
//
// Threads: any thread; Measure changes the process's soft limit.
#pragma once

#include <cstddef>

struct QLNDescriptorBudget {
    // The gateway's own: the listener, the poller, the wake-up and one
    // connection just accepted.
    static constexpr size_t kOwn = 4;
    // Connections lingering without a place (so that their last answer is
    // read, not lost to a reset), at most, however high the limit.
    static constexpr size_t kMostLingering = 256;

    size_t limit = 0;      // the soft limit, once raised
    size_t inUse = 0;      // descriptors open when measured
    size_t reserve = 0;    // left to the rest of the program
    size_t places = 0;     // connections that may hold a place
    size_t lingering = 0;  // connections that may linger without one

    // The caps for a limit of `limit` descriptors of which `inUse` are open, and
    // at most `wantedPlaces` places: a reserve of a quarter of the limit (16 to
    // 64), then of what is left a quarter (at most kMostLingering) for
    // lingering connections and the rest (at most `wantedPlaces`) for places.
    // At least one place, whatever the limit.
    static QLNDescriptorBudget Plan(size_t limit, size_t inUse, size_t wantedPlaces);
    // Raises the soft limit where allowed, reads it and the descriptors open,
    // and plans for at most `wantedPlaces` places.
    static QLNDescriptorBudget Measure(size_t wantedPlaces);
};
