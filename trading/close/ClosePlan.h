// ClosePlan: what a close (a fired stop loss; in time every hedge) does next,
// as one pure function of the position it must bring to flat and its own
// terms. No lock, no runner, no client: plain values, stakes in whole cents,
// profits in (fractional) cents. The code that sends and files what it returns
// is the caller's.
//
// A close has a measure (the type letter of its tool record):
//   - Stake  ("N"): flat when the matched back and lay stakes are equal;
//   - Payout ("H"): flat when the profit is the same whether the selection
//                   wins or loses, h = |W - L| / p;
//   - Win    ("Z"): flat when the profit if the selection wins is 0,
//                   z = |W| / (p - 1);
// a side (of the bet it places), a price p, and the bets it knows: the bet it
// closes, that bet's take-profits and its own earlier bets, each with the
// measure it closes by.
//
// The plan:
//   1. Cancels first: every bet the close wants cancelled that has stake open
//      and a bet id; else, when its closing bets live, with those the other
//      closes of the selection keep, would carry the selection's matched
//      position past flat by its measure (the trader closed by hand
//      meanwhile), those of them with a bet id. While there is one, nothing
//      is placed (the next plan, after the cancels' outcomes, places what is
//      left).
//   2. The close's own position: what its bets matched, plus what of its
//      closing bets (on its side) may still match, at their limit prices; a
//      bet sent and not answered, or whose cancel is not confirmed, counts as
//      it stood. The stake is what its own measure needs over it.
//   3. Never past flat: the stake is capped by every measure its closing bets
//      close by (an N stop does not re-open what an H take-profit equalised),
//      over its own position and over the selection's (every bet counted, the
//      trader's own included, with the open stake of bets on the close's side),
//      so a position the trader closed by hand leaves nothing to place. Over
//      the selection's, the measures of the selection's other closes planned
//      with it cap it too. A close that knows no bets (a hedge) closes the
//      selection's position.
//   4. Dust is flat: by each measure, what is left below what one cent of
//      stake moves it at the close's price (or, for a take-profit's measure, at
//      that bet's price, which sized it toward zero) is no position. The stake
//      is rounded toward zero to the cent; none below one cent is placed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ledger {

enum class Measure { Stake, Payout, Win };
enum class Side { Back, Lay };

// "H" or "h": payout; "Z" or "z": win; anything else: stake.
Measure MeasureOf(const std::string& type);
// "back" in any case: back; anything else: lay.
Side SideOf(const std::string& side);
Side Opposite(Side side);

// A position in cents: profit if the selection wins and if it loses, and the
// matched back and lay stakes.
struct Position {
    double win = 0, lose = 0, backs = 0, lays = 0;
    // Counts `cents` on `side` at `price` as matched.
    void count(Side side, double price, double cents);
    void add(const Position& other);
};

// One bet as a close counts it.
struct CloseBet {
    std::string betId;  // empty: not known to the exchange yet (cannot be cancelled)
    Side side = Side::Back;
    Measure measure = Measure::Stake;  // what a closing bet closes by
    int64_t matchedCents = 0;
    double matchedPrice = 0;  // average matched price
    int64_t openCents = 0;    // may still match (in flight, unknown, an unconfirmed cancel)
    double price = 0;         // limit price
    bool cancel = false;      // the close wants its open stake cancelled, and may ask now
    bool live = false;        // its open stake is live with no cancel on file (the close may
                              // cancel it should it carry the selection past flat)
};

// Stake still open on the selection (any bet, the trader's own too).
struct OpenStake {
    Side side = Side::Back;
    double price = 0;
    int64_t cents = 0;
    std::string betId;  // empty: not known to the exchange yet, or not one bet's
};

// The selection's position: every match, and every bet's open stake.
struct Selection {
    Position matched;
    std::vector<OpenStake> open;
};

struct CloseTerms {
    Measure measure = Measure::Stake;
    Side side = Side::Lay;  // the side of the bet it places
    double price = 0;
    std::vector<CloseBet> bets;
};

struct Placement {
    Side side = Side::Lay;
    double price = 0;
    int64_t stakeCents = 0;
};

struct ClosePlan {
    std::vector<std::string> cancels;
    std::optional<Placement> placement;
};

// The close cancels `bet` before it places: it wants it cancelled, and it
// has stake open and a bet id.
bool MustCancel(const CloseBet& bet);

ClosePlan PlanClose(const CloseTerms& terms, const Selection& selection);

// The live closing bets (with a bet id) of one close that, with the
// selection's matches, carry it past flat by the close's measure: what
// PlanCloses cancels for a close planned alone. A hedge's record cancels
// these of its own bets, as a stop's plan does its own.
std::vector<std::string> PastFlat(const CloseTerms& terms, const Selection& selection);

// Nothing of the close's own position is left to close: none of its bets has
// stake open, and its own matches leave nothing to place by its measures
// (dust is flat). A close that knows no bets, or has no price, is never so.
bool CloseIsFlat(const CloseTerms& terms);
// Flat as above, or with none of its bets' stake open while the selection's
// matches leave nothing to place by its measure (the position closed by a
// bet not the program's, seen only in the matched totals).
bool CloseIsFlat(const CloseTerms& terms, const Selection& selection);

// The selection's closes (its fired stops) planned as one: the last ones
// cancel their live closing bets first while together they would carry the
// selection past flat, so the earliest keep theirs; each placement counts
// those of the closes before it. A close whose `placing` entry is false
// places nothing this time (it waits out its retry's pace), and the others
// do not count it. A placement leaves the selection short of flat (or flat)
// by every close's measures, counting every open stake, and a close cancels
// only once the selection is past flat by its own measure with its and the
// other closes' live bets: so no placement has a close cancel, and a cancel
// of one close and a placement of another never undo each other.
std::vector<ClosePlan> PlanCloses(const std::vector<CloseTerms>& closes, const Selection& selection,
                                  const std::vector<bool>& placing = {});

}  // namespace ledger
