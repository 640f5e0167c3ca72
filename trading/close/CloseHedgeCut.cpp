// A hedge's past-flat cut: which of its own live bets the selection's matched
// position carries past flat by its payout at its price. Its runner measures
// the position and its bets; the record chooses what it may cancel and
// ledger::PastFlat finds what goes.
#include <set>

#include "trading/close/Close.h"

namespace ledger {

std::vector<std::string> Close::pastFlat(const HedgeCutSight& sight) const {
    if (!hedge() || !(price_ > 1)) return {};
    CloseTerms terms;
    terms.measure = Measure::Payout;
    terms.side = setup_.side;
    terms.price = price_;
    Selection selection;
    selection.matched = sight.matched;
    std::set<std::string> seen;
    for (const HedgeOwnBet& own : sight.own) {
        // A bet the trader's re-price placed is sized by the trader; one being
        // moved, or whose cancel is on file or out, is not cancelled now.
        if (own.betId.empty() || movedIn(own.reference) || !seen.insert(own.betId).second || own.openCents <= 0 ||
            !own.mayCancel || own.moving)
            continue;
        CloseBet bet;
        bet.betId = own.betId;
        bet.side = setup_.side;
        bet.measure = terms.measure;
        bet.openCents = own.openCents;
        bet.price = own.price;
        bet.live = true;
        terms.bets.push_back(bet);
        selection.open.push_back({setup_.side, bet.price, bet.openCents, own.betId});
    }
    if (terms.bets.empty()) return {};
    return PastFlat(terms, selection);
}

}  // namespace ledger
