// The stream holder: starting, stopping and steering both streams, the
// subscription list, the set-up both streams share (connect, connection
// message, authentication, subscription) and the market stream thread.
#include <algorithm>
#include <chrono>

#include "exchange/client/BetfairExchangeSeam.h"
#include "foundation/vornLog.h"
#include "foundation/vornText.h"
#include "foundation/vornThread.h"
#include "trading/market/BetfairMarket.h"
#include "trading/market/BetfairStreamLink.h"
#include "trading/market/BetfairStreamRun.h"
#include "trading/market/BetfairStreamReplies.h"

namespace {

// The holder and stream the calling thread runs, so that a wait for the streams
// to end never waits for the thread it runs on (the client may be freed there).
thread_local const BetfairMarket* tStreamHolder = nullptr;
// Holds 0 on a thread that runs no stream of this holder; markStreamThread sets it, and
// runAgainOnThisThread and waitForStreamsToEnd compare it with the stream kind they are asked
// about.
thread_local int tStreamKind = 0;  // 1 market stream, 2 order stream
// Set when the run on this thread handed over to a fresh run, which the thread
// then starts itself once the current run has returned.
thread_local bool tRunAgain = false;

// Longest text of the exchange quoted in a diagnostic line.
constexpr size_t kMaxQuotedBytes = 512;

// A JSON array spliced without escaping into the marketDataFilter of every market subscription, so
// it must stay valid JSON on its own.
const char* const kFields =
    "[\"EX_BEST_OFFERS_DISP\",\"EX_BEST_OFFERS\",\"EX_ALL_OFFERS\",\"EX_TRADED\",\"EX_TRADED_VOL\",\"EX_"
    "LTP\","
    "\"EX_MARKET_DEF\",\"SP_TRADED\",\"SP_PROJECTED\"]";

// Exchange text for a diagnostic line: cut to a bounded length, and without the
// secrets that were sent on this connection should the exchange echo them.
std::string quoted(std::string text, const std::string& appKey, const std::string& session) {
    // Each occurrence of a secret in the text becomes "***". A secret is skipped when it is empty;
    // refuseMarkets passes empty strings because it has nothing of this connection to mask.
    if (!session.empty()) replaceString(session, "***", text, true);
    if (!appKey.empty()) replaceString(appKey, "***", text, true);
    // The cut comes after the masking, so a secret lying across the 512-byte boundary is masked
    // whole rather than left partly visible.
    if (text.size() > kMaxQuotedBytes) text.resize(kMaxQuotedBytes);
    return text;
}

}  // namespace

// ---- requests -----------------------------------------------------------------

std::string BetfairMarket::authenticationRequest(const std::string& appKey, const std::string& session) {
    // Authentication always carries id 1. Both values are JSON-escaped, so quotes or backslashes
    // in a key or token cannot break the message.
    return "{\"op\":\"authentication\",\"id\":1,\"appKey\":\"" + vornJSONEscape(appKey) +
           "\",\"session\":\"" + vornJSONEscape(session) + "\"}";
}

// The caller picks the request id: openStream passes 2, and resubscribe passes its counter plus
// one. Each market id is escaped, quoted and comma-joined; for ids {"1.2","1.3"}, id 3 and a 5000
// ms heartbeat, the text holds "id":3, "heartbeatMs":5000 and "marketIds":["1.2","1.3"]. An empty
// list gives "marketIds":[]. Conflation is fixed at 100 ms and segmentation is off.
std::string BetfairMarket::marketSubscriptionRequest(int32_t id, const std::vector<std::string>& ids,
                                                     int heartbeatMs) {
    std::string list;
    for (const std::string& market : ids) {
        if (!list.empty()) list += ",";
        list += "\"" + vornJSONEscape(market) + "\"";
    }
    return "{\"op\":\"marketSubscription\",\"id\":" + std::to_string(id) +
           ",\"segmentationEnabled\":false,\"heartbeatMs\":" + std::to_string(heartbeatMs) +
           ",\"conflateMs\":100,\"marketFilter\":{"
           "\"marketIds\":[" +
           list + "]},\"marketDataFilter\":{\"fields\":" + kFields + "}}";
}

// Always id 2, with the same fixed conflation and segmentation. No filter is sent.
std::string BetfairMarket::orderSubscriptionRequest(int heartbeatMs) {
    return "{\"op\":\"orderSubscription\",\"id\":2,\"segmentationEnabled\":false,\"heartbeatMs\":" +
           std::to_string(heartbeatMs) + ",\"conflateMs\":100}";
}

