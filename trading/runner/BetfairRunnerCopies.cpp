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
    views.openCopies.clear();
    views.copiesSeen = 0;
    views.retiredCopies.clear();
    views.retiredMatchedAt.clear();
    views.retiredMatchedBack = views.retiredMatchedLay = 0;
}

const std::vector<BetfairOrder*>& BetfairRunner::openCopiesLocked() const {
    // `orders` emptied behind the view's back: nothing of the view stands.
    if (orders.size() < views.copiesSeen) forgetCopiesLocked();
    for (; views.copiesSeen < orders.size(); ++views.copiesSeen)
        if (orders[views.copiesSeen]) views.openCopies.push_back(orders[views.copiesSeen].get());
    return views.openCopies;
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
        (back ? views.retiredMatchedBack : views.retiredMatchedLay) += matched;
        views.retiredMatchedAt[{back, ToCents(copy->price)}] += matched;
        views.retiredCopies.insert(copy);
    }
    views.openCopies.swap(kept);
}

void BetfairRunner::uncoverByListing(const std::string& betId) {
    streamCovered.erase(betId);
    const auto indexed = orderMap.find(betId);
    if (indexed == orderMap.end() || !indexed->second || !views.retiredCopies.erase(indexed->second)) return;
    BetfairOrder* copy = indexed->second;
    const bool back = runner_detail::isBackSide(copy->side);
    const int64_t matched = copy->matchedCents();
    (back ? views.retiredMatchedBack : views.retiredMatchedLay) -= matched;
    const auto at = views.retiredMatchedAt.find({back, ToCents(copy->price)});
    if (at != views.retiredMatchedAt.end() && (at->second -= matched) == 0) views.retiredMatchedAt.erase(at);
    openCopiesLocked();
    views.openCopies.push_back(copy);
}

int64_t BetfairRunner::retiredMatchedCents(bool back, int64_t at) const {
    openCopiesLocked();
    if (at < 0) return back ? views.retiredMatchedBack : views.retiredMatchedLay;
    const auto found = views.retiredMatchedAt.find({back, at});
    return found == views.retiredMatchedAt.end() ? 0 : found->second;
}

bool BetfairRunner::rowGone(const QLNOrder& order, int64_t rowsShownFromMs) {
    return order.closedInDelta() && order.closedMs() < rowsShownFromMs;
}

void BetfairRunner::forgetToolRowsLocked() {
    views.toolRows.clear();
    views.toolRowsSeen = 0;
    views.stopTools.clear();
    views.stopToolsSeen = 0;
}

const BetfairRunner::OrderList& BetfairRunner::toolRowsLocked(int64_t rowsShownFromMs) {
    if (toolOrders.size() < views.toolRowsSeen) forgetToolRowsLocked();
    for (; views.toolRowsSeen < toolOrders.size(); ++views.toolRowsSeen)
        if (toolOrders[views.toolRowsSeen]) views.toolRows.push_back(toolOrders[views.toolRowsSeen]);
    views.toolRows.erase(std::remove_if(views.toolRows.begin(), views.toolRows.end(),
                                  [rowsShownFromMs](const OrderRef& tool) {
                                      return isDoneBetState(tool->betState()) && rowGone(*tool, rowsShownFromMs);
                                  }),
                   views.toolRows.end());
    return views.toolRows;
}

const BetfairRunner::OrderList& BetfairRunner::stopToolsLocked() {
    const uint64_t filed = closeBook->stopsFiled();
    if (toolOrders.size() < views.stopToolsSeen || filed != views.stopToolsFiled) {
        views.stopTools.clear();
        views.stopToolsSeen = 0;
        views.stopToolsFiled = filed;
    }
    for (; views.stopToolsSeen < toolOrders.size(); ++views.stopToolsSeen)
        if (toolOrders[views.stopToolsSeen]) views.stopTools.push_back(toolOrders[views.stopToolsSeen]);
    views.stopTools.erase(std::remove_if(views.stopTools.begin(), views.stopTools.end(),
                                   [this](const OrderRef& tool) {
                                       const StopStage stage = stopStage(*tool);
                                       return stage == StopStage::Off || stage == StopStage::Done;
                                   }),
                    views.stopTools.end());
    return views.stopTools;
}
