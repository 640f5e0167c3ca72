// BetfairRunner: one selection (runner) of one open market. It keeps what the
// system knows about the selection: the catalogue texts of the ladder page, the
// stream state (status, handicap, last traded price, traded volume, the price
// ladders), the trade history with its trend windows, the exchange's orders and
// matched portions on it, the tool's own orders with their automation records,
// the runner's tool defaults, the matched position with its hedge stakes and
// hedge proposals, and the other runners' matched figures. It writes the
// runner's part of the market JSON the pages poll, and runs the tool's order
// automation (take-profit, stop-loss and stop-entry orders).
//
// The class is one object split over sources by job (BetfairRunner*.cpp): life
// cycle and stream readers; Position, Summary, Hedge (the ladder table), Json;
// Automation, Copies (the views of open bets), Release (a settled market's);
// the closes' passes: Duty, ClosePass, HedgePass, Stops, HedgeClose, HedgeTakeover.
// The trade history is LtpTimes; the exchange order operations the automation
// calls are BetfairRunnerOrderOperations; what the selection's bets expose
// (matched, live, in flight, unknown, and what closes each original bet) is
// answered by BetfairRunnerExposure, which every closing path asks.
//
// Automation leaves the stream threads: price checks run on BetfairRunnerWorkers,
// and every exchange call they and the order reports start on the program's
// BetfairOrderWorkers (a stop's cancels and bets urgent, take-profits routine).
// A new last traded price costs nothing while nothing is armed; otherwise it
// joins the runner's LtpChangeQueue, whose one job at a time tests each price.
//
// Ownership and lifetime: runners are made only by create() and are held by
// std::shared_ptr; the market book keeps one hold per runner. Every automation
// job holds the runner by its own shared_ptr, so a book may drop a runner while
// a job waits or runs: the runner is freed when its last job is done. The
// runner owns its ladders, its history, its copies of exchange orders
// (`orders`) and matches (`matches`), the other runners' figures and its tool
// defaults. Tool orders are held by std::shared_ptr: the runner's lists and
// maps hold them, and so does every job that works on one, so a tool order
// outlives its runner's reset for as long as a job uses it. The maps `orderMap` and `matchMap` point into
// `orders` and `matches`; those pointers stay valid until clear() or the
// runner's destruction.
//
// Locks. The market book's `runnersLock` guards the stream state: the readers,
// the image reset, the definition merge and the JSON writers run under it, and
// the trade history is used only under it. `runnerLock` (recursive) guards the
// order lists and maps, `otherBackLays`, the tool defaults, the tool orders'
// contents and the position and hedge figures (written under it; read them
// under it). The ladder `prices` has its own two locks. Order: the book's
// runnersLock, then runnerLock or the ladder lock (never both nested here),
// then the book's betIndexLock. The stream's change reader takes runnerLock
// only after the ladder lock is released, for the armed test. The price queue
// and the worker pool have locks of their own, taken last. The last traded
// price, the bet delay and the identity texts (selection and market id, behind
// a small lock of their own) may be read on any thread.
//
// Page JSON: every text the runner inserts is JSON-escaped (invalid UTF-8 bytes
// become U+FFFD), and every number outside quotes is an integer or a flag, so
// the runner's JSON is valid for any input.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/model/BetfairExchangePrices.h"
#include "exchange/model/BetfairExecutionReports.h"
#include "exchange/model/BetfairMatch.h"
#include "exchange/model/BetfairOrder.h"
#include "foundation/VORNMutex.h"
#include "trading/close/CloseBook.h"
#include "trading/close/CloseHedgeClaims.h"
#include "trading/market/ClosedRowWindow.h"
#include "trading/runner/BetfairOrderWorkers.h"
#include "trading/runner/BetfairRunnerExposure.h"
#include "trading/runner/BetfairRunnerFigures.h"
#include "trading/runner/BetfairRunnerOrderOperations.h"
#include "trading/runner/BetfairRunnerViews.h"
#include "trading/runner/BetfairRunnerWorkers.h"
#include "trading/runner/LtpChangeQueue.h"
#include "trading/runner/LtpTimes.h"
#include "trading/runner/TraderCancelCover.h"
#include "trading/tools/QLNOrder.h"
#include "trading/tools/QLNStopEntry.h"
#include "trading/tools/QLNStopLoss.h"
#include "trading/tools/QLNTickOffset.h"


class BetfairExchangeSeam;
class BetfairMarket;
class BetfairRestrictionTable;
struct BetfairRunnerHedgeSight;
class QLNBetTime;
class vornTextBlock;
class vornXMLNodeIterator;

class BetfairRunner {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    using OrderRef = std::shared_ptr<QLNOrder>;
    using OrderList = std::vector<OrderRef>;

    // ---- life cycle and stream readers (BetfairRunner.cpp) ---------------------

    // A new runner, reset (selection id "0"), held by a shared_ptr. Its closes
    // live in `closes`, its market's close book (none: a book of its own).
    static std::shared_ptr<BetfairRunner> create(std::shared_ptr<ledger::CloseBook> closes = nullptr);
    // Use create(); the key keeps runners from being built outside a shared_ptr.
    BetfairRunner(Passkey, std::shared_ptr<ledger::CloseBook> closes);
    // Frees everything the runner owns; threads hold their own references.
    ~BetfairRunner();
    BetfairRunner(const BetfairRunner&) = delete;
    BetfairRunner& operator=(const BetfairRunner&) = delete;

    // Reset of everything but the tool defaults and the trade history: identity
    // and catalogue texts, stream state, ladders, every order list and map, the
    // other runners' figures, the position figures; fetches the exchange rate
    // again. Holds runnerLock around the lists.
    void clear();
    // Reset of the stream state before a full market image (handicap, traded
    // volume, adjustment factor, last traded price, sort priority, starting
    // price, status, removal date, ladders). The caller holds runnersLock.
    void clearForMarketImage();
    // Applies one runner change of the market stream ("rc" element; the iterator
    // walks its members). Holds the ladder lock for the whole change; after it,
    // a changed last traded price is handed to the automation when something is
    // armed (a short look under runnerLock; see above). A last
    // traded price that is not a ladder price, or a traded volume that is not a
    // finite amount, is skipped. Always true.
    bool fromJsonStreamRunnerChange(vornXMLNodeIterator& it, bool isImage);
    // The same for a caller that found this runner by the change's own "id"
    // (the market book): that id is not stored again.
    enum SelectionKnown { kSelectionKnown };
    bool fromJsonStreamRunnerChange(vornXMLNodeIterator& it, bool isImage, SelectionKnown);
    // Reads one runner entry of a market definition (sortPriority, removalDate,
    // id, hc, adjustmentFactor, bsp, status). Takes no lock. Always true.
    bool fromJsonStreamRunnerDefinition(vornXMLNodeIterator& it);

