// CloseBook: the one owner and the one writer of the closes (Close) of the
// selections of one market. Everything else posts events to it; nothing else
// holds a close or writes its state.
//
// On an event for a selection the book takes that selection's facts once
// (FactsOf: the selection's position and each acting close's terms, as the
// exposure account builds them), plans the selection's acting closes as one
// (PlanCloses, once, those within their pace or stage left out of placing),
// steps every open close of the selection with its share of the plan, and
// returns what the steps ask to send, in order, each with its close's id. A
// market-wide event (market state, the session, a login, a logout's
// hand-over, the trader's cancel of everything, quit) is posted once for
// every selection that has closes.
//
// The cancels the closes send are the book's too, one record a bet
// (CloseCancel): a CancelSent event files the call as going out, a
// CancelOutcome event files what answered it (the reply, or the exchange's
// current orders). A bet's record stays while its selection's bets stand
// (forget), whichever close sent it and whether or not that close is done:
// the exposure account reads a settled cancel's final stake from it.
// A BetCancelled event reaches the closes with who cancelled the bet as
// these records and the move marks say (CancelledBy): the record decides.
// The book counts the moves under way of each selection too (MoveStarted,
// MoveEnded): a close opened during a move waits for its end like the others.
// It holds each original bet's follow-ups too (its take-profits, its stop's
// bets, the new bets of their moves): a stop's Sent event files its bet there
// as the stop's own, so the bets a close placed are written in one place.
// And what hedges closed of each original bet, so that none of its
// follow-ups closes that again, and of the matches no bet's report held yet.
// And each selection's closing pass: whether one runs, and the events due for
// its next turn.
//
// Threads: any. The book's own lock is taken inside each call, last: a caller
// may hold its runner's lock, and FactsOf (called under the book's lock) must
// not call back into the book. Records are returned as copies.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "foundation/VORNMutex.h"
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "trading/close/Close.h"

namespace ledger {

class CloseBook {
public:
    using Id = uint64_t;

    // One acting close's part of the facts.
    struct CloseInput {
        CloseTerms terms;
        std::vector<std::string> unknownCancels;
        std::map<std::string, CloseCancel> cancels;  // a hedge's own (CloseFacts::cancels)
        bool closed = false;
        bool matched = true;  // CloseFacts::matched
        std::optional<HedgeCutSight> cut;  // a hedge's (CloseFacts::cut)
        HedgePassFacts hedgePass;  // a hedge's pass
        std::optional<HedgeReportedBet> reported;  // a Report to a hedge
        std::optional<HedgeRestart> restart;  // a hedge logged in again (CloseFacts::restart)
        bool imageAwaited = false;            // CloseFacts::imageAwaited
        std::optional<std::map<std::string, HedgeBetStand>> ownBets;  // a kept hedge's (CloseFacts::ownBets)
        std::optional<Position> positionBefore;  // a hedge hearing the trader's act (CloseFacts::positionBefore)
    };
    // A selection's facts, taken once for an event: its position, and the
    // input of each acting close the book names (by id).
    struct SelectionFacts {
        Selection selection;
        std::map<Id, CloseInput> closes;
        // The market's status as the caller found it, given to every close
        // (none: not known to the caller).
        std::optional<MarketState> market;
        std::string sessionAccount;  // the account whose session is held ("" none, or not named)
        // No session is held: the closes wait for the login, and hear of the
        // market only a status that ends them (endsEveryClose).
        bool sessionHeld = true;
    };
    using FactsOf = std::function<SelectionFacts(const std::string& selection, const std::vector<Close>& acting,
                                                 const std::vector<Id>& ids)>;

    // An action one close's step asked for.
    struct Order {
        Id id = 0;
        CloseSetup setup;
        CloseAction action;
    };

    CloseBook() = default;
    CloseBook(const CloseBook&) = delete;
    CloseBook& operator=(const CloseBook&) = delete;

    // A new close (a stop Armed, a hedge Closing); its id.
    Id open(CloseSetup setup);
    // A new hedge (`hedge`, with a paired hedge's `watch` on the other
    // runner), filed in one act in place of every earlier hedge of its own
    // account on either runner (Close::ownSession: one of no account known is
    // any account's; another account's hedges wait for their own login
    // untouched, so each account keeps one open hedge a selection): an open
    // one ends (Hedged), one kept for its bets is let go as
    // it is (BetsEnded: it gives nothing back), and the other record of a
    // paired one so ended, on a third runner, ends with it when its record
    // says so (Close::endsWithPair: PairEnded). The new records' ids, and
    // what the steps asked.
    struct Opened {
        Id hedge = 0, watch = 0;
        std::vector<Order> orders;
    };
    Opened openHedge(CloseSetup hedge, std::optional<CloseSetup> watch, int64_t nowMs);

