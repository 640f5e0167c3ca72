// The hedge's part of a closing pass (passCloses): once the pass's cancels
// and questions are answered, in the same hold as the stops' placements, the
// hedge's record hears its pass (HedgePass) with what the pass measured of
// its runner, and of its paired runner under the same hold (a paired hedge's
// two runners are one picture). The placement its step returns is filed and
// sent by the pass as a stop's is; its other answers (a red entry) are said
// after the hold.
#include <optional>
#include <set>

#include "exchange/client/BetfairExchangeSeam.h"
#include "foundation/vornClock.h"
#include "trading/runner/HedgeClose.h"
#include "trading/market/BetfairMarket.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/BetfairRunnerExposure.h"
#include "trading/runner/BetfairRunnerHedgeSight.h"
#include "trading/runner/BetfairRunnerInternal.h"
#include "trading/runner/RunnerHold.h"

std::shared_ptr<QLNOrder> runner_detail::hedgeOrder(const std::string& reference, const std::string& strategy,
                                                    const std::string& selectionId, const std::string& side,
                                                    double price, double size) {
    auto order = std::make_shared<QLNOrder>();
    order->referenceOrder(reference);
    order->referenceStrategy(strategy);
    order->betPlacedNow();
    order->selectionId(selectionId);
    BetfairOrder made;
    made.referenceOrder = order->referenceOrder();
    made.referenceStrategy = order->referenceStrategy();
    made.orderType = "LIMIT";
    made.persistenceType = "PERSIST";
    made.side = side;
    made.price = price;
    made.size = size;
    order->setInstruction(made);
    return order;
}

namespace {

// A paired hedge's watch on `other`, as the hedged record `duty` reads it
// before it places (its record's answer), and a copy of it when ready. Both
// runners' locks held.
ledger::HedgeWatch watchOf(const ledger::Close& duty, const BetfairRunner* other,
                           std::optional<ledger::Close>& ready) {
    const std::string& account = duty.setup().account;
    std::optional<ledger::Close> watch = other ? other->hedgeClose(account) : std::nullopt;
    ledger::HedgeWatchSight sight;
    sight.watch = watch ? &*watch : nullptr;
    sight.session = runner_detail::sessionAccount(true);
    sight.cancelsUnknown = other && !other->hedgeUnknownCancels(account).empty();
    sight.moving = other && other->closingRepriceUnderWay();
    if (other && watch)
        for (const auto& [betId, cancel] : other->hedgeCancelsLocked(*watch)) sight.cancelsSending |= cancel.sending;
    const ledger::HedgeWatch seen = duty.watchSeen(sight);
    if (seen == ledger::HedgeWatch::Ready) ready = std::move(watch);
    return seen;
}

// What the hedge's pass measures of `runner` (and `other`, its paired
// runner) for its record `duty`: its cancels, a move, its watch, and its
// selection, terms and runners for ledger::JudgeHedgePass, which decides the
// stake and what is settled. Both runners' locks held.
ledger::HedgePassFacts measureHedgePass(BetfairRunner& runner, BetfairRunner* other, const ledger::Close& duty,
                                        const BetfairRestrictionTable* restrictions,
                                        std::optional<ledger::Close>& watch) {
    ledger::HedgePassFacts facts;
    facts.unknownCancels = runner.hedgeUnknownCancels(duty.setup().account);
    facts.cancelsUnknown = !facts.unknownCancels.empty();
    facts.moving = runner.closingRepriceUnderWay();
    const std::string& pairedWith = duty.setup().hedge.pairedWith;
    if (!pairedWith.empty()) facts.watch = watchOf(duty, other, watch);
    const ledger::Side side = duty.setup().side;
    const ledger::HedgeCountedBy by = ledger::HedgePassCountedBy(duty, watch ? &*watch : nullptr);
    ledger::HedgePassMeasure measure;
    measure.hedged = hedge_close::HedgedSelection(runner, watch ? other : nullptr, hedge_close::Extent::Standing,
                                                  side, by.duty, by.watch);
    const std::set<std::string> own(duty.bets().begin(), duty.bets().end());
    measure.terms = hedge_close::HedgeTerms(runner, side, duty.price(), duty.setup().hedge.partCents, own);
    const BetfairRunnerExposure account(runner, duty.setup().account);
    measure.runner = account.selection();
    if (watch) measure.paired = BetfairRunnerExposure(*other, duty.setup().account).selection();
    for (const ledger::HedgeCancelled& bet : duty.cancelled())
        if (account.mayCancel(bet.betId) || account.cancelUnknown(bet.betId)) measure.uncancelled.insert(bet.betId);
    ledger::JudgeHedgePass(duty, measure, hedge_close::AllowedAt(restrictions, duty.price()), facts);
    return facts;
}

}  // namespace

void BetfairRunner::orderImageAppliedLocked() {
    if (!loginImageAwaited) return;
    loginImageAwaited = false;
    // The book routes it: a pass only for a close that plans its start from it.
    keepCloseDuties(ledger::CloseEventKind::OrderImage);
}

