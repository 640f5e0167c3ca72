// Closing duties. A stop loss that fired does not decide once from the picture
// of one moment: its original bet's duty keeps closing the matched position
// until nothing is left open to close. Every pass reads the selection's one
// account (BetfairRunnerExposure): it cancels what of the original and its
// take-profits is still open, settles each cancel it could not confirm by the
// exchange's current orders (a lost reply, a 5xx page and BET_TAKEN_OR_LAPSED
// each leave the bet matched or cancelled, unknown which), and places the one
// stop-loss bet that the close's plan (ledger::PlanClose over the stop's terms
// and the selection's position, the trader's own bets counted) asks for. A bet
// whose cancel is still unknown counts as it stood (it may match), so a pass
// never closes past flat; the next pass, after the exchange's answer or the
// stream's report, places the rest. A stop bet refused or written off counts as
// nothing: the duty says so once in red and places again on the next pass no
// sooner than a second after it sent that bet (every placement outcome, a
// trade, the market opening after a suspension and the client's loop each
// pass). When the session has ended the duty says so at once and waits for the
// next login; when nothing can be sent (the client holds no session, or the
// market is no longer open in the program) it says so once, draws no customer
// reference and waits. Each stop's close is a record (ledger::Close) in the
// market's close book from the moment it is armed (BetfairRunnerStops.cpp):
// its stage (armed; closing; waiting for a login, for the market or to place
// again; done, with why), its bets, its last send and the pace from it, and
// what it told the trader. Events are queued for the pass as they happen,
// with what they carry (a report, a login with its account, the market's
// status as the stream gives it, a move's end), and the pass posts each as
// itself with the selection's facts; the record's step alone moves it and
// says what to tell, and the pass sends and files what the steps return. A hedge keeps its close the same way: its record's step asks, in the
// same pass and sent the same way as a stop's, to cancel again what the
// exchange still lists live and to ask about its unknown cancels; once none
// is unknown its pass places what is left, if anything, as a stop's placement
// is filed and sent (BetfairRunnerHedgePass.cpp). A paired hedge's watch on
// the other runner does the same with that runner's cancels, then passes the
// hedged runner's duty, which reads both.
#include <algorithm>
#include <utility>

#include "exchange/client/BetfairExchangeSeam.h"
#include "foundation/vornCents.h"
#include "foundation/vornClock.h"
#include "foundation/vornText.h"
#include "trading/close/ClosePlan.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/BetfairRunnerExposure.h"
#include "trading/runner/BetfairRunnerInternal.h"
#include "trading/runner/BetfairRunnerOrderOperations.h"

using vorn_cents::AtLeastZero;
using vorn_cents::FromCents;
using vorn_cents::ToCents;

double runner_detail::stopPriceOf(const QLNOrder& original) {
    const BetfairOrder& own = *original.betfairOrder();
    const QLNStopLoss& tool = original.toolStopLoss();
    const double stop = tool.triggerPriceFromOriginalPrice(own.averagePriceMatched, ToLower(own.side));
    return stop >= 1.01 ? stop : 0;
}
using runner_detail::stopPriceOf;

std::string runner_detail::sessionAccount(bool held) {
    std::shared_ptr<BetfairExchangeSeam> client = BetfairExchangeSeam::current();
    if (!client || (held && !client->isLoggedIn())) return std::string();
    return client->getAccountId();
}

namespace {

// Cancels a pass sends for one bet the exchange still lists live; then it
// counts as a live closing bet (or a live original) and the red entry says so.
constexpr int kCancelTries = ledger::CloseCancel::kTries;
using CancelOutcome = ledger::CloseCancel::Outcome;

// The exchange refused the call for the session (it ended there), or the
// client holds none: nothing was cancelled.
bool sessionEnded(const BetfairCancelExecutionReport* report) {
    return report != nullptr && BetfairExchangeSeam::refusedForSession(report->errorCode);
}

// The message category of a duty's closer ("stop loss" or "hedge").
std::string categoryOf(const std::string& closer) {
    return closer == "hedge" ? "Hedge" : "Stop Loss";
}

void logRed(const std::string& category, const std::string& text) {
    if (std::shared_ptr<BetfairExchangeSeam> client = BetfairExchangeSeam::current())
        client->message(category, text, "red");
}

using ledger::closeEventOf;

// Why a closing bet failed, as its close reads it.
ledger::Refusal refusalOf(const QLNOrder& bet) {
    const std::string& code = bet.betErrorCode();
    if (BetfairExchangeSeam::refusedForSession(code)) return ledger::Refusal::Session;
    if (code == "MARKET_SUSPENDED") return ledger::Refusal::Suspended;
    if (code == "INSUFFICIENT_FUNDS") return ledger::Refusal::Funds;
    return ledger::Refusal::Other;
}

}  // namespace

