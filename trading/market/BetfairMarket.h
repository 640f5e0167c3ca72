// BetfairMarket: one class with two roles.
//
// An open market (a non-empty exchange id such as "1.234"): its market book
// (embedded), a loaded flag, the pages' settings text for the market, and the
// catalogue loader `loadMarket`, which reads the market's listMarketCatalogue
// entry into the book and its runners.
//
// The stream holder (built with an empty id; the exchange client keeps one as
// BetfairNG::streamMarket): owns the subscription list and runs the two stream
// clients of the exchange's stream interface, the market stream (prices and
// definitions of the listed markets) and the order stream (the customer's
// orders). Each stream is a chain of runs, one alive at a time: a run
// connects, authenticates, subscribes and reads until it is stopped or fails;
// after a failure it hands over to a fresh run, which first waits a back-off of
// one second more per consecutive failure, at most 15 seconds. A stream's runs
// follow one another on one detached thread: the run that hands over returns
// and its thread starts the fresh run. Only a start from outside (the login's
// startMarketStream / startOrdersStream) starts a thread, and that thread ends
// at once while another run of its stream is alive. (A thread per reconnect
// brought a fresh stack and allocator arena each time, and the process's
// resident memory crept up with every dropped connection.) A start the system
// had no thread for (its process limit reached) is said as the stream's loss
// and tried again at each turn of the client's loop (startStreamsNoThreadTook)
// until a thread takes it or the streams are stopped.
// Every line received is handed to the holder's own book (fromJson /
// fromJsonOrders), which routes it to the open markets through the exchange
// client.
//
// The class is one object split over sources by job:
//   BetfairMarket.cpp             market object, catalogue load, settings,
//                                 meta and delta entry points, diagnostics
//   BetfairMarketStream.cpp       stream holder, shared stream set-up, market stream
//   BetfairMarketOrderStream.cpp  order stream
// The connection itself is BetfairStreamLink; the set-up replies are
// BetfairStreamConnection and BetfairStreamStatus.
//
// Ownership and lifetime: market objects are held by std::shared_ptr; streams
// run only on an object made by create(). Every stream thread holds the holder
// by its own shared_ptr, so the holder outlives its stream threads however long
// a thread stays blocked in a connect, a read or a back-off; the exchange
// client may drop its hold at any time. The holder reaches its client through
// a weak reference (setClient; BetfairNG::create sets it), locked only for each
// check and call and never across a blocking read, so a stream thread never
// keeps a replaced client alive and stops once the client is gone. A market
// object without a client link uses BetfairExchangeSeam::instance() for its catalogue call.
//
// Silence: each subscription asks for a heartbeat every marketHeartbeatMs /
// orderHeartbeatMs, and the exchange reports the interval it grants in its
// image ("heartbeatMs"); the longer of the two counts. A connection that brings
// no byte (data or heartbeat) for kSilentHeartbeats intervals is half-open or
// stuck, so the thread treats it as failed (the loss report, the incident, the
// back-off) and the fresh connection subscribes again and brings a fresh image.
//
// Liveness (BetfairStreamHealth, one per stream): every loss of a stream
// (dropped, refused, silent, cut off) makes its data not live and writes an
// orange record with the reason, and the exchange's error code when it gave
// one, to the client's message log; the first data after it is logged in
// green. A lasting refusal retried at each back-off is logged once. The pages
// read it in each market's delta (asJsonDelta: "pricesLive", "ordersLive",
// "liveWarning"). A market change message with a "status" (503: the
// exchange's data may be delayed) also makes prices not live until a change
// message without it.
//
// A refused resubscription (the list grew on an open connection) refuses only
// the markets it added: they leave the subscription list and are marked
// refused (their deltas say so, the message log names them and the error),
// and the markets subscribed before keep their prices; the connection is kept
// unless the exchange closed it. Opening a refused market again retries it.
//
// Stopping: a thread ends at its next check when stopStream() was called, its
// client is shutting down or gone, or the session token is empty. stopStream
// also cuts short the back-off and the idle pause, and a waiting read looks for
// a stop every stopCheckMs; only a connect or TLS handshake in progress runs to
// its time-out. The client's destructor calls stopStream and then
// waitForStreamsToEnd for a bounded time.
//
// Locks: `marketIdsLock` (subscription list), `messagesLock` (diagnostic
// queues) and the small mutexes of the settings text, the client link and the
// time settings are each held alone, never across a network call or a call
// into the book. Flags and counters are atomics. The book's own locks are
// taken by the book.
//
// Secrets: the application key and the session token go only into the
// authentication request; no diagnostic line, error text or output shows them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/VORNMutex.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/market/BetfairStreamHealth.h"

