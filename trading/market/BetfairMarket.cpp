// The market object: construction, the client link, the catalogue load, the
// settings text, the meta and delta entry points and the diagnostic queues.
#include "trading/market/BetfairMarket.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "exchange/client/BetfairExchangeSeam.h"
#include "foundation/VORNAbort.h"
#include "foundation/vornClock.h"
#include "foundation/vornDate.h"
#include "foundation/vornHTTPRequest.h"
#include "foundation/vornText.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"

namespace {

// This is the socket's per-operation timeout. The caller's deadline is set on the request
// separately and bounds the whole call.
constexpr int kCatalogueTimeoutSeconds = 5;

// The start of a diagnostic line: the program's clock as local time.
std::string stamp() {
    return NowStringYYYYMMDDHHMMSS(static_cast<time_t>(vornClock::now()));
}

// Each text is appended to stamp(), so it starts with " - " to separate it from the time.
const char* const kNotLoggedIn =
    " - Not logged in and therefore cannot make API request listMarketCatalogue.";
const char* const kNoConnection = " - No connections available to make API request listMarketCatalogue.";
const char* const kEmptyReply = " - API response to listMarketCatalogue was empty.";
const char* const kNoSelections = " - No selections returned in API response to listMarketCatalogue request.";
const char* const kInvalidMarketId = " - Invalid market id; listMarketCatalogue was not requested.";
const char* const kSeveralLines = " - The market lists a selection on several handicap lines; it is not opened.";

// The request body: the one market, the six projections, one result, the locale.
std::string catalogueBody(const std::string& marketId, const std::string& locale) {
    // marketId is inserted without escaping, which is why loadMarket builds this body only after
    // isExchangeMarketId accepts the id. The locale is escaped, and an empty locale is sent as
    // "en".
    return "{ \"filter\": { \"marketIds\": [\"" + marketId +
           "\"] }, \"marketProjection\": [\"EVENT\",\"MARKET_START_TIME\",\"MARKET_DESCRIPTION\","
           "\"RUNNER_DESCRIPTION\",\"RUNNER_METADATA\",\"EVENT_TYPE\"], \"maxResults\": 1, \"locale\": \"" +
           vornJSONEscape(locale.empty() ? std::string("en") : locale) + "\" }";
}

}  // namespace

std::shared_ptr<BetfairMarket> BetfairMarket::create(int connectionSlot, const std::string& marketId) {
    // With nothrow, a failed allocation gives an empty pointer instead of throwing. self is only
    // assigned when the object exists.
    std::shared_ptr<BetfairMarket> market(new (std::nothrow) BetfairMarket(connectionSlot, marketId));
    if (market) market->self = market;
    return market;
}

BetfairMarket::BetfairMarket(int slot, const std::string& id) : connectionSlot(slot), marketId(id) {}

BetfairMarket::~BetfairMarket() = default;

void BetfairMarket::setClient(const std::shared_ptr<BetfairExchangeSeam>& client) {
    std::lock_guard<std::mutex> guard(clientMutex);
    // Once ownerSet is true, client() returns whatever owner.lock() yields, even an empty pointer.
    // It no longer falls back to the process-wide instance.
    owner = client;
    ownerSet = true;
}

std::shared_ptr<BetfairExchangeSeam> BetfairMarket::client() {
    {
        std::lock_guard<std::mutex> guard(clientMutex);
        if (ownerSet) return owner.lock();
    }
    return BetfairExchangeSeam::instance();
}

void BetfairMarket::setTiming(const BetfairStreamTiming& settings) {
    std::lock_guard<std::mutex> guard(timingMutex);
    // Timing is copied in and out under its own mutex, so readers get a consistent snapshot, never
    // a half-written one.
    timing = settings;
}

BetfairStreamTiming BetfairMarket::getTiming() const {
    std::lock_guard<std::mutex> guard(timingMutex);
    return timing;
}

// ---- catalogue load -------------------------------------------------------------

