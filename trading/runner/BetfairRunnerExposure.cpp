/*
 * Measures one selection's exposure for one exchange account, in whole cents, from the runner's
 * matched totals, its bets' copies, its tool orders and the close book's cancel records.
 * matchedOnSide sets the stream's totals against the copies' matches. The gap feeds
 * unreportedMatched*, unreportedUnsettled and matchedBeyondTotalsCents, so a match seen both ways
 * is counted once in matchedPosition and selection. Per-original readers (matchedCents,
 * closingExactCents, takeProfitRoomCents, stopTerms) measure each follow-up through
 * closingStandingCents and coverCents. The counted account and the selection's cancel map are read
 * on first use and cached in mutable members for the object's life.
 */
#include "trading/runner/BetfairRunnerExposure.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "foundation/vornCents.h"
#include "foundation/vornPrices.h"
#include "trading/close/CloseStopTerms.h"
#include "trading/runner/HedgeClose.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/BetfairRunnerInternal.h"
#include "foundation/vornText.h"

using vorn_cents::AtLeastZero;
using vorn_cents::FromCents;
using vorn_cents::ToCents;

// addMatched adds to win and lose from price and size. backs or lays only sums the raw stake on
// the side `side` names.
void BetfairRunnerPosition::count(const std::string& side, double price, double size) {
    const bool back = runner_detail::isBackSide(side);
    runner_detail::addMatched(back, price, size, win, lose);
    (back ? backs : lays) += size;
}

// A reported bet stands for what its copy says. A bet in flight has nothing reported yet, so its
// whole size stands, clamped at zero. Any other state stands for nothing.
int64_t BetfairRunnerExposure::standingCents(const QLNOrder& closing) {
    const QLNBetState state = closing.betState();
    if (isReportedBetState(state)) return closing.betfairOrder()->standingCents();
    if (isInFlightBetState(state)) return AtLeastZero(ToCents(closing.betfairOrder()->size));
    return 0;
}

// Example: 500 standing and a confirmed cancel of 2.00 leaves 300. An unconfirmed one leaves 500,
// since the bet may still match. A cancel larger than the standing stake clamps to 0.
int64_t BetfairRunnerExposure::afterCancelCents(int64_t standingAtCancel, bool confirmed, double sizeCancelled) {
    return confirmed ? AtLeastZero(standingAtCancel - ToCents(sizeCancelled)) : standingAtCancel;
}

// Example: 300 left after the cancel and 120 already reported matched gives 180 still to add to a
// stream-read position.
int64_t BetfairRunnerExposure::notYetReportedCents(int64_t afterCancel, int64_t reportedMatched) {
    return AtLeastZero(afterCancel - reportedMatched);
}

// Resolved once and cached in the mutable account_, so const readers can share it. An empty result
// makes the copy overload of counts() accept every bet.
const std::string& BetfairRunnerExposure::countedAccount() const {
    if (!account_) account_ = runner_detail::sessionAccount(false);
    return *account_;
}

bool BetfairRunnerExposure::counts(const QLNOrder& order) const {
    return order.sentUnder(countedAccount());
}

// The copy is tied to its tool order by bet id, or by reference when it has no bet id yet. A copy
// with no key, no filed tool order or a null entry counts.
bool BetfairRunnerExposure::counts(const BetfairOrder& copy) const {
    if (countedAccount().empty()) return true;
    const std::string& key = copy.betId.empty() ? copy.referenceOrder : copy.betId;
    const auto tool = key.empty() ? runner.toolMap.end() : runner.toolMap.find(key);
    return tool == runner.toolMap.end() || !tool->second || counts(*tool->second);
}

bool BetfairRunnerExposure::totalsCount() const {
    // The totals count unless both the stream's account and the counted account are named and
    // differ.
    return runner.matchesAccount.empty() || countedAccount().empty() || runner.matchesAccount == countedAccount();
}