class BetfairExchangeSeam;
class VORNAbort;
class BetfairStreamLink;
struct BetfairStreamRun;
struct BetfairStreamStatus;

// The durations of a market object's waits and of its stream connections.
// Tests shorten them through setTiming; the defaults are the production values.
struct BetfairStreamTiming {
    int backoffSecondMs = 1000;       // one second of the reconnect back-off
    int idlePauseMs = 500;            // market stream's pause while the list is empty
    int setupTimeoutMs = 60000;       // connect, and each set-up reply
    int marketReadTimeoutMs = 2000;   // each read of the market stream
    int marketHeartbeatMs = 500;      // heartbeat interval the market subscription asks for
    int orderReadTimeoutMs = 60000;   // longest single read of the order stream
    int orderHeartbeatMs = 500;       // heartbeat interval the order subscription asks for
    int stopWaitPauseMs = 500;        // one pause of waitForStreamsToEnd
    int stopCheckMs = 250;            // a waiting read looks for a stop this often
    int openWaitMs = 3000;            // an open's wait for the answer to its subscription
    size_t maxLineBytes = 64u << 20;  // longest line a stream takes
    int handOverMs = 60000;           // a thread reads one connection this long, then a fresh one takes it
};

class BetfairMarket {
public:
    // Longest reconnect wait, in seconds of the back-off.
    static constexpr int kMaxBackoffSeconds = 15;
    // Heartbeat intervals without a byte after which a stream counts its
    // connection as failed.
    static constexpr int kSilentHeartbeats = 3;
    // Longest heartbeat interval an exchange report is believed up to.
    static constexpr int kMaxHeartbeatMs = 60000;
    // Lines kept in each diagnostic queue; older ones are dropped.
    static constexpr size_t kMaxQueuedLines = 1000;
    // The waiting reply of asJsonMeta.
    static constexpr const char* kWaitingMeta =
        "{ \"respCode\": -1001, \"respMsg\": \"Waiting for market to finish loading.\" }";

    // ---- market object (BetfairMarket.cpp) ---------------------------------------

    // A market object held by a shared_ptr (needed for the streams).
    static std::shared_ptr<BetfairMarket> create(int connectionSlot, const std::string& marketId);
    // An empty book, empty settings, not loaded, streams idle; starts nothing.
    BetfairMarket(int connectionSlot, const std::string& marketId);
    // Frees the book and the queues; waits for no thread (stream threads hold
    // their own reference, so the holder is never destroyed under them).
    ~BetfairMarket();
    BetfairMarket(const BetfairMarket&) = delete;
    BetfairMarket& operator=(const BetfairMarket&) = delete;

    // The exchange client this object works for (held weakly).
    void setClient(const std::shared_ptr<BetfairExchangeSeam>& client);

    // The embedded book: never null, valid as long as this object.
    BetfairMarketBook* getMarketBook() { return &book; }
    // The exchange form of the id; empty for the stream holder.
    const std::string& getMarketId() const { return marketId; }
    int getConnectionSlot() const { return connectionSlot; }

