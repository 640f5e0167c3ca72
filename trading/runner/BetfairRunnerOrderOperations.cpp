/*
 * Keeps one process-wide set of order operations and a count of orders not sent. install replaces
 * the shared pointer and current copies it out under the same mutex, so a caller's copy stays
 * alive after a later install or removal. reportUnsent raises the atomic count before it looks for
 * a client, so the count grows even when nothing can be logged.
 */
#include "trading/runner/BetfairRunnerOrderOperations.h"

#include <atomic>
#include <mutex>

#include "exchange/client/BetfairExchangeSeam.h"

namespace {

struct Installed {
    std::mutex mutex;
    std::shared_ptr<const BetfairRunnerOrderOperations> operations;
};

// Never destroyed: automation threads may still ask while the process exits.
Installed& installed() {
    static Installed* holder = new Installed();
    return *holder;
}

// Only reportUnsent raises it, and nothing resets it.
std::atomic<uint64_t> unsentCount{0};

}  // namespace

void BetfairRunnerOrderOperations::install(std::shared_ptr<const BetfairRunnerOrderOperations> operations) {
    Installed& holder = installed();
    std::lock_guard<std::mutex> guard(holder.mutex);
    holder.operations = std::move(operations);
}

std::shared_ptr<const BetfairRunnerOrderOperations> BetfairRunnerOrderOperations::current() {
    Installed& holder = installed();
    std::lock_guard<std::mutex> guard(holder.mutex);
    return holder.operations;
}

uint64_t BetfairRunnerOrderOperations::unsentOrders() {
    return unsentCount.load();
}

void BetfairRunnerOrderOperations::reportUnsent(const std::string& what) {
    unsentCount.fetch_add(1);
    if (std::shared_ptr<BetfairExchangeSeam> client = BetfairExchangeSeam::current())
        client->message("Automation", what + " not sent: order operations unavailable.", "red");
}