// With `at` below 0 every price counts. Otherwise a match counts only when its price rounded to
// cents equals `at`. Each stake is rounded before summing.
int64_t BetfairRunnerExposure::totalsCents(bool back, int64_t at) const {
    if (!totalsCount()) return 0;
    int64_t cents = 0;
    for (const auto& match : runner.matches)
        if (match && runner_detail::isBackSide(match->side) == back && (at < 0 || ToCents(match->price) == at))
            cents += ToCents(match->size);
    return cents;
}

int64_t BetfairRunnerExposure::retiredCents(bool back, int64_t at) const {
    // Gated like totalsCents, because the retired copies are the ones the totals already cover.
    return totalsCount() ? runner.retiredMatchedCents(back, at) : 0;
}

BetfairRunnerPosition BetfairRunnerExposure::matchedPosition() const {
    BetfairRunnerPosition position;
    if (totalsCount())
        for (const auto& match : runner.matches)
            if (match) position.count(match->side, match->price, FromCents(ToCents(match->size)));
    // The copies' excess is added even when the totals do not count. totalsCents then returns 0,
    // so the copies carry the side on their own.
    for (const bool back : {true, false}) countMatchedBeyondTotals(position, back);
    return position;
}

void BetfairRunnerExposure::countMatchedBeyondTotals(BetfairRunnerPosition& position, bool back) const {
    int64_t left = matchedBeyondTotalsCents(back);
    if (left <= 0) return;
    // By limit price: what the copies there hold beyond the totals there, at
    // the copies' average matched price; never more than the side's excess, so
    // a match the totals hold at a better price than its bet's limit is not
    // counted again.
    struct AtPrice {
        int64_t copies = 0, listed = 0;  // listed: not covered by the stream
        double paid = 0;                 // listed cents x average matched price
    };
    std::map<int64_t, AtPrice> byPrice;
    std::set<std::string> seen;
    // Only copies on this side, in this account and with something matched take part. A bet id
    // seen before is skipped, so a bet listed twice adds once.
    for (const BetfairOrder* order : runner.openCopiesLocked()) {
        if (runner_detail::isBackSide(order->side) != back || order->matchedCents() <= 0 || !counts(*order)) continue;
        if (!order->betId.empty() && !seen.insert(order->betId).second) continue;
        AtPrice& at = byPrice[ToCents(order->price)];
        at.copies += order->matchedCents();
        // A copy the stream has covered still adds to `copies`, so it offsets the totals at its
        // price. It is kept out of `listed`, so it is never counted as excess itself.
        if (!order->betId.empty() && runner.streamCovered.count(order->betId)) continue;
        at.listed += order->matchedCents();
        // The average weights `paid` only when above 1. Otherwise the limit price stands in for
        // it.
        const double average = order->averagePriceMatched > 1 ? order->averagePriceMatched : order->price;
        at.paid += double(order->matchedCents()) * average;
    }
    // std::map walks limit prices from low to high. Example: with left 300, copies 500 (all
    // listed) at 2.50 and totals there 300, beyond = min(300, 500, 200) = 200. That 200 is counted
    // at paid/listed, and 100 carries on to the next price.
    for (auto& entry : byPrice) {
        if (left <= 0) break;
        if (entry.second.listed <= 0) continue;
        // What the finished copies out of the view matched is covered: copies, not listed.
        entry.second.copies += retiredCents(back, entry.first);
        const int64_t totals = totalsCents(back, entry.first);
        // Capped by the side's remaining excess, by what is listed here, and by the copies'
        // surplus over the totals at this price.
        const int64_t beyond = std::min({left, entry.second.listed, AtLeastZero(entry.second.copies - totals)});
        if (beyond <= 0) continue;
        left -= beyond;
        position.count(back ? "back" : "lay", entry.second.paid / double(entry.second.listed), FromCents(beyond));
    }
}

int64_t BetfairRunnerExposure::liveCents() const {
    int64_t cents = 0;
    for (const auto& order : runner.toolOrders)
        if (order && order->betState() == QLNBetState::Live && counts(*order)) cents += order->openCents();
    return cents;
}

