// BetfairRunnerExposure: the one account of a selection's exposure, read from
// its bets' states (QLNBetState) and stakes in whole cents. The stop loss, the
// take-profit, the hedge and the cancels ask it, so every closing path counts a
// bet the same way (fill-or-kill closes nothing: it cancels what its bet still
// has open, by the bet's own state and open cents):
//   - matched: the position (win, lose, backs, lays) of the reported matches;
//   - live: open stake of bets the stream reports as executable;
//   - in flight: sent and acknowledged (or not yet answered), not reported;
//   - unknown: placement outcome unknown, counted as possible exposure;
//   - for an original bet: what of its matched stake is already closed or
//     being closed, by its follow-ups (matched or still able to match) and by
//     a hedge (the close book's hedgedCents), and so what is left for a
//     follow-up to close.
//
// Closing bets count by their standing stake: what matched plus what is
// still open (all of a bet in flight or of unknown outcome). What a closing
// bet covers of its original is measured by its own type (the take-profit's
// or the stop's record): by stake for "N", by payout for "H" (stake x price /
// the original's average price) and by win for "Z" (stake x (price - 1) /
// (average - 1)), so a bet that closed the original by payout leaves nothing
// for a stop of another type to close.
//
// A cancel that a closing duty sent (ledger::CloseCancel, filed by bet id in
// the market's close book, read once for each account) is unknown until the reply confirms it or the exchange's current orders say how
// the bet stands: while unknown the bet counts as it stands before the cancel
// (it may still match), once settled at its final stake. A closing bet
// that a cancel has just reached counts as its standing stake at the cancel
// less what the cancel confirmed cancelled; of that, only what the stream has
// not yet reported as matched is added to a position read from the stream
// (countNotYetReported), so a match reported both ways is counted once.
//
// The account is one exchange account's: its bets (a tool order's account(),
// not known counts for every account) and the runner's matched totals while
// they are that account's order stream's (BetfairRunner::matchesAccount, not
// named counts for every account). By default it is the account of the
// client's login (the one whose session is held, or was last); a close reads
// its own account's. So under another account's session the first account's
// bets, which keep their state and tools, count for nobody until their own
// account logs in again: its stream's totals are not the session's, and a bet
// of it counts beyond the other account's totals only in its own account.
//
// Made on the stack over one runner while the caller holds its runnerLock;
// it reads the runner's lists and maps and keeps no pointer past its scope.
// It asks the close book (whose lock comes after the runner's) for the
// selection's cancel records on its first read of one, and keeps that copy,
// and for the stops' stages: never made while the book's lock is held.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "trading/close/Close.h"
#include "trading/close/CloseBook.h"
#include "trading/close/CloseCancel.h"
#include "trading/close/ClosePlan.h"
#include "trading/tools/QLNOrder.h"

class BetfairRunner;

// What a runner's closing duties keep beside its tool orders across a logout
// that replaces the markets: the close book's records of the selection (the
// cancels the duties sent among them), and each stop's close and its hedge's
// records (a paired hedge's watch too) as the logout handed them over, taken
// out of the close book.
struct ClosingRecords {
    ledger::CloseBook::Handover book;  // the close book's records of the selection beside its closes
    std::vector<ledger::Close> stops;
    std::vector<ledger::Close> hedges;
    std::string account;  // whose they are: the account whose login adopts them
};

// A matched position; count() is the one rule by which a stake matched on a
// side at a price enters it.
struct BetfairRunnerPosition {
    double win = 0, lose = 0, backs = 0, lays = 0;
    // Counts `size` matched on `side` ("back" any case, else a lay) at `price`.
    void count(const std::string& side, double price, double size);
};

class BetfairRunnerExposure {
public:
    // runnerLock of `runner` held by the caller for the account's life. The
    // bets of `account` count; "" is the account of the client's login (read
    // at the first count that needs it; none: every bet counts).
    explicit BetfairRunnerExposure(const BetfairRunner& runner, std::string account = std::string())
        : runner(runner), account_(account.empty() ? std::nullopt : std::optional<std::string>(std::move(account))) {}