void BetfairRunner::loggedIn(const std::string& account) {
    {
        std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
        // A close of the account that waited for the login acts again; each
        // places its next bet without waiting out the pace of a refused one.
        // Another account's closes wait on.
        // What was matched while no session was held comes with the login's order image.
        loginImageAwaited = true;
        // A fill-or-kill cancel the ended session could not confirm goes at
        // the next sweep of its own account's session.
        for (const OrderList* orders : {&toolOrders, &preOrders})
            for (const OrderRef& order : *orders)
                if (order && order->sentUnder(account)) order->moveFillKill(QLNOrder::FillKillEvent::LoggedIn);
    }
    ledger::CloseEvent login = closeEventOf(ledger::CloseEventKind::LoggedIn);
    login.account = account;
    keepCloseDuties(login);
}

void BetfairRunner::tellCloseOrders(const CloseOrders& orders) {
    // The runner's passes plan and send the closes' cancels and bets; the
    // events it posts carry no plan, so their steps ask only the rest.
    // A paired hedge's end reaches the pair's other record; the lines to
    // join go out as one entry, after the rest.
    std::string category, joined;
    for (const ledger::CloseBook::Order& order : orders) {
        const ledger::CloseAction& action = order.action;
        if (action.kind == ledger::CloseAction::Kind::EndPair) dropPairOf(ledger::Close(order.setup));
        if (action.kind == ledger::CloseAction::Kind::WaitLogin || action.kind == ledger::CloseAction::Kind::Tell)
            logRed(action.category, action.text);
        if (action.kind == ledger::CloseAction::Kind::Note)
            if (std::shared_ptr<BetfairExchangeSeam> client = BetfairExchangeSeam::current())
                client->message(action.category, action.text, "blue");
        if (action.kind != ledger::CloseAction::Kind::Joined) continue;
        if (category.empty()) category = action.category;
        joined += (joined.empty() ? "" : " ") + action.text;
    }
    if (!joined.empty()) logRed(category, joined);
}

void BetfairRunner::postCloseLocked(ledger::CloseBook::Id id, const ledger::CloseEvent& event, CloseOrders& told) {
    for (ledger::CloseBook::Order& order : closeBook->post(selectionId(), event, vornClock::elapsedMs(), nullptr, id))
        told.push_back(std::move(order));
}

void BetfairRunner::postCancelEvent(ledger::CloseEventKind kind, const std::string& betId,
                                    ledger::CancelAnswer answer, int64_t cents, bool anew) {
    ledger::CloseEvent event = closeEventOf(kind);
    event.betId = betId;
    event.answer = answer;
    event.cents = cents;
    event.anew = anew;
    // The book files the cancel's record; the event carries no facts, so the
    // selection's closes plan nothing from it (the pass that sent the cancel
    // plans with the record).
    closeBook->post(selectionId(), event, vornClock::elapsedMs(), nullptr);
}

void BetfairRunner::traderCancelSent(ledger::CancelScope scope, const std::string& betId, bool done) {
    ledger::CloseEvent sent = closeEventOf(ledger::CloseEventKind::TraderCancelSent);
    sent.scope = scope;
    sent.betId = betId;
    sent.betDone = done;
    closeBook->post(selectionId(), sent, vornClock::elapsedMs(), nullptr);
}

void BetfairRunner::closeCancelAnswered(const std::string& betId, ledger::CancelAnswer answer, int64_t cents,
                                        bool anew) {
    postCancelEvent(ledger::CloseEventKind::CancelOutcome, betId, answer, cents, anew);
}

