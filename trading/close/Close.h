// Close: one close of a selection's position (a fired stop loss, or a hedge
// of the whole position, of part of it or paired), as one record with one
// stage and one pure step that moves it.
//
//   Armed          a stop whose price has not traded: nothing to do yet
//   Closing        each event cancels and places what the close plan asks
//   WaitingLogin   the session ended, a logout handed the close over, or
//                  another account's session is held: nothing is sent until
//                  a login of its own account
//   WaitingMarket  the market is suspended or inactive, or not open in the
//                  program, or its bet was refused as the market suspended
//                  (the refusal holds it though the book, its word late,
//                  says open): nothing is placed until it opens
//   WaitingFunds   its last bet was refused (for want of funds, or any other
//                  refusal) or written off: placed again no sooner than
//                  kRetryMs after it was sent (the first placement after the
//                  login it waited for does not wait)
//   Done           ended, with why (CloseEnd); no event moves it again
//
// Close::step is the only mutation: (close, facts, event) -> (close',
// actions). The facts are what the selection's bets say at that moment (the
// close's share of the selection's plan, ledger::PlanCloses, sized over the
// whole position, and the cancels still unknown); the actions are what the
// caller sends and files (cancels, a placement, a question to the exchange's
// current orders, an entry for the trader, a line for the quit warning). The
// close's own bets, its last send and pace, what it told the trader, its
// moves under way and its hand-over at logout are fields of the record,
// private: only step writes them.
//
// A stop's record is its state from the moment it is armed (its bet, with a
// stop loss asked for, has a bet id) to done; the trader's setting only says
// that a stop was asked for. It ends by an event: TurnedOff, TraderCancel,
// Hedged, the market closed, or a report that nothing is left (an armed one's
// too: its take-profits closed all of it). A done record is never opened
// again: a hedge that took a stop over and closed nothing gives it back as a
// new record of the same bet (armed, and fired at once had it fired), and
// the latest record of a bet is the stop's.
//
// A close belongs to the account whose bet it closes (CloseSetup::account,
// the session's when it was opened): a login of another account does not
// resume it, and under another account's session (CloseFacts::sessionAccount)
// it sends nothing and waits for its own account's login, however many other
// logins come between. One opened with no account known is any login's.
//
// A hedge's record starts Closing with what it is at its start in its setup
// (CloseHedge.h). One the trader's request opens (HedgeSetup::asked) plans
// its start as a hedge logged in again does, from its runner as it stands
// (HedgeAsked): its cancels go first, its first pass once they are answered
// retires the bets' follow-ups (of the whole position), then places the
// first bet as the request's judge sizes it and claims what the originals
// had matched; its step alone moves its stage (with its position flat it
// is done), its price, the bets it knows and its own (a re-price of one), the
// bets it cancelled, and its take-over (a stop of it the trader's cancel
// ended). A whole position's hedge logged in again after its session ended
// plans its start again once that login's order image is in (afresh(), then
// CloseFacts::restart): it takes over the stops and follow-ups of the bets it
// hedges (TakeOver), cancels the closing bets on its side, and its pass then
// places what is left of the position as that image gives it. Like a stop's plan, it cancels its
// live bets that the selection's matches carry past flat (cut()), and places
// what is left once they are answered. One the trader ended is kept done
// (kept()) until a report shows its own bets ended or one of them matched
// (CloseFacts::ownBets), or its market closes, for its take-over to be given
// back should none of them have matched (its live bets that the selection's
// matches carry past flat are still cut meanwhile); done by anything else, or
// let go by another hedge (BetsEnded), it gives nothing back. A paired hedge's watch tells nothing but the trader's act.
//
// Plain values and pure functions; any thread. The holder (CloseBook)
// serialises access.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "trading/close/CloseCancel.h"
#include "trading/close/CloseHedge.h"
#include "trading/close/ClosePlan.h"

