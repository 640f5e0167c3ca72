// Helpers shared by the runner's sources; not part of the runner's interface.
#pragma once

#include <memory>
#include <string>

#include <optional>

#include "exchange/model/BetfairBetRestriction.h"
#include "trading/close/Close.h"
#include "trading/runner/BetfairRunnerOrderOperations.h"

class QLNOrder;

namespace runner_detail {

// A bet is a back when its side, lower-cased, is exactly "back".
inline bool isBackSide(const std::string& side) {
    if (side.size() != 4) return false;
    const char* word = "back";
    for (size_t i = 0; i < 4; ++i) {
        char c = side[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

// Profit if the runner wins and if it loses of `size` matched at `price`.
inline void addMatched(bool back, double price, double size, double& win, double& lose) {
    if (back) {
        win += size * (price - 1);
        lose -= size;
    } else {
        win -= size * (price - 1);
        lose += size;
    }
}

// Sums of stakes are compared within a millionth of a cent, so that binary
// rounding of decimal amounts does not decide.
inline bool sameAmount(double a, double b) {
    const double d = a - b;
    return d < 1e-8 && d > -1e-8;
}

// The exchange client's stake restrictions as one snapshot; null while no
// client exists (then every stake is allowed unchanged).
std::shared_ptr<const BetfairRestrictionTable> currentRestrictions();

// A new automation order: active, a fresh customer order reference (from the
// exchange client), a limit order that persists, its own tool records inactive.
std::shared_ptr<QLNOrder> newAutomationOrder(const std::string& strategy, const std::string& marketId,
                                             const std::string& selectionId, const std::string& side,
                                             double size, double price);
// The same under the customer order reference `reference` (taken from the
// client beforehand, so the order can be made under a runner's lock once its
// stake is final).
std::shared_ptr<QLNOrder> newAutomationOrder(const std::string& strategy, const std::string& reference,
                                             const std::string& marketId, const std::string& selectionId,
                                             const std::string& side, double size, double price);

// A hedge's order (the hedge forms' and a hedge's duty's) under `reference`:
// a limit order that persists, of the hedge's strategy; `side` "BACK" or "LAY".
std::shared_ptr<QLNOrder> hedgeOrder(const std::string& reference, const std::string& strategy,
                                     const std::string& selectionId, const std::string& side, double price,
                                     double size);

// The price a fired stop of `original` closes at, from what its bet matched
// and the trader's stop setting; 0 for none.
double stopPriceOf(const QLNOrder& original);

// The account of the current client's session: with `held`, "" unless a
// session is held now; else that of the last session too (the account whose
// bets the client's runners hold). "" when no account is named.
std::string sessionAccount(bool held);

// Appends `value` written exactly as "%0.2f" (AsBetSize) writes it: the one
// money writer's text, which the hedge tables use through their text block.
void appendTwoDecimals(std::string& out, double value);

}  // namespace runner_detail