int BetfairMarket::loadMarket(std::chrono::steady_clock::time_point deadline) {
    // Results are -1 for no fresh session, -5 for a refused id, -2 for no connection, -3 for a
    // failed send, -4 for a fault reply or unusable body, -6 for no selections, kSeveralLines
    // passed through unchanged, and 0 for loaded. Only 0 marks the market loaded.
    std::shared_ptr<BetfairExchangeSeam> exchange = client();
    if (!exchange || !exchange->isSessionFresh()) {
        logMarketError(stamp() + kNotLoggedIn);
        return -1;
    }
    // The id goes into the request body as it stands, so only the exchange form
    // is sent: anything else could add members to the request.
    if (!BetfairExchangeSeam::isExchangeMarketId(marketId)) {
        logMarketError(stamp() + kInvalidMarketId);
        return -5;
    }
    // The destructor hands the connection back on every return below, including when getConnection
    // gave a null request. That is why the hold is built before the null check.
    struct Release {
        BetfairExchangeSeam& exchange;
        int slot;
        vornHTTPRequest* request;
        ~Release() { exchange.releaseConnection(slot, request); }
    } hold{*exchange, connectionSlot, exchange->getConnection(connectionSlot)};
    vornHTTPRequest* request = hold.request;
    if (!request) {
        logMarketError(stamp() + kNoConnection);
        return -2;
    }
    exchange->prepareHeader(request);
    request->setJSONParameter(catalogueBody(marketId, exchange->getLocale()));
    request->socket.setTimeout(kCatalogueTimeoutSeconds);
    request->deadline = deadline;
    const bool sent = request->invokeRequest(
        exchange->getUrlPrefix(connectionSlot, true) + "/listMarketCatalogue/", vornHTTPRequest::METHOD_POST);
    if (!sent) {
        // Send failures, fault replies and empty or unparsable bodies raise the _OPENFAIL_
        // incident. A missing session, a refused id, a missing connection and a several-lines
        // catalogue only log.
        exchange->notifyIncident("_OPENFAIL_");
        logMarketError(stamp() + " - " + request->socket.getErrorString());
        return -3;
    }
    if (!request->replyFault.empty()) {
        // An error status or a front end's page: no catalogue, whatever its body.
        exchange->notifyIncident("_OPENFAIL_");
        logMarketError(stamp() + " - listMarketCatalogue failed: " + request->replyFault + ".");
        return -4;
    }
    // The catalogue is read from the "anon" node of the parsed reply. A missing root or a node
    // that reports notFound counts as an empty reply.
    vornXMLNode* element = request->response.root ? request->response.root->find("anon") : nullptr;
    if (!element || element->notFound()) {
        exchange->notifyIncident("_OPENFAIL_");
        logMarketError(stamp() + kEmptyReply);
        return -4;
    }
    const int result = book.fromJsonCatalogue(element, marketId);
    // A selection on several handicap lines is a property of the market, not a failed request, so
    // it is logged without an incident and its own code is returned.
    if (result == BetfairMarketBook::kSeveralLines) {
        logMarketError(stamp() + kSeveralLines);
        return result;
    }
    if (result == -6) {
        exchange->notifyIncident("_OPENFAIL_");
        logMarketError(stamp() + kNoSelections);
        return -6;
    }
    if (result != 0) {
        exchange->notifyIncident("_OPENFAIL_");
        logMarketError(stamp() + kEmptyReply);
        return -4;
    }
    // This comes only after a zero parse result. asJsonMeta keeps answering kWaitingMeta until
    // this store is seen.
    markLoaded();
    return 0;
}

void BetfairMarket::markLoaded() {
    loaded.store(true);
}

// ---- settings, meta and delta ----------------------------------------------------

std::string BetfairMarket::settings() {
    std::lock_guard<std::mutex> guard(settingsMutex);
    return settingsText;
}

void BetfairMarket::settings(const std::string& text) {
    std::lock_guard<std::mutex> guard(settingsMutex);
    settingsText = text;
}

std::string BetfairMarket::asJsonMeta() {
    // Read where the page asks, which may be the gateway's loop: a market still
    // loading answers at once that it is, never waits for its catalogue.
    return loaded.load() ? book.asJsonMeta() : std::string(kWaitingMeta);
}

void BetfairMarket::waitForSubscriptionAnswer(int timeoutMs, const VORNAbort* abort) {
    // A refusal wakes the wait; the image and an abort are looked for every slice.
    constexpr int kSliceMs = 20;
    // A negative timeout is clamped to zero, which makes the wait a single check of the three
    // conditions.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    auto answered = [this, abort] {
        return subscriptionRefused.load() || book.marketImageSeen.load() || (abort && abort->aborted());
    };
    std::unique_lock<std::mutex> lock(waitMutex);
    // wait_for is bounded to 20 ms because only a refusal notifies waitChanged. A first image or
    // an abort is therefore noticed within one slice. The caller learns which one ended the wait
    // by reading the flags again.
    while (!answered() && std::chrono::steady_clock::now() < deadline)
        waitChanged.wait_for(lock, std::chrono::milliseconds(kSliceMs), answered);
}

