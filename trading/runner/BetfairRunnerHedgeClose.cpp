// The runner's side of its selection's hedge: the close is a record in the
// market's close book (ledger::Close of a hedge kind); the runner finds it
// there, posts the events it sees to it, and says what its step asks to tell.
// A report of a bet the hedge did not know, or of its own bet cancelled by
// the trader, ends it (the step keeps it done until its bets end, to give its
// take-over back should none of them have matched).
#include <algorithm>
#include <cmath>
#include <set>

#include "exchange/client/BetfairExchangeSeam.h"
#include "foundation/vornCents.h"
#include "foundation/vornClock.h"
#include "foundation/vornText.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/BetfairRunnerExposure.h"
#include "trading/runner/BetfairRunnerInternal.h"
#include "trading/runner/PairedHedgeRecord.h"
#include "trading/runner/RunnerLiveBets.h"

using vorn_cents::FromCents;
using vorn_cents::ToCents;

std::optional<ledger::Close> BetfairRunner::hedgeClose(const std::string& account) const {
    auto found = closeBook->hedgeFor(selectionId(), account, true);
    if (!found) return std::nullopt;
    return found->second;
}

std::optional<ledger::Close> BetfairRunner::hedgeClose() const {
    return hedgeClose(runner_detail::sessionAccount(false));
}

std::optional<ledger::Close> BetfairRunner::keptHedgeClose(const std::string& account) const {
    auto found = closeBook->hedgeFor(selectionId(), account, false);
    if (!found) return std::nullopt;
    return found->second;
}

void BetfairRunner::openHedgeLocked(ledger::CloseSetup setup, CloseOrders& told, BetfairRunner* paired,
                                    std::optional<ledger::CloseSetup> watch) {
    // Each record closes for the account whose session placed it.
    auto onRunner = [](ledger::CloseSetup& made, const std::string& selection) {
        made.selection = selection;
        if (made.account.empty()) made.account = runner_detail::sessionAccount(false);
    };
    onRunner(setup, selectionId());
    if (watch && paired) onRunner(*watch, paired->selectionId());
    if (!paired) watch.reset();
    // The book files it in place of every earlier hedge of either runner.
    for (ledger::CloseBook::Order& order :
         closeBook->openHedge(std::move(setup), std::move(watch), vornClock::elapsedMs()).orders)
        told.push_back(std::move(order));
}

void BetfairRunner::postHedgeLocked(const ledger::CloseEvent& event, CloseOrders& told, bool kept,
                                    const std::optional<std::string>& account) {
    const std::string selection = selectionId();
    const std::optional<std::pair<ledger::CloseBook::Id, ledger::Close>> only =
        account ? closeBook->hedgeFor(selection, *account, true) : std::nullopt;
    for (const auto& entry : closeBook->hedgesOf(selection)) {
        if (!entry.second.open() && !kept) continue;
        if (account && (!only || only->first != entry.first)) continue;
        for (ledger::CloseBook::Order& order :
             closeBook->post(selection, event, vornClock::elapsedMs(), nullptr, entry.first))
            told.push_back(std::move(order));
    }
}

std::vector<ledger::Close> BetfairRunner::handOverHedgesLocked() {
    return closeBook->handOverHedges(selectionId());
}

void BetfairRunner::adoptHedgeLocked(ledger::Close hedge, const std::string& account, CloseOrders& told) {
    // A hedge of its account asked since: the newer one keeps the close.
    if (hedgeClose(hedge.setup().account)) return;
    const ledger::CloseBook::Id id = closeBook->adopt(std::move(hedge));
    ledger::CloseEvent login = ledger::closeEventOf(ledger::CloseEventKind::LoggedIn);
    login.account = account;
    for (ledger::CloseBook::Order& order :
         closeBook->post(selectionId(), login, vornClock::elapsedMs(), nullptr, id))
        told.push_back(std::move(order));
}

std::optional<ledger::HedgeRestart> BetfairRunner::hedgeRestartLocked(const ledger::Close& hedge) {
    if (!hedge.afresh()) return std::nullopt;
    ledger::HedgeRestart restart;
    // The live bets on the side it cancels: its record chooses among them.
    restart.closing = live_bets::hedgeCancellable(this, hedge.restartSide());
    knownToHedgeLocked(restart.known, restart.cancelledBefore);
    return restart;
}

