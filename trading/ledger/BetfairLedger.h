// BetfairLedger: the order half of the exchange client, one per client. It
// places, cancels, hedges, re-prices and persists bets, sweeps the fill-or-kill
// bets, watches the orders whose placement outcome is unknown, keeps the
// runners' closing duties across logout and login, and parks the tools of a
// logout for the next login on the account. It reaches the exchange only
// through BetfairExchangeSeam (the session facts, the REST recipe, the order
// call, the open-market registry, the message log, the restrictions).
//
// The class is one object split over several sources, one per job:
//   BetfairLedgerOrders.cpp      references, the hand-off to the order workers, the runner
//                                automation's operations
//   BetfairLedgerPlace.cpp       the pages' bets, the placement thread
//   BetfairLedgerPlaceOrders.cpp placeOrders, step by step
//   BetfairLedgerResolve.cpp     orders whose placement outcome is unknown, the
//                                current orders of named bets
//   BetfairLedgerDuties.cpp      the runners' closing duties across logout and login
//   BetfairLedgerParkedBets.cpp  tools kept across a logout for the next login
//   BetfairLedgerCancel.cpp      the pages' cancel, cancelOrders, fill-or-kill sweep
//   BetfairLedgerSelection.cpp   matching-bet selection and cancelling matching bets
//   BetfairLedgerHedge.cpp       hedging
//   BetfairLedgerReprice.cpp     re-pricing as cancel and re-place
//   BetfairLedgerUpdate.cpp      persistence change, the pages' tool update
//   BetfairLedgerDetail.h        helpers the sources share (request items,
//                                lookups in a book, the runner holds)
//
// Ownership and lifetime: the client (BetfairNG) builds its ledger with itself
// as the seam and frees it with itself; BetfairExchangeSeam::ledger() reaches
// it. Every thread the ledger starts holds the client (BetfairExchangeSeam::hold),
// so replacing the client while an order thread or a resolution pass runs
// never leaves a thread on freed memory. Callers keep the client's shared_ptr
// for as long as they use its ledger.
//
// Locks (never held across a network call):
//   refLock       betRefCounter (taken last: the closing pass draws each
//                 closing bet's reference, a stop's or a hedge's, under its
//                 runner's lock: BetfairRunner::fileCloseBetsLocked)
//   watchLock     the orders whose placement outcome is unknown (taken alone,
//                 never with a runner's lock)
//   a runner's runnerLock  its tool orders' fields (RunnerHold; two runners in
//                 address order, RunnerPairHold), taken with neither of the
//                 ledger's other locks held; refLock may be taken under it
//   the client's locks are taken inside the seam's calls, never held by the
//   ledger.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "exchange/client/BetfairExchangeSeam.h"
#include "exchange/model/BetfairExecutionReports.h"
#include "exchange/model/BetfairOrder.h"
#include "foundation/VORNMutex.h"
#include "trading/ledger/RetryEntries.h"
#include "trading/runner/BetfairOrderWorkers.h"
#include "trading/runner/RunnerLiveBets.h"
#include "trading/runner/TraderCancelCover.h"

class BetfairRunner;
namespace ledger {
struct CloseSetup;
}
struct ClosingRecords;
class QLNOrder;
class vornHTTPRequest;
class vornXMLDoc;
class vornXMLNode;

class BetfairLedger {
public:
    // A ledger of the client `exchange`, which owns it. Sends nothing, starts no thread.
    explicit BetfairLedger(BetfairExchangeSeam& exchange);
    BetfairLedger(const BetfairLedger&) = delete;
    BetfairLedger& operator=(const BetfairLedger&) = delete;

    // The client this ledger belongs to.
    BetfairExchangeSeam& exchange() const { return seam; }

    // The handlers of the pages' requests (placeBet, cancelBet, ...) run on the
    // bridge's thread, answer at once and leave the work to one detached thread
    // that holds the client by shared_ptr (a client not made by create() does
    // the work on the caller's thread instead). Every bet goes through
    // placeOrders and every cancellation through cancelOrders; both run on the
    // caller's thread, take no lock across the exchange call and write the
    // outcome to the message log. Tool orders are held by shared_ptr; their
    // fields are written under the lock of the runner that holds them, so the
    // order stream's reconciliation never sees half a write. Market ids are
    // taken in either form and refused before anything is sent unless they are
    // digits "." digits in the exchange form.
    using OrderList = std::vector<std::shared_ptr<QLNOrder>>;

