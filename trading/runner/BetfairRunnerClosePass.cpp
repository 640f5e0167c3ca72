// The closes' part of a closing pass: the pass posts its event to the
// market's close book with the selection's facts (the exposure account's
// position and each fired stop's terms, taken once), the book plans the
// selection's closes as one and steps each, and the pass sends what the steps
// return, stops' and hedges' alike: the questions to the exchange's current
// orders, the cancels, then, once no cancel is due, the placements: the
// stops', then the hedge's, whose record hears its pass (HedgePass) in the
// same hold with what the pass measured (BetfairRunnerHedgePass.cpp). Each
// answer is a cancel outcome the book files, and the pass posts it as the
// next event, so the closes plan again with it; a bet still listed live is
// cancelled again in the same pass, kTries cancels in all. A placement is
// filed (and its close told it was sent) in the same hold of the runner's
// lock as the plan that asked for it, so a hedge asked meanwhile counts it;
// a paired hedge's pass holds its paired runner's lock too.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "exchange/client/BetfairExchangeSeam.h"
#include "foundation/vornCents.h"
#include "foundation/vornClock.h"
#include "trading/runner/HedgeClose.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/BetfairRunnerExposure.h"
#include "trading/runner/BetfairRunnerHedgeSight.h"
#include "trading/runner/BetfairRunnerInternal.h"
#include "trading/runner/BetfairRunnerOrderOperations.h"
#include "trading/runner/RunnerHold.h"

using vorn_cents::FromCents;

namespace {

// Who asked a cancel or a question: the red entries name the closer.
enum Closer { kHedge, kStop, kClosers };

const char* const kCloserNames[kClosers] = {"hedge", "stop loss"};

Closer closerOf(const ledger::CloseSetup& setup) {
    return setup.kind == ledger::CloseKind::Stop ? kStop : kHedge;
}

// What one post's steps asked to send, the cancels and questions by closer.
struct Asked {
    std::vector<std::pair<std::string, int64_t>> cancels[kClosers];  // bet id, what it stood for
    std::vector<std::string> questions[kClosers];  // bet ids whose cancel is unknown
    std::vector<ledger::CloseBook::Order> places;
    bool cancelsDue() const { return !cancels[kHedge].empty() || !cancels[kStop].empty(); }
    bool answered() const { return !cancelsDue() && questions[kHedge].empty() && questions[kStop].empty(); }
};

// Files one step's order among what the round sends: a cancel (with what
// its bet stood for), a question not asked yet in this pass, a placement, or
// what is only said.
void fileAsk(Asked& asks, BetfairRunner::CloseOrders& told, std::set<std::string>& asked,
             const std::map<std::string, int64_t>& standing, ledger::CloseBook::Order order) {
    const ledger::CloseAction& action = order.action;
    const Closer closer = closerOf(order.setup);
    if (action.kind == ledger::CloseAction::Kind::Cancel) {
        for (const std::string& betId : action.betIds) {
            const auto stood = standing.find(betId);
            asks.cancels[closer].emplace_back(betId, stood != standing.end() ? stood->second : 0);
        }
    } else if (action.kind == ledger::CloseAction::Kind::Ask) {
        for (const std::string& betId : action.betIds)
            if (asked.insert(betId).second) asks.questions[closer].push_back(betId);
    } else if (action.kind == ledger::CloseAction::Kind::Place) {
        asks.places.push_back(std::move(order));
    } else {
        told.push_back(std::move(order));
    }
}

// What is sent to the exchange (a cancel, a question, a placement), not only said.
bool sends(const ledger::CloseAction& action) {
    using Kind = ledger::CloseAction::Kind;
    return action.kind == Kind::Cancel || action.kind == Kind::Ask || action.kind == Kind::Place;
}

}  // namespace

