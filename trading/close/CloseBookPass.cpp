// The close book's record of each selection's closing pass: whether one runs,
// the events due for its next turn, and what its hedge's part of it is.
#include <algorithm>

#include "trading/close/CloseBook.h"

namespace ledger {

// Keeps each selection's closing-pass queue under the book's lock. queuePass merges events by kind
// and tells whether the pass just began; takeDue takes the queue and ends the pass only when it
// finds the queue empty; dropPass ends it at once. passRunning and passDue read that entry, and
// routeOf uses passDue and awaitsImage to send an event now, into the pass, nowhere, or unplanned.
// hedgePassDue passes the pass's sight to the selection's hedge close, or gives None without one.
HedgePassDue CloseBook::hedgePassDue(const std::string& selection, const std::string& account,
                                     const HedgePassSight& sight) const {
    const std::optional<std::pair<Id, Close>> hedge = hedgeFor(selection, account, true);
    return hedge ? hedge->second.hedgePassDue(sight) : HedgePassDue::None;
}

bool CloseBook::queuePass(const std::string& selection, const CloseEvent& why) {
    std::lock_guard<VORNMutex> guard(lock);
    // `starts` is true only when no pass was on file for the selection, so only the first queued
    // event of a run reports a new pass.
    const auto [pass, starts] = passes.try_emplace(selection);
    std::vector<CloseEvent>& due = pass->second;
    // Each kind once, in the place it first came, with what it last carried
    // (the market's latest status, the latest login's account).
    auto same = std::find_if(due.begin(), due.end(), [&why](const CloseEvent& each) { return each.kind == why.kind; });
    if (same == due.end())
        due.push_back(why);
    else
        *same = why;
    return starts;
}

std::vector<CloseEvent> CloseBook::takeDue(const std::string& selection) {
    std::lock_guard<VORNMutex> guard(lock);
    auto pass = passes.find(selection);
    if (pass == passes.end()) return {};
    std::vector<CloseEvent> due;
    // The entry stays after a non-empty take, so later queuePass calls report no new start.
    // Example: queue A gives true, takeDue gives [A], queue B gives false, takeDue gives [B], and
    // the next takeDue gives nothing and erases the pass.
    due.swap(pass->second);
    if (due.empty()) passes.erase(pass);
    return due;
}

void CloseBook::dropPass(const std::string& selection) {
    std::lock_guard<VORNMutex> guard(lock);
    passes.erase(selection);
}

bool CloseBook::passRunning(const std::string& selection) const {
    std::lock_guard<VORNMutex> guard(lock);
    return passes.count(selection) > 0;
}

bool CloseBook::passDue(const std::string& selection, CloseEventKind kind) const {
    std::lock_guard<VORNMutex> guard(lock);
    // A selection in `handed` never has a pass due, even with one running.
    if (handed.count(selection) > 0) return false;
    if (passes.count(selection) > 0) return true;
    return std::any_of(closes.begin(), closes.end(), [&](const std::pair<const Id, Close>& entry) {
        const Close& close = entry.second;
        if (close.setup().selection != selection) return false;
        // A hedge close makes any event but a price tick due; any other close makes it due only
        // while acting.
        return close.hedge() ? kind != CloseEventKind::PriceTick : close.acting();
    });
}

bool CloseBook::awaitsImage(const std::string& selection) const {
    std::lock_guard<VORNMutex> guard(lock);
    return std::any_of(closes.begin(), closes.end(), [&](const std::pair<const Id, Close>& entry) {
        return entry.second.setup().selection == selection && entry.second.open() && entry.second.afresh();
    });
}

CloseBook::Route CloseBook::routeOf(const std::string& selection, const CloseEvent& event, bool retry) const {
    const bool status = event.kind == CloseEventKind::Market || event.kind == CloseEventKind::LoopTurn;
    // A status that ends every close goes through now, before any of the checks below.
    if (status && endsEveryClose(event.market)) return Route::Now;
    if (event.kind == CloseEventKind::LoopTurn && !retry &&
        !waitsOnLoop(selection, event.market == MarketState::Open))
        return Route::None;
    // An order image matters only while some open close of the selection is afresh.
    if (event.kind == CloseEventKind::OrderImage && !awaitsImage(selection)) return Route::None;
    return passDue(selection, event.kind) ? Route::Pass : Route::Unplanned;
}

}  // namespace ledger