// The interval is the larger of the requested one and the reported one, with the reported one
// capped at kMaxHeartbeatMs and never below 1 ms. For example, a request of 5000 and a report of
// 10000 (under the cap) give 10000, so the limit is kSilentHeartbeats × 10000. A report of 0, set
// by connectOrders and connectMarket, leaves the requested interval.
int BetfairMarket::silenceLimitMs(int requestedMs, int reportedMs) {
    // The exchange sends heartbeats at the interval it granted, which may be
    // longer than the one asked for; a report beyond any interval it grants is
    // not believed past kMaxHeartbeatMs.
    const int interval = std::max({requestedMs, std::min(reportedMs, int(kMaxHeartbeatMs)), 1});
    return kSilentHeartbeats * interval;
}

// Plain comma join with no quoting or escaping, used for messages and log lines only. An empty
// vector gives empty text.
std::string BetfairMarket::idListText(const std::vector<std::string>& ids) {
    std::string text;
    for (const std::string& id : ids) {
        if (!text.empty()) text += ",";
        text += id;
    }
    return text;
}

// ---- steering --------------------------------------------------------------------

void BetfairMarket::zeroCounters() {
    // With the failure counts at zero, the next backOff waits not at all. Both start methods call
    // this, and so does resetAntiSpamDelay.
    orderFailCount.store(0);
    marketFailCount.store(0);
    marketAntiSpamDelay.store(0);
    orderAntiSpamDelay.store(0);
}

// The stop flag is cleared before startMarket. Otherwise the new thread's first endIfStopped would
// end it at once.
void BetfairMarket::startMarketStream() {
    zeroCounters();
    stopStreams.store(false);
    startMarket();
}

// The lambda captures the strong pointer, so the holder outlives every thread that runs its
// stream. marketThreads counts every start request. marketWorkers counts only the requests that
// were not folded into the calling thread.
void BetfairMarket::startMarket() {
    std::shared_ptr<BetfairMarket> holder = self.lock();
    if (!holder) return;  // not made by create(): no thread may hold it
    marketThreads.fetch_add(1);
    // Called from this holder's own market stream thread, for example through failMarket, no
    // thread is started. runStreamThread calls runMarket again once the current run returns.
    if (runAgainOnThisThread(Stream::kMarket)) return;
    marketWorkers.fetch_add(1);
    // A thread of its own that ends with the stream (a parked one only when
    // none can start): one that parked after reading all day would keep its
    // allocator cache for the next short job.
    const auto body = [holder] { holder->runStreamThread(Stream::kMarket); };
    // When neither kind of thread can start, marketNoThread is set so that
    // startStreamsNoThreadTook can try again later.
    if (vornStartNewThread("qln-mstream", body) || vornStartThread("qln-mstream", body)) return;
    marketNoThread.store(true);
    reportLoss(Stream::kMarket,
               "Prices are not live: Quillon could not start a thread for Betfair's market stream (the "
               "system's limit of processes and threads, ulimit -u, is reached). It tries again each second.");
    queueLine(marketMessages, " - Quillon could not start a thread for the market stream.");
}

// exchange(false) clears each flag before its retry, so one failure gives one retry. A retry that
// fails again sets the flag again inside startMarket or startOrders. Nothing is retried after a
// stop.
void BetfairMarket::startStreamsNoThreadTook() {
    if (stopStreams.load()) return;
    if (marketNoThread.exchange(false)) startMarket();
    if (orderNoThread.exchange(false)) startOrders();
}

// The no-thread flags are cleared first so that a pending retry cannot restart a stream. The stop
// flag is stored under waitMutex, so a waiter in pauseUnlessStopped or waitForStreamsToEnd that
// has just checked its predicate cannot miss the notify.
void BetfairMarket::stopStream() {
    marketNoThread.store(false);
    orderNoThread.store(false);
    marketHealth.stopped();
    orderHealth.stopped();
    {
        std::lock_guard<std::mutex> guard(waitMutex);
        stopStreams.store(true);
    }
    waitChanged.notify_all();
}

// Each "x" in the id becomes "." first, so "1x234" is checked as "1.234". Ids that fail the
// exchange-form check are dropped silently. A duplicate is ignored. listChanged is raised only
// when an id is really added, and readMarket polls it to resubscribe.
void BetfairMarket::addMarket(std::string id) {
    replaceString("x", ".", id, true);
    // Only the exchange form goes into a subscription.
    if (!BetfairExchangeSeam::isExchangeMarketId(id)) return;
    marketIdsLock.lock();
    if (std::find(marketIds.begin(), marketIds.end(), id) == marketIds.end()) {
        marketIds.push_back(id);
        listChanged.store(true);
    }
    marketIdsLock.unlock();
}

