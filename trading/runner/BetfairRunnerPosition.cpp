/*
 * Works out a runner's position figures and its hedge proposals from the exchange copies of its
 * bets. The per-bet sums read orderMap and toolMap under runnerLock. calculateWinLoseHedge copies
 * the best back and lay levels under the ladder mutex and reads the matched figures under
 * runnerLock. It then plans the proposals with no lock held, through planProposals and walkLevels,
 * and stores them under runnerLock again. Stakes are brought to what the restriction table allows
 * whenever the exchange client supplies one.
 */
#include <cmath>

#include "exchange/client/BetfairExchangeSeam.h"
#include "foundation/vornCents.h"
#include "foundation/vornPrices.h"
#include "trading/runner/HedgeClose.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/BetfairRunnerInternal.h"

using runner_detail::addMatched;
using runner_detail::isBackSide;

// Null when no exchange client is current; hedgeStake then leaves its stake unrounded.
std::shared_ptr<const BetfairRestrictionTable> runner_detail::currentRestrictions() {
    std::shared_ptr<BetfairExchangeSeam> client = BetfairExchangeSeam::current();
    if (!client) return nullptr;
    return client->restrictions();
}

// ---- one bet ---------------------------------------------------------------------

void BetfairRunner::betWinLoseLocked(const QLNOrder* order, double& win, double& lose) const {
    // The caller holds runnerLock. This adds to win and lose rather than setting them, so callers
    // zero them first. An order with no bet id, or one with no copy in orderMap, adds nothing.
    if (!order || order->betId().empty()) return;
    auto found = orderMap.find(order->betId());
    if (found == orderMap.end() || !found->second) return;
    const BetfairOrder& copy = *found->second;
    // Side, average matched price and matched size come from the exchange's copy, not from the
    // order itself.
    addMatched(isBackSide(copy.side), copy.averagePriceMatched, copy.sizeMatched, win, lose);
}

void BetfairRunner::calculateBetWinLoseMatched(const QLNOrder* order, double& win, double& lose) {
    win = 0;
    lose = 0;
    if (!order) return;
    runnerLock.lock();
    betWinLoseLocked(order, win, lose);
    runnerLock.unlock();
}

void BetfairRunner::calculateBetNetWinLoseMatched(const QLNOrder* order, double& win, double& lose) {
    win = 0;
    lose = 0;
    if (!order) return;
    runnerLock.lock();
    betWinLoseLocked(order, win, lose);
    // Follow-ups are looked up by reference in toolMap; a reference with no entry there is
    // skipped.
    for (const std::string& reference : followUpsOf(*order)) {
        auto follow = toolMap.find(reference);
        if (follow != toolMap.end() && follow->second) betWinLoseLocked(follow->second.get(), win, lose);
    }
    runnerLock.unlock();
}

double BetfairRunner::calculateBetNet(const QLNOrder* order) {
    if (!order) return 0;
    runnerLock.lock();
    // Starts from the order's own matched size. Only while its tick-offset tool is active does it
    // subtract the matched size of each follow-up, looked up by reference in orderMap.
    double net = order->betfairOrder()->sizeMatched;
    if (order->toolTickOffset().active()) {
        for (const std::string& reference : followUpsOf(*order)) {
            auto follow = orderMap.find(reference);
            if (follow != orderMap.end() && follow->second) net -= follow->second->sizeMatched;
        }
    }
    runnerLock.unlock();
    return net;
}

// ---- the runner's totals and the other runners ------------------------------------

void BetfairRunner::calculateBacksAndLays(double& backs, double& lays, double& ifWin, double& ifLose) {
    std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
    const BetfairRunnerPosition matched = BetfairRunnerExposure(*this).matchedPosition();
    backs = matched.backs;
    lays = matched.lays;
    ifWin = matched.win;
    ifLose = matched.lose;
}

void BetfairRunner::notifyOtherBackLay(const std::string& otherSelectionId, double backs, double lays,
                                       double ifWin, double ifLose) {
    // Reports about this runner itself are ignored. A new report for a selection replaces its
    // earlier record, which readHedgeFiguresLocked reads later.
    if (otherSelectionId == selectionId()) return;
    BetfairRunnerBackLay record{otherSelectionId, backs, lays, ifWin, ifLose};
    runnerLock.lock();
    otherBackLays[otherSelectionId] = record;
    runnerLock.unlock();
}

// ---- hedge stakes --------------------------------------------------------------------

