// BetfairNG: the one process-wide exchange client. Everything the back end does
// with the exchange goes through it: the session with the identity service
// (login, keep-alive, web-login adoption, logout), the header recipe and URL
// prefixes of every REST call, the account funds, details and currency rates, a
// market's delay status, the customer's current orders, the background loop
// that polls funds and orders, the message log, and (in its order half) the
// order operations: placing, cancelling, hedging, re-pricing and persisting
// bets, the fill-or-kill sweep, customer order references and the bet-size
// restrictions.
//
// The class is one object split over several sources, one per concern:
//   BetfairNG.cpp         the object: creation, replacement, destruction, the
//                         background loop, request objects, market-id forms
//   BetfairNGSession.cpp  session, freshness rule, header recipe, REST recipe
//   BetfairNGAccount.cpp  funds, details, currency rates, market delay, orders
//   BetfairNGOrders.cpp   the order half (order operations; further sources
//                         by job, listed in its section below)
// The cloud service and the navigation menus join as further sources with their
// own section below.
//
// Ownership and lifetime: the current client is held by a std::shared_ptr that
// instance() hands out; terminate() installs a fresh client and drops the
// process's hold on the old one, which is freed when the last holder lets go.
// Every thread the client starts holds it (a shared_ptr, or a weak_ptr locked
// for each turn), so replacing the client while its loop or a poll runs never
// leaves a thread on freed memory. Callers keep the shared_ptr for as long as
// they use the client (a temporary such as `BetfairNG::instance()->orders()`
// lives to the end of its statement). Clients are made by create() (instance()
// uses it); a client built otherwise starts no poll threads.
//
// Configuration: the hosts and the application key come from vornConfig (the
// QLN_* environment variables) when the client is built. The application key,
// the session token and passwords are never printed, logged or put into an
// error text.
//
// Locks (never held across a network call):
//   sessionLock   token, loginStatus, loginError, loginFault, loggedIn, lastKeepAlive,
//                 accountId, identityBaseUrl
//   accountLock   bankBalance, ordersJson, ordersPollFailing, ordersAnswered(Ms),
//                 ordersCallsStarted, ordersCallShown, accountDetail, locale,
//                 callError
//   namesLock     marketNames, selectionNames, namesWanted, namesLookupRunning
//                 (shared by overlapping orders polls and the names lookup)
//   rateMutex     currencyRate (a plain lock; nothing else is taken under it)
//   mainMutex     betRefCounter
//   watchLock     the orders whose placement outcome is unknown (taken alone,
//                 never with a runner's lock)
//   marketLock    the open-market registry (taken before a market book's locks)
// No two of the first four are held at once. The connection pool locks itself
// and is entered with none of these held.
//
// REST and identity calls go over the client's pool of kept-alive TLS
// connections (getConnection); calls that change orders go through orderCall,
// which never sends a written request again (see placeOrders).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "exchange/client/BetfairMenuIndex.h"
#include "exchange/client/BetfairRaceTimes.h"
#include "exchange/client/QLNCloud.h"
#include "exchange/client/QLNMessageLog.h"
#include "exchange/model/BetfairAccountDetail.h"
#include "exchange/model/BetfairBetRestriction.h"
#include "exchange/model/BetfairExecutionReports.h"
#include "foundation/VORNMutex.h"
#include "foundation/vornConfig.h"
#include "foundation/vornConnectionPool.h"

class BetfairMarket;
class BetfairMarketBook;
class BetfairOrder;
class BetfairRunner;
struct HedgeDuty;
struct ClosingRecords;
class QLNOrder;
class vornHTTPRequest;
class vornXMLDoc;
class vornXMLNode;
class vornXMLNodeIterator;

// Result record of the account-funds call; a new record holds zeros.
struct BetfairAccountBank {
    double availableToBetBalance = 0;
    double exposure = 0;
};

class BetfairNG {
public:
    // ---- the process-wide client (BetfairNG.cpp) ------------------------------

    // The current client, created on first use under a process-wide lock. Starts
    // the background loop thread when it is not running and a session is held.
    // Never null.
    static std::shared_ptr<BetfairNG> instance();
    // The current client, or null before the first instance(); creates nothing
    // and starts nothing.
    static std::shared_ptr<BetfairNG> current();
    // Replaces the current client with a fresh one. The old client is shut down
    // (its loops end at their next turn) and freed once its last holder lets go.
    // Does nothing while no client exists.
    static void terminate();
    // A new client held by a shared_ptr, so that the threads it starts can hold it.
    static std::shared_ptr<BetfairNG> create();

    // Builds a client in its initial state; sends nothing and starts no thread.
    BetfairNG();
    // Stops the streams and frees what the client owns.
    ~BetfairNG();
    BetfairNG(const BetfairNG&) = delete;
    BetfairNG& operator=(const BetfairNG&) = delete;

    // Sets the shutdown flag for good: the background loop and the stream loops
    // end at their next turn.
    void shutdown();
    bool isShuttingDown() const { return shuttingDown.load(); }

    // A new request object owned by the caller, linked to the client's pool of
    // kept-alive connections (so its call normally pays no handshake); `id` is
    // not used. Deleting the object directly is the same as releasing it.
    vornHTTPRequest* getConnection(long id);
    // Frees `request` (null is allowed); a connection it still holds went back
    // to the pool after its last complete reply. `id` is not used.
    void releaseConnection(long id, vornHTTPRequest* request);
    // The kept-alive connections of every REST and identity call: a few per
    // host, closed at logout and when the client is freed. Locks itself.
    vornConnectionPool& connections() { return *connectionPool; }

