#include "trading/ledger/HedgeClose.h"

#include "exchange/model/BetfairBetRestriction.h"
#include "foundation/vornCents.h"
#include "foundation/vornPrices.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/BetfairRunnerExposure.h"

namespace hedge_close {

namespace {

bool toolsPending(const QLNOrder& original) {
    return (original.toolStopLoss().active() && !original.slComplete()) ||
           (original.toolTickOffset().active() && !original.tickOffsetComplete());
}

// A sent bet the exposure account counts as it may still match.
bool countedSent(const QLNOrder& order) {
    const QLNBetState state = order.betState();
    return state == QLNBetState::Sending || state == QLNBetState::Acknowledged || state == QLNBetState::Unknown;
}

// Takes out of `selection` what an original bet whose tools are still
// pending leaves to them: its open remainder on the hedge's side (once it
// matches, its own take-profit or stop closes it), and, with `known` (the
// bets a kept hedge knew), what it matched after the hedge and the
// follow-ups placed since for it.
void leaveToTools(ledger::Selection& selection, const BetfairRunner& runner, ledger::Side side,
                  const std::set<std::string>* known) {
    for (const BetfairRunner::OrderList* list : {&runner.toolOrders, &runner.preOrders}) {
        const bool sent = list == &runner.preOrders;
        for (const std::shared_ptr<QLNOrder>& original : *list) {
            if (!original || !toolsPending(*original)) continue;
            if (sent ? !(original->isActive() && original->referenceStrategy() == "original" && countedSent(*original))
                     : original->betId() != original->originalBetId())
                continue;
            const BetfairOrder& own = *original->betfairOrder();
            const ledger::Side ownSide = ledger::SideOf(own.side);
            const int64_t open = sent ? original->openCents() : own.openCents();
            if (ownSide == side && open > 0) selection.matched.count(ownSide, own.price, -double(open));
            if (known == nullptr || sent) continue;
            const int64_t later = vorn_cents::AtLeastZero(own.matchedCents() - original->hedgedCents());
            if (later > 0) selection.matched.count(ownSide, own.averagePriceMatched, -double(later));
            for (const std::string& reference : original->toBetIds()) {
                if (known->count(reference)) continue;
                const std::shared_ptr<QLNOrder> follow = runner.filedOrderLocked(reference);
                if (!follow || known->count(follow->betId())) continue;
                const BetfairOrder& made = *follow->betfairOrder();
                selection.matched.count(ledger::SideOf(made.side), made.price,
                                        -double(BetfairRunnerExposure::standingCents(*follow)));
            }
        }
    }
}

// One runner's part: `side` the side of the bets that close it.
ledger::Selection runnerSelection(const BetfairRunner& runner, Extent extent, ledger::Side side,
                                  const HedgeDuty* duty) {
    const BetfairRunnerExposure account(runner);
    if (extent == Extent::Standing) {
        ledger::Selection selection = account.selection();
        leaveToTools(selection, runner, side, duty ? &duty->known : nullptr);
        return selection;
    }
    ledger::Selection selection;
    const BetfairRunnerPosition matched = account.matchedPosition();
    selection.matched = {matched.win * 100, matched.lose * 100, matched.backs * 100, matched.lays * 100};
    return selection;
}

}  // namespace

ledger::Selection HedgedSelection(const BetfairRunner& runner, const BetfairRunner* paired, Extent extent,
                                  ledger::Side side, const HedgeDuty* duty, const HedgeDuty* watch) {
    ledger::Selection selection = runnerSelection(runner, extent, side, duty);
    if (paired == nullptr) return selection;
    // The paired runner's bets on the other side close the pair: counted as
    // matched (PlanClose counts open stake on the close's side alone), then
    // its if-win and if-lose cross over.
    const ledger::Side closing = ledger::Opposite(side);
    const ledger::Selection other = runnerSelection(*paired, extent, closing, watch);
    ledger::Position crossed = other.matched;
    for (const ledger::OpenStake& stake : other.open)
        if (stake.side == closing && stake.cents > 0) crossed.count(stake.side, stake.price, double(stake.cents));
    selection.matched.win += crossed.lose;
    selection.matched.lose += crossed.win;
    return selection;
}

ledger::CloseTerms HedgeTerms(const BetfairRunner& runner, ledger::Side side, double price, int64_t partCents,
                              const std::set<std::string>& ownBets) {
    ledger::CloseTerms terms;
    terms.measure = ledger::Measure::Payout;
    terms.side = side;
    terms.price = price;
    if (partCents < 0) return terms;
    ledger::CloseBet part;
    part.side = ledger::Opposite(side);
    part.measure = terms.measure;
    part.matchedCents = partCents;
    part.matchedPrice = part.price = price;
    terms.bets.push_back(part);
    for (const std::string& reference : ownBets) {
        std::shared_ptr<QLNOrder> own;
        auto reported = runner.toolMap.find(reference);
        if (reported != runner.toolMap.end()) own = reported->second;
        auto sent = runner.preOrderMap.find(reference);
        if (!own && sent != runner.preOrderMap.end()) own = sent->second;
        if (!own) continue;
        // Each stands for the part by its stake (matched and open; all of it
        // while in flight or unknown; nothing once refused), at the part's price.
        ledger::CloseBet bet;
        bet.side = side;
        bet.measure = terms.measure;
        bet.matchedCents = BetfairRunnerExposure::standingCents(*own);
        bet.matchedPrice = bet.price = price;
        terms.bets.push_back(bet);
    }
    return terms;
}

Stake StakeOf(const ledger::CloseTerms& terms, const ledger::Selection& selection,
              const BetfairRestrictionTable* restrictions) {
    Stake stake;
    const ledger::ClosePlan plan = ledger::PlanClose(terms, selection);
    if (!plan.placement) return stake;
    stake.needs = stake.allowed = vorn_cents::FromCents(plan.placement->stakeCents);
    if (restrictions) stake.allowed = restrictions->allowedNotAbove(stake.needs, AsLtp(terms.price));
    return stake;
}

ledger::Side ClosingSide(const ledger::Selection& selection) {
    return selection.matched.win - selection.matched.lose > 0 ? ledger::Side::Lay : ledger::Side::Back;
}

}  // namespace hedge_close
