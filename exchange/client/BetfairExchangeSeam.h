// BetfairExchangeSeam: what trading/ (the ledger, the markets, the runners)
// may ask of the exchange client, and nothing more: the session facts, the
// REST recipe and the order call, the open-market registry, the two streams'
// endpoint and holder, the message log, the bet-size restrictions and a few
// account figures. BetfairNG is the one implementation; trading/ includes this
// header and never the client's own.
//
// Ownership and lifetime: current() / instance() hand out the process-wide
// client (BetfairNG::current() / instance()) by shared_ptr; a caller keeps it
// for as long as it uses the client. A thread that outlives its caller holds
// the client through hold() (null for a client not made by create(), which
// then does the work on the caller's thread instead).
//
// Threads: every member may be called from any thread and holds no lock of
// the client when it returns. restCall, orderCall and isSessionFresh may wait
// on the exchange: never call them with a runner's lock held.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "exchange/model/BetfairBetRestriction.h"

class BetfairLedger;
class BetfairMarket;
class QLNOrder;
class vornHTTPRequest;
class vornXMLNodeIterator;

class BetfairExchangeSeam {
public:
    virtual ~BetfairExchangeSeam() = default;

    // The current client, or null before the first instance(); creates nothing.
    static std::shared_ptr<BetfairExchangeSeam> current();
    // The current client, created on first use. Never null.
    static std::shared_ptr<BetfairExchangeSeam> instance();

    // ---- market ids and page words (BetfairExchangeSeam.cpp) -------------------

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
    // Betfair's error code says the call was refused for want of a session.
    static bool refusedForSession(const std::string& errorCode);

    // ---- the client's own parts ------------------------------------------------

    // The order ledger of this client (one per client, freed with it).
    virtual BetfairLedger& ledger() = 0;
    // A new customer order reference from this client's ledger
    // (BetfairLedger::genBetRef), for a runner's bets: a runner asks it here
    // and needs no more of the ledger. Any thread.
    virtual std::string genBetRef() = 0;
    // A shared hold on this client, for a thread that uses it after its caller
    // returns; null for a client not made by create().
    virtual std::shared_ptr<void> hold() const = 0;
    // The client is being replaced: loops end at their next turn.
    virtual bool isShuttingDown() const = 0;

    // ---- session (BetfairNGSession.cpp) ----------------------------------------

    virtual bool isLoggedIn() = 0;
    // A session is held; `lastSuccess` is its last login or keep-alive (wall seconds).
    virtual bool sessionHeld(int64_t& lastSuccess) = 0;
    // The freshness rule (may send a keep-alive first).
    virtual bool isSessionFresh() = 0;
    virtual std::string getAccountId() = 0;
    // Secret: for the exchange calls and the stream authentication only.
    virtual std::string sessionToken() = 0;
    virtual std::string getApplicationKey() const = 0;
    // Language code of catalogue calls.
    virtual std::string getLocale() = 0;

    // ---- REST calls (BetfairNGSession.cpp, BetfairNGOrderCall.cpp) --------------

    // A request object owned by the caller, on the client's kept-alive
    // connections; releaseConnection frees it (null allowed).
    virtual vornHTTPRequest* getConnection(long id) = 0;
    virtual void releaseConnection(long id, vornHTTPRequest* request) = 0;
    // Clears the request and adds the header recipe.
    virtual void prepareHeader(vornHTTPRequest* request) = 0;
    // The REST base followed by the betting path (`betting`) or the account path.
    virtual std::string getUrlPrefix(int connection, bool betting) const = 0;
    // One REST exchange after the freshness rule (see BetfairNG::restCall).
    virtual std::unique_ptr<vornHTTPRequest> restCall(
        const std::string& url, const std::string& body, int timeoutSeconds, bool& replyOk,
        std::chrono::steady_clock::time_point deadline = {}) = 0;
    // A call that changes orders, sent at most once (see BetfairNG::orderCall).
    virtual std::unique_ptr<vornHTTPRequest> orderCall(const std::string& url, const std::string& body,
                                                       int timeoutSeconds, bool& transportOk) = 0;

    // ---- open-market registry (BetfairNGMarkets.cpp) ---------------------------

    // The open market with that id (either form), or null.
    virtual std::shared_ptr<BetfairMarket> getBetfairMarket(std::string id) = 0;
    // Copies of the open market ids, in opening order.
    virtual std::vector<std::string> getOpenMarketIds() = 0;
    // Opens the market as the pages' open does (catalogue, delay status, stream
    // subscription), or loads again one open without its runners, and asks the
    // order stream for a fresh image so that its runners get their first
    // report; the page's active market stays unless there is none. True when
    // the market is open with its runners. Waits on the exchange.
    virtual bool reopenMarket(const std::string& marketId) = 0;
    // Why a bet with tools may not be sent to `marketId`; empty when nothing stands in the way.
    virtual std::string toolsRefusal(const std::string& marketId, const QLNOrder& order) = 0;
    // The streams' hand-over of market and order changes to the open markets.
    // An order change carries `account`, the account whose session the order
    // connection authenticated with ("" not named): an image speaks only for
    // that account's bets.
    virtual void processMarketChange(std::string marketId, vornXMLNodeIterator& change) = 0;
    virtual void processMarketOrderChange(std::string marketId, vornXMLNodeIterator& change, bool isDelta,
                                          const std::string& account) = 0;
    virtual void processOrderImageLeftOut(const std::map<std::string, std::set<std::string>>& images,
                                          const std::set<std::string>& named, bool wholeAccount,
                                          const std::string& account) = 0;

    // ---- streams -----------------------------------------------------------------

    // Endpoint of both stream connections.
    virtual std::string streamEndpoint() const = 0;
    // The stream holder that runs both streams (null once the client is freed).
    virtual std::shared_ptr<BetfairMarket> streamHolder() = 0;

    // ---- messages, account figures, restrictions ---------------------------------

    // One entry of the user-visible message log.
    virtual void message(const std::string& category, const std::string& text, const std::string& colour) = 0;
    // Sends an incident code to the publisher's cloud when it is a known one.
    virtual void notifyIncident(const std::string& code) = 0;
    // The bet-size restrictions as they stand now (never null).
    virtual std::shared_ptr<const BetfairRestrictionTable> restrictions() = 0;
    // Last polled available-to-bet balance, and the rate from GBP to the account currency.
    virtual double bank() = 0;
    virtual double exchangeRate() = 0;
    // Average race time of a venue and distance key (0 when unknown).
    virtual int raceAverageTime(const std::string& key) = 0;
};
