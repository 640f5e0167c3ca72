// CloseCancel: what the closes know of one cancel they sent for a bet (a
// stop's cancel of its original's remainder or of a take-profit, a hedge's of
// the selection's closing bets), filed in the close book by bet id, and the
// one pure step that moves it by the answers the call and the exchange give.
//
//   sending   the call is out, no answer filed: the bet counts as it stands
//   Unknown   the reply confirmed nothing (lost, a 5xx page, a failure such as
//             BET_TAKEN_OR_LAPSED, which is matched or lapsed): the bet counts
//             as it stood before the cancel until the exchange says
//   Settled   nothing of the bet is open: it stands at `finalCents`
//   StillLive the exchange lists it open: the cancel did not reach it; it
//             counts as it stands listed and is cancelled again, kTries
//             cancels in all
//
// A bet has one record whichever close cancelled it (a hedge takes a stop's
// closes over), and the record outlives the close that sent it: the exposure
// account reads a settled cancel's final stake until the stream reports the
// bet done.
#pragma once

#include <cstdint>

namespace ledger {

// What answered one cancel of a bet.
enum class CancelAnswer {
    Sending,     // the call goes out (nothing is filed yet)
    Confirmed,   // the reply confirmed it cancelled: settled at `cents`
    NoAnswer,    // the reply did not confirm it: unknown
    Refused,     // the call was refused for the session: nothing was cancelled, nothing is filed
    ListedDone,  // the exchange's current orders list it with nothing open: settled at `cents`
    ListedLive,  // they list it open: still live, standing at `cents`
};

struct CloseCancel {
    enum class Outcome { None, Unknown, Settled, StillLive };
    // Cancels of one bet a closing path sends before it says in red that it
    // could not cancel it (a fill-or-kill tries as often).
    static constexpr int kTries = 3;

    Outcome outcome = Outcome::None;  // None: sent, no answer filed yet
    int64_t finalCents = 0;           // Settled: all that stands of the bet; StillLive: as listed
    int tries = 0;                    // replies filed (cancels sent and answered)
    bool sending = false;             // a call for it is out now

    // Filed: an answer says how the bet stands (the exposure account reads it).
    bool filed() const { return outcome != Outcome::None; }
    // A closing path may send it again: the exchange still lists it live
    // after fewer than kTries cancels.
    bool mayRetry() const { return outcome == Outcome::StillLive && tries < kTries; }

    // The record after `answer` (`cents` as the answer says). `anew`: a new
    // close's cancel of the bet (a hedge's), counted from its first try.
    // A listing moves only a cancel whose outcome is unknown.
    static CloseCancel step(const CloseCancel& cancel, CancelAnswer answer, int64_t cents, bool anew = false);
};

}  // namespace ledger
