// Bets whose tools outlive a logout. A logout replaces the client, and with it
// every open market and runner; the next login opens them afresh, and the order
// stream's report of a bet would make a tool order without tools. So at a
// logout the tool orders of each runner on which the automation still has work
// (an active bet with a take-profit, stop loss or fill-or-kill, in flight,
// acknowledged or live; or matched with its stop armed or fired; or a hedge's
// close) are parked for the process, with every other tool order of that runner
// (its follow-ups stay counted by the exposure account) and its closing records
// (the duties' cancels, its stops' closes, its hedge's records, what hedges
// closed of each bet and the matches they closed that no report held yet,
// handed over by the close book), and a red entry names the bets and hedges
// whose tools wait. The parking runner is handed over: it acts on nothing from
// then on. A runner's tools are parked for the account whose bets its closes
// close (the logging-out session's when it has none that names one: a session
// that ended may have left another account's closes waiting in this client);
// a runner that holds waiting bets of two accounts (one logged in on this
// client while the other's closes waited, and bet on the same selection)
// parks each account's bets with their closing records apart, for that
// account's login. Each account's wait through any number of other
// accounts' logins and logouts. The next client logged in on that account in this run adopts a
// runner's parked orders at its first order report, without waiting for the old
// client to end (in the running program something may hold it for long): once
// none of the orders is still on its way to the exchange in the old client's
// placement call (read under the parking runner's lock, which that call writes
// them under), nothing else writes them.
#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "trading/ledger/BetfairLedger.h"
#include "trading/ledger/BetfairLedgerDetail.h"
#include "trading/market/BetfairMarket.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/tools/QLNOrder.h"

using order_detail::RunnerHold;