// The copy and the clearing of listChanged happen under one lock. An addMarket that comes later
// waits for the lock and raises the flag again, so its id is not lost.
std::vector<std::string> BetfairMarket::takeMarketIds() {
    marketIdsLock.lock();
    std::vector<std::string> copy = marketIds;
    // Cleared together with the copy, so an id added after this moment is
    // subscribed by the next resubscription.
    listChanged.store(false);
    marketIdsLock.unlock();
    return copy;
}

// Same copy as takeMarketIds, but a pending list change is left for the market thread to act on.
std::vector<std::string> BetfairMarket::subscribedMarketIds() {
    marketIdsLock.lock();
    std::vector<std::string> copy = marketIds;
    marketIdsLock.unlock();
    return copy;
}

// The order thread reads this flag in handOrderLines only after it has handed a line to the book.
// Until a line arrives, the request waits; after that, readOrders reconnects without an incident.
void BetfairMarket::requestOrderRefresh() {
    orderRefreshWanted.store(true);
}

// The sum of both streams' current back-off seconds: a market delay of 3 and an order delay of 2
// give 5.
int32_t BetfairMarket::getAntiSpamDelay() {
    return marketAntiSpamDelay.load() + orderAntiSpamDelay.load();
}

// Always reports success.
bool BetfairMarket::resetAntiSpamDelay() {
    zeroCounters();
    return true;
}

// The stream that the calling thread itself runs is left out of the check, so a stream thread
// calling this never waits for itself. Each pause lasts up to stopWaitPauseMs and ends early when
// endRun notifies. With 10 pauses of 100 ms the wait lasts at most about one second. With
// maxPauses 0 the method only reports. It returns whether every other stream has ended.
bool BetfairMarket::waitForStreamsToEnd(int maxPauses) {
    const bool onMarket = tStreamHolder == this && tStreamKind == 1;
    const bool onOrders = tStreamHolder == this && tStreamKind == 2;
    auto running = [&] {
        return (marketStreamRunning.load() && !onMarket) || (orderStreamRunning.load() && !onOrders);
    };
    const int pauseMs = getTiming().stopWaitPauseMs;
    std::unique_lock<std::mutex> lock(waitMutex);
    for (int i = 0; i < maxPauses && running(); ++i)
        waitChanged.wait_for(lock, std::chrono::milliseconds(pauseMs), [&] { return !running(); });
    return !running();
}

// ---- shared by both stream threads ---------------------------------------------------

std::shared_ptr<BetfairExchangeSeam> BetfairMarket::streamClient() {
    // The owner is a weak pointer read under clientMutex, so this returns null once the exchange
    // client is gone. Every caller checks for that.
    std::lock_guard<std::mutex> guard(clientMutex);
    return owner.lock();
}

// A lost client, a client that is shutting down or an empty session token counts the same as
// stopStream, so a logout also ends both streams.
bool BetfairMarket::stopRequested() {
    if (stopStreams.load()) return true;
    std::shared_ptr<BetfairExchangeSeam> exchange = streamClient();
    return !exchange || exchange->isShuttingDown() || exchange->sessionToken().empty();
}

// Returns true when the whole pause passed and false when a stop woke it. A negative time is
// treated as zero.
bool BetfairMarket::pauseUnlessStopped(int ms) {
    std::unique_lock<std::mutex> lock(waitMutex);
    return !waitChanged.wait_for(lock, std::chrono::milliseconds(std::max(ms, 0)),
                                 [this] { return stopStreams.load(); });
}

// The store happens under waitMutex before the notify, for the same reason as in stopStream:
// waitForStreamsToEnd's predicate must not miss the change.
void BetfairMarket::endRun(std::atomic<bool>& running) {
    {
        std::lock_guard<std::mutex> guard(waitMutex);
        running.store(false);
    }
    waitChanged.notify_all();
}

// Records in thread-locals which holder and which stream this thread runs. runAgainOnThisThread
// and waitForStreamsToEnd read them.
void BetfairMarket::markStreamThread(Stream stream) {
    tStreamHolder = this;
    tStreamKind = stream == Stream::kMarket ? 1 : 2;
}

// Puts the thread back to running no stream.
void BetfairMarket::unmarkStreamThread() {
    tStreamHolder = nullptr;
    tStreamKind = 0;
}

