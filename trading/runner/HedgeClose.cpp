#include "trading/runner/HedgeClose.h"

#include "exchange/model/BetfairBetRestriction.h"
#include "foundation/vornCents.h"
#include "foundation/vornPrices.h"
#include "foundation/vornText.h"
#include "trading/close/Close.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/BetfairRunnerExposure.h"

namespace hedge_close {

namespace {

// A sent bet the exposure account counts as it may still match.
bool countedSent(const QLNOrder& order) {
    const QLNBetState state = order.betState();
    return state == QLNBetState::Sending || state == QLNBetState::Acknowledged || state == QLNBetState::Unknown;
}

// What the original bets whose tools are still pending leave to them: their
// bets (by bet id and reference) count none of their open stake, and
// `matched` (counted negative) comes off the matched position.
struct LeftToTools {
    std::set<std::string> bets;
    ledger::Position matched;
    void leave(const QLNOrder& order) {
        if (!order.betId().empty()) bets.insert(order.betId());
        if (!order.referenceOrder().empty()) bets.insert(order.referenceOrder());
    }
};

// An original's open remainder on the hedge's side is its own (once it
// matches, its take-profit or stop closes it); with `known` (the bets a kept
// hedge knew), so is what it matched after the hedge and, while some of its
// match is not the hedge's, each follow-up placed since for it: its match and
// the follow-up's are taken off the position and the follow-up's open stake is
// not counted, so neither closes it twice nor counts what the position does
// not hold. Only the originals `account` counts: another account's are in no
// position of its.
LeftToTools leftToTools(const BetfairRunner& runner, const BetfairRunnerExposure& account, ledger::Side side,
                        const std::set<std::string>* known) {
    LeftToTools left;
    for (const BetfairRunner::OrderList* list : {&runner.toolOrders, &runner.preOrders}) {
        const bool sent = list == &runner.preOrders;
        for (const std::shared_ptr<QLNOrder>& original : *list) {
            if (!original || !runner.toolsPending(*original) || !account.counts(*original)) continue;
            if (sent ? !(original->isActive() && original->referenceStrategy() == "original" && countedSent(*original))
                     : !original->isPlacedOriginal())
                continue;
            const BetfairOrder& own = *original->betfairOrder();
            const ledger::Side ownSide = ledger::SideOf(own.side);
            if (ownSide == side) left.leave(*original);
            if (known == nullptr || sent) continue;
            // As the selection counts it: what a settled cancel of its remainder
            // says matched too, beyond its copy.
            const int64_t later =
                vorn_cents::AtLeastZero(account.matchedCents(*original) - runner.hedgedCents(*original));
            // All it matched is the hedge's (taken over while no tool was
            // pending, a stop turned off and on again): its follow-ups then
            // close the hedge's position, as the hedge counted them.
            if (later <= 0) continue;
            left.matched.count(ownSide, own.averagePriceMatched, -double(later));
            for (const std::string& reference : runner.followUpsOf(*original)) {
                if (known->count(reference)) continue;
                const std::shared_ptr<QLNOrder> follow = runner.filedOrderLocked(reference);
                if (!follow || known->count(follow->betId())) continue;
                left.leave(*follow);
                left.bets.insert(reference);
                const BetfairOrder& made = *follow->betfairOrder();
                const int64_t matched = isReportedBetState(follow->betState()) ? made.matchedCents() : 0;
                const double price = made.averagePriceMatched > 1 ? made.averagePriceMatched : made.price;
                if (matched > 0) left.matched.count(ledger::SideOf(made.side), price, -double(matched));
            }
        }
    }
    return left;
}

// The trader's own bets (placed in Quillon or at Betfair's site, or by a stop
// entry): the hedge never cancels them, and their unmatched stake is the
// trader's, so it neither covers the position nor shrinks the hedge. What of
// them matched is in the position. Each bet is read by the strategy the
// hedge's cancel reads it by: a reported one by its copy's, one sent and not
// yet reported by its own.
void leaveTradersOwn(const BetfairRunner& runner, LeftToTools& left) {
    for (const BetfairOrder* copy : runner.openCopiesLocked())
        if (IsTradersOwn(copy->referenceStrategy)) {
            if (!copy->betId.empty()) left.bets.insert(copy->betId);
            if (!copy->referenceOrder.empty()) left.bets.insert(copy->referenceOrder);
        }
    for (const std::shared_ptr<QLNOrder>& sent : runner.preOrders)
        if (sent && IsTradersOwn(sent->referenceStrategy())) left.leave(*sent);
}

// One runner's part: `side` the side of the bets that close it; as the
// account of `duty` holds it (the session's without one).
ledger::Selection runnerSelection(const BetfairRunner& runner, Extent extent, ledger::Side side,
                                  const ledger::Close* duty, const std::set<std::string>* cancelling) {
    const BetfairRunnerExposure account(runner, duty ? duty->setup().account : std::string());
    if (extent == Extent::Standing) {
        LeftToTools left = leftToTools(runner, account, side, duty ? &duty->known() : nullptr);
        leaveTradersOwn(runner, left);
        if (cancelling) left.bets.insert(cancelling->begin(), cancelling->end());
        ledger::Selection selection = account.selection(&left.bets);
        selection.matched.add(left.matched);
        return selection;
    }
    ledger::Selection selection;
    const BetfairRunnerPosition matched = account.matchedPosition();
    selection.matched = {matched.win * 100, matched.lose * 100, matched.backs * 100, matched.lays * 100};
    return selection;
}

}  // namespace

bool IsTradersOwn(const std::string& strategy) {
    const std::string lower = ToLower(strategy);
    return lower == "original" || lower == "stop entry";
}

ledger::Selection HedgedSelection(const BetfairRunner& runner, const BetfairRunner* paired, Extent extent,
                                  ledger::Side side, const ledger::Close* duty, const ledger::Close* watch,
                                  const std::set<std::string>* cancelling) {
    ledger::Selection selection = runnerSelection(runner, extent, side, duty, cancelling);
    if (paired == nullptr) return selection;
    // The paired runner's bets on the other side close the pair: counted as
    // matched (PlanClose counts open stake on the close's side alone), then
    // its if-win and if-lose cross over.
    const ledger::Side closing = ledger::Opposite(side);
    const ledger::Selection other = runnerSelection(*paired, extent, closing, watch, cancelling);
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

std::optional<ledger::HedgeCutSight> CutSight(const BetfairRunner& runner, const ledger::Close& duty,
                                              const BetfairRunner* paired) {
    const std::string& pairedWith = duty.setup().hedge.pairedWith;
    if (!pairedWith.empty() && (paired == nullptr || paired->selectionId() != pairedWith)) return std::nullopt;
    if (pairedWith.empty()) paired = nullptr;
    ledger::HedgeCutSight sight;
    sight.matched = HedgedSelection(runner, paired, Extent::Matched, duty.setup().side, &duty).matched;
    // Its reported bets, as the record names them.
    const BetfairRunnerExposure account(runner);
    for (const std::string& reference : duty.bets()) {
        auto reported = runner.toolMap.find(reference);
        if (reported == runner.toolMap.end() || !reported->second) continue;
        const QLNOrder& own = *reported->second;
        ledger::HedgeOwnBet bet;
        bet.reference = reference;
        bet.betId = own.betId();
        bet.openCents = own.openCents();
        bet.price = own.betfairOrder()->price;
        bet.mayCancel = !bet.betId.empty() && account.mayCancel(bet.betId);
        bet.moving = !bet.betId.empty() && runner.movedBet(bet.betId);
        sight.own.push_back(std::move(bet));
    }
    return sight;
}

Stake StakeOf(const ledger::CloseTerms& terms, const ledger::Selection& selection,
              const BetfairRestrictionTable* restrictions, const std::string* priceText) {
    Stake stake;
    const ledger::ClosePlan plan = ledger::PlanClose(terms, selection);
    if (!plan.placement) return stake;
    stake.needs = stake.allowed = vorn_cents::FromCents(plan.placement->stakeCents);
    if (restrictions && !restrictions->empty())
        stake.allowed = restrictions->allowedNotAbove(stake.needs, priceText ? *priceText : AsLtp(terms.price));
    return stake;
}

Stake StakeOverMatched(ledger::Measure measure, ledger::Side side, double price, double win, double lose,
                       double backs, double lays, const BetfairRestrictionTable* restrictions,
                       const std::string* priceText) {
    ledger::CloseTerms terms;
    terms.measure = measure;
    terms.side = side;
    terms.price = price;
    ledger::Selection position;
    position.matched = {win * 100, lose * 100, backs * 100, lays * 100};
    return StakeOf(terms, position, restrictions, priceText);
}

ledger::Side ClosingSide(const ledger::Selection& selection) {
    return selection.matched.win - selection.matched.lose > 0 ? ledger::Side::Lay : ledger::Side::Back;
}

}  // namespace hedge_close