double BetfairRunner::hedgeStake(const std::string& type, double price, double win, double lose, double backs,
                                 double lays, const BetfairRestrictionTable* restrictions,
                                 const std::string* priceText) const {
    // The negated test sends a zero, negative or NaN price to 0.
    if (!(price > 0)) return 0;
    double stake = 0;
    if (type == "H") {
        // Equalising stake: with win 10, lose -2 and price 4 it gives (10 + 2) / 4 = 3. A result
        // within 0.01 of zero counts as no stake.
        const double h = (win - lose) / price;
        stake = (h > -0.01 && h < 0.01) ? 0 : std::fabs(h);
    } else if (type == "N") {
        // Backs minus lays, which may be negative; a stake of zero or below is returned unrounded.
        stake = backs - lays;
    } else if (type == "Z") {
        // No stake brings the if-win to zero at a price of 1 or below.
        if (!(price > 1)) return 0;
        // With win 6 at price 4 this gives 6 / 3 = 2, the stake that brings the if-win to zero.
        const double z = std::fabs(win / (price - 1));
        stake = z < 0.01 ? 0 : z;
    } else {
        return 0;
    }
    // Rounding uses the caller's price text when one is given, or else AsLtp(price).
    if (stake > 0 && restrictions && !restrictions->empty())
        stake = restrictions->nearestAmount(stake, priceText ? *priceText : AsLtp(price));
    return stake;
}

double BetfairRunner::calcHedgeForPrice(const std::string& type, double price, double win, double lose,
                                        double backs, double lays) {
    std::shared_ptr<const BetfairRestrictionTable> restrictions = runner_detail::currentRestrictions();
    return hedgeStake(type, price, win, lose, backs, lays, restrictions.get(), nullptr);
}

double BetfairRunner::calcHedgeForPrice(double price, double win, double lose, double backs, double lays) {
    return calcHedgeForPrice(activeHedgeType, price, win, lose, backs, lays);
}

// ---- proposals -----------------------------------------------------------------------

namespace {

// What the hedge places by `type` ("H" or "Z") on `side` ("back" or "lay")
// at `price` over the matched position: its own stake function, toward zero
// to the cent and down, never up, to a stake the restrictions allow.
double proposedStake(const std::string& type, const std::string& side, double price, double win, double lose,
                     double backs, double lays, const BetfairRestrictionTable* restrictions) {
    return hedge_close::StakeOverMatched(ledger::MeasureOf(type), ledger::SideOf(side), price, win, lose, backs,
                                         lays, restrictions)
        .allowed;
}

}  // namespace

// Walks the levels best first. At each level it takes the stake that closes what is left of the
// position at that price, capped at the level's size, and moves w and l as if that stake matched.
// It stops at the first level that takes its whole stake. For example, a lay of 2 at price 3
// lowers w by (3 - 1) * 2 = 4 and raises l by 2.
HedgeProposal BetfairRunner::walkLevels(const std::string& type, const std::string& side, double w, double l,
                                        double backs, double lays, const std::vector<BestAvailPrice>& levels,
                                        const BetfairRestrictionTable* restrictions,
                                        double* shortfall) const {
    const bool back = side == "back";
    double amount = 0;
    double price = 0;
    bool absorbed = false;
    for (const BestAvailPrice& level : levels) {
        const double q = level.price;
        const double v = level.size;
        double stake = proposedStake(type, side, q, w, l, backs, lays, restrictions);
        // The comparison is strict, so a stake equal to the level's size counts as absorbed and
        // ends the walk.
        const bool usedUp = stake > v;
        if (usedUp) stake = v;
        amount += stake;
        if (back) {
            w += (q - 1) * stake;
            l -= stake;
        } else {
            w -= (q - 1) * stake;
            l += stake;
        }
        // The proposal's price is the last level touched, which is the deepest price reached.
        price = q;
        if (!usedUp) {
            absorbed = true;
            break;
        }
    }
    // When no level took its whole stake, including when the list is empty, this is the negative
    // if-win left, or else the negative if-lose, or else 0.
    if (shortfall) *shortfall = absorbed ? 0 : (w < 0 ? w : (l < 0 ? l : 0));
    HedgeProposal proposal;
    proposal.hedgeAmount = amount;
    proposal.hedgePrice = price;
    proposal.hedgeSide = side;
    // The if-win after all the walked stakes.
    proposal.hedgeIfWins = w;
    return proposal;
}

// The figures one recomputation of the proposals reads under runnerLock,
// works on without it, and stores under it again.
struct BetfairRunner::HedgeFigures {
    double w = 0, l = 0, b = 0, y = 0;  // matched if-win, if-lose, backs, lays
    // Remaining stakes of the open copies that the exposure counts, by side; they are stored as
    // sumBacks and sumLays.
    double unmatchedBacks = 0, unmatchedLays = 0;
    double marketIfWin = 0;       // if-win with the other runners' stakes
    double optiW = 0, optiL = 0;  // the position over the whole market
    // zero and hedge close this runner's position, zeroPL and opti close the whole market's, and
    // ltpZero and ltpEqual price at the last traded price.
    HedgeProposal zero, zeroPL, hedge, opti, ltpZero, ltpEqual;
    // Only the walk that equalises this runner's own position writes it.
    double shortfall = 0;
};