    // Time-out of one attempt of a call that changes orders (place, cancel,
    // update, replace), in milliseconds; 0 (the default) keeps each call's own
    // limit (30 s for placeOrders). Tests set a short one. Any thread.
    void setOrderCallTimeoutMillis(int milliseconds) { orderCallTimeoutMs.store(milliseconds); }
    // The longest a market's opening waits on the exchange as a whole (its
    // catalogue calls, retries included, its delay status and the answer to
    // its subscription), in milliseconds: past it the opening ends with a reply
    // that says Betfair did not answer, and its thread is free again. Tests set
    // a short one. Any thread.
    static constexpr int kMarketLoadLimitMs = 10000;
    void setMarketLoadLimitMillis(int milliseconds) { marketLoadLimitMs.store(milliseconds); }

    // The client's logging hook: it does nothing with the message.
    void log(const std::string& message);

    // Body of the background loop thread (below); returns at once when a loop of
    // this client already runs or no session is held.
    void fillOrKillRunLoop();
    // A loop runs from the moment instance() starts its thread until it ends. The
    // thread takes loopRunning before it clears loopStarting, so there is no gap.
    bool isLoopRunning() const { return loopStarting.load() || loopRunning.load(); }
    // Loop threads started by instance(): one at a time, however many callers.
    uint64_t loopStartCount() const { return loopStarts.load(); }
    // Finished turns of the loop, and polls it started, since the client was built.
    uint64_t loopTurnCount() const { return loopTurns.load(); }
    uint64_t fundsPollCount() const { return fundsPolls.load(); }
    uint64_t ordersPollCount() const { return ordersPolls.load(); }
    // A poll thread of the loop still waits on its call (the next poll of that
    // kind starts only after it).
    bool pollInFlight() const { return fundsPollInFlight.load() || ordersPollInFlight.load(); }

    // The shared hold on this client (null for a client not made by create()).
    std::shared_ptr<BetfairNG> selfReference() const { return self.lock(); }
    // The exchange application key, for the stream authentication only. Secret:
    // never printed or logged.
    std::string getApplicationKey() const { return applicationKey; }

    // The exchange's rate from GBP to the account currency, for the price
    // ladders: the current client's exchangeRate(), or 0 while there is none.
    static double currentExchangeRate();

    // ---- market ids (BetfairNG.cpp) -------------------------------------------

    // The page form of a market id: every "." replaced by "x".
    static std::string asWebId(std::string id);
    // The exchange form: every "x" replaced by ".".
    static std::string asBetfairId(std::string id);
    // True for the exchange form: digits, one ".", digits (for example 1.234).
    static bool isExchangeMarketId(const std::string& id);
    // A page's side: "back" or "lay" in any letter case. isBothSides: "all" in
    // any letter case, or the empty text, which the pages send for both sides.
    static bool isBetSide(const std::string& side);
    static bool isBothSides(const std::string& side);
    // The one wording for a request that needs a session when none is held:
    // the reply's text, and the start of the message-log line that
    // notLoggedIn() makes of it, what was not done and "Log in to Betfair first."
    static constexpr const char* kNotLoggedIn = "Not logged in.";
    static std::string notLoggedIn(const std::string& notDone);

    // ---- open-market registry (BetfairNGMarkets.cpp) ----------------------------
    // Markets are keyed by the exchange form of their id; every operation that
    // takes an id accepts the page form too. A market object handed out stays
    // valid while the caller holds it (markets are freed only with the client).

    // The open market with that id, or null.
    std::shared_ptr<BetfairMarket> getBetfairMarket(std::string id);
    // Makes the id, an open market's, the active market; the "activeMarket" reply.
    // A market that is not open is refused (-1001) and the active market kept.
    std::string setActiveMarket(const std::string& id);
    // Opens (creates, registers, loads and subscribes) a market, or makes an open
    // one active; the "actionRequired" reply. A market that lists a selection on
    // several handicap lines is refused (failure reply and message-log entry,
    // not registered), as its lines cannot be shown apart. A catalogue load that
    // fails is tried once more; when that fails too the market stays registered
    // without runners and the reply is a failure (with a red "Open Market" entry
    // when the exchange's call failed, not the session). The next open of that
    // market tries the load again.
    std::string menuOpenMarket(const std::string& id);
    // Why a bet with tools (take-profit, stop loss, fill-or-kill) may not be sent
    // to market `marketId`: its selection has no runner in the open market (the
    // catalogue did not load), so the tools could not run; empty when nothing
    // stands in the way (also for a bet without tools or a market not open).
    std::string toolsRefusal(const std::string& marketId, const QLNOrder& order);
    // Market stream: hands one market change to the book of the open market of
    // that id while marketLock is held; a market that is not open is dropped.
    void processMarketChange(std::string marketId, vornXMLNodeIterator& change);
    // Order stream: hands one runner change to the book of the open market of
    // that id while marketLock is held; for a market that is not open it only
    // marks the id in earlyOrderChanges.
    void processMarketOrderChange(std::string marketId, vornXMLNodeIterator& change, bool isDelta);
    // Order stream, after an image's runner changes: in each open market of
    // `images` (market id to the selection ids it lists) the runners left out
    // are cleared (BetfairMarketBook::clearRunnersLeftOut); with `wholeAccount`
    // (a subscription image) every open market `named` lacks is cleared whole.
    // marketLock is held throughout.
    void processOrderImageLeftOut(const std::map<std::string, std::set<std::string>>& images,
                                  const std::set<std::string>& named, bool wholeAccount);
    // Envelopes of the pages' market polls (a market, or the active market).
    std::string asJsonMeta(std::string id);
    std::string asJsonMeta();
    std::string asJsonDelta(std::string id);
    std::string asJsonDelta();
    // Asks the order stream for a fresh image; the plain success reply.
    std::string asJsonRefresh();
    // The pages' settings text of a market (its default when none is stored),
    // and storing it (empty stores the default). Settings live with the open
    // market: storing for a market that is not open stores nothing and answers false.
    std::string settings(const std::string& id);
    bool settings(const std::string& id, const std::string& json);
    // Copies of the open market ids (opening order) and of the active id.
    std::vector<std::string> getOpenMarketIds();
    std::string getActiveMarketId();
    // Whether order changes arrived for a market before it was opened.
    bool hasEarlyOrderChanges(std::string id);

