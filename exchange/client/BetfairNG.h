// BetfairNG: the one process-wide exchange client. Everything the back end does
// with the exchange goes through it: the session with the identity service
// (login, keep-alive, web-login adoption, logout), the header recipe and URL
// prefixes of every REST call, the account funds, details and currency rates, a
// market's delay status, the customer's current orders, the background loop
// that polls funds and orders, the message log, the bet-size restrictions and
// the open-market registry. It implements BetfairExchangeSeam, the one face
// trading/ sees of it, and owns the order ledger (trading/ledger/BetfairLedger:
// placing, cancelling, hedging, re-pricing and persisting bets, the fill-or-kill
// sweep, customer order references, the closing duties), reached by ledger().
//
// The class is one object split over several sources, one per concern:
//   BetfairNG.cpp            the object: creation, replacement, destruction, the
//                            background loop, request objects, the seam's entries
//   BetfairExchangeSeam.cpp  the seam's current()/instance(), market-id forms
//   BetfairNGSession.cpp     session, freshness rule, header recipe, REST recipe
//   BetfairNGOrderCall.cpp   orderCall: the send-at-most-once rule
//   BetfairNGAccount.cpp     funds, details, currency rates, market delay, orders
//   BetfairNGOrderNames.cpp  market and runner names of the current orders
//   BetfairNGMarkets.cpp     the open-market registry
// The cloud service and the navigation menus join as further sources with their
// own section below.
//
// Ownership and lifetime: the current client is held by a std::shared_ptr that
// instance() hands out; terminate() installs a fresh client and drops the
// process's hold on the old one, which is freed when the last holder lets go.
// Every thread the client starts holds it (a shared_ptr, or a weak_ptr locked
// for each turn), so replacing the client while its loop or a poll runs never
// leaves a thread on freed memory (the ledger's threads hold it through
// BetfairExchangeSeam::hold). Callers keep the shared_ptr for as long as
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
//   marketLock    the open-market registry (taken before a market book's locks)
// No two of the first four are held at once. The connection pool locks itself
// and is entered with none of these held. The ledger's locks are its own
// (BetfairLedger.h); none of these is held when the client calls into it.
//
// REST and identity calls go over the client's pool of kept-alive TLS
// connections (getConnection); calls that change orders go through orderCall,
// which never sends a written request again (see BetfairLedger::placeOrders).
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

#include "exchange/client/BetfairExchangeSeam.h"
#include "exchange/client/BetfairMenuIndex.h"
#include "exchange/client/BetfairRaceTimes.h"
#include "exchange/client/DeltaPoller.h"
#include "exchange/client/QLNCloud.h"
#include "exchange/client/QLNMessageLog.h"
#include "exchange/model/BetfairAccountDetail.h"
#include "exchange/model/BetfairBetRestriction.h"
#include "exchange/model/BetfairExecutionReports.h"
#include "foundation/VORNMutex.h"
#include "foundation/vornConfig.h"
#include "foundation/vornConnectionPool.h"

class BetfairLedger;
class BetfairMarket;
class BetfairMarketBook;
class BetfairOrder;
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

class BetfairNG : public BetfairExchangeSeam {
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
    // (its loops end at their next turn, its streams are waited for a bounded
    // time here) and freed once its last holder lets go, which then waits for
    // nothing. Does nothing while no client exists. `keepMessageLog` (a
    // logout): the fresh client continues the old one's message log.
    static void terminate(bool keepMessageLog = false);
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
    bool isShuttingDown() const override { return shuttingDown.load(); }

    // A new request object owned by the caller, linked to the client's pool of
    // kept-alive connections (so its call normally pays no handshake); `id` is
    // not used. Deleting the object directly is the same as releasing it.
    vornHTTPRequest* getConnection(long id) override;
    // Frees `request` (null is allowed); a connection it still holds went back
    // to the pool after its last complete reply. `id` is not used.
    void releaseConnection(long id, vornHTTPRequest* request) override;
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
    std::string getApplicationKey() const override { return applicationKey; }

    // The exchange's rate from GBP to the account currency, for the price
    // ladders: the current client's exchangeRate(), or 0 while there is none.
    static double currentExchangeRate();

    // ---- the seam's own entries (BetfairNG.cpp) ----------------------------------
    // The market-id forms and page words are the seam's statics
    // (BetfairExchangeSeam.cpp), reached here as BetfairNG::asBetfairId and so on.

