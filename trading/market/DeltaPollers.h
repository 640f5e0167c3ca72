// DeltaPollers: the pages that poll one market's delta, and from which close
// on a closed bet's row ({ "isValid": 0, ... }, which tells a page to drop the
// bet) must still go in a poll.
//
// A poller (DeltaPoller) is a page (of the engine, or one that names itself)
// or anonymous. Each poll is recorded with its time on the steady clock; a
// page not heard from for closed_rows::kShownMs (ClosedRowWindow.h) is forgotten.
//
// The rule: a closed row leaves once every page heard from within that time
// has polled twice since the row closed (so it was sent the row twice: a page
// whose fetch was aborted, or whose reply was lost, gets it on the next),
// unless an anonymous poll came within that time; in any case once it closed
// that long ago. A row that left never comes back: the answer only moves on.
// Past kMostPages pages heard from at once, a new page's polls count as
// anonymous, so that many named pages cannot grow the record without bound.
//
// Threads: none of its own and no lock. The market book keeps one under its
// runnersLock and holds that lock across the poll that asks it and the writing
// of that poll's rows, so no other poll of the market records itself between
// the two (a row counts as sent only once a poll wrote it).
#pragma once

#include <cstdint>
#include <limits>
#include <map>

#include "exchange/client/DeltaPoller.h"

class DeltaPollers {
public:
    // A poll by `poller` at `nowMs` (steady): answers the close time (steady
    // milliseconds) from which closed rows go in this poll; a row that closed
    // earlier has left for good. Then records the poll, so a later poll counts
    // it as sent every row closed before `nowMs`.
    int64_t openPoll(DeltaPoller poller, int64_t nowMs);

    static constexpr size_t kMostPages = 64;

private:
    // A page's last two polls (kNever before the second).
    struct Polls {
        int64_t last;
        int64_t before;
    };

    // Forgets the pages, and the last anonymous poll, not heard from within
    // the window as of `nowMs`.
    void forgetQuiet(int64_t nowMs);

    static constexpr int64_t kNever = std::numeric_limits<int64_t>::min();
    std::map<int64_t, Polls> pages_;          // page -> its last two polls
    int64_t anonymousMs_ = kNever;           // the last anonymous poll
    int64_t shownFromMs_ = kNever;           // the last answer: answers never go back
};
