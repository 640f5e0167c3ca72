#include "trading/market/BetfairStreamLink.h"

#include <algorithm>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// Storage for pending bytes kept once every line is cut: room for the usual
// changes and heartbeats. A larger burst (a market's settlement reports every
// bet of the day in one line) gives its storage back, so the link does not hold
// the day's largest burst for the rest of the run.
constexpr size_t kKeptPendingBytes = 64 << 10;

int millisLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

}  // namespace

BetfairStreamLink::BetfairStreamLink(size_t maxPendingBytes) : maxPending(maxPendingBytes) {}

bool BetfairStreamLink::connect(const std::string& url, int timeoutMs) {
    clearPending();
    socket.setTimeoutMillis(std::max(timeoutMs, 1));
    return socket = url;
}

void BetfairStreamLink::send(const std::string& request) {
    socket << (request + "\r\n");
}

BetfairStreamLink::ReadResult BetfairStreamLink::readOnce(int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 1));
    std::string chunk;
    for (;;) {
        if (!isOpen()) return kDropped;
        socket.setTimeoutMillis(std::max(millisLeft(deadline), 1));
        socket >> chunk;
        if (!chunk.empty()) break;
        if (!isOpen()) return kDropped;
        // An empty read on an open connection is either the time-out or a TLS
        // record without application data; only the first ends the wait.
        if (millisLeft(deadline) == 0) return kQuiet;
    }
    if (consumed > 0 && consumed >= pending.size() / 2) {
        pending.erase(0, consumed);
        consumed = 0;
    }
    // Bytes after the last CR LF: the line still being received.
    const size_t end = chunk.rfind("\r\n");
    if (end != std::string::npos) {
        tailBytes = chunk.size() - (end + 2);
    } else if (!pending.empty() && pending.back() == '\r' && chunk[0] == '\n') {
        tailBytes = chunk.size() - 1;
    } else {
        tailBytes += chunk.size();
    }
    pending += chunk;
    return tailBytes > maxPending ? kOverflow : kData;
}

bool BetfairStreamLink::nextLine(std::string& line) {
    // A CR LF may straddle two reads, so the search resumes one byte early.
    const size_t from = consumed + (searched > 0 ? searched - 1 : 0);
    const size_t end = pending.find("\r\n", from);
    if (end == std::string::npos) {
        searched = pending.size() - consumed;
        return false;
    }
    line.assign(pending, consumed, end - consumed);
    consumed = end + 2;
    searched = 0;
    if (consumed == pending.size()) emptyPending();
    return true;
}

BetfairStreamLink::ReadResult BetfairStreamLink::readLine(std::string& line, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 1));
    for (;;) {
        if (nextLine(line)) return kData;
        const int left = millisLeft(deadline);
        const ReadResult result = left > 0 ? readOnce(left) : kQuiet;
        if (result != kData) {
            line.assign(pending, consumed, std::string::npos);
            clearPending();
            return result;
        }
    }
}

void BetfairStreamLink::emptyPending() {
    if (pending.capacity() > kKeptPendingBytes)
        std::string().swap(pending);
    else
        pending.clear();
    consumed = 0;
}

void BetfairStreamLink::clearPending() {
    emptyPending();
    searched = 0;
    tailBytes = 0;
}

void BetfairStreamLink::drop() {
    socket = std::string();
}