    // ---- session and REST call recipe (BetfairNGSession.cpp) ------------------

    // Interactive login at the identity service; 0 success, -1 failure (status
    // and error words in getLoginStatus / getLoginError; getLoginFault says why
    // when the service gave no answer). A non-empty one-time
    // code is appended to the password. Skips the call while a fresh session is
    // held. The form is URL-encoded.
    int login(const std::string& userName, const std::string& password, const std::string& code);
    // Keeps the session alive; 0 success (also when the last success is under
    // 600 seconds old, without a call), -1 failure. "NO_SESSION" ends the session.
    int keepAlive();
    // Ends the session at the default jurisdiction's identity host; 0 or -1.
    int logout();
    // Adopts a session token from the web login; always 0. Sends nothing.
    int processWebLogin(const std::string& sessionToken);

    std::string getLoginStatus();
    std::string getLoginError();
    // Why the last login got no answer from the identity service (the transport's
    // error text: refused connection, untrusted certificate, time-out; or an empty
    // reply); empty when the service answered. Holds no secret.
    std::string getLoginFault();
    // A copy of the session token, empty while no session is held. Secret: for
    // the exchange calls and the stream authentication only.
    std::string sessionToken();
    bool isLoggedIn();
    std::string getAccountId();
    int64_t getLastKeepAlive();
    // Base URL of login and keep-alive; the shell's web login points it at the
    // chosen jurisdiction's host.
    std::string getIdentityBaseUrl();
    void setIdentityBaseUrl(const std::string& url);

    // Freshness rule: true when a session is held and its last successful login,
    // adoption or keep-alive is at most 1200 seconds old, sending a keep-alive
    // first when it is older.
    bool isSessionFresh();

    // Clears the request and adds the header recipe (four lines without a
    // session, six with one; the token is copied at this moment); the reply is
    // expected as JSON (vornHTTPRequest::expectJSON).
    void prepareHeader(vornHTTPRequest* request);
    // The REST base followed by the betting path (`betting`) or the account
    // path; `connection` is not used.
    std::string getUrlPrefix(int connection, bool betting) const;

    // ---- account, market delay, current orders (BetfairNGAccount.cpp) ---------

    // Account funds; `result` 0 success, -1 failure; a failed exchange fills
    // `errorCode` and `errorText` from the request.
    BetfairAccountBank getWallet(int connection, int& result, int& errorCode, std::string& errorText);
    // Funds poll: updates bank() or adds "Bank API failed." to the message log.
    void apiGetBank();
    // Last polled available-to-bet balance (0 until the first success).
    double bank();
    // The account details, read once per client; `result` 0 success, -1 failure.
    BetfairAccountDetail getAccountDetail(int& result, int& errorCode, std::string& errorText);
    // Reads the rate from GBP to `currencyCode`; keeps the old rate on failure.
    void getCurrencyExchangeRates(const std::string& currencyCode);
    // Rate from GBP to the account currency (1.0 until known).
    double exchangeRate();
    // Language code of catalogue calls ("en" until the account details say otherwise).
    std::string getLocale();
    // Whether a market's data is delayed and its bet delay. The id may be in page
    // or exchange form; anything that is not digits "." digits after conversion is
    // refused before anything is sent. True when both fields were understood.
    // The call ends by `deadline` when one is set.
    bool getMarketDelays(std::string marketId, bool& delayed, int& betDelay,
                         std::chrono::steady_clock::time_point deadline = {});
    // The customer's current orders as the pages' JSON: { "currentOrders": [...]}.
    // A failed call (session not fresh, transport, refusal) gives the empty list
    // and, when `fetched` is given, sets it false (true on success). Each bet
    // carries its market's and runner's names when known (nameOrders); the call
    // never waits for them.
    std::string getCurrentOrders(bool* fetched = nullptr);
    // The orders poll's interval, and the age past which the list it gave is
    // older than the poll promises (two intervals without an answer).
    static constexpr int64_t kOrdersPollSeconds = 3;
    static constexpr int64_t kOrdersStaleMs = 2 * kOrdersPollSeconds * 1000;
    // Orders poll: a successful call replaces orders() with its list. A failed
    // one keeps the last list the exchange gave, marked
    // { "currentOrders": [...], "stale": true } until a call succeeds again; the
    // first failure of a run and the recovery each write a message-log entry.
    // A list older than kOrdersStaleMs (a call that hangs) is marked so too.
    // Calls that overlap are taken in the order they started: the answer of a
    // call older than the one shown is dropped.
    void apiGetOrders();
    // A copy of the last polled current-orders JSON, marked stale as above
    // (empty before the first poll).
    std::string orders();
    // Error text of the last account, delay or orders call that failed
    // ("Session not fresh.", "Invalid market id.", or the transport's text).
    std::string getCallError();

    // ---- order operations: the order half ----------------------------------------
    // Sources by job:
    //   BetfairNGOrders.cpp     references, restrictions, order threads, the
    //                           runner automation's operations
    //   BetfairNGPlace.cpp      the pages' bets, the placement thread
    //   BetfairNGPlaceOrders.cpp  placeOrders, step by step
    //   BetfairNGResolve.cpp    orders whose placement outcome is unknown, the
    //                           current orders of named bets
    //   BetfairNGDuties.cpp     the runners' closing duties across logout and login
    //   BetfairNGCancel.cpp     the pages' cancel, cancelOrders, fill-or-kill sweep
    //   BetfairNGSelection.cpp  matching-bet selection and cancelling matching bets
    //   BetfairNGHedge.cpp      hedging
    //   BetfairNGReprice.cpp    re-pricing as cancel and re-place
    //   BetfairNGUpdate.cpp     persistence change, the pages' tool update
    //
    // The handlers of the pages' requests (placeBet, cancelBet, ...) run on the
    // bridge's thread, answer at once and leave the work to one detached thread
    // that holds this client by shared_ptr (a client not made by create() does
    // the work on the caller's thread instead). Every bet goes through
    // placeOrders and every cancellation through cancelOrders; both run on the
    // caller's thread, take no lock across the exchange call and write the
    // outcome to the message log. Tool orders are held by shared_ptr; their
    // fields are written under the lock of the runner that holds them, so the
    // order stream's reconciliation never sees half a write. Market ids are
    // taken in either form and refused before anything is sent unless they are
    // digits "." digits in the exchange form.
    using OrderList = std::vector<std::shared_ptr<QLNOrder>>;

