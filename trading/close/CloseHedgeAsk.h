// CloseHedgeAsk: the trader's hedge request judged. The ledger reads the
// page's request and measures what the program holds; these pure functions
// decide what the hedge does with it: before anything is cancelled, whether
// it is refused (and why) and how much of the position it closes (the page's
// stake below what closes it all keeps a part); once its cancels are
// answered, its first bet (placed, capped at what closes what is open, or
// none: the position is covered, or its stake is below the smallest allowed).
// What they return to say is a red entry (CloseAction::Kind::Tell) with the
// texts the trader reads. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trading/close/Close.h"

namespace ledger {

// One item of the trader's hedge request, as the page gave it.
struct HedgeAsk {
    std::string selection;   // its selection id
    std::string price;       // its price, as the page wrote it
    std::string pairedWith;  // the paired selection of a two-runner market ("" none)
    std::string side;        // the side it places, as asked
    // The hedge form names its own stake (`amount`); the at-price forms place
    // the stake that closes the position.
    bool pageStake = false;
    std::string amount;
};

// What the program holds for a request item, measured in one look before
// anything is cancelled. A measure the item cannot have (no runner, a price
// off the ladder) is left at its default: the judge refuses it first.
struct HedgeAskFacts {
    bool marketHere = false;    // the market is open in the program
    std::string closedStatus;   // its status when the stream says it is not open for betting ("" open)
    bool runner = false;        // the selection is in the market
    bool pairedRunner = false;  // the paired selection is in the market
    bool twoRunners = false;    // the market has two runners (a pair's position is the market's)
    // The matched position (the pair's, paired): the side that closes it, and
    // the stake that closes it at the price, `needs` before and `allowed`
    // after the bet-size restrictions.
    Side closing = Side::Lay;
    double needs = 0, allowed = 0;
    // The bet-size restrictions allow the stake the item names (the page's,
    // or `allowed`) at its price.
    bool stakeAllowed = false;
    // The stake that closes what is held once the hedge's cancels go (the
    // closing bets it cancels counted at what they matched, the rest as they
    // stand, the trader's own bets for what they matched), before and after
    // the restrictions: cancelling every closing bet on its side (`whole`),
    // or, for the page's stake (its part), those up to it and none of a stop's.
    double wholeNeeds = 0, wholeAllowed = 0;
    double partNeeds = 0, partAllowed = 0;
};

// The request item judged before anything is cancelled.
struct HedgeAskVerdict {
    // Why it is refused ("" it goes ahead), and its red entry.
    std::string refusal;
    std::vector<CloseAction> actions;
    double price = 0;        // its price
    double stake = 0;        // the stake it names: the page's, or the one that closes the position
    int64_t partCents = -1;  // of part of the position: the page's stake in cents; -1 the whole
};
HedgeAskVerdict JudgeHedgeAsk(const HedgeAsk& ask, const HedgeAskFacts& facts);

// The hedge's first bet once its cancels are answered, from what closes what
// is left at its price (`needs`, and `allowed` after the restrictions; a
// part's stake capped at its part) and `notCancelled`, the closing bets it
// cancelled that Betfair has not cancelled (still live with tries left, or
// unknown).
struct HedgeFirstBet {
    double stake = 0;  // what it places (0: nothing)
    std::vector<CloseAction> actions;  // its red entries
};
HedgeFirstBet JudgeFirstHedgeBet(const HedgeAsk& ask, const HedgeAskVerdict& verdict, double needs,
                                 double allowed, const std::vector<std::string>& notCancelled);

}  // namespace ledger