namespace {

// One runner's tool orders as its client left them.
struct ParkedRunner {
    std::string account;   // whose login adopts it
    std::string marketId;  // exchange form
    std::string selectionId;
    std::weak_ptr<void> parkedBy;       // the parking client
    std::weak_ptr<BetfairRunner> from;  // the runner that parked them, handed over
    BetfairLedger::OrderList reported;  // the runner's tool orders the stream had reported
    BetfairLedger::OrderList sent;      // its pre-orders
    ClosingRecords records;
};

struct ParkedStore {
    std::mutex lock;
    std::vector<ParkedRunner> runners;
    // runners.size(), read without the lock: the stream's order path asks on
    // every runner change and usually finds nothing parked.
    std::atomic<size_t> count{0};
};
ParkedStore& store() {
    static ParkedStore* kept = new ParkedStore;  // never freed: any client may adopt at any time
    return *kept;
}

// The automation still has work on the bet: active and not refused, with a
// take-profit, stop loss or fill-or-kill not finished while the bet is not
// done at the exchange, or a stop loss not finished on a matched part however
// the bet ended (it still guards, or its duty still closes, what matched).
// `stopLoss`: its stop's close has work (BetfairRunner::stopPending).
bool toolsPending(const QLNOrder& order, bool stopLoss) {
    if (!order.isActive() || order.isFailedOrder()) return false;
    if (isDoneBetState(order.betState())) return stopLoss && order.betfairOrder()->matchedCents() > 0;
    const bool takeProfit = order.toolTickOffset().active() && !order.tickOffsetComplete();
    const bool fillOrKill =
        order.toolFillOrKill().active() && order.fillKillStage() != QLNOrder::FillKillStage::Killed;
    return takeProfit || stopLoss || fillOrKill;
}

// Whether the stop of `order`, one of the parked orders, still has work, by
// its close as the logout handed it over.
bool parkedStopPending(const ParkedRunner& parked, const QLNOrder& order) {
    const std::vector<ledger::Close>& stops = parked.records.stops;
    auto record = std::find_if(stops.rbegin(), stops.rend(), [&order](const ledger::Close& stop) {
        return stop.setup().original == order.referenceOrder();
    });
    if (record == stops.rend()) return BetfairRunner::stopPendingOf(nullptr, order, nullptr);
    const QLNOrder* last = nullptr;
    for (const BetfairLedger::OrderList* list : {&parked.reported, &parked.sent})
        for (const std::shared_ptr<QLNOrder>& bet : *list)
            if (bet && !record->lastReference().empty() && bet->referenceOrder() == record->lastReference())
                last = bet.get();
    return BetfairRunner::stopPendingOf(&*record, order, last);
}

// The hedges a paired hedge's watch aside (named by its other half).
bool hedged(const ledger::Close& hedge) {
    return hedge.setup().hedge.role == ledger::HedgeRole::Hedged;
}

// The bets of `lists` whose tools still have work (`stopPending` says whether
// a bet's stop has), then the hedges, as the red entries list them.
template <typename StopPending>
std::string waitingIn(std::initializer_list<const BetfairLedger::OrderList*> lists,
                      const std::vector<ledger::Close>& hedges, const StopPending& stopPending) {
    std::string pending;
    for (const BetfairLedger::OrderList* list : lists)
        for (const std::shared_ptr<QLNOrder>& order : *list)
            if (order && toolsPending(*order, stopPending(*order)))
                pending += (pending.empty() ? "" : ", ") + order->asBetDescription();
    for (const ledger::Close& hedge : hedges)
        if (hedged(hedge)) pending += (pending.empty() ? "" : ", ") + hedge.name();
    return pending;
}

// Whether the parked orders are no one else's to write: the parking client
// has ended, or none of them is still being sent by its placement call.
// The store's lock held (taken before the parking runner's).
bool handedOverWhole(const ParkedRunner& parked) {
    if (parked.parkedBy.expired()) return true;
    std::shared_ptr<BetfairRunner> runner = parked.from.lock();
    if (!runner) return true;
    RunnerHold hold(runner.get());
    for (const BetfairLedger::OrderList* list : {&parked.reported, &parked.sent})
        for (const std::shared_ptr<QLNOrder>& order : *list)
            if (order && order->betId().empty() && order->betState() == QLNBetState::Sending) return false;
    return true;
}

// The account a runner's tools wait for: that of its open closes (the
// first that names one), else that of its bets whose tools wait (the first
// that names one), else `session`, the logging-out session's.
std::string accountOf(const BetfairRunner& runner, const std::string& session) {
    for (const auto& entry : runner.closes().openCloses(runner.selectionId()))
        if (!entry.second.setup().account.empty()) return entry.second.setup().account;
    for (const BetfairLedger::OrderList* list : {&runner.toolOrders, &runner.preOrders})
        for (const std::shared_ptr<QLNOrder>& order : *list)
            if (order && !order->account().empty() && toolsPending(*order, runner.stopPending(*order)))
                return order->account();
    return session;
}

// A runner's tool orders split by account: each bet goes to its own account
// (the account whose session sent it, or whose stream reported it), one
// whose account is not known to `owner`. As a rule one account holds them
// all; two do when another account logged in on this client while the
// first's closes waited, and bet on the same selection. runnerLock held.
std::map<std::string, std::pair<BetfairLedger::OrderList, BetfairLedger::OrderList>> ordersByAccount(
    const BetfairRunner& runner, const std::string& owner) {
    std::map<std::string, std::pair<BetfairLedger::OrderList, BetfairLedger::OrderList>> split;
    split[owner];
    for (const std::shared_ptr<QLNOrder>& order : runner.toolOrders)
        if (order) split[order->account().empty() ? owner : order->account()].first.push_back(order);
    for (const std::shared_ptr<QLNOrder>& order : runner.preOrders)
        if (order) split[order->account().empty() ? owner : order->account()].second.push_back(order);
    return split;
}

// Of `whole`, the closing records of one account's share of a runner (its
// orders `reported` and `sent`): the stops of its bets, its hedges (by their
// account, one not known: `owner`'s), and the book's records of its bets (the
// cancels of its bet ids, the follow-ups and hedged stakes of its originals);
// `owner` also keeps what names no bet of any share (the matches hedged that
// no report held yet).
ClosingRecords recordsOf(const ClosingRecords& whole, const std::string& account, const std::string& owner,
                         const BetfairLedger::OrderList& reported, const BetfairLedger::OrderList& sent,
                         const std::set<std::string>& othersKeys) {
    std::set<std::string> keys;
    for (const BetfairLedger::OrderList* list : {&reported, &sent})
        for (const std::shared_ptr<QLNOrder>& order : *list) keys.insert({order->referenceOrder(), order->betId()});
    const bool isOwner = account == owner;
    auto ours = [&](const std::string& key) { return keys.count(key) > 0 || (isOwner && !othersKeys.count(key)); };
    ClosingRecords share;
    share.account = account;
    for (const ledger::Close& stop : whole.stops)
        if (ours(stop.setup().original)) share.stops.push_back(stop);
    for (const ledger::Close& hedge : whole.hedges)
        if ((hedge.setup().account.empty() ? owner : hedge.setup().account) == account) share.hedges.push_back(hedge);
    for (const auto& [betId, cancel] : whole.book.cancels)
        if (ours(betId)) share.book.cancels.insert({betId, cancel});
    for (const auto& [original, references] : whole.book.followUps)
        if (ours(original)) share.book.followUps.insert({original, references});
    for (const auto& [original, cents] : whole.book.hedged)
        if (ours(original)) share.book.hedged.insert({original, cents});
    if (isOwner) {
        share.book.unreportedBack = whole.book.unreportedBack;
        share.book.unreportedLay = whole.book.unreportedLay;
    }
    return share;
}

// The state an order has come to is the one adopted: refused and unknown
// orders stay with the client that placed them (the unknown ones are asked
// about by the outcome watch, which holds them).
bool adoptable(const QLNOrder& order) {
    return !order.isFailedOrder() && !order.isOutcomeUnknown();
}

}  // namespace

