#include "trading/market/DeltaPollers.h"

#include <algorithm>

#include "trading/market/ClosedRowWindow.h"

void DeltaPollers::forgetQuiet(int64_t nowMs) {
    const int64_t window = closed_rows::kShownMs;
    for (auto page = pages_.begin(); page != pages_.end();) {
        if (nowMs - page->second.last >= window)
            page = pages_.erase(page);
        else
            ++page;
    }
    if (anonymousMs_ != kNever && nowMs - anonymousMs_ >= window) anonymousMs_ = kNever;
}

int64_t DeltaPollers::openPoll(DeltaPoller poller, int64_t nowMs) {
    forgetQuiet(nowMs);
    // Whatever was heard, no row stays past its window.
    int64_t shownFrom = closed_rows::shownFrom(nowMs);
    if (anonymousMs_ == kNever && !pages_.empty()) {
        // A row closed before a page's poll before last was in both its last
        // polls (a poll reads its time before it writes its rows); a row
        // closed at the same millisecond may not have been, so it stays.
        int64_t sentToAll = pages_.begin()->second.before;
        for (const auto& page : pages_) sentToAll = std::min(sentToAll, page.second.before);
        shownFrom = std::max(shownFrom, sentToAll);
    }
    shownFromMs_ = std::max(shownFromMs_, shownFrom);
    auto page = poller.anonymous() ? pages_.end() : pages_.find(poller.page);
    if (page != pages_.end())
        page->second = Polls{nowMs, page->second.last};
    else if (!poller.anonymous() && pages_.size() < kMostPages)
        pages_.emplace(poller.page, Polls{nowMs, kNever});
    else
        anonymousMs_ = nowMs;
    return shownFromMs_;
}