int64_t BetfairRunnerExposure::inFlightCents() const {
    int64_t cents = 0;
    for (const auto& order : runner.preOrders) {
        if (!order || !order->isActive() || !counts(*order)) continue;
        // Its report came before it was bound: counted once, by the copy.
        if (!order->betId().empty() && runner.orderMap.count(order->betId())) continue;
        const QLNBetState state = order->betState();
        // Unknown outcomes are not counted here; unknownCents counts them.
        if (state == QLNBetState::Sending || state == QLNBetState::Acknowledged) cents += order->openCents();
    }
    return cents;
}

int64_t BetfairRunnerExposure::unknownCents() const {
    int64_t cents = 0;
    for (const auto& order : runner.preOrders)
        if (order && order->isActive() && order->isOutcomeUnknown() && counts(*order)) cents += order->openCents();
    return cents;
}

const QLNOrder* BetfairRunnerExposure::followUp(const std::string& reference) const {
    return runner.filedOrderLocked(reference).get();
}

const BetfairOrder* BetfairRunnerExposure::copyOf(const QLNOrder& order) const {
    return order.betfairOrder();
}

namespace {

// What one unit of stake at `price` covers of an original matched at
// `average`, for a closing bet of `type`: "H" closes by payout, "Z" by win,
// anything else by stake.
double coverPerUnit(const std::string& type, double price, double average) {
    // Stake for stake (1) when either price is not above 1, including NaN, since the negated
    // comparison catches it. Example: price 3.0 against an average of 2.0 gives 1.5 by payout and
    // 2.0 by win.
    if (!(price > 1) || !(average > 1)) return 1;
    if (type == "H" || type == "h") return price / average;
    if (type == "Z" || type == "z") return (price - 1) / (average - 1);
    return 1;
}

// The record whose type a follow-up of `original` was staked by.
const std::string& followUpType(const QLNOrder& original, const QLNOrder& closing) {
    // A stop bet's strategy takes the stop-loss record's type. Any other follow-up takes the
    // take-profit (tick offset) record's type.
    return ledger::IsStopBet(closing.referenceStrategy()) ? original.toolStopLoss().type()
                                                                : original.toolTickOffset().type();
}

}  // namespace

const ledger::CloseCancel* BetfairRunnerExposure::closingCancel(const std::string& betId) const {
    // An empty bet id returns before the close book is asked. The map is copied on the first real
    // lookup and reused, so the pointer returned stays valid while this object lives. Records not
    // yet filed read as none.
    if (betId.empty()) return nullptr;
    // The selection's records, read from the close book once for this account.
    if (!cancels) cancels = runner.closes().cancelsOf(runner.selectionId());
    auto found = cancels->find(betId);
    return found == cancels->end() || !found->second.filed() ? nullptr : &found->second;
}

int64_t BetfairRunnerExposure::closingStandingCents(const QLNOrder& closing) const {
    // The stream's report of the bet done is exact; until it comes a settled
    // cancel says what stands.
    if (isReportedBetState(closing.betState())) {
        // copyOf is dereferenced here without a null check, so a reported closing bet is expected
        // to carry its exchange order.
        const BetfairOrder& copy = *copyOf(closing);
        // The report is used only once the copy has nothing open; while part is open, a settled
        // cancel or the live state decides.
        if (copy.hasNothingOpen()) return copy.standingCents();
    }
    // Nothing matches after a settled cancel: its final stake is exact, whatever
    // the tool's own copy of the bet says meanwhile.
    const ledger::CloseCancel* cancel = closingCancel(closing.betId());
    // A settled cancel's final stake overrides the live state, even when the copy still shows
    // stake open.
    if (cancel != nullptr && cancel->outcome == ledger::CloseCancel::Outcome::Settled) return cancel->finalCents;
    return standingCents(closing);
}