    // A new customer order reference: the client's reference prefix and the
    // counter after incrementing it (the first of a client is prefix + "1").
    // The prefix is "QLN" and 12 random hexadecimal digits drawn when the client
    // is built, so references repeat across no runs, logins (each login's
    // client draws anew) or copies of the program on one account; at most 25
    // letters and digits, within the exchange's 32 characters. Any thread.
    std::string genBetRef();
    const std::string& betRefPrefix() const { return customerRefPrefix; }
    // Fills betRestrictions from a parsed price-restrictions document (null or
    // rootless: nothing is added).
    void setPriceRestrictions(vornXMLDoc* document);

    // Fills the runners' automation seam (BetfairRunnerOrderOperations) with this
    // half's placeOrders, placeOrdersBG and cancelOrders on the current client
    // (BetfairNG::current()). Installed once per process; create() calls it.
    static void installOrderOperations();

    // Order threads started by this client, and those still running.
    uint64_t orderThreadsStarted() const { return orderThreads.load(); }
    int orderThreadsRunning() const { return orderThreadsLive.load(); }

    // -- placement (BetfairNGPlace.cpp)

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
    // with a new customer order reference). Sides are compared without regard
    // to case (a lay liability becomes its stake for "lay", "LAY" or "Lay"). An
    // item is rejected when a required key is missing, and also, with a red
    // "Failed Order" entry, when its price is not on the exchange's ladder or its
    // stake (or BSP liability) is not a finite amount of at least 0.01.
    PlaceBetRequest readPlaceBets(vornXMLDoc& document);
    // The reply for `items` items of which `rejected` were rejected.
    static std::string placeBetReply(int items, int rejected);
    // The pages' placeBets request: reads the items, rejects (with a red "Failed
    // Order" entry) those whose market is not open, and starts one placement
    // thread that places the rest market by market (placeOrdersBG once per
    // market, in the order the markets first appear). Returns the reply at once.
    std::string placeBet(vornXMLDoc& document);
    // Body of a placement thread: registers each order with its runner as a
    // pre-order (running the supertool cancellation where the strategy asks for
    // it), then places them all. A market that is not open: nothing is
    // registered or sent, and a red "Failed Order(s)" entry lists the orders.
    void placeOrdersBG(std::string marketId, OrderList orders);
    // What became of one placeOrders call.
    enum class PlaceStatus {
        Replied,           // the exchange's report was read; it says what was placed
        NothingToSend,     // no order, or no market id
        NotLoggedIn,       // no session: nothing sent
        InvalidMarket,     // market id not in the exchange's form: nothing sent, orders failed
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
    std::unique_ptr<BetfairPlaceExecutionReport> placeOrders(std::string marketId, const OrderList& orders,
                                                             PlaceStatus& status);
    // The slow-placement rule: more than one second beyond the allowance (the
    // bet delay when in play, else 0).
    static bool isSlowPlacement(double elapsedSeconds, bool inPlay, int betDelay);

    // -- unknown outcomes (BetfairNGResolve.cpp)

    // An order whose placement outcome is unknown, as watched.
    struct WatchedOrder {
        std::string marketId;   // exchange form
        std::string reference;  // customer order reference
        std::shared_ptr<QLNOrder> order;
        std::shared_ptr<BetfairRunner> runner;  // holds the order (null: none)
        int64_t sinceMs;                        // steady count when the outcome became unknown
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
    // stream has since reported. Returns the orders still watched. The
    // background loop runs it on a thread of its own while any is watched.
    size_t resolveUnknownOutcomes();
    size_t unknownOutcomesWatched();
    // The bound in seconds (20 unless set; tests set it or move the clock).
    void setUnknownOutcomeBoundSeconds(int seconds) { unknownOutcomeBound.store(seconds); }
    // Starts one resolution pass on a thread unless none is watched or one
    // runs; first adopts the orders parked by a client of the same account.
    void startOutcomeResolution();
    // Hands this client's unsettled orders to the process (a logout: the
    // bridge calls it before the client is replaced); the next client that
    // holds a session of the same account adopts them (startOutcomeResolution).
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

    // -- closing duties (BetfairNGDuties.cpp)

    // A runner's closing duty (a stop loss or a hedge) found the session
    // ended: writes `text` as a red entry under `category` at once, and only
    // the next login on this account (not another's) has the duties of every
    // open market act.
    void closeDutiesAwaitLogin(const std::string& category, const std::string& text);
    // Betfair's error code says the call was refused for want of a session.
    static bool refusedForSession(const std::string& errorCode);
    // Descriptions of the bets whose closing duty waits for a login.
    std::vector<std::string> closeDutiesWaiting();
    // What quitting leaves unprotected, for the terminal: every stop loss
    // armed or closing and every hedge keeping its close, on the current
    // client's open markets and among the tools a logout parked. Empty when
    // there is none. Takes the runners' locks.
    static std::string quitWarning();
    // Gives the closing duties whose cancel is still unknown another pass
    // (they ask the exchange's current orders again); the background loop
    // calls it each second.
    void retryCloseDuties();

    // -- tools kept across a logout (BetfairNGParkedBets.cpp)

