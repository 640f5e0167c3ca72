// QLNLoopHolds: how long each request handler held the thread that opened it.
// The engine opens every request on its IO thread, and the loopback gateway
// opens the polls on its loop thread; both serve every connection, so a
// handler that waits there (a lock a worker holds across an exchange call, a
// sleep, a condition) holds every other request. QLNSchemeHandler::Open
// measures each handler with a Hold, named after its operation ("static file"
// for the pages' files), and keeps the longest hold of each name, a hold still
// running counted up to now: a test reads them while the exchange hangs and
// names the handler that held a thread too long.
//
// Cost: two clock reads and a short lock per request. Threads: any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace client {

class QLNLoopHolds {
public:
    // Measures the calling thread from construction to destruction.
    class Hold {
    public:
        explicit Hold(std::string handler);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        uint64_t number_;
    };

    // The longest hold of each handler since the last reset, in microseconds;
    // a hold still running counts up to now.
    static std::map<std::string, int64_t> longestMicros();
    // Forgets the finished holds (running ones stay counted).
    static void reset();
};

}  // namespace client
