// A small store of kept-alive HTTP connections, so that a request to a host
// it spoke to a moment ago skips the TCP and TLS handshakes. Request objects
// (vornHTTPRequest) that are given a pool take an idle connection from it
// before they connect and hand their connection back after a complete reply.
//
// Reuse rules: a connection is handed out only for the same endpoint key
// (VORNSocket::endpointKeyOf: TLS profile, host and port), only when it passes
// the socket's reuse check (open, no error, not closed by the peer), and only
// when it has been idle for less than the age the caller allows. A request
// that must not reach the server twice asks for freshSeconds() and `atMostOnce`,
// so the server is not closing the connection as the request goes out: when
// the server named its keep-alive time with the connection's last reply
// (put's `keepAliveSeconds`), the connection must also be idle for less than
// that time less keepAliveMarginSeconds (one second for the whole-second clock,
// the rest a margin for the request's way), so a server that keeps connections
// 2 s or less never carries such a request on a kept one. A connection found
// dead, idle for idleSeconds or more, or idle for the server's keep-alive time,
// is closed at the pool's next take or put, whatever endpoint that is for (so
// one to a host the program stopped calling does not stay open); one too old
// only for the asking request stays for a later one.
// The most recently returned connection of an endpoint is handed out first.
//
// Bounds: at most maxIdlePerEndpoint idle connections per endpoint and
// maxIdle in all; a connection handed back beyond them is closed. Connections
// in use are owned by their request objects and are not counted.
//
// Lifetime: closeIdle() closes every idle connection (a logout); close() does
// so and makes the pool refuse what is handed back later (the owner's end).
// The destructor closes what is left. Request objects hold the pool by
// shared_ptr, so one that outlives the pool's owner hands back into a closed
// pool, which closes the connection.
//
// Idle ages are whole seconds of the program's clock (vornClock), so tests age
// connections by moving a set clock.
//
// Threads: every member may be called from any thread; one mutex guards the
// idle list, and sockets are closed outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/VORNSocket.h"

class vornConnectionPool {
public:
    struct Limits {
        size_t maxIdlePerEndpoint = 4;
        size_t maxIdle = 16;
        // Oldest idle age handed to any request.
        int64_t idleSeconds = 50;
        // Oldest idle age handed to a request that must not reach the server
        // twice; below the server's keep-alive time.
        int64_t freshSeconds = 10;
        // Taken off the server's keep-alive time for a request that must not
        // reach the server twice.
        int64_t keepAliveMarginSeconds = 2;
    };

    vornConnectionPool();
    explicit vornConnectionPool(const Limits& limits);
    ~vornConnectionPool();
    vornConnectionPool(const vornConnectionPool&) = delete;
    vornConnectionPool& operator=(const vornConnectionPool&) = delete;

    // Moves an idle connection for `endpointKey`, idle for less than
    // `maxIdleSeconds`, into `into` (which keeps its own time-out); true when
    // one was found. `into`'s own connection is closed first when one is moved in.
    // With `atMostOnce`, also inside the server's keep-alive time less the margin.
    bool take(const std::string& endpointKey, int64_t maxIdleSeconds, VORNSocket& into, bool atMostOnce = false);
    // Moves the open connection of `from` into the pool when it passes the reuse
    // check, the pool is open and there is room; otherwise closes it. `from` is
    // closed afterwards either way. `keepAliveSeconds`: how long the server said
    // it keeps the connection open while idle (0: it did not say).
    void put(VORNSocket& from, int64_t keepAliveSeconds = 0);

    void closeIdle();
    void close();

    int64_t idleSeconds() const;
    int64_t freshSeconds() const;
    void setLimits(const Limits& limits);

    size_t idleCount() const;
    // Connections handed out again since the pool was made.
    uint64_t reuseCount() const;

private:
    struct Idle {
        std::string key;
        int64_t since;  // vornClock seconds
        int64_t keepAlive;  // the server's keep-alive time, 0 when unknown
        std::unique_ptr<VORNSocket> socket;
    };

    // Moves every idle connection too old for any request into `stale`. mutex held.
    void takeStaleLocked(int64_t now, std::vector<std::unique_ptr<VORNSocket>>& stale);

    mutable std::mutex mutex;
    Limits limits;
    bool closed = false;
    uint64_t reuses = 0;
    std::vector<Idle> idle;  // oldest first
};
