// HedgeClose: what a hedge reads of its runners, measured for the decisions
// in trading/close/: each bet as CloseHedgeBets takes it (which of them the
// hedge leaves to their tools or to the trader is decided there), its own
// bets' standing stakes for a hedge of part, and the bet-size restrictions at
// its price for its stake (CloseHedgeStake). Everything is read from the
// runners as they stand: the one place the hedge's position is measured.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "trading/close/CloseHedge.h"
#include "trading/close/CloseHedgeBets.h"
#include "trading/close/CloseHedgeStake.h"
#include "trading/close/ClosePlan.h"

class BetfairRestrictionTable;
class BetfairRunner;
class BetfairRunnerExposure;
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

using ledger::ClosingSide;
using ledger::IsTradersOwn;

// Each bet of `runner` as `account` counts it (ledger::HedgeBet): its tool
// orders reported (a placed original with its tools pending and counted with
// its follow-ups), then those sent, then the open copies the exchange
// reported. runnerLock held.
std::vector<ledger::HedgeBet> MeasuredBets(const BetfairRunner& runner, const BetfairRunnerExposure& account);

// The selection a hedge placing on `side` closes: `runner`'s, and with
// `paired` the other runner of a two-runner market crossed into it
// (ledger::CrossPaired). `duty` and `watch` (the paired runner's record),
// copies of the hedge's records in the close book, say how each runner is
// counted (ledger::CountingOf); what is left out is ledger::LeftOutOfHedge's.
// Both runners' locks held. `cancelling` (bet ids, Standing only): bets whose
// open stake a cancel is about to take (the hedge's projection of its
// cancels before it sends them).
ledger::Selection HedgedSelection(const BetfairRunner& runner, const BetfairRunner* paired, Extent extent,
                                  ledger::Side side, const ledger::Close* duty = nullptr,
                                  const ledger::Close* watch = nullptr,
                                  const std::set<std::string>* cancelling = nullptr);

// The terms of a hedge placing on `side` at `price` (ledger::HedgeTermsOf);
// of part of the position (`partCents` >= 0), with the standing stakes of the
// hedge's own bets (`ownBets`, by customer reference). runnerLock held for a
// part (the runner is read for its own bets only).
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

// The bet-size restrictions at `price` (`priceText`: the ladder's text of it,
// when the caller has it) as the stake's decision reads them; empty without a
// table. The table must outlive the returned callable.
ledger::AllowedStake AllowedAt(const BetfairRestrictionTable* restrictions, double price,
                               const std::string* priceText = nullptr);

// The stake a hedge places (ledger::HedgeStakeOf), restricted by `restrictions`.
using Stake = ledger::HedgeStake;
Stake StakeOf(const ledger::CloseTerms& terms, const ledger::Selection& selection,
              const BetfairRestrictionTable* restrictions, const std::string* priceText = nullptr);

// What a hedge by `measure` on `side` at `price` places over a matched
// position alone (`win`, `lose`, `backs`, `lays`): ledger::HedgeStakeOverMatched.
Stake StakeOverMatched(ledger::Measure measure, ledger::Side side, double price, double win, double lose,
                       double backs, double lays, const BetfairRestrictionTable* restrictions,
                       const std::string* priceText = nullptr);

}  // namespace hedge_close
