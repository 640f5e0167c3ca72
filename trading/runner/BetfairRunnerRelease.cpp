// A closed market whose bets are all done keeps none of their records: the
// exchange reports nothing more of them, and nothing on the runner can act on
// them again, so a long day's memory follows the markets still open.
#include <map>
#include <set>
#include <string>
#include <utility>

#include "trading/runner/BetfairRunner.h"

namespace {

// Empties a container and gives its storage back (clear() keeps a vector's).
template <typename Container>
void release(Container& container) {
    Container().swap(container);
}

}  // namespace

bool BetfairRunner::everyBetDoneLocked() const {
    for (const OrderRef& tool : toolOrders)
        if (tool && tool->betfairOrderSet() && !tool->betfairOrder()->isClosed()) return false;
    for (const OrderRef& waiting : preOrders) {
        if (!waiting || waiting->isFailedOrder()) continue;
        if (!waiting->betfairOrderSet() || !waiting->betfairOrder()->isClosed()) return false;
    }
    return closeBook->hedgesOf(selectionId()).empty() && queuedTakeProfits.empty() && !closeBook->passRunning(selectionId()) &&
           !closingRepriceUnderWay() && !closeBook->cancelSending(selectionId());
}

size_t BetfairRunner::releaseBetsLocked() {
    const size_t dropped = toolOrders.size() + preOrders.size();
    release(orderMap);
    release(orders);
    forgetCopiesLocked();
    release(views.openCopies);
    release(views.retiredCopies);
    release(views.retiredMatchedAt);
    release(preOrderMap);
    release(preOrders);
    release(toolMap);
    release(toolOrders);
    forgetToolRowsLocked();
    release(views.toolRows);
    release(views.stopTools);
    release(streamCovered);
    closeBook->forget(selectionId());
    return dropped;
}