    // Loads the catalogue with listMarketCatalogue into the book: 0 loaded,
    // -1 no fresh session, -2 no request object, -3 transport failure, -4 empty
    // or unreadable reply, -5 the id is not an exchange market id (nothing
    // sent), -6 no runner list, BetfairMarketBook::kSeveralLines a selection on
    // several handicap lines (not shown: see fromJsonCatalogue). Failures queue a
    // diagnostic line; -3, -4 and -6 also report "_OPENFAIL_". Blocks for the
    // call (5 s an attempt), which ends by `deadline` when one is set (a
    // failure then is -3); any thread.
    int loadMarket(std::chrono::steady_clock::time_point deadline = {});
    bool isLoaded() const { return loaded.load(); }
    // Marks the market loaded: its book holds its runners (loadMarket's success,
    // or a book a test or a replayed capture filled without the catalogue call).
    // Any thread.
    void markLoaded();

    // The pages' settings text for this market.
    std::string settings();
    void settings(const std::string& text);

    // The book's meta JSON once loaded, else kWaitingMeta at once: it never
    // waits for the load (the gateway's loop answers the pages' meta poll).
    std::string asJsonMeta();
    // The book's delta JSON of a poll by `poller` (BetfairMarketBook), at
    // once, with the members that tell the page whether its prices and orders
    // are live (see Liveness) before its end.
    std::string asJsonDelta(DeltaPoller poller = DeltaPoller());
    // This market's subscription was refused by the exchange (see above).
    bool isSubscriptionRefused() const { return subscriptionRefused.load(); }
    // Waits up to `timeoutMs` until the market's first image has arrived or its
    // subscription was refused, or `abort` (when given) is aborted; any thread
    // but a stream thread.
    void waitForSubscriptionAnswer(int timeoutMs, const VORNAbort* abort = nullptr);

    // Appends one text to the market's diagnostic queue (nothing displays it).
    void logMarketError(const std::string& text);
    // Copies of the diagnostic queues.
    std::vector<std::string> marketMessageLines();
    std::vector<std::string> orderMessageLines();

    void setTiming(const BetfairStreamTiming& timing);
    BetfairStreamTiming getTiming() const;

    // ---- stream holder (BetfairMarketStream.cpp) ----------------------------------

    // Zeroes both streams' failure counts and waits, clears the stop flag and
    // starts a market stream thread (which ends at once when one is alive).
    void startMarketStream();
    // Starts a fresh market stream run: on the calling thread once its run has
    // returned when called by the market stream's own thread (a hand-over),
    // else on a new thread.
    void startMarket();
    // One market stream run (connect, subscribe, read until stopped or failed).
    void runMarket();
    // Both streams end at their next check; wakes a back-off or idle pause.
    void stopStream();
    // Starts again each stream whose start found no thread, unless the streams
    // were stopped since. The client's loop calls it each turn; any thread.
    void startStreamsNoThreadTook();
    // Adds an exchange market id ("x" read as ".") to the subscription list and
    // flags a resubscription; an id already listed, or one that is not digits
    // "." digits, changes nothing.
    void addMarket(std::string id);
    // Asks the order stream for a fresh image: it reconnects after the next line.
    void requestOrderRefresh();
    // The two streams' current reconnect waits added (seconds).
    int32_t getAntiSpamDelay();
    // Zeroes both failure counts and waits; always true.
    bool resetAntiSpamDelay();
    // Waits while a stream thread (other than the calling one) still runs, for
    // at most `maxPauses` pauses; true when none runs any more.
    bool waitForStreamsToEnd(int maxPauses);