    // Whether `order` (a tool order), or the bet of `copy` (by its tool
    // order), counts in this account: its account not known, or this one.
    bool counts(const QLNOrder& order) const;
    bool counts(const BetfairOrder& copy) const;
    // Whether the runner's matched totals count in this account: the order
    // stream that gave them not named, or this account's.
    bool totalsCount() const;
    // The account whose bets count ("" every bet).
    const std::string& countedAccount() const;

    // The selection's matched position in this account from the runner's matched totals, each
    // stake read to the cent (the one reader of it for the closing paths),
    // with what the bets' copies a current-orders listing brought hold matched
    // beyond those totals on a side (a bet settled from the exchange's current
    // orders while the stream's report of it is late or lost, or the stream is
    // down), at those bets' limit prices where the totals lack it.
    BetfairRunnerPosition matchedPosition() const;

    // Over the runner's tool orders (reported and sent), in cents.
    int64_t liveCents() const;
    int64_t inFlightCents() const;
    int64_t unknownCents() const;

    // What a closing bet stands for: matched plus open if reported, all of it
    // while in flight or unknown, 0 when not placed.
    static int64_t standingCents(const QLNOrder& closing);
    // What of one closing bet a cancel left: its standing stake at the cancel
    // less what the cancel confirmed cancelled (nothing when not confirmed).
    static int64_t afterCancelCents(int64_t standingAtCancel, bool confirmed, double sizeCancelled);
    // Of a closing bet's stake after a cancel, the part the stream has not yet
    // reported as matched (so not yet in a stream-read position).
    static int64_t notYetReportedCents(int64_t afterCancel, int64_t reportedMatched);

    // A closing bet's standing stake as the account counts it: the stream's
    // report of it done, else a settled cancel's final stake, else as it stands.
    int64_t closingStandingCents(const QLNOrder& closing) const;
    // What of `original`'s matched stake `standing` cents of closing bet
    // `closing` cover, by the closing bet's type at the original's average
    // price (in cents, not rounded).
    double coverCents(const QLNOrder& original, const QLNOrder& closing, int64_t standing) const;
    // The cancel a closing duty sent for `betId` with an answer filed, or
    // null; valid for the account's life.
    const ledger::CloseCancel* closingCancel(const std::string& betId) const;

    // An original bet's matched stake (as its reports left it, or what a
    // settled cancel of its remainder left), in cents.
    int64_t matchedCents(const QLNOrder& original) const;
    // Closed or being closed: hedged, plus what its follow-ups' standing stakes
    // cover; up to the cent, and unrounded.
    int64_t closingCents(const QLNOrder& original) const;
    double closingExactCents(const QLNOrder& original) const;
    // Matched and not yet closed by a hedge: what its tools look after.
    int64_t unhedgedCents(const QLNOrder& original) const;
    // Matched and neither closed nor being closed (never negative), to the
    // cent: what a take-profit by stake may still close.
    int64_t openToCloseCents(const QLNOrder& original) const;
    // The most stake (cents) a take-profit of `original` at `price` may have:
    // what it closes, by its record's type, with all that closes the bet
    // already (a stop's bet the trader turned off included), never passes
    // what it matched.
    int64_t takeProfitRoomCents(const QLNOrder& original, double price) const;
    // Matched on a side by the runner's matched totals that no reported bet
    // holds yet (a bet's report late or lost), never negative.
    int64_t unreportedMatchedCents(bool back) const;
    // The same at one price (to the cent of price): the runner's matched
    // totals there less what its bets' copies at that limit price hold.
    int64_t unreportedMatchedAtCents(bool back, double price) const;
    // Of unreportedMatchedCents, what no settled cancel gives a bet: at each
    // limit price, less what the cancels of the bets there settled beyond
    // their copies (as selection() counts it, once). A match a cancel's
    // answer gave a bet is that bet's to close, not a hedge's. In all, and at
    // each price of the runner's matched totals (unreportedMatchedAtCents less
    // what was settled at that limit price).
    ledger::HedgedUnreported unreportedUnsettled(bool back) const;
    // The reverse: matched on a side by the bets' copies beyond the runner's
    // matched totals, never more than the copies a current-orders listing
    // brought that no stream report has covered since (a bet settled from the
    // exchange's current orders while the stream's totals lag or the stream is
    // down), never negative; matchedPosition counts it.
    int64_t matchedBeyondTotalsCents(bool back) const;
    // The stop loss of `order` is armed: its close armed (not fired, not ended:
    // take-profits or a hedge closed the bet), with a matched part no hedge
    // closed. The one rule by which a stop fires and is listed as armed.
    bool stopArmed(const QLNOrder& order) const;
    // Win and lose of the original's matched part that no hedge closed, at
    // its average matched price.
    void unhedgedWinLose(const QLNOrder& original, double& win, double& lose) const;

