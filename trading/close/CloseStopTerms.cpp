/*
 * Turns a fired stop's original bet and its follow-ups into the CloseTerms that PlanCloses and
 * PlanClose read. The bet list keeps a fixed order: the original first, then any hedge's part of
 * it, then each follow-up as listed.
 */
#include "trading/close/CloseStopTerms.h"

#include <algorithm>

#include "foundation/vornText.h"

namespace ledger {

bool IsStopBet(const std::string& strategy) {
    return ToLower(strategy) == "stop loss";
}

CloseTerms StopTermsOf(const StopOriginal& original, double price) {
    CloseTerms terms;
    terms.measure = MeasureOf(original.stopType);
    terms.side = Opposite(original.side);
    terms.price = price;
    CloseBet bet;
    bet.betId = original.betId;
    bet.side = original.side;
    bet.matchedCents = original.matchedCents;
    bet.matchedPrice = original.matchedPrice;
    bet.openCents = original.openCents;
    bet.price = original.price;
    bet.cancel = original.mayCancel;
    terms.bets.push_back(bet);
    // The hedge's part is capped at the original's match and priced at its matched price, so it
    // nets against the original flat by any measure.
    if (original.hedgedCents > 0) {
        CloseBet hedged;
        hedged.side = terms.side;
        hedged.measure = terms.measure;
        hedged.matchedCents = std::min(original.hedgedCents, bet.matchedCents);
        hedged.matchedPrice = hedged.price = bet.matchedPrice;
        terms.bets.push_back(hedged);
    }
    for (const StopFollowUp& follow : original.followUps) {
        const bool stopBet = IsStopBet(follow.strategy);
        CloseBet closing;
        closing.betId = follow.betId;
        closing.side = follow.side;
        closing.measure = MeasureOf(stopBet ? original.stopType : original.takeProfitType);
        // Matched is capped at what the follow-up stands for, and the rest is open: standing 500
        // with 700 reported gives 500 matched and 0 open.
        closing.matchedCents = std::min(follow.standingCents, follow.reportedMatchedCents);
        closing.matchedPrice = follow.matchPrice;
        closing.openCents = follow.standingCents - closing.matchedCents;
        closing.price = follow.price;
        // Only take-profits with open stake are cancelled first; stop bets stand.
        closing.cancel = !stopBet && follow.openCents > 0 && follow.mayCancel;
        closing.live = !follow.moving && !follow.cancelHeld;
        terms.bets.push_back(closing);
    }
    return terms;
}

}  // namespace ledger
