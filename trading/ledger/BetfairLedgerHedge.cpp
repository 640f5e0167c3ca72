// The ledger's hedging: the pages' lay and back hedge at a price (the
// stake computed from the matched position, optionally paired with the other
// selection of a two-runner market) and hedge with the page's own stakes,
// prices and sides: a request parser and the opener of each hedge's record.
//
// A hedge only closes: before anything is cancelled the ledger measures what
// the program holds for each item and the close's judge (CloseHedgeAsk.h)
// refuses it or says what part it keeps (the market open for betting, the
// price on the ladder, a position to close, the side that closes it, a stake
// the bet-size restrictions allow); a refused request leaves every bet in
// place. An item that goes ahead opens its hedge's record in the market's
// close book (ledger::Close, with a paired hedge's watch on the other runner),
// in place of any earlier hedge of either runner, and posts it HedgeAsked:
// from then on the record decides and the runner's closing pass sends what it
// asks, as for every close (its cancels of the closing bets, its take-over of
// the runner's bets, its first bet as the judge sizes it, its claim, and what
// is left of the position whenever the exchange's picture changes).
#include <cmath>
#include <optional>
#include <set>

#include "exchange/model/BetfairBetRestriction.h"
#include "exchange/model/BetfairModelJson.h"
#include "foundation/vornCents.h"
#include "foundation/vornPrices.h"
#include "foundation/vornText.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"
#include "trading/close/CloseHedgeAsk.h"
#include "trading/ledger/BetfairLedger.h"
#include "trading/ledger/BetfairLedgerDetail.h"
#include "trading/runner/HedgeClose.h"
#include "trading/market/BetfairMarket.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/BetfairRunnerInternal.h"

using order_detail::runnerOf;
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
    facts.twoRunners = book && book->runnerCount() == 2;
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

// Files the hedge `setup` of `runner` in the close book, with the bets the
// runner holds now as the ones it knew; with no session held it hears so at
// once (it says it waits, and plans its start after the next login, from that
// login's order image). Takes the runner's lock.
void openHedge(BetfairRunner& runner, ledger::CloseSetup setup, bool sessionHeld) {
    BetfairRunner::CloseOrders told;
    {
        order_detail::RunnerHold hold(&runner);
        runner.knownToHedgeLocked(setup.hedge.knownAtStart, setup.hedge.cancelledBefore);
        runner.openHedgeLocked(std::move(setup), told);
        if (!sessionHeld) runner.postHedgeLocked(ledger::closeEventOf(ledger::CloseEventKind::SessionEnded), told);
    }
    runner.tellCloseOrders(told);
}

// Names the closing bets the hedge of `check` finds to cancel as it opens:
// on its side (of part, those up to it and none of a stop's), and a paired
// hedge's on the other runner's other side.
void tellCancelling(BetfairLedger& ledger, const std::string& marketId, const HedgeCheck& check) {
    const std::string side = ToLower(check.side);
    const int64_t part = check.verdict.partCents;
    ledger.tellCancelling(marketId, check.runner->selectionId(),
                          part >= 0 ? closingBetsUpTo(check.runner.get(), side, part)
                                    : closingBetsOf(check.runner.get(), side));
    const std::string otherSide = oppositeSide(side);
    if (part < 0 && check.other && !otherSide.empty())
        ledger.tellCancelling(marketId, check.other->selectionId(), closingBetsOf(check.other.get(), otherSide));
}

// The request item `check` (judged to go ahead) opens its hedge's record (and
// a paired hedge's watch on the other runner), in place of any earlier hedge
// of either, and starts their passes: each record plans its start (its
// take-over, the cancels of the closing bets) and its pass places what is
// left, as the one executor sends every close's actions. With no session
// held they wait for the next login.
void openAskedHedge(BetfairLedger& ledger, const std::string& marketId, const HedgeCheck& check,
                    const std::string& strategy) {
    endKeptClose(ledger, marketId, check.runner.get());
    endKeptClose(ledger, marketId, check.other.get());
    auto opened = [&check, &marketId, &strategy] {
        ledger::CloseSetup made;
        made.kind = check.other                   ? ledger::CloseKind::HedgePaired
                    : check.verdict.partCents >= 0 ? ledger::CloseKind::HedgePart
                                                   : ledger::CloseKind::Hedge;
        made.market = BetfairExchangeSeam::asBetfairId(marketId);
        made.side = ledger::SideOf(check.side);
        made.price = check.verdict.price;
        made.hedge.strategy = strategy;
        made.hedge.partCents = check.verdict.partCents;
        made.hedge.asked = true;
        return made;
    };
    ledger::CloseSetup hedge = opened();
    hedge.hedge.askedStake = check.ask.pageStake ? check.ask.amount : std::string();
    // The runner's bets as they stand before it: given back should it close nothing.
    hedge.hedge.takenOverAtStart = check.runner->hedgeTakeover();
    tellCancelling(ledger, marketId, check);
    int64_t lastSuccess = 0;
    const bool sessionHeld = ledger.exchange().sessionHeld(lastSuccess);
    if (check.other) {
        ledger::CloseSetup watch = opened();
        watch.hedge.role = ledger::HedgeRole::Watch;
        watch.hedge.pairedWith = check.runner->selectionId();
        hedge.hedge.pairedWith = check.other->selectionId();
        openHedge(*check.other, std::move(watch), sessionHeld);
    }
    openHedge(*check.runner, std::move(hedge), sessionHeld);
    if (!sessionHeld) return;
    if (check.other) check.other->keepCloseDuties(ledger::CloseEventKind::HedgeAsked);
    check.runner->keepCloseDuties(ledger::CloseEventKind::HedgeAsked);
}

}  // namespace

void BetfairLedger::hedgeAtPriceBG(std::string marketId, std::string side, std::vector<HedgeItem> items,
                                   std::string strategy) {
    std::shared_ptr<BetfairMarket> market = seam.getBetfairMarket(marketId);
    if (!market) return;
    BetfairMarketBook* book = market->getMarketBook();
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
        openAskedHedge(*this, marketId, check, strategy);
    }
}

void BetfairLedger::hedgeBG(std::string marketId, std::string side, std::vector<HedgeItem> items,
                            std::string type) {
    std::shared_ptr<BetfairMarket> market = seam.getBetfairMarket(marketId);
    if (!market) return;
    BetfairMarketBook* book = market->getMarketBook();
    for (const HedgeItem& item : items) {
        const HedgeCheck check = checkHedgeItem(*this, book, item, side, true);
        if (!check.verdict.refusal.empty()) {
            tellEntries(*this, check.verdict.actions);
            continue;
        }
        openAskedHedge(*this, marketId, check, type);
    }
}
