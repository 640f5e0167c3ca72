// The ledger's shared parts: customer order references, the hand-off of
// order work to the order workers, the customerRef of each placeOrders request, and the
// operations the runners' automation calls.
#include <mutex>
#include <random>

#include "foundation/vornText.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"
#include "trading/ledger/BetfairLedger.h"
#include "trading/ledger/BetfairLedgerDetail.h"
#include "trading/runner/BetfairOrderWorkers.h"
#include "trading/market/BetfairMarket.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/runner/BetfairRunnerOrderOperations.h"
#include "trading/tools/QLNOrder.h"

BetfairLedger::BetfairLedger(BetfairExchangeSeam& exchange) : seam(exchange) {}

std::string BetfairLedger::genBetRef() {
    int32_t reference = 0;
    {
        std::lock_guard<VORNRecursiveMutex> guard(refLock);
        reference = ++betRefCounter;
    }
    // Letters and digits only: the prefix has a fixed length, so no two
    // counters of one prefix give the same text.
    return customerRefPrefix + AsString(reference, 10);
}

uint64_t BetfairLedger::postOrderWork(const std::string& key, std::function<void(BetfairLedger&)> body,
                                     BetfairOrderWorkers::Priority priority) {
    // The work holds the client, which owns this ledger. It counts as running
    // from here until it has run, or was taken back or dropped unrun.
    std::shared_ptr<void> client = seam.hold();
    if (!client) return 0;
    orderThreadsLive.fetch_add(1);
    std::shared_ptr<void> pending(static_cast<void*>(nullptr),
                                  [client, this](void*) { orderThreadsLive.fetch_sub(1); });
    const uint64_t ticket =
        BetfairOrderWorkers::instance().post(key, [pending, this, body] { body(*this); }, priority);
    if (ticket != 0) orderThreads.fetch_add(1);
    return ticket;
}

uint64_t BetfairLedger::startOrderThread(const std::string& what, const std::string& marketId,
                                        std::function<void(BetfairLedger&)> body) {
    const uint64_t ticket = postOrderWork(BetfairExchangeSeam::asBetfairId(marketId), std::move(body),
                                          BetfairOrderWorkers::Priority::Routine);
    if (ticket == 0) {
        // Never on the caller's thread (a page's request, the loop): nothing is sent.
        seam.message("Order Workers",
                     "Quillon did not send " + what + " to Betfair: " + order_detail::kNoOrderWorker + ".",
                     "red");
    }
    return ticket;
}

std::string BetfairLedger::makeCustomerRefPrefix() {
    // 48 random bits: two clients (two runs, two logins, two copies of the
    // program) never share a customerRef or a customer order reference, so no
    // request of one is taken for a repeat of the other's, and the order stream
    // never takes one's bet for the other's.
    std::random_device device;
    std::mt19937_64 generator((uint64_t(device()) << 32) ^ device());
    const uint64_t bits = generator() & 0xFFFFFFFFFFFFull;
    return "QLN" + vornFormat("%012llx", static_cast<unsigned long long>(bits));
}

std::string BetfairLedger::nextCustomerRef() {
    // At most 3 + 12 + 1 + 10 characters: within the exchange's 32.
    return customerRefPrefix + "-" + AsString(static_cast<long>(customerRefCounter.fetch_add(1) + 1), 10);
}

void BetfairLedger::installOrderOperations() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        auto operations = std::make_shared<BetfairRunnerOrderOperations>();
        operations->placeOrders = [](const std::string& marketId, const OrderList& orders) {
            std::shared_ptr<BetfairExchangeSeam> client = BetfairExchangeSeam::current();
            if (!client) {
                BetfairRunnerOrderOperations::reportUnsent("Order for market " + marketId);
                return;
            }
            PlaceStatus status = PlaceStatus::NothingToSend;
            client->ledger().placeOrders(marketId, orders, status);
        };
        operations->placeOrdersBG = [](const std::string& marketId, const OrderList& orders) {
            std::shared_ptr<BetfairExchangeSeam> client = BetfairExchangeSeam::current();
            if (!client) {
                BetfairRunnerOrderOperations::reportUnsent("Order for market " + marketId);
                return;
            }
            client->ledger().placeOrdersBG(marketId, orders);
        };
        operations->cancelOrders =
            [](const std::string& marketId,
               const std::string& betIds) -> std::unique_ptr<BetfairCancelExecutionReport> {
            std::shared_ptr<BetfairExchangeSeam> client = BetfairExchangeSeam::current();
            if (!client) {
                BetfairRunnerOrderOperations::reportUnsent("Cancel of " + betIds);
                return nullptr;
            }
            int result = 0;
            std::unique_ptr<BetfairCancelExecutionReport> report =
                client->ledger().cancelOrders(marketId, betIds, result);
            if (result == -1) {
                // Not sent for want of a session: the refusal says so, and a
                // closing duty waits for the next login.
                report = std::make_unique<BetfairCancelExecutionReport>();
                report->status = "FAILURE";
                report->errorCode = "NO_SESSION";
            }
            return report;
        };
        operations->listCurrentOrders = [](const std::string& marketId,
                                           const std::vector<std::string>& betIds,
                                           std::vector<BetfairOrder>& listed) {
            std::shared_ptr<BetfairExchangeSeam> client = BetfairExchangeSeam::current();
            return client && client->ledger().currentOrdersOf(marketId, betIds, listed);
        };
        operations->listCurrentOrdersByReference = [](const std::string& marketId,
                                                      const std::vector<std::string>& references,
                                                      std::vector<BetfairOrder>& listed) {
            std::shared_ptr<BetfairExchangeSeam> client = BetfairExchangeSeam::current();
            return client && client->ledger().currentOrdersByReference(marketId, references, listed);
        };
        operations->sessionHeld = [] {
            std::shared_ptr<BetfairExchangeSeam> client = BetfairExchangeSeam::current();
            return client && client->isLoggedIn();
        };
        operations->marketState = [](const std::string& marketId) {
            std::shared_ptr<BetfairExchangeSeam> client = BetfairExchangeSeam::current();
            std::shared_ptr<BetfairMarket> market = client ? client->getBetfairMarket(marketId) : nullptr;
            if (!market) return ledger::MarketState::NotOpenHere;
            BetfairMarketBook* book = market->getMarketBook();
            return book ? BetfairMarketBook::marketStateOf(book->getStatus()) : ledger::MarketState::Open;
        };
        BetfairRunnerOrderOperations::install(operations);
    });
}
