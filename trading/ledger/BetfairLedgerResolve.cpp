// Orders whose placement outcome is unknown, until they are settled: the order
// stream reports the bet, or the exchange is asked for current orders with the
// order's customer order reference. Listed there (same market, selection, side
// and price): the bet stands and its bet id is taken. Not listed there once the
// bound has passed (on the steady count, so a step of the wall clock writes
// nothing off): the exchange's cleared orders are asked too, since a market that
// settled meanwhile lists its bets only there. Listed among them: the bet was
// placed. Listed in neither answer: the bet was not placed, the order is failed
// (it leaves the ladder and the pages) and a red "Failed Order" entry says so. A
// call that fails settles nothing; the next pass asks again.
//
// A written-off order is kept in view for an hour (and among its runner's
// pre-orders, so that the stream's report binds to it): when the order stream
// reports its bet after all (QLNOrder::setBetfairOrder lists it again), a red
// entry says that a bet written off as not placed stands. An order is asked
// about only under a session of the account that sent it (another account's
// listings do not hold it): it waits through other accounts' sessions, and
// orders still unsettled at a logout are parked for the process and adopted
// by the next client logged in on each order's account.
#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "exchange/model/BetfairOrder.h"
#include "foundation/vornClock.h"
#include "foundation/vornHTTPRequest.h"
#include "foundation/vornMoney.h"
#include "foundation/vornText.h"
#include "foundation/vornThread.h"
#include "foundation/vornXMLNode.h"
#include "trading/ledger/BetfairLedger.h"
#include "trading/ledger/BetfairLedgerDetail.h"
#include "trading/market/BetfairMarket.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/tools/QLNOrder.h"

using order_detail::RunnerHold;

struct BetfairLedger::Listed {
    BetfairOrder order;
    std::string reference;
};

namespace {

constexpr int kResolveTimeoutSeconds = 10;
// How long a written-off order is watched for a late report of its bet.
constexpr int64_t kWrittenOffKeptMs = 3600 * 1000;
// The statuses a cleared order is listed under; the exchange asks for one per call.
const char* const kClearedStatuses[] = {"SETTLED", "LAPSED", "CANCELLED", "VOIDED"};

using Listed = BetfairLedger::Listed;

std::vector<Listed> readCurrentOrders(vornXMLNode* root) {
    std::vector<Listed> listed;
    for (vornXMLNodeIterator it(root); it.cell; it++) {
        if (it.first().compare("currentOrders") != 0 || it.second() == nullptr) continue;
        Listed entry;
        vornXMLNodeIterator members(it.second());
        if (!entry.order.fromJson(members) || entry.order.betId.empty()) continue;  // also an empty list
        entry.reference = it.second()->find("customerOrderRef")->getValue();
        listed.push_back(std::move(entry));
    }
    return listed;
}

// The cleared orders of one listClearedOrders answer (a summary names the
// price asked for as "priceRequested").
void readClearedOrders(vornXMLNode* root, std::vector<Listed>& listed) {
    for (vornXMLNodeIterator it(root); it.cell; it++) {
        vornXMLNode* item = it.second();
        if (it.first().compare("clearedOrders") != 0 || item == nullptr) continue;
        Listed entry;
        entry.order.betId = item->find("betId")->getValue();
        if (entry.order.betId.empty()) continue;  // an empty list's own node
        entry.order.marketId = item->find("marketId")->getValue();
        entry.order.selectionId = item->find("selectionId")->getValue();
        entry.order.side = item->find("side")->getValue();
        entry.order.price = AsDouble(item->find("priceRequested")->getValue());
        entry.order.status = "EXECUTION_COMPLETE";
        entry.reference = item->find("customerOrderRef")->getValue();
        listed.push_back(std::move(entry));
    }
}

const Listed* findListed(const BetfairLedger::WatchedOrder& each, const QLNOrder& order,
                         const std::vector<Listed>& listed) {
    const auto found = std::find_if(listed.begin(), listed.end(), [&](const Listed& entry) {
        return entry.reference == each.reference && entry.order.marketId == each.marketId &&
               entry.order.selectionId == order.selectionId() && order.agreesWith(entry.order);
    });
    return found == listed.end() ? nullptr : &*found;
}

std::string joinedReferences(const std::vector<const BetfairLedger::WatchedOrder*>& orders) {
    std::string refs;
    for (size_t k = 0; k < orders.size(); ++k)
        refs += (k > 0 ? ", \"" : "\"") + vornJSONEscape(orders[k]->reference) + "\"";
    return refs;
}

// One listCurrentOrders or listClearedOrders call (`path`) with `body`: the
// reply's root when the exchange answered with its list `member` (empty or
// not), else null. The root lives as long as `request`.
vornXMLNode* askOrders(BetfairExchangeSeam& exchange, const char* path, const std::string& body,
                       const char* member, std::unique_ptr<vornHTTPRequest>& request) {
    bool transportOk = false;
    request =
        exchange.restCall(exchange.getUrlPrefix(0, true) + path, body, kResolveTimeoutSeconds, transportOk);
    vornXMLNode* root =
        request && transportOk && request->socket.httpStatus < 300 ? request->response.root : nullptr;
    return root == nullptr || root->find(member)->notFound() ? nullptr : root;
}

// Orders left unsettled by clients that logged out, for the next client of the account.
struct Parked {
    std::mutex lock;
    std::vector<BetfairLedger::WatchedOrder> orders;  // each with its account
};
Parked& parked() {
    static Parked* kept = new Parked;  // never freed: any client may adopt at any time
    return *kept;
}

}  // namespace

