// The order stream thread: one connection with one order subscription, failed
// after three heartbeat intervals of silence like the market stream, and the
// reconnection that brings a fresh image of the customer's orders.
#include <algorithm>
#include <chrono>

#include "exchange/client/BetfairExchangeSeam.h"
#include "foundation/vornThread.h"
#include "trading/market/BetfairMarket.h"
#include "trading/market/BetfairStreamLink.h"
#include "trading/market/BetfairStreamRun.h"

namespace {

// The message-log text of a lost order stream, for the reason given.
std::string orderLoss(const std::string& reason) {
    return "Orders are not live: " + reason +
           " Positions and unmatched bets may be out of date until Quillon has reconnected to Betfair's order "
           "stream.";
}

const char* const kNothingRead =
    " - The order stream from Betfair indicated that there was data available to read but none was found. "
    "Quillon has restarted the order stream.";

}  // namespace

void BetfairMarket::startOrdersStream() {
    zeroCounters();
    stopStreams.store(false);
    startOrders();
}

void BetfairMarket::startOrders() {
    std::shared_ptr<BetfairMarket> holder = self.lock();
    if (!holder) return;  // not made by create(): no thread may hold it
    orderThreads.fetch_add(1);
    if (runAgainOnThisThread(Stream::kOrder)) return;
    orderWorkers.fetch_add(1);
    // A thread of its own that ends with the stream (a parked one only when
    // none can start): one that parked after reading all day would keep its
    // allocator cache for the next short job.
    const auto body = [holder] { holder->runStreamThread(Stream::kOrder); };
    if (vornStartNewThread("qln-ostream", body) || vornStartThread("qln-ostream", body)) return;
    orderNoThread.store(true);
    reportLoss(Stream::kOrder,
               "Orders may be out of date: Quillon could not start a thread for Betfair's order stream (the "
               "system's limit of processes and threads, ulimit -u, is reached). It tries again each second.");
    queueLine(marketMessages, " - Quillon could not start a thread for the order stream.");
}

void BetfairMarket::failOrders(BetfairStreamLink& link, const std::string& lossText, const char* line,
                               bool clearError) {
    reportLoss(Stream::kOrder, lossText);
    orderFailCount.fetch_add(1);
    restartOrders(link, true, clearError, line);
}

void BetfairMarket::restartOrders(BetfairStreamLink& link, bool incident, bool clearError, const char* line) {
    link.drop();
    if (clearError) link.clearError();
    endRun(orderStreamRunning);
    if (incident) {
        if (std::shared_ptr<BetfairExchangeSeam> exchange = streamClient())
            exchange->notifyIncident("_ORDERSTREAMFAIL_");
    }
    startOrders();
    if (line) queueLine(marketMessages, line);
}

BetfairMarket::Handed BetfairMarket::handOrderLines(BetfairStreamLink& link) {
    std::string line;
    while (link.nextLine(line)) {
        if (stopRequested()) return Handed::kStopped;
        book.fromJsonOrders(line, orderAccount);
        // A fresh image is wanted: the lines still waiting belong to the old one.
        if (orderRefreshWanted.exchange(false)) return Handed::kRefresh;
    }
    return Handed::kAll;
}

void BetfairMarket::runOrders() {
    if (orderStreamRunning.exchange(true)) return;  // another order stream thread is alive
    const ThreadMark mark(*this, Stream::kOrder);

    if (endIfStopped(Stream::kOrder)) return;
    backOff(Stream::kOrder, orderFailCount, orderAntiSpamDelay);
    // A stop during the back-off ends the thread before it connects.
    if (endIfStopped(Stream::kOrder)) return;

    const auto run = std::make_shared<BetfairStreamRun>(getTiming(), std::vector<std::string>());
    if (connectOrders(run->link)) readOrders(run);
}