void BetfairRunner::calculateWinLoseHedge(double& ifWinsOut, double& ifLosesOut, double& matchedBacksOut,
                                          double& matchedLaysOut, double& availZeroAmount,
                                          double& availZeroPLAmount, double& availHedgeAmount,
                                          double& ltpZeroHedgeAmount, double& ltpHedgeAmount,
                                          double& availOptiHedgeAmount) {
    // Every output is zeroed first, so the early return below reports all zeros.
    ifWinsOut = ifLosesOut = matchedBacksOut = matchedLaysOut = 0;
    availZeroAmount = availZeroPLAmount = availHedgeAmount = ltpZeroHedgeAmount = ltpHedgeAmount =
        availOptiHedgeAmount = 0;

    // One consistent copy of the best levels serves the four walks.
    std::vector<BestAvailPrice> backLevels, layLevels;
    bool haveLevels = false;
    {
        std::lock_guard<VORNRecursiveMutex> guard(prices.ladderMutex);
        // Levels are copied only when both sides have some; a one-sided ladder clears the figures.
        haveLevels = !prices.bestAvailableToBack().empty() && !prices.bestAvailableToLay().empty();
        if (haveLevels) {
            backLevels = prices.bestAvailableToBack();
            layLevels = prices.bestAvailableToLay();
        }
    }

    if (!haveLevels) {
        clearHedgeFigures();
        return;
    }

    HedgeFigures f;
    {
        std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
        // The lock is dropped before planning, so the level walks run without runnerLock held. A
        // recomputation that stores later overwrites this one.
        readHedgeFiguresLocked(f);
    }

    // The shared pointer keeps the table alive until planning is done.
    std::shared_ptr<const BetfairRestrictionTable> restrictionHold = runner_detail::currentRestrictions();
    // ltp is loaded once, so both last-traded-price proposals use the same price.
    planProposals(f, backLevels, layLevels, restrictionHold.get(), ltp.load());

    {
        std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
        storeHedgeFiguresLocked(f);
    }

    // The if-win reported out includes the other runners, while the if-lose is this runner's own
    // matched figure.
    ifWinsOut = f.marketIfWin;
    ifLosesOut = f.l;
    matchedBacksOut = f.b;
    matchedLaysOut = f.y;
    availZeroAmount = f.zero.hedgeAmount;
    availZeroPLAmount = f.zeroPL.hedgeAmount;
    availHedgeAmount = f.hedge.hedgeAmount;
    ltpZeroHedgeAmount = f.ltpZero.hedgeAmount;
    ltpHedgeAmount = f.ltpEqual.hedgeAmount;
    availOptiHedgeAmount = f.opti.hedgeAmount;
}

void BetfairRunner::clearHedgeFigures() {
    // Every figure 0; the proposals keep their sides, prices and if-wins.
    std::lock_guard<VORNRecursiveMutex> guard(runnerLock);
    matchedIfWin = matchedIfLose = sumBacks = sumLays = 0;
    ifWins = ifLoses = matchedBacks = matchedLays = 0;
    for (HedgeProposal* proposal :
         {&availZero, &availZeroPL, &availHedge, &availOptiHedge, &ltpZeroHedge, &ltpHedge})
        proposal->hedgeAmount = 0;
}

void BetfairRunner::readHedgeFiguresLocked(HedgeFigures& f) const {
    // The caller holds runnerLock.
    const BetfairRunnerExposure account(*this);
    const BetfairRunnerPosition matched = account.matchedPosition();
    f.w = matched.win;
    f.l = matched.lose;
    f.b = matched.backs;
    f.y = matched.lays;
    // The finished copies out of the view have no remaining stake.
    for (const BetfairOrder* order : openCopiesLocked())
        if (account.counts(*order)) (isBackSide(order->side) ? f.unmatchedBacks : f.unmatchedLays) += order->sizeRemaining;
    f.marketIfWin = f.w;
    f.optiW = f.w;
    f.optiL = f.l;
    for (const auto& entry : otherBackLays) {
        // Each other runner's backs lower the if-win and its lays raise it: 10 with other backs 3
        // and lays 1 gives 8.
        f.marketIfWin = f.marketIfWin - entry.second.backs + entry.second.lays;
        // Across the market, another runner's if-lose adds to this runner's if-win and its if-win
        // adds to this runner's if-lose.
        f.optiW += entry.second.ifLose;
        f.optiL += entry.second.ifWin;
    }
    // Start from the previous proposals: branches that do not write a side,
    // price or if-win keep the earlier ones.
    f.zero = availZero;
    f.zeroPL = availZeroPL;
    f.hedge = availHedge;
    f.opti = availOptiHedge;
    f.ltpZero = ltpZeroHedge;
    f.ltpEqual = ltpHedge;
    // Kept so that the shortfall stays as it was when w equals l and the equalising walk does not
    // run.
    f.shortfall = availHedgeShortfall;
}