    // The order ledger: placing, cancelling, hedging, re-pricing, persisting,
    // the closing duties and the tools kept across a logout (trading/ledger).
    // Built with the client and freed with it.
    BetfairLedger& ledger() override;
    std::string genBetRef() override;
    std::shared_ptr<void> hold() const override { return self.lock(); }
    std::string streamEndpoint() const override { return streamUrl; }
    std::shared_ptr<BetfairMarket> streamHolder() override { return streamMarket; }
    void message(const std::string& category, const std::string& text, const std::string& colour) override;
    std::shared_ptr<const BetfairRestrictionTable> restrictions() override {
        return betRestrictions.snapshot();
    }
    // Fills betRestrictions from a parsed price-restrictions document (null or
    // rootless: nothing is added).
    void setPriceRestrictions(vornXMLDoc* document);

    // ---- open-market registry (BetfairNGMarkets.cpp) ----------------------------
    // Markets are keyed by the exchange form of their id; every operation that
    // takes an id accepts the page form too. A market object handed out stays
    // valid while the caller holds it (markets are freed only with the client).

    // The open market with that id, or null.
    std::shared_ptr<BetfairMarket> getBetfairMarket(std::string id) override;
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
    // `clicked`: when the page asked (the opening's deadline runs from there,
    // the time it waited for a thread included); now when not given. Run
    // within a VORNAbort scope, it may be given up: its calls end at once and
    // it answers why.
    std::string menuOpenMarket(const std::string& id,
                               std::chrono::steady_clock::time_point clicked = std::chrono::steady_clock::time_point());
    bool reopenMarket(const std::string& id) override;
    // Why a bet with tools (take-profit, stop loss, fill-or-kill) may not be sent
    // to market `marketId`: its selection has no runner in the open market (the
    // catalogue did not load), so the tools could not run; empty when nothing
    // stands in the way (also for a bet without tools or a market not open).
    std::string toolsRefusal(const std::string& marketId, const QLNOrder& order) override;
    // Market stream: hands one market change to the book of the open market of
    // that id while marketLock is held; a market that is not open is dropped.
    void processMarketChange(std::string marketId, vornXMLNodeIterator& change) override;
    // Order stream: hands one runner change to the book of the open market of
    // that id while marketLock is held; for a market that is not open it only
    // marks the id in earlyOrderChanges.
    void processMarketOrderChange(std::string marketId, vornXMLNodeIterator& change, bool isDelta,
                                  const std::string& account) override;
    // Order stream, after an image's runner changes: in each open market of
    // `images` (market id to the selection ids it lists) the runners left out
    // are cleared (BetfairMarketBook::clearRunnersLeftOut); with `wholeAccount`
    // (a subscription image) every open market `named` lacks is cleared whole;
    // either way only of `account`'s bets. marketLock is held throughout.
    void processOrderImageLeftOut(const std::map<std::string, std::set<std::string>>& images,
                                  const std::set<std::string>& named, bool wholeAccount,
                                  const std::string& account) override;
    // Envelopes of the pages' market polls (a market, or the active market);
    // a delta's poller is the page that polls (DeltaPollers).
    std::string asJsonMeta(std::string id);
    std::string asJsonMeta();
    std::string asJsonDelta(std::string id, DeltaPoller poller = DeltaPoller());
    std::string asJsonDelta(DeltaPoller poller = DeltaPoller());
    // Asks the order stream for a fresh image; the plain success reply.
    std::string asJsonRefresh();
    // The pages' settings text of a market (its default when none is stored),
    // and storing it (empty stores the default). Settings live with the open
    // market: storing for a market that is not open stores nothing and answers false.
    std::string settings(const std::string& id);
    bool settings(const std::string& id, const std::string& json);
    // Copies of the open market ids (opening order) and of the active id.
    std::vector<std::string> getOpenMarketIds() override;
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
    // With `namesWaitingCloses`, a red entry names the stops and hedges that
    // wait for the next login; a logout that hands the tools over to the next
    // client (which names them) passes false, so each is named once.
    int logout(bool namesWaitingCloses = true);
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
    std::string sessionToken() override;
    bool isLoggedIn() override;
    std::string getAccountId() override;
    int64_t getLastKeepAlive();
    // Base URL of login and keep-alive; the shell's web login points it at the
    // chosen jurisdiction's host.
    std::string getIdentityBaseUrl();
    void setIdentityBaseUrl(const std::string& url);

