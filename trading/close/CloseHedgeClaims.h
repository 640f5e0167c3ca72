// A hedge's claims (its record's Claim, with its first bet) and what its
// pass counts as its own (KeepHedged): which of the runner's original bets
// it asks the exchange's current orders about, and what of each it files as
// hedged. The caller measures the bets and asks the exchange; these decide.
//
// What an original bet with tools pending and a remainder still open had
// matched when the hedge's first pass read the position is the hedge's to
// close, reported or not: the exchange's current orders say how much, and
// that much counts as hedged (its take-profit and stop close only what
// matches after). Unanswered, the reported part alone counts so. A bet whose
// tools are still pending had a remainder open when the hedge retired its
// follow-ups (a fully matched one has its tools retired), so one reported
// since with nothing open is asked about too. So is one the placement
// acknowledged that the stream has not reported yet: what it matched before
// the hedge is the hedge's once its report brings it. One whose placement
// outcome is unknown (no bet id yet) is asked about by its customer order
// reference. A match reported after the hedge read the position that the
// bet's take-profit has placed for is the take-profit's.
//
// Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ledger {

// One original bet of the hedge's runner, as the claim finds it (cents).
struct ClaimBet {
    // How the runner knows it: reported by the stream, or sent and not
    // reported yet (a bet id once the placement was acknowledged; none while
    // its outcome is in flight or unknown).
    enum class Seen { Reported, Sent };
    Seen seen = Seen::Reported;
    std::string betId, reference;
    bool counts = true;          // of the account whose session is held
    bool toolsPending = false;   // its take-profit or stop may still place
    bool outcomeUnknown = false;  // sent with no bet id: its placement's outcome is unknown
    int64_t openCents = 0, matchedCents = 0, hedgedCents = 0;
};

// What the claim asks the exchange's current orders: by bet id, and by
// customer reference (bets with no bet id yet).
struct ClaimQuestions {
    std::vector<std::string> betIds, references;
};
ClaimQuestions ClaimAsks(const std::vector<ClaimBet>& bets);

// A placed original as the hedge's pass read the position: what its reports
// had brought matched, and the take-profit stake placed for it.
struct ClaimRead {
    int64_t matchedCents = 0;
    int64_t toPlacedCents = 0;
};

// A bet the exchange listed for the claim, and the bet as the runner holds
// it once the answer is in.
struct ClaimAnswer {
    int64_t listedMatchedCents = 0;  // what the exchange lists matched
    bool agrees = true;              // the listed bet is the one sent (asked by reference)
    int64_t hedgedCents = 0, matchedCents = 0, toPlacedCents = 0;
    std::optional<ClaimRead> atRead;  // as the pass read it (asked by bet id)
};
// The hedged stake (cents) the claim files for the bet, or 0: nothing more
// than is filed already.
int64_t ClaimedCents(const ClaimAnswer& answer);

// What a hedge's pass counts as its own of an original with no tool
// pending: all it matched (cents), or 0 when no more than is hedged already.
int64_t UntooledHedgedCents(const ClaimBet& bet);

}  // namespace ledger