    // At a logout, after the client was replaced (`next` is the new one): the
    // tool orders of every runner of the open markets on which the automation
    // still has work (an active bet with a take-profit or stop loss not
    // finished, in flight, acknowledged or live; or matched, however it ended,
    // with its stop not finished) are kept for the process with
    // all that runner's tool orders, and a red "Logout" entry in `next`'s log
    // names the bets whose tools wait for the next login on the account. The
    // parking runners are handed over (BetfairRunner::handedOver): they act on
    // nothing from then on.
    void parkBetTools(BetfairNG& next);
    // Descriptions of the stops and hedges parked by parkBetTools and not
    // adopted yet (quitWarning names them).
    static std::vector<std::string> parkedClosesWaiting();
    // The tool orders parked for `marketId` / `selectionId` by an earlier
    // client of this client's account, without waiting for that client to end
    // (once its placement call no longer writes any of them) and while this
    // one holds a session: the reported
    // ones returned, the pre-orders in `sent`, the runner's closing records in
    // `records`; refused orders and orders of unknown outcome are left out.
    // Taken from the store, so each runner's orders are adopted once
    // (BetfairMarketBook files them).
    OrderList adoptParkedBetTools(const std::string& marketId, const std::string& selectionId,
                                  OrderList& sent, ClosingRecords& records);

    // -- cancellation (BetfairNGCancel.cpp)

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
    // placeOrders reply gave that bet id) are sent; when none does, nothing is sent. `result`: 0 a reply
    // was read or the market id is empty, -1 not logged in, -2 refused before
    // sending (market id not valid, or no listed bet known), -3 transport
    // failure, -4 no reply document. Returns the report read, or null.
    std::unique_ptr<BetfairCancelExecutionReport> cancelOrders(std::string marketId, std::string betIds,
                                                               int& result);
    // cancelOrders for `betIds` (each non-empty; none sends nothing) in calls
    // of at most kMostCancelsPerCall, in order, on this thread; a blue entry of
    // `category` says when it took several. Returns every call's instruction
    // reports merged: the status is the first that is not SUCCESS ("FAILURE"
    // when a call brought no report); null when no call brought one.
    std::unique_ptr<BetfairCancelExecutionReport> cancelOrdersInCalls(const std::string& marketId,
                                                                      const std::vector<std::string>& betIds,
                                                                      const std::string& category);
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

    // -- matching bets (BetfairNGSelection.cpp)
    //
    // A live bet is one the tool knows of that may still be matched: an open
    // order the stream reported, or a bet sent and not reported yet (a
    // pre-order) that is not known to have failed. Bets reach a cancel by bet
    // id; a pre-order whose placeOrders reply gave none yet (still on the wire,
    // or outcome unknown) cannot be named, and is listed as waiting instead.

    // One live bet that a selection found.
    struct LiveBet {
        std::string betId;  // empty for a waiting bet
        std::string side;   // lower case
        double price = 0;
        double remaining = 0;  // unmatched as last known (a pre-order: its size)
        std::string description;
        int64_t matchedCents = 0;  // matched as last known (a pre-order: 0)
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

    // The runner's live bets on `side` ("back", "lay", any case; anything else
    // both) whose price's ladder text is `price`. Empty for a null runner. Takes
    // the runner's lock.
    static MatchingBets selectMatchingBets(BetfairRunner* runner, std::string side, const std::string& price);
    // The same, chosen by strategy reference groups instead of price.
    static MatchingBets selectMatchingBets(BetfairRunner* runner, std::string side, bool withHedge,
                                           bool withStopLoss, bool withTickOffset, bool withOriginal,
                                           bool withSupertool);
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
    // findMatchingBets, then the cancel of what it found on this thread (calls
    // of at most kMostCancelsPerCall, their reports merged). The report (null
    // when nothing was sent or nothing came back) goes to `report` when given. A red entry names the waiting bets it could not reach.
    MatchingBets cancelMatchingBets(const std::string& marketId, const std::string& selectionId,
                                    const std::string& side, bool withHedge, bool withStopLoss,
                                    bool withTickOffset, bool withOriginal, bool withSupertool,
                                    std::unique_ptr<BetfairCancelExecutionReport>* report = nullptr);
    MatchingBets cancelMatchingBets(const std::string& marketId, const std::string& selectionId,
                                    const std::string& side, const std::string& price);

    // -- hedging (BetfairNGHedge.cpp)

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
    // in one call. `strategy`: the hedge bets' (a waiting duty's own when it
    // hedges afresh after a login). A cancel or placement Betfair refuses for
    // want of a session leaves a whole-selection hedge's duty waiting for the
    // next login on the account, with a red entry.
    void hedgeAtPriceBG(std::string marketId, std::string side, std::vector<HedgeItem> items,
                        std::string strategy = "hedge");
    // A hedge's duty whose cancels are all settled: hedges what is left open
    // on `runner` at the duty's side and price, counting the bets it cancelled
    // by how they stand now, never past flat. The duty is read under the
    // runner's lock with the bets it counts: one the trader ended (or an
    // unknown cancel reopened) meanwhile places nothing, and so does a pass while
    // a re-price of a closing or hedge bet is under way (its end passes again). On the runner's order
    // worker, with no lock held. A paired hedge's duty reads both runners in
    // one hold (the watch on the paired runner hands its passes to it), and
    // ends when the watch has.
    void hedgeWhatIsLeft(const std::string& marketId, const std::shared_ptr<BetfairRunner>& runner);
    // Ends the record (duty or watch) runner `selectionId` of `marketId` keeps
    // of a paired hedge with runner `partnerId` once the partner keeps none of
    // that hedge any more (its half ended). Takes the two runners' locks; none
    // held by the caller.
    void dropUnpairedHedgeRecord(const std::string& marketId, const std::string& selectionId,
                                 const std::string& partnerId);
    void hedgeBG(std::string marketId, std::string side, std::vector<HedgeItem> items, std::string type);