namespace ledger {

enum class CloseKind { Stop, Hedge, HedgePart, HedgePaired };

enum class CloseStage { Armed, Closing, WaitingLogin, WaitingMarket, WaitingFunds, Done };

// Why a close is done.
enum class CloseEnd {
    None,
    TurnedOff,     // the trader turned the stop off
    TraderCancel,  // a trader's cancel covered what the close places
    TraderBet,     // the trader bet on the selection (a hedge's position is theirs again)
    Hedged,        // a hedge took the close over, or a new hedge replaced it
    MarketClosed,  // the market closed: nothing more can be sent to it
    Closed,        // nothing of its position is open or left to close
    PairEnded,     // the other record of a paired hedge ended
};

// How a market stands for the closes of it: its status as the stream gives it
// (open, suspended, inactive, closed), or not open in the program. Only a
// closed market ends its closes; the others hold them until it opens.
enum class MarketState { Open, Suspended, Inactive, NotOpenHere, Closed };

// Why a placement was refused.
enum class Refusal { Funds, Suspended, Session, Other };

// What a trader's cancel reached: one bet, a price on a side, a side, a
// selection, or every bet of the market. A selection or everything covers
// every close of it; a side or a price the closes that place on that side
// (at that price); a bet the stop that placed it, or a hedge whose strategy
// it has (live, and not another bet's follow-up). A paired hedge's watch,
// placing nothing on its runner, is covered only by such a bet.
enum class CancelScope { Bet, Price, Side, Selection, Everything };

// Who cancelled a bet the stream reported cancelled, as far as the book
// knows: a close's cancel it filed, a re-price's move it marked, or neither
// (the trader, at Betfair's site say).
enum class CancelledBy { Unknown, Close, Move };

enum class CloseEventKind {
    Fired,            // a stop's price traded
    Report,           // the stream reported (or an image or the orders poll listed) a bet of the selection
    Sent,             // the caller filed and sent the placement the close asked for (`reference`)
    Placed,           // a placement of the close returned a bet id (`reference`, `betId`)
    Refused,          // a placement was refused (`reference`, `refusal`)
    Lost,             // a placement's outcome is unknown: it counts as possible exposure
    WrittenOff,       // a placement of unknown outcome was written off: it counts as nothing
    CancelOutcome,    // a cancel a close sent was answered (`betId`, `answer`, `cents`), or the current orders said
    CancelSent,       // a close's cancel of `betId` goes out (the book files it as sending)
    Market,           // the market's state (`market`)
    SessionEnded,     // the keep-alive found the session ended, a call was refused for it, or none is held
    LoggedIn,         // a login (`account`: of that account; "" not named, any close's)
    HandedOver,       // logout parked the close for the next login of the account
    TraderBet,        // a bet with no automation of its own on the selection
    TraderCancel,     // a trader's cancel (`scope`; a bet: `betId`, `reference`, and what it is; a side: `side`, and `price`)
    TurnedOff,        // the trader turned the stop off
    Hedged,           // a hedge took the close over
    MoveStarted,      // the trader re-prices a bet of the selection
    MoveEnded,        // that re-price ended (its new bet filed, or given up)
    PriceTick,        // a trade on the selection
    LoopTurn,         // the client's loop, once a second (`market`: the status it found)
    Quit,             // the program is quitting: every open close is named
    Repriced,         // the trader's re-price filed bet `reference` for bet `betId` (reference `replaced`) at `price`
    TakenStopEnded,   // a trader's cancel ended the stop of bet `reference` that a hedge took over
    BetsEnded,        // a hedge kept after its end is let go as it is (another hedge took over or is kept)
    PairEnded,        // the other record of a paired hedge ended
    HedgePass,        // a hedge's pass: its facts (`CloseFacts::hedgePass`) say what is left and whether it may place
    // The stream reported bet `betId` (`reference`) cancelled, in part or
    // whole; the book fills `cancelledBy`. A stop's own bet cancelled by no
    // act of the program's is the trader's cancel of it: the stop ends.
    BetCancelled,
    // The close's last bet (`reference`) stayed with the session that sent
    // it: a login adopted the close, and the runner has no record of the bet
    // (refused, or of unknown outcome, there). It counts as nothing: the
    // close places again at its pace, as for a bet written off.
    LeftBehind,
    // The trader's cancel goes out to the exchange: of bet `betId` (scope
    // Bet; `betDone`: nothing of it is open), or of every bet of the market
    // (scope Everything, posted after one for each of the selection's live
    // bets). The book files it (CloseBook: the cancel-asked notes and the
    // move marks); the closes heard the cancel itself as TraderCancel.
    TraderCancelSent,
    // The trader's hedge request opened the hedge (its setup: side, price,
    // part, pair, strategy, the page's stake): it plans its start.
    HedgeAsked,
    // The login's order image is in for the selection (what matched while no
    // session was held with it): a hedge logged in again plans its start
    // from it (CloseBook::routeOf starts a pass only for such a hedge).
    OrderImage,
    Count,            // not an event: how many kinds there are (new kinds go above it)
};

struct CloseEvent {
    CloseEventKind kind = CloseEventKind::Report;
    std::string reference;  // Sent, Placed, Refused, Lost, WrittenOff, TraderCancel of a bet: the bet's customer reference
    std::string betId;      // Placed; TraderCancel of a bet
    Refusal refusal = Refusal::Other;
    MarketState market = MarketState::Open;
    CancelScope scope = CancelScope::Bet;
    Side side = Side::Back;  // TraderCancel of a side or a price
    double price = 0;        // TraderCancel at a price; Fired: the stop's price; Repriced: the new price
    // CancelOutcome: what answered the cancel of `betId`, the cents it says
    // the bet stands at, and whether it is a new close's first cancel of it.
    CancelAnswer answer = CancelAnswer::NoAnswer;
    int64_t cents = 0;
    bool anew = false;
    std::string replaced;    // Repriced: the moved bet's customer reference
    // Repriced: the moved bet's strategy (`side` its side), and whether it is
    // another bet's follow-up; TraderCancel of a bet: the same of the bet
    // cancelled, and its open stake in `cents` (0: nothing of it was live).
    std::string strategy;
    bool followUp = false;
    // Repriced of another bet's follow-up: that bet's customer reference (the
    // book files the new bet among its follow-ups, as the moved one was).
    std::string original;
    std::string account;     // LoggedIn: the account logged in; TraderCancel: the session's it was asked under
    CancelledBy cancelledBy = CancelledBy::Unknown;  // BetCancelled: filled by the book
    bool betDone = false;  // TraderCancelSent of a bet: nothing of it is open
};

// What the selection's bets say for one close at the moment of the event.
struct CloseFacts {
    int64_t nowMs = 0;  // steady clock
    // The close's share of the selection's plan (PlanCloses over every open
    // close of the selection, those that may not place now left out).
    ClosePlan plan;
    // Its bets whose cancel has no outcome yet: the exchange is asked.
    std::vector<std::string> unknownCancels;
    // A hedge: the record of each cancel it sent at its start (by bet id)
    // whose bet the stream has not reported done. It asks about one whose
    // outcome is unknown, and cancels again one the exchange still lists live
    // while it has tries left, as a stop's plan does its own.
    std::map<std::string, CloseCancel> cancels;
    // A hedge: the matched position and its own bets, as its runner holds
    // them. It cancels those its payout at its price finds past flat
    // (pastFlat), as a stop's plan cancels its own, and places what is left
    // once they are answered. None: not measured (a paired hedge without its
    // paired runner), it cuts nothing.
    std::optional<HedgeCutSight> cut;
    // Nothing of its position is open or left to close, and none of its bets open.
    bool closed = false;
    // Something of the bet it closes has matched (false: an armed stop whose
    // bet has matched nothing, or is no longer active): a closed market ends
    // it without a word.
    bool matched = true;
    // The market as the caller's pass found it (none: the event carries no
    // facts). A close, stop or hedge, places only while it is open: not open,
    // it waits for the market; open, one that waited for it acts again (at
    // the pace of its last send; the stream's Market event of its opening
    // waives the pace). Closed, the close ends, whatever the event.
    std::optional<MarketState> market;
    // A hedge's pass (HedgePass): what the pass measured.
    HedgePassFacts hedgePass;
    // A Report to a hedge: the bet reported (`closed`: nothing was left to
    // close without what it matched).
    std::optional<HedgeReportedBet> reported;
    // A hedge logged in again (afresh()): its runner as it now stands, to
    // plan its start again from once that login's order image is in.
    std::optional<HedgeRestart> restart;
    // The login's order image has not come in yet for the close's runner:
    // what matched while no session was held is not in `restart` yet, so a
    // hedge logged in again does not plan from it.
    bool imageAwaited = false;
    // A hedge hearing what may be the trader's act (the trader's cancel or
    // bet, a report of a bet): the selection's matched position (cents)
    // without what that bet matched. Flat by the hedge's payout at its price
    // (flatAt), the hedge had nothing left to close: ended, it says nothing.
    std::optional<Position> positionBefore;
    // A Report to a hedge the trader ended, kept for its bets: how each of
    // its bets (by customer reference or bet id, as bets() names them) stands
    // with the report applied. Once none may still match, or one has matched,
    // it is let go, giving its take-over back when none matched (it closed
    // nothing); a move under way holds it (a moved bet's cancel is no end).
    std::optional<std::map<std::string, HedgeBetStand>> ownBets;
    // The account whose session is held now ("" none, or not named).
    std::string sessionAccount;
};

struct CloseAction {
    enum class Kind {
        Cancel,  // cancel `betIds`
        Ask,     // ask the exchange's current orders about `betIds`
        Place,   // place `placement`, then post Sent with its reference
        Tell,    // a red entry: `category`, `text`
        WaitLogin,  // a red entry, and the account's next login resumes the close
        Name,    // the close's line of the quit warning (`text`)
        // A hedge planning its start again: the runner's bets it hedges are
        // its from now (their matched part hedged, their follow-ups retired,
        // the stops of the closing bets `betIds` it is about to cancel ended
        // as hedged); done before those cancels go.
        TakeOver,
        // A hedge that closed nothing: its take-over goes back to the
        // runner's bets (the book files its own records of it as the step
        // returns; the caller gives back the bets' placed stakes and tools).
        GiveBack,
        // A hedge's pass counted as its own what the runner's matched totals
        // hold beyond the bets' reports and what bets with no tool pending
        // matched: the runner (and a ready paired runner) files them as
        // hedged, so no take-profit or stop closes them again.
        KeepHedged,
        // A line of one red entry: the caller joins every such line one post
        // returns (the stops' words as their market closed) into one entry.
        Joined,
        // A paired hedge ended (the trader's act, its position flat, its
        // market closed; not replaced by a new hedge, nor ended with the
        // other record): the other record of the pair ends too (it hears
        // PairEnded).
        EndPair,
        // A hedge of the whole position the trader asked, with its first
        // bet: what each original with tools pending had matched when its
        // pass read the position is the hedge's to close, reported or not
        // (the exchange's current orders say how much).
        Claim,
    };
    Kind kind = Kind::Tell;
    std::vector<std::string> betIds;
    Placement placement;
    std::string category;
    std::string text;
    // TakeOver: the bets' matched part counts as hedged and their follow-ups
    // are retired (a hedge of the whole position; one of part leaves every
    // bet its tools, whose closes count it through the position). A hedge
    // the trader asked retires at its first pass, once its cancels are
    // answered (a TakeOver with `retire` and no bets; the caller passes
    // again, with what it retired, in the same hold).
    bool retire = false;
};

// What the close is and closes; fixed when it is made.
struct CloseSetup {
    CloseKind kind = CloseKind::Stop;
    std::string market;
    std::string selection;
    // How the entries name it: a stop's original bet ("back 10 @ 3.00 on
    // ..."), or a hedge ("hedge LAY @ 3.00 of selection 42").
    std::string name;
    std::string original;  // a stop: its original's customer reference
    Side side = Side::Lay;  // the side it places
    double price = 0;       // a hedge's price (a stop's comes with its plan)
    HedgeSetup hedge;       // a hedge's start
    std::string account;    // the account whose bet it closes ("" not known)
};

struct CloseStep;

class Close {
public:
    // A close placed again after a refusal waits this long from its last send.
    static constexpr int64_t kRetryMs = 1000;
    // A bet refused as the market suspended holds its close this long from
    // the refusal against a book that says the market is open, unless the
    // stream speaks of the market first; then the book is believed again (a
    // reopening whose word came before the refusal, or never came).
    static constexpr int64_t kSuspendedHoldMs = 5000;
    // A hedge places no stake below this (what is left is closed).
    static constexpr double kMinimumHedgeStake = 0.009;

