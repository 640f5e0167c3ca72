// Orders whose placement outcome is unknown, until they are settled: the order
// stream reports the bet, or the exchange is asked for current orders with the
// order's customer order reference. Listed there (same market, selection, side
// and price): the bet stands and its bet id is taken. Not listed by an answer
// asked for once the bound has passed since the outcome became unknown: the bet
// was not placed, the order is failed (it leaves the ladder and the pages) and a
// red "Failed Order" entry says so. A call that fails settles nothing; the next
// pass asks again. A bet that the stream reports after all is listed again
// (QLNOrder::setBetfairOrder).
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "exchange/client/BetfairNG.h"
#include "exchange/client/BetfairNGOrderDetail.h"
#include "exchange/model/BetfairOrder.h"
#include "foundation/vornClock.h"
#include "foundation/vornHTTPRequest.h"
#include "foundation/vornText.h"
#include "foundation/vornThread.h"
#include "foundation/vornXMLNode.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/tools/QLNOrder.h"

using order_detail::RunnerHold;

namespace {

constexpr int kResolveTimeoutSeconds = 10;

// A current order of the exchange with its customer order reference.
struct Listed {
    BetfairOrder order;
    std::string reference;
};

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

// Settles one watched order by the exchange's list when the list has it, or
// when the bound has passed; true when settled (also when it was meanwhile).
bool settleWatched(QLNMessageLog& log, const BetfairNG::WatchedOrder& each, const std::vector<Listed>& listed,
                   bool boundPassed, int64_t bound) {
    std::string description;
    bool placed = false;
    {
        RunnerHold hold(each.runner.get());
        QLNOrder& order = *each.order;
        if (!order.isOutcomeUnknown()) return true;
        const auto found = std::find_if(listed.begin(), listed.end(), [&](const Listed& entry) {
            return entry.reference == each.reference && entry.order.marketId == each.marketId &&
                   entry.order.selectionId == order.selectionId() && order.agreesWith(entry.order);
        });
        if (found != listed.end()) {
            placed = true;
            if (order.betId().empty()) order.betId(found->order.betId);
            order.betOrderStatus("SUCCESS");
            order.setOutcomeKnown();
        } else if (boundPassed) {
            order.betOrderStatus("FAILURE");
            order.setFailed();
        } else {
            return false;
        }
        description = order.asBetDescription();
    }
    if (placed) {
        log.addMessage("Placed Order", description + " (Betfair lists the bet)", "blue");
    } else {
        log.addMessage("Failed Order",
                       description + " was not placed: Betfair does not list it " +
                           AsString(static_cast<long>(bound), 10) + " seconds after its outcome became unknown.",
                       "red");
    }
    return true;
}

}  // namespace

void BetfairNG::watchOutcome(const std::string& exchangeId, const std::shared_ptr<QLNOrder>& order,
                             const std::shared_ptr<BetfairRunner>& runner) {
    std::string reference;
    {
        RunnerHold hold(runner.get());
        order->setOutcomeUnknown();
        reference = order->referenceOrder();
    }
    std::lock_guard<VORNMutex> guard(watchLock);
    watched.push_back({exchangeId, reference, order, runner, vornClock::now()});
}

size_t BetfairNG::unknownOutcomesWatched() {
    std::lock_guard<VORNMutex> guard(watchLock);
    return watched.size();
}

void BetfairNG::startOutcomeResolution() {
    if (unknownOutcomesWatched() == 0 || resolving.exchange(true)) return;
    std::shared_ptr<BetfairNG> client = self.lock();
    const bool started = client && vornStartThread("qln-resolve", [client] {
                             client->resolveUnknownOutcomes();
                             client->resolving.store(false);
                         });
    if (!started) resolving.store(false);
}

size_t BetfairNG::resolveUnknownOutcomes() {
    std::vector<WatchedOrder> pending;
    {
        std::lock_guard<VORNMutex> guard(watchLock);
        pending = watched;
    }
    // Settled meanwhile (the stream reported the bet, or it failed): forgotten.
    std::vector<const WatchedOrder*> open;
    std::vector<const QLNOrder*> settled;
    for (const WatchedOrder& each : pending) {
        RunnerHold hold(each.runner.get());
        if (each.order->isOutcomeUnknown())
            open.push_back(&each);
        else
            settled.push_back(each.order.get());
    }

    if (!open.empty()) {
        std::string body = "{\"customerOrderRefs\": [";
        for (size_t k = 0; k < open.size(); ++k)
            body += (k > 0 ? ", \"" : "\"") + vornJSONEscape(open[k]->reference) + "\"";
        body += "], \"orderProjection\": \"ALL\"}";
        const int64_t asked = vornClock::now();
        bool transportOk = false;
        std::unique_ptr<vornHTTPRequest> request =
            restCall(getUrlPrefix(0, true) + "/listCurrentOrders/", body, kResolveTimeoutSeconds, transportOk);
        vornXMLNode* root = request && transportOk && request->socket.httpStatus < 300
                                ? request->response.root
                                : nullptr;
        // Only a report of the exchange settles anything.
        if (root != nullptr && !root->find("currentOrders")->notFound()) {
            const std::vector<Listed> listed = readCurrentOrders(root);
            const int64_t bound = unknownOutcomeBound.load();
            for (const WatchedOrder* each : open) {
                if (settleWatched(messageLog, *each, listed, asked - each->since >= bound, bound))
                    settled.push_back(each->order.get());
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

