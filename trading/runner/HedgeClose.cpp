/*
 * Builds the hedge ledger's view of a runner. MeasuredBets turns its reported tool orders, sent
 * pre-orders and open copies into ledger::HedgeBet records. runnerSelection either takes the
 * runner's exposure less the bets the ledger leaves out of the hedge (standing), or the matched
 * position alone. HedgedSelection crosses in a paired runner's part, and CutSight adds the duty
 * record's own reported bets. HedgeTerms, StakeOf and StakeOverMatched pass prices, standing
 * stakes and the exchange's bet restrictions to the ledger's stake rules.
 */
#include "trading/runner/HedgeClose.h"

#include "exchange/model/BetfairBetRestriction.h"
#include "foundation/vornPrices.h"
#include "trading/close/Close.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/BetfairRunnerExposure.h"

namespace hedge_close {

namespace {

// Fills the fields every held bet shares; `counted` says whether the exposure account counts the
// order, and MeasuredBets later needs it true before it looks up follow-ups.
ledger::HedgeBet betOf(const QLNOrder& order, ledger::HedgeBet::Held held, const BetfairRunner& runner,
                       const BetfairRunnerExposure& account) {
    ledger::HedgeBet bet;
    bet.held = held;
    bet.betId = order.betId();
    bet.reference = order.referenceOrder();
    bet.strategy = order.referenceStrategy();
    bet.side = ledger::SideOf(order.betfairOrder()->side);
    bet.counted = account.counts(order);
    bet.toolsPending = runner.toolsPending(order);
    return bet;
}

// A follow-up as the hedge reads it: its match once reported (a cancel that
// settled it counts nothing before), at its average price, else its limit.
ledger::HedgeFollowUp followUpOf(const std::string& filedAs, const QLNOrder& follow) {
    ledger::HedgeFollowUp made;
    made.filedAs = filedAs;
    made.reference = follow.referenceOrder();
    made.betId = follow.betId();
    const BetfairOrder& bet = *follow.betfairOrder();
    made.side = ledger::SideOf(bet.side);
    // Before a reported state the match counts as zero, so a follow-up still in flight adds
    // nothing to the hedge.
    const int64_t matched = isReportedBetState(follow.betState()) ? bet.matchedCents() : 0;
    made.matchedCents = matched;
    // An average above 1 is taken as a real matched price; with nothing matched (average 0) the
    // limit applies, e.g. limit 3.5 and no match gives 3.5.
    made.price = bet.averagePriceMatched > 1 ? bet.averagePriceMatched : bet.price;
    return made;
}

}  // namespace

// Makes three passes, one record per entry: reported tool orders and sent pre-orders (null entries
// skipped), then the open copies, which carry only ids and side.
std::vector<ledger::HedgeBet> MeasuredBets(const BetfairRunner& runner, const BetfairRunnerExposure& account) {
    std::vector<ledger::HedgeBet> bets;
    for (const std::shared_ptr<QLNOrder>& order : runner.toolOrders) {
        if (!order) continue;
        ledger::HedgeBet bet = betOf(*order, ledger::HedgeBet::Held::Reported, runner, account);
        bet.placedOriginal = order->isPlacedOriginal();
        const BetfairOrder& copy = *order->betfairOrder();
        bet.copyBetId = copy.betId;
        bet.matchedCents = account.matchedCents(*order);
        bet.reportedMatchedCents = copy.matchedCents();
        bet.hedgedCents = runner.hedgedCents(*order);
        bet.averagePrice = copy.averagePriceMatched;
        bet.matchPrice = copy.averagePriceMatched > 1 ? copy.averagePriceMatched : copy.price;
        // Follow-ups are sought only for a counted placed original whose tools are still pending;
        // a reference with no filed order is skipped.
        if (bet.placedOriginal && bet.toolsPending && bet.counted)
            for (const std::string& reference : runner.followUpsOf(*order))
                if (const std::shared_ptr<QLNOrder> follow = runner.filedOrderLocked(reference))
                    bet.followUps.push_back(followUpOf(reference, *follow));
        bets.push_back(std::move(bet));
    }
    for (const std::shared_ptr<QLNOrder>& order : runner.preOrders) {
        if (!order) continue;
        ledger::HedgeBet bet = betOf(*order, ledger::HedgeBet::Held::Sent, runner, account);
        // A sent bet whose id is already in the order index has its report in; only the others
        // take the account's unreported match at their side and price.
        bet.reportIn = !bet.betId.empty() && runner.orderMap.count(bet.betId);
        bet.openCents = order->openCents();
        bet.price = order->betfairOrder()->price;
        if (!bet.reportIn)
            bet.unreportedAtPriceCents = account.unreportedMatchedAtCents(bet.side == ledger::Side::Back, bet.price);
        bets.push_back(std::move(bet));
    }
    for (const BetfairOrder* copy : runner.openCopiesLocked()) {
        ledger::HedgeBet bet;
        bet.held = ledger::HedgeBet::Held::OpenCopy;
        bet.betId = copy->betId;
        bet.reference = copy->referenceOrder;
        bet.strategy = copy->referenceStrategy;
        bet.side = ledger::SideOf(copy->side);
        bets.push_back(std::move(bet));
    }
    return bets;
}

namespace {

// One runner's part: `side` the side of the bets that close it; counted by
// `record` (CountingOf).
ledger::Selection runnerSelection(const BetfairRunner& runner, Extent extent, ledger::Side side,
                                  const ledger::Close* record, const std::set<std::string>* cancelling) {
    // The record decides which account counts this runner and which bets the ledger already knows.
    const ledger::HedgeCounting counting = ledger::CountingOf(record);
    const BetfairRunnerExposure account(runner, counting.account);
    // In the standing case, the bets the ledger leaves out of the hedge are kept out of the
    // account's selection, and their matched part is added back separately.
    if (extent == Extent::Standing) {
        const ledger::HedgeLeftOut left =
            ledger::LeftOutOfHedge(MeasuredBets(runner, account), side, counting.known, cancelling);
        ledger::Selection selection = account.selection(&left.bets);
        selection.matched.add(left.matched);
        return selection;
    }
    ledger::Selection selection;
    const BetfairRunnerPosition matched = account.matchedPosition();
    // The matched case takes the account's matched position alone, times 100, so a win of 12.5
    // becomes 1250.
    selection.matched = {matched.win * 100, matched.lose * 100, matched.backs * 100, matched.lays * 100};
    return selection;
}

}  // namespace

ledger::Selection HedgedSelection(const BetfairRunner& runner, const BetfairRunner* paired, Extent extent,
                                  ledger::Side side, const ledger::Close* duty, const ledger::Close* watch,
                                  const std::set<std::string>* cancelling) {
    ledger::Selection selection = runnerSelection(runner, extent, side, duty, cancelling);
    if (paired == nullptr) return selection;
    // The paired runner is counted on the opposite side under the watch record, with the same
    // extent and cancelling set, then crossed into this runner's selection.
    const ledger::Selection other = runnerSelection(*paired, extent, ledger::Opposite(side), watch, cancelling);
    return ledger::CrossPaired(std::move(selection), other, side);
}

ledger::CloseTerms HedgeTerms(const BetfairRunner& runner, ledger::Side side, double price, int64_t partCents,
                              const std::set<std::string>& ownBets) {
    std::vector<int64_t> standing;
    // A negative part leaves the standing list empty. Otherwise each own bet is sought among the
    // reported tool orders first, then the sent pre-orders, and a bet found in neither is skipped.
    if (partCents >= 0)
        for (const std::string& reference : ownBets) {
            std::shared_ptr<QLNOrder> own;
            auto reported = runner.toolMap.find(reference);
            if (reported != runner.toolMap.end()) own = reported->second;
            auto sent = runner.preOrderMap.find(reference);
            // A null reported entry falls through to the sent order under the same reference.
            if (!own && sent != runner.preOrderMap.end()) own = sent->second;
            if (own) standing.push_back(BetfairRunnerExposure::standingCents(*own));
        }
    return ledger::HedgeTermsOf(side, price, partCents, standing);
}

std::optional<ledger::HedgeCutSight> CutSight(const BetfairRunner& runner, const ledger::Close& duty,
                                              const BetfairRunner* paired) {
    const std::string& pairedWith = duty.setup().hedge.pairedWith;
    // If the record names a pairing and the given runner is null or has another selection id,
    // there is no sight; if no pairing is named, any paired runner passed in is ignored.
    if (!pairedWith.empty() && (paired == nullptr || paired->selectionId() != pairedWith)) return std::nullopt;
    if (pairedWith.empty()) paired = nullptr;
    ledger::HedgeCutSight sight;
    // Only the matched extent counts here, under the duty record; no watch record is passed.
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
        // An empty bet id leaves mayCancel and moving false without asking the account or the
        // runner.
        bet.mayCancel = !bet.betId.empty() && account.mayCancel(bet.betId);
        bet.moving = !bet.betId.empty() && runner.movedBet(bet.betId);
        sight.own.push_back(std::move(bet));
    }
    return sight;
}