BetfairRunner::CloseOrders BetfairRunner::postClosesLocked(const ledger::CloseEvent& event,
                                                          std::map<std::string, int64_t>& standing,
                                                          std::optional<ledger::MarketState> market,
                                                          const BetfairRunner* paired, bool sessionHeld) {
    const std::string selection = selectionId();
    // The facts are taken before the post: the book asks for them under its
    // lock, and the account reads the book (its cancels, the stops' stages).
    const BetfairRunnerExposure account(*this);
    ledger::CloseBook::SelectionFacts taken;
    taken.selection = account.stopSelection();
    taken.market = market;
    taken.sessionHeld = sessionHeld;
    taken.sessionAccount = runner_detail::sessionAccount(true);
    // A hedge's live bets past flat are cut, as a stop's are, each counted as
    // it stands (one the trader ended, kept for its bets, too).
    auto cutPastFlat = [this, &standing, paired](const ledger::Close& hedge,
                                                 ledger::CloseBook::CloseInput& input) {
        input.cut = hedge_close::CutSight(*this, hedge, paired);
        if (!input.cut) return;
        for (const std::string& betId : hedge.pastFlat(*input.cut))
            if (auto copy = orderMap.find(betId); copy != orderMap.end() && copy->second)
                standing[betId] = copy->second->standingCents();
    };
    for (const auto& [id, close] : closeBook->openCloses(selection)) {
        if (!close.hedge() && !close.acting()) {
            // An armed stop: whether its bet has matched anything it would close.
            auto original = toolMap.find(close.setup().original);
            taken.closes[id].matched = original != toolMap.end() && original->second &&
                                       original->second->isActive() && original->second->matchedCents() > 0;
            continue;
        }
        if (close.hedge()) {
            // A hedge's own cancels, as filed, of bets the stream has not
            // reported done: each stood as the exchange last listed it.
            ledger::CloseBook::CloseInput& input = taken.closes[id];
            input.cancels = hedgeCancelsLocked(close);
            for (const auto& [betId, cancel] : input.cancels) standing[betId] = cancel.finalCents;
            // Its cuts; one whose outcome is unknown is asked about.
            cutPastFlat(close, input);
            for (const std::string& betId : close.cut())
                if (account.cancelUnknown(betId)) input.unknownCancels.push_back(betId);
            // Logged in again: the runner it plans its start again from, once that login's image is in.
            input.restart = hedgeRestartLocked(close);
            input.imageAwaited = loginImageAwaited;
            if (input.restart)
                for (const ledger::HedgeCancelled& bet : input.restart->closing)
                    standing[bet.betId] = bet.standingCents;
            continue;
        }
        if (!close.acting()) continue;
        // Its original bet still active (its close acting says its stop fired).
        auto original = toolMap.find(close.setup().original);
        if (original == toolMap.end() || !original->second || !original->second->isActive()) {
            taken.closes[id].matched = false;
            continue;
        }
        // One with no stop price places nothing.
        ledger::CloseBook::CloseInput& input = taken.closes[id];
        input.terms = account.stopTerms(*original->second, runner_detail::stopPriceOf(*original->second));
        // Its bets all ended and its own position, or the selection's as its
        // own account holds it, flat by its measure: it is done.
        input.closed = ledger::CloseIsFlat(
            input.terms, close.ownSession(account.countedAccount())
                             ? taken.selection
                             : BetfairRunnerExposure(*this, close.setup().account).stopSelection());
        // A bet whose cancel is unknown counts as it stands (a bet sent with
        // no bet id yet too) until the exchange says.
        for (const ledger::CloseBet& bet : input.terms.bets) {
            if (bet.betId.empty()) continue;
            if (account.cancelUnknown(bet.betId)) input.unknownCancels.push_back(bet.betId);
            standing[bet.betId] = bet.matchedCents + bet.openCents;
        }
    }
    for (const auto& [id, kept] : closeBook->hedgesOf(selection))
        if (!kept.open()) cutPastFlat(kept, taken.closes[id]);
    const ledger::CloseBook::FactsOf facts = [&taken](const std::string&, const std::vector<ledger::Close>&,
                                                      const std::vector<ledger::CloseBook::Id>&) { return taken; };
    return closeBook->post(selection, event, vornClock::elapsedMs(), facts);
}

