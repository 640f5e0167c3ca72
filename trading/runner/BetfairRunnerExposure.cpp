#include "trading/runner/BetfairRunnerExposure.h"

#include <set>

#include "foundation/vornCents.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/BetfairRunnerInternal.h"

using vorn_cents::AtLeastZero;
using vorn_cents::FromCents;
using vorn_cents::ToCents;

void BetfairRunnerPosition::count(const std::string& side, double price, double size, bool paired) {
    const bool back = runner_detail::isBackSide(side);
    double win = 0, lose = 0;
    runner_detail::addMatched(back, price, size, win, lose);
    this->win += paired ? lose : win;
    this->lose += paired ? win : lose;
    if (!paired) (back ? backs : lays) += size;
}

int64_t BetfairRunnerExposure::standingCents(const QLNOrder& closing) {
    const QLNBetState state = closing.betState();
    if (isReportedBetState(state)) return closing.betfairOrder()->standingCents();
    if (isInFlightBetState(state)) return AtLeastZero(ToCents(closing.betfairOrder()->size));
    return 0;
}

int64_t BetfairRunnerExposure::afterCancelCents(int64_t standingAtCancel, bool confirmed, double sizeCancelled) {
    return confirmed ? AtLeastZero(standingAtCancel - ToCents(sizeCancelled)) : standingAtCancel;
}

int64_t BetfairRunnerExposure::notYetReportedCents(int64_t afterCancel, int64_t reportedMatched) {
    return AtLeastZero(afterCancel - reportedMatched);
}

int64_t BetfairRunnerExposure::liveCents() const {
    int64_t cents = 0;
    for (const auto& order : runner.toolOrders)
        if (order && order->betState() == QLNBetState::Live) cents += order->openCents();
    return cents;
}

int64_t BetfairRunnerExposure::inFlightCents() const {
    int64_t cents = 0;
    for (const auto& order : runner.preOrders) {
        if (!order || !order->isActive()) continue;
        const QLNBetState state = order->betState();
        if (state == QLNBetState::Sending || state == QLNBetState::Acknowledged) cents += order->openCents();
    }
    return cents;
}

int64_t BetfairRunnerExposure::unknownCents() const {
    int64_t cents = 0;
    for (const auto& order : runner.preOrders)
        if (order && order->isActive() && order->isOutcomeUnknown()) cents += order->openCents();
    return cents;
}

const QLNOrder* BetfairRunnerExposure::followUp(const std::string& reference) const {
    auto reported = runner.toolMap.find(reference);
    if (reported != runner.toolMap.end() && reported->second) return reported->second.get();
    auto sent = runner.preOrderMap.find(reference);
    if (sent != runner.preOrderMap.end() && sent->second) return sent->second.get();
    return nullptr;
}

const BetfairOrder* BetfairRunnerExposure::copyOf(const QLNOrder& order) const {
    if (!order.betId().empty()) {
        auto found = runner.orderMap.find(order.betId());
        if (found != runner.orderMap.end() && found->second) return found->second;
    }
    return order.betfairOrder();
}

int64_t BetfairRunnerExposure::matchedCents(const QLNOrder& original) const {
    return copyOf(original)->matchedCents();
}

int64_t BetfairRunnerExposure::closingCents(const QLNOrder& original) const {
    int64_t cents = original.hedgedCents();
    for (const std::string& reference : original.toBetIds())
        if (const QLNOrder* follow = followUp(reference)) cents += standingCents(*follow);
    if (!original.slBetId().empty())
        if (const QLNOrder* stop = followUp(original.slBetId())) cents += standingCents(*stop);
    return cents;
}

int64_t BetfairRunnerExposure::unhedgedCents(const QLNOrder& original) const {
    return AtLeastZero(matchedCents(original) - original.hedgedCents());
}

int64_t BetfairRunnerExposure::openToCloseCents(const QLNOrder& original) const {
    return AtLeastZero(matchedCents(original) - closingCents(original));
}

void BetfairRunnerExposure::unhedgedWinLose(const QLNOrder& original, double& win, double& lose) const {
    win = lose = 0;
    const BetfairOrder& copy = *copyOf(original);
    runner_detail::addMatched(runner_detail::isBackSide(copy.side), copy.averagePriceMatched,
                              FromCents(unhedgedCents(original)), win, lose);
}

int64_t BetfairRunnerExposure::unreportedMatchedCents(bool back) const {
    int64_t totals = 0, bets = 0;
    for (const auto& match : runner.matches)
        if (match && runner_detail::isBackSide(match->side) == back) totals += ToCents(match->size);
    std::set<std::string> seen;
    for (const auto& order : runner.orders)
        if (order && runner_detail::isBackSide(order->side) == back &&
            (order->betId.empty() || seen.insert(order->betId).second))
            bets += order->matchedCents();
    return AtLeastZero(totals - bets);
}