    // A stop starts Armed; a hedge starts Closing.
    explicit Close(CloseSetup setup);

    // The one mover: the close after `event` with `facts`, and what to send.
    static CloseStep step(const Close& close, const CloseFacts& facts, const CloseEvent& event);

    const CloseSetup& setup() const { return setup_; }
    CloseStage stage() const { return stage_; }
    CloseEnd end() const { return end_; }
    bool open() const { return stage_ != CloseStage::Done; }
    // It began to close (a stop that fired, or a hedge), done since or not.
    bool fired() const { return fired_; }
    bool handedOver() const { return handedOver_; }
    // Its bets, by customer reference (bet ids once placed).
    const std::vector<std::string>& bets() const { return bets_; }
    bool ownsBet(const std::string& referenceOrBetId) const;
    const std::string& lastReference() const { return lastReference_; }
    int64_t lastSentMs() const { return lastSentMs_; }
    // Its last bet was refused or written off (it places again at the pace).
    bool lastSendFailed() const { return lastFailed_; }
    // It said that its bet was refused: its later bets' refusals are not said again.
    bool toldRefusal() const { return (told_ & kRefused) != 0; }
    // It may place at `nowMs`: acting, no move under way, and not within the
    // pace of a failed send (the first pass after a login does not wait);
    // with `market`, only while it is open (one waiting for the market may
    // place once it is).
    bool mayPlace(int64_t nowMs, std::optional<MarketState> market = std::nullopt) const;
    // A stop that fired, or a hedge, not done: it plans with the selection.
    bool acting() const { return stage_ != CloseStage::Armed && stage_ != CloseStage::Done; }
    // A session (or login) of `account` may act for it: its own account's,
    // or either not named.
    bool ownSession(const std::string& account) const;

