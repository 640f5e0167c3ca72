// A hedge's claims (its record's Claim, with its first bet; the closing pass
// makes them after its hold, once that bet is on its way) and what its pass
// counts as its own (KeepHedged): the runner measures its original bets and
// asks the exchange's current orders what `ledger::ClaimAsks` names; what is
// filed as hedged is `ledger::ClaimedCents`'s and `UntooledHedgedCents`'s
// answer (trading/close/CloseHedgeClaims.h), filed in one act each.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vornCents.h"
#include "trading/close/CloseHedgeClaims.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/BetfairRunnerExposure.h"
#include "trading/runner/BetfairRunnerOrderOperations.h"

using vorn_cents::ToCents;

namespace {

// An original as the claim finds it. runnerLock held.
ledger::ClaimBet claimBetOf(const BetfairRunner& runner, const BetfairRunnerExposure& account, const QLNOrder& order,
                            ledger::ClaimBet::Seen seen) {
    ledger::ClaimBet bet;
    bet.seen = seen;
    bet.betId = order.betId();
    bet.reference = order.referenceOrder();
    bet.counts = account.counts(order);
    bet.toolsPending = runner.toolsPending(order);
    bet.outcomeUnknown = order.isOutcomeUnknown();
    bet.openCents = order.openCents();
    bet.matchedCents = account.matchedCents(order);
    bet.hedgedCents = runner.hedgedCents(order);
    return bet;
}

}  // namespace

BetfairRunner::OriginalsAtRead BetfairRunner::originalsAtReadLocked() const {
    OriginalsAtRead read;
    const BetfairRunnerExposure account(*this);
    for (const std::shared_ptr<QLNOrder>& order : toolOrders)
        if (order && order->isPlacedOriginal())
            read[order->betId()] = {account.matchedCents(*order), ToCents(order->toPlaced())};
    return read;
}

void BetfairRunner::keepAsHedgedLocked() {
    const BetfairRunnerExposure account(*this);
    ledger::CloseBook::HedgeFiling kept;
    kept.unreportedBack = account.unreportedUnsettled(true);
    kept.unreportedLay = account.unreportedUnsettled(false);
    for (const OrderRef& original : toolOrders)
        if (original && original->isPlacedOriginal())
            if (const int64_t cents = ledger::UntooledHedgedCents(
                    claimBetOf(*this, account, *original, ledger::ClaimBet::Seen::Reported)))
                kept.hedged[original->referenceOrder()] = cents;
    closeBook->fileHedging(selectionId(), kept);
}

void BetfairRunner::claimMatchedBeforeHedge(const std::string& marketId, const OriginalsAtRead& atRead) {
    const std::shared_ptr<const BetfairRunnerOrderOperations> operations = BetfairRunnerOrderOperations::current();
    if (!operations || !operations->listCurrentOrders || !operations->listCurrentOrdersByReference) return;
    ledger::ClaimQuestions asked;
    // The bets sent and not reported yet, by bet id and by reference.
    std::map<std::string, OrderRef> unreported, unplaced;
    {
        std::lock_guard<VORNRecursiveMutex> hold(runnerLock);
        const BetfairRunnerExposure account(*this);
        std::vector<ledger::ClaimBet> bets;
        for (const OrderRef& original : toolOrders)
            if (original && original->isPlacedOriginal())
                bets.push_back(claimBetOf(*this, account, *original, ledger::ClaimBet::Seen::Reported));
        for (const OrderRef& sent : preOrders) {
            if (!sent || sent->referenceStrategy() != "original") continue;
            bets.push_back(claimBetOf(*this, account, *sent, ledger::ClaimBet::Seen::Sent));
            (sent->betId().empty() ? unplaced[sent->referenceOrder()] : unreported[sent->betId()]) = sent;
        }
        asked = ledger::ClaimAsks(bets);
    }
    ledger::CloseBook::HedgeFiling claimed;
    std::vector<BetfairOrder> byReference;
    if (!asked.references.empty() &&
        operations->listCurrentOrdersByReference(marketId, asked.references, byReference)) {
        std::lock_guard<VORNRecursiveMutex> hold(runnerLock);
        for (const BetfairOrder& bet : byReference) {
            auto sent = unplaced.find(bet.referenceOrder);
            if (sent == unplaced.end()) continue;
            ledger::ClaimAnswer answer;
            answer.listedMatchedCents = bet.matchedCents();
            answer.agrees = sent->second->agreesWith(bet);
            answer.hedgedCents = hedgedCents(*sent->second);
            if (const int64_t cents = ledger::ClaimedCents(answer)) claimed.hedged[bet.referenceOrder] = cents;
        }
    }
    // The answers by bet id are of other bets: both are filed in one act.
    std::vector<BetfairOrder> listed;
    if (!asked.betIds.empty() && !operations->listCurrentOrders(marketId, asked.betIds, listed)) listed.clear();
    std::lock_guard<VORNRecursiveMutex> hold(runnerLock);
    const BetfairRunnerExposure account(*this);
    for (const BetfairOrder& bet : listed) {
        OrderRef original;
        if (auto found = toolMap.find(bet.betId); found != toolMap.end()) original = found->second;
        if (auto sent = unreported.find(bet.betId); !original && sent != unreported.end()) original = sent->second;
        if (!original) continue;
        ledger::ClaimAnswer answer;
        answer.listedMatchedCents = bet.matchedCents();
        answer.hedgedCents = hedgedCents(*original);
        answer.matchedCents = account.matchedCents(*original);
        answer.toPlacedCents = ToCents(original->toPlaced());
        if (auto read = atRead.find(bet.betId); read != atRead.end())
            answer.atRead = ledger::ClaimRead{read->second.matchedCents, read->second.toPlacedCents};
        if (const int64_t cents = ledger::ClaimedCents(answer)) claimed.hedged[original->referenceOrder()] = cents;
    }
    if (!claimed.hedged.empty()) closeBook->fileHedging(selectionId(), claimed);
}