void BetfairRunner::passCloses(const std::string& market, std::vector<ledger::CloseEvent> events) {
    std::set<std::string> asked;  // the questions this pass put to the current orders
    // The hedge's market and paired runner, read before any hold.
    const HedgeSight sight = sightHedge(market);
    // A watch hands its pass on to its hedged runner; one that acts again
    // after a login wakes its hedge, which its wait may have sent waiting
    // for a login its own runner heard already.
    auto handOnTo = [this, &sight](BetfairRunner& hedged) {
        std::optional<ledger::Close> watch, hedge;
        bool loggedIn = false;
        {
            std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
            watch = hedgeClose(sight.account);
            const std::shared_ptr<BetfairExchangeSeam> client = BetfairExchangeSeam::current();
            loggedIn = watch && client && client->isLoggedIn();
        }
        if (watch) {
            std::lock_guard<VORNRecursiveMutex> guard(hedged.runnerLock);
            hedge = hedged.hedgeClose(watch->setup().account);
        }
        // The watch's record says whether it wakes its hedge, with the login
        // it acted on (its account's).
        ledger::CloseEvent login = ledger::closeEventOf(ledger::CloseEventKind::LoggedIn);
        const bool wake = watch && hedge && watch->wakes(*hedge, loggedIn);
        if (wake) login.account = watch->setup().account;
        hedged.keepCloseDuties(wake ? login : ledger::closeEventOf(ledger::CloseEventKind::Report));
    };
    // A paired hedge's watch whose session ended in this pass hands it on.
    auto handOn = [this, &sight, &handOnTo] {
        bool due = false;
        {
            std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
            due = hedgePassDueLocked(sight) == ledger::HedgePassDue::HandOn;
        }
        if (due) handOnTo(*sight.other);
    };
    for (int round = 0;; ++round) {
        std::shared_ptr<const BetfairRunnerOrderOperations> operations = BetfairRunnerOrderOperations::current();
        const bool canPlace = operations && operations->placeOrdersBG;
        // The market as the stream gives it, and the session: the closes'
        // steps place only while it is open, and end once it has closed.
        const ledger::MarketState state =
            canPlace && operations->marketState ? operations->marketState(market) : ledger::MarketState::Open;
        // The client, asked before the hold (none is made for it): its
        // references are drawn in it (a counter of the client's ledger, under
        // its own lock alone).
        const std::shared_ptr<BetfairExchangeSeam> client = canPlace ? BetfairExchangeSeam::current() : nullptr;
        const bool session = !canPlace || !operations->sessionHeld || operations->sessionHeld();
        // What the steps ask to place is filed and sent (they place only in
        // a market open now); with no session, nothing is.
        BetfairExchangeSeam* const sendable = session ? client.get() : nullptr;
        // The market as the hedge's book has it, read before the hold.
        const ledger::MarketState hedgeMarket = sight.marketState();
        Asked asks;
        OrderList placed;
        std::string unsent;  // what was not sent for want of an operation
        bool handsOn = false;
        CloseOrders told;
        HedgeClaims claims;
        {
            order_detail::RunnerPairHold hold(this, sight.other.get());
            if (handedOver()) return;  // the runner that adopted its closes passes them
            // A stop turned off or on since the last round: its record hears it.
            noteStopsLocked();
            std::map<std::string, int64_t> standing;
            for (size_t at = 0; at < events.size(); ++at) {
                // Each event as itself, in the order it came, with the same
                // facts: the last one's plan is the one sent (the earlier
                // ones' are the same plan, asked before the last event moved
                // the closes).
                const bool last = at + 1 == events.size();
                for (ledger::CloseBook::Order& order :
                     postClosesLocked(events[at], standing, state, sight.other.get(), session)) {
                    // A hedge's take-over goes before its cancels, in this hold.
                    if (order.action.kind == ledger::CloseAction::Kind::TakeOver) {
                        takeOverForHedgeLocked(order.action.betIds, order.action.retire);
                        continue;
                    }
                    if (!last && sends(order.action)) continue;
                    fileAsk(asks, told, asked, standing, std::move(order));
                }
            }
            // Cancels still due after as many rounds as a bet has tries:
            // another pass cancels them.
            if (asks.cancelsDue() && round >= ledger::CloseCancel::kTries) {
                closeBook->queuePass(selectionId(), ledger::closeEventOf(ledger::CloseEventKind::CancelOutcome));
                for (auto& cancels : asks.cancels) cancels.clear();
            }
            // The last round: what is placed now, planned with this event,
            // the stops' first, then the hedge's, whose pass counts them (a
            // move under way holds every close's sends: its end passes again).
            if (asks.answered()) {
                fileClosePlacesLocked(market, session, canPlace, sendable, asks.places, placed, unsent, told);
                const ledger::HedgePassDue hedge = hedgePassDueLocked(sight);
                handsOn = hedge == ledger::HedgePassDue::HandOn;
                if (hedge == ledger::HedgePassDue::Pass) {
                    CloseOrders hedgePlaces;
                    passHedgeLocked(sight, hedgeMarket, hedgePlaces, told, claims);
                    fileClosePlacesLocked(market, session, canPlace, sendable, hedgePlaces, placed, unsent, told);
                }
            }
        }
        tellCloseOrders(told);
        if (!unsent.empty()) BetfairRunnerOrderOperations::reportUnsent(unsent);
        // Filed already: the next pass counts them while they are on their way.
        for (const OrderRef& order : placed) operations->placeOrdersBG(market, {order});
        // A hedge's claim, once its first bet is on its way.
        for (const auto& [claiming, read] : claims) claiming->claimMatchedBeforeHedge(market, read);
        if (handsOn) handOnTo(*sight.other);
        if (asks.answered()) return;
        for (const Closer closer : {kHedge, kStop})
            if (!answerCloseCancels(market, asks.cancels[closer], asks.questions[closer], kCloserNames[closer])) {
                handOn();
                return;
            }
        events = {ledger::closeEventOf(ledger::CloseEventKind::CancelOutcome)};
    }
}