// Only a thread marked with this holder and the same stream qualifies, so a market thread that
// starts the order stream still gets a new thread. A true result tells the caller to start no
// thread.
bool BetfairMarket::runAgainOnThisThread(Stream stream) {
    if (tStreamHolder != this || tStreamKind != (stream == Stream::kMarket ? 1 : 2)) return false;
    tRunAgain = true;
    return true;
}

// A carried run comes from handOverStream. It resumes reading on the connection already open,
// without connecting again, and the running flag stays set from the run that handed it over. The
// flag is cleared at the top of each pass, so the loop repeats only when this pass asked for a
// restart.
void BetfairMarket::runStreamThread(Stream stream, std::shared_ptr<BetfairStreamRun> carried) {
    do {
        tRunAgain = false;
        if (carried) {
            const ThreadMark mark(*this, stream);
            if (stream == Stream::kMarket) {
                readMarket(carried);
            } else {
                readOrders(carried);
            }
            // Released so that a repeat pass connects afresh through runMarket or runOrders
            // instead of reusing the old connection.
            carried.reset();
        } else if (stream == Stream::kMarket) {
            runMarket();
        } else {
            runOrders();
        }
    } while (tRunAgain);
}

// Once handOverMs has passed since run->taken, a brand-new thread takes over the same run, with
// its link, timing and last-heard time, and the old thread returns. No parked thread is used here.
// If no thread starts, the old thread keeps reading, and because taken was already moved on, the
// next try waits another handOverMs.
bool BetfairMarket::handOverStream(Stream stream, const std::shared_ptr<BetfairStreamRun>& run) {
    const auto now = std::chrono::steady_clock::now();
    if (now - run->taken < std::chrono::milliseconds(run->settings.handOverMs)) return false;
    std::shared_ptr<BetfairMarket> holder = self.lock();
    if (!holder) return false;
    run->taken = now;
    const bool market = stream == Stream::kMarket;
    if (!vornStartNewThread(market ? "qln-mstream" : "qln-ostream",
                            [holder, stream, run] { holder->runStreamThread(stream, run); }))
        return false;
    (market ? marketWorkers : orderWorkers).fetch_add(1);
    return true;
}

// With 4 consecutive failures and a cap of at least 4, the stream waits 4 × backoffSecondMs and
// shows 4 through getAntiSpamDelay. A count of zero or less clears the delay and does not wait.
// The message goes to marketMessages for both streams.
void BetfairMarket::backOff(Stream stream, std::atomic<int32_t>& failCount, std::atomic<int32_t>& delay) {
    const int32_t failures = failCount.load();
    if (failures <= 0) {
        delay.store(0);
        return;
    }
    // One second per consecutive failure: a failure after a connection that
    // delivered data starts again at one second.
    const int32_t seconds = std::min(failures, int32_t(kMaxBackoffSeconds));
    delay.store(seconds);
    queueLine(marketMessages,
              " - Waiting " + std::to_string(seconds) + " seconds before attempting to open Betfair " +
                  (stream == Stream::kMarket ? "market" : "order") + " stream connection again.");
    pauseUnlessStopped(seconds * getTiming().backoffSecondMs);
}

