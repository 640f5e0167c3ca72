// QLNDescriptorBudget: the loopback gateway's caps on descriptors, sized below
// the process's descriptor limit. The one place that computes them, so that
// the connections that hold a place, those that linger without one and the
// gateway's own descriptors add up below the limit, with room left for the
// rest of the program (the exchange's connections and streams, the files it
// reads and writes, the engine's own): the exchange's reserve covers every
// thread and stream that can hold an exchange connection at once, and the
// pages' connections get what is left. A gateway whose caps reach past the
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

#include "platform/engine/CefTask.h"
#include "trading/runner/BetfairOrderWorkers.h"

struct QLNDescriptorBudget {
    // The gateway's own: the listener, the poller, the wake-up and one
    // connection just accepted.
    static constexpr size_t kOwn = 4;
    // Connections lingering without a place (so that their last answer is
    // read, not lost to a reset), at most, however high the limit.
    static constexpr size_t kMostLingering = 256;

    // The exchange's reserve: a descriptor for everything that can hold an
    // exchange connection at once. Every thread of the blocking pool (each
    // waits on one call at a time: a market's catalogue, the menus, the
    // session, the publisher's service); the market and order streams; the
    // client's own threads that call the exchange (the funds, orders and
    // names polls, a menu reload, an unknown outcome's resolution); every
    // order worker (the pages' bets, cancels, moves and hedges, and the
    // automation's: a stop's closing bets); the pool's kept-alive connections waiting
    // idle; and the files the program reads and writes meanwhile (a static
    // file, a settings file, the log).
    static constexpr size_t kStreams = 2;
    static constexpr size_t kClientCalls = 8;
    static constexpr size_t kOrderCalls = size_t(BetfairOrderWorkers::kFewestWorkers);
    static constexpr size_t kKeptAlive = 16;
    static constexpr size_t kFiles = 4;
    static size_t exchangeReserve();
    // What the pages need at the least: a place for the request of every
    // thread of the blocking pool (a request waiting on a hung exchange call
    // keeps its place, as it is never evicted), and 16 more for the pages'
    // own connections (a page and its polls, another page loading, the key
    // exchange) while a flood holds the rest.
    static constexpr size_t kPagesOwnPlaces = 16;
    static constexpr size_t kFewestPlaces = size_t(CefEngineThreads::kMaxBlockingThreads) + kPagesOwnPlaces;
    // One lane's requests waiting behind its running one (which has a place
    // of the pool's above) keep at most a quarter of the pages' own places,
    // and every lane's together (a market's, the settings files', the
    // session's, the menus') at most half; the next is answered at once that
    // its lane is busy.
    static_assert(size_t(CefEngineThreads::kLaneWaiting) <= kPagesOwnPlaces / 4,
                  "a lane's waiting requests would take the pages' own places");
    static_assert(size_t(CefEngineThreads::kMostWaiting) <= kPagesOwnPlaces / 2,
                  "the lanes' waiting requests would take the pages' own places");

    size_t limit = 0;      // the soft limit, once raised
    size_t inUse = 0;      // descriptors open when measured
    size_t reserve = 0;    // left to the rest of the program
    // The order workers the reserve covers: kOrderCalls at the lowest limit,
    // and what a larger reserve leaves beside its other terms, at most
    // BetfairOrderWorkers::kMostWorkers.
    size_t orderWorkers = 0;
    size_t places = 0;     // connections that may hold a place
    size_t lingering = 0;  // connections that may linger without one
    // The lowest limit at which the reserve and the fewest places fit: what is
    // open, kOwn, exchangeReserve(), kFewestPlaces and the lingering
    // connections that a limit of `needed` leaves beside them
    // (`lingeringAtNeeded`).
    size_t needed = 0;
    size_t lingeringAtNeeded = 0;
    bool enough() const { return limit >= needed; }

    // The caps for a limit of `limit` descriptors of which `inUse` are open, and
    // at most `wantedPlaces` places: the exchange's reserve (a quarter of the
    // limit where that is more, at most 256), then of what is left a quarter
    // (at most kMostLingering) for lingering connections and the rest (at most
    // `wantedPlaces`) for places. At least one place, whatever the limit; below
    // `needed` the program does not start (enough()).
    static QLNDescriptorBudget Plan(size_t limit, size_t inUse, size_t wantedPlaces);
    // Raises the soft limit where allowed, reads it and the descriptors open,
    // and plans for at most `wantedPlaces` places.
    static QLNDescriptorBudget Measure(size_t wantedPlaces);
};