    // A new customer order reference: the ledger's reference prefix and the
    // counter after incrementing it (the first of a client is prefix + "1").
    // The prefix is "QLN" and 12 random hexadecimal digits drawn when the client
    // is built, so references repeat across no runs, logins (each login's
    // client draws anew) or copies of the program on one account; at most 25
    // letters and digits, within the exchange's 32 characters. Any thread.
    std::string genBetRef();
    const std::string& betRefPrefix() const { return customerRefPrefix; }

    // Fills the runners' automation seam (BetfairRunnerOrderOperations) with this
    // ledger's placeOrders, placeOrdersBG and cancelOrders on the current
    // client's ledger (BetfairExchangeSeam::current()). Installed once per
    // process; BetfairNG::create() calls it.
    static void installOrderOperations();

    // Order work handed to the workers by this ledger, and that still queued or running.
    uint64_t orderThreadsStarted() const { return orderThreads.load(); }
    int orderThreadsRunning() const { return orderThreadsLive.load(); }

    // -- placement (BetfairLedgerPlace.cpp)

    // What placeBet read from the pages' document: the tool orders of the
    // complete items in document order, each with the market its item named
    // (exchange form, same position), and the counts of items and rejected items.
    struct PlaceBetRequest {
        OrderList orders;
        std::vector<std::string> marketIds;
        int items = 0;
        int rejected = 0;
    };
    // Reads the "bets" items of a placeBets document into tool orders (each
    // with a new customer order reference and the session's account). Sides are compared without regard
    // to case (a lay liability becomes its stake for "lay", "LAY" or "Lay"). An
    // item is rejected when a required key is missing, and also, with a red
    // "Failed Order" entry, when its price is not on the exchange's ladder or its
    // stake (or BSP liability) is not a finite amount of at least 0.01.
    PlaceBetRequest readPlaceBets(vornXMLDoc& document);
    // The reply for `items` items of which `rejected` were rejected.
    static std::string placeBetReply(int items, int rejected);
    // The pages' placeBets request: reads the items, rejects (with a red "Failed
    // Order" entry) those whose market is not open, and hands one placement to
    // the order workers that places the rest market by market (placeOrdersBG once
    // per market, in the order the markets first appear). Returns the reply at once.
    // Each bet is sent only under the session of the account it was asked
    // under (placeOrders).
    // `sent`, when given, is called once by the placement when its calls
    // are done: true when a request reached the exchange (whatever it
    // answered), false when nothing was written (no connection, no session), so
    // a reply that waits for it never says "Success" for bets known unsent. It
    // is not called for a reply that fails already. The placement runs on an
    // order worker: when none can take it, nothing is sent and the reply says
    // so at once. `takeBack`, when given, is set for a placement taken: called
    // while no worker has started it, it withdraws it (a red entry says
    // nothing was sent, and why: its argument, "no order worker was free for
    // it within a second" say) and is true; `sent` is then never called.
    using SentReport = std::function<void(bool sent)>;
    using TakeBack = std::function<bool(const std::string& why)>;
    std::string placeBet(vornXMLDoc& document, SentReport sent = nullptr, TakeBack* takeBack = nullptr);
    // Body of a placement thread: registers each order with its runner as a
    // pre-order (running the supertool cancellation where the strategy asks for
    // it), then places them all; what the call came to. A market that is not
    // open: nothing is registered or sent (NothingToSend), and a red "Failed
    // Order(s)" entry lists the orders.
    enum class PlaceStatus;
    PlaceStatus placeOrdersBG(std::string marketId, OrderList orders);
    // What became of one placeOrders call.
    enum class PlaceStatus {
        Replied,           // the exchange's report was read; it says what was placed
        NothingToSend,     // no order, or no market id
        NotLoggedIn,       // no session: nothing sent
        OtherAccount,      // asked under another account's session than the one held: nothing sent
        InvalidMarket,     // market id not in the exchange's form: nothing sent, orders failed
        MarketClosed,      // the market has closed: nothing sent, orders failed
        MarketNotOpen,     // the market is inactive (it may open again): nothing sent, orders failed
        NotSent,           // the connection failed before anything was written: orders failed
        Refused,           // the exchange's error reply: nothing placed, orders failed
        NoReply,           // written, no complete reply: outcome unknown
        NotExchangeReply,  // a reply that is not the exchange's (5xx, not JSON, no report): unknown
    };
    // One placeOrders call for `orders` of one market, on this thread. Returns
    // the report read (Replied), a FAILURE report with the exchange's error
    // code (Refused), else null. The request goes out at most once
    // (orderCall), with a fresh "customerRef", which the exchange
    // de-duplicates. Orders whose outcome is unknown (NoReply,
    // NotExchangeReply, a TIMEOUT, an ignored repeat) get an "Unknown Order
    // Status" entry and are watched until settled (resolveUnknownOutcomes).
    // Every placement, however late it runs, goes through here: orders that
    // carry the account they were asked under (QLNOrder::account) go only
    // under that account's session; under another's none of the call is
    // sent (OtherAccount, each order failed as refused for the session and
    // named in a red entry). Orders with no account take the session's.
    std::unique_ptr<BetfairPlaceExecutionReport> placeOrders(std::string marketId, const OrderList& orders,
                                                             PlaceStatus& status);
    // The slow-placement rule: more than one second beyond the allowance (the
    // bet delay when in play, else 0).
    static bool isSlowPlacement(double elapsedSeconds, bool inPlay, int betDelay);