void BetfairRunner::fileClosePlacesLocked(const std::string& market, bool session, bool canPlace,
                                          BetfairExchangeSeam* client,
                                          const std::vector<ledger::CloseBook::Order>& places, OrderList& placed,
                                          std::string& unsent, CloseOrders& told) {
    if (places.empty()) return;
    if (!session) {
        // No session: every close of the selection hears it; each record
        // decides (one that acts says so once and waits for the login).
        sessionLostLocked(told);
    } else if (!canPlace) {
        if (unsent.empty()) unsent = places[0].setup.kind == ledger::CloseKind::Stop ? "Stop-loss order" : "Hedge order";
    } else if (client) {
        for (OrderRef& order : fileCloseBetsLocked(market, *client, places, told)) placed.push_back(std::move(order));
    }
}

bool BetfairRunner::answerCloseCancels(const std::string& market,
                                       const std::vector<std::pair<std::string, int64_t>>& cancels,
                                       std::vector<std::string> unknown, const std::string& closer) {
    if (!cancels.empty()) {
        if (!cancelForDuties(market, cancels, closer)) {
            // The session ended: each close of the selection, stop or hedge,
            // says so once and waits for the login.
            CloseOrders told;
            {
                std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
                for (ledger::CloseBook::Order& order :
                     closeBook->post(selectionId(), ledger::closeEventOf(ledger::CloseEventKind::SessionEnded),
                                     vornClock::elapsedMs(), nullptr))
                    told.push_back(std::move(order));
            }
            tellCloseOrders(told);
            return false;
        }
        // A reply that confirmed nothing: the current orders are asked at once.
        for (const auto& bet : cancels)
            if (cancelOutcome(bet.first) == ledger::CloseCancel::Outcome::Unknown) unknown.push_back(bet.first);
    }
    if (!unknown.empty()) settleUnknownCancels(market, unknown, closer);
    return true;
}

BetfairRunner::OrderList BetfairRunner::fileCloseBetsLocked(const std::string& market, BetfairExchangeSeam& client,
                                                           const std::vector<ledger::CloseBook::Order>& places,
                                                           CloseOrders& told) {
    OrderList filed;
    for (const ledger::CloseBook::Order& place : places) {
        const ledger::Placement& bet = place.action.placement;
        const std::string reference = client.genBetRef();
        OrderRef order;
        if (place.setup.kind == ledger::CloseKind::Stop) {
            auto original = toolMap.find(place.setup.original);
            if (original == toolMap.end() || !original->second) continue;
            order = runner_detail::newAutomationOrder("stop loss", reference, market, selectionId(),
                                                      bet.side == ledger::Side::Back ? "back" : "lay",
                                                      FromCents(bet.stakeCents), bet.price);
            order->originalBetId(original->second->betId());
        } else {
            order = runner_detail::hedgeOrder(reference, place.setup.hedge.strategy, selectionId(),
                                              bet.side == ledger::Side::Back ? "BACK" : "LAY", bet.price,
                                              FromCents(bet.stakeCents));
        }
        // Its close's account's: sent only under that account's session.
        order->account(place.setup.account);
        addPreOrder(order);
        // Its close files it: its bet, its last send and the pace from it
        // (a stop's: and its original's follow-ups).
        postCloseLocked(place.id, ledger::closeEventOf(ledger::CloseEventKind::Sent, reference), told);
        filed.push_back(order);
    }
    return filed;
}