    // Freshness rule: true when a session is held and its last successful login,
    // adoption or keep-alive is at most 1200 seconds old, sending a keep-alive
    // first when it is older.
    bool isSessionFresh() override;

    // Clears the request and adds the header recipe (four lines without a
    // session, six with one; the token is copied at this moment); the reply is
    // expected as JSON (vornHTTPRequest::expectJSON).
    void prepareHeader(vornHTTPRequest* request) override;
    // The REST base followed by the betting path (`betting`) or the account
    // path; `connection` is not used.
    std::string getUrlPrefix(int connection, bool betting) const override;

    // ---- account, market delay, current orders (BetfairNGAccount.cpp) ---------

    // Account funds; `result` 0 success, -1 failure; a failed exchange fills
    // `errorCode` and `errorText` from the request.
    BetfairAccountBank getWallet(int connection, int& result, int& errorCode, std::string& errorText);
    // Funds poll: updates bank() or adds "Bank API failed." to the message log.
    void apiGetBank();
    // Last polled available-to-bet balance (0 until the first success).
    double bank() override;
    // The account details, read once per client and account; `result` 0
    // success, -1 failure.
    BetfairAccountDetail getAccountDetail(int& result, int& errorCode, std::string& errorText);
    // Forgets the account's details, balance, orders list and rate (a login of
    // another account on this client reads its own). Takes accountLock, then
    // rateMutex.
    void forgetAccountDetails();
    // Reads the rate from GBP to `currencyCode`; keeps the old rate on failure.
    void getCurrencyExchangeRates(const std::string& currencyCode);
    // Rate from GBP to the account currency (1.0 until known).
    double exchangeRate() override;
    // Language code of catalogue calls ("en" until the account details say otherwise).
    std::string getLocale() override;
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
    // ("No session with Betfair is held (...).", "Invalid market id.", or the transport's text).
    std::string getCallError();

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
    void notifyIncident(const std::string& code) override;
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
    int raceAverageTime(const std::string& key) override;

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
                                              std::chrono::steady_clock::time_point deadline = {}) override;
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
                                               int timeoutSeconds, bool& transportOk) override;
    // What menuOpenMarket and reopenMarket share: `byPage` makes the market the
    // active one; without it the active market stays unless there is none, and
    // the order stream is asked for a fresh image.
    std::string openMarket(const std::string& pageId, bool byPage,
                           std::chrono::steady_clock::time_point clicked = std::chrono::steady_clock::time_point());
    // menuOpenMarket's catalogue load of a registered market (tried twice), its
    // delay status and subscription; the reply. A market of several lines is
    // forgotten again and `previousActive` made the active market.
    std::string loadOpenedMarket(const std::shared_ptr<BetfairMarket>& market, const std::string& id,
                                 bool refreshWanted, const std::string& previousActive,
                                 std::chrono::steady_clock::time_point clicked);
    // What restCall and orderCall share: the POST itself, with the time-out in
    // milliseconds, whether the request client may send it again, and whether it
    // must connect anew instead of taking a kept connection. A reply refusing
    // the session it was sent with (INVALID_SESSION_INFORMATION, NO_SESSION)
    // ends that session (sessionRefused).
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
    bool sessionHeld(int64_t& lastSuccess) override;
    // The exchange refused a call sent with `sentToken` for the session (any
    // call's INVALID_SESSION_INFORMATION or NO_SESSION, or a keep-alive's
    // NO_SESSION): when the client still holds that token, the session ends
    // here too (the next login logs in), a red "Login" entry says once that
    // the trader is logged out, and the fired stops say once that they wait
    // for the login. A token replaced meanwhile is left alone.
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
    // client until the call is done, and ends with it, so what the call's
    // reply left in its allocator cache goes back every few seconds (a parked
    // thread serving every poll kept it all day); a parked thread serves only
    // when no new one can start. False when nothing was started.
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

    [[maybe_unused]] BetfairThrottle throttle;  // holds no state: nothing reads it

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
    // The pauses the streams get to end when the client goes (stopWaitPauseMs
    // each), and whether terminate() gave them already: the destructor, which
    // may run on any thread that held the client last, then waits no more.
    static constexpr int kStreamEndPauses = 10;
    std::atomic<bool> streamsAwaited{false};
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

    // The order ledger, built in the constructor (it reaches this client
    // through the seam) and freed first of all
    // (declared last) when the client is freed.
    const std::unique_ptr<BetfairLedger> ledgerPart;
};
