#include "trading/close/CloseHedgeClaims.h"

#include <algorithm>

namespace ledger {

ClaimQuestions ClaimAsks(const std::vector<ClaimBet>& bets) {
    ClaimQuestions asked;
    for (const ClaimBet& bet : bets) {
        // Another account's bets are not this hedge's to claim, nor a bet
        // whose tools closed it already.
        if (!bet.counts || !bet.toolsPending) continue;
        if (bet.seen == ClaimBet::Seen::Reported) {
            if (bet.openCents > 0 || bet.matchedCents > bet.hedgedCents) asked.betIds.push_back(bet.betId);
        } else if (!bet.betId.empty()) {
            asked.betIds.push_back(bet.betId);
        } else if (bet.outcomeUnknown) {
            asked.references.push_back(bet.reference);
        }
    }
    return asked;
}

int64_t ClaimedCents(const ClaimAnswer& answer) {
    if (!answer.agrees) return 0;
    int64_t claimed = answer.listedMatchedCents;
    // What its reports brought since the hedge read the position is its
    // take-profit's once that placed for it (while the hedge's bet was on
    // its way): the hedge's stake left it out.
    if (answer.atRead && answer.toPlacedCents > answer.atRead->toPlacedCents)
        claimed -= std::max<int64_t>(0, answer.matchedCents - answer.atRead->matchedCents);
    return claimed > answer.hedgedCents ? claimed : 0;
}

int64_t UntooledHedgedCents(const ClaimBet& bet) {
    if (bet.toolsPending) return 0;
    return bet.matchedCents > bet.hedgedCents ? bet.matchedCents : 0;
}

}  // namespace ledger