void BetfairLedger::parkBetTools(BetfairLedger& next) {
    const std::string account = seam.getAccountId();
    std::vector<ParkedRunner> parked;
    std::map<std::string, std::string> waiting;            // by account
    std::map<const BetfairRunner*, std::string> owners;    // whose the bets of no known account are
    for (const std::string& marketId : seam.getOpenMarketIds()) {
        std::shared_ptr<BetfairMarket> market = seam.getBetfairMarket(marketId);
        if (!market) continue;
        for (const std::shared_ptr<BetfairRunner>& runner : market->getMarketBook()->runnerList()) {
            RunnerHold hold(runner.get());
            std::vector<ledger::Close> hedges;
            for (const auto& [id, hedge] : runner->closes().hedgesOf(runner->selectionId()))
                if (hedge.open()) hedges.push_back(hedge);  // each account's
            const std::string pending =
                waitingIn({&runner->toolOrders, &runner->preOrders}, hedges,
                          [&runner](const QLNOrder& order) { return runner->stopPending(order); });
            // A paired hedge's watch is kept too; nothing without an account to log in again on.
            const std::string owner = accountOf(*runner, account);
            if ((pending.empty() && hedges.empty()) || owner.empty()) continue;
            owners[runner.get()] = owner;
            // Each account's bets wait for that account's login, named to it;
            // those of an account with nothing waiting stay with the owner's.
            auto split = ordersByAccount(*runner, owner);
            std::map<std::string, std::string> its;
            for (auto& [whose, lists] : split)
                its[whose] = waitingIn({&lists.first, &lists.second}, {},
                                       [&runner](const QLNOrder& order) { return runner->stopPending(order); });
            for (const ledger::Close& hedge : hedges) {
                const std::string whose = hedge.setup().account.empty() ? owner : hedge.setup().account;
                split[whose];
                if (hedged(hedge)) its[whose] += (its[whose].empty() ? "" : ", ") + hedge.name();
            }
            auto& kept = split[owner];
            for (auto& [whose, lists] : split) {
                if (whose == owner || !its[whose].empty()) continue;
                kept.first.insert(kept.first.end(), lists.first.begin(), lists.first.end());
                kept.second.insert(kept.second.end(), lists.second.begin(), lists.second.end());
            }
            for (auto& [whose, lists] : split) {
                if (whose != owner && its[whose].empty()) continue;
                if (!its[whose].empty()) waiting[whose] += (waiting[whose].empty() ? "" : ", ") + its[whose];
                parked.push_back({whose,
                                  BetfairExchangeSeam::asBetfairId(marketId),
                                  runner->selectionId(),
                                  seam.hold(),
                                  runner,
                                  std::move(lists.first),
                                  std::move(lists.second),
                                  {{}, {}, {}, whose}});
            }
        }
    }
    if (parked.empty()) return;
    {
        ParkedStore& kept = store();
        std::lock_guard<std::mutex> guard(kept.lock);
        for (auto first = parked.begin(); first != parked.end();) {
            // One runner's entries (one for each account), handed over once.
            auto end = std::find_if(first, parked.end(), [&first](const ParkedRunner& each) {
                return each.from.lock() != first->from.lock();
            });
            // From here the adopting runner is the one that acts on them.
            if (std::shared_ptr<BetfairRunner> runner = first->from.lock()) {
                RunnerHold hold(runner.get());
                // The hedge's records go as they stand (a hedge keeping its
                // close goes on keeping it after the login).
                ClosingRecords whole;
                whole.hedges = runner->handOverHedgesLocked();
                runner->handOver();
                whole.stops = runner->handOverStops();
                whole.book = runner->closes().handOverRecords(runner->selectionId());
                const std::string& owner = owners[runner.get()];
                std::set<std::string> keys;  // of every share's bets
                for (auto each = first; each != end; ++each)
                    for (const BetfairLedger::OrderList* list : {&each->reported, &each->sent})
                        for (const std::shared_ptr<QLNOrder>& order : *list)
                            keys.insert({order->referenceOrder(), order->betId()});
                for (auto each = first; each != end; ++each) {
                    std::set<std::string> others = keys;
                    for (const BetfairLedger::OrderList* list : {&each->reported, &each->sent})
                        for (const std::shared_ptr<QLNOrder>& order : *list) {
                            others.erase(order->referenceOrder());
                            others.erase(order->betId());
                        }
                    each->records = recordsOf(whole, each->account, owner, each->reported, each->sent, others);
                }
            }
            first = end;
        }
        for (ParkedRunner& each : parked) {
            // A runner parked again for its account replaces what an earlier
            // logout left of it; another account's stays.
            kept.runners.erase(std::remove_if(kept.runners.begin(), kept.runners.end(),
                                              [&](const ParkedRunner& old) {
                                                  return old.account == each.account &&
                                                         old.marketId == each.marketId &&
                                                         old.selectionId == each.selectionId;
                                              }),
                               kept.runners.end());
            kept.runners.push_back(std::move(each));
        }
        kept.count.store(kept.runners.size());
    }
    for (const auto& [owner, bets] : waiting)
        next.exchange().message("Logout",
                                "The take-profits, stop losses, fill-or-kills and hedges of these bets wait for the "
                                "next login on " +
                                    (owner == account ? std::string("this account") : "account " + owner) + ": " +
                                    bets + ". Until then nothing closes or cancels them; check them at Betfair.",
                                "red");
}

