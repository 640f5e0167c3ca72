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

namespace {

std::optional<std::pair<ledger::CloseBook::Id, ledger::Close>> hedgeOf(const ledger::CloseBook& book,
                                                                       const std::string& selection,
                                                                       bool open) {
    for (auto& entry : book.hedgesOf(selection))
        if (entry.second.open() == open) return entry;
    return std::nullopt;
}

}  // namespace

std::optional<ledger::Close> BetfairRunner::hedgeClose() const {
    auto found = hedgeOf(*closeBook, selectionId(), true);
    if (!found) return std::nullopt;
    return found->second;
}

std::optional<ledger::Close> BetfairRunner::keptHedgeClose() const {
    auto found = hedgeOf(*closeBook, selectionId(), false);
    if (!found) return std::nullopt;
    return found->second;
}

void BetfairRunner::openHedgeLocked(ledger::CloseSetup setup, CloseOrders& told) {
    // One hedge a selection: a new one replaces what an earlier one kept.
    postHedgeLocked(ledger::closeEventOf(ledger::CloseEventKind::Hedged), told);
    setup.selection = selectionId();
    // It closes for the account whose session placed it.
    if (setup.account.empty()) setup.account = runner_detail::sessionAccount(false);
    const std::string first = setup.hedge.ownBet;
    const ledger::CloseBook::Id id = closeBook->open(std::move(setup));
    // The bet it placed as it was asked is its last send: its pace runs from
    // it, and a refusal of it is the hedge's, as a later bet's would be.
    if (first.empty()) return;
    postCloseLocked(id, ledger::closeEventOf(ledger::CloseEventKind::Sent, first), told);
    const OrderRef bet = filedOrderLocked(first);
    if (bet && bet->isFailedOrder()) postCloseBetFailureLocked(first, bet.get(), ledger::CloseEventKind::Refused, told);
}

void BetfairRunner::postHedgeLocked(const ledger::CloseEvent& event, CloseOrders& told, bool kept) {
    const std::string selection = selectionId();
    for (const auto& entry : closeBook->hedgesOf(selection)) {
        if (!entry.second.open() && !kept) continue;
        for (ledger::CloseBook::Order& order :
             closeBook->post(selection, event, vornClock::elapsedMs(), nullptr, entry.first))
            told.push_back(std::move(order));
    }
}

std::vector<ledger::Close> BetfairRunner::handOverHedgesLocked() {
    return closeBook->handOverHedges(selectionId());
}

void BetfairRunner::adoptHedgeLocked(ledger::Close hedge, const std::string& account, CloseOrders& told) {
    if (hedgeClose()) return;  // a hedge of its own since: the newer one keeps the close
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
    // The closing bets on the side it cancels.
    const ledger::Side side = hedge.restartSide();
    const std::string onSide = side == ledger::Side::Lay ? "lay" : "back";
    const MatchingBets found = live_bets::selectMatchingBets(this, onSide, true, true, true, false, true);
    // Those that are not a stop's bets (a hedge of part leaves the stops theirs).
    std::set<std::string> notStops;
    for (const LiveBet& bet :
         live_bets::selectMatchingBets(this, onSide, true, false, true, false, true).bets)
        notStops.insert(bet.betId);
    for (const LiveBet& bet : found.bets)
        restart.closing.push_back({bet.betId, bet.side, bet.price, bet.matchedCents + ToCents(bet.remaining),
                                   ToCents(bet.remaining), notStops.count(bet.betId) == 0});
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

std::vector<std::string> BetfairRunner::hedgeUnknownCancels() const {
    // The hedge's record says which it asks about: the one answer.
    std::vector<std::string> unknown, again;
    if (const std::optional<ledger::Close> hedge = hedgeClose())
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
        [partner](BetfairRunner& runner) {
            if (std::shared_ptr<BetfairExchangeSeam> client = BetfairExchangeSeam::current())
                dropUnpairedHedgeRecord(*client, runner.marketId(), partner, runner.selectionId());
        },
        BetfairOrderWorkers::Priority::Urgent);
}