    // Identity texts; any thread.
    std::string selectionId() const;
    void selectionId(const std::string& id);
    // selectionId() == id, without copying the identity. A caller asking many
    // runners passes selectionHash(id), computed once.
    bool isSelection(std::string_view id) const { return isSelection(id, selectionHash(id)); }
    bool isSelection(std::string_view id, uint64_t hash) const {
        // Most runners asked are answered by the hash, without the lock.
        return selectionIdHash.load(std::memory_order_acquire) == hash && selectionIdEquals(id);
    }
    static uint64_t selectionHash(std::string_view id);
    std::string marketId() const;
    void marketId(const std::string& id);

    // Automation jobs of all runners (price checks, and the take-profits,
    // placements and closes handed to the order workers) queued or running,
    // over the whole process; 0 when every job is done.
    static int automationThreadsRunning();
    // Price-check threads the automation has started since the process started.
    static uint64_t automationThreadsStarted();
    // Automation jobs handed to the workers since the process started.
    static uint64_t automationJobsPosted();

    // ---- matched position and hedge stakes (BetfairRunnerPosition.cpp) ----------

    // Win and lose of `order`'s matched part, from the runner's copy of its
    // exchange order (looked up by bet id); 0 and 0 for null or an unknown bet.
    void calculateBetWinLoseMatched(const QLNOrder* order, double& win, double& lose);
    // The same plus its take-profit and stop-loss follow-ups known to toolMap.
    void calculateBetNetWinLoseMatched(const QLNOrder* order, double& win, double& lose);
    // Matched size of `order` less its closing follow-ups' (see the algorithm);
    // 0 for null.
    double calculateBetNet(const QLNOrder* order);
    // The runner's matched totals over `matches`.
    void calculateBacksAndLays(double& backs, double& lays, double& ifWin, double& ifLose);
    // Files another runner's figures (its own selection id is ignored).
    void notifyOtherBackLay(const std::string& otherSelectionId, double backs, double lays, double ifWin,
                            double ifLose);
    // Hedge stake at `price` for the type "H", "N" or "Z" (0 for another type or
    // a price of 0 or below), a positive stake rounded to the nearest allowed
    // stake of the exchange client's price restrictions.
    double calcHedgeForPrice(const std::string& type, double price, double win, double lose, double backs,
                             double lays);
    // The same with activeHedgeType.
    double calcHedgeForPrice(double price, double win, double lose, double backs, double lays);
    // Recomputes the position figures and the six proposals (stored in the
    // runner's fields under runnerLock) and gives the ten figures.
    void calculateWinLoseHedge(double& ifWinsOut, double& ifLosesOut, double& matchedBacksOut,
                               double& matchedLaysOut, double& availZeroAmount, double& availZeroPLAmount,
                               double& availHedgeAmount, double& ltpZeroHedgeAmount, double& ltpHedgeAmount,
                               double& availOptiHedgeAmount);

    // ---- position summary (BetfairRunnerSummary.cpp) ------------------------------

    // One pass over matches, order copies and bets in the wait: the four matched
    // figures and the "ladderbets" JSON; refreshes ifWins and ifLoses and keeps
    // orderMap consistent when two copies of one bet exist.
    std::string calculateWinLosePosition(double& win, double& lose, double& backTotal, double& layTotal);

    // ---- ladder hedge table (BetfairRunnerHedge.cpp) -------------------------------

    // { "ladderbets": ..., "hedgeside": ..., "hedges": [350 rows], ... }
    std::string calcLadderHedge();
    // The table's 350 prices, 1000 down to 1.01, as repeated subtraction gives
    // them (with its rounding error), and their ladder texts.
    static const std::vector<double>& ladderHedgePrices();
    static const std::vector<std::string>& ladderHedgePriceTexts();

    // ---- JSON for the pages (BetfairRunnerJson.cpp) --------------------------------

    // The static description sent in the market's meta JSON.
    std::string asJsonMeta();
    // The state sent on every delta poll; recomputes position and hedges,
    // consumes the ladder's change records and clears the stop entry's changed
    // flag; it writes no bet. Its "bets" carry the rows of the bets closed
    // within kClosedBetShownMs.
    std::string asJsonDelta();
    // The same text appended to `out`.
    void appendJsonDelta(std::string& out);
    // The same text put in the caller's text block (the market's delta is
    // built in one buffer), its "bets" carrying the rows of the bets closed
    // at or after `rowsShownFromMs` (steady; the market's pollers decide it,
    // DeltaPollers): an earlier closed row has left and is never walked again.
    void appendJsonDelta(vornTextBlock& text, int64_t rowsShownFromMs);
    // The six hedge proposals.
    std::string asJsonSummaryHedge();
    void appendJsonSummaryHedge(std::string& out);
    void appendSummaryHedge(vornTextBlock& text);
    // Room a runner's delta usually needs (a position adds a hedge table).
    static constexpr size_t kDeltaReserve = 8192;
    // How long a closed bet's row stays in the delta's "bets" (ClosedRowWindow.h).
    static constexpr int64_t kClosedBetShownMs = closed_rows::kShownMs;
    // The close time from which closed rows are still shown at `nowMs` when
    // only that time counts: those closed within kClosedBetShownMs.
    static int64_t closedRowsShownFrom(int64_t nowMs) { return closed_rows::shownFrom(nowMs); }
    // The display name: the saddle-cloth prefix and the stall suffix when they count.
    std::string displayName() const;

    // ---- a settled market's bets (BetfairRunnerRelease.cpp) ------------------------

    // Whether every bet of the runner is done: each tool order's exchange copy
    // closed (or given way to another), each pre-order reported closed or
    // refused (none in flight, none of unknown outcome), and no close under
    // way (a hedge's duty or its wait, a take-profit queued, a duty pass, a
    // re-price). runnerLock held.
    bool everyBetDoneLocked() const;
    // Gives back the records of the runner's bets: tool orders, pre-orders,
    // exchange copies, their indexes, the stream's cover of them and the
    // closes' records, with the lists' storage. For a closed market whose
    // bets are all done, where nothing acts on them again; the matched totals
    // stay, so the position still shows. Answers how many tool orders and
    // pre-orders it dropped. runnerLock held.
    size_t releaseBetsLocked();

    // ---- order automation (BetfairRunnerAutomation.cpp) ------------------------------

