// The message log: the user-visible trading events (bets placed, cancelled or
// failed, hedges, failed account polls, ...) that the pages show in their
// message panel, each a QLNMessage with a local time stamp, a category, a text
// and a colour name ("green", "blue", "orange", "red").
//
// The exchange client owns one log. Any thread may add records (order
// operations, automation threads, the funds poll); the bridge reads the whole
// log as a JSON array with asJson. Writers pass plain texts; asJson escapes
// them, so the array is valid JSON whatever the texts hold.
//
// Records are new when added and nothing clears that mark, so the log keeps
// every record; once it holds at least 100, housekeeping frees records that
// are no longer new and were added more than 59 seconds ago.
//
// Threads: every member function takes the log's recursive mutex; a record's
// time stamp and texts are prepared before the mutex is taken.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "foundation/VORNMutex.h"

struct QLNMessage {
    std::string messageTime;  // local wall-clock "YYYY-MM-DDTHH:MM:SS.000Z"
    std::string category;
    std::string message;
    std::string color;
    bool isNew = true;
    time_t addedAt = 0;  // the same moment as a time_t, for pruning
};

class QLNMessageLog {
public:
    QLNMessageLog();
    QLNMessageLog(const QLNMessageLog&) = delete;
    QLNMessageLog& operator=(const QLNMessageLog&) = delete;
    ~QLNMessageLog();

    // Appends one record stamped with the current local time, then prunes.
    void addMessage(const std::string& category, const std::string& message, const std::string& color);
    // The pruning step (see above); addMessage runs it under the mutex.
    void housekeeping();
    // "[ " and the records, oldest first, separated by ", ", then " ]":
    // { "messageTime" : "...", "category": "...", "message": "...", "color": "..." }
    // The argument has no effect.
    std::string asJson(bool unused = false);

    // Number of records held.
    size_t size();

private:
    void housekeepingLocked(time_t now);

    std::vector<std::unique_ptr<QLNMessage>> messages;  // oldest first
    int firstNewIndex = -1;                             // -1 when no new record is known
    VORNRecursiveMutex mutex;                           // guards messages and firstNewIndex
};
