// The runner's live bets chosen by side and price or by strategy group: the
// open orders the stream reported and the bets sent but not reported yet.
#include "trading/runner/RunnerLiveBets.h"

#include <set>

#include "exchange/model/BetfairModelJson.h"
#include "foundation/vornCents.h"
#include "foundation/vornPrices.h"
#include "foundation/vornText.h"
#include "trading/close/CloseHedgeCancels.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/BetfairRunnerExposure.h"
#include "trading/runner/HedgeClose.h"
#include "trading/runner/RunnerHold.h"

namespace {

// The common frame of both selections: the runner's live bets on `side` that
// `admits(order, strategy)` accepts. Reported open orders first, then the
// pre-orders: one with a bet id from the placeOrders reply is cancelled by it,
// one without is waiting unless its placement is known to have failed.
template <typename Test>
MatchingBets selectBets(BetfairRunner* runner, const std::string& sideArgument, Test admits) {
    const std::string side = ToLower(sideArgument);
    MatchingBets found;
    if (runner == nullptr) return found;
    auto onSide = [&side](const std::string& orderSide) {
        const std::string lower = ToLower(orderSide);
        return !((side == "back" && lower != "back") || (side == "lay" && lower != "lay"));
    };
    std::set<std::string> taken;
    order_detail::RunnerHold hold(runner);
    // Only the bets of the client's login's account: another account's are
    // not that session's to cancel or move (Betfair would refuse them).
    const BetfairRunnerExposure account(*runner);
    for (const std::unique_ptr<BetfairOrder>& entry : runner->orders) {
        if (!entry || !account.counts(*entry)) continue;
        const BetfairOrder& order = *entry;
        // A completed order has nothing to cancel, whichever word reported it.
        if (order.hasNothingOpen()) continue;
        if (!onSide(order.side) || !admits(order, order.referenceStrategy)) continue;
        // Two copies of one bet must not put it into a cancel (or re-placement) twice.
        if (order.betId.empty() || !taken.insert(order.betId).second) continue;
        found.bets.push_back({order.betId, ToLower(order.side), order.price,
                              vorn_cents::FromCents(order.openCents()), "", order.matchedCents(),
                              order.referenceStrategy});
    }
    for (const std::shared_ptr<QLNOrder>& sent : runner->preOrders) {
        // An inactive one is known to be gone (a cancel found it taken or lapsed);
        // one reported done or not placed has nothing open.
        if (!sent || !sent->isActive() || sent->openCents() <= 0 || !account.counts(*sent)) continue;
        const BetfairOrder& order = *sent->betfairOrder();
        if (!onSide(order.side) || !admits(order, sent->referenceStrategy())) continue;
        LiveBet bet{sent->betId(),
                    ToLower(order.side),
                    order.price,
                    vorn_cents::FromCents(sent->openCents()),
                    order_detail::describeBet(*sent, runner),
                    sent->matchedCents(),
                    sent->referenceStrategy()};
        if (!bet.betId.empty()) {
            if (taken.insert(bet.betId).second) found.bets.push_back(bet);
        } else {
            found.waiting.push_back(bet);
        }
    }
    return found;
}

bool inStrategyGroups(const std::string& reference, bool withHedge, bool withStopLoss, bool withTickOffset,
                      bool withOriginal, bool withSupertool) {
    using Group = ledger::StrategyGroup;
    const Group group = ledger::StrategyGroupOf(reference);
    return (withOriginal && hedge_close::IsTradersOwn(reference)) || (withHedge && group == Group::Hedge) ||
           (withStopLoss && group == Group::StopLoss) || (withTickOffset && group == Group::TickOffset) ||
           (withSupertool && group == Group::Supertool);
}

}  // namespace

std::string MatchingBets::ids() const {
    std::string list;
    for (const LiveBet& bet : bets) list += (list.empty() ? "" : ",") + bet.betId;
    return list;
}

void MatchingBets::append(const MatchingBets& more) {
    bets.insert(bets.end(), more.bets.begin(), more.bets.end());
    waiting.insert(waiting.end(), more.waiting.begin(), more.waiting.end());
}

MatchingBets live_bets::selectMatchingBets(BetfairRunner* runner, std::string side, const std::string& price) {
    return selectBets(runner, side, [&price](const BetfairOrder& order, const std::string&) {
        return AsLtp(order.price) == price;
    });
}

MatchingBets live_bets::selectMatchingBets(BetfairRunner* runner, std::string side, bool withHedge,
                                           bool withStopLoss, bool withTickOffset, bool withOriginal,
                                           bool withSupertool) {
    return selectBets(runner, side, [&](const BetfairOrder&, const std::string& strategy) {
        return inStrategyGroups(strategy, withHedge, withStopLoss, withTickOffset, withOriginal, withSupertool);
    });
}

std::vector<ledger::HedgeCancelled> live_bets::hedgeCancellable(BetfairRunner* runner, ledger::Side side) {
    const MatchingBets live =
        selectBets(runner, side == ledger::Side::Lay ? "lay" : "back", [](const BetfairOrder&, const std::string&) {
            return true;
        });
    std::vector<ledger::HedgeCancelled> bets;
    for (const LiveBet& bet : live.bets) {
        const int64_t open = vorn_cents::ToCents(bet.remaining);
        bets.push_back({bet.betId, bet.side, bet.price, bet.matchedCents + open, open, bet.strategy});
    }
    return bets;
}
