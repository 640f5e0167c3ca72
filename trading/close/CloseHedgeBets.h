// CloseHedgeBets: which of a selection's bets a hedge counts, and which a
// stop leaves to a hedge, decided over the bets as the runner measures them
// (plain values, stakes in cents). The runner fills one HedgeBet for each bet
// it holds (its tool orders reported, then sent, then its open copies) and
// reads the selection with what HedgeLeftOut says is left out. A hedge
// leaves out (LeftOutOfHedge):
//   - the trader's own bets (strategy "original" or "stop entry", placed in
//     Quillon, at Betfair's site or by a stop entry): the hedge never cancels
//     them, and their unmatched stake is his, so it neither covers the
//     position nor shrinks the hedge; what of them matched is in the position;
//   - an original whose take-profit or stop is still pending: its open
//     remainder on the hedge's side is its tools' (once it matches, they close
//     it); and, for a kept hedge that knows the bets of its start, what it
//     matched beyond what the hedge holds of it, and each follow-up placed
//     since for it (its match and its open stake), are its tools' too, so
//     neither the hedge nor the follow-up closes it twice;
//   - the bets a cancel is about to take (the hedge's projection of its
//     cancels): counted at what they matched.
// A paired hedge's other runner crosses into the hedged one (CrossPaired).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "trading/close/CloseHedge.h"
#include "trading/close/ClosePlan.h"

namespace ledger {

class Close;

// A bet of this strategy is the trader's own, not a closing bet of the tool's.
bool IsTradersOwn(const std::string& strategy);

// A follow-up (take-profit or stop bet) filed for an original, as the runner
// holds it: the name the original's record files it by, its own reference
// and bet id, its side, what its report says matched (0 before a report: a
// cancel that settled it counts nothing until then) and the price of that
// match (its limit price without an average).
struct HedgeFollowUp {
    std::string filedAs, reference, betId;
    Side side = Side::Back;
    int64_t matchedCents = 0;
    double price = 0;
};

// One bet of the selection as the runner measures it.
struct HedgeBet {
    // Where the runner holds it: a tool order the stream reported, one sent
    // and not yet reported, or an open copy the exchange reported (a bet
    // placed at Betfair's site has no tool order).
    enum class Held { Reported, Sent, OpenCopy };
    Held held = Held::Reported;
    std::string betId, reference, strategy;
    Side side = Side::Back;
    // Reported: an original as placed (its bet id is its original's).
    bool placedOriginal = false;
    // The hedge's account counts it; its take-profit or stop is still pending.
    bool counted = true, toolsPending = false;
    // Reported: the bet id its exchange copy carries; its match as the
    // account counts it (a settled cancel's answer too), as its copy says,
    // what a hedge holds of it, its average matched price and the price its
    // match counts at (the average, else its limit).
    std::string copyBetId;
    int64_t matchedCents = 0, reportedMatchedCents = 0, hedgedCents = 0;
    double averagePrice = 0, matchPrice = 0;
    // Sent: its report is in (its bet id among the reported bets); else its
    // open stake, limit price and what the runner's matched totals hold at
    // that price beyond the reported bets there.
    bool reportIn = false;
    int64_t openCents = 0, unreportedAtPriceCents = 0;
    double price = 0;
    // Reported originals with tools pending, counted: the follow-ups filed for it.
    std::vector<HedgeFollowUp> followUps;
};

// What the hedge leaves out of the selection: bets (ids and references)
// whose open stake it does not count, and matches (counted negative) that
// come off the matched position.
struct HedgeLeftOut {
    std::set<std::string> bets;
    Position matched;
};

// What a hedge closing on `side` leaves out of `bets`. `known`: the bets a
// kept hedge knew (Close::known), null before it knows them; `cancelling`:
// bets whose open stake a cancel is about to take, null none.
HedgeLeftOut LeftOutOfHedge(const std::vector<HedgeBet>& bets, Side side, const std::set<std::string>* known,
                            const std::set<std::string>* cancelling = nullptr);

// What a stop leaves out of its selection for the open hedges of the whole
// position in its account (of `closes`, the selection's open closes): their
// own bets (matched and open; of one not yet reported, what the matched
// totals hold at its price beyond the reported bets, once among those sent),
// the bets they knew at their start (of the trader's own, only the part a
// hedge holds), and the matches they kept that no bet's report held. The
// hedge closes those by payout at its own price, and would hold back the
// stop of a match made after it, which it leaves to that stop.
HedgeLeftOut LeftToHedges(const std::vector<Close>& closes, const std::string& account,
                          const std::vector<HedgeBet>& bets, const HedgedUnreported& unreportedBack,
                          const HedgedUnreported& unreportedLay);

// How a hedge counts a runner's bets: in `account`'s bets ("" the session's
// login), leaving matches and follow-ups to the tools against `known` (null:
// none). By `record` (a hedge's, or its paired watch's): its account and the
// bets it knows; null: the session's, knowing none.
struct HedgeCounting {
    std::string account;
    const std::set<std::string>* known = nullptr;
};
HedgeCounting CountingOf(const Close* record);

// The records a hedge's pass counts its runners by: its own and its ready
// watch (null none). Before the first bet of a part the trader asked, which
// takes no bet over, every match is its start's: it counts by neither.
struct HedgeCountedBy {
    const Close* duty = nullptr;
    const Close* watch = nullptr;
};
HedgeCountedBy HedgePassCountedBy(const Close& duty, const Close* watch);

// The pair's position for a hedge placing on `side` on the hedged runner: the
// paired runner's bets on the other side close the pair, counted as matched
// (a close counts open stake on its own side alone), and its if-win counts as
// the hedged runner's if-lose and the other way round.
Selection CrossPaired(Selection hedged, const Selection& paired, Side side);

// The side that closes `selection`'s matched position: a lay while it wins
// more than it loses, a back otherwise.
Side ClosingSide(const Selection& selection);

}  // namespace ledger