    // -- unknown outcomes (BetfairLedgerResolve.cpp)

    // An order whose placement outcome is unknown, as watched.
    struct WatchedOrder {
        std::string marketId;   // exchange form
        std::string reference;  // customer order reference
        std::shared_ptr<QLNOrder> order;
        std::shared_ptr<BetfairRunner> runner;  // holds the order (null: none)
        int64_t sinceMs;                        // steady count when the outcome became unknown
        std::string account;                    // whose session sent it ("" not known)
    };
    // An order the exchange lists (current or cleared) with its customer order reference.
    struct Listed;
    // One pass over the watched orders on this thread: forgets those settled
    // meanwhile and asks the exchange (listCurrentOrders by customer order
    // reference) about the others. Listed with the same market, selection,
    // side and price: placed (bet id taken, a blue "Placed Order" entry). Not
    // listed in an answer asked for at least the bound (steady count) after the
    // outcome became unknown: the cleared orders are asked (listClearedOrders,
    // each status); listed there: placed (the market has settled); listed in
    // neither: not placed (the order is failed and leaves the ladder, a red
    // "Failed Order" entry). A failed call settles nothing. Also writes a red
    // "Bet Reported After All" entry for each written-off order whose bet the
    // stream has since reported. Only the orders the held session's account
    // sent are asked about: another account's listings do not hold them, and
    // they wait for their own account's session. Returns the orders still
    // watched. The background loop runs it on a thread of its own while any is watched.
    size_t resolveUnknownOutcomes();
    size_t unknownOutcomesWatched();
    // The bound in seconds (20 unless set; tests set it or move the clock).
    void setUnknownOutcomeBoundSeconds(int seconds) { unknownOutcomeBound.store(seconds); }
    // Starts one resolution pass on a thread unless none is watched or one
    // runs; first adopts the orders parked by a client of the same account.
    void startOutcomeResolution();
    // Hands the client's unsettled orders to the process (a logout: the
    // bridge calls it before the client is replaced); the next client that
    // holds a session of each order's account adopts it (startOutcomeResolution),
    // however many other accounts' logins come between.
    void parkUnknownOutcomes();
    // The watched orders as pending entries of the current-orders list: no bet
    // id, status "PENDING", the whole stake open.
    std::vector<BetfairOrder> unknownOutcomeOrders();
    // The bets named by `betIds` of market `marketId` (either form) as the
    // exchange lists them now (listCurrentOrders by bet id, on this thread),
    // into `listed`; false when no answer of the exchange came. A bet the
    // answer leaves out is not in `listed`.
    bool currentOrdersOf(const std::string& marketId, const std::vector<std::string>& betIds,
                         std::vector<BetfairOrder>& listed);
    // As currentOrdersOf, for the bets placed with the customer order
    // references `references` (a placement whose outcome is unknown).
    bool currentOrdersByReference(const std::string& marketId, const std::vector<std::string>& references,
                                  std::vector<BetfairOrder>& listed);
    // The current orders' poll, while the order stream is down (BetfairLedgerPollFeed.cpp):
    // each bet of `listed` (with its customer order reference) that brings its
    // runner a match the book has not seen is applied to its open market's book
    // as a poll listing, on the order workers, and its selection's closes plan
    // again. Nothing once the order stream is live. Any thread; never waits.
    void feedPolledOrders(const std::vector<BetfairOrder>& listed);

    // -- closing duties (BetfairLedgerDuties.cpp)