std::vector<std::string> BetfairLedger::parkedClosesWaiting() {
    std::vector<std::string> waiting;
    ParkedStore& kept = store();
    if (kept.count.load() == 0) return waiting;
    std::lock_guard<std::mutex> guard(kept.lock);
    for (const ParkedRunner& each : kept.runners) {
        for (const OrderList* list : {&each.reported, &each.sent})
            for (const std::shared_ptr<QLNOrder>& order : *list)
                if (order && parkedStopPending(each, *order) && toolsPending(*order, true))
                    waiting.push_back("the stop loss of " + order->asBetDescription() +
                                      " (waiting for the next login)");
        for (const ledger::Close& hedge : each.records.hedges)
            if (hedged(hedge)) waiting.push_back(hedge.name() + " (waiting for the next login)");
    }
    return waiting;
}

void BetfairLedger::forgetParkedBetTools() {
    ParkedStore& kept = store();
    std::lock_guard<std::mutex> guard(kept.lock);
    kept.runners.clear();
    kept.count.store(0);
}

std::map<std::string, std::string> BetfairLedger::parkedMarketsWaiting() {
    std::map<std::string, std::string> markets;
    ParkedStore& kept = store();
    if (kept.count.load() == 0) return markets;
    int64_t lastSuccess = 0;
    if (!seam.sessionHeld(lastSuccess)) return markets;
    const std::string account = seam.getAccountId();
    std::lock_guard<std::mutex> guard(kept.lock);
    for (const ParkedRunner& each : kept.runners) {
        if (each.account != account) continue;  // another account's wait for its login
        std::string& waiting = markets[each.marketId];
        const std::string pending =
            waitingIn({&each.reported, &each.sent}, each.records.hedges,
                      [&each](const QLNOrder& order) { return parkedStopPending(each, order); });
        if (!pending.empty()) waiting += (waiting.empty() ? "" : ", ") + pending;
    }
    return markets;
}

BetfairLedger::OrderList BetfairLedger::adoptParkedBetTools(const std::string& marketId,
                                                            const std::string& selectionId,
                                                            const std::string& imageAccount, OrderList& sent,
                                                            ClosingRecords& records) {
    sent.clear();
    records = ClosingRecords{};
    OrderList reported;
    {
        ParkedStore& kept = store();
        if (kept.count.load() == 0) return reported;
        std::lock_guard<std::mutex> guard(kept.lock);
        if (kept.runners.empty()) return reported;
        int64_t lastSuccess = 0;
        if (!seam.sessionHeld(lastSuccess)) return reported;
        const std::string account = seam.getAccountId();
        // The order line speaks for its own account's bets only.
        if (!imageAccount.empty() && imageAccount != account) return reported;
        const std::string id = BetfairExchangeSeam::asBetfairId(marketId);
        auto found = std::find_if(kept.runners.begin(), kept.runners.end(), [&](const ParkedRunner& each) {
            return each.account == account && each.marketId == id && each.selectionId == selectionId;
        });
        // The parking client's placement call may still be writing one of them.
        if (found == kept.runners.end() || !handedOverWhole(*found)) return reported;
        reported.swap(found->reported);
        sent.swap(found->sent);
        records = std::move(found->records);
        kept.runners.erase(found);
        kept.count.store(kept.runners.size());
    }
    auto keep = [](OrderList& list) {
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [](const std::shared_ptr<QLNOrder>& order) { return !order || !adoptable(*order); }),
                   list.end());
    };
    keep(reported);
    keep(sent);
    return reported;
}