void BetfairLedger::watchOutcome(const std::string& exchangeId, const std::shared_ptr<QLNOrder>& order,
                                 const std::shared_ptr<BetfairRunner>& runner) {
    std::string reference, account;
    {
        RunnerHold hold(runner.get());
        order->setOutcomeUnknown();
        reference = order->referenceOrder();
        account = order->account();
    }
    std::lock_guard<VORNMutex> guard(watchLock);
    watched.push_back({exchangeId, reference, order, runner, vornClock::elapsedMs(), account});
}

size_t BetfairLedger::unknownOutcomesWatched() {
    std::lock_guard<VORNMutex> guard(watchLock);
    return watched.size();
}

void BetfairLedger::startOutcomeResolution() {
    adoptParkedOutcomes();
    {
        std::lock_guard<VORNMutex> guard(watchLock);
        if (watched.empty() && writtenOff.empty()) return;
    }
    if (resolving.exchange(true)) return;
    // The pass holds the client, which owns this ledger.
    std::shared_ptr<void> client = seam.hold();
    const bool started = client && vornStartThread("qln-resolve", [client, this] {
                             resolveUnknownOutcomes();
                             resolving.store(false);
                         });
    if (!started) resolving.store(false);
}

std::vector<BetfairOrder> BetfairLedger::unknownOutcomeOrders() {
    std::vector<WatchedOrder> pending;
    {
        std::lock_guard<VORNMutex> guard(watchLock);
        pending = watched;
    }
    std::vector<BetfairOrder> shown;
    for (const WatchedOrder& each : pending) {
        RunnerHold hold(each.runner.get());
        if (!each.order->isOutcomeUnknown()) continue;
        BetfairOrder order = *each.order->betfairOrder();
        order.valid = true;
        order.betId.clear();
        order.status = "PENDING";
        order.marketId = each.marketId;
        order.selectionId = each.order->selectionId();
        order.sizeRemaining = order.size;
        order.referenceOrder = each.reference;
        order.referenceStrategy = each.order->referenceStrategy();
        shown.push_back(std::move(order));
    }
    return shown;
}