void BetfairRunner::closeCancelSending(const std::string& betId) {
    postCancelEvent(ledger::CloseEventKind::CancelSent, betId);
}

ledger::CloseCancel::Outcome BetfairRunner::cancelOutcome(const std::string& betId) const {
    const std::optional<ledger::CloseCancel> cancel = closeBook->cancelOf(selectionId(), betId);
    return cancel ? cancel->outcome : ledger::CloseCancel::Outcome::None;
}

bool BetfairRunner::closeBetFailureTold(const QLNOrder& bet) const {
    const std::optional<ledger::Close> close = closeBook->closeOfBet(selectionId(), bet.referenceOrder());
    return close && close->toldRefusal();
}

void BetfairRunner::postCloseBetFailureLocked(const std::string& reference, const QLNOrder* bet,
                                            ledger::CloseEventKind kind, CloseOrders& told) {
    ledger::CloseEvent failed = closeEventOf(kind, reference);
    failed.refusal = bet ? refusalOf(*bet) : ledger::Refusal::Other;
    postUnplannedLocked(failed, told);
}

void BetfairRunner::closeBetsFailed(const OrderList& bets, ledger::CloseEventKind kind) {
    CloseOrders told;
    {
        std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
        for (const OrderRef& bet : bets)
            if (bet && bet->isFailedOrder()) postCloseBetFailureLocked(bet->referenceOrder(), bet.get(), kind, told);
    }
    tellCloseOrders(told);
}

void BetfairRunner::closeBetsSettled(const OrderList& bets, ledger::CloseEventKind failure,
                                     ledger::CloseEventKind pass) {
    closeBetsFailed(bets, failure);
    keepCloseDuties(pass);
}

void BetfairRunner::stopBetsLeftBehindLocked() {
    CloseOrders told;
    for (const auto& entry : closeBook->openCloses(selectionId())) {
        const std::string& last = entry.second.lastReference();
        if (!last.empty() && !filedOrderLocked(last))
            postUnplannedLocked(closeEventOf(ledger::CloseEventKind::LeftBehind, last), told);
    }
    tellCloseOrders(told);  // red entries only: no lock of the client's is taken
}

void BetfairRunner::keepCloseDuties(ledger::CloseEventKind why) {
    keepCloseDuties(closeEventOf(why));
}

void BetfairRunner::keepCloseDuties(const ledger::CloseEvent& why) {
    routeCloseEvent(why, false);
}

void BetfairRunner::routeCloseEvent(const ledger::CloseEvent& why, bool retry) {
    using Route = ledger::CloseBook::Route;
    std::string selection;
    CloseOrders told;
    Route route = Route::None;
    {
        std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
        selection = selectionId();
        // The book names the route: a pass starts only for work it names;
        // without it the event still reaches the closes, with nothing to plan.
        route = closeBook->routeOf(selection, why, retry);
        if (route == Route::Unplanned)
            postUnplannedLocked(why, told);
        else if (route == Route::Pass && !closeBook->queuePass(selection, why))
            return;  // the running pass takes it next
    }
    if (route == Route::Now) postEndingStatus(why);
    if (route != Route::Pass) {
        tellCloseOrders(told);
        return;
    }
    const Handed handed = postOrderJob([selection](BetfairRunner& runner) { runner.runCloseDuties(selection); },
                                       BetfairOrderWorkers::Priority::Urgent);
    if (handed != Handed::Taken) {
        // Only a runner being destroyed has no owner for a job to hold. A pass
        // no worker took starts again at the next trade or loop turn.
        if (handed == Handed::Refused) closePassRefused = true;
        std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
        closeBook->dropPass(selection);
    }
}

void BetfairRunner::postUnplannedLocked(const ledger::CloseEvent& event, CloseOrders& told) {
    for (ledger::CloseBook::Order& order : closeBook->post(selectionId(), event, vornClock::elapsedMs(), nullptr))
        told.push_back(std::move(order));
}