    // Registers a tool order about to be sent: active, filed as a pre-order under
    // its customer order reference, its placement time now. Null is ignored.
    void addPreOrder(const OrderRef& order);
    // A hedge closed `order`'s matched part: it counts as hedged (no follow-up
    // closes it again), its follow-ups are retired, and the unmatched remainder
    // keeps its tools for what of it matches later. False for null.
    bool splitOrder(QLNOrder* order, bool flag);
    // How the runner's bets stand before a hedge takes their closes over
    // (the hedge's record keeps it: Close::takenOver). Takes the runner's lock.
    ledger::HedgeTakeover hedgeTakeover();
    // Each placed original (by bet id) as a hedge's pass read the position. runnerLock held.
    using OriginalsAtRead = std::map<std::string, ledger::ClaimRead>;
    OriginalsAtRead originalsAtReadLocked() const;
    // A hedge's claims to make after its pass's hold: each runner it closes, as read.
    using HedgeClaims = std::vector<std::pair<BetfairRunner*, OriginalsAtRead>>;
    // A hedge's claim (ledger::CloseAction::Kind::Claim) of what the originals
    // had matched before it, as the exchange's current orders say and
    // ledger::ClaimedCents decides. Takes the runner's lock; asks the exchange.
    void claimMatchedBeforeHedge(const std::string& marketId, const OriginalsAtRead& atRead);
    // A hedge takes the bets over: the fired stops of originals with nothing open whose bets among
    // `cancelling` it cancels end as hedged; with `retire`, each original's matched part counts as
    // hedged, the tools of those fully matched end (`takenOver` keeps what it retires). runnerLock held.
    void takeOverForHedgeLocked(const std::vector<std::string>& cancelling, bool retire,
                                ledger::HedgeTakeover* takenOver = nullptr);
    // Splits `orders` (as splitOrder), filed in one act with `filing`. runnerLock held.
    void splitForHedgeLocked(const std::vector<QLNOrder*>& orders, ledger::CloseBook::HedgeFiling filing);
    // The bets held now (ids, references) and the cents each was cancelled by, as a hedge starts knowing them.
    void knownToHedgeLocked(std::set<std::string>& known, std::map<std::string, int64_t>& cancelledBefore) const;
    // Processes one exchange order reported by the order stream (the caller, the
    // market book, holds runnerLock): binds it to its tool order, keeps the
    // full-match bookkeeping and queues a take-profit job when one is due, or
    // completes the original bet of a follow-up. `heldMatchedCents`: what the
    // runner's copy of the bet had matched before this report.
    void processBet(const BetfairOrder* reported, int64_t heldMatchedCents = 0);
    // The take-profit order due now for an original bet: stake, price, side
    // (0, 0, "" when none).
    void calculateTickOffset(QLNOrder* order, double& stake, double& price, std::string& side);
    // Body of the take-profit job: makes and files the order, then places it
    // synchronously. Nothing is placed when the original's stop fired or (with
    // `hedgedWhenQueued` 0 or more) a hedge closed it since the job was queued;
    // a stake of the matched size ("N") is cut to what is not yet closed.
    // `queued`: its entry in queuedTakeProfits (0: none), dropped as the order
    // is filed or the job gives up.
    void processTickOffset(const std::string& placeMarketId, const std::string& parentBetId, double stake,
                           double price, const std::string& side, int64_t hedgedWhenQueued = -1,
                           uint64_t queued = 0);
    // The price check at the runner's current last traded price (see
    // checkPrice). Does nothing while the runner has no last traded price.
    void notifyLtpChanged();
    // The price check at `price`: fires the stop losses it meets (each opens
    // its bet's closing duty, see keepCloseDuties), then the stop entry. Runs
    // on a worker; takes runnerLock only for its scans.
    void checkPrice(double price);
    // The exchange's picture of the selection changed (`why`, the event: a
    // report, a placement returned, a login, a trade, ...): every open closing
    // duty recomputes on the order workers (urgent lane), one pass of the
    // runner at a time; the events asked for while one runs are queued (each
    // kind once) and the pass runs again with them. What each close (a fired
    // stop's, the hedge's) does with it is its step's (trading/close/Close.h).
    // Takes runnerLock briefly; safe under it.
    // The event goes to the pass as it happened, with what it carries (a
    // login its account, the market its status); each kind reaches the
    // closes' steps as itself. With no close to keep it reaches them at once,
    // with nothing to plan. The kind alone carries nothing: a login is posted
    // as its event, with the account it logged in.
    void keepCloseDuties(const ledger::CloseEvent& why);
    void keepCloseDuties(ledger::CloseEventKind why);
    using CancelCover = TraderCancelCover;
    // The trader's own cancel, as it is sent: it ends every close it covers
    // now, as the cancel's report would: the hedge's duty and each fired stop
    // whose live bet it takes, and, by side, each that places on a side (and
    // at a price) it covers, whether or not it had a bet live then. Until the
    // report came, another report or pass would re-plan the close and place
    // again what the trader cancelled. Takes runnerLock.
    void traderCancels(const CancelCover& cover);
    // The market's status changed as the stream gives it: the closes hear it
    // (keepCloseDuties; one that ends them goes at once: postEndingStatus).
    void marketStatusChanged(ledger::MarketState state);
    // Posts an event whose status ends every close (the book's Now route) to
    // each with its facts; what the steps say goes out (tellCloseOrders).
    // Both take runnerLock briefly.
    void postEndingStatus(const ledger::CloseEvent& status);
    // The client found the session ended: every close of the selection hears
    // it (sessionLostLocked). Takes runnerLock briefly.
    void sessionLost();
    // A re-price of closing bets (take-profits, stop-loss bets, a hedge's
    // bets) is a cancel and then a new bet: between the two the old bet is
    // gone and its replacement not yet filed, so the closing duties wait (a pass does
    // nothing) until the re-price has filed its new bets or given up, then
    // pass again. Paired calls, posted to the close book as the move's start
    // and end (the book counts the selection's moves under way); take
    // runnerLock briefly.
    void closingRepriceStarted();
    void closingRepriceEnded();
    // Whether such a re-price is under way (the book says). Any thread.
    bool closingRepriceUnderWay() const { return closeBook->moving(selectionId()); }
    // The client's loop, each second, with the market's `state`: posted as a
    // loop turn carrying it, by the route the close book gives
    // (CloseBook::routeOf: a status that ends every close at once; a pass
    // when a cancel of an open close is unknown or, the market open, a
    // closing bet was refused or written off; or when a pass found no order
    // worker). Takes runnerLock briefly.
    void retryWaitingCloses(ledger::MarketState state);
    // A login on `account` (the client passes every close and sweeps the
    // fill-or-kills after it): the closes hear it (another account's wait
    // on); an unconfirmed fill-or-kill cancel is due at once. Takes
    // runnerLock briefly.
    void loggedIn(const std::string& account);
    // The order stream's image of the runner was applied (runnerLock held):
    // the first since a login is that login's, from which a hedge logged in
    // again plans its start again (ledger::HedgeRestart): posted as OrderImage, the book routes it.
    void orderImageAppliedLocked();
    // Whether a failure of closing bet `bet` goes unsaid: its close already
    // said that its bet was refused. Any thread.
    bool closeBetFailureTold(const QLNOrder& bet) const;
    // Descriptions of the bets whose closing duty waits for a login (the
    // session ended as it tried to act). Takes runnerLock.
    std::vector<std::string> closeDutiesAwaitingLogin();
    // Descriptions of what quitting leaves unprotected on this runner: each
    // stop loss armed ("armed") or closing ("closing"), on an active bet with
    // something matched or open, and the hedge keeping its close (a paired
    // one named by its duty). Takes runnerLock.
    std::vector<std::string> closesAtQuit();
    // Descriptions of the bets whose placement's outcome is not known: handed
    // to placeOrders without a reply yet, or whose reply was lost (Sending or
    // Unknown). Quitting names them. Takes runnerLock.
    std::vector<std::string> betsOfUnknownOutcome();

