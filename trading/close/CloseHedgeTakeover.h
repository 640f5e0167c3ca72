// What a hedge's take-over (its record's TakeOver action) does to the
// runner's bets: which stops it ends, and which bets it splits. The caller
// measures the bets, files what this plans (CloseBook::fileHedging) and ends
// the stops; the record keeps what it took (HedgeTakeover) to give it back.
//
// The fired stops whose live bets the hedge is about to cancel, of originals
// with nothing open, are the hedge's from then on: they end as hedged. With
// `retire` (a whole position's hedge, at its first pass or as a login resumes
// it) the hedge closes what the bets matched, so none of their follow-ups
// closes it again: each original, and each bet with tools pending, is split
// (its matched part counts as hedged, its follow-ups are retired); one with
// tools pending and nothing open has its stop ended as hedged and its
// take-profit off and complete, while one with a remainder open keeps its
// tools for what of it matches later. Another account's bets are not the
// hedge's: they keep their tools for their own account's login.
//
// Given back (the hedge closed nothing), a stop the hedge ended is armed
// again, and fires again had it fired.
//
// Plain values and pure functions; any thread.
#pragma once

#include <string>
#include <vector>

#include "trading/close/Close.h"

namespace ledger {

// A bet of the hedge's runner as the take-over finds it.
struct TakeoverBet {
    std::string reference;  // its customer reference
    bool counts = true;     // of the account whose session is held
    bool original = false;  // an original bet (no other bet's follow-up)
    bool nothingOpen = false;
    bool stopFired = false;  // its stop fired and is not done
    // Its stop (armed, or fired with its last bet live) or its take-profit may still place.
    bool stopPending = false, takeProfitPending = false;
};

// What the take-over does to one bet.
enum class TakeoverOf {
    Keeps,   // nothing: its tools close it as before
    Splits,  // its matched part counts as hedged, its follow-ups are retired
    Ends,    // split, and its tools end (its stop as hedged, its take-profit off and complete)
};

struct HedgeTakeoverPlan {
    // For each original of a stop bet about to be cancelled (in order): its stop ends as hedged.
    std::vector<bool> stopsEnded;
    // For each bet of the runner (in order), with `retire`; empty without.
    std::vector<TakeoverOf> bets;
};

// `stopsCancelled`: the originals of the stop bets among those the hedge is
// about to cancel; `bets`: the runner's bets.
HedgeTakeoverPlan PlanHedgeTakeover(const std::vector<TakeoverBet>& stopsCancelled,
                                    const std::vector<TakeoverBet>& bets, bool retire);

// What giving the take-over back does to a bet's stop, as the take-over
// found it (`before`) and as its latest record (`stop`, none without one)
// stands now: nothing, unless the hedge ended it; then armed again, or fired
// again had it fired.
enum class StopGivenBack { Stays, Armed, Fired };
StopGivenBack GiveBackStop(const HedgeBetBefore& before, const Close* stop);

}  // namespace ledger