    // How the entries name it: a stop by its original bet's description, a
    // hedge as "hedge LAY @ 3.00 of selection 42" at the price it closes at
    // now (a paired one: "... of selection 42 paired with selection 43", the
    // same from either record).
    std::string name() const;
    bool hedge() const { return setup_.kind != CloseKind::Stop; }
    // The price it places at: a hedge's moves with the trader's re-price of its bet.
    double price() const { return price_; }
    // It waits for a login to act (its session ended, a logout handed it
    // over, or another account's session is held), or, a whole position's
    // hedge logged in again, to plan its start again.
    bool waitsForLogin() const { return open() && (stage_ == CloseStage::WaitingLogin || afresh_); }
    // A hedge: the bets it knows (its start's, and the re-priced ones).
    const std::set<std::string>& known() const { return known_; }
    bool knows(const std::string& betIdOrReference) const;
    // A hedge: its take-over of the runner's bets, as it gives it back.
    const HedgeTakeover& takenOver() const { return takenOver_; }
    // A hedge of the whole position logged in again after its session ended:
    // once that login's order image is in (CloseFacts::restart) and the
    // market is open, it plans its start again (its take-over and the
    // cancels of the closing bets on its side), and places nothing before;
    // it stays so until those cancels go (CancelSent), as a step whose
    // actions were not sent plans it again.
    bool afresh() const { return afresh_; }
    // A hedge logged in again: the side of the closing bets it cancels as it
    // plans its start again (HedgeRestart::closing): its own; a paired
    // hedge's watch, the other (the paired runner's bets that close the pair).
    Side restartSide() const;
    // Planning its start as a login resumes it (not as the trader's request
    // opened it with a session held), or waiting for that login: it plans
    // from that login's order image.
    bool resumed() const { return afresh_ && (resumed_ || stage_ == CloseStage::WaitingLogin); }
    // A hedge the trader asked whose first bet is not judged yet: it counts
    // a closing bet whose cancel is still unknown as it stood (later passes
    // wait for the exchange's word); of part, every match is its start's.
    bool firstAsked() const { return hedge() && setup_.hedge.asked && !firstJudged_; }
    // A whole position's hedge the trader asked whose first pass has not yet
    // taken the runner's bets over (retired their follow-ups): the
    // selection's stops place nothing meanwhile (CloseBook).
    bool retiresAtPass() const { return open() && retirePending_; }
    // A hedge: the closing bets it cancelled (at its start, and as it planned again).
    const std::vector<HedgeCancelled>& cancelled() const { return cancelled_; }
    // A hedge the trader ended while its own bets may still stand: the book
    // keeps it done until they end (CloseFacts::ownBets), to give its
    // take-over back should none of them have matched.
    bool kept() const { return kept_; }
    // What its part of a closing pass is, with what the pass saw (none
    // while a move is under way).
    HedgePassDue hedgePassDue(const HedgePassSight& sight) const;
    // What its pass at `nowMs` does with `facts` in `market` (a HedgePass
    // event's step does it and returns what goes with it).
    HedgePassVerdict hedgePassVerdict(const HedgePassFacts& facts, int64_t nowMs,
                                      std::optional<MarketState> market = std::nullopt) const;
    // A hedge: its position is flat by its pass's measures: nothing left to
    // place and nothing that may still move it (a paired one's, the pair's,
    // once its watch is ready).
    bool hedgeFlat(const HedgePassFacts& facts) const;
    // A hedge of one selection whose matched position wins `win` and loses
    // `lose`: flat by its payout at its price (less than a cent to place). A
    // paired hedge's position is the pair's: never flat by one runner's.
    bool flatAt(double win, double lose) const;
    // A paired hedge: its watch as `sight` shows it. Gone (none, or another
    // hedge's); waiting for a login (it waits with it), unless the login of
    // its account is held (its runner's pass has it still to hear); not yet
    // while it plans its start again on its runner, a cancel of its is
    // unknown or a re-price is under way; else ready.
    HedgeWatch watchSeen(const HedgeWatchSight& sight) const;
    // A paired hedge (either record) whose other record on runner `partner`
    // ended: it ends too (PairEnded), unless it is no hedge paired with that
    // runner, or `other` (the hedge record `partner` holds now, if any) is a
    // new paired hedge of the two that keeps both halves again.
    bool endsWithPair(const std::string& partner, const Close* other) const;
    // A paired hedge's watch acting again after a login (not waiting for
    // one, a session held, `loggedIn`) wakes its hedge `hedged` that still
    // waits for a login: the hedge's pass may have sent it waiting for the
    // login the watch's runner had heard already.
    bool wakes(const Close& hedged, bool loggedIn) const;
    // The trader's act a reported bet is to this hedge: TraderCancel (a bet
    // of its strategy cancelled since it started, not by it nor by a
    // re-price), TraderBet (a bet it does not know), or Report (a change of
    // the picture it closes by).
    CloseEventKind traderActIn(const HedgeReportedBet& bet) const;
    // A hedge's own cancels (`filed`, as CloseFacts::cancels has them): the
    // unknown ones it asks about, and those it sends again. Its step acts on
    // this answer and its pass reads it (nothing while one is unknown).
    void hedgeCancels(const std::map<std::string, CloseCancel>& filed, std::vector<std::string>& unknown,
                      std::vector<std::string>& cancels) const;
    // A hedge: its live bets (bet ids) that the matched position `sight`
    // gives carries past flat by its payout at its price (ledger::PastFlat):
    // those reported, with stake open, that may be cancelled now, neither
    // being moved nor placed by the trader's re-price (the trader sized it).
    std::vector<std::string> pastFlat(const HedgeCutSight& sight) const;
    // A hedge: the bets of its own it cancelled as past flat (their
    // cancelled report is its own act, not the trader's).
    const std::set<std::string>& cut() const { return cut_; }
    // A hedge: its bets the trader's re-price placed (by customer reference),
    // sized by the trader's move, not by the hedge.
    bool movedIn(const std::string& reference) const { return moved_.count(reference) > 0; }

private:
    // The parts of step, by the event's kind.
    void onOutcome(const CloseFacts& facts, const CloseEvent& event, std::vector<CloseAction>& actions);
    void onMarket(const CloseFacts& facts, MarketState state, std::vector<CloseAction>& actions);
    void onSession(const CloseFacts& facts, const CloseEvent& event, std::vector<CloseAction>& actions);
    // `whole`: a report showed the trader's act reached it (no scope to read).
    void onTrader(const CloseFacts& facts, const CloseEvent& event, std::vector<CloseAction>& actions,
                  bool whole = false);
    void onSent(const CloseEvent& event);
    void onHedgeData(const CloseEvent& event);
    void onHedgePass(const CloseFacts& facts, std::vector<CloseAction>& actions);
    // An asked hedge's first pass that acts (`verdict`): its first bet as the
    // request's judge sizes it, what it says, and its claim.
    void firstHedgeBet(const HedgePassFacts& pass, HedgePassVerdict verdict, std::vector<CloseAction>& actions);
    // A report of a bet to a hedge: it ends by the trader's act it shows.
    void onHedgeReport(const CloseFacts& facts, std::vector<CloseAction>& actions);
    // A hedge the trader ended, kept for its bets, hears `event`: a closed
    // market lets it go as it is; a report of its bets ended, or of one
    // matched, lets it go (giving back its take-over when none matched); a
    // move holds both, as it holds every close's sends; else it cuts its bets
    // the selection's matches carry past flat.
    void onKept(const CloseFacts& facts, const CloseEvent& event, std::vector<CloseAction>& actions);
    // A kept hedge's bets as `own` says they stand: let go (true) once none
    // may still match or one matched, giving its take-over back when none did.
    bool settleKept(const std::map<std::string, HedgeBetStand>& own, std::vector<CloseAction>& actions);
    // step on an open close.
    void stepOpen(const CloseFacts& facts, const CloseEvent& event, std::vector<CloseAction>& actions);
    // A hedge logged in again plans its start again from `restart`: its
    // take-over, and the cancels of the closing bets, added to `cancels`.
    void planAgain(const HedgeRestart& restart, std::vector<std::string>& cancels,
                   std::vector<CloseAction>& actions);
    // A hedge's red entry when the session refused one of its own placements.
    std::string sessionEndedText() const;
    // Another account's session (`session`) is held: it waits for its own
    // account's login, and says so once.
    void awaitOwnLogin(const std::string& session, std::vector<CloseAction>& actions);
    // Cancels and the placement of the plan, as the stage and the market allow.
    void act(const CloseFacts& facts, std::vector<CloseAction>& actions);
    // The stage a close that acts takes in the market `state`: waiting for
    // it while not open, or acting again once it is. With `placing` (it has
    // a placement to make) it says once that the market holds it: a stop
    // when the market is not open in the program, a hedge whenever it is
    // not open.
    void meetMarket(MarketState state, int64_t nowMs, bool placing, std::vector<CloseAction>& actions);
    // The stage meetMarket gives it in `market` at `nowMs` (none: its own).
    CloseStage stageIn(std::optional<MarketState> market, int64_t nowMs) const;
    // Its bet refused as the market suspended holds it at `nowMs`, whatever the book says.
    bool heldBySuspension(int64_t nowMs) const;
    // Its last bet failed within kRetryMs of its send at `nowMs` (a login since waives it).
    bool paced(int64_t nowMs) const;
    // A red entry once for each `flag` of told_.
    void tellOnce(int flag, CloseAction::Kind kind, const std::string& text, std::vector<CloseAction>& actions);
    // The trader's cancel covers what this close places.
    bool coveredBy(const CloseEvent& event) const;
    void finish(CloseEnd why);
    std::string category() const;
    std::string who() const;  // "The stop loss of back 10 @ 3.00 ..." / "The hedge LAY @ 3.00 ..."

