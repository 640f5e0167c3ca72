/*
 * Keeps one process-wide record behind a mutex. It holds each open Hold under a running number
 * with its handler name and start time, and the longest finished span of each handler name. A
 * Hold's destructor moves its span into the maxima. longestMicros reports those maxima with the
 * still-running holds measured up to now, and reset clears only the finished maxima.
 */
#include "bridge/QLNLoopHolds.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace client {

namespace {

using Clock = std::chrono::steady_clock;

struct Running {
    std::string handler;
    Clock::time_point since;
};

struct Record {
    std::mutex lock;
    uint64_t next = 0;
    std::map<uint64_t, Running> running;
    std::map<std::string, int64_t> longest;  // microseconds
};

// Never destroyed: a request opened while the process exits finds it intact.
Record& record() {
    static Record* instance = new Record();
    return *instance;
}

int64_t micros(Clock::duration span) {
    return std::chrono::duration_cast<std::chrono::microseconds>(span).count();
}

void keepLonger(std::map<std::string, int64_t>& longest, const std::string& handler, int64_t span) {
    // operator[] inserts 0 for a new name, so a handler's first span becomes its maximum;
    // steady_clock spans are never negative.
    int64_t& kept = longest[handler];
    kept = std::max(kept, span);
}

}  // namespace

QLNLoopHolds::Hold::Hold(std::string handler) {
    Record& all = record();
    // The start is read before locking, so a constructor's wait for the lock counts toward the
    // span.
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> guard(all.lock);
    number_ = ++all.next;
    all.running.emplace(number_, Running{std::move(handler), now});
}

QLNLoopHolds::Hold::~Hold() {
    Record& all = record();
    // The end is read before locking, so the destructor's wait for the lock is left out of the
    // span.
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> guard(all.lock);
    auto found = all.running.find(number_);
    if (found == all.running.end()) return;
    keepLonger(all.longest, found->second.handler, micros(now - found->second.since));
    all.running.erase(found);
}

std::map<std::string, int64_t> QLNLoopHolds::longestMicros() {
    Record& all = record();
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> guard(all.lock);
    std::map<std::string, int64_t> longest = all.longest;
    // Running holds are folded into the copy only, so the record is unchanged and a later reset
    // still leaves them counting.
    for (const auto& hold : all.running) keepLonger(longest, hold.second.handler, micros(now - hold.second.since));
    return longest;
}

void QLNLoopHolds::reset() {
    Record& all = record();
    std::lock_guard<std::mutex> guard(all.lock);
    all.longest.clear();
}

}  // namespace client