    // -- re-pricing (BetfairNGReprice.cpp)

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
    // A move is one event (BetfairRunner::movedBets): a cancel the reply did
    // not confirm leaves the bet as it stands until the exchange's current
    // orders (asked at once) or the stream say it is done; a bet not
    // cancelled, or whose outcome nobody says, is not moved (a red entry says
    // so), and a bet the trader cancels meanwhile is not placed again.
    void repriceBetBG(std::string marketId, std::shared_ptr<BetfairRunner> runner, std::vector<std::string> betIds,
                      double newPrice);
    // What a re-price can move: the bet ids, the bets refused by the stake
    // restrictions and the bets not acknowledged yet (texts for the entries).
    struct RepricePlan {
        std::vector<std::string> betIds;
        std::string refused;
        std::string waiting;
    };
    RepricePlan planReprice(BetfairRunner& runner, const std::string& side, const std::string& ladderPrice,
                            double newPrice);
    // The trader's own cancel of bets of market `marketId`: a move of one
    // still on its way is given up (see repriceBetBG). Takes runners' locks.
    void giveUpMoves(const std::string& marketId, const std::vector<std::string>& betIds);

    // -- persistence and tools (BetfairNGUpdate.cpp)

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
    // placeOrders' steps (BetfairNGPlaceOrders.cpp) over one batch of orders.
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
    void settleUnknown(const PlaceBatch& batch, PlaceStatus status, int httpStatus);
    // A placement's log entry: in this client's log and, when a logout has
    // replaced this client meanwhile, in the current client's too, so the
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
    // Resolution's steps (BetfairNGResolve.cpp).
    enum class Outcome { Open, Meanwhile, Placed, WrittenOff };
    void adoptParkedOutcomes();
    bool askClearedOrders(const std::vector<const WatchedOrder*>& orders, std::vector<Listed>& listed);
    // Marks the order placed as the bet `betId` (its runner's lock held); its description.
    static std::string settlePlaced(QLNOrder& order, const std::string& betId);
    Outcome settleOverdue(const WatchedOrder& each, const std::vector<Listed>& cleared, int64_t bound);
    void noticeLateReports();

    // After a login: the open markets' runners' closing duties act again.
    void resumeCloseDuties();
    // At a logout: a red entry naming the bets whose closing duty waits for a login.
    void sayDutiesWaiting();
    // A duty waits for a login of this account (sessionLock; empty: none).
    std::string dutiesAccount;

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
    // Runs `body` on a detached thread holding this client (counted by the two
    // counters above); without a shared hold, or when no thread can be started,
    // runs it on the caller's thread. True when a thread was started.
    bool startOrderThread(const char* name, std::function<void(BetfairNG&)> body);
    // A fresh "customerRef" for one placeOrders request: unique per process run
    // (a random prefix drawn once per client and a counter).
    std::string nextCustomerRef();

    std::atomic<uint64_t> orderThreads{0};
    std::atomic<int> orderThreadsLive{0};
    static std::string makeCustomerRefPrefix();
    std::atomic<uint32_t> customerRefCounter{0};
    const std::string customerRefPrefix = makeCustomerRefPrefix();

public:
    // ---- cloud service and navigation menus ------------------------------------
    // Reserved for the cloud version policy and incident reports, and for the
    // navigation menus, today's cards and race times (their own sources).
    //
    // Publisher's cloud (BetfairNGCloud.cpp, state in QLNCloud). Any thread.

    // Cloud login with the service account; 0 success, -1 failure.
    int qlclogin();
    // The process-wide version verdict (QLNCloud::isValidVersion): `current`
    // receives the running version, `latest` the newer version the policy names.
    bool isValidVersion(std::string& current, std::string& latest);
    // Sends one incident report under accountId, logging in to the cloud first
    // when due; 0 sent, -1 not sent. Blocks for the report.
    int qlcnotifyincident(const std::string& code);
    // Sends `code` when it is a known incident code (QLNProvisioningManager) and
    // an account identifier is known; otherwise does nothing.
    void notifyIncident(const std::string& code);
    // The cloud link's state (status, error, login time).
    const QLNCloud& cloudLink() const { return cloud; }

    // Navigation menu download and index (BetfairNGMenus.cpp). The index and the
    // event types are guarded by menuLock; readers hold it while they use nodes.

    // Downloads the menu and swaps in its index (a reply that is not a menu keeps
    // the old one), then loads the event types once per client. `code` and the
    // result: 0 (also when a download already runs) or -1 with `message` set.
    int getAllEventTypes(int unused, int& code, std::string& message);
    // Indexes `document` and swaps the index in under menuLock; false, keeping
    // the old menu, when the document is not a navigation menu.
    bool createIdToMenuMap(std::unique_ptr<vornXMLDoc> document);
    // Replaces the event types with the listEventTypes results under `root`
    // followed by the four card types ("13", "15", "14", "16"); returns the
    // number of results read. With none (an error reply) nothing changes.
    int loadEventTypes(vornXMLNode* root);
    // The node `id` is `sportId` or lies below it in the current menu.
    bool isSportType(const std::string& id, const std::string& sportId);
    // The first event type (in load order) that `id` lies below; empty for none.
    std::string discoverSport(const std::string& id);
    // Name of the event type indexed under `id`; empty when none.
    std::string sportNameFromId(const std::string& id);
    // Id of the event type named `name`; "ROOT" and "All Sports" unchanged.
    std::string sportIdFromName(const std::string& name);
    // Starts a menu download on a detached thread unless one is running (a
    // client not made by create() starts none). True when a thread was started.
    bool startMenuReload();
    bool isMenuLoading() const { return menuLoading.load(); }
    // Reload threads started by this client, and those still running.
    uint64_t menuReloadsStarted() const { return menuReloads.load(); }
    int menuReloadsRunning() const { return menuReloadThreads.load(); }
    // True once a menu has been indexed.
    bool hasMenu();

    // Menu JSON for the pages (BetfairNGMenus.cpp); the bridge's thread.

    // Reply of the "menuSport" request: the sport's subtree, or the -1001
    // "Menus not available" reply (and a reload) when there is none.
    std::string menuJsonSport(const std::string& sport);
    // One menu node and its allowed descendants as JSON, or empty. Names and
    // other texts are JSON-escaped. The unnamed text and flag are not used.
    std::string menuNodeToJSON(vornXMLNode* node, const std::string& unused, const std::string& venue,
                               const std::string& startTime, bool marketsAllowed, bool groupsAllowed,
                               bool unusedFlag);
    // Flips the favourite flag of a menu id (page or exchange form); a -1001
    // failure for an id in no loaded menu.
    std::string menuToggleFavourite(const std::string& id);

