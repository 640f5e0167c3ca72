/*
 * Keeps a list of idle sockets, oldest first, keyed by endpoint, under one mutex. put() accepts a
 * socket that still passes its reuse check, evicts entries to stay within the limits, and appends
 * the socket with the current clock second. take() first sweeps out connections too old for any
 * request, then searches from the newest end for one young enough for this caller. It checks that
 * one outside the lock before moving it into the caller's socket. Every removed socket is moved
 * into a local vector that is destroyed after the lock is released.
 */
#include "foundation/vornConnectionPool.h"

#include <utility>

#include "foundation/vornClock.h"

vornConnectionPool::vornConnectionPool() = default;

vornConnectionPool::vornConnectionPool(const Limits& given) : limits(given) {}

vornConnectionPool::~vornConnectionPool() {
    close();
}

bool vornConnectionPool::take(const std::string& endpointKey, int64_t maxIdleSeconds, VORNSocket& into,
                              bool atMostOnce) {
    // An empty key never matches anything, since put() refuses sockets without one.
    if (endpointKey.empty()) return false;
    for (;;) {
        std::unique_ptr<VORNSocket> candidate;
        std::vector<std::unique_ptr<VORNSocket>> stale;
        {
            std::lock_guard<std::mutex> guard(mutex);
            const int64_t now = vornClock::now();
            takeStaleLocked(now, stale);
            // Walking from the end finds the newest connection first. Example with keepAlive 5 and
            // margin 2: an at-most-once request takes the connection only while its age is below
            // 3. With keepAlive 2 the bound is 0, so such a request never takes it.
            for (size_t i = idle.size(); i-- > 0;) {
                if (idle[i].key != endpointKey) continue;
                const int64_t age = now - idle[i].since;
                const int64_t keepAlive = idle[i].keepAlive;
                // Too old for this request only: left for a later one.
                if (age >= maxIdleSeconds) continue;
                if (atMostOnce && keepAlive > 0 && age >= keepAlive - limits.keepAliveMarginSeconds) continue;
                if (!candidate) {
                    candidate = std::move(idle[i].socket);
                    idle.erase(idle.begin() + long(i));
                }
            }
        }
        stale.clear();  // closed outside the lock
        if (!candidate) return false;
        // The reuse check reads the socket, so it runs outside the lock too.
        if (!candidate->checkConnectionIsValid()) continue;
        into.adoptConnection(*candidate);
        std::lock_guard<std::mutex> guard(mutex);
        ++reuses;
        return true;
    }
}

void vornConnectionPool::put(VORNSocket& from, int64_t keepAliveSeconds) {
    const std::string key = from.endpointKey();
    // A socket with no endpoint key, an error or a dead connection is closed on the spot and never
    // enters the list.
    if (key.empty() || from.getLastError() != 0 || !from.checkConnectionIsValid()) {
        from.closeSocket(true);
        return;
    }
    auto kept = std::make_unique<VORNSocket>();
    kept->adoptConnection(from);
    std::vector<std::unique_ptr<VORNSocket>> dropped;  // closed outside the lock
    std::lock_guard<std::mutex> guard(mutex);
    takeStaleLocked(vornClock::now(), dropped);
    if (closed || limits.maxIdlePerEndpoint == 0 || limits.maxIdle == 0) {
        dropped.push_back(std::move(kept));
        return;
    }
    // Room is made by closing the oldest idle connection of the endpoint when it
    // has its share, else the oldest of all when the pool is full.
    for (;;) {
        // Because the list is kept oldest first, the first index with this key is that endpoint's
        // oldest entry. The loop repeats, so after setLimits lowers a bound several entries may go
        // in one put. With the default limits, a fifth connection for one endpoint evicts that
        // endpoint's oldest, and a new endpoint arriving when 16 are idle evicts index 0.
        size_t sameEndpoint = 0;
        size_t oldestSame = idle.size();
        for (size_t i = 0; i < idle.size(); ++i) {
            if (idle[i].key != key) continue;
            if (sameEndpoint++ == 0) oldestSame = i;
        }
        size_t evict = idle.size();
        if (sameEndpoint >= limits.maxIdlePerEndpoint)
            evict = oldestSame;
        else if (idle.size() >= limits.maxIdle)
            evict = 0;
        if (evict >= idle.size()) break;
        dropped.push_back(std::move(idle[evict].socket));
        idle.erase(idle.begin() + long(evict));
    }
    // A negative keep-alive is stored as 0, meaning unknown, so only idleSeconds bounds the
    // connection's age.
    idle.push_back(Idle{key, vornClock::now(), keepAliveSeconds > 0 ? keepAliveSeconds : 0, std::move(kept)});
}

void vornConnectionPool::takeStaleLocked(int64_t now, std::vector<std::unique_ptr<VORNSocket>>& stale) {
    for (size_t i = idle.size(); i-- > 0;) {
        const int64_t age = now - idle[i].since;
        const int64_t keepAlive = idle[i].keepAlive;
        // Too old for any request (past the server's own keep-alive time, or
        // from a clock that went back).
        if (age >= limits.idleSeconds || age < 0 || (keepAlive > 0 && age >= keepAlive)) {
            stale.push_back(std::move(idle[i].socket));
            idle.erase(idle.begin() + long(i));
        }
    }
}

void vornConnectionPool::closeIdle() {
    std::vector<Idle> closing;
    {
        std::lock_guard<std::mutex> guard(mutex);
        // The swapped-out entries are destroyed, and their sockets with them, when closing leaves
        // scope after the lock is released.
        closing.swap(idle);
    }
}

void vornConnectionPool::close() {
    {
        std::lock_guard<std::mutex> guard(mutex);
        // Set before the idle list is emptied. A put() racing with close() either lands before the
        // swap and is closed with the rest, or sees closed and drops its socket.
        closed = true;
    }
    closeIdle();
}

int64_t vornConnectionPool::idleSeconds() const {
    std::lock_guard<std::mutex> guard(mutex);
    return limits.idleSeconds;
}

int64_t vornConnectionPool::freshSeconds() const {
    std::lock_guard<std::mutex> guard(mutex);
    return limits.freshSeconds;
}

void vornConnectionPool::setLimits(const Limits& given) {
    std::lock_guard<std::mutex> guard(mutex);
    limits = given;
}

size_t vornConnectionPool::idleCount() const {
    std::lock_guard<std::mutex> guard(mutex);
    return idle.size();
}

uint64_t vornConnectionPool::reuseCount() const {
    std::lock_guard<std::mutex> guard(mutex);
    return reuses;
}