// Returns an empty string on success. On failure it returns a line that starts with " - ", and it
// sets code only when the exchange replied with an error. The steps are connect, connection
// message, authentication and subscription, and each read waits up to setupTimeoutMs.
std::string BetfairMarket::openStream(Stream stream, BetfairStreamLink& link,
                                      const std::vector<std::string>& ids, std::string& code) {
    code.clear();
    const BetfairStreamTiming settings = getTiming();
    const char* const name = stream == Stream::kMarket ? "market" : "order";
    std::string url, appKey, session;
    {
        std::shared_ptr<BetfairExchangeSeam> exchange = streamClient();
        if (exchange) {
            url = exchange->streamEndpoint();
            appKey = exchange->getApplicationKey();
            // The account and the token of one session: a login between the
            // reads changes both, and they are read again.
            std::string account;
            // The account is read before and after the token. When the two reads match, the token
            // is taken to belong to that account. After three mismatches the last values are used.
            for (int read = 0; read < 3; ++read) {
                account = exchange->getAccountId();
                session = exchange->sessionToken();
                if (exchange->getAccountId() == account) break;
            }
            // handOrderLines passes this account to the book with each order line.
            if (stream == Stream::kOrder) orderAccount = account;
        }
    }
    // An empty url, as when the client is gone, fails like a refused connection.
    if (url.empty() || !link.connect(url, settings.setupTimeoutMs))
        return " - Quillon could not establish a connection with Betfair.";

    std::string text;
    link.readLine(text, settings.setupTimeoutMs);
    if (text.empty()) return " - Betfair failed to respond to the connection from Quillon.";
    BetfairStreamConnection connection;
    if (!connection.fromJsonStreamConnection(text))
        return " - Quillon could not understand the response from Betfair when attempting to connect.";

    // The send result is not checked; a failed send shows up as an empty reply.
    link.send(authenticationRequest(appKey, session));
    link.readLine(text, settings.setupTimeoutMs);
    if (text.empty()) return " - Betfair did not respond when Quillon attempted to authenticate.";
    BetfairStreamStatus status;
    if (!status.fromJsonStreamStatus(text))
        return " - Quillon could not understand the response from Betfair when attempting to authenticate.";
    // The error code and the error message both pass through quoted, so a key or token that the
    // exchange echoes back is masked.
    if (!status.succeeded()) {
        code = quoted(status.errorCode, appKey, session);
        return " - Betfair reported the following error when Quillon attempted to authenticate. " +
               quoted(status.errorMessage, appKey, session);
    }

    // The subscription uses id 2 on either stream, since each stream has its own connection.
    link.send(stream == Stream::kMarket ? marketSubscriptionRequest(2, ids, settings.marketHeartbeatMs)
                                        : orderSubscriptionRequest(settings.orderHeartbeatMs));
    link.readLine(text, settings.setupTimeoutMs);
    // The status object from authentication is reused, and fromJsonStreamStatus fills it again
    // from this reply.
    if (text.empty() || !status.fromJsonStreamStatus(text))
        return std::string(" - Betfair did not respond when Quillon attempted to subscribe to the ") + name +
               " stream.";
    if (!status.succeeded()) {
        code = quoted(status.errorCode, appKey, session);
        return std::string(
                   " - Betfair reported the following error when Quillon attempted to subscribe to the ") +
               name + " stream. " + quoted(status.errorMessage, appKey, session);
    }
    // Lines that arrived with the reply (the subscription's image) stay in the
    // link for the book.
    if (vornLog::enabled(vornLog::Level::kInfo))
        vornLog::untrustedLine(
            vornLog::Level::kInfo,
            std::string("The ") + name + " stream is connected to " + url +
                (stream == Stream::kMarket ? ", markets [" + idListText(ids) + "]." : "."));
    // An empty result is the only success signal; callers test failure.empty().
    return std::string();
}

// ---- the market stream thread -------------------------------------------------------

// ---- liveness reports -------------------------------------------------------------

std::string BetfairMarket::lossReason(const std::string& line, const std::string& code) {
    // Strips the leading " - " and adds any code in parentheses: " - Betfair did not respond ..."
    // with code "X1" becomes "Betfair did not respond ... (X1)". A line that does not start with "
    // - " is kept as it is.
    std::string reason = line.compare(0, 3, " - ") == 0 ? line.substr(3) : line;
    if (!code.empty()) reason += " (" + code + ")";
    return reason;
}

void BetfairMarket::reportLoss(Stream stream, const std::string& text) {
    // The user sees a message only when the stream's health object's lost() returns true for this
    // text.
    if (!(stream == Stream::kMarket ? marketHealth : orderHealth).lost(text)) return;
    if (std::shared_ptr<BetfairExchangeSeam> exchange = streamClient())
        exchange->message(stream == Stream::kMarket ? "Market Stream" : "Order Stream", text, "orange");
}

void BetfairMarket::reportRestored(Stream stream) {
    std::shared_ptr<BetfairExchangeSeam> exchange = streamClient();
    if (!exchange) return;
    if (stream == Stream::kMarket)
        exchange->message("Market Stream",
                          "Betfair's market stream is delivering data again. Prices are live.", "green");
    else
        exchange->message("Order Stream",
                          "Betfair's order stream is delivering data again. Positions and bets are live.",
                          "green");
}