double BetfairRunnerExposure::coverCents(const QLNOrder& original, const QLNOrder& closing,
                                         int64_t standing) const {
    // Example: standing 500, of which 200 matched at an average of 3.0 and the rest rests at 2.8,
    // against an original average of 2.0 with type H. The cover is 200 × 1.5 + 300 × 1.4 = 720.
    if (standing <= 0) return 0;
    const std::string& type = followUpType(original, closing);
    const double average = copyOf(original)->averagePriceMatched;
    const BetfairOrder& copy = *copyOf(closing);
    // The matched part at its average price, the rest at the limit price.
    const int64_t matched = std::min(standing, copy.matchedCents());
    // An average of 0 falls back to the limit price. An average between 0 and 1 passes through,
    // and coverPerUnit then treats it as stake for stake.
    const double matchedPrice = copy.averagePriceMatched > 0 ? copy.averagePriceMatched : copy.price;
    const double cover = double(matched) * coverPerUnit(type, matchedPrice, average) +
                         double(standing - matched) * coverPerUnit(type, copy.price, average);
    // A non-finite cover falls back to the standing stake, measured stake for stake.
    return std::isfinite(cover) ? cover : double(standing);
}

int64_t BetfairRunnerExposure::matchedCents(const QLNOrder& original) const {
    const int64_t reported = copyOf(original)->matchedCents();
    const ledger::CloseCancel* cancel = closingCancel(original.betId());
    // Only a settled cancel can change the answer.
    if (cancel == nullptr || cancel->outcome != ledger::CloseCancel::Outcome::Settled) return reported;
    // A settled final stake can exceed the reported match when the stream lags. The larger of the
    // two is used, so a late report cannot shrink it.
    return std::max(reported, cancel->finalCents);
}

double BetfairRunnerExposure::closingExactCents(const QLNOrder& original) const {
    double cents = double(runner.hedgedCents(original));
    for (const std::string& reference : runner.followUpsOf(original))
        if (const QLNOrder* follow = followUp(reference))
            cents += coverCents(original, *follow, closingStandingCents(*follow));
    return cents;
}

int64_t BetfairRunnerExposure::closingCents(const QLNOrder& original) const {
    // The 1e-6 slack keeps float noise from adding a cent. Example: 200.0000004 gives
    // ceil(199.9999994) = 200, not 201.
    return static_cast<int64_t>(std::ceil(closingExactCents(original) - 1e-6));
}

int64_t BetfairRunnerExposure::unhedgedCents(const QLNOrder& original) const {
    return AtLeastZero(matchedCents(original) - runner.hedgedCents(original));
}

int64_t BetfairRunnerExposure::openToCloseCents(const QLNOrder& original) const {
    return AtLeastZero(matchedCents(original) - closingCents(original));
}

int64_t BetfairRunnerExposure::takeProfitRoomCents(const QLNOrder& original, double price) const {
    const double open = double(matchedCents(original)) - closingExactCents(original);
    if (open <= 0) return 0;
    const double perUnit = coverPerUnit(original.toolTickOffset().type(), price, copyOf(original)->averagePriceMatched);
    return static_cast<int64_t>(std::floor(open / perUnit + 1e-6));
}

bool BetfairRunnerExposure::stopArmed(const QLNOrder& order) const {
    // An average above 0 shows something has matched. Without an unhedged part there is nothing
    // for the stop to close.
    return order.isActive() && runner.stopStage(order) == BetfairRunner::StopStage::Armed &&
           order.betfairOrder()->averagePriceMatched > 0 && unhedgedCents(order) > 0;
}

void BetfairRunnerExposure::unhedgedWinLose(const QLNOrder& original, double& win, double& lose) const {
    // Both outputs are reset first, so only the unhedged part, at the average matched price, is in
    // them.
    win = lose = 0;
    const BetfairOrder& copy = *copyOf(original);
    runner_detail::addMatched(runner_detail::isBackSide(copy.side), copy.averagePriceMatched,
                              FromCents(unhedgedCents(original)), win, lose);
}