    // ---- stop losses' closes (BetfairRunnerStops.cpp) -----------------------------------

    // A stop loss's state is its record in the close book, from the moment it
    // is armed to done: the trader's setting (toolStopLoss()) only says it was
    // asked for. A bet with a stop loss on gets its record, armed, once it has
    // a bet id (filed as reported: before, nothing can fire it); a new record
    // arms it again (a hedge that took it over closed nothing, or the trader
    // turned it on again). The trader turning it off ends its close. The readers
    // are called with runnerLock held; the writers take it (the book's lock
    // is taken inside the book's calls, last).
    enum class StopStage {
        Off,    // no stop loss was asked for
        Armed,  // not fired yet
        Fired,  // its close acts: closing, or waiting (for a login, the market or funds)
        Done,   // ended (closed, turned off, cancelled by the trader, hedged, market closed)
    };
    StopStage stopStage(const QLNOrder& original) const;
    // The stop fired, its close done since or not: it, not a take-profit,
    // closes what the bet matched.
    bool stopFired(const QLNOrder& original) const;
    // The stop still has work: armed, or fired while its last stop bet is
    // neither fully matched nor done (none placed yet counts as work).
    bool stopPending(const QLNOrder& original) const;
    // The same from the stop's record as a logout handed it over (none: it
    // has none yet) and its last stop bet (null: none, or not filed).
    static bool stopPendingOf(const ledger::Close* record, const QLNOrder& original, const QLNOrder* lastBet);
    // The bet's take-profit or stop still has work (stopPending, or a
    // take-profit on and not complete).
    bool toolsPending(const QLNOrder& original) const;
    // Fires the armed stop of `original` (its close's Fired event): the price
    // checks do when a trade passes it. Takes runnerLock.
    void fireStop(const QLNOrder& original);
    // Posts `event` to the open stop of `original` (Hedged: a hedge took it
    // over); what its step asks to say is said unless `quiet`.
    void endStop(const QLNOrder& original, const ledger::CloseEvent& event, bool quiet = false);
    // Nothing of `original` is left for its armed stop to close (its
    // take-profits closed all it matched, or it ended with nothing matched):
    // the stop is done.
    void stopHasNothingToClose(const QLNOrder& original);
    // A new record for the stop of `original`, armed (fired at once when
    // `fired`): a hedge that took it over closed nothing.
    void rearmStop(const QLNOrder& original, bool fired);
    // The stop of `original` comes to exist or changes where its bet is filed
    // with a bet id, or the trader turns its setting on or off: on with no
    // record (or only one the trader turned off), a new one is opened, armed;
    // off with one open, TurnedOff is posted to it. The record as it stands
    // then, or none. runnerLock held.
    std::optional<std::pair<ledger::CloseBook::Id, ledger::Close>> noteStopLocked(const QLNOrder& original);
    // The trader turned the stop loss of `original` on or off (its setting
    // is set): noteStopLocked. Takes runnerLock.
    void stopSettingChanged(const QLNOrder& original);
    // The placement of `bets` was answered, or their unknown outcome written
    // off (`kind`: Refused, WrittenOff): each that failed and is a fired
    // stop's last bet is posted to its close, which places again at its pace.
    // Takes runnerLock; says what the steps ask.
    void closeBetsFailed(const OrderList& bets, ledger::CloseEventKind kind);
    // The one entry of a placement's outcome into the runner's closes: the
    // reply read (`failure` Refused, `pass` Report), or an unknown outcome
    // settled (Placed: Betfair lists the bet; WrittenOff: it does not, and
    // `failure` is WrittenOff). closeBetsFailed, then the closes pass.
    void closeBetsSettled(const OrderList& bets, ledger::CloseEventKind failure, ledger::CloseEventKind pass);
    // After a login adopted what a logout parked: a stop whose last bet stayed
    // with the client that sent it (refused or of unknown outcome there, not
    // adopted) counts that send as failed, and says what its step asks.
    // runnerLock held.
    void stopBetsLeftBehindLocked();
    // A logout hands the selection's closes to the next login's runner: each
    // stop record not handed over yet is posted HandedOver, and copies of
    // them all are returned.
    std::vector<ledger::Close> handOverStops();
    // Files the stop records a logout handed over and posts them the login.
    void adoptStops(const std::vector<ledger::Close>& stops);

    // Replace the runner's tool defaults from the pages' JSON when the record's
    // fromJson reads it whole; otherwise leave them as they are. Answers that.
    bool updateStopEntry(vornXMLNodeIterator& it);
    bool updateTickOffset(vornXMLNodeIterator& it);
    bool updateStopLoss(vornXMLNodeIterator& it);
    // The tool order filed under a bet id or customer order reference, or null.
    OrderRef betFromId(const std::string& id);
    // The tool order a follow-up reference (a bet id or customer order
    // reference) names: the one the stream reported, else the one sent and not
    // yet reported; null for neither. runnerLock held.
    OrderRef filedOrderLocked(const std::string& reference) const;
    // The pre-order (sent, not yet reported by the order stream) to which the
    // placeOrders reply gave bet id `betId`, or null. Takes runnerLock.
    OrderRef sentBet(const std::string& betId);
    // betFromId(id), else sentBet(id), asked in one hold of runnerLock: the
    // stream moves a bet from the sent to the reported in one hold, so a bet
    // it reports meanwhile is found in one or the other, never missed by both.
    OrderRef liveBet(const std::string& id);
    // Appends the tool orders whose fill-or-kill time has run out, in list order.
    void getFillOrKillBets(OrderList& due);
    // Makes every active tool order of the client's login's account inactive
    // (a market-wide cancel reaches that account's bets only).
    void markAllBetsCancelled();
    // The runner keeps no bet timing records: always null, and nothing to cancel.
    QLNBetTime* getBetStats(const std::string& betId);
    void cancelAllStats();

    // ---- identity and catalogue (the catalogue loader fills them; runnersLock) ---

    std::string name;
    // How the message log names where this runner's bets are: its name and
    // selection id, its market's name and id, as the catalogue gave them
    // ("Trap 1 (selection 42) in R1 Romford (market 1.5)"); empty until the
    // catalogue loads. Written and read under runnerLock.
    std::string betPlace;
    std::map<std::string, std::string> metadata;
    int32_t runnerCount = 0;
    std::string silkUrl, trainerName, ageWeight, form, wearing, owner, jockey, colorType, sexType, bred;
    std::string daysSinceLastRun, jockeyClaim, saddleCloth, stallDraw, forecastPriceNumerator, officialRating;
    std::string sireBred, sireName, sireYearBorn, damBred, damName, damYearBorn;
    std::string damSireBred, damSireName, damSireYearBorn;

