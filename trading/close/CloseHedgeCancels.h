// Which of a runner's live bets a hedge cancels as it plans its start, and
// the words that name bets about to be cancelled. Its runner lists every live
// bet on the side it cancels, with its strategy; the choice is the record's
// (Close plans its start with it) and the hedge request's measure (the
// ledger counts what those cancels leave), so the two never disagree.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trading/close/CloseHedge.h"

namespace ledger {

// The tool's groups of bets by strategy (any case): hedge bets (a strategy
// that has "hedge" in it), stop-loss bets, take-profits ("tick offset") and
// supertool bets; anything else (the trader's own among them) is Other. The
// trader's cancels by group choose by it too.
enum class StrategyGroup { Other, Hedge, StopLoss, TickOffset, Supertool };
StrategyGroup StrategyGroupOf(const std::string& strategy);

// Of `live` (a runner's live bets on the side a hedge cancels, in the order
// the runner lists them), the closing bets the hedge of `partCents` (-1 the
// whole position) in `role` cancels: every bet of the tool's groups, never
// the trader's own; of part, the first whose open stakes add up to no more
// than its part and none of a stop's (the stops keep closing), and for a
// paired hedge's watch none.
std::vector<HedgeCancelled> HedgeCancelsOf(const std::vector<HedgeCancelled>& live, int64_t partCents,
                                           HedgeRole role);

// The blue entry's category, and its text, that names the bets `betIds` a
// cancel found: "Found 2 unmatched bets to cancel on selection 42: 7,8"
// (`where`: "on selection 42", "in market 1.5").
constexpr const char* kCancelMatchingCategory = "Cancel Matching Bets";
std::string FoundToCancelText(const std::vector<std::string>& betIds, const std::string& where);

}  // namespace ledger
