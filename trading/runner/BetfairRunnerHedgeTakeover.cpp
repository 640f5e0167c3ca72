// What a hedge takes over of the runner's bets (their matched part counted as
// hedged, their follow-ups retired, the tools of those fully matched ended, the
// matches no report held yet kept aside), and its giving back: a hedge whose
// own bets all ended unmatched closed nothing, so each bet's take-profit and
// stop close again what they closed before it, beside what they placed since.
#include <algorithm>

#include "foundation/vornCents.h"
#include "foundation/vornClock.h"
#include "foundation/vornText.h"
#include "trading/close/CloseHedgeTakeover.h"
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

void BetfairRunner::takeOverForHedgeLocked(const std::vector<std::string>& cancelling, bool retire,
                                           ledger::HedgeTakeover* takenOver) {
    // It takes over the bets of the account whose session placed it alone.
    const BetfairRunnerExposure account(*this);
    auto measured = [this, &account](const QLNOrder& order) {
        ledger::TakeoverBet bet;
        bet.reference = order.referenceOrder();
        bet.counts = account.counts(order);
        bet.original = order.betId() == order.originalBetId();
        bet.nothingOpen = order.betfairOrder()->hasNothingOpen();
        bet.stopFired = stopStage(order) == StopStage::Fired;
        bet.stopPending = stopPending(order);
        bet.takeProfitPending = order.toolTickOffset().active() && !order.tickOffsetComplete();
        return bet;
    };
    // The originals of the stop bets among those it is about to cancel.
    OrderList stopped;
    std::vector<ledger::TakeoverBet> stops, bets;
    for (const std::string& betId : cancelling) {
        const OrderRef follow = filedOrderLocked(betId);
        if (!follow || ToLower(follow->referenceStrategy()) != "stop loss") continue;
        const OrderRef original = filedOrderLocked(follow->originalBetId());
        if (!original || original.get() == follow.get()) continue;
        stopped.push_back(original);
        stops.push_back(measured(*original));
    }
    if (retire)
        for (const OrderRef& order : toolOrders)
            if (order) bets.push_back(measured(*order));
    const ledger::HedgeTakeoverPlan plan = ledger::PlanHedgeTakeover(stops, bets, retire);
    for (size_t at = 0; at < stopped.size(); ++at)
        if (plan.stopsEnded[at]) endStop(*stopped[at], ledger::closeEventOf(ledger::CloseEventKind::Hedged), true);
    if (!retire) return;
    // What it splits is filed in one act, with the match the totals hold but
    // no report yet kept aside as hedged for the report that brings it.
    ledger::CloseBook::HedgeFiling unreported;
    unreported.unreportedBack = account.unreportedUnsettled(true);
    unreported.unreportedLay = account.unreportedUnsettled(false);
    std::vector<QLNOrder*> splitting;
    OrderList ending;
    size_t at = 0;
    for (const OrderRef& order : toolOrders) {
        if (!order) continue;
        const ledger::TakeoverOf taken = plan.bets[at++];
        if (taken == ledger::TakeoverOf::Keeps) continue;
        if (takenOver != nullptr) {
            auto before = takenOver->bets.find(order->referenceOrder());
            if (before != takenOver->bets.end()) {
                before->second.followUps = followUpsOf(*order);
                before->second.followUpsPlaced = order->toPlaced();
            }
        }
        splitting.push_back(order.get());
        if (taken == ledger::TakeoverOf::Ends) ending.push_back(order);
    }
    splitForHedgeLocked(splitting, std::move(unreported));
    for (const OrderRef& order : ending) {
        endStop(*order, ledger::closeEventOf(ledger::CloseEventKind::Hedged), true);
        order->toolTickOffset().active(false);
        order->tickOffsetComplete(true);
    }
}