void BetfairLedger::parkUnknownOutcomes() {
    std::vector<WatchedOrder> mine;
    {
        std::lock_guard<VORNMutex> guard(watchLock);
        mine.swap(watched);
    }
    const std::string account = seam.getAccountId();
    if (mine.empty()) return;
    Parked& store = parked();
    std::lock_guard<std::mutex> guard(store.lock);
    // Each waits for its own account's next session; one whose account is not
    // known is this session's.
    for (BetfairLedger::WatchedOrder& each : mine) {
        if (each.account.empty()) each.account = account;
        if (!each.account.empty()) store.orders.push_back(std::move(each));
    }
}

void BetfairLedger::adoptParkedOutcomes() {
    int64_t lastSuccess = 0;
    if (!seam.sessionHeld(lastSuccess)) return;
    const std::string account = seam.getAccountId();
    std::vector<WatchedOrder> adopted;
    {
        Parked& store = parked();
        std::lock_guard<std::mutex> guard(store.lock);
        auto others = std::stable_partition(store.orders.begin(), store.orders.end(),
                                            [&account](const WatchedOrder& each) { return each.account == account; });
        if (others == store.orders.begin()) return;
        adopted.assign(std::make_move_iterator(store.orders.begin()), std::make_move_iterator(others));
        store.orders.erase(store.orders.begin(), others);
    }
    std::lock_guard<VORNMutex> guard(watchLock);
    watched.insert(watched.end(), adopted.begin(), adopted.end());
}

bool BetfairLedger::askClearedOrders(const std::vector<const WatchedOrder*>& orders,
                                     std::vector<Listed>& listed) {
    for (const char* status : kClearedStatuses) {
        const std::string body = "{\"betStatus\": \"" + std::string(status) + "\", \"customerOrderRefs\": [" +
                                 joinedReferences(orders) + "]}";
        std::unique_ptr<vornHTTPRequest> request;
        vornXMLNode* root = askOrders(seam, "/listClearedOrders/", body, "clearedOrders", request);
        if (root == nullptr) return false;
        readClearedOrders(root, listed);
    }
    return true;
}

size_t BetfairLedger::resolveUnknownOutcomes() {
    adoptParkedOutcomes();
    std::vector<WatchedOrder> pending;
    {
        std::lock_guard<VORNMutex> guard(watchLock);
        pending = watched;
    }
    noticeLateReports();
    // Settled meanwhile (the stream reported the bet, or it failed): forgotten,
    // a bet the stream reported placed with its "Placed Order" entry.
    auto isOpen = [this](const WatchedOrder& each) {
        std::string placed;
        {
            RunnerHold hold(each.runner.get());
            if (each.order->isOutcomeUnknown()) return true;
            if (!each.order->isFailedOrder() && !each.order->betId().empty())
                placed = order_detail::describeBet(*each.order, each.runner.get());
        }
        if (!placed.empty()) seam.message("Placed Order", placed + " (Betfair's order stream reports the bet)", "blue");
        return false;
    };
    std::vector<const WatchedOrder*> open;
    std::vector<const QLNOrder*> settled;
    // Another account's listings do not hold its bets: they wait for its session.
    const std::string session = seam.getAccountId();
    for (const WatchedOrder& each : pending) {
        if (!isOpen(each))
            settled.push_back(each.order.get());
        else if (each.account.empty() || each.account == session)
            open.push_back(&each);
    }

    if (!open.empty()) {
        const std::string body =
            "{\"customerOrderRefs\": [" + joinedReferences(open) + "], \"orderProjection\": \"ALL\"}";
        const int64_t askedMs = vornClock::elapsedMs();
        std::unique_ptr<vornHTTPRequest> request;
        vornXMLNode* root = askOrders(seam, "/listCurrentOrders/", body, "currentOrders", request);
        // Only a report of the exchange settles anything.
        if (root != nullptr) {
            const std::vector<Listed> current = readCurrentOrders(root);
            const int64_t bound = unknownOutcomeBound.load();
            std::vector<const WatchedOrder*> overdue;
            for (const WatchedOrder* each : open) {
                Outcome outcome = Outcome::Open;
                std::string placed;
                if (!isOpen(*each)) {
                    outcome = Outcome::Meanwhile;
                } else {
                    RunnerHold hold(each->runner.get());
                    if (const Listed* found = findListed(*each, *each->order, current)) {
                        placed = settlePlaced(*each->order, found->order.betId, each->runner.get());
                        outcome = Outcome::Placed;
                    }
                }
                if (!placed.empty()) {
                    seam.message("Placed Order", placed + " (Betfair lists the bet)", "blue");
                    if (each->runner)
                        each->runner->closeBetsSettled({each->order}, ledger::CloseEventKind::WrittenOff,
                                                       ledger::CloseEventKind::Placed);
                }
                if (outcome != Outcome::Open)
                    settled.push_back(each->order.get());
                else if (askedMs - each->sinceMs >= bound * 1000)
                    overdue.push_back(each);
            }
            // Written off only when the cleared orders do not list it either.
            std::vector<Listed> cleared;
            if (!overdue.empty() && askClearedOrders(overdue, cleared)) {
                for (const WatchedOrder* each : overdue) {
                    if (settleOverdue(*each, cleared, bound) != Outcome::Open)
                        settled.push_back(each->order.get());
                }
            }
        }
    }

    std::lock_guard<VORNMutex> guard(watchLock);
    watched.erase(std::remove_if(watched.begin(), watched.end(),
                                 [&settled](const WatchedOrder& each) {
                                     return std::find(settled.begin(), settled.end(), each.order.get()) !=
                                            settled.end();
                                 }),
                  watched.end());
    return watched.size();
}