    // Descriptions of the bets whose closing duty waits for a login.
    std::vector<std::string> closeDutiesWaiting();
    // What quitting leaves unprotected, for the terminal: every stop loss
    // armed or closing and every hedge keeping its close, on the current
    // client's open markets and among the tools a logout parked. Empty when
    // there is none. Takes the runners' locks.
    static std::string quitWarning();
    // The warning quitting gives for the bets whose placement's outcome is
    // not known (sent without a reply yet, or its reply lost) on the current
    // client's open markets: it names each, as it may or may not be at
    // Betfair. Empty when there is none. Takes the runners' locks.
    static std::string unknownOutcomesAtQuit();
    // After a login (the client calls it once the session is held): the open
    // markets' runners' closes hear of the login with its account (those of
    // the account act again, another account's wait on) and the fill-or-kills
    // that are due are swept; the markets of the tools a logout parked for
    // this account are opened again,
    // each on an order thread, so that their runners adopt the tools (a market
    // that fails to open says so in red, naming the bets that still wait).
    void resumeCloseDuties();
    // At a logout: a red entry naming the bets whose closing duty waits for a login.
    void sayDutiesWaiting();
    // The client found the session ended (its keep-alive): every close hears
    // it; each that acts says once that it waits for the next login
    // (BetfairRunner::sessionLost).
    void closesLostSession();
    // Gives the closing duties whose cancel is still unknown another pass
    // (they ask the exchange's current orders again); the background loop
    // calls it each second. The closes of a market that has closed end, and
    // its runners whose bets are all done give them back
    // (BetfairMarketBook::releaseSettledBets).
    void retryCloseDuties();

    // -- tools kept across a logout (BetfairLedgerParkedBets.cpp)

    // At a logout, after the client was replaced (`next` is the new client's ledger): the
    // tool orders of every runner of the open markets on which the automation
    // still has work (an active bet with a take-profit or stop loss not
    // finished, in flight, acknowledged or live; or matched, however it ended,
    // with its stop not finished) are kept for the process with
    // all that runner's tool orders, and a red "Logout" entry in `next`'s log
    // names the bets whose tools wait for the next login on the account. The
    // parking runners are handed over (BetfairRunner::handedOver): they act on
    // nothing from then on.
    void parkBetTools(BetfairLedger& next);
    // Descriptions of the stops and hedges parked by parkBetTools and not
    // adopted yet (quitWarning names them).
    static std::vector<std::string> parkedClosesWaiting();
    // Forgets every runner parked and not adopted yet: the process starts its
    // trading over (a test case, whose accounts' logins would otherwise adopt
    // what an earlier case parked).
    static void forgetParkedBetTools();
    // The tool orders parked for `marketId` / `selectionId` by an earlier
    // client of this client's account, without waiting for that client to end
    // (once its placement call no longer writes any of them) and while this
    // one holds a session: the reported
    // ones returned, the pre-orders in `sent`, the runner's closing records in
    // `records` (with the account they are of); refused orders and orders of
    // unknown outcome are left out. `imageAccount`, the account of the order
    // line that asks ("" not named), must be the session's: a line of another
    // account adopts nothing. Taken from the store, so each runner's orders
    // are adopted once (BetfairMarketBook files them).
    OrderList adoptParkedBetTools(const std::string& marketId, const std::string& selectionId,
                                  const std::string& imageAccount, OrderList& sent, ClosingRecords& records);
    // While this client holds a session of the account that parked them: the
    // markets (exchange form) of the tools parked and not adopted yet, each
    // with the descriptions of its bets and hedges that wait.
    std::map<std::string, std::string> parkedMarketsWaiting();

    // -- cancellation (BetfairLedgerCancel.cpp)

