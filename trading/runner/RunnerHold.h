// The runner lookups and lock holds that the runner's own sources and the
// order ledger share: a runner of a market book by selection, a bet's
// description as the message log gives it, and a scoped hold on one runner's
// lock or on two runners' locks in a fixed order.
//
// Lock notes: runnerOf takes the book's runner lock inside the book's call;
// RunnerHold takes only the runner's lock, RunnerPairHold two runners' locks
// in address order. None is held when a lookup returns.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "trading/market/BetfairMarketBook.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/tools/QLNOrder.h"

namespace order_detail {

// The message log's description of `order` on `runner` (null: none known),
// the runner and market named as the catalogue names them. runnerLock of
// `runner` held.
inline std::string describeBet(const QLNOrder& order, const BetfairRunner* runner) {
    return order.asBetDescription(runner ? runner->betPlace : std::string());
}

// The runner of a selection in `book` (null book or no such runner: null).
inline std::shared_ptr<BetfairRunner> runnerOf(BetfairMarketBook* book, const std::string& selectionId) {
    return book ? book->runnerFromId(selectionId) : nullptr;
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

// Holds two runners' locks (a null one skipped) in one fixed order, by
// address, so two threads holding the same pair never wait on each other: a
// paired hedge's duty reads both runners as one picture.
class RunnerPairHold {
public:
    RunnerPairHold(BetfairRunner* one, BetfairRunner* two)
        : first(std::less<BetfairRunner*>()(two, one) ? two : one),
          second(std::less<BetfairRunner*>()(two, one) ? one : two) {}

private:
    RunnerHold first, second;
};

}  // namespace order_detail