void BetfairRunner::splitForHedgeLocked(const std::vector<QLNOrder*>& orders,
                                        ledger::CloseBook::HedgeFiling filing) {
    const BetfairRunnerExposure account(*this);
    for (const QLNOrder* order : orders) {
        filing.hedged[order->referenceOrder()] = account.matchedCents(*order);
        filing.retire.push_back(order->referenceOrder());
    }
    closeBook->fileHedging(selectionId(), filing);
    // Their follow-ups' placed stake goes with the follow-ups.
    for (QLNOrder* order : orders) order->toPlaced(0);
}

void BetfairRunner::knownToHedgeLocked(std::set<std::string>& known,
                                       std::map<std::string, int64_t>& cancelledBefore) const {
    for (const auto& order : orders) {
        if (!order) continue;
        known.insert({order->betId, order->referenceOrder});
        if (order->sizeCancelled > 0) cancelledBefore[order->betId] = ToCents(order->sizeCancelled);
    }
    for (const OrderList* list : {&toolOrders, &preOrders})
        for (const auto& order : *list)
            if (order) known.insert({order->betId(), order->referenceOrder()});
    known.erase(std::string());
}

void BetfairRunner::settleKeptHedge(const BetfairOrder& reported) {
    const std::string selection = selectionId();
    // Each account's kept hedge (one at most), judged by its own bets.
    for (const auto& kept : closeBook->hedgesOf(selection)) {
        if (kept.second.open()) continue;
        // How each of its bets stands, the report being applied newer than its
        // bet's own copy; its record says whether it is let go, and gives back.
        ledger::CloseBook::CloseInput input;
        std::map<std::string, ledger::HedgeBetStand>& stands = input.ownBets.emplace();
        for (const std::string& reference : kept.second.bets()) {
            const OrderRef own = filedOrderLocked(reference);
            const bool isReported = reference == reported.referenceOrder || (own && own->betId() == reported.betId);
            const BetfairOrder* copy = isReported ? &reported : own ? own->betfairOrder() : nullptr;
            ledger::HedgeBetStand& stand = stands[reference];
            stand.matched = copy != nullptr && copy->matchedCents() > 0;
            stand.standing =
                isReported ? reported.standingCents() > 0 : own && BetfairRunnerExposure::standingCents(*own) > 0;
        }
        const ledger::CloseBook::FactsOf facts = [&input, id = kept.first](
                                                     const std::string&, const std::vector<ledger::Close>&,
                                                     const std::vector<ledger::CloseBook::Id>&) {
            ledger::CloseBook::SelectionFacts taken;
            taken.closes[id] = input;
            return taken;
        };
        // Let go, the book forgets it, and files its give-back's records itself.
        const CloseOrders told = closeBook->post(selection, ledger::closeEventOf(ledger::CloseEventKind::Report),
                                                 vornClock::elapsedMs(), facts, kept.first);
        const bool givesBack = std::any_of(told.begin(), told.end(), [](const ledger::CloseBook::Order& order) {
            return order.action.kind == ledger::CloseAction::Kind::GiveBack;
        });
        if (!givesBack) continue;
        giveBackTakeover(kept.second.takenOver());
        // The stops given back are tested against the last trade at once.
        postJob([](BetfairRunner& runner) { runner.notifyLtpChanged(); });
    }
}

void BetfairRunner::giveBackTakeover(const ledger::HedgeTakeover& before) {
    // The book gave back its records (hedged stakes, follow-ups, unreported
    // matches) as the step returned; the bets get back their placed stakes and tools.
    forEachToolOrder(*this, [this, &before](QLNOrder& order) {
        auto found = before.bets.find(order.referenceOrder());
        if (found == before.bets.end()) return;
        const ledger::HedgeBetBefore& bet = found->second;
        order.toPlaced(FromCents(ToCents(bet.followUpsPlaced) + ToCents(order.toPlaced())));
        const auto record = stopRecordLocked(order);
        const ledger::StopGivenBack stop = ledger::GiveBackStop(bet, record ? &record->second : nullptr);
        if (stop != ledger::StopGivenBack::Stays) rearmStop(order, stop == ledger::StopGivenBack::Fired);
        order.toolTickOffset().active(bet.takeProfit);
        order.tickOffsetComplete(bet.takeProfitComplete);
    });
}