    // The pages' cancelBet request: one thread cancelling the items' bet ids on
    // the last market id read; the plain success reply. Items without a bet id
    // add nothing, and a request that names no bet cancels nothing (it never
    // turns into a cancellation of the whole market).
    std::string cancelBet(vornXMLDoc& document);
    // One cancelOrders call on this thread for the bet ids joined by "," (an empty
    // list cancels every unmatched bet of the market); a list of more than
    // kMostCancelsPerCall goes through cancelOrdersInCalls (`result` 0 when a
    // call brought a report, else -3). Only ids that resolve to a
    // tool order (reported by the stream, or a pre-order to which the
    // placeOrders reply gave that bet id) of the session's account (or of no
    // known account) are sent, another account's named in a red entry; when
    // none is, nothing is sent. `result`: 0 a reply
    // was read or the market id is empty, -1 not logged in, -2 refused before
    // sending (market id not valid, or no listed bet known), -3 transport
    // failure, -4 no reply document. Returns the report read, or null. With
    // `retry` (a call sent again: the fill-or-kill sweep's), its entries are
    // written only where they differ from its last try's.
    std::unique_ptr<BetfairCancelExecutionReport> cancelOrders(std::string marketId, std::string betIds,
                                                               int& result,
                                                               RetryEntries::Try* retry = nullptr);
    // cancelOrders for `betIds` (each non-empty; none sends nothing) in calls
    // of at most kMostCancelsPerCall, in order, on this thread; a blue entry of
    // `category` says when it took several. Returns every call's instruction
    // reports merged: the status is the first that is not SUCCESS ("FAILURE"
    // when a call brought no report); null when no call brought one.
    std::unique_ptr<BetfairCancelExecutionReport> cancelOrdersInCalls(const std::string& marketId,
                                                                      const std::vector<std::string>& betIds,
                                                                      const std::string& category,
                                                                      RetryEntries::Try* retry = nullptr);
    // Bets whose cancel the exchange answered BET_TAKEN_OR_LAPSED: matched or
    // lapsed, which is not known from that answer. One listCurrentOrders call
    // by bet id on this thread; each bet the exchange lists for market
    // `exchangeId` is applied as the order stream's report of it
    // (BetfairMarketBook::applyListedOrder), so its state and counters are the
    // exchange's. A red "Cancel Order" entry names each bet with what Betfair
    // lists, or says that its outcome waits for the order stream (not listed,
    // or the call failed: the bet stays as it stood). Returns the bets settled.
    size_t settleTakenBets(const std::string& exchangeId, const std::vector<std::string>& betIds);
    // cancelOrders, dropping its code and report (the body of cancel threads).
    void cancelOrdersBG(std::string marketId, std::string betIds);
    // The background loop's fill-or-kill sweep: moves each due bet of each open
    // market to Sending and cancels them on one thread per market; the reply
    // moves each to Killed, or to Unconfirmed (due again a second after it was
    // sent, with a red entry at the closing paths' tries). Returns at once.
    void findAndProcessFillOrKills();

    // -- matching bets (BetfairLedgerSelection.cpp)

    // A runner's live bets by side and price or by strategy group, under the
    // ledger's names (RunnerLiveBets.h).
    using LiveBet = ::LiveBet;
    using MatchingBets = ::MatchingBets;
    static MatchingBets selectMatchingBets(BetfairRunner* runner, std::string side, const std::string& price) {
        return live_bets::selectMatchingBets(runner, std::move(side), price);
    }
    static MatchingBets selectMatchingBets(BetfairRunner* runner, std::string side, bool withHedge,
                                           bool withStopLoss, bool withTickOffset, bool withOriginal,
                                           bool withSupertool) {
        return live_bets::selectMatchingBets(runner, std::move(side), withHedge, withStopLoss, withTickOffset,
                                             withOriginal, withSupertool);
    }
    // The bet ids of the two selections.
    static std::string getMatchingSelectionBets(BetfairRunner* runner, std::string side,
                                                const std::string& price);
    static std::string getMatchingSelectionBets(BetfairRunner* runner, std::string side, bool withHedge,
                                                bool withStopLoss, bool withTickOffset, bool withOriginal,
                                                bool withSupertool);
    // The exchange's most cancel instructions in one cancelOrders call.
    static constexpr size_t kMostCancelsPerCall = 60;
    // The pages' cancel requests. On side and at price select the bets of every
    // item on the bridge's thread and start one thread that cancels them (calls
    // of at most kMostCancelsPerCall a market); the reply is the plain success
    // reply only when every item matched and every matching live bet was sent a
    // cancel, and a -1001 failure (with a red entry) when the session has ended,
    // an item names no side or an off-ladder price (nothing is cancelled), none
    // matched, some are waiting, or some items matched nothing (the others' bets
    // are cancelled; the reply names those items). Cancel
    // all starts one thread with the exchange's market-wide cancel (which
    // reaches bets the tool has not seen yet) and answers success, or a failure
    // for an id that is no market id or once the session has ended; the thread
    // writes what was cancelled, or that nothing was.
    std::string cancelBetsOnSide(vornXMLDoc& document);
    std::string cancelBetsAtPrice(vornXMLDoc& document);
    std::string cancelAllMarketBets(const std::string& marketId);
    // The body of both item requests: `atPrice` reads each item's "price".
    std::string cancelMatchingRequest(vornXMLDoc& document, const char* operation, bool atPrice);
    // Thread bodies (select and cancel on this thread).
    void cancelMatchingBetsBG(std::string marketId, std::string selectionId, std::string side, bool withHedge,
                              bool withStopLoss, bool withTickOffset, bool withOriginal, bool withSupertool);
    void cancelMatchingBetsPriceBG(std::string marketId, std::string selectionId, std::string side,
                                   std::string price);
    void cancelAllMarketBetsBG(std::string marketId);
    // The live bets of every runner (or of the one selection); the strategy
    // form writes one "Cancel Matching Bets" entry naming what it found, when
    // it found any.
    MatchingBets findMatchingBets(const std::string& marketId, const std::string& selectionId,
                                  const std::string& side, bool withHedge, bool withStopLoss,
                                  bool withTickOffset, bool withOriginal, bool withSupertool);
    MatchingBets findMatchingBets(const std::string& marketId, const std::string& selectionId,
                                  const std::string& side, const std::string& price);
    // The "Cancel Matching Bets" entry naming the bets of `found` about to be
    // cancelled (none when it holds none).
    void tellCancelling(const std::string& marketId, const std::string& selectionId, const MatchingBets& found);
    // The cancel of `found` on this thread (calls of at most
    // kMostCancelsPerCall, their reports merged; a re-price of one on its way
    // given up); the report (null when nothing was sent or nothing came back)
    // goes to `report` when given. A red entry names the waiting bets.
    void cancelFoundBets(const std::string& marketId, const MatchingBets& found,
                         std::unique_ptr<BetfairCancelExecutionReport>* report);
    // findMatchingBets, then the cancel of what it found on this thread (calls
    // of at most kMostCancelsPerCall, their reports merged). The report (null
    // when nothing was sent or nothing came back) goes to `report` when given. A red entry names the waiting
    // bets it could not reach.
    MatchingBets cancelMatchingBets(const std::string& marketId, const std::string& selectionId,
                                    const std::string& side, bool withHedge, bool withStopLoss,
                                    bool withTickOffset, bool withOriginal, bool withSupertool,
                                    std::unique_ptr<BetfairCancelExecutionReport>* report = nullptr);
    MatchingBets cancelMatchingBets(const std::string& marketId, const std::string& selectionId,
                                    const std::string& side, const std::string& price);

