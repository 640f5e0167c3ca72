// The live bets of one runner that a cancel or a re-price can reach, chosen by
// side and price or by strategy group.
//
// A live bet is one the tool knows of that may still be matched: an open
// order the stream reported, or a bet sent and not reported yet (a pre-order)
// that is not known to have failed. Bets reach a cancel by bet id; a
// pre-order whose placeOrders reply gave none yet (still on the wire, or
// outcome unknown) cannot be named, and is listed as waiting instead. Only
// the bets of the client's login's account are live to it (a bet whose
// account is not known counts for every account): another account's wait for
// their own login.
//
// Locks: each selection takes the runner's lock (RunnerHold) and holds none
// when it returns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trading/close/CloseHedge.h"

class BetfairRunner;

// One live bet that a selection found.
struct LiveBet {
    std::string betId;  // empty for a waiting bet
    std::string side;   // lower case
    double price = 0;
    double remaining = 0;  // unmatched as last known (a pre-order: its size)
    std::string description;
    int64_t matchedCents = 0;  // matched as last known (a pre-order: 0)
    std::string strategy;      // its strategy (a pre-order's tool order's)
};

// What a selection found: the bets it can cancel (each bet id once) and the
// waiting ones.
struct MatchingBets {
    std::vector<LiveBet> bets;
    std::vector<LiveBet> waiting;
    // The bet ids joined by ",".
    std::string ids() const;
    void append(const MatchingBets& more);
};

namespace live_bets {

// The runner's live bets on `side` ("back", "lay", any case; anything else
// both) whose price's ladder text is `price`. Empty for a null runner.
MatchingBets selectMatchingBets(BetfairRunner* runner, std::string side, const std::string& price);
// The same, chosen by strategy reference groups instead of price.
MatchingBets selectMatchingBets(BetfairRunner* runner, std::string side, bool withHedge, bool withStopLoss,
                                bool withTickOffset, bool withOriginal, bool withSupertool);
// Every live bet on `side` with a bet id, with its strategy and what it
// stands for (matched and open): the facts a hedge chooses its cancels from
// (ledger::HedgeCancelsOf).
std::vector<ledger::HedgeCancelled> hedgeCancellable(BetfairRunner* runner, ledger::Side side);

}  // namespace live_bets
