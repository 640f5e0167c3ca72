/*
 * Sorts a bet's strategy into a group, picks which live bets a hedge cancels from those groups and
 * its part, and writes the line listing the bets found to cancel.
 */
#include "trading/close/CloseHedgeCancels.h"

#include "foundation/vornText.h"

namespace ledger {

StrategyGroup StrategyGroupOf(const std::string& strategy) {
    const std::string lower = ToLower(strategy);
    // Any strategy containing "hedge" is matched first, before the exact names, so it groups as
    // Hedge whatever else it says.
    if (lower.find("hedge") != std::string::npos) return StrategyGroup::Hedge;
    if (lower == "stop loss") return StrategyGroup::StopLoss;
    if (lower == "tick offset") return StrategyGroup::TickOffset;
    if (lower == "supertool") return StrategyGroup::Supertool;
    return StrategyGroup::Other;
}

std::vector<HedgeCancelled> HedgeCancelsOf(const std::vector<HedgeCancelled>& live, int64_t partCents,
                                           HedgeRole role) {
    std::vector<HedgeCancelled> chosen;
    // A watch of a part cancels nothing.
    if (partCents >= 0 && role == HedgeRole::Watch) return chosen;
    int64_t cancelling = 0;
    for (const HedgeCancelled& bet : live) {
        const StrategyGroup group = StrategyGroupOf(bet.strategy);
        if (group == StrategyGroup::Other) continue;
        // With a part, a bet that would push the total past it is skipped, but later smaller ones
        // can still fit: part 500 with bets 300, 300, 200 takes 300 and 200.
        if (partCents >= 0 && (group == StrategyGroup::StopLoss || cancelling + bet.openCents > partCents)) continue;
        cancelling += bet.openCents;
        chosen.push_back(bet);
    }
    return chosen;
}

std::string FoundToCancelText(const std::vector<std::string>& betIds, const std::string& where) {
    std::string ids;
    for (const std::string& betId : betIds) ids += (ids.empty() ? "" : ",") + betId;
    return "Found " + std::to_string(betIds.size()) + " unmatched bet" + (betIds.size() == 1 ? "" : "s") +
           " to cancel " + where + ": " + ids;
}

}  // namespace ledger
