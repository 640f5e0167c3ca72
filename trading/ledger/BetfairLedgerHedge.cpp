// The ledger's hedging: the pages' lay and back hedge at a price (the
// stake computed from the matched position, optionally paired with the other
// selection of a two-runner market) and hedge with the page's own stakes,
// prices and sides.
//
// A hedge only closes: before anything is cancelled the ledger measures what
// the program holds for each item and the close's judge (CloseHedgeAsk.h)
// refuses it or says what part it keeps (the market open for betting, the
// price on the ladder, a position to close, the side that closes it, a stake
// the bet-size restrictions allow); a refused request leaves every bet in
// place. Its first bet, once its cancels are answered, is the judge's too. The closing bets it cancels first count
// as closing for what of them matched before the cancel; a bet the cancel did
// not confirm (a lost reply, a 5xx page, BET_TAKEN_OR_LAPSED) as the
// exchange's current orders list it, asked at once, or as it stood when they
// do not say; a bet the cancel
// could not reach (sent without a bet id yet) as it stands. Each counts once by the selection's exposure
// account, and its stake is the one close function's (ledger::PlanClose) over
// the selection as HedgeClose builds it, so the hedge never closes more than
// the position. The page's own stake is capped at the stake that
// closes what is open (a hedge never opens a position the other way), and a stake below the one that closes
// it all cancels no more of the closing bets than it places, and none of a stop's. After a hedge of the
// whole position every bet with tools counts its matched part as hedged: no follow-up closes it again. After
// a hedge of part every bet keeps its tools, whose closes count the hedge through the selection's position.
// A hedge of a whole selection, or one paired with the other runner of a two-runner market, keeps the close
// as a record in the market's close book (ledger::Close): it hedges what is left of the position (the pair's)
// whenever the exchange's picture of either runner changes, a match reported late or a cancel settled late,
// never past flat.
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>

#include "exchange/model/BetfairBetRestriction.h"
#include "exchange/model/BetfairModelJson.h"
#include "foundation/vornCents.h"
#include "foundation/vornClock.h"
#include "foundation/vornMoney.h"
#include "foundation/vornPrices.h"
#include "foundation/vornText.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"
#include "trading/close/CloseHedgeAsk.h"
#include "trading/close/ClosePlan.h"
#include "trading/ledger/BetfairLedger.h"
#include "trading/ledger/BetfairLedgerDetail.h"
#include "trading/runner/HedgeClose.h"
#include "trading/market/BetfairMarket.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/BetfairRunnerExposure.h"
#include "trading/runner/BetfairRunnerInternal.h"
#include "trading/tools/QLNOrder.h"

using order_detail::runnerOf;
using vorn_cents::FromCents;
using vorn_cents::ToCents;

namespace {

// Stakes below this are not placed.
constexpr double kMinimumHedgeStake = ledger::Close::kMinimumHedgeStake;

// Reads the "bets" members of a hedge request. The values are not reset between
// members; an item is accepted when its selection id and price are not empty
// and no earlier item has its selection id. `withStake` also takes "side" and
// "amount" into the items (the hedge request); "side" and "type" are read into
// the outputs either way.
void readHedgeItems(vornXMLDoc& document, bool withStake, std::string& marketId, std::string& side,
                    std::string& type, std::vector<BetfairLedger::HedgeItem>& items) {
    std::string selectionId, price, optiHedge, amount;
    std::set<std::string> taken;
    order_detail::forEachRequestItem(document, "bets", [&](vornXMLNode* item) {
        betfair_model::readMembers(item, {{"marketId", marketId},
                                          {"selectionId", selectionId},
                                          {"price", price},
                                          {"optihedge", optiHedge},
                                          {"side", side},
                                          {"amount", amount},
                                          {"type", type}});
        if (selectionId.empty() || price.empty() || !taken.insert(selectionId).second) return;
        BetfairLedger::HedgeItem accepted;
        accepted.selectionId = selectionId;
        accepted.price = price;
        accepted.optiHedge = optiHedge;
        if (withStake) {
            accepted.amount = amount;
            accepted.side = ToUpper(side);
        }
        items.push_back(accepted);
    });
}

// The other side, for the opti-hedge selection's cancellation ("" for neither).
std::string oppositeSide(const std::string& side) {
    const std::string lower = ToLower(side);
    if (lower == "back") return "lay";
    if (lower == "lay") return "back";
    return std::string();
}

}  // namespace


// ---- what a request item finds, before anything is cancelled ------------------------

