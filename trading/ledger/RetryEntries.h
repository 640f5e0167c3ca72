// RetryEntries: what a call sent again and again wrote to the log (the
// fill-or-kill sweep's cancel of a market's bets, once a second while Betfair
// refuses it), so that its tries stay quiet. A try writes only the entries
// that its key's last try, ended within kQuietGapMs of its start, did not
// write: a refusal met again and again is said once; a different reason or
// outcome is said when it comes, and the first again when it comes back
// after another. A key whose last try is older than that (a new bet's first
// cancel in the market) has every entry said.
//
// EntryLog is where one call writes its entries: the client's message log,
// through a try when the call is one.
//
// Thread-safe: one lock over the keys, never held while an entry is written.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "foundation/VORNMutex.h"

class BetfairExchangeSeam;

class RetryEntries {
public:
    static constexpr int64_t kQuietGapMs = 5000;

    // One try of `key`, begun at `nowMs` (steady clock).
    class Try {
    public:
        Try(RetryEntries& owner, std::string key, int64_t nowMs);
        // Whether `entry` is to be written: its key's last try did not write it.
        bool fresh(const std::string& entry);
        // The try ended at `nowMs`: what it wrote, or would have, is its key's last.
        void end(int64_t nowMs);

    private:
        RetryEntries& owner;
        std::string key;
        std::set<std::string> before;
        std::set<std::string> written;
    };

    // Forgets the keys whose last try ended more than kQuietGapMs before `nowMs`.
    void forgetStale(int64_t nowMs);

private:
    struct Last {
        int64_t endedMs = 0;
        std::set<std::string> entries;
    };
    VORNMutex lock;
    std::map<std::string, Last> last;
};

class EntryLog {
public:
    explicit EntryLog(BetfairExchangeSeam& seam, RetryEntries::Try* retry = nullptr)
        : seam(seam), retry(retry) {}
    // A message-log entry, unless it repeats the try's last.
    void message(const std::string& category, const std::string& text, const std::string& colour) const;

private:
    BetfairExchangeSeam& seam;
    RetryEntries::Try* retry;
};
