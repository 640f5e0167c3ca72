#include "trading/market/DeltaPollers.h"

#include <algorithm>

#include "trading/runner/BetfairRunner.h"

void DeltaPollers::forgetQuiet(int64_t nowMs) {
    const int64_t window = BetfairRunner::kClosedBetShownMs;
    for (auto page = lastPollMs_.begin(); page != lastPollMs_.end();) {
        if (nowMs - page->second >= window)
            page = lastPollMs_.erase(page);
        else
            ++page;
    }
    if (anonymousMs_ != kNever && nowMs - anonymousMs_ >= window) anonymousMs_ = kNever;
}

int64_t DeltaPollers::openPoll(DeltaPoller poller, int64_t nowMs) {
    forgetQuiet(nowMs);
    // Whatever was heard, no row stays past its window.
    int64_t shownFrom = BetfairRunner::closedRowsShownFrom(nowMs);
    if (anonymousMs_ == kNever && !lastPollMs_.empty()) {
        // A row closed before a page's last poll was in that poll (the poll
        // read its time before it wrote its rows); a row closed at the same
        // millisecond may not have been, so it stays.
        int64_t sentToAll = lastPollMs_.begin()->second;
        for (const auto& page : lastPollMs_) sentToAll = std::min(sentToAll, page.second);
        shownFrom = std::max(shownFrom, sentToAll);
    }
    shownFromMs_ = std::max(shownFromMs_, shownFrom);
    if (poller.anonymous())
        anonymousMs_ = nowMs;
    else
        lastPollMs_[poller.page] = nowMs;
    return shownFromMs_;
}