namespace {

// The selection a hedge of `runner` (paired with `other`) closes, read in one
// hold of both runners.
ledger::Selection hedgedSelection(BetfairRunner* runner, BetfairRunner* other, hedge_close::Extent extent,
                                  ledger::Side side) {
    order_detail::RunnerPairHold hold(runner, other);
    return hedge_close::HedgedSelection(*runner, other, extent, side);
}

// Files the hedge's cancel of each closing bet it named in the runner's
// closing cancels: settled at what matched before a cancel the reply
// confirmed, or as the exchange's current orders (asked at once) list it
// done; still live when they list it open; unknown when nothing says (a lost
// reply, a 5xx page, BET_TAKEN_OR_LAPSED, the current orders unanswered).
// Gives the bets as a hedge's duty keeps them.
std::vector<ledger::HedgeCancelled> fileCancels(BetfairLedger& ledger, const std::string& marketId,
                                                BetfairRunner* runner,
                                                const BetfairLedger::MatchingBets& found,
                                                const BetfairCancelExecutionReport* report) {
    std::vector<std::string> unconfirmed;
    for (const BetfairLedger::LiveBet& bet : found.bets) {
        const BetfairCancelInstructionReport* instruction = report ? report->findByBetId(bet.betId) : nullptr;
        if (!(instruction && instruction->isCancelled())) unconfirmed.push_back(bet.betId);
    }
    std::vector<BetfairOrder> listed;
    if (!unconfirmed.empty()) ledger.currentOrdersOf(marketId, unconfirmed, listed);
    std::vector<ledger::HedgeCancelled> cancelled;
    order_detail::RunnerHold hold(runner);
    for (const BetfairLedger::LiveBet& bet : found.bets) {
        const int64_t standing = bet.matchedCents + ToCents(bet.remaining);
        cancelled.push_back({bet.betId, bet.side, bet.price, standing});
        if (runner == nullptr) continue;
        const BetfairCancelInstructionReport* instruction = report ? report->findByBetId(bet.betId) : nullptr;
        auto now = std::find_if(listed.begin(), listed.end(),
                                [&bet](const BetfairOrder& each) { return each.betId == bet.betId; });
        // The hedge's own cancel of the bet: a new record, from its first try.
        if (instruction && instruction->isCancelled()) {
            runner->closeCancelAnswered(bet.betId, ledger::CancelAnswer::Confirmed,
                                        BetfairRunnerExposure::afterCancelCents(standing, true,
                                                                                instruction->sizeCancelled),
                                        true);
            continue;
        }
        runner->closeCancelAnswered(bet.betId, ledger::CancelAnswer::NoAnswer, 0, true);
        if (now != listed.end())
            runner->closeCancelAnswered(
                bet.betId, now->hasNothingOpen() ? ledger::CancelAnswer::ListedDone : ledger::CancelAnswer::ListedLive,
                now->standingCents());
    }
    return cancelled;
}

// The closing bets a hedge that replaces only `limitCents` of them cancels:
// the first ones found whose open stakes add up to no more than that, never a
// stop's (the stops keep closing).
BetfairLedger::MatchingBets closingBetsUpTo(BetfairRunner* runner, const std::string& side, int64_t limitCents) {
    const BetfairLedger::MatchingBets live =
        BetfairLedger::selectMatchingBets(runner, side, true, false, true, false, true);
    BetfairLedger::MatchingBets chosen;
    int64_t cents = 0;
    for (const BetfairLedger::LiveBet& bet : live.bets) {
        if (cents + ToCents(bet.remaining) > limitCents) continue;
        cents += ToCents(bet.remaining);
        chosen.bets.push_back(bet);
    }
    return chosen;
}

// The closing bets a hedge of the whole position cancels on `side`: every
// unmatched one but the stop entries and the trader's own.
BetfairLedger::MatchingBets closingBetsOf(BetfairRunner* runner, const std::string& side) {
    return BetfairLedger::selectMatchingBets(runner, side, true, true, true, false, true);
}

// One hedge item as the ledger found it: the request, its runners, the side
// it places (upper case) and the judge's verdict.
struct HedgeCheck {
    ledger::HedgeAsk ask;
    ledger::HedgeAskVerdict verdict;
    std::shared_ptr<BetfairRunner> runner, other;
    std::string side;
};

// The stake that closes what is held once the hedge's cancels go, cancelling
// every closing bet on its side (and the paired runner's on the other), or,
// of part (`partCents` >= 0), those up to it and none of a stop's: each
// counted at what it matched, every closing bet it leaves live as it stands,
// the trader's own bets only for what they matched.
hedge_close::Stake heldStake(const HedgeCheck& check, ledger::Side closing, double price, int64_t partCents,
                             const BetfairRestrictionTable* restrictions) {
    const std::string side = ToLower(check.side);
    std::set<std::string> cancelling;
    for (const BetfairLedger::LiveBet& bet :
         (partCents >= 0 ? closingBetsUpTo(check.runner.get(), side, partCents) : closingBetsOf(check.runner.get(), side))
             .bets)
        cancelling.insert(bet.betId);
    const std::string otherSide = oppositeSide(side);
    if (partCents < 0 && check.other && !otherSide.empty())
        for (const BetfairLedger::LiveBet& bet : closingBetsOf(check.other.get(), otherSide).bets)
            cancelling.insert(bet.betId);
    order_detail::RunnerPairHold hold(check.runner.get(), check.other.get());
    const ledger::Selection projected = hedge_close::HedgedSelection(
        *check.runner, check.other.get(), hedge_close::Extent::Standing, closing, nullptr, nullptr, &cancelling);
    return hedge_close::StakeOf(hedge_close::HedgeTerms(*check.runner, closing, price, partCents), projected,
                                restrictions);
}

// Measures what the program holds for `item` (the market, its runners, the
// matched position, what the closing bets hold) and has it judged before
// anything is cancelled. `pageStake`: the item's own side and amount (the
// hedge request); otherwise `side` and the stake that closes the position.
HedgeCheck checkHedgeItem(BetfairLedger& ledger, BetfairMarketBook* book, const BetfairLedger::HedgeItem& item,
                          const std::string& side, bool pageStake) {
    HedgeCheck check;
    ledger::HedgeAsk& ask = check.ask;
    ask.selection = item.selectionId;
    ask.price = item.price;
    ask.pairedWith = item.optiHedge;
    ask.side = pageStake ? item.side : side;
    ask.pageStake = pageStake;
    ask.amount = item.amount;
    check.side = ToUpper(ask.side);
    ledger::HedgeAskFacts facts;
    facts.marketHere = book != nullptr;
    facts.closedStatus = order_detail::closedForBetting(book);
    if (book) check.runner = order_detail::runnerOf(book, item.selectionId);
    if (book && !item.optiHedge.empty()) check.other = order_detail::runnerOf(book, item.optiHedge);
    facts.runner = check.runner != nullptr;
    facts.pairedRunner = check.other != nullptr;
    const double price = AsDouble(item.price);
    const bool measurable = check.runner && IsLadderPrice(price) && (item.optiHedge.empty() || check.other) &&
                            (check.side == "BACK" || check.side == "LAY");
    if (measurable) {
        const std::shared_ptr<const BetfairRestrictionTable> restrictions = ledger.exchange().restrictions();
        const ledger::Selection matched = hedgedSelection(check.runner.get(), check.other.get(),
                                                          hedge_close::Extent::Matched, ledger::SideOf(check.side));
        facts.closing = hedge_close::ClosingSide(matched);
        const hedge_close::Stake closes = hedge_close::StakeOf(
            hedge_close::HedgeTerms(*check.runner, facts.closing, price), matched, restrictions.get());
        facts.needs = closes.needs;
        facts.allowed = closes.allowed;
        const double named = pageStake ? AsDouble(item.amount) : closes.allowed;
        facts.stakeAllowed = std::isfinite(named) && restrictions->isAllowed(named, AsLtp(price));
        const hedge_close::Stake whole = heldStake(check, facts.closing, price, -1, restrictions.get());
        facts.wholeNeeds = whole.needs;
        facts.wholeAllowed = whole.allowed;
        if (pageStake && std::isfinite(named) && named >= kMinimumHedgeStake) {
            const hedge_close::Stake part =
                heldStake(check, facts.closing, price, ToCents(named), restrictions.get());
            facts.partNeeds = part.needs;
            facts.partAllowed = part.allowed;
        }
    }
    check.verdict = ledger::JudgeHedgeAsk(ask, facts);
    return check;
}

// Says what the judge returned to say.
void tellEntries(BetfairLedger& ledger, const std::vector<ledger::CloseAction>& actions) {
    for (const ledger::CloseAction& action : actions)
        if (action.kind == ledger::CloseAction::Kind::Tell)
            ledger.exchange().message(action.category, action.text, "red");
}

// The reply of a hedge request: the first item refused refuses the whole
// request (with its red entry) before any thread starts.
std::string refuseHedgeRequest(BetfairLedger& ledger, const std::string& marketId, const std::string& side,
                               const std::vector<BetfairLedger::HedgeItem>& items, bool pageStake) {
    std::shared_ptr<BetfairMarket> market = ledger.exchange().getBetfairMarket(marketId);
    BetfairMarketBook* book = market ? market->getMarketBook() : nullptr;
    for (const BetfairLedger::HedgeItem& item : items) {
        const HedgeCheck check = checkHedgeItem(ledger, book, item, side, pageStake);
        if (check.verdict.refusal.empty()) continue;
        tellEntries(ledger, check.verdict.actions);
        return order_detail::failureReply("Quillon did not hedge: " + check.verdict.refusal + ".");
    }
    return std::string();
}

}  // namespace

