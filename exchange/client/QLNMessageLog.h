// The message log: the user-visible trading events (bets placed, cancelled or
// failed, hedges, failed account polls, ...) that the pages show in their
// message panel, each a record with a UTC time stamp, a category, a text
// and a colour name ("green", "blue", "orange", "red").
//
// The exchange client owns one log; the client that replaces it at a logout
// continues it (continueFrom), so the running program keeps one day's record. Any thread may add records (order
// operations, automation threads, the funds poll); the bridge reads its newest
// records as a JSON array with asJsonTail (asJson gives the whole log). Writers pass plain texts; asJson escapes
// them, so the array is valid JSON whatever the texts hold.
//
// Records are new when added and nothing clears that mark; once the log holds
// at least 100, housekeeping frees records that are no longer new and were
// added more than 59 seconds ago.
//
// Bounds: the log keeps at most kMaxRecords records, which covers a trading day
// of normal use (a busy day places and cancels a few hundred bets, a few
// records each; a funds poll failing all day adds one every 11 seconds, about
// 7,800 in a whole day, so the last 15 hours of those). Each text is cut to
// kMaxTextBytes (at a character boundary), and the records' JSON together stays
// within kMaxReplyBytes, so every asJson reply does too. When a bound is
// passed the oldest records are dropped first, new or not; the newest record
// is always kept.
//
// Threads: every member function takes the log's recursive mutex; a record's
// time stamp and texts are prepared before the mutex is taken.
#pragma once

#include <cstddef>
#include <ctime>
#include <memory>
#include <string>

#include "exchange/client/QLNMessageStore.h"
#include "foundation/VORNMutex.h"

class QLNMessageLog {
public:
    static constexpr size_t kMaxRecords = 5000;
    static constexpr size_t kMaxTextBytes = 32 * 1024;
    static constexpr size_t kMaxReplyBytes = 2 * 1024 * 1024;

    QLNMessageLog();
    QLNMessageLog(const QLNMessageLog&) = delete;
    QLNMessageLog& operator=(const QLNMessageLog&) = delete;
    ~QLNMessageLog();

    // Appends one record stamped with the current time, then prunes and drops
    // the oldest records beyond the bounds. A record of a kind the trader must
    // learn of with no page open (a failed login, a refused, failed or unknown
    // bet, automation that could not act, a stream lost or back) is also
    // written on the terminal at the warning level as "[category] message", as
    // one plain line. Texts hold no secret.
    void addMessage(const std::string& category, const std::string& message, const std::string& color);
    // The pruning step (see above); addMessage runs it under the mutex.
    void housekeeping();
    // "[ " and the records, oldest first, separated by ", ", then " ]":
    // { "messageTime" : "...", "category": "...", "message": "...", "color": "..." }
    // At most kMaxReplyBytes long. The argument has no effect.
    std::string asJson(bool unused = false);
    // The same array of the newest records only: at most kTailRecords, and no
    // more than kTailBytes of records unless the newest alone is longer (it is
    // always included). This is what the pages' poll gets: the panel shows the
    // latest events, and a poll costs a bounded reply, not the whole log.
    std::string asJsonTail();

    static constexpr size_t kTailRecords = 200;
    static constexpr size_t kTailBytes = 128 * 1024;

    // Number of records held.
    size_t size();
    // What the records hold in the allocator's count of bytes in use
    // (vornAllocator::heapInUse): the pages they are kept in
    // (QLNMessageStore). A memory benchmark takes this share out of what a
    // day leaves, since the log keeps its records on purpose.
    size_t heldBytes();

    // From now on this log is `earlier`'s: both add to and read the one set of
    // records, so a day's record outlives the client that began it (the next
    // login's client continues the last one's log), bounded as one log. Call
    // before any other thread can reach this log.
    void continueFrom(QLNMessageLog& earlier);

private:
    void housekeepingLocked(time_t now);
    void dropBeyondBoundsLocked();
    // The array of the records from index `first` on; `bytes` sizes the reply.
    std::string arrayFromLocked(size_t first, size_t bytes);

    // The records, shared by the logs that continue one another.
    struct State {
        QLNMessageStore records;  // oldest first
        size_t recordBytes = 0;   // sum of the records' jsonBytes
        VORNRecursiveMutex mutex;  // guards the two above
    };
    std::shared_ptr<State> state;  // never null; replaced only by continueFrom
};