// Every copy of each refused id is removed under the list lock, so a reconnect does not subscribe
// it again. Each market's flag is set under that market's own waitMutex before the notify, which
// wakes anything waiting on it.
void BetfairMarket::refuseMarkets(const std::vector<std::string>& ids, const BetfairStreamStatus& refusal) {
    {
        std::lock_guard<VORNRecursiveMutex> guard(marketIdsLock);
        for (const std::string& id : ids) marketIds.erase(std::remove(marketIds.begin(), marketIds.end(), id),
                                                          marketIds.end());
    }
    std::shared_ptr<BetfairExchangeSeam> exchange = streamClient();
    if (!exchange) return;
    for (const std::string& id : ids) {
        std::shared_ptr<BetfairMarket> market = exchange->getBetfairMarket(id);
        if (!market) continue;
        {
            std::lock_guard<std::mutex> guard(market->waitMutex);
            market->subscriptionRefused.store(true);
        }
        market->waitChanged.notify_all();
    }
    std::string error = quoted(refusal.errorCode, std::string(), std::string());
    const std::string message = quoted(refusal.errorMessage, std::string(), std::string());
    // A code "A" and a message "B" give "A (B)". A message equal to the code, or an empty message,
    // adds nothing. With no code, the message stands alone.
    if (!message.empty() && message != error) error += error.empty() ? message : " (" + message + ")";
    exchange->message("Market Stream",
                      "Betfair refused prices for market " + idListText(ids) + ": " + error +
                          ". Its prices are not live; open it again to retry. The markets "
                          "subscribed before keep their prices.",
                      "red");
}

// Clears the refusal flags after a successful subscription; unlike refuseMarkets, it sends no
// notify.
void BetfairMarket::acceptMarkets(const std::vector<std::string>& ids) {
    std::shared_ptr<BetfairExchangeSeam> exchange = streamClient();
    if (!exchange) return;
    for (const std::string& id : ids) {
        if (std::shared_ptr<BetfairMarket> market = exchange->getBetfairMarket(id))
            market->subscriptionRefused.store(false);
    }
}

// endRun comes before startMarket, so the new run's exchange(true) finds the flag clear and does
// not return at once. counts is false when a resubscription failed, so such failures do not
// lengthen the back-off.
void BetfairMarket::failMarket(BetfairStreamLink& link, const std::string& line, bool counts, bool clearError,
                               const std::string& code, const std::string& lossText) {
    reportLoss(Stream::kMarket, !lossText.empty() ? lossText
                                                  : "Prices are not live: " + lossReason(line, code) +
                                                        " Quillon is reconnecting to Betfair's market stream.");
    if (counts) marketFailCount.fetch_add(1);
    link.drop();
    if (clearError) link.clearError();
    endRun(marketStreamRunning);
    if (std::shared_ptr<BetfairExchangeSeam> exchange = streamClient())
        exchange->notifyIncident("_MARKETSTREAMFAIL_");
    startMarket();
    queueLine(marketMessages, line);
}

void BetfairMarket::failSilentMarket(BetfairStreamLink& link, int silentMs) {
    // Whole seconds and truncated tenths: 15000 gives "15.0" and 7250 gives "7.2".
    const std::string seconds = std::to_string(silentMs / 1000) + "." + std::to_string(silentMs % 1000 / 100);
    failMarket(link, " - The market stream was silent for " + seconds + " seconds. Connection dropped.", true,
               true, std::string(),
               "Betfair's market stream sent nothing for " + seconds +
                   " seconds. Prices may be out of date until Quillon has reconnected.");
}

// Reads in slices of stopCheckMs, checking for a stop between them. A 1000 ms timeout with 200 ms
// slices makes up to five readOnce calls. Any result other than quiet is returned at once. A
// timeout of zero or less returns kQuiet without reading.
int BetfairMarket::readUnlessStopped(BetfairStreamLink& link, int timeoutMs, bool& stopped) {
    stopped = false;
    const int sliceMs = std::max(getTiming().stopCheckMs, 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) return BetfairStreamLink::kQuiet;
        const BetfairStreamLink::ReadResult result = link.readOnce(int(std::min<int64_t>(left, sliceMs)));
        if (result != BetfairStreamLink::kQuiet) return result;
        if (stopRequested()) {
            stopped = true;
            return BetfairStreamLink::kQuiet;
        }
    }
}

// Returns false only on a stop. After the lines are handed on, the book's stale flag is compared
// with the one last reported, and a message goes out only when it has changed.
bool BetfairMarket::handMarketLines(BetfairStreamLink& link) {
    std::string line;
    while (link.nextLine(line)) {
        if (stopRequested()) return false;
        book.fromJson(line);
    }
    const bool stale = book.marketDataStale.load(std::memory_order_relaxed);
    if (stale != marketStaleReported.load(std::memory_order_relaxed)) reportMarketDataStale(stale);
    return true;
}