bool BetfairLedger::currentOrdersMatching(const std::string& marketId, const char* filter,
                                          const std::vector<std::string>& keys,
                                          std::vector<BetfairOrder>& listed) {
    listed.clear();
    const std::string exchangeId = BetfairExchangeSeam::asBetfairId(marketId);
    if (keys.empty() || !BetfairExchangeSeam::isExchangeMarketId(exchangeId)) return false;
    std::string quoted;
    for (const std::string& key : keys) quoted += (quoted.empty() ? "\"" : ", \"") + vornJSONEscape(key) + "\"";
    const std::string body = "{\"" + std::string(filter) + "\": [" + quoted + "], \"marketIds\": [\"" +
                             exchangeId + "\"], \"orderProjection\": \"ALL\"}";
    std::unique_ptr<vornHTTPRequest> request;
    vornXMLNode* root = askOrders(seam, "/listCurrentOrders/", body, "currentOrders", request);
    if (root == nullptr) return false;
    const bool byBetId = std::string(filter) == "betIds";
    for (Listed& entry : readCurrentOrders(root)) {
        const std::string& key = byBetId ? entry.order.betId : entry.reference;
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) continue;
        // The reference binds a bet the stream has not reported yet to its pre-order.
        entry.order.referenceOrder = entry.reference;
        listed.push_back(std::move(entry.order));
    }
    return true;
}

bool BetfairLedger::currentOrdersOf(const std::string& marketId, const std::vector<std::string>& betIds,
                                    std::vector<BetfairOrder>& listed) {
    return currentOrdersMatching(marketId, "betIds", betIds, listed);
}

bool BetfairLedger::currentOrdersByReference(const std::string& marketId,
                                             const std::vector<std::string>& references,
                                             std::vector<BetfairOrder>& listed) {
    return currentOrdersMatching(marketId, "customerOrderRefs", references, listed);
}

std::string BetfairLedger::settlePlaced(QLNOrder& order, const std::string& betId, const BetfairRunner* runner) {
    // The runner's lock is held by the caller.
    if (order.betId().empty()) order.betId(betId);
    order.betOrderStatus("SUCCESS");
    order.setOutcomeKnown();
    return order_detail::describeBet(order, runner);
}