    // -- hedging (BetfairLedgerHedge.cpp)

    // One accepted "bets" item of a hedge request.
    struct HedgeItem {
        std::string selectionId;
        std::string amount;  // hedge() only
        std::string price;
        std::string side;  // hedge() only, upper case
        std::string optiHedge;
    };
    // The pages' hedge requests: one thread each; the plain success reply.
    std::string layHedgeAtPrice(vornXMLDoc& document);
    std::string backHedgeAtPrice(vornXMLDoc& document);
    std::string hedge(vornXMLDoc& document);
    // Thread bodies: cancel the follow-up, hedge and supertool bets of each
    // item's selection, retire fully matched follow-ups, then place all hedges
    // in one call. `strategy`: the hedge bets'. A cancel or placement Betfair refuses for
    // want of a session leaves a whole-selection hedge's duty waiting for the
    // next login on the account, with a red entry.
    void hedgeAtPriceBG(std::string marketId, std::string side, std::vector<HedgeItem> items,
                        std::string strategy = "hedge");
    void hedgeBG(std::string marketId, std::string side, std::vector<HedgeItem> items, std::string type);

    // -- re-pricing (BetfairLedgerReprice.cpp)

    // The pages' betMove request. The selection's live bets on the side at the
    // from-price (read as a number: "3" is 3.00) are chosen on this thread and
    // moved by bet id on one thread (repriceBetBG); the plain success reply
    // when every one of them is being moved. A -1001 failure with a red "Failed
    // Re-price" entry saying why, nothing cancelled: the market is not open in
    // Quillon or not open for betting, no session, a price off the ladder, no
    // such selection, no live bet at that price, or none whose stake the
    // bet-size restrictions allow at the new price. Bets not acknowledged by
    // the exchange yet (no bet id) cannot be moved: the others move and the
    // reply is a failure naming them.
    std::string repriceBet(vornXMLDoc& document);
    // Cancels the bets (each once; cancelOrdersInCalls) and places what was
    // cancelled of each at the new price, carrying its tools over. Moving a
    // bet of the runner's hedge duty keeps the duty, closing at the new price.
    // A move is one event (BetfairRunner::movedBet): a cancel the reply did
    // not confirm leaves the bet as it stands until the exchange's current
    // orders (asked at once) or the stream say it is done; a bet not
    // cancelled, or whose outcome nobody says, is not moved (a red entry says
    // so), and a bet the trader cancels meanwhile is not placed again.
    void repriceBetBG(std::string marketId, std::shared_ptr<BetfairRunner> runner,
                      std::vector<std::string> betIds, double newPrice);
    // What a re-price can move: the bet ids, the bets refused by the stake
    // restrictions and the bets not acknowledged yet (texts for the entries).
    struct RepricePlan {
        std::vector<std::string> betIds;
        std::string refused;
        std::string waiting;
    };
    RepricePlan planReprice(BetfairRunner& runner, const std::string& side, const std::string& ladderPrice,
                            double newPrice);
    // The trader's own cancel of bets of market `marketId` goes out: posted
    // to each bet's close book (BetfairRunner::traderCancelSent), which notes
    // the bet as one whose cancel the trader asked (a later move does not
    // place again what the exchange cancelled of it) and gives up a move of
    // it still on its way (see repriceBetBG). Takes runners' locks.
    void giveUpMoves(const std::string& marketId, const std::vector<std::string>& betIds);
    // The trader cancels every bet of the market: every move on its way there
    // is given up, its new bet never placed. Takes runners' locks.
    void giveUpMovesOfMarket(const std::string& marketId);
    // The trader's own cancel on market `marketId` (on its selection
    // `selectionId`, or every one when empty), covering `cover` there, as it
    // is sent: every close it covers ends now (BetfairRunner::traderCancels),
    // before any report of the cancel can come. Every route of the trader's
    // cancels calls it. Takes runners' locks.
    void endClosesTheTraderCancels(const std::string& marketId, const std::string& selectionId,
                                   const TraderCancelCover& cover);

