// The exchange client object: creation on first use, replacement after a logout,
// destruction, the background loop and its polls, request objects, and the
// seam entries that are not a call of their own (ledger, messages, restrictions).
#include "exchange/client/BetfairNG.h"

#include <functional>
#include <limits>
#include <mutex>
#include <new>

#include "exchange/model/BetfairExchangeRate.h"
#include "foundation/vornAllocator.h"
#include "foundation/vornClock.h"
#include "foundation/vornConfig.h"
#include "foundation/vornDate.h"
#include "foundation/vornHTTPRequest.h"
#include "foundation/vornJobThread.h"
#include "foundation/vornText.h"
#include "foundation/vornThread.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"
#include "trading/ledger/BetfairLedger.h"
#include "trading/market/BetfairMarket.h"

namespace {

// Seconds between two funds polls and between two orders polls of the loop.
constexpr int64_t kFundsPollSeconds = 11;

// The process-wide holder of the current client. Never destroyed, so threads
// that still run while the process exits find it intact.
struct ClientHolder {
    std::mutex mutex;
    std::shared_ptr<BetfairNG> client;
};

ClientHolder& holder() {
    static ClientHolder* clients = new ClientHolder();
    return *clients;
}

}  // namespace

// ---- the process-wide client ----------------------------------------------------

std::shared_ptr<BetfairNG> BetfairNG::create() {
    // The client builds the large documents that come and go all day.
    vornAllocator::keepResidentWithHeap();
    std::shared_ptr<BetfairNG> client(new (std::nothrow) BetfairNG());
    if (client) client->self = client;
    // The stream holder reaches its client through this link (held weakly).
    if (client && client->streamMarket) client->streamMarket->setClient(client);
    // The runners' automation places and cancels through the order ledger.
    BetfairLedger::installOrderOperations();
    return client;
}

std::shared_ptr<BetfairNG> BetfairNG::instance() {
    std::shared_ptr<BetfairNG> client;
    {
        ClientHolder& clients = holder();
        std::lock_guard<std::mutex> guard(clients.mutex);
        if (!clients.client) clients.client = create();
        client = clients.client;
    }
    // One starting loop thread at a time: callers arriving while it starts (every
    // page request calls here) start none; and none without a session, where the
    // loop would end at once: a logged-out client's page requests (the polls
    // included) wake no thread. The first call after a login starts it.
    if (client && !client->loopRunning.load() && client->runCondition() &&
        !client->loopStarting.exchange(true)) {
        // A loop that started between the two tests above has set loopRunning
        // before it cleared loopStarting: it is running, start no other.
        if (client->loopRunning.load()) {
            client->loopStarting.store(false);
            return client;
        }
        // The loop holds the client only for the length of each turn, so a
        // replaced client is freed as soon as its last poll is done.
        std::weak_ptr<BetfairNG> weak = client;
        if (vornStartThread("qln-loop", [weak] { runLoop(weak); }))
            client->loopStarts.fetch_add(1);
        else
            client->loopStarting.store(false);
    }
    return client;
}

std::shared_ptr<BetfairNG> BetfairNG::current() {
    ClientHolder& clients = holder();
    std::lock_guard<std::mutex> guard(clients.mutex);
    return clients.client;
}

void BetfairNG::terminate(bool keepMessageLog) {
    std::shared_ptr<BetfairNG> old;
    {
        ClientHolder& clients = holder();
        std::lock_guard<std::mutex> guard(clients.mutex);
        if (!clients.client) return;
        old = clients.client;
        std::shared_ptr<BetfairNG> fresh = create();
        // Before any other thread can reach the fresh client.
        if (fresh && keepMessageLog) fresh->messageLog.continueFrom(old->messageLog);
        clients.client = fresh;
    }
    // The old client may still hold a session (a logout that failed keeps it):
    // stop its loops so that it no longer polls with it and can be freed.
    old->shutdown();
    // Its streams get their bounded time to end here, on the caller's thread
    // (the logout's worker), not in the destructor on whichever thread lets
    // the client go last: that may be the gateway's loop, which never waits.
    if (old->streamMarket) old->streamMarket->waitForStreamsToEnd(kStreamEndPauses);
    old->streamsAwaited.store(true);
    // `old` is released here; the client is freed now or when its last thread ends.
}

double BetfairNG::currentExchangeRate() {
    std::shared_ptr<BetfairNG> client = current();
    return client ? client->exchangeRate() : 0;
}

BetfairNG::BetfairNG()
    : utcOffset(calculateUTCOffset()),
      streamUrl(vornConfig::instance()->streamUrl()),
      applicationKey(vornConfig::instance()->appKey()),
      apiBaseUrls{vornConfig::instance()->apiUrl()},
      bettingPaths{"/exchange/betting/rest/v1.0"},
      accountPaths{"/exchange/account/rest/v1.0"},
      defaultIdentityUrl(vornConfig::instance()->identityUrl()),
      identityBaseUrl(defaultIdentityUrl),
      ledgerPart(std::make_unique<BetfairLedger>(*this)) {
    // The stream holder; it starts no thread until the login starts its streams.
    streamMarket = BetfairMarket::create(1, std::string());
    setBetfairExchangeRateProvider(&BetfairNG::currentExchangeRate);
}

