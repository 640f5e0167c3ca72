// CloseStopTerms: the terms of a fired stop, decided over its original bet
// and that bet's follow-ups as the runner measures them (plain values, stakes
// in cents). The stop places on the side opposite its original by its own
// measure (its type) and knows: the original, whose open remainder it cancels
// first; a hedge's part of it, closed at the original's own price (flat by
// any measure); each follow-up by the stake it stands for (matched and still
// able to match) and the measure it was staked by: its take-profits, with
// stake open, cancelled first, its own stop bets standing. A follow-up being
// moved, or whose cancel by a close the exchange has not left live for another
// try, is not cut for going past flat.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trading/close/ClosePlan.h"

namespace ledger {

// A follow-up of this strategy is its original's stop bet; any other is a
// take-profit's.
bool IsStopBet(const std::string& strategy);

// A follow-up as the stop reads it.
struct StopFollowUp {
    std::string betId, strategy;
    Side side = Side::Back;
    // What it stands for (matched plus what may still match, as the account
    // counts it), what its copy says matched, at the average price (its limit
    // without one) and its limit price; its open stake as it stands.
    int64_t standingCents = 0, reportedMatchedCents = 0, openCents = 0;
    double matchPrice = 0, price = 0;
    // A close may cancel it now; a re-price is moving it; a cancel by a close
    // is on file that the exchange has not left live for another try.
    bool mayCancel = false, moving = false, cancelHeld = false;
};

// An original with a stop, as the stop reads it.
struct StopOriginal {
    std::string betId;
    Side side = Side::Back;
    std::string stopType, takeProfitType;  // the type letters its follow-ups are staked by
    // Its match as the account counts it, at its average price (its limit
    // without one); its open stake and limit price; what a hedge holds of it.
    int64_t matchedCents = 0, openCents = 0, hedgedCents = 0;
    double matchedPrice = 0, price = 0;
    bool mayCancel = false;
    std::vector<StopFollowUp> followUps;
};

// The terms of `original`'s fired stop, placing at `price`.
CloseTerms StopTermsOf(const StopOriginal& original, double price);

}  // namespace ledger