void BetfairMarket::reportMarketDataStale(bool stale) {
    // Stored before the client check, so the comparison in handMarketLines sees the new value even
    // when no client is left to tell.
    marketStaleReported.store(stale);
    std::shared_ptr<BetfairExchangeSeam> exchange = streamClient();
    if (!exchange) return;
    if (stale)
        exchange->message("Market Stream",
                          "Betfair reports that its market data may be delayed (status 503). "
                          "Prices are not live until it reports otherwise.",
                          "orange");
    else
        exchange->message("Market Stream",
                          "Betfair no longer reports its market data as delayed. Prices are live.", "green");
}

// Sends the whole current list, not just the additions. Each call uses the counter plus one and
// moves the counter on by two, so successive requests get distinct ids. The result is empty on
// success. refusal is filled only when the exchange answered with a failing status; on a timeout
// or read failure, refusal stays empty.
std::string BetfairMarket::resubscribe(BetfairStreamLink& link, int32_t& requestCounter,
                                       std::vector<std::string>& asked, BetfairStreamStatus& refusal) {
    asked = takeMarketIds();
    refusal = BetfairStreamStatus();
    const std::vector<std::string>& ids = asked;
    const int32_t id = requestCounter + 1;
    link.send(marketSubscriptionRequest(id, ids, getTiming().marketHeartbeatMs));
    requestCounter += 2;
    const std::string prefix = " - Failed to resubscribe open stream for [" + idListText(ids) + "]";

    // The reply is the status message with this request's id; market changes
    // and heartbeats that come before it still go to the book, and a late reply
    // to an earlier request is skipped.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(getTiming().marketReadTimeoutMs);
    std::string line;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0 || link.readLine(line, int(left)) != BetfairStreamLink::kData)
            return prefix + ". Response was " + quoted(line, std::string(), std::string());
        BetfairStreamStatus status;
        // Only a status message can be the reply. Any other line, including one that does not
        // parse as a status, goes to the book.
        if (status.fromJsonStreamStatus(line) && status.op == "status") {
            if (status.id != id) continue;
            if (!status.succeeded()) {
                refusal = status;
                return prefix;
            }
            marketSubscribed.fetch_add(1);
            return std::string();
        }
        book.fromJson(line);
    }
}

// On a stop, this clears the stream's running flag and returns true.
bool BetfairMarket::endIfStopped(Stream stream) {
    if (!stopRequested()) return false;
    queueLine(marketMessages, stream == Stream::kMarket
                                  ? " - Shutdown signal received. Terminating market stream."
                                  : " - Shutdown signal received. Terminating order stream.");
    endRun(stream == Stream::kMarket ? marketStreamRunning : orderStreamRunning);
    return true;
}

// Only one reader runs at a time. A second one returns without calling endRun, leaving the flag to
// the thread that set it. Taking the ids clears listChanged, so any id added afterwards causes a
// resubscription.
void BetfairMarket::runMarket() {
    if (marketStreamRunning.exchange(true)) return;  // another market stream thread is alive
    const ThreadMark mark(*this, Stream::kMarket);

    const std::vector<std::string> ids = takeMarketIds();
    if (endIfStopped(Stream::kMarket)) return;
    const BetfairStreamTiming settings = getTiming();
    if (ids.empty()) {
        // No market open yet: look again after a pause, on a fresh thread.
        endRun(marketStreamRunning);
        pauseUnlessStopped(settings.idlePauseMs);
        startMarket();
        return;
    }
    backOff(Stream::kMarket, marketFailCount, marketAntiSpamDelay);
    // A stop during the back-off ends the thread before it connects.
    if (endIfStopped(Stream::kMarket)) return;

    // The run keeps its own copy of the settings and ids, and its link carries the connection.
    const auto run = std::make_shared<BetfairStreamRun>(settings, ids);
    if (connectMarket(run->link, ids)) readMarket(run);
}

bool BetfairMarket::connectMarket(BetfairStreamLink& link, const std::vector<std::string>& ids) {
    std::string code;
    // The interval this connection's image reports replaces the last one's.
    book.marketStreamHeartbeatMs.store(0);
    const std::string failure = openStream(Stream::kMarket, link, ids, code);
    if (!failure.empty()) {
        // A connection failure counts toward the back-off, and its code goes into the loss report.
        failMarket(link, failure, true, false, code);
        return false;
    }
    marketSubscribed.fetch_add(1);
    // Data that came with the subscription's reply counts as the first read.
    if (link.pendingBytes() > 0) {
        marketFailCount.store(0);
        reportFlowing(Stream::kMarket);
    }
    // Once the subscription succeeds, any earlier refusal flag on these markets is cleared.
    acceptMarkets(ids);
    if (!handMarketLines(link)) {
        endRun(marketStreamRunning);
        return false;
    }
    return true;
}

