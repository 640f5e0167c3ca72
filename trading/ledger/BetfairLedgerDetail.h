// Small helpers shared by the sources of the order ledger
// (BetfairLedgerPlace.cpp, BetfairLedgerCancel.cpp, ...): the plain success reply, the
// walk over a page request's items and the bet lookups in a market book; the
// runner lookups and holds it shares with the runner are RunnerHold.h's.
//
// Lock notes: the lookups take the book's runner lock or bet-index lock inside
// the book's own calls and the runner's lock inside betFromId, one at a time.
// None is held when they return.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/vornText.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/RunnerHold.h"
#include "trading/tools/QLNOrder.h"

namespace order_detail {

// The reply of every order request that is taken and done on a thread.
inline const char* const kSuccessReply = "{ \"respCode\": 0, \"respMsg\": \"Success\" }";

// Calls `read(item)` for every member named `itemName` of the request document's
// root ("bets" of most requests, "betMove" of the re-pricing), in document order.
template <typename Read>
void forEachRequestItem(vornXMLDoc& document, const char* itemName, Read read) {
    for (vornXMLNodeIterator items(document.root); items.cell != nullptr; items++) {
        vornXMLNode* item = items.second();
        if (item != nullptr && items.first().compare(itemName) == 0) read(item);
    }
}

// Resolves a bet id (or customer order reference) through the book's bet index
// to its runner and that runner's tool order; null when either step finds none.
inline std::shared_ptr<QLNOrder> resolveBet(BetfairMarketBook* book, const std::string& id,
                                            std::shared_ptr<BetfairRunner>& runner) {
    runner = book && !id.empty() ? book->runnerFromBetId(id) : nullptr;
    return runner ? runner->betFromId(id) : nullptr;
}

// resolveBet, and for a bet the placeOrders reply acknowledged but the order
// stream has not reported yet, the pre-order with that bet id on a runner of
// the book. Takes the book's runner lock, then each runner's lock in turn.
// Under the book's runner lock each runner's reported bets are asked again:
// the stream files a report under that lock, so one it filed after the index
// was read (the bet moved from the sent ones to the reported) is found there.
inline std::shared_ptr<QLNOrder> resolveLiveBet(BetfairMarketBook* book, const std::string& id,
                                                std::shared_ptr<BetfairRunner>& runner) {
    std::shared_ptr<QLNOrder> order = resolveBet(book, id, runner);
    if (order || book == nullptr || id.empty()) return order;
    std::lock_guard<VORNRecursiveMutex> guard(book->runnersLock);
    for (const std::shared_ptr<BetfairRunner>& each : book->runners) {
        if (!each) continue;
        if ((order = each->liveBet(id))) {
            runner = each;
            return order;
        }
    }
    runner = nullptr;
    return nullptr;
}

// The market's status when the stream says it is not open for betting
// (SUSPENDED, CLOSED, INACTIVE, ...); empty while it is open, and while no
// status is known yet (the exchange then decides).
inline std::string closedForBetting(BetfairMarketBook* book) {
    if (book == nullptr) return std::string();
    const std::string status = book->getStatus();
    return status.empty() || status == "OPEN" || status == "ACTIVE" ? std::string() : status;
}

// A failure reply of the pages' order requests with `text` as its message.
inline std::string failureReply(const std::string& text) {
    return "{ \"respCode\": -1001, \"respMsg\": \"" + vornJSONEscape(text) + "\" }";
}

// Why order work was not done: no order worker could take it (BetfairOrderWorkers).
inline const char* const kNoOrderWorker =
    "all of its order workers are busy or none could be started, so nothing was sent";

// The pages' reply when no order worker could take the work for `what`.
inline std::string noWorkerReply(const std::string& what) {
    return failureReply("Quillon could not send " + what + " to Betfair: " + kNoOrderWorker + " (see the messages).");
}

}  // namespace order_detail
