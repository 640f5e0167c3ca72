/*
 * A Try copies, under the owner's lock, the entries its key's previous try left if that try ended
 * at most kQuietGapMs before this one began. fresh records every entry, kept or not, and end
 * replaces the key's record with them. EntryLog sends a message to the seam only when it has no
 * try or fresh accepts the entry.
 */
#include "trading/ledger/RetryEntries.h"

#include <iterator>
#include <mutex>
#include <utility>

#include "exchange/client/BetfairExchangeSeam.h"

RetryEntries::Try::Try(RetryEntries& owner, std::string key, int64_t nowMs)
    : owner(owner), key(std::move(key)) {
    std::lock_guard<VORNMutex> guard(owner.lock);
    auto found = owner.last.find(this->key);
    // The test is <=, so a try starting exactly kQuietGapMs after the last one ended still stays
    // quiet.
    if (found != owner.last.end() && nowMs - found->second.endedMs <= kQuietGapMs)
        before = found->second.entries;
}

bool RetryEntries::Try::fresh(const std::string& entry) {
    written.insert(entry);
    return before.count(entry) == 0;
}

void RetryEntries::Try::end(int64_t nowMs) {
    std::lock_guard<VORNMutex> guard(owner.lock);
    Last& kept = owner.last[key];
    kept.endedMs = nowMs;
    kept.entries = std::move(written);
    written.clear();
}

void RetryEntries::forgetStale(int64_t nowMs) {
    std::lock_guard<VORNMutex> guard(lock);
    for (auto entry = last.begin(); entry != last.end();)
        entry = nowMs - entry->second.endedMs > kQuietGapMs ? last.erase(entry) : std::next(entry);
}

void EntryLog::message(const std::string& category, const std::string& text,
                       const std::string& colour) const {
    if (retry && !retry->fresh(category + '\n' + colour + '\n' + text)) return;
    seam.message(category, text, colour);
}
