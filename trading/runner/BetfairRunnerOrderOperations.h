// BetfairRunnerOrderOperations: the exchange order operations that a runner's
// automation calls (placing take-profit, stop-loss and stop-entry orders,
// cancelling the unmatched part of a stopped bet, asking how bets whose cancel
// is unknown stand), as four replaceable function slots. The order ledger
// (BetfairLedger) fills them with its placeOrders, placeOrdersBG and
// cancelOrders and installs them once; tests install recorders to observe
// what the automation would send.
//
// While no operations are installed, or a slot is empty, the automation makes
// no order for that call: it adds a red "Automation" line to the exchange
// client's message log (when a client exists) saying which order was not sent,
// and counts it in unsentOrders(). Nothing pretends to place an order.
//
// Ownership: installed operations are held by std::shared_ptr; every
// automation job takes its own hold on the set current when it is made, so
// replacing them while a job runs is safe. The slots are called on the
// automation's worker threads (BetfairRunnerWorkers), several at once, and must
// be safe for that.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "exchange/model/BetfairExecutionReports.h"
#include "trading/close/Close.h"
#include "exchange/model/BetfairOrder.h"

class QLNOrder;

struct BetfairRunnerOrderOperations {
    using OrderList = std::vector<std::shared_ptr<QLNOrder>>;

    // One synchronous placeOrders call for `orders` of market `marketId` (the
    // exchange form), on the calling thread; writes bet id, status and error code
    // into each order. The take-profit job calls it.
    std::function<void(const std::string& marketId, const OrderList& orders)> placeOrders;
    // The body of a placement: registers each order with its runner
    // (addPreOrder) and then places them all. The runner runs it as a worker job
    // of its own for stop-loss and stop-entry orders.
    std::function<void(const std::string& marketId, const OrderList& orders)> placeOrdersBG;
    // One synchronous cancelOrders call for the bet ids joined by ","; the
    // exchange's report, or null when the call could not be made or nothing came
    // back; a FAILURE report with the error code NO_SESSION when the client
    // held no session to send it with.
    std::function<std::unique_ptr<BetfairCancelExecutionReport>(const std::string& marketId,
                                                                const std::string& betIds)>
        cancelOrders;
    // One synchronous listCurrentOrders call for the bet ids of market
    // `marketId`: the bets the exchange lists, into `listed`; false when no
    // answer of the exchange came (nothing is known then).
    std::function<bool(const std::string& marketId, const std::vector<std::string>& betIds,
                       std::vector<BetfairOrder>& listed)>
        listCurrentOrders;
    // The same for the bets placed with the customer order references
    // `references` (a placement whose outcome is unknown has no bet id).
    std::function<bool(const std::string& marketId, const std::vector<std::string>& references,
                       std::vector<BetfairOrder>& listed)>
        listCurrentOrdersByReference;

    // Market `marketId` as the closes meet it now, before any order is made
    // for it: its status as the stream gives it (open, suspended, inactive,
    // closed), or not open in the program. Empty slot: open.
    std::function<ledger::MarketState(const std::string& marketId)> marketState;
    // The client holds a session now. Empty slot: held.
    std::function<bool()> sessionHeld;

    // Installs `operations` for every runner (null removes them).
    static void install(std::shared_ptr<const BetfairRunnerOrderOperations> operations);
    // The installed operations, or null.
    static std::shared_ptr<const BetfairRunnerOrderOperations> current();
    // Automation orders and cancels not sent because no operation was installed,
    // since the process started.
    static uint64_t unsentOrders();
    // Records one order or cancel not sent for want of an operation: counts it
    // and tells the user through the exchange client's message log.
    static void reportUnsent(const std::string& what);
};