BetfairNG::~BetfairNG() {
    // Stop the streams and give them a bounded time to end. A thread still
    // blocked in a connect or a read holds the holder itself and finds this
    // client gone at its next check.
    if (streamMarket) {
        streamMarket->stopStream();
        if (!streamsAwaited.load()) streamMarket->waitForStreamsToEnd(kStreamEndPauses);
        streamMarket.reset();
    }

    // Requests still running hand their connections back into a closed pool,
    // which closes them.
    connectionPool->close();

    marketLock.lock();
    openMarkets.clear();
    openMarketIds.clear();
    activeMarketId.clear();
    earlyOrderChanges.clear();
    marketLock.unlock();
}

void BetfairNG::shutdown() {
    shuttingDown.store(true);
    // The stream loops end at their next turn either way; this also wakes a
    // stream thread that waits out a back-off.
    if (streamMarket) streamMarket->stopStream();
}

vornHTTPRequest* BetfairNG::getConnection(long /*id*/) {
    vornHTTPRequest* request = new (std::nothrow) vornHTTPRequest();
    if (request) request->connectionPool = connectionPool;
    return request;
}

void BetfairNG::releaseConnection(long /*id*/, vornHTTPRequest* request) {
    delete request;
}

void BetfairNG::log(const std::string& /*message*/) {}

BetfairLedger& BetfairNG::ledger() {
    return *ledgerPart;
}

std::string BetfairNG::genBetRef() { return ledgerPart->genBetRef(); }

void BetfairNG::message(const std::string& category, const std::string& text, const std::string& colour) {
    messageLog.addMessage(category, text, colour);
}

void BetfairNG::setPriceRestrictions(vornXMLDoc* document) {
    vornXMLNodeIterator members(document ? document->root : nullptr);
    betRestrictions.fromJson(members);
}

// ---- background loop ------------------------------------------------------------

bool BetfairNG::runCondition() {
    if (shuttingDown.load()) return false;
    sessionLock.lock();
    const bool held = !token.empty();
    sessionLock.unlock();
    return held;
}

void BetfairNG::fillOrKillRunLoop() {
    runLoop(self);
}

void BetfairNG::runLoop(const std::weak_ptr<BetfairNG>& weak) {
    int64_t handOverMs = 0;
    {
        std::shared_ptr<BetfairNG> client = weak.lock();
        if (!client) return;
        const bool running = client->loopRunning.exchange(true);
        client->loopStarting.store(false);
        if (running) return;
        handOverMs = client->pollHandOverMs.load();
    }
    // Each poll's thread is started with the loop and kept while it runs (and
    // ends with it), so no poll waits on a thread being made; it hands its
    // place to a fresh thread after handOverMs, which gives its allocator
    // cache back.
    vornJobThread fundsPoller("qln-bank", handOverMs);
    vornJobThread ordersPoller("qln-orders", handOverMs);
    fundsPoller.start();
    ordersPoller.start();
    // Poll intervals on the steady count: a wall-clock step holds no poll.
    // Both are due at the first turn.
    int64_t lastFundsPollMs = std::numeric_limits<int64_t>::min() / 2;
    int64_t lastOrdersPollMs = std::numeric_limits<int64_t>::min() / 2;
    for (;;) {
        {
            std::shared_ptr<BetfairNG> client = weak.lock();
            if (!client) return;  // freed: nobody is left to read the flag
            if (!client->runCondition()) {
                client->loopRunning.store(false);
                return;
            }
        }
        vornClock::pause(1);

        std::shared_ptr<BetfairNG> client = weak.lock();
        if (!client) return;
        if (!client->runCondition()) {
            client->loopRunning.store(false);
            return;
        }
        // Each poll thread holds the client until its call is done. One call of
        // each poll at a time: a poll that is due while the last one still
        // waits on the exchange starts at the first turn after it has ended.
        if (client->runCondition() && vornClock::elapsedMs() - lastFundsPollMs >= kFundsPollSeconds * 1000 &&
            startPoll(client, client->fundsPollInFlight, client->fundsPolls, fundsPoller, &BetfairNG::apiGetBank))
            lastFundsPollMs = vornClock::elapsedMs();
        if (client->runCondition() && vornClock::elapsedMs() - lastOrdersPollMs >= kOrdersPollSeconds * 1000 &&
            startPoll(client, client->ordersPollInFlight, client->ordersPolls, ordersPoller,
                      &BetfairNG::apiGetOrders))
            lastOrdersPollMs = vornClock::elapsedMs();
        // The fill-or-kill sweep cancels on threads of its own, so the loop never
        // waits for an exchange call.
        if (client->runCondition()) client->ledger().findAndProcessFillOrKills();
        // A closing duty's cancel still unknown is asked about again.
        if (client->runCondition()) client->ledger().retryCloseDuties();
        // Unknown placement outcomes are asked about on a thread of their own too.
        if (client->runCondition()) client->ledger().startOutcomeResolution();
        // A stream the login found no thread for starts once one can.
        if (client->runCondition() && client->streamMarket) client->streamMarket->startStreamsNoThreadTook();
        client->loopTurns.fetch_add(1);
    }
}

bool BetfairNG::startPoll(const std::shared_ptr<BetfairNG>& client, std::atomic<bool>& inFlight,
                          std::atomic<uint64_t>& started, vornJobThread& poller, void (BetfairNG::*call)()) {
    if (inFlight.exchange(true)) return false;
    const std::function<void()> poll = [client, &inFlight, call] {
        ((*client).*call)();
        inFlight.store(false);
    };
    // With no poll thread (none could start with the loop, nor now) the loop
    // polls itself: a poll late by its call beats a poll never made.
    if (!poller.post(poll) && !(poller.start() && poller.post(poll))) poll();
    started.fetch_add(1);
    return true;
}