    // ---- stream state (runnersLock) ------------------------------------------------

    double handicap = 0;
    std::string status;
    double adjustmentFactor = 0;
    // Last traded price; 0 until the first "ltp". Any thread.
    std::atomic<double> ltp{0};
    double lastTradeAmount = 0;  // volume of the last trade recorded into the history
    double tv = 0;               // traded volume in the account currency
    double exchangeRate = 0;     // GBP to account currency, fetched at reset (0: ask again)
    // The market's bet delay in seconds, copied from the book. Any thread.
    std::atomic<int32_t> betDelay{0};
    std::string removalDate;
    BetfairExchangePrices prices;

    // ---- orders (runnerLock) ---------------------------------------------------------

    std::vector<std::unique_ptr<BetfairOrder>> orders;   // copies of the stream's orders
    std::vector<std::unique_ptr<BetfairMatch>> matches;  // matched totals by side and price
    // The account whose order stream's image gave `matches` ("" not named):
    // another account's session counts none of them (BetfairRunnerExposure).
    std::string matchesAccount;
    OrderList toolOrders;                                // tool orders the stream reported
    OrderList preOrders;                                 // tool orders sent, not yet reported
    std::map<std::string, OrderRef> preOrderMap;         // customer order reference to pre-order
    std::map<std::string, BetfairMatch*> matchMap;       // "back_"/"lay_" + price text, into matches
    std::map<std::string, BetfairOrder*> orderMap;       // bet id and reference, into orders
    std::map<std::string, OrderRef> toolMap;             // bet id and reference to tool order
    // Bet ids whose copy the order stream covered last (an image of the
    // runner, or a report that carried the totals of the bet's side): the
    // runner's matched totals hold its match, so it counts nothing beyond
    // them (BetfairRunnerExposure). A listing of the exchange's
    // current orders (the orders poll while the stream is down, an outcome
    // asked after) takes its bet out until the stream covers it again
    // (uncoverByListing: a finished copy counts again).
    std::set<std::string> streamCovered;
    // A login came and the order stream has not given its image of the runner since.
    bool loginImageAwaited = false;

    // ---- finished copies (BetfairRunnerCopies.cpp; runnerLock) ------------------------

    // The copies in `orders` the walks of every poll and report visit: all
    // but the finished ones, in their order in `orders`. A copy new in
    // `orders` joins at the next call; a cleared `orders` empties the view.
    const std::vector<BetfairOrder*>& openCopiesLocked() const;
    // Takes the finished copies out of the view: a copy reported done (the
    // stream's later reports leave it as it is), valid, with no remaining
    // stake, covered by the stream's totals (or with nothing matched), the index's copy of its bet id
    // and the only copy of that bet. What they matched is kept as sums by
    // side and price, so the matched position reads them without a walk.
    void retireFinishedCopiesLocked();
    // A listing of the exchange's current orders (or another account's image) brought `betId`: the
    // stream no longer covers it, and its copy (if finished) is in the view again.
    void uncoverByListing(const std::string& betId);
    // What the finished copies out of the view matched on a side, in cents:
    // at one price in cents when `at` >= 0.
    int64_t retiredMatchedCents(bool back, int64_t at = -1) const;