    enum Told { kRefused = 1, kBlocked = 2, kSession = 4, kMarketClosed = 8, kBelowMinimum = 16 };

    CloseSetup setup_;
    CloseStage stage_;
    CloseEnd end_ = CloseEnd::None;
    std::vector<std::string> bets_;
    std::string lastReference_;
    int64_t lastSentMs_ = 0;
    double price_ = 0;  // the price it places at (a stop's from its first plan)
    bool lastFailed_ = false;
    bool paceWaived_ = false;  // a login since the failed send: the next placement does not wait
    // When its last bet was refused as the market suspended, no word of the
    // market from the stream since (none: no such refusal holds it).
    std::optional<int64_t> suspendedAtMs_;
    bool reopenedSinceSent_ = false;  // the stream said the market opened since its last send
    int told_ = 0;
    int moves_ = 0;
    bool handedOver_ = false;
    bool fired_ = false;
    std::set<std::string> known_;  // a hedge's
    HedgeTakeover takenOver_;
    bool afresh_ = false;
    bool resumed_ = false;  // afresh_ by a login
    std::set<std::string> replanned_;  // the bets it cancels as it plans again, until those cancels go
    std::vector<HedgeCancelled> cancelled_;  // a hedge's
    std::map<std::string, int64_t> cancelledBefore_;  // a hedge's (HedgeSetup::cancelledBefore)
    bool kept_ = false;
    // An asked hedge: its take-over's retire is still to come (at its first
    // pass), and its first bet has been judged.
    bool retirePending_ = false, firstJudged_ = false;
    std::set<std::string> cut_, moved_;  // a hedge's
};

struct CloseStep {
    Close close;
    std::vector<CloseAction> actions;
};

// The market's status ends every close it reaches (it closed): the caller
// posts it at once to each, with its facts, and sends nothing more to the
// market.
bool endsEveryClose(MarketState state);

// An event of `kind` (with the customer reference of the bet it is about, if any).
CloseEvent closeEventOf(CloseEventKind kind, std::string reference = std::string());

const char* closeStageName(CloseStage stage);
const char* closeEventName(CloseEventKind kind);

}  // namespace ledger