    // `event` for one selection's open closes (or, `id` given, for that one
    // close only, the selection's facts still taken whole).
    std::vector<Order> post(const std::string& selection, const CloseEvent& event, int64_t nowMs,
                            const FactsOf& facts, std::optional<Id> id = std::nullopt);
    // `event` for every selection with an open close.
    std::vector<Order> postAll(const CloseEvent& event, int64_t nowMs, const FactsOf& facts);

    // How the entries name the open closes of `selection` that wait for a
    // login (Close::waitsForLogin), a paired hedge once, by its hedged record.
    std::vector<std::string> waitingForLogin(const std::string& selection) const;
    // Whether the client's loop, each second, has something for the closes of
    // `selection` to do: a cancel whose outcome is unknown (the exchange is
    // asked), or, `placeable` (the market is open), a close whose last bet
    // failed (placed again at its pace).
    bool waitsOnLoop(const std::string& selection, bool placeable) const;
    // A copy of close `id`, or none.
    std::optional<Close> find(Id id) const;
    // The open closes of a selection ("" for every selection), by id.
    std::vector<std::pair<Id, Close>> openCloses(const std::string& selection = std::string()) const;
    // The open stop of `selection` that closes bet `original` (its customer
    // reference), or 0.
    Id stopOf(const std::string& selection, const std::string& original) const;
    // The latest stop record of bet `original` of `selection`, open or done
    // (a done one says the stop is over), or none.
    std::optional<std::pair<Id, Close>> stopRecord(const std::string& selection, const std::string& original) const;
    // Files `close`, a record another book held (a logout handed it over), as
    // it stands; its id here.
    Id adopt(const Close& close);
    // How many stop records have been filed here (open, adopt): a reader that
    // set aside the bets whose stop was off or done reads them again once
    // this moves, as a new record may arm a stop again.
    uint64_t stopsFiled() const;
    // The open close of `selection` that placed the bet of customer reference
    // (or bet id) `bet`, or none.
    std::optional<Close> closeOfBet(const std::string& selection, const std::string& bet) const;
    // What the part of a closing pass of the open hedge of `selection` that
    // `account`'s session acts for is (hedgeFor; Close::hedgePassDue; None
    // without one).
    HedgePassDue hedgePassDue(const std::string& selection, const std::string& account,
                              const HedgePassSight& sight) const;
    // A selection's hedges (kinds Hedge, HedgePart, HedgePaired): the open
    // ones and the done ones kept for their bets (Close::kept), by id; one of
    // each account at most of either.
    std::vector<std::pair<Id, Close>> hedgesOf(const std::string& selection) const;
    // The selection's hedge that a session of `account` acts for
    // (Close::ownSession; "": any, the earliest): open, or (`open` false)
    // done and kept for its bets; one of that account before one of no
    // account known. None without one.
    std::optional<std::pair<Id, Close>> hedgeFor(const std::string& selection, const std::string& account,
                                                 bool open) const;
    // A logout hands a selection's open hedges over to the next login's book
    // (adopt): taken out of this book, as the runner that held them acts on
    // nothing from then on.
    std::vector<Close> handOverHedges(const std::string& selection);
    // Forgets every close that is done, but a stop's (its record says, for as
    // long as its bet is the runner's, that the stop is over; forget drops it
    // with the bets) and a hedge kept for its bets. A post whose step lets
    // a kept hedge go prunes so itself.
    void prune();
    // Forgets every close of `selection`, and its cancel records, follow-ups,
    // hedged stakes, unreported pools, its bets' cancel-asked notes and move
    // marks (its runner was cleared).
    void forget(const std::string& selection);

    // The cancel a close sent for bet `betId` of `selection`, filed or going
    // out, or none.
    std::optional<CloseCancel> cancelOf(const std::string& selection, const std::string& betId) const;
    // Every such record of `selection`, by bet id.
    std::map<std::string, CloseCancel> cancelsOf(const std::string& selection) const;
    // A cancel call of a close for `selection` is out now.
    bool cancelSending(const std::string& selection) const;
    // A logout handed the selection's closes over (a HandedOver event was
    // posted for it): the runner that adopts them acts on them, this one on
    // nothing. For good: forget keeps it.
    bool handedOver(const std::string& selection) const;
    // A move (the trader's re-price of a closing bet of `selection`: a
    // cancel, then a new bet) is under way: MoveStarted posted, its
    // MoveEnded not yet.
    bool moving(const std::string& selection) const;
    // How many events stepped an open close of `selection` (one count an
    // event, however many of its closes it stepped): a watcher of the closes
    // sees by it that an event reached them.
    uint64_t steps(const std::string& selection) const;