bool BetfairMarket::connectOrders(BetfairStreamLink& link) {
    std::string code;
    // The interval this connection's image reports replaces the last one's.
    book.orderStreamHeartbeatMs.store(0);
    const std::string failure = openStream(Stream::kOrder, link, std::vector<std::string>(), code);
    if (!failure.empty()) {
        reportLoss(Stream::kOrder, orderLoss(lossReason(failure, code)));
        orderFailCount.fetch_add(1);
        link.drop();
        endRun(orderStreamRunning);
        if (std::shared_ptr<BetfairExchangeSeam> exchange = streamClient())
            exchange->notifyIncident("_ORDERSTREAMFAIL_");
        startOrders();
        queueLine(orderMessages, failure);
        return false;
    }
    orderSubscribed.fetch_add(1);
    // Data that came with the subscription's reply counts as the first read.
    if (link.pendingBytes() > 0) {
        orderFailCount.store(0);
        reportFlowing(Stream::kOrder);
    }
    return true;
}

void BetfairMarket::failSilentOrders(BetfairStreamLink& link, int silentMs) {
    const std::string seconds = std::to_string(silentMs / 1000) + "." + std::to_string(silentMs % 1000 / 100);
    const std::string line =
        " - The order stream was silent for " + seconds + " seconds. Connection dropped.";
    failOrders(link,
               "Betfair's order stream sent nothing for " + seconds +
                   " seconds. Positions and unmatched bets may be out of date until Quillon has reconnected.",
               line.c_str(), true);
}

void BetfairMarket::readOrders(const std::shared_ptr<BetfairStreamRun>& run) {
    BetfairStreamLink& link = run->link;
    const BetfairStreamTiming& settings = run->settings;
    auto& heard = run->heard;
    // The subscription's image may have come with its reply.
    Handed handed = handOrderLines(link);
    for (;;) {
        if (handed == Handed::kStopped) {
            endRun(orderStreamRunning);
            return;
        }
        if (handed == Handed::kRefresh) {
            // Not a failure: the fresh thread connects at once, with no incident.
            restartOrders(link, false, true, nullptr);
            return;
        }
        if (stopRequested()) {
            endRun(orderStreamRunning);
            return;
        }
        // Every line read so far is handed on: a fresh thread may take over.
        if (handed == Handed::kAll && handOverStream(Stream::kOrder, run)) return;
        if (!link.isOpen()) {
            if (stopRequested()) continue;  // the session ended: the next check ends the thread
            failOrders(link, orderLoss(lossReason(kNothingRead, std::string())), kNothingRead, false);
            return;
        }
        // Heartbeats keep a live connection from ever being quiet this long.
        const int silentMs =
            silenceLimitMs(settings.orderHeartbeatMs, book.orderStreamHeartbeatMs.load(std::memory_order_relaxed));
        const int64_t quietLeft = silentMs - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - heard)
                                                 .count();
        if (quietLeft <= 0) {
            failSilentOrders(link, silentMs);
            return;
        }
        // A stop is noticed within a slice of the wait, not at its end.
        bool stopped = false;
        const int result = readUnlessStopped(
            link, int(std::min<int64_t>(std::max(settings.orderReadTimeoutMs, 1), quietLeft)), stopped);
        if (stopped) {
            endRun(orderStreamRunning);
            return;
        }
        if (result == BetfairStreamLink::kData) {
            heard = std::chrono::steady_clock::now();
            orderFailCount.store(0);
            reportFlowing(Stream::kOrder);
            handed = handOrderLines(link);
            continue;
        }
        if (result == BetfairStreamLink::kOverflow) {
            const std::string line = " - The order stream sent a line longer than " +
                                     std::to_string(settings.maxLineBytes) + " bytes. Connection dropped.";
            failOrders(link, orderLoss(lossReason(line, std::string())), line.c_str(), true);
            return;
        }
        // The connection was dropped: a failure without a line.
        if (!link.isOpen()) {
            if (stopRequested()) continue;
            failOrders(link, orderLoss(link.errorText()), nullptr, true);
            return;
        }
        // A quiet read within the silence limit: read on.
    }
}