bool BetfairRunnerExposure::mayCancel(const std::string& betId) const {
    // An empty id cannot be cancelled. A copy the stream reports done refuses the cancel too.
    // Otherwise it is allowed when no cancel is filed or the filed one may retry.
    if (betId.empty()) return false;
    auto copy = runner.orderMap.find(betId);
    if (copy != runner.orderMap.end() && copy->second && copy->second->hasNothingOpen()) return false;
    const ledger::CloseCancel* cancel = closingCancel(betId);
    return cancel == nullptr || cancel->mayRetry();
}

bool BetfairRunnerExposure::cancelUnknown(const std::string& betId) const {
    const ledger::CloseCancel* cancel = closingCancel(betId);
    if (cancel == nullptr || cancel->outcome != ledger::CloseCancel::Outcome::Unknown) return false;
    auto copy = runner.orderMap.find(betId);
    // A bet with no copy, or a null one, still counts as not reported done.
    return copy == runner.orderMap.end() || !copy->second || !copy->second->hasNothingOpen();
}

ledger::CloseTerms BetfairRunnerExposure::stopTerms(const QLNOrder& original, double price) const {
    const BetfairOrder& own = *copyOf(original);
    ledger::StopOriginal stopped;
    stopped.betId = original.betId();
    stopped.side = ledger::SideOf(own.side);
    stopped.stopType = original.toolStopLoss().type();
    stopped.takeProfitType = original.toolTickOffset().type();
    stopped.matchedCents = matchedCents(original);
    // Falls back to the limit price when no average above 1 is known, as coverPerUnit does.
    stopped.matchedPrice = own.averagePriceMatched > 1 ? own.averagePriceMatched : own.price;
    stopped.openCents = own.openCents();
    stopped.price = own.price;
    stopped.hedgedCents = runner.hedgedCents(original);
    stopped.mayCancel = mayCancel(original.betId());
    for (const std::string& reference : runner.followUpsOf(original)) {
        const QLNOrder* follow = followUp(reference);
        // A follow-up no longer filed drops out of the terms.
        if (follow == nullptr) continue;
        const BetfairOrder& copy = *copyOf(*follow);
        ledger::StopFollowUp closing;
        closing.betId = follow->betId();
        closing.strategy = follow->referenceStrategy();
        closing.side = ledger::SideOf(copy.side);
        closing.standingCents = closingStandingCents(*follow);
        closing.reportedMatchedCents = copy.matchedCents();
        closing.openCents = follow->openCents();
        closing.matchPrice = copy.averagePriceMatched > 1 ? copy.averagePriceMatched : copy.price;
        closing.price = copy.price;
        closing.mayCancel = mayCancel(follow->betId());
        closing.moving = runner.movedBet(follow->betId());
        const ledger::CloseCancel* filed = closingCancel(follow->betId());
        // Held means a cancel is filed and may not be retried.
        closing.cancelHeld = filed != nullptr && !filed->mayRetry();
        stopped.followUps.push_back(std::move(closing));
    }
    return ledger::StopTermsOf(stopped, price);
}

