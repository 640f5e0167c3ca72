// BetfairRunnerViews: the runner's walks over its lists kept between calls
// (BetfairRunnerCopies.cpp), so a poll or a report visits only what can still
// change. Each is a prefix of its list seen so far, less what has left it; a
// list shorter than its prefix, or cleared, empties its view. runnerLock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

class BetfairOrder;
class QLNOrder;

struct BetfairRunnerViews {
    // The view of openCopiesLocked: the copies of `orders` up to copiesSeen,
    // less the retired ones, whose matches are summed by side and price
    // (cents). All emptied with `orders`.
    mutable std::vector<BetfairOrder*> openCopies;
    mutable size_t copiesSeen = 0;
    mutable std::set<const BetfairOrder*> retiredCopies;
    mutable std::map<std::pair<bool, int64_t>, int64_t> retiredMatchedAt;
    mutable int64_t retiredMatchedBack = 0, retiredMatchedLay = 0;
    // The view of toolRowsLocked: the tool orders of `toolOrders` up to
    // toolRowsSeen, less the done ones whose row is gone.
    std::vector<std::shared_ptr<QLNOrder>> toolRows;
    size_t toolRowsSeen = 0;
    // The view of stopToolsLocked: the tool orders of `toolOrders` up to
    // stopToolsSeen, less those whose stop was off or done when the close
    // book had filed stopToolsFiled stop records.
    std::vector<std::shared_ptr<QLNOrder>> stopTools;
    size_t stopToolsSeen = 0;
    uint64_t stopToolsFiled = 0;
};
