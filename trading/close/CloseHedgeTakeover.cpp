/*
 * Plans a hedge's takeover of its runner's bets from plain flags: which cancelled stops end, and,
 * when retiring, whether each bet keeps, ends or splits. It also decides whether a stop is given
 * back once its close ended Hedged.
 */
#include "trading/close/CloseHedgeTakeover.h"

#include <set>

namespace ledger {

HedgeTakeoverPlan PlanHedgeTakeover(const std::vector<TakeoverBet>& stopsCancelled,
                                    const std::vector<TakeoverBet>& bets, bool retire) {
    HedgeTakeoverPlan plan;
    std::set<std::string> ended;  // the stops those cancels end: no longer pending
    for (const TakeoverBet& original : stopsCancelled) {
        const bool ends = original.counts && original.nothingOpen && original.stopFired;
        // stopsEnded gets one flag per entry of stopsCancelled, in the same order.
        plan.stopsEnded.push_back(ends);
        if (ends) ended.insert(original.reference);
    }
    // Without retire, plan.bets stays empty.
    if (!retire) return plan;
    for (const TakeoverBet& bet : bets) {
        // A stop is matched to its cancel by reference: one that cancel ended is no longer
        // pending.
        const bool pending = (bet.stopPending && ended.count(bet.reference) == 0) || bet.takeProfitPending;
        if (!bet.counts || (!pending && !bet.original)) {
            plan.bets.push_back(TakeoverOf::Keeps);
            continue;
        }
        // Pending with nothing open ends; pending with stake open, or an original with nothing
        // pending, splits.
        plan.bets.push_back(pending && bet.nothingOpen ? TakeoverOf::Ends : TakeoverOf::Splits);
    }
    return plan;
}

StopGivenBack GiveBackStop(const HedgeBetBefore& before, const Close* stop) {
    // Stays unless the bet had a stop and that stop's close ended Hedged.
    if (!before.stop || stop == nullptr || stop->end() != CloseEnd::Hedged) return StopGivenBack::Stays;
    return before.stopFired ? StopGivenBack::Fired : StopGivenBack::Armed;
}

}  // namespace ledger