    bool isMarketStreamRunning() const { return marketStreamRunning.load(); }
    bool isOrderStreamRunning() const { return orderStreamRunning.load(); }
    bool isStopRequested() const { return stopStreams.load(); }
    bool isListChanged() const { return listChanged.load(); }
    bool isOrderRefreshWanted() const { return orderRefreshWanted.load(); }
    int32_t getMarketFailCount() const { return marketFailCount.load(); }
    int32_t getOrderFailCount() const { return orderFailCount.load(); }
    int32_t getMarketAntiSpamDelay() const { return marketAntiSpamDelay.load(); }
    int32_t getOrderAntiSpamDelay() const { return orderAntiSpamDelay.load(); }
    // Stream thread runs started so far (the record of the newest handle): one
    // per startMarket / startOrders.
    uint64_t marketThreadsStarted() const { return marketThreads.load(); }
    uint64_t orderThreadsStarted() const { return orderThreads.load(); }
    // System threads started for each stream so far.
    uint64_t marketWorkersStarted() const { return marketWorkers.load(); }
    uint64_t orderWorkersStarted() const { return orderWorkers.load(); }
    // Successful subscriptions (new connections and resubscriptions) so far.
    uint64_t marketSubscriptions() const { return marketSubscribed.load(); }
    uint64_t orderSubscriptions() const { return orderSubscribed.load(); }
    // A copy of the subscription list.
    std::vector<std::string> subscribedMarketIds();

    // The requests the streams send (without CR LF).
    static std::string authenticationRequest(const std::string& appKey, const std::string& session);
    static std::string marketSubscriptionRequest(int32_t id, const std::vector<std::string>& ids,
                                                 int heartbeatMs = 500);
    static std::string orderSubscriptionRequest(int heartbeatMs = 500);
    // The silence limit for a requested and an exchange-reported heartbeat
    // interval (0 when none was reported).
    static int silenceLimitMs(int requestedMs, int reportedMs);

    // Whether each stream's data is live now (see Liveness).
    bool isMarketStreamLive() const { return marketHealth.isLive(); }
    bool isOrderStreamLive() const { return orderHealth.isLive(); }
    // The ids joined by "," without quotes or blanks (the diagnostic form).
    static std::string idListText(const std::vector<std::string>& ids);

    // ---- order stream (BetfairMarketOrderStream.cpp) -----------------------------

    // As startMarketStream, for the order stream.
    void startOrdersStream();
    // As startMarket, for the order stream.
    void startOrders();
    // One order stream run.
    void runOrders();

private:
    enum class Stream { kMarket, kOrder };
    // What handing the waiting order lines on ended with.
    enum class Handed { kAll, kStopped, kRefresh };

    // The client of the catalogue call: the linked one (null when it is gone),
    // or, for an object never linked, BetfairExchangeSeam::instance().
    std::shared_ptr<BetfairExchangeSeam> client();
    // The client of the streams: the linked one only (null when gone or never linked).
    std::shared_ptr<BetfairExchangeSeam> streamClient();
    // The stop test: stop flag, client gone or shutting down, no session token.
    bool stopRequested();
    // A diagnostic line: now, then `text` (which begins " - "), into a queue.
    void queueLine(std::deque<std::string>& queue, const std::string& text);
    // Sleeps `ms` unless a stop is requested first; false when stopped.
    bool pauseUnlessStopped(int ms);
    // Clears a running flag and wakes waitForStreamsToEnd.
    void endRun(std::atomic<bool>& running);
    // Marks the calling thread as running one of this holder's streams.
    void markStreamThread(Stream stream);
    void unmarkStreamThread();
    // markStreamThread for the scope of a run.
    class ThreadMark {
    public:
        ThreadMark(BetfairMarket& holder, Stream stream) : holder(holder) { holder.markStreamThread(stream); }
        ~ThreadMark() { holder.unmarkStreamThread(); }
        ThreadMark(const ThreadMark&) = delete;
        ThreadMark& operator=(const ThreadMark&) = delete;