    // Whether `order`'s row has left the delta of a poll that shows the rows
    // closed at or after `rowsShownFromMs`: it closed before.
    static bool rowGone(const QLNOrder& order, int64_t rowsShownFromMs);
    // The tool orders whose row such a poll may write, in their order in
    // toolOrders: a done bet's leaves for good once its row is gone (a done
    // bet's record, and when it closed, never change again; the polls' bound
    // only moves on). A tool order new in toolOrders joins at the next call.
    const OrderList& toolRowsLocked(int64_t rowsShownFromMs);
    // Empties that view and stopToolsLocked's: the next calls walk toolOrders
    // whole again (after a tool order left the list). runnerLock held.
    void forgetToolRowsLocked();
    // The tool orders a poll tests for an armed stop to list, in their order
    // in toolOrders: one whose stop is off or done leaves, as only a new stop
    // record can arm it again (a hedge giving it back, the trader turning it
    // on: stopSettingChanged), and once the close book's stopsFiled moves the
    // next call walks toolOrders whole again. A tool order new in toolOrders
    // joins at the next call. runnerLock held.
    const OrderList& stopToolsLocked();
    // Matched stake (cents) a hedge closed that no bet's report held yet (the
    // runner's matched totals knew it, the bet's own report came later), by
    // side and price, kept in the close book: a bet's later report of it
    // counts that much as hedged (claimHedgedUnreported), so its take-profit
    // or stop does not close it again. Any thread; takes the book's lock only.
    ledger::HedgedUnreported hedgedUnreported(ledger::Side side) const {
        return closeBook->unreported(selectionId(), side);
    }
    // A hedge's pass counted as its own (KeepHedged) the match the totals
    // hold but no report yet (the report that brings it counts it as hedged)
    // and what bets with no tool pending matched since it began (so a stop
    // turned on again leaves it to the hedge): filed in one act. runnerLock held.
    void keepAsHedgedLocked();
    // Take-profits queued and not yet filed as orders, by token: a stop counts
    // each as the bet it will be, so it leaves a new match to its take-profit.
    struct QueuedTakeProfit {
        std::string parentBetId;
        bool back = false;
        double price = 0;
        int64_t cents = 0;
    };
    std::map<uint64_t, QueuedTakeProfit> queuedTakeProfits;
    uint64_t lastQueuedTakeProfit = 0;
    // A close pass no order worker took: the next loop turn starts it again.
    std::atomic<bool> closePassRefused{false};
    // The market's close book, to read (the closes, and the cancels they sent:
    // BetfairRunnerExposure reads those). Its lock comes after runnerLock.
    const ledger::CloseBook& closes() const { return *closeBook; }
    // The cancel a closing path sent for `betId` was answered (the call's
    // reply, or the exchange's current orders): posted to the close book,
    // which files it. `anew`: a new close's cancel (a hedge's), counted from
    // its first try. Any thread; takes the book's lock only.
    void closeCancelAnswered(const std::string& betId, ledger::CancelAnswer answer, int64_t cents,
                             bool anew = false);
    // A closing path's cancel of `betId` goes out: the book files it as
    // sending, so a report of the bet cancelled that comes before the reply
    // is known as that cancel's, not the trader's. Any thread.
    void closeCancelSending(const std::string& betId);
    // What a logout handed over of this selection's records beside its
    // closes (cancels, follow-ups, hedged stakes, matches not reported yet)
    // joins the close book's, in one act (CloseBook::takeOver). Any thread;
    // takes the book's lock only.
    void takeOverCloseRecords(const ledger::CloseBook::Handover& handed) { closeBook->takeOver(selectionId(), handed); }
    // The follow-ups of `original` (take-profits, its stop's bets, their moved
    // bets), by customer reference in placement order: the close book's list
    // under its customer reference. Any thread; takes the book's lock only.
    ledger::CloseBook::FollowUps followUpsOf(const QLNOrder& original) const;
    // Files `reference`, a take-profit of `original`, among its follow-ups (a
    // stop's bets and a moved follow-up's new bet the close book files from
    // their events).
    void fileFollowUp(const QLNOrder& original, const std::string& reference);
    // What hedges closed of `original`'s matched stake (cents), so none of its
    // follow-ups closes that again: the close book's record under its customer
    // reference. Any thread; takes the book's lock only.
    int64_t hedgedCents(const QLNOrder& original) const;
    void fileHedged(const QLNOrder& original, int64_t cents);
    // Bet ids whose cancel is a re-price's move (this bet replaced by one at
    // the new price), not the trader's: marked before the cancel goes out, so
    // the report of the cancel ends no stop or hedge. Unmarked as soon as the
    // move is known not to happen (the exchange did not cancel the bet, or
    // never said); the trader's cancel sent while the move is on its way gives
    // it up (traderCancelSent: what the trader cancelled is never placed
    // again); kept once the bet is done, so a report sent again reads the same.
    // The close book holds the marks (CloseBook::movedBet). Any thread.
    void markMoved(const std::string& betId) { closeBook->markMoved(selectionId(), betId); }
    void unmarkMoved(const std::string& betId) { closeBook->unmarkMoved(selectionId(), betId); }
    bool movedBet(const std::string& betId) const { return closeBook->movedBet(selectionId(), betId); }
    // The trader's cancel goes out: of bet `betId` (scope Bet; `done`: the
    // runner holds it with nothing open), or of every bet of the market
    // (scope Everything, after one for each live bet). Posted to the close
    // book, which notes it (CloseBook::cancelAsked) and gives up the moves it
    // covers. Any thread; takes the book's lock only.
    void traderCancelSent(ledger::CancelScope scope, const std::string& betId = std::string(), bool done = false);
    bool cancelAsked(const std::string& betId) const { return closeBook->cancelAsked(selectionId(), betId); }
    // A logout parked this runner's tool orders and closes for the next login
    // of the account (BetfairLedger::parkBetTools): posted to the close book
    // as the hand-over of the selection's closes. From then on the runner acts
    // on nothing (no price check, take-profit or duty pass), so the runner
    // that adopts them is their one writer. Takes runnerLock briefly.
    void handOver();
    // Whether a logout handed the runner over (the book says). Any thread.
    bool handedOver() const { return closeBook->handedOver(selectionId()); }
    // The bets the selection's hedge cancelled whose cancel is still unknown
    // (no outcome, and the stream has not reported the bet done), as its
    // record asks about them (ledger::Close::hedgeCancels); none without a
    // hedge of `account` (hedgeClose), or for one logged in again. runnerLock held.
    std::vector<std::string> hedgeUnknownCancels(const std::string& account) const;
    // A hedge logged in again: its runner as it stands, what it plans again
    // from once the login's image is in (loginImageAwaited). runnerLock held.
    std::optional<ledger::HedgeRestart> hedgeRestartLocked(const ledger::Close& hedge);
    // The records of the cancels `hedge` sent whose bets the
    // stream has not reported done, by bet id (one read of the book's
    // cancels). runnerLock held.
    std::map<std::string, ledger::CloseCancel> hedgeCancelsLocked(const ledger::Close& hedge) const;

    // ---- the hedge's close: its record in the market's close book ------------------
    // (a hedge of the whole position, of part of it, or paired; the book's
    // step is the one writer of it, the runner and the ledger post events)

    using CloseOrders = std::vector<ledger::CloseBook::Order>;
    // A copy of the selection's open hedge record (a paired hedge's watch
    // too) that a session of `account` acts for (CloseBook::hedgeFor: each
    // account has its own), or none; without `account`, the one of the
    // client's account (the session's, or the last one's).
    std::optional<ledger::Close> hedgeClose(const std::string& account) const;
    std::optional<ledger::Close> hedgeClose() const;
    // A copy of the selection's hedge of `account` that ended while its own
    // bets may still stand (kept to give its take-over back), or none.
    std::optional<ledger::Close> keptHedgeClose(const std::string& account) const;
    // Files a new hedge, with a paired one's `watch` on `paired` (CloseBook::openHedge). Both runners held.
    void openHedgeLocked(ledger::CloseSetup setup, CloseOrders& told, BetfairRunner* paired = nullptr,
                         std::optional<ledger::CloseSetup> watch = std::nullopt);
    // The session ended: every close of the selection, stop or hedge, hears
    // it, with no facts. runnerLock held.
    void sessionLostLocked(CloseOrders& told);
    // Posts `event` to the selection's closes with no facts: their steps
    // move their stages and say what they tell, and plan nothing. runnerLock held.
    void postUnplannedLocked(const ledger::CloseEvent& event, CloseOrders& told);
    // Posts `event` to the selection's open hedges (with `kept`, to those
    // kept for their bets too; with `account`, only to the one of that
    // account, hedgeClose); what their steps ask to tell is added to `told`.
    // runnerLock held.
    void postHedgeLocked(const ledger::CloseEvent& event, CloseOrders& told, bool kept = false,
                         const std::optional<std::string>& account = std::nullopt);
    // Carries out what the closes' steps asked besides their cancels and bets:
    // tells the trader (the lines to join as one entry), or waits for a
    // login; ends a paired hedge's other record (no runner lock held).
    void tellCloseOrders(const CloseOrders& orders);
    // A logout hands the selection's open hedges (each account's) over: taken out of the book.
    // runnerLock held.
    std::vector<ledger::Close> handOverHedgesLocked();
    // The runner that adopts a handed-over hedge files it (unless it holds
    // one of the hedge's account asked since) and it acts again: the login of `account` it waited for
    // has come. runnerLock held.
    void adoptHedgeLocked(ledger::Close hedge, const std::string& account, CloseOrders& told);

    // ---- position and hedge figures (runnerLock) ------------------------------------

    double matchedIfWin = 0, matchedIfLose = 0;
    double ifWins = 0, ifLoses = 0;
    double matchedBacks = 0, matchedLays = 0;
    double sumBacks = 0, sumLays = 0;
    HedgeProposal availZero, availZeroPL, availHedge;
    double availHedgeShortfall = 0;
    HedgeProposal availOptiHedge, ltpZeroHedge, ltpHedge;

    // ---- other runners, tool defaults (runnerLock) -----------------------------------

