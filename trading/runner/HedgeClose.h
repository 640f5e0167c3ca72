// HedgeClose: a hedge's input to the one close function (ledger::PlanClose)
// and the stake it places. A hedge closes by payout at its side and price; it
// knows no bets of its own but, for a hedge of part of the position, its part
// and the bets that stand for it. Everything else it reads from the runners as
// they stand: the one place the hedge's position is built.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "trading/close/CloseHedge.h"
#include "trading/close/ClosePlan.h"

class BetfairRestrictionTable;
class BetfairRunner;
namespace ledger {
class Close;
}

namespace hedge_close {

// How much of a runner the hedge counts.
enum class Extent {
    // The matched position only: what a hedge asked now closes once it has
    // cancelled the closing bets (its checks, before anything is cancelled).
    Matched,
    // Every closing bet as the exposure account counts it for a close (a
    // cancel not confirmed as the bet stood; a bet placed during the hedge's
    // cancel), less what an original bet's own tools close. The trader's own
    // bets count only for what they matched: their unmatched stake is theirs.
    Standing,
};

// A bet of this strategy is the trader's own (placed in Quillon or at
// Betfair's site, or by a stop entry), not a closing bet of the tool's: a
// hedge neither cancels it nor counts its unmatched stake.
bool IsTradersOwn(const std::string& strategy);

// The selection a hedge placing on `side` closes: `runner`'s, and with
// `paired` the other runner of a two-runner market, whose if-win counts as the
// hedged runner's if-lose and the other way round, its bets on the other side
// closing. `duty` and `watch` (the paired runner's record), copies of the
// hedge's records in the close book, name the bets the hedge knew: a follow-up placed since for an original
// whose tools are still pending is that original's to close. Both runners' locks held. `cancelling` (bet ids,
// Standing only): bets whose open stake a cancel is about to take, counted at what they matched (the hedge's
// projection of its cancels before it sends them).
ledger::Selection HedgedSelection(const BetfairRunner& runner, const BetfairRunner* paired, Extent extent,
                                  ledger::Side side, const ledger::Close* duty = nullptr,
                                  const ledger::Close* watch = nullptr,
                                  const std::set<std::string>* cancelling = nullptr);

// The terms of a hedge placing on `side` at `price`. Of part of the position
// (`partCents` >= 0): the part, as a matched bet the close brings to flat, and
// the hedge's own bets (`ownBets`, by customer reference) by their standing
// stake at its price, so the part is kept by stake. runnerLock held for a part
// (the runner is read for its own bets only).
ledger::CloseTerms HedgeTerms(const BetfairRunner& runner, ledger::Side side, double price,
                              int64_t partCents = -1, const std::set<std::string>& ownBets = {});

// What the hedge `duty` on `runner` reads for its past-flat cut
// (ledger::HedgeCutSight): the selection's matched bets (every one, the
// trader's own included) and its own bets as the runner holds them. A paired
// hedge's position is the pair's: `paired`'s matched bets count as
// HedgedSelection crosses them (none measured without its paired runner).
// Both runners' locks held.
std::optional<ledger::HedgeCutSight> CutSight(const BetfairRunner& runner, const ledger::Close& duty,
                                              const BetfairRunner* paired = nullptr);

// The stake a hedge places: `needs` what the plan places (0 when flat or
// the position needs the other side), `allowed` as much of it as the bet-size
// restrictions allow at the price, never rounded up.
struct Stake {
    double needs = 0, allowed = 0;
};
// `priceText`: the ladder's text of the price, when the caller has it.
Stake StakeOf(const ledger::CloseTerms& terms, const ledger::Selection& selection,
              const BetfairRestrictionTable* restrictions, const std::string* priceText = nullptr);

// What a hedge by `measure` on `side` at `price` places over a matched
// position alone (`win`, `lose`, `backs`, `lays`): StakeOf, the one stake the
// ladder's hedge table and the runner's hedge proposals show.
Stake StakeOverMatched(ledger::Measure measure, ledger::Side side, double price, double win, double lose,
                       double backs, double lays, const BetfairRestrictionTable* restrictions,
                       const std::string* priceText = nullptr);

// The side that closes `selection`'s matched position: a lay while it wins
// more than it loses, a back otherwise.
ledger::Side ClosingSide(const ledger::Selection& selection);

}  // namespace hedge_close