void BetfairMarket::readMarket(const std::shared_ptr<BetfairStreamRun>& run) {
    BetfairStreamLink& link = run->link;
    const BetfairStreamTiming& settings = run->settings;
    for (;;) {
        // Heartbeats keep a live connection from ever being quiet this long.
        const int silentMs =
            silenceLimitMs(settings.marketHeartbeatMs, book.marketStreamHeartbeatMs.load(std::memory_order_relaxed));
        // Each pass goes in this order: stop check, hand-over, open check, silence check, read,
        // then list change.
        if (stopRequested()) {
            endRun(marketStreamRunning);
            return;
        }
        // Every line read so far is handed on: a fresh thread may take over.
        if (handOverStream(Stream::kMarket, run)) return;
        if (!link.isOpen()) {
            failMarket(link, " - " + link.errorText(), true, true);
            return;
        }
        const int64_t quietLeft = silentMs - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - run->heard)
                                                 .count();
        if (quietLeft <= 0) {
            failSilentMarket(link, silentMs);
            return;
        }
        bool stopped = false;
        const int result =
            readUnlessStopped(link, int(std::min<int64_t>(settings.marketReadTimeoutMs, quietLeft)), stopped);
        if (stopped) {
            endRun(marketStreamRunning);
            return;
        }
        if (result == BetfairStreamLink::kOverflow) {
            failMarket(link,
                       " - The market stream sent a line longer than " +
                           std::to_string(settings.maxLineBytes) + " bytes. Connection dropped.",
                       true, true);
            return;
        }
        // Only data moves the last-heard time and resets the failure count. A quiet read goes
        // straight on to the list-change check.
        if (result == BetfairStreamLink::kData) {
            run->heard = std::chrono::steady_clock::now();
            marketFailCount.store(0);
            reportFlowing(Stream::kMarket);
            if (!handMarketLines(link)) {
                endRun(marketStreamRunning);
                return;
            }
        }
        // A false result means the run has already ended, through endRun or failMarket.
        if (listChanged.load() && link.isOpen() &&
            !followListChange(link, run->requestCounter, run->subscribed, run->heard))
            return;
    }
}

// The added ids are the asked ids that were not subscribed before. For subscribed {A,B}, asked
// {A,B,C} and a refusal, only C is given up, and A and B keep flowing if the exchange did not
// close the connection. A failure with no status code, no new ids or a closed connection drops the
// link through failMarket without counting.
bool BetfairMarket::followListChange(BetfairStreamLink& link, int32_t& requestCounter,
                                     std::vector<std::string>& subscribed,
                                     std::chrono::steady_clock::time_point& heard) {
    std::vector<std::string> asked;
    BetfairStreamStatus refusal;
    const std::string refused = resubscribe(link, requestCounter, asked, refusal);
    if (!refused.empty()) {
        // The exchange refused the markets this request added: only they
        // are given up; the ones it sends already keep coming.
        std::vector<std::string> added;
        for (const std::string& id : asked)
            if (std::find(subscribed.begin(), subscribed.end(), id) == subscribed.end()) added.push_back(id);
        const bool refusedByExchange = !refusal.statusCode.empty();
        if (refusedByExchange && !added.empty()) {
            refuseMarkets(added, refusal);
            if (!refusal.connectionClosed && link.isOpen()) {
                queueLine(marketMessages, refused);
                // The time spent waiting for the reply is not counted as silence.
                heard = std::chrono::steady_clock::now();
                if (!handMarketLines(link)) {
                    endRun(marketStreamRunning);
                    return false;
                }
                return true;
            }
        }
        failMarket(
            link, refused, false, true,
            refusedByExchange ? quoted(refusal.errorCode, std::string(), std::string()) : std::string());
        return false;
    }
    // The markets now carried become the base for the next comparison.
    subscribed = asked;
    acceptMarkets(asked);
    if (vornLog::enabled(vornLog::Level::kInfo))
        vornLog::untrustedLine(vornLog::Level::kInfo,
                               "The market stream now carries markets [" + idListText(asked) + "].");
    heard = std::chrono::steady_clock::now();
    if (!handMarketLines(link)) {
        endRun(marketStreamRunning);
        return false;
    }
    return true;
}