ledger::Selection BetfairRunnerExposure::selection(const std::set<std::string>* leftOut) const {
    ledger::Selection selection;
    const BetfairRunnerPosition matched = matchedPosition();
    // The position's values are multiplied by 100 into cents, the unit the Selection is kept in.
    selection.matched = {matched.win * 100, matched.lose * 100, matched.backs * 100, matched.lays * 100};
    // What the matched totals hold at a side and price beyond the bets'
    // copies there is counted below by the copies too: counted once.
    std::map<std::pair<bool, int64_t>, int64_t> inTotals;
    // One bet: `standing` what it stands for, `copied` what the position holds
    // matched of it already; the rest is open, or matched once a cancel of it
    // settled (nothing of it is open then, whatever its copy says).
    auto count = [&](const std::string& betId, const std::string& side, double price, int64_t standing,
                     int64_t copied) {
        const ledger::CloseCancel* cancel = closingCancel(betId);
        const bool settled = cancel != nullptr && cancel->outcome == ledger::CloseCancel::Outcome::Settled;
        // A settled cancel replaces the standing stake with its final stake. Whatever the position
        // already holds of the bet comes off.
        int64_t rest = (settled ? cancel->finalCents : standing) - copied;
        if (rest <= 0) return;
        const std::pair<bool, int64_t> at{runner_detail::isBackSide(side), ToCents(price)};
        auto held = inTotals.find(at);
        // Each side and price is seeded once with the totals' unreported match there. Later bets
        // at that price draw on the remainder. Example: rest 500 against 200 held gives 300
        // counted, and the next bet there finds 0.
        if (held == inTotals.end()) held = inTotals.emplace(at, unreportedMatchedAtCents(at.first, price)).first;
        const int64_t already = std::min(rest, held->second);
        held->second -= already;
        rest -= already;
        if (rest <= 0) return;
        // The rest of a settled bet has matched, so it goes into matched. An unsettled one is
        // still open.
        if (settled)
            selection.matched.count(ledger::SideOf(side), price, double(rest));
        else
            selection.open.push_back({ledger::SideOf(side), price, rest, betId});
    };
    // With no `leftOut` set, nothing is left out.
    const auto left = [leftOut](const std::string& betId, const std::string& reference) {
        return leftOut != nullptr && ((!betId.empty() && leftOut->count(betId)) ||
                                      (!reference.empty() && leftOut->count(reference)));
    };
    std::set<std::string> seen;
    // The finished copies out of the view have nothing open.
    for (const BetfairOrder* order : runner.openCopiesLocked()) {
        if (!order->betId.empty() && !seen.insert(order->betId).second) continue;
        // The stream's report of a bet done is exact.
        if (order->hasNothingOpen() || left(order->betId, order->referenceOrder) || !counts(*order)) continue;
        // Open is the standing stake less the copy's matched part, which the position holds
        // already.
        count(order->betId, order->side, order->price, order->standingCents(), order->matchedCents());
    }
    for (const auto& order : runner.preOrders) {
        if (!order || !order->isActive() || left(order->betId(), order->referenceOrder()) || !counts(*order))
            continue;
        // Its report came before it was bound: counted once, by the copy.
        if (!order->betId().empty() && runner.orderMap.count(order->betId())) continue;
        const QLNBetState state = order->betState();
        // Unknown outcomes count here as possible matches, with nothing copied yet.
        if (state == QLNBetState::Sending || state == QLNBetState::Acknowledged || state == QLNBetState::Unknown)
            count(order->betId(), order->betfairOrder()->side, order->betfairOrder()->price, order->openCents(), 0);
    }
    return selection;
}

ledger::Selection BetfairRunnerExposure::stopSelection() const {
    // What a hedge of the whole position closes is the hedge's (ledger::LeftToHedges).
    std::vector<ledger::Close> closes;
    // The entries are moved out of the map openCloses returned into the list LeftToHedges reads.
    for (auto& entry : runner.closes().openCloses(runner.selectionId())) closes.push_back(std::move(entry.second));
    const ledger::HedgeLeftOut left =
        ledger::LeftToHedges(closes, countedAccount(), hedge_close::MeasuredBets(runner, *this),
                             runner.hedgedUnreported(ledger::Side::Back), runner.hedgedUnreported(ledger::Side::Lay));
    // Bets a hedge takes over lose their open stake here. What the hedge matched is added back
    // once.
    ledger::Selection whole = selection(&left.bets);
    whole.matched.add(left.matched);
    for (const auto& entry : runner.queuedTakeProfits) {
        const BetfairRunner::QueuedTakeProfit& queued = entry.second;
        const auto parent = runner.toolMap.find(queued.parentBetId);
        // A queued take-profit whose parent is not filed still counts. Only a fired stop or a
        // parent outside this account drops it.
        if (parent != runner.toolMap.end() && parent->second &&
            (runner.stopFired(*parent->second) || !counts(*parent->second)))
            continue;
        // A queued take-profit has no bet id yet, so it is listed open with an empty one.
        whole.open.push_back({queued.back ? ledger::Side::Back : ledger::Side::Lay, queued.price, queued.cents, ""});
    }
    return whole;
}