    // The terms of `original`'s fired stop, placing at `price`
    // (ledger::StopTermsOf), over the original and its follow-ups as this
    // account measures them (each follow-up by closingStandingCents).
    ledger::CloseTerms stopTerms(const QLNOrder& original, double price) const;
    // The selection as a close counts it: the matched position, and what
    // every bet (the trader's own too; sent and not yet reported; a cancel
    // not confirmed as it stood, a settled one at its final stake) may still
    // match beyond what the matched totals hold of it.
    // `leftOut` (bet ids and references) count none of their open stake.
    ledger::Selection selection(const std::set<std::string>* leftOut = nullptr) const;
    // The selection as a stop counts it: selection(), and each take-profit
    // queued and not yet filed as it will stand (a new match is its
    // take-profit's to close), but none of an original whose stop fired (that
    // job places nothing). A hedge does not count them: it takes over their
    // originals, and their jobs then place nothing. What an open hedge of the
    // whole position closes is left out (ledger::LeftToHedges).
    ledger::Selection stopSelection() const;
    // A closing duty may cancel `betId` now: the stream has not reported it
    // done, and none of its cancels is under way (none sent, or the exchange
    // still lists it live after fewer than ledger::CloseCancel::kTries).
    bool mayCancel(const std::string& betId) const;
    // A cancel a closing duty sent for `betId` has no outcome yet, and the
    // stream has not reported the bet done.
    bool cancelUnknown(const std::string& betId) const;

private:
    // Counts into `position` the side's match beyond the totals (see
    // matchedPosition).
    void countMatchedBeyondTotals(BetfairRunnerPosition& position, bool back) const;
    // The runner's matched totals on a side (at one price in cents when `at`
    // >= 0), and what the finished copies out of the view matched there: 0
    // when the totals are another account's (the finished copies are covered
    // by them, so theirs too).
    int64_t totalsCents(bool back, int64_t at = -1) const;
    int64_t retiredCents(bool back, int64_t at = -1) const;
    // Matched on a side by the runner's totals and by this account's bets'
    // copies (`listed`: of those, the copies no stream report or image has
    // covered since a current-orders listing or another account's image
    // brought them); at one price in cents (the totals' price, the copies'
    // limit price) when `at` >= 0.
    void matchedOnSide(bool back, int64_t& totals, int64_t& bets, int64_t at = -1, int64_t* listed = nullptr) const;
    // The tool order filed under a reference or bet id: reported or sent.
    const QLNOrder* followUp(const std::string& reference) const;
    // The bet's exchange order as its reports left it: the tool order's own,
    // so matched and standing stakes are read from one copy of each bet.
    const BetfairOrder* copyOf(const QLNOrder& order) const;

    const BetfairRunner& runner;
    mutable std::optional<std::string> account_;
    // The selection's cancel records, once read (closingCancel).
    mutable std::optional<std::map<std::string, ledger::CloseCancel>> cancels;
};
