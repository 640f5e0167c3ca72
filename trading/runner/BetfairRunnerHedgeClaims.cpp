// A hedge's claims (its record's Claim, with its first bet; the closing pass
// makes them after its hold, once that bet is on its way): what an original
// bet with tools pending and a remainder still open had matched when the
// hedge's first pass read the position is the hedge's to close, reported or not:
// the exchange's current orders say how much, and that much counts as hedged
// (its take-profit and stop close only what matches after). Unanswered, the
// reported part alone counts so. A bet whose tools are still pending had a
// remainder open when the hedge retired its follow-ups (a fully matched one
// has its tools retired), so one reported since with nothing open is asked
// about too. So is one the placement acknowledged that the stream has not
// reported yet: what it matched before the hedge is the hedge's once its
// report brings it. One whose placement outcome is unknown (no bet id yet) is
// asked about by its customer order reference. A match reported after the
// hedge read the position that the bet's take-profit has placed for is the
// take-profit's (`atRead`).
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vornCents.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/BetfairRunnerExposure.h"
#include "trading/runner/BetfairRunnerOrderOperations.h"

using vorn_cents::ToCents;

BetfairRunner::OriginalsAtRead BetfairRunner::originalsAtReadLocked() const {
    OriginalsAtRead read;
    const BetfairRunnerExposure account(*this);
    for (const std::shared_ptr<QLNOrder>& order : toolOrders)
        if (order && order->isPlacedOriginal())
            read[order->betId()] = {account.matchedCents(*order), ToCents(order->toPlaced())};
    return read;
}

void BetfairRunner::claimMatchedBeforeHedge(const std::string& marketId, const OriginalsAtRead& atRead) {
    const std::shared_ptr<const BetfairRunnerOrderOperations> operations = BetfairRunnerOrderOperations::current();
    if (!operations || !operations->listCurrentOrders || !operations->listCurrentOrdersByReference) return;
    BetfairRunner& runner = *this;
    auto toolsPending = [&runner](const QLNOrder& original) { return runner.toolsPending(original); };
    std::vector<std::string> live, unknown;
    std::map<std::string, std::shared_ptr<QLNOrder>> unreported, unplaced;
    {
        std::lock_guard<VORNRecursiveMutex> hold(runnerLock);
        // Only the session's account's bets: another account's are not this hedge's to claim.
        const BetfairRunnerExposure account(runner);
        for (const std::shared_ptr<QLNOrder>& original : runner.toolOrders)
            if (original && original->isPlacedOriginal() && account.counts(*original) &&
                (original->openCents() > 0 || account.matchedCents(*original) > runner.hedgedCents(*original)) &&
                toolsPending(*original))
                live.push_back(original->betId());
        for (const std::shared_ptr<QLNOrder>& sent : runner.preOrders)
            if (!sent || !account.counts(*sent)) {
                continue;
            } else if (!sent->betId().empty() && sent->referenceStrategy() == "original" && toolsPending(*sent)) {
                live.push_back(sent->betId());
                unreported[sent->betId()] = sent;
            } else if (sent->betId().empty() && sent->isOutcomeUnknown() &&
                       sent->referenceStrategy() == "original" && toolsPending(*sent)) {
                unknown.push_back(sent->referenceOrder());
                unplaced[sent->referenceOrder()] = sent;
            }
    }
    std::vector<BetfairOrder> byReference;
    if (!unknown.empty() && operations->listCurrentOrdersByReference(marketId, unknown, byReference)) {
        std::lock_guard<VORNRecursiveMutex> hold(runnerLock);
        for (const BetfairOrder& bet : byReference) {
            auto sent = unplaced.find(bet.referenceOrder);
            if (sent != unplaced.end() && sent->second->agreesWith(bet) &&
                bet.matchedCents() > runner.hedgedCents(*sent->second))
                runner.fileHedged(*sent->second, bet.matchedCents());
        }
    }
    std::vector<BetfairOrder> listed;
    if (live.empty() || !operations->listCurrentOrders(marketId, live, listed)) return;
    std::lock_guard<VORNRecursiveMutex> hold(runnerLock);
    const BetfairRunnerExposure account(runner);
    for (const BetfairOrder& bet : listed) {
        std::shared_ptr<QLNOrder> original;
        auto found = runner.toolMap.find(bet.betId);
        if (found != runner.toolMap.end()) original = found->second;
        auto sent = unreported.find(bet.betId);
        if (!original && sent != unreported.end()) original = sent->second;
        if (!original) continue;
        // What its reports brought since the hedge read the position is its
        // take-profit's once that placed for it (while the hedge's bet was on
        // its way): the hedge's stake left it out.
        int64_t claimed = bet.matchedCents();
        auto read = atRead.find(bet.betId);
        if (read != atRead.end() && ToCents(original->toPlaced()) > read->second.toPlacedCents)
            claimed -= vorn_cents::AtLeastZero(account.matchedCents(*original) - read->second.matchedCents);
        if (claimed > runner.hedgedCents(*original)) runner.fileHedged(*original, claimed);
    }
}