BetfairLedger::Outcome BetfairLedger::settleOverdue(const WatchedOrder& each,
                                                    const std::vector<Listed>& cleared, int64_t bound) {
    std::string description;
    bool placed = false, quiet = false;
    {
        RunnerHold hold(each.runner.get());
        QLNOrder& order = *each.order;
        if (!order.isOutcomeUnknown()) return Outcome::Meanwhile;
        if (const Listed* found = findListed(each, order, cleared)) {
            description = settlePlaced(order, found->order.betId, each.runner.get());
            placed = true;
        } else {
            order.betOrderStatus("FAILURE");
            order.setFailed();
            description = order_detail::describeBet(order, each.runner.get());
            quiet = each.runner && each.runner->closeBetFailureTold(order);
        }
    }
    // Settled either way: the closes of its selection plan again (a closing
    // bet written off is placed again, at its close's pace).
    if (each.runner)
        each.runner->closeBetsSettled({each.order}, ledger::CloseEventKind::WrittenOff,
                                      placed ? ledger::CloseEventKind::Placed : ledger::CloseEventKind::WrittenOff);
    if (placed) {
        seam.message("Placed Order",
                     description +
                         " (Betfair lists the bet among its cleared orders: the market has "
                         "settled)",
                     "blue");
        return Outcome::Placed;
    }
    {
        std::lock_guard<VORNMutex> guard(watchLock);
        writtenOff.push_back(each);
        writtenOff.back().sinceMs = vornClock::elapsedMs();
    }
    if (quiet) return Outcome::WrittenOff;  // a close's retry: its close said so once
    seam.message("Failed Order",
                 description + " was not placed: Betfair does not list it " +
                     AsString(static_cast<long>(bound), 10) + " seconds after its outcome became unknown.",
                 "red");
    return Outcome::WrittenOff;
}

void BetfairLedger::noticeLateReports() {
    std::vector<WatchedOrder> late;
    const int64_t nowMs = vornClock::elapsedMs();
    {
        std::lock_guard<VORNMutex> guard(watchLock);
        std::vector<WatchedOrder> kept;
        for (WatchedOrder& each : writtenOff) {
            bool reported = false;
            {
                RunnerHold hold(each.runner.get());
                // The stream's report of the bet lists the order again (no longer failed).
                reported = !each.order->isFailedOrder();
            }
            if (reported)
                late.push_back(std::move(each));
            else if (nowMs - each.sinceMs < kWrittenOffKeptMs)
                kept.push_back(std::move(each));
        }
        writtenOff.swap(kept);
    }
    for (const WatchedOrder& each : late) {
        std::string description;
        {
            RunnerHold hold(each.runner.get());
            description = order_detail::describeBet(*each.order, each.runner.get());
        }
        seam.message("Bet Reported After All",
                     description +
                         " was written off as not placed, but Betfair's order stream now reports it: "
                         "the bet stands and is shown again. Please check your position.",
                     "red");
    }
}

size_t BetfairLedger::settleTakenBets(const std::string& exchangeId, const std::vector<std::string>& betIds) {
    if (betIds.empty()) return 0;
    std::vector<BetfairOrder> listed;
    currentOrdersOf(exchangeId, betIds, listed);
    std::shared_ptr<BetfairMarket> market = seam.getBetfairMarket(exchangeId);
    BetfairMarketBook* book = market ? market->getMarketBook() : nullptr;
    size_t settled = 0;
    for (const std::string& id : betIds) {
        const auto found = std::find_if(listed.begin(), listed.end(),
                                        [&](const BetfairOrder& order) { return order.betId == id; });
        if (found != listed.end() && book != nullptr && book->applyListedOrder(*found)) {
            ++settled;
            seam.message("Cancel Order",
                         "Bet " + id + " was no longer open to cancel: Betfair lists it as matched " +
                             AsBetSize(found->sizeMatched) + ", lapsed " + AsBetSize(found->sizeLapsed) +
                             ", cancelled " + AsBetSize(found->sizeCancelled) + ".",
                         "red");
            continue;
        }
        seam.message("Cancel Order",
                     "Bet " + id +
                         " was no longer open to cancel, and Betfair does not list it now: whether it "
                         "matched or lapsed is not known until the order stream reports it. Please "
                         "proceed with caution.",
                     "red");
    }
    return settled;
}