    // Today's cards and fixtures (BetfairNGCards.cpp); the bridge's thread.

    std::string menuJsonHorseRacingTodaysCard();
    std::string menuJsonGreyhoundRacingTodaysCard();
    std::string menuJsonTennisTodaysCard();
    std::string menuJsonSoccerFixtures();
    // One market object of a card, or empty for a null node or one without id or name.
    std::string raceMarketAsJson(vornXMLNode* node, const std::string& averageTime);

    // Average race times (BetfairNGCards.cpp, table in BetfairRaceTimes).

    void loadVenueRaceTimes(const std::string& json);
    int raceAverageTime(vornXMLNode* node);
    int raceAverageTime(const std::string& key);

    // Text the bridge reports with its menu initialisation; nothing fills it.
    std::string menuData;

private:
    struct TodaysCard;
    std::string todaysCardJson(const TodaysCard& card);
    std::string menuNodeJson(vornXMLNode* node, const std::string& venue, const std::string& startTime,
                             bool marketsAllowed, bool groupsAllowed, int depth);
    std::string localStartTime(const std::string& start) const;

    QLNCloud cloud;
    // Full URL of the navigation menu document, fixed when the client is built.
    const std::string navigationUrl{vornConfig::instance()->navigationUrl()};

    // Menu state (menuLock; menuLoading and the counters are atomic).
    VORNRecursiveMutex menuLock;
    std::unique_ptr<BetfairMenuIndex> menuIndex;
    std::atomic<bool> menuLoading{false};
    std::atomic<int> menuReloadThreads{0};
    std::atomic<uint64_t> menuReloads{0};
    std::map<std::string, bool> favourites;
    std::vector<BetfairEventType> eventTypes;
    std::map<std::string, size_t> eventTypeIndex;  // by id and by name, into eventTypes
    BetfairRaceTimes raceTimes;

public:
    // ---- members other subsystems use directly ---------------------------------

    // Local offset from UTC when the client was built (also in gUTCOffsetSeconds).
    const int32_t utcOffset;
    // Endpoint of both stream connections.
    const std::string streamUrl;
    // User-visible trading messages (locks itself).
    QLNMessageLog messageLog;
    // Stake restrictions by price (safe to read while replaced).
    BetfairBetRestriction betRestrictions;
    // The stream holder (market id empty) that runs both streams, built with the
    // client; linked back to it by create(), so only a client made by create()
    // can run streams. Stream threads hold the holder themselves: it outlives
    // this client when a thread is still blocked at destruction.
    std::shared_ptr<BetfairMarket> streamMarket;

private:
    // Takes `market` out of the registry again (when it is still the entry of
    // `id`) and makes `previousActive` active when `id` was.
    void forgetMarket(const std::string& id, const std::shared_ptr<BetfairMarket>& market,
                      const std::string& previousActive);
    // The current orders of market `marketId` whose `filter` ("betIds" or
    // "customerOrderRefs") is one of `keys` (see currentOrdersOf).
    bool currentOrdersMatching(const std::string& marketId, const char* filter, const std::vector<std::string>& keys,
                               std::vector<BetfairOrder>& listed);
    // One REST exchange of the call recipe after the freshness rule: a POST of the
    // JSON `body` to `url` with the header recipe and `timeoutSeconds`. Null only
    // when no request object could be made; `replyOk` true only for a 2xx reply
    // holding JSON: false on a transport failure (errorCode / errorDetail say
    // why) and on any other reply (errorCode 0, errorDetail the request's
    // replyFault, such as "HTTP 503"; a JSON body, the exchange's refusal, is
    // still in the response).
    // A `deadline` bounds the call as a whole (vornHTTPRequest::deadline).
    std::unique_ptr<vornHTTPRequest> restCall(const std::string& url, const std::string& body,
                                              int timeoutSeconds, bool& replyOk,
                                              std::chrono::steady_clock::time_point deadline = {});
    // Turns a complete reply that is not one to use into a failed call (see restCall).
    static void judgeReply(vornHTTPRequest* request, bool& replyOk);
    // restCall for a request that changes orders (BetfairNGOrderCall.cpp): one
    // attempt bounded by the time-out as a whole, sent again only when none of
    // it was written, and only over a connection the pool deems fresh (inside
    // the server's keep-alive time, with a margin). A written request whose
    // connection closed before any reply byte is sent once more on a new
    // connection only where the exchange itself refuses a true repeat (the rule
    // is in that source: placeOrders with its customerRef while well inside the
    // exchange's de-duplication window). After a failure, the request's
    // `outcomeUnknown` says whether the exchange may have acted on it.
    std::unique_ptr<vornHTTPRequest> orderCall(const std::string& url, const std::string& body,
                                               int timeoutSeconds, bool& transportOk);
    // menuOpenMarket's catalogue load of a registered market (tried twice), its
    // delay status and subscription; the reply. A market of several lines is
    // forgotten again and `previousActive` made the active market.
    std::string loadOpenedMarket(const std::shared_ptr<BetfairMarket>& market, const std::string& id,
                                 bool refreshWanted, const std::string& previousActive);
    // What restCall and orderCall share: the POST itself, with the time-out in
    // milliseconds, whether the request client may send it again, and whether it
    // must connect anew instead of taking a kept connection. A reply refusing
    // the session it was sent with (INVALID_SESSION_INFORMATION, NO_SESSION)
    // marks that session stale (sessionRefused).
    std::unique_ptr<vornHTTPRequest> postJSON(const std::string& url, const std::string& body, int timeoutMs,
                                              bool repeatable, bool& transportOk,
                                              bool freshConnection = false,
                                              std::chrono::steady_clock::time_point deadline = {});
    // The header recipe; without `withSession` the four lines of a client that
    // holds no session, whatever the session state.
    void prepareHeader(vornHTTPRequest* request, bool withSession);
    // The identity call of login, keep-alive and logout: POST to `url` with a
    // form body (login) or an empty JSON body; judged as restCall's reply.
    std::unique_ptr<vornHTTPRequest> identityCall(const std::string& url, bool form,
                                                  const std::string& userName, const std::string& password,
                                                  int timeoutSeconds, bool& transportOk);
    // Session fields read under sessionLock.
    bool sessionHeld(int64_t& lastSuccess);
    // The exchange refused a call sent with `sentToken` for the session: when
    // the client still holds that token, it is no longer fresh, so the next
    // login or freshness test asks the identity service (whose keep-alive ends
    // it) instead of trusting it. A token replaced meanwhile is left alone.
    void sessionRefused(const std::string& sentToken);
    void setCallError(const std::string& text);
    // ---- current orders' names (BetfairNGOrderNames.cpp) --------------------
    // Files the names of a loaded market's book: the market's name is the start
    // time's hours and minutes (UTC), " - " and the book's market name; each
    // runner's name is filed by its selection id. Takes the book's runnersLock,
    // then namesLock to store.
    void storeMarketNames(const std::string& marketId, BetfairMarketBook* book);
    // Names of a market and its runners from the catalogue of a temporary
    // market loaded here (waits on the exchange). Anything but kNamed stores
    // nothing.
    enum class NamesLookup {
        kNamed,
        kNoNames,   // the exchange answered without a usable catalogue
        kNoAnswer,  // no session or connection, or the call failed or timed out
    };
    NamesLookup loadMarketNames(const std::string& marketId);
    // Gives each order the names known now: those filed before, or those of a
    // market open in the client (filed then). Markets still unnamed are handed
    // to lookUpNamesLater. Never waits on the exchange.
    void nameOrders(std::vector<BetfairOrder>& orders);
    // Queues markets for lookup and starts the lookup thread (one at a time;
    // it holds the client) unless it runs.
    void lookUpNamesLater(const std::vector<std::string>& marketIds);
    // Body of the lookup thread: loads each wanted market's names in turn; a
    // market the exchange answered without names is filed with empty names,
    // not tried again; one it did not answer is left for a later poll to ask.
    void lookUpWantedNames();