void BetfairRunner::runCloseDuties(const std::string& selection) {
    for (;;) {
        std::vector<ledger::CloseEvent> events;
        {
            std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
            events = closeBook->takeDue(selection);  // none ends the pass
            if (events.empty()) return;
        }
        closeDutiesOnce(events);
    }
}

void BetfairRunner::retryWaitingCloses(ledger::MarketState state) {
    // The loop's turn, with the market's status as the loop found it: the
    // book says whether and how it reaches the closes. A pass no worker took
    // starts again now.
    ledger::CloseEvent turn = closeEventOf(ledger::CloseEventKind::LoopTurn);
    turn.market = state;
    routeCloseEvent(turn, closePassRefused.exchange(false));
}

std::vector<std::string> BetfairRunner::closeDutiesAwaitingLogin() {
    std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
    return closeBook->waitingForLogin(selectionId());
}

std::vector<std::string> BetfairRunner::closesAtQuit() {
    std::vector<std::string> open;
    std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
    if (handedOver()) return open;  // the parked tools are named by the store
    // Quitting is posted to the selection's closes with their facts: each
    // open one answers its line (a stop flat by its measure is done and says
    // nothing; a paired hedge is named once, by its hedged record).
    noteStopsLocked();
    std::map<std::string, int64_t> standing;
    for (const ledger::CloseBook::Order& order :
         postClosesLocked(closeEventOf(ledger::CloseEventKind::Quit), standing, std::nullopt))
        if (order.action.kind == ledger::CloseAction::Kind::Name) open.push_back(order.action.text);
    return open;
}

std::vector<std::string> BetfairRunner::betsOfUnknownOutcome() {
    std::vector<std::string> unknown;
    std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
    for (const OrderList* list : {&toolOrders, &preOrders})
        for (const OrderRef& order : *list) {
            if (!order) continue;
            const QLNBetState state = order->betState();
            if (state == QLNBetState::Sending || state == QLNBetState::Unknown)
                unknown.push_back(order->asBetDescription(betPlace));
        }
    return unknown;
}

void BetfairRunner::handOver() {
    std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
    // Its closes wait for the login of the runner that adopts them; the
    // event carries no facts, so nothing is planned or said here.
    closeBook->post(selectionId(), closeEventOf(ledger::CloseEventKind::HandedOver), vornClock::elapsedMs(), nullptr);
}

void BetfairRunner::closingRepriceStarted() {
    std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
    closeBook->post(selectionId(), closeEventOf(ledger::CloseEventKind::MoveStarted), vornClock::elapsedMs(), nullptr);
}

void BetfairRunner::closingRepriceEnded() {
    keepCloseDuties(ledger::CloseEventKind::MoveEnded);
}

void BetfairRunner::closeDutiesOnce(const std::vector<ledger::CloseEvent>& events) {
    // Handed over since the events were queued: they reach the closes with
    // nothing to plan; the runner that adopted them passes them.
    CloseOrders told;
    bool handed = false;
    {
        std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
        handed = handedOver();
        if (handed)
            for (const ledger::CloseEvent& event : events) postUnplannedLocked(event, told);
    }
    if (handed) {
        tellCloseOrders(told);
        return;
    }
    const std::string market = marketId();
    passCloses(market, events);
}