    std::map<std::string, BetfairRunnerBackLay> otherBackLays;
    QLNStopEntry stopEntry;
    QLNTickOffset tickOffset;
    QLNStopLoss stopLoss;
    std::string activeHedgeType = "H";  // set by clear(); nothing changes it
    VORNRecursiveMutex runnerLock;

    // ---- definition and history (runnersLock) ----------------------------------------

    int32_t sortPriority = 0;
    double bsp = 0;
    LtpTimes ltpTimes;
    double ltpHigh = 0;
    double ltpLow = 0;

private:
    // selectionId_ == id, under the identity lock.
    bool selectionIdEquals(std::string_view id) const;
    // The stream change reader; `storeId` stores the change's "id".
    bool applyStreamChange(vornXMLNodeIterator& it, bool isImage, bool storeId);
    // Queues `body` for the workers, holding this runner; false when the runner
    // is not shared-owned.
    bool postJob(std::function<void(BetfairRunner&)> body);
    // What became of a job handed to the order workers.
    enum class Handed { Taken, NotShared, Refused };
    // Hands `body` to the order workers (BetfairOrderWorkers, keyed by this
    // runner's market), holding this runner. Refused when no worker can take
    // it (then it never runs).
    Handed postOrderJob(std::function<void(BetfairRunner&)> body, BetfairOrderWorkers::Priority priority);
    // Something a price change can fire or re-plan: an active stop entry, an
    // active tool order with an untriggered stop loss on a matched part, or a
    // fired stop's open duty. runnerLock held.
    bool automationArmedLocked() const;
    // The book that holds the runner's closes (each fired stop's record: its
    // stage, its bets, its last send and pace, what it told the trader); the
    // market's, shared by its runners. The runner posts events to it; the
    // book's step is the one writer of a close.
    const std::shared_ptr<ledger::CloseBook> closeBook;
    // Posts `event` to the close `id` of this selection. runnerLock held.
    void postCloseLocked(ledger::CloseBook::Id id, const ledger::CloseEvent& event, CloseOrders& told);
    // The latest record of the stop of `original` as it reads now, or none;
    // writes nothing. A setting the record has not heard of reads as
    // noteStopLocked would leave it: turned off, the record done (TurnedOff);
    // on with no record yet (or only one the trader turned off) and a bet id,
    // a new armed one, id 0 (not filed). runnerLock held.
    std::optional<std::pair<ledger::CloseBook::Id, ledger::Close>> stopRecordLocked(const QLNOrder& original) const;
    // The setup of the stop of `original`.
    ledger::CloseSetup stopSetupOf(const QLNOrder& original) const;
    // noteStopLocked for every tool order and pre-order: the setting of each
    // as it stands, before a pass plans the closes. runnerLock held.
    void noteStopsLocked();
    // Whether `order` is the tool order filed under its customer reference
    // (or none is): a copy the exchange placed twice under one reference is
    // not. runnerLock held.
    bool holdsReference(const QLNOrder& order) const;
    // Fires the armed stop of `original` (its record's Fired event). runnerLock held.
    void fireStopLocked(const QLNOrder& original, CloseOrders& told);
    // The id of the fired stop's close of `original` (0: none). runnerLock held.
    ledger::CloseBook::Id stopCloseLocked(const QLNOrder& original) const;
    // Posts `kind` (Refused, Lost, WrittenOff) of bet `reference` to the
    // selection's closes (`bet`, null when not filed: refused for no reason
    // known); the close whose last bet it is acts on it. runnerLock held.
    void postCloseBetFailureLocked(const std::string& reference, const QLNOrder* bet, ledger::CloseEventKind kind,
                                  CloseOrders& told);
    // Posts a close's cancel event of `betId` (CancelSent, or CancelOutcome
    // with its answer) to the book.
    void postCancelEvent(ledger::CloseEventKind kind, const std::string& betId,
                         ledger::CancelAnswer answer = ledger::CancelAnswer::Sending, int64_t cents = 0,
                         bool anew = false);
    // The outcome filed for a close's cancel of `betId` (None: none filed).
    ledger::CloseCancel::Outcome cancelOutcome(const std::string& betId) const;
    // A new last traded price from the stream: queued for the price checks when
    // something is armed. Takes runnerLock; never called under the ladder lock.
    void priceMoved(double price);
    // The job that tests the queued prices in order until none is left.
    void runPriceChecks();