ledger::AllowedStake AllowedAt(const BetfairRestrictionTable* restrictions, double price,
                               const std::string* priceText) {
    // No table, or an empty one, gives a default AllowedStake.
    if (!restrictions || restrictions->empty()) return {};
    const std::string text = priceText ? *priceText : AsLtp(price);
    // The callable holds the table by pointer, so the table must outlive it. The price text is
    // copied in, and is formatted from the price by AsLtp when none is given.
    return [restrictions, text](double stake) { return restrictions->allowedNotAbove(stake, text); };
}

Stake StakeOf(const ledger::CloseTerms& terms, const ledger::Selection& selection,
              const BetfairRestrictionTable* restrictions, const std::string* priceText) {
    return ledger::HedgeStakeOf(terms, selection, AllowedAt(restrictions, terms.price, priceText));
}

Stake StakeOverMatched(ledger::Measure measure, ledger::Side side, double price, double win, double lose,
                       double backs, double lays, const BetfairRestrictionTable* restrictions,
                       const std::string* priceText) {
    // The matched figures are scaled by 100 here, as in runnerSelection, before the ledger works
    // out the stake.
    return ledger::HedgeStakeOverMatched(measure, side, price, {win * 100, lose * 100, backs * 100, lays * 100},
                                         AllowedAt(restrictions, price, priceText));
}

}  // namespace hedge_close