BetfairRunner::HedgeSight BetfairRunner::sightHedge(const std::string& market) {
    HedgeSight sight;
    {
        std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
        sight.account = runner_detail::sessionAccount(false);
        const std::optional<ledger::Close> hedge = hedgeClose(sight.account);
        if (!hedge) return sight;
        sight.waitedLogin = hedge->stage() == ledger::CloseStage::WaitingLogin;
        sight.pairedWith = hedge->setup().hedge.pairedWith;
    }
    // The market's book and the paired runner, read with no runner's lock held.
    std::shared_ptr<BetfairExchangeSeam> client = BetfairExchangeSeam::current();
    sight.market = client ? client->getBetfairMarket(market) : nullptr;
    BetfairMarketBook* book = sight.market ? sight.market->getMarketBook() : nullptr;
    if (!book) {
        sight.market.reset();
        return sight;
    }
    if (!sight.pairedWith.empty()) sight.other = order_detail::runnerOf(book, sight.pairedWith);
    sight.restrictions = client->restrictions();
    return sight;
}

ledger::HedgePassDue BetfairRunner::hedgePassDueLocked(const HedgeSight& sight) const {
    ledger::HedgePassSight seen;
    seen.market = sight.market != nullptr;
    seen.waitedLogin = sight.waitedLogin;
    seen.pairedWith = sight.pairedWith;
    seen.pairedRunner = sight.other != nullptr;
    seen.cancelsUnknown = !hedgeUnknownCancels(sight.account).empty();
    return closeBook->hedgePassDue(selectionId(), sight.account, seen);
}

ledger::MarketState BetfairRunnerHedgeSight::marketState() const {
    // Read with no runner's lock held: the stream holds the book's lock as it takes a runner's.
    BetfairMarketBook* book = market ? market->getMarketBook() : nullptr;
    return book ? BetfairMarketBook::marketStateOf(book->getStatus()) : ledger::MarketState::NotOpenHere;
}

void BetfairRunner::passHedgeLocked(const HedgeSight& sight, ledger::MarketState state, CloseOrders& places,
                                    CloseOrders& told, HedgeClaims& claims) {
    const std::string selection = selectionId();
    // The hedge of the account the pass is for: another account's waits for its own login.
    const auto found = closeBook->hedgeFor(selection, sight.account, true);
    if (!found) return;
    const ledger::CloseBook::Id id = found->first;
    BetfairRunner* other = sight.other.get();
    const std::string session = runner_detail::sessionAccount(true);
    // The take-over its record asked of this pass (a hedge the trader asked
    // retires the runners' follow-ups at its first pass): it passes again,
    // measuring the runners as the retire left them.
    std::optional<ledger::HedgeTakeover> retired;
    for (bool again = true; again;) {
        again = false;
        const std::optional<ledger::Close> duty = closeBook->find(id);
        if (!duty || !duty->open()) return;
        std::optional<ledger::Close> watch;
        ledger::HedgePassFacts measured = measureHedgePass(*this, other, *duty, sight.restrictions.get(), watch);
        // Before the first bet of one the trader asked: the bets it knows from now, and what its retire left.
        if (duty->firstAsked()) {
            ledger::HedgeStart& start = measured.start.emplace();
            knownToHedgeLocked(start.known, start.cancelledBefore);
            start.takenOver = std::move(retired);
        }
        retired.reset();
        const ledger::CloseBook::FactsOf facts = [id, &measured, state, &session](
                                                     const std::string&, const std::vector<ledger::Close>&,
                                                     const std::vector<ledger::CloseBook::Id>&) {
            ledger::CloseBook::SelectionFacts taken;
            taken.closes[id].hedgePass = measured;
            taken.market = state;
            taken.sessionAccount = session;
            return taken;
        };
        const bool paired = other && !duty->setup().hedge.pairedWith.empty();
        for (ledger::CloseBook::Order& order : closeBook->post(
                 selection, ledger::closeEventOf(ledger::CloseEventKind::HedgePass), vornClock::elapsedMs(), facts,
                 id)) {
            using Kind = ledger::CloseAction::Kind;
            if (order.action.kind == Kind::TakeOver && order.action.retire) {
                retired = duty->takenOver();
                takeOverForHedgeLocked({}, true, &*retired);
                if (paired) other->takeOverForHedgeLocked({}, true);
                again = true;
                continue;
            }
            // Its claim, of the originals as this pass read them: the exchange is asked after the hold.
            if (order.action.kind == Kind::Claim) {
                claims.emplace_back(this, originalsAtReadLocked());
                if (paired) claims.emplace_back(other, other->originalsAtReadLocked());
                continue;
            }
            if (order.action.kind != Kind::KeepHedged) {
                (order.action.kind == Kind::Place ? places : told).push_back(std::move(order));
                continue;
            }
            // The runners it measured: the paired one once its watch was ready.
            for (BetfairRunner* measuredRunner : {this, watch ? other : nullptr}) {
                if (measuredRunner == nullptr) continue;
                measuredRunner->keepAsHedgedLocked();
            }
        }
    }
}
