// CloseHedge: what a hedge's close (Close of kind Hedge, HedgePart or
// HedgePaired) knows beside a stop's: how it started (fixed in its setup) and
// the take-over of the runner's bets it may give back. Plain values.
//
// A hedge of the whole position keeps closing what is left of it at its side
// and price, never past flat: a match made before the hedge but reported
// after it, a closing bet whose cancel settled late. A live bet of its own
// that the selection's matches (the trader's own too) carry past flat is cut,
// as a stop's is; once its position is flat, it is done. A hedge of part keeps
// its part (`partCents` of stake at its price): its own bets stand for it. A
// paired hedge (the other runner of a two-runner market) is two records: the
// one that places (role Hedged, on the runner it bets on) and a watch on the
// paired runner (role Watch), each naming the other's selection in
// `pairedWith`; either ended ends the other.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "trading/close/ClosePlan.h"

namespace ledger {

class Close;

enum class HedgeRole { Hedged, Watch };

// The category of the red entries that say a hedge placed nothing.
constexpr const char* kFailedHedgeCategory = "Failed Hedge";

// A bet the hedge cancelled when it started, and what it stood for then
// (matched and open).
struct HedgeCancelled {
    std::string betId, side;
    double price = 0;
    int64_t standingCents = 0;
    // As a hedge plans its start: what of it is open, and whether it is a
    // stop's bet (a hedge of part leaves the stops closing).
    int64_t openCents = 0;
    bool stop = false;
};

// How a runner's bets stood before the hedge took their closes over (by
// customer reference), and the matches it kept aside as hedged: given back
// when the hedge's own bets all end unmatched, as it then closed nothing.
struct HedgeBetBefore {
    int64_t hedgedCents = 0;
    // The follow-ups' references and what they placed, as the hedge retired
    // them (those filed while its cancels were out too).
    std::vector<std::string> followUps;
    double followUpsPlaced = 0;
    // Its stop armed or fired (not done), and fired; its take-profit's setting and completion.
    bool stop = false, stopFired = false, takeProfit = false, takeProfitComplete = false;
};
// Matched stake (cents) on one side that a hedge closed and no bet's report
// held yet: in all, and at each price (in cents) the runner's matched totals
// hold it at. A bet's later report claims of it only where that bet could
// have matched, so it never takes what was kept aside for another bet.
struct HedgedUnreported {
    int64_t cents = 0;
    std::map<int64_t, int64_t> atPrice;
};
struct HedgeTakeover {
    std::map<std::string, HedgeBetBefore> bets;
    HedgedUnreported unreportedBack, unreportedLay;
};

// What a hedge is at its start.
struct HedgeSetup {
    std::string strategy;  // its bets' strategy (the hedge type)
    HedgeRole role = HedgeRole::Hedged;
    std::string pairedWith;  // a paired hedge: the other record's selection
    // Of part of the position: `partCents` of stake at its price; -1 the whole.
    int64_t partCents = -1;
    // The closing bets it cancelled.
    std::vector<HedgeCancelled> cancelled;
    // The cents of each bet the runner held as cancelled then: a hedge bet
    // reported again with no more cancelled (a reconnect's image) is no act
    // of the trader.
    std::map<std::string, int64_t> cancelledBefore;
    // The bet ids and references the runner held then (a reported bet outside
    // them, follow-ups and the hedge's own aside, is the trader's new bet);
    // re-priced bets join them (Close::known).
    std::set<std::string> knownAtStart;
    // The bet it placed at its start (its reference), if any.
    std::string ownBet;
    HedgeTakeover takenOverAtStart;
    // The trader's request opened it: like a hedge logged in again, it plans
    // its start (the stops of the closing bets it cancels, those cancels)
    // once the market is open; its first pass once they are answered takes
    // the runner's bets over (of the whole position), and its first bet is
    // the request's judgement (JudgeFirstHedgeBet). `askedStake`: the page's
    // stake as the trader wrote it ("" the stake that closes the position).
    bool asked = false;
    std::string askedStake;
};

// One of a hedge's own bets (as Close::bets names it) as its runner holds it,
// for its past-flat cut: its bet id ("" not reported yet), its open stake and
// limit price, whether a cancel of it may go now (none on file or out), and
// whether the trader's re-price is moving it.
struct HedgeOwnBet {
    std::string reference, betId;
    int64_t openCents = 0;
    double price = 0;
    bool mayCancel = false, moving = false;
};

// What a hedge's past-flat cut reads (CloseFacts::cut): the matched position
// it closes (cents, every matched bet of the selection, the trader's own
// included; a paired hedge's, the pair's, crossed) and its own bets.
struct HedgeCutSight {
    Position matched;
    std::vector<HedgeOwnBet> own;
};

// How one of a kept hedge's own bets stands (CloseFacts::ownBets): something
// of it matched; stake of it may still match (open, in flight or unknown).
struct HedgeBetStand {
    bool matched = false, standing = false;
};

// A bet the stream reported on a hedge's selection, as its record reads it
// for the trader's act: a hedge bet the trader cancelled, or a bet the
// trader placed since the hedge.
struct HedgeReportedBet {
    std::string betId, reference;
    std::string strategy;          // its strategy (its tool order's, if it has one)
    std::string parent;            // its tool order's original bet id ("" without one)
    int64_t cancelledCents = 0;    // what the report says is cancelled
    bool moved = false;            // a re-price of it (which places it again)
    std::string account;           // the account whose bet it is ("" not known)
};

// A paired hedge's watch as its hedged record's pass finds it: ready; gone
// (the trader's act on the paired runner ended it); waiting for a login; or
// logged in again and not yet planned again on its runner, with a cancel
// still unknown or a re-price under way (nothing yet).
enum class HedgeWatch { Unpaired, Ready, Gone, WaitsLogin, NotYet };

// A hedge the trader asked, or one of the whole position logged in again,
// plans its start from its runner as it stands (once a login's order image
// is in) (CloseFacts::restart): the closing bets on the side it may cancel
// (every unmatched one of the tool's but the stop entries and the trader's
// own: its own earlier bets, take-profits and stop bets), with what each
// stood for, and the bets the runner holds now (a bet outside them is the
// trader's new bet) with the cents each was cancelled by then. Of part, it
// cancels of them no more open stake than its part, and none of a stop's.
struct HedgeRestart {
    std::vector<HedgeCancelled> closing;
    std::set<std::string> known;
    std::map<std::string, int64_t> cancelledBefore;
};

// A hedge the trader asked as its first pass finds its runner: the bets the
// runner holds (ids and references; a take-profit placed while its cancels
// were out among them) with the cents each was cancelled by, which it knows
// from then on; and, once the pass retired the runner's follow-ups, its
// take-over as that left it (the follow-ups retired with each bet), which it
// gives back should it close nothing.
struct HedgeStart {
    std::set<std::string> known;
    std::map<std::string, int64_t> cancelledBefore;
    std::optional<HedgeTakeover> takenOver;
};

// What a hedge's pass measured of its runner (and its paired runner), in one
// hold of their locks: the facts of its HedgePass event.
struct HedgePassFacts {
    bool cancelsUnknown = false;      // a cancel of its own has no outcome yet
    bool moving = false;              // a re-price of a closing bet is under way
    HedgeWatch watch = HedgeWatch::Unpaired;
    double needs = 0;                 // the stake that closes what is left at its price
    double allowed = 0;               // the most of it the bet-size restrictions allow
    // Nothing may still move its position (false: something may): no bet on
    // its side (its own, one it cancelled, a closing bet in flight) has stake
    // open; no bet of its runner has (the trader's own open bets too, whose
    // match it closes, as one that raced its start may come late); paired,
    // none of the paired runner's has (read once its watch is ready).
    bool sideSettled = false, runnerSettled = false, pairedSettled = false;
    // The closing bets it cancelled that Betfair has not cancelled (still
    // listed live, or unknown): they close its position as they stand; and
    // those whose cancel is unknown.
    std::vector<std::string> notCancelled, unknownCancels;
    // A hedge the trader asked, before its first bet: its runner as the pass
    // read it (HedgeStart).
    std::optional<HedgeStart> start;
};

// A paired hedge's watch as its hedged record's pass reads it
// (Close::watchSeen): the watch record of the paired runner, if any, the
// account whose session is held, and whether a cancel of the watch's is
// unknown or a re-price on its runner is under way.
struct HedgeWatchSight {
    const Close* watch = nullptr;
    std::string session;
    bool cancelsUnknown = false, moving = false;
    // A cancel of the watch's is out, not answered yet (its runner's pass waits for the reply).
    bool cancelsSending = false;
};

// What a hedge's part of a closing pass is, once the pass's cancels and
// questions are answered (Close::hedgePassDue): nothing (no hedge, one
// waiting for a login, a cancel still unknown, the market not open in the
// program), handing it on (a paired hedge's watch: the hedged runner's pass
// reads both; also when the watch's session ended in this pass, so that its
// hedge waits with it), or its pass.
enum class HedgePassDue { None, HandOn, Pass };

// What the pass saw for the hedge as it began (no runner's lock held) and
// of its cancels since.
struct HedgePassSight {
    bool market = false;          // the market is open in the program
    bool waitedLogin = false;     // the hedge waited for a login as the pass began
    std::string pairedWith;       // the paired runner the pass read ("" none)
    bool pairedRunner = false;    // that runner is in the market
    bool cancelsUnknown = false;  // a cancel of the hedge's own has no outcome yet
};

// What a hedge's pass does with its facts (Close::hedgePassVerdict).
enum class HedgePassVerdict {
    Nothing,        // not closing now (its stage, logged in again and not yet planned again, a cancel
                    // unknown, a move, its watch not ready, its pace)
    WaitsMarket,    // the market is not open: it waits for it, and says so once
    PairEnded,      // its watch is gone: it ends
    WaitsLogin,     // its watch waits for a login: it waits with it
    Closed,         // nothing is left to place now (its bets, or others on its side, may still match)
    Flat,           // its position is flat: it is done
    BelowMinimum,   // a red entry: what closes what is left is below the smallest stake allowed
    Place,          // it places what is left
};

}  // namespace ledger
