// What a hedge takes over of the runner's bets (their matched part counted as
// hedged, their follow-ups retired, the tools of those fully matched ended, the
// matches no report held yet kept aside), and its giving back: a hedge whose
// own bets all ended unmatched closed nothing, so each bet's take-profit and
// stop close again what they closed before it, beside what they placed since.
#include <algorithm>

#include "foundation/vornCents.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/BetfairRunnerExposure.h"

using vorn_cents::FromCents;
using vorn_cents::ToCents;

namespace {

// Each tool order of the runner, reported or only sent, once.
template <typename Visit>
void forEachToolOrder(BetfairRunner& runner, Visit visit) {
    for (const BetfairRunner::OrderList* list : {&runner.toolOrders, &runner.preOrders})
        for (const BetfairRunner::OrderRef& order : *list)
            if (order && !order->referenceOrder().empty()) visit(*order);
}

}  // namespace

ledger::HedgeTakeover BetfairRunner::hedgeTakeover() {
    std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
    ledger::HedgeTakeover before;
    before.unreportedBack = closeBook->unreported(selectionId(), ledger::Side::Back);
    before.unreportedLay = closeBook->unreported(selectionId(), ledger::Side::Lay);
    forEachToolOrder(*this, [this, &before](QLNOrder& order) {
        ledger::HedgeBetBefore& bet = before.bets[order.referenceOrder()];
        bet.hedgedCents = hedgedCents(order);
        bet.followUps = followUpsOf(order);
        bet.followUpsPlaced = order.toPlaced();
        const StopStage stop = stopStage(order);
        bet.stop = stop == StopStage::Armed || stop == StopStage::Fired;
        bet.stopFired = stop == StopStage::Fired;
        bet.takeProfit = order.toolTickOffset().active();
        bet.takeProfitComplete = order.tickOffsetComplete();
    });
    return before;
}

void BetfairRunner::settleKeptHedge(const BetfairOrder& reported) {
    // A move of its bets under way: the cancel of a moved bet is no end of it,
    // and its new bet is filed when the move ends (its report settles again).
    if (closingRepriceUnderWay()) return;
    const std::optional<ledger::Close> kept = keptHedgeClose();
    if (!kept) return;
    bool standing = false, matched = false;
    for (const std::string& reference : kept->bets()) {
        const OrderRef own = filedOrderLocked(reference);
        // The report being applied is newer than its bet's own copy.
        const bool isReported = reference == reported.referenceOrder || (own && own->betId() == reported.betId);
        const BetfairOrder* copy = isReported ? &reported : own ? own->betfairOrder() : nullptr;
        if (copy != nullptr && copy->matchedCents() > 0) matched = true;
        if (isReported ? reported.standingCents() > 0 : own && BetfairRunnerExposure::standingCents(*own) > 0)
            standing = true;
    }
    if (standing && !matched) return;
    // Its record decides: one whose bets closed nothing gives its take-over back.
    ledger::CloseEvent ended = ledger::closeEventOf(ledger::CloseEventKind::BetsEnded);
    ended.closedNothing = !matched;
    CloseOrders told;
    postHedgeLocked(ended, told, true);
    closeBook->prune();
    const bool givesBack = std::any_of(told.begin(), told.end(), [](const ledger::CloseBook::Order& order) {
        return order.action.kind == ledger::CloseAction::Kind::GiveBack;
    });
    if (!givesBack) return;
    giveBackTakeover(kept->takenOver());
    // The stops given back are tested against the last trade at once.
    postJob([](BetfairRunner& runner) { runner.notifyLtpChanged(); });
}

void BetfairRunner::giveBackTakeover(const ledger::HedgeTakeover& before) {
    keepHedgedUnreported(ledger::Side::Back, before.unreportedBack);
    keepHedgedUnreported(ledger::Side::Lay, before.unreportedLay);
    forEachToolOrder(*this, [this, &before](QLNOrder& order) {
        auto found = before.bets.find(order.referenceOrder());
        if (found == before.bets.end()) return;
        const ledger::HedgeBetBefore& bet = found->second;
        fileHedged(order, bet.hedgedCents);
        // The follow-ups placed since the take-over stand beside those it retired.
        closeBook->giveBackFollowUps(selectionId(), order.referenceOrder(), bet.followUps);
        order.toPlaced(FromCents(ToCents(bet.followUpsPlaced) + ToCents(order.toPlaced())));
        // A stop the hedge ended is armed again (and fires again, had it fired).
        const auto record = stopRecordLocked(order);
        if (bet.stop && record && record->second.end() == ledger::CloseEnd::Hedged) rearmStop(order, bet.stopFired);
        order.toolTickOffset().active(bet.takeProfit);
        order.tickOffsetComplete(bet.takeProfitComplete);
    });
}