    // ---- the follow-ups of each original bet (CloseBookBets.cpp) ----------------
    // Customer references, in placement order, by the original's customer
    // reference; a repeated reference is filed again. A stop's placements are
    // filed by its Sent event, a moved follow-up's new bet by its Repriced
    // event (`original`); take-profits here.
    using FollowUps = std::vector<std::string>;
    void fileFollowUp(const std::string& selection, const std::string& original, const std::string& reference);
    FollowUps followUps(const std::string& selection, const std::string& original) const;

    // ---- what hedges closed of each original bet (CloseBookHedged.cpp) -----------
    // The matched stake (cents) of `original` (its customer reference) a hedge
    // closed: no follow-up of the bet closes it again. 0 when none.
    int64_t hedgedCents(const std::string& selection, const std::string& original) const;
    // What a hedge's act (its take-over, the matches its pass counts as its
    // own, its claims) files of a selection's bets, measured by the caller
    // and filed in one act (fileHedging).
    struct HedgeFiling {
        // By original (customer reference): what hedges closed of it
        // (cents), replacing what was filed; 0 forgets it.
        std::map<std::string, int64_t> hedged;
        // Originals whose follow-ups a take-over forgets: none is counted or
        // cancelled for what the hedge closed again.
        std::vector<std::string> retire;
        // Matched stake on each side that the hedge closed and no bet's
        // report held yet (HedgedUnreported), replacing what was kept; none:
        // left as it is.
        std::optional<HedgedUnreported> unreportedBack, unreportedLay;
    };
    void fileHedging(const std::string& selection, const HedgeFiling& filing);
    // A hedge whose step answers GiveBack closed nothing: the book gives its
    // take-over back itself as the step returns (each bet's hedged stake as
    // it was, its retired follow-ups before those filed since, the
    // unreported matches as they were kept). Read for a hedge's take-over.
    HedgedUnreported unreported(const std::string& selection, Side side) const;
    // A report of bet `original` (its customer reference) on `side` brought a
    // match: it claims of what was kept aside up to `wantedCents`, only where
    // the bet could have matched: at its limit price, and at better prices
    // (nearest first) when `improved` (its average says it matched better).
    // What it claimed is taken out of the pool and filed as hedged of the
    // bet, in one act; returned.
    int64_t claimUnreported(const std::string& selection, Side side, const std::string& original,
                            int64_t limitCents, bool improved, int64_t wantedCents);

    // ---- a logout's hand-over of a selection's records (CloseBook.cpp) -----------
    // What the book holds of a selection's bets beside its closes, as a
    // logout hands it, with the bets and the closes, to the book of the login
    // that adopts them.
    struct Handover {
        std::map<std::string, CloseCancel> cancels;  // the closes' cancels, by bet id
        std::map<std::string, FollowUps> followUps;  // by original
        std::map<std::string, int64_t> hedged;       // by original: what hedges closed of it (cents)
        HedgedUnreported unreportedBack, unreportedLay;
    };
    Handover handOverRecords(const std::string& selection) const;
    // Files what a logout handed over of `selection`, in one act: a cancel
    // answered stands beside those filed here since (the bet's own record
    // here is kept; one still out files its answer in the book it went
    // from); each original's follow-ups and hedged stake replace any filed
    // here since (its parked bet replaces a tool order a report made first);
    // the matches no report held yet stand as handed.
    void takeOver(const std::string& selection, const Handover& handed);

    // ---- the bets being moved (CloseBookBets.cpp) --------------------------------
    // A move (the trader's re-price of a bet: a cancel, then a new bet) marks
    // its bet (by bet id) before the cancel goes out, so the report of that
    // cancel is read as the move's, not as the trader's cancel, and ends no
    // stop or hedge; the mark goes once the move is known not to happen, or
    // the trader's cancel of the bet gives the move up (TraderCancelSent).
    void markMoved(const std::string& selection, const std::string& betId);
    void unmarkMoved(const std::string& selection, const std::string& betId);
    bool movedBet(const std::string& selection, const std::string& betId) const;
    // The bets whose cancel the trader sent (a TraderCancelSent event): what
    // the exchange cancelled of one before a move's own reply says is the
    // trader's cancel, never a move's stake to place again. A note lasts as
    // long as the selection's bets (forget): a move settling after the bet's
    // end reads it.
    bool cancelAsked(const std::string& selection, const std::string& betId) const;

