// Small helpers shared by the sources of the exchange client's order half
// (BetfairNGPlace.cpp, BetfairNGCancel.cpp, ...): the plain success reply,
// runner and tool-order lookups in a market book, and a scoped hold on a
// runner's lock for writing tool-order fields.
//
// Lock notes: the lookups take the book's runner lock or bet-index lock inside
// the book's own calls and the runner's lock inside betFromId, one at a time;
// RunnerHold takes only the runner's lock. None is held when they return.
#pragma once

#include <memory>
#include <string>

#include "trading/market/BetfairMarketBook.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/tools/QLNOrder.h"

namespace order_detail {

// The reply of every order request that is taken and done on a thread.
inline const char* const kSuccessReply = "{ \"respCode\": 0, \"respMsg\": \"Success\" }";

// The runner of a selection in `book` (null book or no such runner: null).
inline std::shared_ptr<BetfairRunner> runnerOf(BetfairMarketBook* book, const std::string& selectionId) {
    return book ? book->runnerFromId(selectionId) : nullptr;
}

// Resolves a bet id (or customer order reference) through the book's bet index
// to its runner and that runner's tool order; null when either step finds none.
inline std::shared_ptr<QLNOrder> resolveBet(BetfairMarketBook* book, const std::string& id,
                                            std::shared_ptr<BetfairRunner>& runner) {
    runner = book && !id.empty() ? book->runnerFromBetId(id) : nullptr;
    return runner ? runner->betFromId(id) : nullptr;
}

// Holds a runner's lock (nothing for a null runner) while a tool order's fields
// are read or written, so the order stream never reconciles half a write.
class RunnerHold {
public:
    explicit RunnerHold(BetfairRunner* held) : runner(held) {
        if (runner) runner->runnerLock.lock();
    }
    ~RunnerHold() {
        if (runner) runner->runnerLock.unlock();
    }
    RunnerHold(const RunnerHold&) = delete;
    RunnerHold& operator=(const RunnerHold&) = delete;

private:
    BetfairRunner* const runner;
};

}  // namespace order_detail
