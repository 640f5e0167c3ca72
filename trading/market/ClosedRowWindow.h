// How long, on the steady clock, a closed bet's row ({ "isValid": 0, ... })
// stays in a market's delta after the report that closed it: it tells the
// pages to drop the bet, and every page polls at least once a minute. After
// that the row is left out, so a poll's size follows the open bets. The
// market's pollers (DeltaPollers) may drop it sooner, once every page polling
// it has been sent it, and forget a page not heard from for as long. The
// runners write their rows by it (BetfairRunner::kClosedBetShownMs).
#pragma once

#include <cstdint>

namespace closed_rows {

constexpr int64_t kShownMs = 90000;

// The close time from which closed rows are still shown at `nowMs` when only
// that time counts: those closed within kShownMs.
constexpr int64_t shownFrom(int64_t nowMs) { return nowMs - kShownMs + 1; }

}  // namespace closed_rows
