#include "trading/close/CloseHedgeStake.h"

#include <algorithm>

#include "foundation/vornCents.h"
#include "trading/close/Close.h"

namespace ledger {

namespace {

// No bet of `of` has stake open (on `side` alone, when given).
bool settled(const Selection& of, std::optional<Side> side) {
    return std::none_of(of.open.begin(), of.open.end(), [side](const OpenStake& open) {
        return (!side || open.side == *side) && open.cents > 0;
    });
}

}  // namespace

CloseTerms HedgeTermsOf(Side side, double price, int64_t partCents, const std::vector<int64_t>& ownStandingCents) {
    CloseTerms terms;
    terms.measure = Measure::Payout;
    terms.side = side;
    terms.price = price;
    if (partCents < 0) return terms;
    CloseBet part;
    part.side = Opposite(side);
    part.measure = terms.measure;
    part.matchedCents = partCents;
    part.matchedPrice = part.price = price;
    terms.bets.push_back(part);
    // Each own bet stands for the part by its stake, at the part's price.
    for (const int64_t standing : ownStandingCents) {
        CloseBet bet;
        bet.side = side;
        bet.measure = terms.measure;
        bet.matchedCents = standing;
        bet.matchedPrice = bet.price = price;
        terms.bets.push_back(bet);
    }
    return terms;
}

HedgeStake HedgeStakeOf(const CloseTerms& terms, const Selection& selection, const AllowedStake& allowed) {
    HedgeStake stake;
    const ClosePlan plan = PlanClose(terms, selection);
    if (!plan.placement) return stake;
    stake.needs = stake.allowed = vorn_cents::FromCents(plan.placement->stakeCents);
    if (allowed) stake.allowed = std::min(stake.needs, allowed(stake.needs));
    return stake;
}

HedgeStake HedgeStakeOverMatched(Measure measure, Side side, double price, const Position& matched,
                                 const AllowedStake& allowed) {
    CloseTerms terms;
    terms.measure = measure;
    terms.side = side;
    terms.price = price;
    Selection position;
    position.matched = matched;
    return HedgeStakeOf(terms, position, allowed);
}

void JudgeHedgePass(const Close& duty, const HedgePassMeasure& measure, const AllowedStake& allowed,
                    HedgePassFacts& facts) {
    const HedgeStake stake = HedgeStakeOf(measure.terms, measure.hedged, allowed);
    facts.needs = stake.needs;
    facts.allowed = stake.allowed;
    // What may still move its position: a bet on its side (its own, one it
    // cancelled, a closing bet in flight), any bet of the selection (the
    // trader's own open bets too, whose match it closes), and, its watch
    // ready, of the paired runner.
    facts.sideSettled = settled(measure.hedged, duty.setup().side);
    facts.runnerSettled = settled(measure.runner, std::nullopt);
    facts.pairedSettled = measure.paired && settled(*measure.paired, std::nullopt);
    facts.notCancelled.clear();
    for (const HedgeCancelled& bet : duty.cancelled())
        if (measure.uncancelled.count(bet.betId)) facts.notCancelled.push_back(bet.betId);
}

}  // namespace ledger