// ---- the pages' requests ----------------------------------------------------------

std::string BetfairLedger::layHedgeAtPrice(vornXMLDoc& document) {
    return hedgeAtPrice(document, "LAY");
}

std::string BetfairLedger::backHedgeAtPrice(vornXMLDoc& document) {
    return hedgeAtPrice(document, "BACK");
}

std::string BetfairLedger::hedgeAtPrice(vornXMLDoc& document, const std::string& side) {
    std::string marketId, pageSide, type;
    std::vector<HedgeItem> items;
    readHedgeItems(document, false, marketId, pageSide, type, items);
    const std::string refusal = refuseHedgeRequest(*this, marketId, side, items, false);
    if (!refusal.empty()) return refusal;
    if (!startOrderThread("the hedge", marketId, [marketId, side, items](BetfairLedger& ledger) {
            ledger.hedgeAtPriceBG(marketId, side, items);
        }))
        return order_detail::noWorkerReply("the hedge");
    return order_detail::kSuccessReply;
}

std::string BetfairLedger::hedge(vornXMLDoc& document) {
    std::string marketId, side, type;
    std::vector<HedgeItem> items;
    readHedgeItems(document, true, marketId, side, type, items);
    const std::string threadSide = ToUpper(side);
    const std::string refusal = refuseHedgeRequest(*this, marketId, threadSide, items, true);
    if (!refusal.empty()) return refusal;
    if (!startOrderThread("the hedge", marketId, [marketId, threadSide, items, type](BetfairLedger& ledger) {
            ledger.hedgeBG(marketId, threadSide, items, type);
        }))
        return order_detail::noWorkerReply("the hedge");
    return order_detail::kSuccessReply;
}