    // -- persistence and tools (BetfairLedgerUpdate.cpp)

    // The pages' persistence request. Every listed bet (bet id or customer
    // order reference) is resolved through the runner that holds it; the known
    // ones are changed in one updateOrders call on one thread. Reply: success
    // when every bet was known; the count form "Failed to change the
    // persistence of U of N bets." when U were not; a -1001 failure, sending
    // nothing, for a type other than exactly "LAPSE" or "PERSIST", no bet, or a
    // market that is not open. Every failure also writes a red "Failed
    // Persistence Change" entry.
    std::string persistBet(vornXMLDoc& document);
    // The same on this thread, without a reply.
    void persistBetsBG(std::string marketId, std::vector<std::string> betIds, std::string persistence);
    // The updateOrders call for bet ids. 0: every bet changed or already had the
    // type; -1 not logged in; -2 nothing sent (empty list, a type other than
    // exactly "LAPSE" or "PERSIST", an invalid market id); -3 transport failure;
    // -4 no reply document; -5 the exchange refused the request or a bet. Every
    // negative code but -2 writes a red "Failed Persistence Change" entry naming
    // the bets (and the exchange's error codes).
    int persistBets(std::string marketId, std::vector<std::string> betIds, std::string persistence);
    // One updateOrders instruction: {"betId": ..., "newPersistenceType": ...}.
    static std::string makeUpdatePersistenceBet(const std::string& betId, const std::string& persistence);
    // The pages' tool update: applies the stop-entry, tick-offset and stop-loss
    // objects to their runners; success when at least one reached a runner.
    std::string updateStopEntry(vornXMLDoc& document);

private:
    // The reply of a cancel request that no session can send, and its red
    // entry in `category` saying what was not sent (`notSent`, "the cancel
    // request for bets 1,2"): "Not logged in." when this client never held a
    // session (no account named, `lastSuccess` 0), else that the session has
    // ended, so the bets may still be live. The entry goes to `log` when given.
    std::string refuseCancelWithoutSession(const std::string& category, const std::string& notSent,
                                           int64_t lastSuccess, const EntryLog* log = nullptr);
    // The two hedge-at-price requests, hedging at `side` ("LAY" or "BACK").
    std::string hedgeAtPrice(vornXMLDoc& document, const std::string& side);
    // placeOrders' steps (BetfairLedgerPlaceOrders.cpp) over one batch of orders.
    struct PlaceBatch;
    struct PlaceRead;
    // Session and market id; fills the batch's market and runners. False (with
    // `status`) when nothing may be sent.
    bool checkPlacement(PlaceBatch& batch, const std::string& marketId, PlaceStatus& status);
    static std::string placeOrdersBody(const PlaceBatch& batch, const std::string& customerRef);
    // What the one send came to: NotSent, NoReply, NotExchangeReply, Refused or Replied.
    static PlaceStatus classifyPlacement(const vornHTTPRequest* request, bool transportOk);
    // Fails every order of a batch that was not sent.
    void failUnsent(const PlaceBatch& batch);
    // Drops the failed pre-orders of the batch's runners (a placement, and so
    // an order known not placed, is not waited for), keeping the batch's own
    // and those resolution watches for a late report.
    void pruneFailedPreOrders(const PlaceBatch& batch);
    void settleNotSent(const PlaceBatch& batch);
    // Whether a placement whose connection closed unanswered was sent once
    // more (BetfairExchangeSeam::orderCall), and how Betfair took the copy.
    enum class Resent { No, RefusedAsRepeat, Unanswered };
    void settleUnknown(const PlaceBatch& batch, PlaceStatus status, int httpStatus, Resent resent);
    // A placement's log entry: in the client's log and, when a logout has
    // replaced the client meanwhile, in the current client's too, so the
    // trader learns what a placement that outlived the logout did.
    void placementEntry(const std::string& category, const std::string& text, const std::string& colour);
    std::unique_ptr<BetfairPlaceExecutionReport> settleRefused(const PlaceBatch& batch, vornXMLNode& root);
    // Binds the instruction reports by position and writes the per-order entries.
    void bindPlaceReport(const PlaceBatch& batch, const BetfairPlaceExecutionReport& report,
                         const std::vector<PlaceRead>& reads);
    // The request's entry and incidents (slow placement, failure, time-out, repeat).
    void summarisePlacement(const PlaceBatch& batch, const BetfairPlaceExecutionReport& report,
                            double elapsedSeconds);
    // Marks the order outcome unknown and watches it.
    void watchOutcome(const std::string& exchangeId, const std::shared_ptr<QLNOrder>& order,
                      const std::shared_ptr<BetfairRunner>& runner);
    // The current orders of market `marketId` whose `filter` ("betIds" or
    // "customerOrderRefs") is one of `keys` (see currentOrdersOf).
    bool currentOrdersMatching(const std::string& marketId, const char* filter,
                               const std::vector<std::string>& keys, std::vector<BetfairOrder>& listed);
    // Resolution's steps (BetfairLedgerResolve.cpp).
    enum class Outcome { Open, Meanwhile, Placed, WrittenOff };
    void adoptParkedOutcomes();
    bool askClearedOrders(const std::vector<const WatchedOrder*>& orders, std::vector<Listed>& listed);
    // Marks the order placed as the bet `betId` (its runner's lock held); its description.
    static std::string settlePlaced(QLNOrder& order, const std::string& betId, const BetfairRunner* runner);
    Outcome settleOverdue(const WatchedOrder& each, const std::vector<Listed>& cleared, int64_t bound);
    void noticeLateReports();