    private:
        BetfairMarket& holder;
    };
    // On a stop: the shutdown line, the run of `stream` ended; true. Else false.
    bool endIfStopped(Stream stream);
    // Called by startMarket / startOrders: true when the calling thread is this
    // holder's thread of `stream`, which then starts the fresh run itself once
    // the current run has returned, instead of a new thread starting it.
    bool runAgainOnThisThread(Stream stream);
    // Body of a stream thread: reads `carried` on when given (a connection
    // handed over by the thread before), then runs runMarket or runOrders for
    // as long as each run hands over to a fresh one.
    void runStreamThread(Stream stream, std::shared_ptr<BetfairStreamRun> carried = nullptr);
    // Past its handOverMs on this thread, starts a fresh thread that reads
    // `run` on (vornStartNewThread, so it starts with an empty allocator
    // cache). True when it started: the caller returns at once and no longer
    // touches the run. False (none due, or none could start): read on.
    bool handOverStream(Stream stream, const std::shared_ptr<BetfairStreamRun>& run);
    // The back-off of a fresh thread (count and wait of its stream).
    void backOff(Stream stream, std::atomic<int32_t>& failCount, std::atomic<int32_t>& delay);
    // Connects, reads the connection message, authenticates and subscribes
    // (market: with `ids`; order: orderAccount set to the account of the
    // session it authenticates with). Empty on success, else the failure's line text.
    // `code` gets the exchange's error code when it refused.
    std::string openStream(Stream stream, BetfairStreamLink& link, const std::vector<std::string>& ids,
                           std::string& code);
    // The ids to subscribe to now; clears listChanged under the list's lock.
    std::vector<std::string> takeMarketIds();
    void zeroCounters();
    // The steps of a market stream run after its back-off: connect and hand
    // on the subscription's image (false when that ended the run), then read
    // until the run ends, resubscribing when the list changed.
    bool connectMarket(BetfairStreamLink& link, const std::vector<std::string>& ids);
    void readMarket(const std::shared_ptr<BetfairStreamRun>& run);
    // A resubscription on the open connection for the list as it is now, its
    // refusal handled (`subscribed`: the markets the exchange sends; `heard`:
    // when the connection last brought data); false when the run ended.
    bool followListChange(BetfairStreamLink& link, int32_t& requestCounter,
                          std::vector<std::string>& subscribed, std::chrono::steady_clock::time_point& heard);
    // The silent market connection: its message-log record, then the failure procedure.
    void failSilentMarket(BetfairStreamLink& link, int silentMs);
    // Failure procedure of the market stream thread; `code` is the exchange's
    // error code when it refused; `lossText` replaces the message-log text made
    // from `line` and `code`.
    void failMarket(BetfairStreamLink& link, const std::string& line, bool counts, bool clearError,
                    const std::string& code = std::string(), const std::string& lossText = std::string());
    // Resubscription on an open market connection with the list as it is now
    // (`asked`); empty or the failure's line. `refusal` holds the exchange's
    // status when it answered with a failure (statusCode empty otherwise).
    std::string resubscribe(BetfairStreamLink& link, int32_t& requestCounter, std::vector<std::string>& asked,
                            BetfairStreamStatus& refusal);
    // Takes `ids` off the subscription list, marks their markets refused and
    // logs the exchange's refusal.
    void refuseMarkets(const std::vector<std::string>& ids, const BetfairStreamStatus& refusal);
    // Clears the refused mark of the markets of `ids` (they are subscribed).
    void acceptMarkets(const std::vector<std::string>& ids);
    // A loss of `stream`: not live, and `text` in the message log when it is news.
    void reportLoss(Stream stream, const std::string& text);
    // Data arrived on `stream`: live, logged when it ends a reported loss.
    void reportFlowing(Stream stream) {
        if ((stream == Stream::kMarket ? marketHealth : orderHealth).flowing()) reportRestored(stream);
    }
    void reportRestored(Stream stream);
    // Logs a change of the market stream's "status" (delayed data) as the book
    // read it; the market thread calls it after each batch of lines.
    void reportMarketDataStale(bool stale);
    // The order connection's failure procedure: the loss report (`lossText`),
    // count, drop, incident, fresh run and `line` (when given) in marketMessages.
    void failOrders(BetfairStreamLink& link, const std::string& lossText, const char* line, bool clearError);
    // The reason of a diagnostic line (" - " and the text) for the message log,
    // with the exchange's error code when it gave one.
    static std::string lossReason(const std::string& line, const std::string& code);
    // One read of up to `timeoutMs` in slices of stopCheckMs, so a stop is seen
    // within a slice; `stopped` tells a stop from a quiet connection.
    int readUnlessStopped(BetfairStreamLink& link, int timeoutMs, bool& stopped);
    // Hands every complete line to the book; false when a stop ended the hand-over.
    bool handMarketLines(BetfairStreamLink& link);
    // Hands the complete order lines to the book, up to a stop or a wanted refresh.
    Handed handOrderLines(BetfairStreamLink& link);
    // Drops the order connection and hands over to a fresh order stream thread,
    // with the incident and a line in marketMessages when given.
    void restartOrders(BetfairStreamLink& link, bool incident, bool clearError, const char* line);
    // The steps of an order stream run after its back-off, as the market
    // stream's: connect (false when that failed), then read until the run ends.
    bool connectOrders(BetfairStreamLink& link);
    void readOrders(const std::shared_ptr<BetfairStreamRun>& run);
    // The silent order connection: its message-log record, then the failure procedure.
    void failSilentOrders(BetfairStreamLink& link, int silentMs);