    // ---- the selection's closing pass (CloseBookPass.cpp) ------------------------
    // One pass runs for a selection at a time, or none; the events asked of
    // it since it last took them wait for it, each kind once, in the order
    // they came, with what the latest of the kind carried: a coalescing queue.
    // Files `why` for the selection's pass. True when no pass was running:
    // the caller starts one, which counts as running from now on.
    bool queuePass(const std::string& selection, const CloseEvent& why);
    // The running pass takes the events due; none ends the pass (the next
    // queuePass starts another).
    std::vector<CloseEvent> takeDue(const std::string& selection);
    // A pass queuePass asked for could not start: none runs, nothing is due.
    void dropPass(const std::string& selection);
    bool passRunning(const std::string& selection) const;
    // How an event reaches the selection's closes: not at all, posted with
    // nothing to plan, through a closing pass, or at once with the closes'
    // facts by the thread that brings it.
    enum class Route { None, Unplanned, Pass, Now };
    // The route of `event`: a market status that ends every close (a Market
    // event's, or the one a loop turn carries) goes Now, so nothing more is
    // sent to the market; a loop turn has work only while a close waits on
    // the loop (waitsOnLoop, placeable while the status it carries is open)
    // or `retry` (a pass the caller could not start); the login's order image
    // only while a close plans its start from it (awaitsImage); otherwise a
    // Pass when passDue says so, else Unplanned.
    Route routeOf(const std::string& selection, const CloseEvent& event, bool retry = false) const;
    // Whether an event of `kind` gives the selection's closes work for a
    // closing pass: none once a logout handed them over (the adopting
    // runner's pass takes them); else a pass runs (it takes the event next),
    // or a close acts on it: a fired stop, or, but for a trade (which moves
    // only a stop's plan), a hedge, open or kept for its bets (it still cuts
    // what their matches carry past flat). Without work the event still
    // reaches the closes, posted with nothing to plan.
    bool passDue(const std::string& selection, CloseEventKind kind) const;
    // An open close of `selection` waits to plan its start again from the
    // login's order image (Close::afresh: a hedge logged in again).
    bool awaitsImage(const std::string& selection) const;

private:
    std::vector<Order> postLocked(const std::string& selection, const CloseEvent& event, int64_t nowMs,
                                  const FactsOf& facts, std::optional<Id> only);
    // Who cancelled bet `betId` of `selection`, as the book's cancel records
    // and move marks say (a BetCancelled event carries it to the closes).
    CancelledBy cancelledByLocked(const std::string& selection, const std::string& betId) const;
    // Files a CancelSent or CancelOutcome event in the bet's record.
    void fileCancelLocked(const std::string& selection, const CloseEvent& event);
    // Files a TraderCancelSent event: the bet's cancel-asked note, and the
    // moves it gives up.
    void fileTraderCancelLocked(const std::string& selection, const CloseEvent& event);
    void unmarkMovedLocked(const std::string& selection, const std::string& betId);
    void pruneLocked();
    void keepUnreportedLocked(const std::string& selection, Side side, HedgedUnreported pool);
    void fileHedgedLocked(const std::string& selection, const std::string& original, int64_t cents);
    // Files a GiveBack: `taken` goes back to the selection's bets.
    void giveBackLocked(const std::string& selection, const HedgeTakeover& taken);
    // One hedge of an account a selection is kept for its bets: the trader
    // ended `keeping`, so one of its account kept before it is let go as it
    // is (it gives nothing back).
    void letGoKeptLocked(const std::string& selection, Id keeping);

    mutable VORNMutex lock;
    Id lastId = 0;
    std::map<Id, Close> closes;  // in the order they were made: the earliest plan first
    // The latest stop record of each (selection, original), so that the
    // readers of a stop (each poll's armed stops among them) find it without
    // a walk of every close. Stop records leave only with their selection.
    std::map<std::pair<std::string, std::string>, Id> latestStops;
    uint64_t stopFilings = 0;  // see stopsFiled
    // Files `close` under `id`, indexed when a stop. lock held.
    void file(Id id, Close close);
    Id openLocked(CloseSetup setup);
    std::map<std::string, std::map<std::string, CloseCancel>> cancels;  // by selection, then bet id
    // Moves under way by selection: a close opened during one counts them too.
    std::map<std::string, int> moves;
    std::set<std::string> handed;  // the selections a logout handed over
    std::map<std::string, uint64_t> stepped;  // by selection: see steps
    std::map<std::string, std::map<std::string, FollowUps>> followUpLists;  // by selection, then original
    std::map<std::string, std::set<std::string>> movedBets;  // by selection: bet ids
    std::map<std::string, std::set<std::string>> cancelAskedBets;  // by selection: bet ids
    std::map<std::string, std::map<std::string, int64_t>> hedged;  // by selection, then original: cents
    std::map<std::pair<std::string, Side>, HedgedUnreported> unreportedPools;  // by selection and side
    // By selection, while its pass runs: the events due for its next turn.
    // forget leaves it: a running pass ends by itself once nothing is due.
    std::map<std::string, std::vector<CloseEvent>> passes;
};

}  // namespace ledger