// ---- thread bodies ----------------------------------------------------------------

namespace {


// The closing bets a hedge that replaces only `limitCents` of them cancels:
// the first ones found whose open stakes add up to no more than that, never a
// stop's (the stops keep closing). The others stay live and count as closing,
// as every bet does. The message log names only the bets it cancels.
BetfairLedger::MatchingBets cancelUpTo(BetfairLedger& ledger, const std::string& marketId,
                                       BetfairRunner* runner, const std::string& side, int64_t limitCents,
                                       std::unique_ptr<BetfairCancelExecutionReport>& report) {
    const BetfairLedger::MatchingBets chosen = closingBetsUpTo(runner, side, limitCents);
    if (chosen.bets.empty()) return chosen;
    ledger.tellCancelling(marketId, runner->selectionId(), chosen);
    for (const BetfairLedger::LiveBet& bet : chosen.bets) runner->closeCancelSending(bet.betId);
    int result = 0;
    report = ledger.cancelOrders(marketId, chosen.ids(), result);
    return chosen;
}

// Cancels the closing bets of `runner` on `side` (every unmatched one but
// the stop entries and the trader's own) on this thread, each filed in the
// close book as sending first: the stream may report one cancelled before the
// reply comes, and that is the hedge's cancel, not the trader's.
BetfairLedger::MatchingBets cancelClosingBets(BetfairLedger& ledger, const std::string& marketId,
                                              BetfairRunner* runner, const std::string& side,
                                              std::unique_ptr<BetfairCancelExecutionReport>& report) {
    if (runner == nullptr) return BetfairLedger::MatchingBets{};
    const BetfairLedger::MatchingBets found = closingBetsOf(runner, side);
    ledger.tellCancelling(marketId, runner->selectionId(), found);
    {
        // Their fired stops are the hedge's before the cancel goes out.
        order_detail::RunnerHold hold(runner);
        std::vector<std::string> cancelling;
        for (const BetfairLedger::LiveBet& bet : found.bets) cancelling.push_back(bet.betId);
        runner->takeOverForHedgeLocked(cancelling, false);
    }
    for (const BetfairLedger::LiveBet& bet : found.bets) runner->closeCancelSending(bet.betId);
    ledger.cancelFoundBets(marketId, found, &report);
    return found;
}

// Each placed original of a hedged runner as the hedge read the position
// (by bet id): what its reports had brought matched, and the take-profit
// stake placed for it. A match its reports bring after that read is left
// out of the hedge's stake; once its take-profit acts on it, it is the
// take-profit's.
struct OriginalAtRead {
    int64_t matchedCents = 0;
    int64_t toPlacedCents = 0;
};
using OriginalsAtRead = std::map<std::string, OriginalAtRead>;
struct RunnersAtRead {
    OriginalsAtRead runner, other;
};

OriginalsAtRead originalsAtRead(const BetfairRunner* runner) {
    OriginalsAtRead read;
    if (runner == nullptr) return read;
    const BetfairRunnerExposure account(*runner);
    for (const std::shared_ptr<QLNOrder>& order : runner->toolOrders)
        if (order && order->isPlacedOriginal())
            read[order->betId()] = {account.matchedCents(*order), ToCents(order->toPlaced())};
    return read;
}

// The first steps of both hedge forms for one checked item: cancels the item's
// unmatched bets on `side` other than stop entries and originals (and, with an
// opti-hedge selection, that selection's on the other side), files the
// cancels' outcomes, retires the fully matched follow-ups of both runners, and
// gives the selection the hedge closes (every bet as it stands: a cancelled
// bet as its cancel left it, one the cancel did not confirm as it stood, one
// placed during the cancel as it stands). A hedge that closes only part of
// the position (`replacesCents` 0 or more) cancels no more of the item's
// closing stake than that, none of the paired selection's, and retires
// nothing. `cancelled`: the item's own closing bets it cancelled;
// `otherCancelled`: the paired selection's; `takenOver`: the item's runner's
// take-over, which keeps what its retiring retires; `read`: both runners'
// originals as it read the selection.
ledger::Selection clearForHedge(BetfairLedger& ledger, const std::string& marketId,
                                const BetfairLedger::HedgeItem& item, const std::string& side,
                                const HedgeCheck& check, ledger::HedgeTakeover& takenOver,
                                std::vector<ledger::HedgeCancelled>& cancelled,
                                std::vector<ledger::HedgeCancelled>& otherCancelled, bool& noSession,
                                RunnersAtRead& read, int64_t replacesCents = -1) {
    std::unique_ptr<BetfairCancelExecutionReport> report, otherReport;
    const BetfairLedger::MatchingBets found =
        replacesCents >= 0 ? cancelUpTo(ledger, marketId, check.runner.get(), side, replacesCents, report)
                           : cancelClosingBets(ledger, marketId, check.runner.get(), side, report);
    BetfairLedger::MatchingBets otherFound;
    const std::string otherSide = oppositeSide(side);
    if (replacesCents < 0 && !item.optiHedge.empty() && !otherSide.empty())
        otherFound = cancelClosingBets(ledger, marketId, check.other.get(), otherSide, otherReport);
    // Nothing was cancelled: nothing is retired or counted as cancelled.
    auto refused = [&ledger](const BetfairLedger::MatchingBets& bets,
                             const std::unique_ptr<BetfairCancelExecutionReport>& reply) {
        return !bets.bets.empty() && (reply ? BetfairExchangeSeam::refusedForSession(reply->errorCode)
                                            : !ledger.exchange().isLoggedIn());
    };
    noSession = refused(found, report) || refused(otherFound, otherReport);
    if (noSession) {
        // Nothing was cancelled: nothing stays on file as sending.
        auto unfile = [](BetfairRunner* runner, const BetfairLedger::MatchingBets& bets) {
            if (runner == nullptr) return;
            for (const BetfairLedger::LiveBet& bet : bets.bets)
                runner->closeCancelAnswered(bet.betId, ledger::CancelAnswer::Refused, 0);
        };
        unfile(check.runner.get(), found);
        unfile(check.other.get(), otherFound);
        // Its own cancels, refused: a report of one of these bets cancelled
        // (an earlier cancel's, come late) is no act of the trader's.
        for (const BetfairLedger::LiveBet& bet : found.bets)
            cancelled.push_back({bet.betId, bet.side, bet.price, bet.matchedCents + ToCents(bet.remaining)});
        return ledger::Selection{};
    }
    cancelled = fileCancels(ledger, marketId, check.runner.get(), found, report.get());
    if (check.other)
        otherCancelled = fileCancels(ledger, marketId, check.other.get(), otherFound, otherReport.get());
    // The follow-ups are retired and the selection read in one hold of both
    // runners, so a match in between is either closed by the hedge or left to
    // the bet's tools, never both. A hedge of part leaves every bet its tools:
    // their closes count the hedge through the selection's position.
    order_detail::RunnerPairHold hold(check.runner.get(), check.other.get());
    if (replacesCents < 0) {
        check.runner->takeOverForHedgeLocked({}, true, &takenOver);
        if (check.other) check.other->takeOverForHedgeLocked({}, true);
    }
    read.runner = originalsAtRead(check.runner.get());
    read.other = originalsAtRead(check.other.get());
    return hedge_close::HedgedSelection(*check.runner, check.other.get(), hedge_close::Extent::Standing,
                                        ledger::SideOf(side));
}

// A hedge keeps the close as a record in the close book: each later change
// of the exchange's picture hedges what of that position (or of its part,
// `partCents` of stake, -1 for the whole) is left (its pass, BetfairRunnerHedgePass.cpp). A paired
// hedge's `other` runner keeps the watch, with the bets of it the hedge
// cancelled. `ownBet`: the reference of the bet the hedge placed, if any.
struct KeptClose {
    std::shared_ptr<BetfairRunner> runner;
    std::string side, strategy;
    double price = 0;
    std::vector<ledger::HedgeCancelled> cancelled;
    bool waitsLogin = false;  // Betfair refused its cancels or bet for want of a session
    std::shared_ptr<BetfairRunner> other;
    std::vector<ledger::HedgeCancelled> otherCancelled;
    int64_t partCents = -1;
    std::string ownBet;
    ledger::HedgeTakeover takenOver;  // the hedged runner's bets as they stood before it
    RunnersAtRead read;
};

// Betfair refused a hedge's placement for want of a session (or none is held).
bool placementRefusedForSession(BetfairLedger::PlaceStatus status,
                                const BetfairPlaceExecutionReport* report) {
    return status == BetfairLedger::PlaceStatus::NotLoggedIn ||
           (status == BetfairLedger::PlaceStatus::Refused && report &&
            BetfairExchangeSeam::refusedForSession(report->errorCode));
}

// The hedge items to keep once the batch was placed: all wait for a login
// when Betfair refused the batch for want of a session.
void placeHedges(BetfairLedger& ledger, const std::string& marketId, const BetfairLedger::OrderList& batch,
                 std::vector<KeptClose>& kept) {
    if (batch.empty()) return;
    BetfairLedger::PlaceStatus status = BetfairLedger::PlaceStatus::NothingToSend;
    const std::unique_ptr<BetfairPlaceExecutionReport> report = ledger.placeOrders(marketId, batch, status);
    if (placementRefusedForSession(status, report.get()))
        for (KeptClose& each : kept) each.waitsLogin = true;
}

// A new hedge of a selection ends the duty an earlier hedge of it kept, and
// the record of a paired hedge it is part of on either runner: a paired
// hedge's other half is dropped with it.
void endKeptClose(BetfairLedger& ledger, const std::string& marketId, BetfairRunner* runner) {
    if (runner == nullptr) return;
    std::optional<ledger::Close> ended;
    {
        order_detail::RunnerHold hold(runner);
        ended = runner->hedgeClose();
        BetfairRunner::CloseOrders told;
        runner->postHedgeLocked(ledger::closeEventOf(ledger::CloseEventKind::Hedged), told);
        // An ended hedge's bets give nothing back once a new hedge takes over.
        runner->postHedgeLocked(ledger::closeEventOf(ledger::CloseEventKind::BetsEnded), told, true);
    }
    if (ended && !ended->setup().hedge.pairedWith.empty())
        ledger.dropUnpairedHedgeRecord(marketId, ended->setup().hedge.pairedWith, runner->selectionId());
}

// What an original bet with tools pending and a remainder still open had
// matched when the hedge was asked is the hedge's to close, reported or not:
// the exchange's current orders say how much, and that much counts as hedged
// (its take-profit and stop close only what matches after). Unanswered, the
// reported part alone counts so. A bet whose tools are still pending had a
// remainder open when the hedge retired its follow-ups (a fully matched one
// has its tools retired), so one reported since with nothing open (the
// report came while the hedge placed its bet) is asked about too. So is one
// the placement acknowledged that the stream has not reported yet: what it
// matched before the hedge is the hedge's once its report brings it. One whose
// placement outcome is unknown (no bet id yet) is asked about by its customer
// order reference. A match reported after the hedge read the position that
// the bet's take-profit has placed for is the take-profit's (`atRead`).
void claimMatchedBeforeHedge(BetfairLedger& ledger, const std::string& marketId, BetfairRunner& runner,
                             const OriginalsAtRead& atRead) {
    auto toolsPending = [&runner](const QLNOrder& original) { return runner.toolsPending(original); };
    std::vector<std::string> live, unknown;
    std::map<std::string, std::shared_ptr<QLNOrder>> unreported, unplaced;
    {
        order_detail::RunnerHold hold(&runner);
        const BetfairRunnerExposure account(runner);
        for (const std::shared_ptr<QLNOrder>& original : runner.toolOrders)
            if (original && original->isPlacedOriginal() && account.counts(*original) &&
                (original->openCents() > 0 || account.matchedCents(*original) > runner.hedgedCents(*original)) &&
                toolsPending(*original))
                live.push_back(original->betId());
        for (const std::shared_ptr<QLNOrder>& sent : runner.preOrders)
            if (sent && !sent->betId().empty() && sent->referenceStrategy() == "original" && toolsPending(*sent)) {
                live.push_back(sent->betId());
                unreported[sent->betId()] = sent;
            } else if (sent && sent->betId().empty() && sent->isOutcomeUnknown() &&
                       sent->referenceStrategy() == "original" && toolsPending(*sent)) {
                unknown.push_back(sent->referenceOrder());
                unplaced[sent->referenceOrder()] = sent;
            }
    }
    std::vector<BetfairOrder> byReference;
    if (!unknown.empty() && ledger.currentOrdersByReference(marketId, unknown, byReference)) {
        order_detail::RunnerHold hold(&runner);
        for (const BetfairOrder& bet : byReference) {
            auto sent = unplaced.find(bet.referenceOrder);
            if (sent != unplaced.end() && sent->second->agreesWith(bet) &&
                bet.matchedCents() > runner.hedgedCents(*sent->second))
                runner.fileHedged(*sent->second, bet.matchedCents());
        }
    }
    std::vector<BetfairOrder> listed;
    if (live.empty() || !ledger.currentOrdersOf(marketId, live, listed)) return;
    order_detail::RunnerHold hold(&runner);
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

// Files the hedge `setup` of `runner` in the close book, with the bets the
// runner holds now as the ones it knew; adds to `unknown` the bet ids of its
// cancels still unknown, as its record asks about them. Takes the runner's lock.
void openHedge(BetfairRunner& runner, ledger::CloseSetup setup, bool waitsLogin, std::string& unknown,
               BetfairRunner::CloseOrders& told) {
    order_detail::RunnerHold hold(&runner);
    runner.knownToHedgeLocked(setup.hedge.knownAtStart, setup.hedge.cancelledBefore);
    runner.openHedgeLocked(std::move(setup), told);
    for (const std::string& betId : runner.hedgeUnknownCancels()) unknown += (unknown.empty() ? "" : ", ") + betId;
    // Betfair refused it for want of a session: it says so and waits for the login.
    if (waitsLogin) {
        runner.postHedgeLocked(ledger::closeEventOf(ledger::CloseEventKind::SessionEnded), told);
    }
}

// Opens the duty of each kept close (and a paired hedge's watch on the other
// runner), with the bets the runners hold now as the ones whose matches it
// closes; a red entry names the cancels still unknown. Called once the hedge's
// own bets are placed, so the duty counts them.
void keepCloses(BetfairLedger& ledger, const std::string& marketId, std::vector<KeptClose>& kept) {
    for (KeptClose& each : kept) {
        const bool awaitsLogin = each.waitsLogin;
        // A hedge of part claims no bet's match: the bets keep their tools.
        if (!awaitsLogin && each.partCents < 0) {
            claimMatchedBeforeHedge(ledger, marketId, *each.runner, each.read.runner);
            if (each.other) claimMatchedBeforeHedge(ledger, marketId, *each.other, each.read.other);
        }
        std::string unknown;
        auto opened = [&each, &marketId](std::vector<ledger::HedgeCancelled> cancelled) {
            ledger::CloseSetup made;
            made.kind = each.other            ? ledger::CloseKind::HedgePaired
                        : each.partCents >= 0 ? ledger::CloseKind::HedgePart
                                              : ledger::CloseKind::Hedge;
            made.market = BetfairExchangeSeam::asBetfairId(marketId);
            made.side = ledger::SideOf(each.side);
            made.price = each.price;
            made.hedge.strategy = each.strategy;
            made.hedge.cancelled = std::move(cancelled);
            made.hedge.partCents = each.partCents;
            made.hedge.ownBet = each.ownBet;
            return made;
        };
        ledger::CloseSetup hedge = opened(std::move(each.cancelled));
        hedge.hedge.takenOverAtStart = std::move(each.takenOver);
        BetfairRunner::CloseOrders told;
        if (each.other) {
            ledger::CloseSetup watch = opened(std::move(each.otherCancelled));
            watch.hedge.role = ledger::HedgeRole::Watch;
            watch.hedge.pairedWith = each.runner->selectionId();
            hedge.hedge.pairedWith = each.other->selectionId();
            openHedge(*each.other, std::move(watch), awaitsLogin, unknown, told);
        }
        openHedge(*each.runner, std::move(hedge), awaitsLogin, unknown, told);
        each.runner->tellCloseOrders(told);
        if (awaitsLogin) continue;
        if (!unknown.empty())
            ledger.exchange().message("Hedge",
                                      "The hedge counts bets " + unknown +
                                          " as they stood: Betfair has not said whether they were cancelled. "
                                          "It hedges what is left once it does.",
                                      "red");
        each.runner->keepCloseDuties(ledger::CloseEventKind::Report);
        if (each.other) each.other->keepCloseDuties(ledger::CloseEventKind::Report);
    }
}

// The bets of `cancelled` that Betfair did not cancel: still listed live
// with tries left, or unknown.
std::vector<std::string> notCancelledOf(BetfairRunner& runner, const std::vector<ledger::HedgeCancelled>& cancelled) {
    std::vector<std::string> standing;
    order_detail::RunnerHold hold(&runner);
    const BetfairRunnerExposure account(runner);
    for (const ledger::HedgeCancelled& bet : cancelled)
        if (account.mayCancel(bet.betId) || account.cancelUnknown(bet.betId)) standing.push_back(bet.betId);
    return standing;
}

// The hedge's first bet of `check` once its cancels are answered, as the
// judge sizes it from what closes what is left (`closes`); says what it
// returned to say. Null when it places nothing.
std::shared_ptr<QLNOrder> firstHedgeBet(BetfairLedger& ledger, const HedgeCheck& check,
                                        const hedge_close::Stake& closes,
                                        const std::vector<ledger::HedgeCancelled>& cancelled,
                                        const std::string& strategy) {
    const ledger::HedgeFirstBet first = ledger::JudgeFirstHedgeBet(
        check.ask, check.verdict, closes.needs, closes.allowed, notCancelledOf(*check.runner, cancelled));
    tellEntries(ledger, first.actions);
    if (!(first.stake > 0)) return nullptr;
    return runner_detail::hedgeOrder(ledger.genBetRef(), strategy, check.ask.selection, check.side,
                                     check.verdict.price, first.stake);
}

}  // namespace

void BetfairLedger::hedgeAtPriceBG(std::string marketId, std::string side, std::vector<HedgeItem> items,
                                   std::string strategy) {
    std::shared_ptr<BetfairMarket> market = seam.getBetfairMarket(marketId);
    if (!market) return;
    BetfairMarketBook* book = market->getMarketBook();
    OrderList batch;
    std::vector<KeptClose> kept;
    for (const HedgeItem& item : items) {
        std::string where = "selection " + item.selectionId + " of market " + marketId;
        if (std::shared_ptr<BetfairRunner> named = runnerOf(book, item.selectionId)) {
            order_detail::RunnerHold hold(named.get());
            if (!named->betPlace.empty()) where = named->betPlace;
        }
        seam.message("Hedge At Price",
                     "Quillon hedges " + where + " by a " + ToLower(side) + " at " + item.price +
                         (item.optiHedge.empty() ? std::string() : ", paired with selection " + item.optiHedge) +
                         ".",
                     "blue");
        const HedgeCheck check = checkHedgeItem(*this, book, item, side, false);
        if (!check.verdict.refusal.empty()) {
            tellEntries(*this, check.verdict.actions);
            continue;
        }
        const double price = check.verdict.price;
        endKeptClose(*this, marketId, check.runner.get());
        endKeptClose(*this, marketId, check.other.get());
        ledger::HedgeTakeover takenOver = check.runner->hedgeTakeover();
        std::vector<ledger::HedgeCancelled> cancelled, otherCancelled;
        bool noSession = false;
        RunnersAtRead read;
        const ledger::Selection selection = clearForHedge(*this, marketId, item, side, check, takenOver, cancelled,
                                                          otherCancelled, noSession, read);
        kept.push_back({check.runner, check.side, strategy, price, cancelled, noSession, check.other,
                        otherCancelled, -1, std::string(), std::move(takenOver), std::move(read)});
        if (noSession) continue;
        const hedge_close::Stake closes = hedge_close::StakeOf(
            hedge_close::HedgeTerms(*check.runner, ledger::SideOf(check.side), price), selection,
            seam.restrictions().get());
        std::shared_ptr<QLNOrder> order = firstHedgeBet(*this, check, closes, cancelled, strategy);
        if (!order) continue;
        kept.back().ownBet = order->referenceOrder();
        batch.push_back(order);
        check.runner->addPreOrder(order);
    }
    placeHedges(*this, marketId, batch, kept);
    keepCloses(*this, marketId, kept);
}

void BetfairLedger::hedgeBG(std::string marketId, std::string side, std::vector<HedgeItem> items,
                            std::string type) {
    std::shared_ptr<BetfairMarket> market = seam.getBetfairMarket(marketId);
    if (!market) return;
    BetfairMarketBook* book = market->getMarketBook();
    OrderList batch;
    std::vector<KeptClose> kept;
    for (const HedgeItem& item : items) {
        const HedgeCheck check = checkHedgeItem(*this, book, item, side, true);
        if (!check.verdict.refusal.empty()) {
            tellEntries(*this, check.verdict.actions);
            continue;
        }
        const double price = check.verdict.price;
        // Of part of the position (the judge's word), it keeps that part.
        const int64_t partCents = check.verdict.partCents;
        endKeptClose(*this, marketId, check.runner.get());
        endKeptClose(*this, marketId, check.other.get());
        ledger::HedgeTakeover takenOver = check.runner->hedgeTakeover();
        std::vector<ledger::HedgeCancelled> cancelled, otherCancelled;
        bool noSession = false;
        RunnersAtRead read;
        const ledger::Selection selection = clearForHedge(*this, marketId, item, side, check, takenOver, cancelled,
                                                          otherCancelled, noSession, read, partCents);
        kept.push_back({check.runner, check.side, type, price, cancelled, noSession, check.other, otherCancelled,
                        partCents, std::string(), std::move(takenOver), std::move(read)});
        if (noSession) continue;
        // The page's stake as the part this bet closes: never more than
        // closes what is open.
        hedge_close::Stake closes;
        {
            order_detail::RunnerHold hold(check.runner.get());
            closes = hedge_close::StakeOf(hedge_close::HedgeTerms(*check.runner, ledger::SideOf(check.side), price,
                                                                  ToCents(check.verdict.stake)),
                                          selection, seam.restrictions().get());
        }
        std::shared_ptr<QLNOrder> order = firstHedgeBet(*this, check, closes, cancelled, type);
        if (!order) continue;
        kept.back().ownBet = order->referenceOrder();
        batch.push_back(order);
        check.runner->addPreOrder(order);
    }
    placeHedges(*this, marketId, batch, kept);
    keepCloses(*this, marketId, kept);
}
