// The order stream thread: one connection with one order subscription, read
// with a long time-out, and the reconnection that brings a fresh image of the
// customer's orders.
#include "exchange/client/BetfairNG.h"
#include "foundation/vornThread.h"
#include "trading/market/BetfairMarket.h"
#include "trading/market/BetfairStreamLink.h"

namespace {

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
    if (!vornStartThread("qln-ostream", [holder] { holder->runStreamThread(Stream::kOrder); }))
        queueLine(marketMessages, " - Quillon could not start a thread for the order stream.");
}

void BetfairMarket::restartOrders(BetfairStreamLink& link, bool incident, bool clearError, const char* line) {
    link.drop();
    if (clearError) link.clearError();
    endRun(orderStreamRunning);
    if (incident) {
        if (std::shared_ptr<BetfairNG> exchange = streamClient())
            exchange->notifyIncident("_ORDERSTREAMFAIL_");
    }
    startOrders();
    if (line) queueLine(marketMessages, line);
}

BetfairMarket::Handed BetfairMarket::handOrderLines(BetfairStreamLink& link) {
    std::string line;
    while (link.nextLine(line)) {
        if (stopRequested()) return Handed::kStopped;
        book.fromJsonOrders(line);
        // A fresh image is wanted: the lines still waiting belong to the old one.
        if (orderRefreshWanted.exchange(false)) return Handed::kRefresh;
    }
    return Handed::kAll;
}

void BetfairMarket::runOrders() {
    if (orderStreamRunning.exchange(true)) return;  // another order stream thread is alive
    struct Mark {
        BetfairMarket& holder;
        explicit Mark(BetfairMarket& h) : holder(h) { holder.markStreamThread(Stream::kOrder); }
        ~Mark() { holder.unmarkStreamThread(); }
    } mark(*this);

    if (stopRequested()) {
        queueLine(marketMessages, " - Shutdown signal received. Terminating order stream.");
        endRun(orderStreamRunning);
        return;
    }
    backOff(Stream::kOrder, orderFailCount, orderAntiSpamDelay);
    // A stop during the back-off ends the thread before it connects.
    if (stopRequested()) {
        queueLine(marketMessages, " - Shutdown signal received. Terminating order stream.");
        endRun(orderStreamRunning);
        return;
    }

    const BetfairStreamTiming settings = getTiming();
    BetfairStreamLink link(settings.maxLineBytes);
    const std::string failure = openStream(Stream::kOrder, link, std::vector<std::string>());
    if (!failure.empty()) {
        orderFailCount.fetch_add(1);
        link.drop();
        endRun(orderStreamRunning);
        if (std::shared_ptr<BetfairNG> exchange = streamClient())
            exchange->notifyIncident("_ORDERSTREAMFAIL_");
        startOrders();
        queueLine(orderMessages, failure);
        return;
    }
    orderSubscribed.fetch_add(1);
    // Data that came with the subscription's reply counts as the first read.
    if (link.pendingBytes() > 0) orderFailCount.store(0);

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
        if (!link.isOpen()) {
            orderFailCount.fetch_add(1);
            if (stopRequested()) continue;  // the session ended: the next check ends the thread
            restartOrders(link, true, false, kNothingRead);
            return;
        }
        // A stop is noticed within a slice of the long wait, not at its end.
        bool stopped = false;
        const int result = readUnlessStopped(link, settings.orderReadTimeoutMs, stopped);
        if (stopped) {
            endRun(orderStreamRunning);
            return;
        }
        if (result == BetfairStreamLink::kData) {
            orderFailCount.store(0);
            handed = handOrderLines(link);
            continue;
        }
        if (result == BetfairStreamLink::kOverflow) {
            orderFailCount.fetch_add(1);
            link.drop();
            link.clearError();
            endRun(orderStreamRunning);
            if (std::shared_ptr<BetfairNG> exchange = streamClient())
                exchange->notifyIncident("_ORDERSTREAMFAIL_");
            startOrders();
            queueLine(marketMessages, " - The order stream sent a line longer than " +
                                          std::to_string(settings.maxLineBytes) +
                                          " bytes. Connection dropped.");
            return;
        }
        // Nothing came for the whole time-out, or the connection was dropped.
        if (std::shared_ptr<BetfairNG> exchange = streamClient())
            exchange->notifyIncident("_ORDERSTREAMFAIL_");
        orderFailCount.fetch_add(1);
        if (!link.isOpen()) {
            restartOrders(link, false, true, nullptr);
            return;
        }
        if (stopRequested()) continue;
        restartOrders(link, false, false, kNothingRead);
        return;
    }
}