void BetfairRunner::planProposals(HedgeFigures& f, const std::vector<BestAvailPrice>& backLevels,
                                  const std::vector<BestAvailPrice>& layLevels,
                                  const BetfairRestrictionTable* restrictions, double p) const {
    // Local copies, so every walk below starts from the same figures that were read.
    const double w = f.w, l = f.l, b = f.b, y = f.y, optiW = f.optiW, optiL = f.optiL;
    // Each proposal is the stake the hedge places at its price, on the side
    // that closes the position.
    f.ltpZero.hedgeAmount = proposedStake("Z", w > 0 ? "lay" : "back", p, w, l, b, y, restrictions);
    f.ltpEqual.hedgeAmount = proposedStake("H", w > l ? "lay" : "back", p, w, l, b, y, restrictions);
    f.ltpZero.hedgePrice = p;
    f.ltpEqual.hedgePrice = p;
    // With no walk below (w at zero or equal to l), a proposal offers 0 but keeps its earlier
    // side, price and if-win.
    f.zero.hedgeAmount = f.zeroPL.hedgeAmount = f.hedge.hedgeAmount = f.opti.hedgeAmount = 0;

    if (w > 0) {
        f.ltpZero.hedgeSide = "lay";
        // With w 10, p 3 and a stake of 5 this gives 10 - 2 * 5 = 0.
        f.ltpZero.hedgeIfWins = w - (p - 1) * f.ltpZero.hedgeAmount;
        f.zero = walkLevels("Z", "lay", w, l, b, y, layLevels, restrictions, nullptr);
    } else if (w < 0) {
        f.ltpZero.hedgeSide = "back";
        f.ltpZero.hedgeIfWins = w + (p - 1) * f.ltpZero.hedgeAmount;
        f.zero = walkLevels("Z", "back", w, l, b, y, backLevels, restrictions, nullptr);
    }

    if (w > l) {
        f.ltpEqual.hedgeSide = "lay";
        f.ltpEqual.hedgeIfWins = w - (p - 1) * f.ltpEqual.hedgeAmount;
        f.hedge = walkLevels("H", "lay", w, l, b, y, layLevels, restrictions, &f.shortfall);
    } else if (w < l) {
        f.ltpEqual.hedgeSide = "back";
        f.ltpEqual.hedgeIfWins = w + (p - 1) * f.ltpEqual.hedgeAmount;
        f.hedge = walkLevels("H", "back", w, l, b, y, backLevels, restrictions, &f.shortfall);
    }

    // These walks use the market-wide if-win and if-lose, but this runner's own backs, lays and
    // ladder.
    if (optiW > 0)
        f.zeroPL = walkLevels("Z", "lay", optiW, optiL, b, y, layLevels, restrictions, nullptr);
    else if (optiW < 0)
        f.zeroPL = walkLevels("Z", "back", optiW, optiL, b, y, backLevels, restrictions, nullptr);

    if (optiW > optiL)
        f.opti = walkLevels("H", "lay", optiW, optiL, b, y, layLevels, restrictions, nullptr);
    else if (optiW < optiL)
        f.opti = walkLevels("H", "back", optiW, optiL, b, y, backLevels, restrictions, nullptr);
}

void BetfairRunner::storeHedgeFiguresLocked(const HedgeFigures& f) {
    // The caller holds runnerLock. Each value is written as planned; ifLoses is the same as
    // matchedIfLose.
    matchedIfWin = f.w;
    matchedIfLose = f.l;
    matchedBacks = f.b;
    matchedLays = f.y;
    sumBacks = f.unmatchedBacks;
    sumLays = f.unmatchedLays;
    ifWins = f.marketIfWin;
    ifLoses = f.l;
    availZero = f.zero;
    availZeroPL = f.zeroPL;
    availHedge = f.hedge;
    availHedgeShortfall = f.shortfall;
    availOptiHedge = f.opti;
    ltpZeroHedge = f.ltpZero;
    ltpHedge = f.ltpEqual;
}