void BetfairRunnerExposure::matchedOnSide(bool back, int64_t& totals, int64_t& bets, int64_t at,
                                          int64_t* listed) const {
    totals = totalsCents(back, at);
    // The finished copies out of the view: covered by the stream, one copy a bet.
    bets = retiredCents(back, at);
    if (listed) *listed = 0;
    std::set<std::string> seen;
    for (const BetfairOrder* order : runner.openCopiesLocked())
        if (runner_detail::isBackSide(order->side) == back && (at < 0 || ToCents(order->price) == at) &&
            counts(*order) && (order->betId.empty() || seen.insert(order->betId).second)) {
            bets += order->matchedCents();
            // `listed` keeps only copies the stream has not covered: those with no bet id or not
            // in streamCovered.
            if (listed && (order->betId.empty() || !runner.streamCovered.count(order->betId)))
                *listed += order->matchedCents();
        }
}

int64_t BetfairRunnerExposure::unreportedMatchedCents(bool back) const {
    int64_t totals = 0, bets = 0;
    matchedOnSide(back, totals, bets);
    // When the copies hold more than the totals the result is 0. The opposite gap is
    // matchedBeyondTotalsCents.
    return AtLeastZero(totals - bets);
}

int64_t BetfairRunnerExposure::unreportedMatchedAtCents(bool back, double price) const {
    int64_t totals = 0, bets = 0;
    matchedOnSide(back, totals, bets, ToCents(price));
    return AtLeastZero(totals - bets);
}

ledger::HedgedUnreported BetfairRunnerExposure::unreportedUnsettled(bool back) const {
    std::map<int64_t, int64_t> settledAt;  // limit price in cents: settled beyond the copies
    std::set<std::string> seen;
    for (const BetfairOrder* order : runner.openCopiesLocked()) {
        // Copies reported done are skipped, since their report already gives their match exactly.
        if (runner_detail::isBackSide(order->side) != back || order->hasNothingOpen() || !counts(*order)) continue;
        if (order->betId.empty() || !seen.insert(order->betId).second) continue;
        const ledger::CloseCancel* cancel = closingCancel(order->betId);
        if (cancel == nullptr || cancel->outcome != ledger::CloseCancel::Outcome::Settled) continue;
        // What a settled cancel gave beyond the copy's reported match is grouped by limit price.
        settledAt[ToCents(order->price)] += AtLeastZero(cancel->finalCents - order->matchedCents());
    }
    ledger::HedgedUnreported unreported;
    int64_t left = unreportedMatchedCents(back);
    for (const auto& [price, cents] : settledAt)
        left -= std::min(cents, unreportedMatchedAtCents(back, FromCents(price)));
    unreported.cents = AtLeastZero(left);
    // The per-price breakdown is built only when something is left overall.
    if (unreported.cents == 0) return unreported;
    for (const auto& match : runner.matches) {
        if (!match || runner_detail::isBackSide(match->side) != back || !totalsCount()) continue;
        const int64_t price = ToCents(match->price);
        // A price already filled by an earlier match is not recomputed.
        if (unreported.atPrice.count(price)) continue;
        const auto settled = settledAt.find(price);
        const int64_t there = unreportedMatchedAtCents(back, match->price) -
                              (settled == settledAt.end() ? 0 : settled->second);
        if (there > 0) unreported.atPrice[price] = there;
    }
    return unreported;
}

int64_t BetfairRunnerExposure::matchedBeyondTotalsCents(bool back) const {
    // While the stream reports the bets its totals are the position: a bet's
    // finished copy that an image left out (or a later image's totals no longer
    // hold) is no match beyond them.
    int64_t totals = 0, bets = 0, listed = 0;
    matchedOnSide(back, totals, bets, -1, &listed);
    // Example: totals 1000, copies 1300 and listed 200 give min(200, 300) = 200. Copies the stream
    // covered cannot raise it.
    return std::min(listed, AtLeastZero(bets - totals));
}