std::map<std::string, ledger::CloseCancel> BetfairRunner::hedgeCancelsLocked(const ledger::Close& hedge) const {
    std::map<std::string, ledger::CloseCancel> filed = closeBook->cancelsOf(selectionId());
    std::map<std::string, ledger::CloseCancel> own;
    for (const ledger::HedgeCancelled& bet : hedge.cancelled()) {
        auto copy = orderMap.find(bet.betId);
        if (copy != orderMap.end() && copy->second && copy->second->hasNothingOpen()) continue;
        auto cancel = filed.find(bet.betId);
        if (cancel != filed.end()) own.emplace(bet.betId, std::move(cancel->second));
    }
    return own;
}

std::vector<std::string> BetfairRunner::hedgeUnknownCancels(const std::string& account) const {
    // The hedge's record says which it asks about: the one answer.
    std::vector<std::string> unknown, again;
    if (const std::optional<ledger::Close> hedge = hedgeClose(account))
        hedge->hedgeCancels(hedgeCancelsLocked(*hedge), unknown, again);
    return unknown;
}

void BetfairRunner::keepHedgeOn(const BetfairOrder& reported, QLNOrder* tool, CloseOrders& told) {
    // The report goes to the hedge's record, which says whether it is the
    // trader's act that ends it; any other report is a change of the picture
    // the hedge closes by.
    const std::string selection = selectionId();
    std::vector<ledger::CloseBook::Id> open;
    for (const auto& entry : closeBook->hedgesOf(selection))
        if (entry.second.open()) open.push_back(entry.first);
    if (open.empty()) return;
    ledger::CloseBook::CloseInput input;
    ledger::HedgeReportedBet& bet = input.reported.emplace();
    bet.betId = reported.betId;
    bet.reference = reported.referenceOrder;
    bet.strategy = tool ? tool->referenceStrategy() : reported.referenceStrategy;
    bet.parent = tool ? tool->originalBetId() : std::string();
    bet.cancelledCents = ToCents(reported.sizeCancelled);
    bet.moved = movedBet(reported.betId);
    if (tool) bet.account = tool->account();
    for (const ledger::CloseBook::Id id : open) {
        // Each hedge judges the trader's act by its own account's position.
        const std::optional<ledger::Close> hedge = closeBook->find(id);
        input.positionBefore = positionWithout(&reported, hedge ? hedge->setup().account : std::string());
        const ledger::CloseBook::FactsOf facts = [&input, id](
                                                     const std::string&, const std::vector<ledger::Close>&,
                                                     const std::vector<ledger::CloseBook::Id>&) {
            ledger::CloseBook::SelectionFacts taken;
            taken.closes[id] = input;
            return taken;
        };
        for (ledger::CloseBook::Order& order : closeBook->post(
                 selection, ledger::closeEventOf(ledger::CloseEventKind::Report), vornClock::elapsedMs(), facts, id))
            told.push_back(std::move(order));
    }
}

ledger::Position BetfairRunner::positionWithout(const BetfairOrder* reported, const std::string& account) const {
    BetfairRunnerPosition position = BetfairRunnerExposure(*this, account).matchedPosition();
    // The totals may hold what the reported bet matched already.
    if (reported)
        position.count(reported->side, reported->averagePriceMatched, -FromCents(reported->matchedCents()));
    return {position.win * 100, position.lose * 100, position.backs * 100, position.lays * 100};
}

void BetfairRunner::dropPairOf(const ledger::Close& hedge) {
    const std::string partner = hedge.setup().hedge.pairedWith;
    if (partner.empty()) return;
    postOrderJob(
        [partner, account = hedge.setup().account](BetfairRunner& runner) {
            if (std::shared_ptr<BetfairExchangeSeam> client = BetfairExchangeSeam::current())
                dropUnpairedHedgeRecord(*client, runner.marketId(), partner, runner.selectionId(), account);
        },
        BetfairOrderWorkers::Priority::Urgent);
}