    // What the fill-or-kill sweep's cancel of each market wrote at its last try.
    RetryEntries fillKillEntries;

    // Unknown outcomes (watchLock).
    VORNMutex watchLock;
    std::vector<WatchedOrder> watched;
    std::vector<WatchedOrder> writtenOff;  // sinceMs: when written off
    std::atomic<bool> resolving{false};
    std::atomic<int64_t> unknownOutcomeBound{20};

    // What a persistence request can send: the bet ids of the listed bets the
    // market's runners know (in list order), the ids they do not know, or the
    // reason nothing can be sent.
    struct PersistPlan {
        std::vector<std::string> betIds;
        std::vector<std::string> unknown;
        std::string refusal;
    };
    // Checks the type and the market and resolves each listed id through the
    // book's bet index and its own runner; writes the red entry for unknown ids.
    PersistPlan planPersistence(const std::string& marketId, const std::vector<std::string>& betIds,
                                const std::string& persistence);
    // Hands `body` to the order workers (BetfairOrderWorkers), keyed by the
    // market it acts on, holding the client (BetfairExchangeSeam::hold, and so
    // this ledger; counted by the two counters above). Never runs it on the
    // caller's thread: when no worker can take it (or the client goes), it is
    // not run, a red entry says that `what` was not sent, and the result is 0;
    // else the worker's ticket (BetfairOrderWorkers::withdraw).
    uint64_t startOrderThread(const std::string& what, const std::string& marketId,
                              std::function<void(BetfairLedger&)> body);
    // The hand-off itself, keyed by `key` at `priority`, without the red entry:
    // the ticket, or 0 when no worker took it (or the client goes).
    uint64_t postOrderWork(const std::string& key, std::function<void(BetfairLedger&)> body,
                           BetfairOrderWorkers::Priority priority);
    // A fresh "customerRef" for one placeOrders request: unique per process run
    // (a random prefix drawn once per client and a counter).
    std::string nextCustomerRef();

    // The client this ledger belongs to (it owns the ledger, so it outlives it).
    BetfairExchangeSeam& seam;

    // Customer order references (refLock).
    VORNRecursiveMutex refLock;
    int32_t betRefCounter = 0;

    std::atomic<uint64_t> orderThreads{0};
    std::atomic<int> orderThreadsLive{0};
    static std::string makeCustomerRefPrefix();
    std::atomic<uint32_t> customerRefCounter{0};
    const std::string customerRefPrefix = makeCustomerRefPrefix();
};
