// The order half's shared parts: customer order references, the bet-size
// restriction table, the launcher of order threads, the customerRef of each
// placeOrders request, and the operations the runners' automation calls.
#include <mutex>
#include <random>

#include "exchange/client/BetfairNG.h"
#include "foundation/vornText.h"
#include "foundation/vornThread.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"
#include "trading/runner/BetfairRunnerOrderOperations.h"
#include "trading/tools/QLNOrder.h"

std::string BetfairNG::genBetRef() {
    mainMutex.lock();
    const int32_t reference = ++betRefCounter;
    mainMutex.unlock();
    return "QLN" + AsString(reference, 10);
}

void BetfairNG::setPriceRestrictions(vornXMLDoc* document) {
    vornXMLNodeIterator members(document ? document->root : nullptr);
    betRestrictions.fromJson(members);
}

bool BetfairNG::startOrderThread(const char* name, std::function<void(BetfairNG&)> body) {
    orderThreads.fetch_add(1);
    std::shared_ptr<BetfairNG> client = self.lock();
    if (client) {
        client->orderThreadsLive.fetch_add(1);
        const bool started = vornStartThread(name, [client, body] {
            body(*client);
            client->orderThreadsLive.fetch_sub(1);
        });
        if (started) return true;
        orderThreadsLive.fetch_sub(1);
    }
    // No thread can hold this client safely (or none could be started): the work
    // is done here rather than dropped, so no bet or cancellation is lost.
    body(*this);
    return false;
}

std::string BetfairNG::makeCustomerRefPrefix() {
    // 48 random bits: two clients (or two runs of the program) within the
    // exchange's de-duplication window never share a customerRef, so no request
    // of one is ever taken for a repeat of the other's.
    std::random_device device;
    std::mt19937_64 generator((uint64_t(device()) << 32) ^ device());
    const uint64_t bits = generator() & 0xFFFFFFFFFFFFull;
    return "QLN" + vornFormat("%012llx", static_cast<unsigned long long>(bits));
}

std::string BetfairNG::nextCustomerRef() {
    // At most 3 + 12 + 1 + 10 characters: within the exchange's 32.
    return customerRefPrefix + "-" + AsString(static_cast<long>(customerRefCounter.fetch_add(1) + 1), 10);
}

void BetfairNG::installOrderOperations() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        auto operations = std::make_shared<BetfairRunnerOrderOperations>();
        operations->placeOrders = [](const std::string& marketId, const OrderList& orders) {
            std::shared_ptr<BetfairNG> client = current();
            if (!client) {
                BetfairRunnerOrderOperations::reportUnsent("Order for market " + marketId);
                return;
            }
            int result = 0;
            int second = 0;
            client->placeOrders(marketId, orders, result, second);
        };
        operations->placeOrdersBG = [](const std::string& marketId, const OrderList& orders) {
            std::shared_ptr<BetfairNG> client = current();
            if (!client) {
                BetfairRunnerOrderOperations::reportUnsent("Order for market " + marketId);
                return;
            }
            client->placeOrdersBG(marketId, orders);
        };
        operations->cancelOrders =
            [](const std::string& marketId,
               const std::string& betIds) -> std::unique_ptr<BetfairCancelExecutionReport> {
            std::shared_ptr<BetfairNG> client = current();
            if (!client) {
                BetfairRunnerOrderOperations::reportUnsent("Cancel of " + betIds);
                return nullptr;
            }
            int result = 0;
            return client->cancelOrders(marketId, betIds, result);
        };
        BetfairRunnerOrderOperations::install(operations);
    });
}
