// The runner's views of its open bets: a long day's finished bets leave the
// walks of every poll and report (their exchange copies, their matches kept
// as sums; their tool orders once their rows have been shown, and from the
// armed stops' walk once their stop is off or done), so what a poll costs
// follows the bets still open and the rows still shown.
//
// A retired copy never changes: the stream's later reports of a bet done
// leave its copy as it is (BetfairMarketBook's updateCopy), the index repair
// of a poll reads only the copies it walks, and a retired copy is the one
// copy of its bet, so no repair meets it. The one fact about it that changes
// is whether the stream covers it: a finished copy that matched retires only
// once covered (what the totals do not cover is counted beyond them), and a
// listing that takes the cover away puts it back in the view
// (uncoverByListing).
#include <algorithm>
#include <map>
#include <string>

#include "foundation/vornCents.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/BetfairRunnerInternal.h"
#include "trading/tools/QLNBetState.h"

using vorn_cents::ToCents;

namespace {

bool finished(const BetfairRunner& runner, const BetfairOrder& copy) {
    if (!copy.valid || copy.betId.empty() || !copy.hasNothingOpen() || copy.sizeRemaining != 0) return false;
    // A match the stream's totals do not cover counts beyond them: walked.
    if (copy.matchedCents() != 0 && !runner.streamCovered.count(copy.betId)) return false;
    const auto indexed = runner.orderMap.find(copy.betId);
    return indexed != runner.orderMap.end() && indexed->second == &copy;
}

}  // namespace

void BetfairRunner::forgetCopiesLocked() const {
    openCopies.clear();
    copiesSeen = 0;
    retiredCopies.clear();
    retiredMatchedAt.clear();
    retiredMatchedBack = retiredMatchedLay = 0;
}

const std::vector<BetfairOrder*>& BetfairRunner::openCopiesLocked() const {
    // `orders` emptied behind the view's back: nothing of the view stands.
    if (orders.size() < copiesSeen) forgetCopiesLocked();
    for (; copiesSeen < orders.size(); ++copiesSeen)
        if (orders[copiesSeen]) openCopies.push_back(orders[copiesSeen].get());
    return openCopies;
}

void BetfairRunner::retireFinishedCopiesLocked() {
    const std::vector<BetfairOrder*>& view = openCopiesLocked();
    if (std::none_of(view.begin(), view.end(), [this](const BetfairOrder* copy) { return finished(*this, *copy); }))
        return;
    // The one copy of its bet in the view (retired bets have no other copy).
    std::map<std::string, int> copiesOfBet;
    for (const BetfairOrder* copy : view) ++copiesOfBet[copy->betId];
    std::vector<BetfairOrder*> kept;
    kept.reserve(view.size());
    for (BetfairOrder* copy : view) {
        if (!finished(*this, *copy) || copiesOfBet[copy->betId] != 1) {
            kept.push_back(copy);
            continue;
        }
        const bool back = runner_detail::isBackSide(copy->side);
        const int64_t matched = copy->matchedCents();
        (back ? retiredMatchedBack : retiredMatchedLay) += matched;
        retiredMatchedAt[{back, ToCents(copy->price)}] += matched;
        retiredCopies.insert(copy);
    }
    openCopies.swap(kept);
}

void BetfairRunner::uncoverByListing(const std::string& betId) {
    streamCovered.erase(betId);
    const auto indexed = orderMap.find(betId);
    if (indexed == orderMap.end() || !indexed->second || !retiredCopies.erase(indexed->second)) return;
    BetfairOrder* copy = indexed->second;
    const bool back = runner_detail::isBackSide(copy->side);
    const int64_t matched = copy->matchedCents();
    (back ? retiredMatchedBack : retiredMatchedLay) -= matched;
    const auto at = retiredMatchedAt.find({back, ToCents(copy->price)});
    if (at != retiredMatchedAt.end() && (at->second -= matched) == 0) retiredMatchedAt.erase(at);
    openCopiesLocked();
    openCopies.push_back(copy);
}

int64_t BetfairRunner::retiredMatchedCents(bool back, int64_t at) const {
    openCopiesLocked();
    if (at < 0) return back ? retiredMatchedBack : retiredMatchedLay;
    const auto found = retiredMatchedAt.find({back, at});
    return found == retiredMatchedAt.end() ? 0 : found->second;
}

bool BetfairRunner::rowGone(const QLNOrder& order, int64_t rowsShownFromMs) {
    return order.closedInDelta() && order.closedMs() < rowsShownFromMs;
}

void BetfairRunner::forgetToolRowsLocked() {
    toolRows.clear();
    toolRowsSeen = 0;
    stopTools.clear();
    stopToolsSeen = 0;
}

const BetfairRunner::OrderList& BetfairRunner::toolRowsLocked(int64_t rowsShownFromMs) {
    if (toolOrders.size() < toolRowsSeen) forgetToolRowsLocked();
    for (; toolRowsSeen < toolOrders.size(); ++toolRowsSeen)
        if (toolOrders[toolRowsSeen]) toolRows.push_back(toolOrders[toolRowsSeen]);
    toolRows.erase(std::remove_if(toolRows.begin(), toolRows.end(),
                                  [rowsShownFromMs](const OrderRef& tool) {
                                      return isDoneBetState(tool->betState()) && rowGone(*tool, rowsShownFromMs);
                                  }),
                   toolRows.end());
    return toolRows;
}

const BetfairRunner::OrderList& BetfairRunner::stopToolsLocked() {
    const uint64_t filed = closeBook->stopsFiled();
    if (toolOrders.size() < stopToolsSeen || filed != stopToolsFiled) {
        stopTools.clear();
        stopToolsSeen = 0;
        stopToolsFiled = filed;
    }
    for (; stopToolsSeen < toolOrders.size(); ++stopToolsSeen)
        if (toolOrders[stopToolsSeen]) stopTools.push_back(toolOrders[stopToolsSeen]);
    stopTools.erase(std::remove_if(stopTools.begin(), stopTools.end(),
                                   [this](const OrderRef& tool) {
                                       const StopStage stage = stopStage(*tool);
                                       return stage == StopStage::Off || stage == StopStage::Done;
                                   }),
                    stopTools.end());
    return stopTools;
}