    static void runLoop(const std::weak_ptr<BetfairNG>& client);
    // Starts `call` on a thread of its own unless the last one of that poll
    // (`inFlight`) still runs; counts it in `started`. The thread holds the
    // client until the call is done. False when nothing was started.
    static bool startPoll(const std::shared_ptr<BetfairNG>& client, std::atomic<bool>& inFlight,
                          std::atomic<uint64_t>& started, const char* name, void (BetfairNG::*call)());
    bool runCondition();

    std::weak_ptr<BetfairNG> self;

    // Exchange endpoints and key, fixed when the client is built.
    const std::string applicationKey;  // secret
    const std::vector<std::string> apiBaseUrls;
    const std::vector<std::string> bettingPaths;
    const std::vector<std::string> accountPaths;
    const std::string defaultIdentityUrl;

    BetfairThrottle throttle;

    // Session (sessionLock).
    VORNRecursiveMutex sessionLock;
    std::string token;  // secret
    std::string loginStatus;
    std::string loginError;
    std::string loginFault;
    bool loggedIn = false;
    int64_t lastKeepAlive = 0;
    std::string accountId;
    std::string identityBaseUrl;

    const std::shared_ptr<vornConnectionPool> connectionPool = std::make_shared<vornConnectionPool>();
    std::atomic<int> orderCallTimeoutMs{0};
    std::atomic<int> marketLoadLimitMs{kMarketLoadLimitMs};

    std::atomic<bool> shuttingDown{false};
    std::atomic<bool> loopRunning{false};
    // A loop thread has been started by instance() and has not yet taken loopRunning.
    std::atomic<bool> loopStarting{false};
    std::atomic<uint64_t> loopStarts{0};
    std::atomic<uint64_t> loopTurns{0};
    std::atomic<uint64_t> fundsPolls{0};
    std::atomic<uint64_t> ordersPolls{0};
    // A poll thread of the loop is waiting on its call.
    std::atomic<bool> fundsPollInFlight{false};
    std::atomic<bool> ordersPollInFlight{false};

    // Order half (mainMutex).
    VORNRecursiveMutex mainMutex;
    int32_t betRefCounter = 0;

    // Account (accountLock).
    VORNRecursiveMutex accountLock;
    std::string locale = "en";
    double bankBalance = 0;
    // The list shown: the last one a successful poll gave (before any, the
    // last failed poll's), without the stale mark, which orders() adds.
    std::string ordersJson;
    bool ordersPollFailing = false;
    bool ordersAnswered = false;   // a poll has succeeded
    int64_t ordersAnsweredMs = 0;  // steady count at the last successful answer
    // Orders calls by the order they started in (accountLock): the number of the
    // last one started, and of the one whose answer the pages now hold.
    uint64_t ordersCallsStarted = 0;
    uint64_t ordersCallShown = 0;
    BetfairAccountDetail accountDetail;
    std::string callError;

    // Current-orders names (namesLock).
    VORNMutex namesLock;
    std::map<std::string, std::string> marketNames;
    std::map<std::string, std::string> selectionNames;
    std::set<std::string> namesWanted;  // markets to look up (the one in hand included)
    bool namesLookupRunning = false;

    // Account currency rate (rateMutex).
    VORNMutex rateMutex;
    double currencyRate = 1.0;

    // Open-market registry (marketLock), filled by the registry of open markets.
    VORNRecursiveMutex marketLock;
    std::vector<std::string> openMarketIds;
    std::map<std::string, std::shared_ptr<BetfairMarket>> openMarkets;
    std::string activeMarketId;
    std::map<std::string, bool> earlyOrderChanges;
};