    // ---- market side ----
    std::atomic<bool> loaded{false};
    std::atomic<bool> subscriptionRefused{false};
    const int32_t connectionSlot;
    const std::string marketId;
    BetfairMarketBook book;

    // ---- stream side ----
    std::atomic<bool> marketStreamRunning{false};
    std::atomic<bool> orderStreamRunning{false};
    std::atomic<bool> orderRefreshWanted{false};
    // The account whose session the order connection authenticated with, which
    // its lines carry to the book: written as it authenticates, read as its
    // lines are handed over, by the one order run at a time (orderStreamRunning).
    std::string orderAccount;
    VORNRecursiveMutex messagesLock;
    std::deque<std::string> marketMessages;
    std::deque<std::string> orderMessages;
    std::atomic<uint64_t> marketThreads{0};
    std::atomic<uint64_t> orderThreads{0};
    std::atomic<uint64_t> marketWorkers{0};
    std::atomic<uint64_t> orderWorkers{0};
    std::atomic<bool> listChanged{false};
    std::vector<std::string> marketIds;
    VORNRecursiveMutex marketIdsLock;
    std::atomic<int32_t> orderFailCount{0};
    std::atomic<int32_t> marketFailCount{0};
    std::atomic<int32_t> marketAntiSpamDelay{0};
    std::atomic<int32_t> orderAntiSpamDelay{0};
    std::atomic<bool> stopStreams{false};
    // A stream's start found no thread: the client's loop tries it again.
    std::atomic<bool> marketNoThread{false};
    std::atomic<bool> orderNoThread{false};
    std::atomic<uint64_t> marketSubscribed{0};
    std::atomic<uint64_t> orderSubscribed{0};
    // The book's delayed-data flag as last logged (market stream thread).
    std::atomic<bool> marketStaleReported{false};
    BetfairStreamHealth marketHealth;
    BetfairStreamHealth orderHealth;

    std::mutex settingsMutex;
    std::string settingsText;

    std::weak_ptr<BetfairMarket> self;
    std::mutex clientMutex;
    std::weak_ptr<BetfairExchangeSeam> owner;
    bool ownerSet = false;
    mutable std::mutex timingMutex;
    BetfairStreamTiming timing;
    // Wakes pauses on a stop, the end wait on a cleared running flag and an
    // opening's wait for its subscription's answer.
    std::mutex waitMutex;
    std::condition_variable waitChanged;
};