bool BetfairRunner::cancelForDuties(const std::string& market,
                                    const std::vector<std::pair<std::string, int64_t>>& bets,
                                    const std::string& closer) {
    std::string joined;
    for (const auto& bet : bets) joined += (joined.empty() ? "" : ",") + bet.first;
    std::shared_ptr<const BetfairRunnerOrderOperations> operations = BetfairRunnerOrderOperations::current();
    std::unique_ptr<BetfairCancelExecutionReport> report;
    // The book files each cancel as going out: the stream may report it
    // before the call's reply is filed.
    for (const auto& bet : bets) postCancelEvent(ledger::CloseEventKind::CancelSent, bet.first);
    // Whatever ends the call, each bet's record is answered (the session's
    // refusal files nothing).
    struct Answered {
        BetfairRunner& runner;
        const std::vector<std::pair<std::string, int64_t>>& bets;
        bool filed = false;
        ~Answered() {
            if (filed) return;
            for (const auto& bet : bets) runner.closeCancelAnswered(bet.first, ledger::CancelAnswer::Refused, 0);
        }
    } answered{*this, bets};
    if (!operations || !operations->cancelOrders)
        BetfairRunnerOrderOperations::reportUnsent((closer == "hedge" ? "Hedge" : "Stop-loss") +
                                                   std::string(" cancel of ") + joined);
    else
        report = operations->cancelOrders(market, joined);
    // A close says so itself: the caller posts the session's end to it.
    if (operations && operations->cancelOrders && sessionEnded(report.get())) return false;
    std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
    answered.filed = true;
    for (size_t i = 0; i < bets.size(); ++i) {
        const BetfairCancelInstructionReport* instruction = report ? report->findByBetId(bets[i].first) : nullptr;
        if (report && !instruction && i < report->instructionReports.size() &&
            report->instructionReports[i]->betId.empty())
            instruction = report->instructionReports[i].get();
        if (instruction && instruction->isCancelled())
            closeCancelAnswered(bets[i].first, ledger::CancelAnswer::Confirmed,
                                AtLeastZero(bets[i].second - ToCents(instruction->sizeCancelled)));
        else
            closeCancelAnswered(bets[i].first, ledger::CancelAnswer::NoAnswer, 0);
    }
    return true;
}

void BetfairRunner::settleUnknownCancels(const std::string& market, const std::vector<std::string>& betIds,
                                         const std::string& closer) {
    std::shared_ptr<const BetfairRunnerOrderOperations> operations = BetfairRunnerOrderOperations::current();
    if (!operations || !operations->listCurrentOrders) return;
    std::vector<BetfairOrder> listed;
    if (!operations->listCurrentOrders(market, betIds, listed)) return;  // asked again on the next change
    std::string stillLive;
    {
        std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
        for (const BetfairOrder& order : listed) {
            const std::optional<ledger::CloseCancel> filed = closeBook->cancelOf(selectionId(), order.betId);
            if (!filed || filed->outcome != CancelOutcome::Unknown) continue;
            if (order.hasNothingOpen()) {
                closeCancelAnswered(order.betId, ledger::CancelAnswer::ListedDone, order.matchedCents());
            } else {
                // Live: it counts as it stands listed (it may still match).
                closeCancelAnswered(order.betId, ledger::CancelAnswer::ListedLive, order.standingCents());
                if (filed->tries >= kCancelTries) stillLive += (stillLive.empty() ? "" : ", ") + order.betId;
            }
        }
    }
    if (!stillLive.empty())
        logRed(categoryOf(closer), "The " + closer + " could not cancel bets " + stillLive +
                                ": Betfair still lists them live, so they still count as they stand. Please "
                                "check the position.");
}

void BetfairRunner::marketStatusChanged(ledger::MarketState state) {
    // The market's status as the stream gives it (open: a close that waited
    // for it acts at once; one that ends the closes reaches them at once,
    // with their facts: the book's route says).
    ledger::CloseEvent event = closeEventOf(ledger::CloseEventKind::Market);
    event.market = state;
    keepCloseDuties(event);
}

void BetfairRunner::sessionLost() {
    CloseOrders told;
    {
        std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
        sessionLostLocked(told);
    }
    tellCloseOrders(told);
}

void BetfairRunner::sessionLostLocked(CloseOrders& told) {
    // Every close of the selection, stop or hedge, hears it as it is; its
    // record decides (one that acts says so once and waits for the next
    // login; an armed stop fires later, and finds no session then).
    postUnplannedLocked(closeEventOf(ledger::CloseEventKind::SessionEnded), told);
}

void BetfairRunner::postEndingStatus(const ledger::CloseEvent& status) {
    CloseOrders told;
    {
        std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
        if (handedOver()) return;  // the runner that adopted its closes hears it
        noteStopsLocked();
        // Every close of the selection, armed or fired, stop or hedge, hears
        // it with its facts; their steps send nothing more to the market,
        // and what they say goes out.
        std::map<std::string, int64_t> standing;
        for (ledger::CloseBook::Order& order : postClosesLocked(status, standing, status.market))
            told.push_back(std::move(order));
    }
    tellCloseOrders(told);
}