std::string BetfairMarket::asJsonDelta(DeltaPoller poller) {
    std::string out = book.asJsonDelta(poller);
    // The liveness members go before the object's closing brace.
    if (out.empty() || out.back() != '}') return out;
    out.pop_back();
    bool pricesLive = false;
    bool ordersLive = false;
    const char* priceWarning = "Prices are not live: Quillon is not connected to Betfair's market stream.";
    const char* orderWarning =
        "Orders may be out of date: Quillon is not connected to Betfair's order stream.";
    // Liveness comes from the stream client's holder market, not from this market's own client.
    // With no holder, both flags stay 0 and the generic "not connected" warnings are sent.
    std::shared_ptr<BetfairExchangeSeam> exchange = streamClient();
    std::shared_ptr<BetfairMarket> holder = exchange ? exchange->streamHolder() : nullptr;
    if (holder) {
        ordersLive = holder->isOrderStreamLive();
        // The first matching case wins: a refusal for this market, then a stream that is not live
        // (lost if a reason is recorded, otherwise still connecting), then data Betfair marks as
        // stale, then no first image for this market.
        if (subscriptionRefused.load()) {
            priceWarning = "Prices are not live: Betfair refused prices for this market (see the messages). "
                           "Open it again to retry.";
        } else if (!holder->isMarketStreamLive()) {
            priceWarning = holder->marketHealth.lostReason().empty()
                               ? "Prices are not live yet: Quillon is connecting to Betfair's market stream."
                               : "Prices are not live: the connection to Betfair's market stream is lost (see "
                                 "the messages). Quillon is reconnecting.";
        } else if (holder->getMarketBook()->marketDataStale.load()) {
            priceWarning = "Prices may be delayed: Betfair reports that its market data may be delayed.";
        } else if (!book.marketImageSeen.load()) {
            priceWarning = "Prices are not live yet: waiting for Betfair's first prices for this market.";
        } else {
            pricesLive = true;
        }
        // The order warning only changes when the stream is down with a recorded loss reason.
        // Otherwise the default "not connected" text stands.
        if (!ordersLive && !holder->orderHealth.lostReason().empty())
            orderWarning = "Orders may be out of date: the connection to Betfair's order stream is lost (see "
                           "the messages). Positions and unmatched bets may not be current.";
    }
    out += ", \"pricesLive\": ";
    out += pricesLive ? '1' : '0';
    out += ", \"ordersLive\": ";
    out += ordersLive ? '1' : '0';
    out += ", \"liveWarning\": \"";
    if (!pricesLive) out += priceWarning;
    // When both warnings are sent they share one string, separated by a single space.
    if (!pricesLive && !ordersLive) out += ' ';
    if (!ordersLive) out += orderWarning;
    out += "\" }";
    return out;
}

// ---- diagnostic queues -----------------------------------------------------------

void BetfairMarket::logMarketError(const std::string& text) {
    // Callers stamp the text themselves. The queue holds at most kMaxQueuedLines, and the oldest
    // line is dropped when it overflows.
    messagesLock.lock();
    marketMessages.push_back(text);
    if (marketMessages.size() > kMaxQueuedLines) marketMessages.pop_front();
    messagesLock.unlock();
}

void BetfairMarket::queueLine(std::deque<std::string>& queue, const std::string& text) {
    // The stamp is built before the lock is taken, so formatting the time never holds up other
    // queue users.
    const std::string line = stamp() + text;
    messagesLock.lock();
    queue.push_back(line);
    if (queue.size() > kMaxQueuedLines) queue.pop_front();
    messagesLock.unlock();
}

std::vector<std::string> BetfairMarket::marketMessageLines() {
    messagesLock.lock();
    // The lines are copied under the lock, so the caller can walk them while other threads keep
    // queueing.
    std::vector<std::string> copy(marketMessages.begin(), marketMessages.end());
    messagesLock.unlock();
    return copy;
}

std::vector<std::string> BetfairMarket::orderMessageLines() {
    messagesLock.lock();
    // The order queue is guarded by the same lock as the market queue.
    std::vector<std::string> copy(orderMessages.begin(), orderMessages.end());
    messagesLock.unlock();
    return copy;
}
