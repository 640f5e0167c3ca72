// CloseHedgeStake: the stake a hedge places and what its pass reads of its
// runners, decided over what the runner measured (plain values). The hedge
// closes by payout at its side and price; of part of the position its terms
// hold the part, as a matched bet the close brings to flat, and its own bets
// by the stake each stands for, so the part is kept by stake. The stake is
// what the close plan places (PlanClose), then as much of it as the bet-size
// restrictions allow at the price, never rounded up; the restrictions come
// from the exchange's table, which the caller reads for the price.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "trading/close/CloseHedge.h"
#include "trading/close/ClosePlan.h"

namespace ledger {

class Close;

// The bet-size restrictions at the hedge's price: the largest allowed stake
// not above `stake` (0 when none is). Empty: every stake is allowed.
using AllowedStake = std::function<double(double stake)>;

// `needs` what the plan places (0 when flat or the position needs the other
// side), `allowed` as much of it as the restrictions allow.
struct HedgeStake {
    double needs = 0, allowed = 0;
};

// The terms of a hedge placing on `side` at `price`: of the whole position
// (`partCents` < 0), or of a part, with its own bets' standing stakes
// (matched and open; all of it while in flight or unknown; none once refused).
CloseTerms HedgeTermsOf(Side side, double price, int64_t partCents = -1,
                        const std::vector<int64_t>& ownStandingCents = {});

HedgeStake HedgeStakeOf(const CloseTerms& terms, const Selection& selection, const AllowedStake& allowed = {});

// What a hedge by `measure` on `side` at `price` places over a matched
// position alone (cents): the one stake the ladder's hedge table and the
// runner's hedge proposals show.
HedgeStake HedgeStakeOverMatched(Measure measure, Side side, double price, const Position& matched,
                                 const AllowedStake& allowed = {});

// What a hedge's pass measured of its runners, in one hold of their locks.
struct HedgePassMeasure {
    Selection hedged;  // the selection it closes (CloseHedgeBets; a paired one's crossed)
    CloseTerms terms;  // its terms at its price
    Selection runner;  // every bet of its runner in its account
    // Every bet of the paired runner in its account, once its watch is ready.
    std::optional<Selection> paired;
    // Of the closing bets it cancelled, those Betfair has not cancelled: still
    // listed live, or with the cancel's outcome unknown.
    std::set<std::string> uncancelled;
};

// The facts its HedgePass event reads of that: the stake (needs, allowed),
// whether anything may still move its position (sideSettled, runnerSettled,
// pairedSettled: open stake on its side of its selection, on its runner, on
// the paired runner) and the cancelled bets still standing (notCancelled, in
// the order the record lists them).
void JudgeHedgePass(const Close& duty, const HedgePassMeasure& measure, const AllowedStake& allowed,
                    HedgePassFacts& facts);

}  // namespace ledger