    // Hedge stake with a restriction table already fetched (null: none) and,
    // when given, the price's ladder text.
    double hedgeStake(const std::string& type, double price, double win, double lose, double backs,
                      double lays, const BetfairRestrictionTable* restrictions,
                      const std::string* priceText) const;
    // The level walk of a proposal over `levels`; sets the shortfall when given.
    HedgeProposal walkLevels(const std::string& type, const std::string& side, double w, double l,
                             double backs, double lays, const std::vector<BestAvailPrice>& levels,
                             const BetfairRestrictionTable* restrictions, double* shortfall) const;
    // The steps of calculateWinLoseHedge. With no levels on either side every
    // figure and proposal's stake is 0 (takes runnerLock). Otherwise the
    // position and the previous proposals are read (runnerLock held), the six
    // proposals planned at the last traded price `p` from one copy of the best
    // levels (no lock), and the figures stored (runnerLock held).
    struct HedgeFigures;
    void clearHedgeFigures();
    void readHedgeFiguresLocked(HedgeFigures& f) const;
    void planProposals(HedgeFigures& f, const std::vector<BestAvailPrice>& backLevels,
                       const std::vector<BestAvailPrice>& layLevels,
                       const BetfairRestrictionTable* restrictions, double p) const;
    void storeHedgeFiguresLocked(const HedgeFigures& f);
    // Win and lose of one order's matched part; runnerLock held.
    void betWinLoseLocked(const QLNOrder* order, double& win, double& lose) const;
    // Writes the 350 rows of one hedge list: backs when `back`, else lays.
    void appendHedgeRows(vornTextBlock& text, bool back, double win, double lose, double backs, double lays,
                         const BetfairRestrictionTable* restrictions) const;
    // The delta's figures, from "status" to "layWeight": recomputes position and
    // hedges, then takes runnerLock for each read of the order side's records.
    void appendDeltaFigures(vornTextBlock& text);
    // Sends one automation order through placeOrdersBG as a worker job.
    void sendInBackground(const OrderRef& order, const std::string& sendMarketId, const std::string& what);
    // The closing duties' worker job for `selection`: passes until none was
    // asked for meanwhile. The book keeps the pass and its events due, each
    // change made under runnerLock, so whether one runs and the ask that
    // starts one are read as one.
    void runCloseDuties(const std::string& selection);
    // keepCloseDuties by the book's route for `why` (CloseBook::routeOf;
    // `retry`: a pass no worker took is asked again).
    void routeCloseEvent(const ledger::CloseEvent& why, bool retry);
    // One pass over the open closing duties (see keepCloseDuties).
    void closeDutiesOnce(const std::vector<ledger::CloseEvent>& events);
    // Cancels `betIds` (joined by ","; what each stood for when listed in
    // `standing`) for the closing duties and files each outcome; false when
    // the session had ended (nothing was cancelled). `closer` ("stop loss" or
    // "hedge") names the duty in the red entries.
    bool cancelForDuties(const std::string& market, const std::vector<std::pair<std::string, int64_t>>& bets,
                         const std::string& closer = "stop loss");
    // What a pass reads for the hedge before it holds the runner, and what
    // the hedge's part of the pass is (the book's answer); the second with runnerLock held.
    using HedgeSight = BetfairRunnerHedgeSight;
    HedgeSight sightHedge(const std::string& market);
    ledger::HedgePassDue hedgePassDueLocked(const HedgeSight& sight) const;
    // The hedge's pass (BetfairRunnerHedgePass.cpp): posts HedgePass to its
    // record with what it measured of the runner (and of its paired runner,
    // whose lock is held too) and the market `state` read before the hold;
    // the placement its step asks is added to `places` for the pass to file
    // and send, what it keeps as hedged filed at once, its claim (the
    // originals of its runner, and of its paired runner, as it read them) to
    // `claims` (the pass claims after the hold), the rest to `told`; the
    // take-over its record asks of the pass is done at once and the record
    // passes again. runnerLock held.
    void passHedgeLocked(const HedgeSight& sight, ledger::MarketState state, CloseOrders& places,
                         CloseOrders& told, HedgeClaims& claims);
    // Posts a reported bet (`tool`: its tool order, or null) to the
    // selection's open hedges, with what it is and the position without its
    // match: each record says whether it is a change to close by, or the
    // trader's act that ends it. runnerLock held.
    void keepHedgeOn(const BetfairOrder& reported, QLNOrder* tool, CloseOrders& told);
    // traderCancels with runnerLock held.
    void traderCancelsLocked(const CancelCover& cover, CloseOrders& told);
    // The selection's matched position (cents) without what `reported` (if
    // any) matched: a hedge's record judges by it whether it had anything
    // left to close when the trader's act came. runnerLock held.
    ledger::Position positionWithout(const BetfairOrder* reported, const std::string& account) const;
    // A paired hedge's record asked for its pair's end (EndPair): the other
    // half is dropped by a job that takes the other runner's lock (never
    // under this one).
    void dropPairOf(const ledger::Close& hedge);
    // Posts the report being applied (`reported`) to each hedge the trader
    // ended, kept for its bets (one an account), with how each of its bets stands (the report
    // counted as it now stands); its record says whether it is let go, and
    // whether the runner's bets get back what it took over (GiveBack: what
    // each counted as hedged, its follow-ups and its tools; a stop the price
    // already passed fires). runnerLock held.
    void settleKeptHedge(const BetfairOrder& reported);
    // Gives the runner's bets back what a hedge took over. runnerLock held.
    void giveBackTakeover(const ledger::HedgeTakeover& before);
    // Asks the exchange's current orders about the cancels still unknown.
    void settleUnknownCancels(const std::string& market, const std::vector<std::string>& betIds,
                              const std::string& closer = "stop loss");
    // The closes' part of a pass (BetfairRunnerClosePass.cpp): posts the
    // pass's event to the close book with the selection's facts, sends the
    // asks and cancels the steps return, posts each round's answers as the
    // next event, and files and sends the placements of the last round.
    // Takes runnerLock for each round's post.
    void passCloses(const std::string& market, std::vector<ledger::CloseEvent> events);
    // Posts `event` to the selection's closes with their facts (the exposure
    // account's position, each fired stop's terms and its cancels still
    // unknown, the `market`, a session held), taken once; `standing` gets what
    // each of their bets stood for; `paired`: the hedge's paired runner, its
    // lock held too. runnerLock held.
    CloseOrders postClosesLocked(const ledger::CloseEvent& event, std::map<std::string, int64_t>& standing,
                                 std::optional<ledger::MarketState> market, const BetfairRunner* paired = nullptr,
                                 bool sessionHeld = true);
    // Sends `cancels` and asks the current orders about `unknown` and about
    // each cancel the reply did not confirm, for `closer` ("stop loss",
    // "hedge"); false when the session had ended (the closes said so and wait
    // for the login).
    bool answerCloseCancels(const std::string& market, const std::vector<std::pair<std::string, int64_t>>& cancels,
                            std::vector<std::string> unknown, const std::string& closer);
    // Files the bets of `places` (each its close's Place action), a customer
    // reference of `client` drawn for each: a stop's as a stop-loss order of
    // its original, a hedge's as a hedge order of its strategy; each a
    // pre-order, its close told it was sent. runnerLock held.
    // The last round's placements `places` as the session allows them: with
    // no session each close says so and waits for the login; with no
    // operation to send them `unsent` names them; else each is filed and
    // added to `placed`, which the pass sends after its hold. runnerLock held.
    void fileClosePlacesLocked(const std::string& market, bool session, bool canPlace, BetfairExchangeSeam* client,
                               const std::vector<ledger::CloseBook::Order>& places, OrderList& placed,
                               std::string& unsent, CloseOrders& told);
    OrderList fileCloseBetsLocked(const std::string& market, BetfairExchangeSeam& client,
                                  const std::vector<ledger::CloseBook::Order>& places, CloseOrders& told);

    // A hedged match no bet's report held (kept by the hedge's filing) that this
    // original's report now brings (`broughtCents`, beyond what its copy held)
    // counts as hedged: only at the bet's limit price, and at a better one
    // when its average matched price is better. runnerLock held.
    void claimHedgedUnreported(QLNOrder& original, int64_t broughtCents);
    // processBet's part for an original bet (`tool`, reported as `reported`):
    // its copy, its stop tested at the last traded price, and the take-profit
    // job queued when one is due. runnerLock held.
    void processOriginalReportLocked(QLNOrder& tool, const BetfairOrder& reported, int64_t heldMatchedCents);

    std::weak_ptr<BetfairRunner> self;
    LtpChangeQueue priceChecks;  // prices waiting for the automation's test

    // Guards the two identity texts; nothing is taken under it.
    mutable std::mutex identityMutex;
    std::string selectionId_ = "0";
    std::string marketId_;
    // The walks' views of openCopiesLocked, toolRowsLocked and stopToolsLocked.
    BetfairRunnerViews views;
    // Empties the copies' view and its sums (`orders` cleared). runnerLock held.
    void forgetCopiesLocked() const;

    // A hash of selectionId_, stored with it under identityMutex and read
    // without it: a different hash answers isSelection() with no lock (as if
    // asked just before or after a concurrent change); an equal one is
    // confirmed on the text under the lock.
    std::atomic<uint64_t> selectionIdHash{0};
};
