// The streams of the process-wide client end to end: an opened market kept live
// by the market stream and reconciled by the order stream (with the fresh image
// that early order changes ask for), and logout plus replacement of the client
// while its stream threads are blocked in a read, in a TLS handshake or in a
// back-off: the client is freed without waiting for them, the holder only when
// its last thread has let go, and nothing touches freed memory (ASan, TSan).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/vornThread.h"
#include "integration/BetfairStreamCurrentFakeTest.h"
#include "support/TestPaths.h"
#include "support/ThreadNames.h"
#include "trading/ledger/BetfairLedger.h"
#include "trading/market/BetfairMarket.h"
#include "trading/runner/BetfairRunner.h"

namespace {

class BetfairStreamLifetimeThreads : public BetfairStreamCurrentFakeTest {};

// One order market change of market 1.197931750: an executable back bet on its
// first runner.
std::string orderMarketChange(const std::string& betId) {
    return "{\"id\":\"1.197931750\",\"orc\":[{\"id\":44331354,\"fullImage\":true,\"uo\":[{\"id\":\"" + betId +
           "\",\"p\":3.5,\"s\":2,\"side\":\"B\",\"status\":\"E\",\"pt\":\"L\",\"ot\":\"L\",\"pd\":"
           "1650392673000,"
           "\"sm\":0,\"sr\":2,\"sl\":0,\"sc\":0,\"sv\":0,\"rfo\":\"\",\"rfs\":\"\"}]}]}";
}

}  // namespace

TEST_F(BetfairStreamLifetimeThreads, OpenedMarketIsKeptLiveByBothStreams) {
    // Heartbeats are off, so the order stream hears nothing between the test's
    // steps: its read waits as long as with the exchange, since a short one would
    // count a slow step (on a loaded machine) as a failed stream and reconnect.
    BetfairStreamTiming timing = fastTiming();
    timing.orderReadTimeoutMs = BetfairStreamTiming().orderReadTimeoutMs;
    std::shared_ptr<BetfairNG> client = currentLoggedIn(timing);
    std::shared_ptr<BetfairMarket> holder = client->streamMarket;
    ASSERT_TRUE(stream->configure(R"({"heartbeats": false})"));
    // What the login does once the session is held.
    holder->startMarketStream();
    holder->startOrdersStream();
    ASSERT_EQ(stream->waitForSubscribed("order", 1), 1);

    // An order change for a market that is not open yet.
    ASSERT_EQ(stream->pushLines("order", {"{\"op\":\"ocm\",\"id\":51,\"clk\":\"C1\",\"oc\":[" +
                                          orderMarketChange("900001") + "]}"}),
              1);
    ASSERT_TRUE(waitUntil([&] { return client->hasEarlyOrderChanges("1.197931750"); }));

    // Opening it loads the catalogue, subscribes the market and asks for a fresh
    // order image, which the order stream fetches after its next line.
    ASSERT_TRUE(stream->configure("{\"order_image\": [" + orderMarketChange("900002") + "]}"));
    EXPECT_NE(client->menuOpenMarket("1x197931750").find("market-loaded"), std::string::npos);
    std::shared_ptr<BetfairMarket> market = client->getBetfairMarket("1.197931750");
    ASSERT_TRUE(market && market->isLoaded());
    EXPECT_EQ(holder->subscribedMarketIds(), std::vector<std::string>{"1.197931750"});
    ASSERT_EQ(stream->waitForSubscribed("market", 1), 1);
    EXPECT_EQ(stream->receivedOp("marketSubscription")[0].line, marketSubscription(2, {"1.197931750"}));
    EXPECT_TRUE(holder->isOrderRefreshWanted());
    ASSERT_EQ(stream->pushLines("order", {R"({"op":"ocm","id":52,"ct":"HEARTBEAT"})"}), 1);
    ASSERT_EQ(stream->waitForOp("orderSubscription", 2), 2);

    // The recorded market replayed over the stream reaches the open market's book.
    BetfairMarketBook* book = market->getMarketBook();
    const std::string replay = test_paths::exchangeData() + "/replay/1.197931750";
    ASSERT_EQ(stream->push("{\"to\": \"market\", \"replay\": {\"file\": " + FakeStream::quote(replay) +
                           ", \"count\": 30}}"),
              1);
    EXPECT_TRUE(waitUntil([&] { return book->numberOfActiveRunners == 6 && book->totalMatched > 0; }));
    std::shared_ptr<BetfairRunner> runner = book->runnerFromId("44331354");
    ASSERT_TRUE(runner);
    EXPECT_TRUE(waitUntil([&] { return runner->ltp > 0; }));
    // The fresh image's order is bound to its runner.
    EXPECT_TRUE(waitUntil([&] { return book->runnerFromBetId("900002") == runner; }));
    EXPECT_NE(client->asJsonDelta("1x197931750").find("\"respCode\": 0"), std::string::npos);

    EXPECT_EQ(holder->getMarketFailCount(), 0);
    EXPECT_EQ(holder->getOrderFailCount(), 0);
    EXPECT_TRUE(incidentCodes().empty());
    std::weak_ptr<BetfairMarket> weakHolder = holder;
    holder.reset();
    market.reset();
    runner.reset();
    client.reset();
    BetfairNG::terminate();
    EXPECT_TRUE(expires(weakHolder));
}

// A stream thread reads one connection for handOverMs, then hands it to a
// fresh thread and ends (what its allocator cache held goes back with it): the
// connections and subscriptions stay, every line reaches the book, and one
// thread of each stream runs at a time.
TEST_F(BetfairStreamLifetimeThreads, AStreamThreadHandsItsConnectionToAFreshOne) {
    BetfairStreamTiming timing = fastTiming();
    timing.handOverMs = 100;
    std::shared_ptr<BetfairNG> client = currentLoggedIn(timing);
    std::shared_ptr<BetfairMarket> holder = client->streamMarket;
    holder->addMarket("1.197931750");
    holder->startMarketStream();
    holder->startOrdersStream();
    ASSERT_EQ(stream->waitForSubscribed("market", 1), 1);
    ASSERT_EQ(stream->waitForSubscribed("order", 1), 1);
    const int connections = stream->waitForConnections(0, 0);
    const uint64_t marketWorkers = holder->marketWorkersStarted();
    const uint64_t orderWorkers = holder->orderWorkersStarted();

    // Lines for about a second and a half, each waited for in the book.
    BetfairMarketBook* book = holder->getMarketBook();
    for (int marker = 700001; marker <= 700030; ++marker) {
        ASSERT_EQ(stream->pushLines("market", {"{\"op\":\"mcm\",\"id\":" + std::to_string(marker) + "}"}), 1);
        ASSERT_EQ(stream->pushLines("order", {"{\"op\":\"ocm\",\"id\":" + std::to_string(marker) +
                                              ",\"ct\":\"HEARTBEAT\"}"}),
                  1);
        ASSERT_TRUE(waitUntil([&] { return book->requestId == marker; })) << "line " << marker;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GE(holder->marketWorkersStarted(), marketWorkers + 5) << "the market stream's thread was not handed on";
    EXPECT_GE(holder->orderWorkersStarted(), orderWorkers + 5) << "the order stream's thread was not handed on";
    EXPECT_EQ(stream->waitForConnections(0, 0), connections);
    EXPECT_EQ(holder->marketSubscriptions(), 1u);
    EXPECT_EQ(holder->orderSubscriptions(), 1u);
    EXPECT_EQ(holder->getMarketFailCount(), 0);
    EXPECT_EQ(holder->getOrderFailCount(), 0);
    EXPECT_TRUE(waitUntil([] {
        return thread_test::threadsNamed("qln-mstream") == 1 && thread_test::threadsNamed("qln-ostream") == 1;
    })) << thread_test::threadsNamed("qln-mstream") << " market and " << thread_test::threadsNamed("qln-ostream")
        << " order stream threads";

    std::weak_ptr<BetfairMarket> weakHolder = holder;
    holder.reset();
    client.reset();
    BetfairNG::terminate();
    EXPECT_TRUE(expires(weakHolder));
}

// A stream the system had no thread for at the login (a process limit reached)
// is said lost at once, with why, and starts at the client loop's next turn
// once a thread can start. (Both stayed down for the session, said only in a
// line nobody reads: the pages read "connecting", a stop armed on the market
// never saw a price.)
TEST_F(BetfairStreamLifetimeThreads, AStreamNoThreadCouldStartForIsSaidLostAndStartsOnceOneCan) {
    std::shared_ptr<BetfairNG> client = currentStreamingClient();
    std::shared_ptr<BetfairMarket> holder = client->streamMarket;
    ASSERT_TRUE(BetfairNG::instance()->isLoopRunning());  // started once the session is held
    holder->addMarket("1.197931750");
    vornRefuseThreads(true);
    holder->startMarketStream();
    holder->startOrdersStream();
    vornRefuseThreads(false);
    const std::string log = client->messageLog.asJson();
    for (const char* told : {"\"Market Stream\", \"message\": \"Prices are not live: Quillon could not start",
                             "\"Order Stream\", \"message\": \"Orders may be out of date: Quillon could not start"})
        EXPECT_NE(log.find(told), std::string::npos) << told << " in " << log;

    ASSERT_TRUE(waitUntil([] { return vornClock::pausing() > 0; }));  // the loop waits for its next turn
    for (int turn = 0; turn < 2; ++turn) {
        const uint64_t turns = client->loopTurnCount();
        vornClock::advance(1);
        ASSERT_TRUE(waitUntil([&] { return client->loopTurnCount() > turns && vornClock::pausing() > 0; }));
    }
    EXPECT_EQ(stream->waitForSubscribed("market", 1), 1) << "the market stream never started";
    EXPECT_EQ(stream->waitForSubscribed("order", 1), 1) << "the order stream never started";
    EXPECT_TRUE(stopAndWait(holder));
}

TEST_F(BetfairStreamLifetimeThreads, LogoutAndReplacementWhileStreamThreadsAreBlocked) {
    enum Where { kRead, kHandshake, kBackOff };
    struct Round {
        Where where;
        const char* name;
    };
    const int silentPort = fake->port("silent") > 0 ? fake->port("silent") : fake->listen("silent", "silent");
    ASSERT_GT(silentPort, 0);

    for (const Round& round :
         {Round{kRead, "read"}, Round{kHandshake, "handshake"}, Round{kBackOff, "back-off"}}) {
        SCOPED_TRACE(round.name);
        ASSERT_TRUE(stream->reset());
        BetfairStreamTiming timing = fastTiming();
        // Each read is one wait of 2.5 seconds, as a connection stuck in a read.
        timing.orderReadTimeoutMs = 2500;
        timing.stopCheckMs = 2500;
        timing.setupTimeoutMs = 2500;
        if (round.where == kRead) {
            ASSERT_TRUE(stream->configure(R"({"heartbeats": false})"));
        }
        if (round.where == kHandshake) {
            setenv(vornConfig::kStreamUrlVar, ("https://localhost:" + std::to_string(silentPort)).c_str(), 1);
            vornConfig::instance()->reload();
        }
        if (round.where == kBackOff) {
            timing.backoffSecondMs = 60000;
            ASSERT_TRUE(stream->script(R"({"on": "connect", "action": "drop", "times": -1})"));
        }
        BetfairNG::terminate();  // a client built with this round's stream URL
        std::shared_ptr<BetfairNG> client = currentLoggedIn(timing);
        std::weak_ptr<BetfairMarket> holder = client->streamMarket;
        client->streamMarket->addMarket("1.197931750");
        client->streamMarket->startMarketStream();
        client->streamMarket->startOrdersStream();
        switch (round.where) {
            case kRead:
                ASSERT_EQ(stream->waitForSubscribed("order", 1), 1);
                ASSERT_EQ(stream->waitForSubscribed("market", 1), 1);
                break;
            case kHandshake:
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                break;
            case kBackOff:
                ASSERT_TRUE(waitUntil([&] {
                    return countContaining(client->streamMarket->marketMessageLines(),
                                           " - Waiting 1 seconds") == 2;
                }));
                break;
        }

        // Page-like users of whatever client is current.
        std::atomic<bool> stop{false};
        std::vector<std::thread> users;
        for (int i = 0; i < 3; ++i) {
            users.emplace_back([&stop] {
                while (!stop.load()) {
                    std::shared_ptr<BetfairNG> current = BetfairNG::instance();
                    current->asJsonDelta();
                    current->asJsonRefresh();
                    current->streamMarket->getAntiSpamDelay();
                    current->ledger().genBetRef();
                    std::this_thread::yield();
                }
            });
        }

        EXPECT_EQ(client->logout(), 0);
        EXPECT_TRUE(client->isShuttingDown());
        EXPECT_TRUE(client->streamMarket->isStopRequested());
        std::weak_ptr<BetfairNG> old = client;
        client.reset();
        BetfairNG::terminate();
        // The old client is freed without waiting for its stream threads ...
        EXPECT_TRUE(expires(old));
        // ... which still hold the holder while they are blocked.
        if (round.where != kBackOff) {
            EXPECT_FALSE(holder.expired());
        }
        EXPECT_TRUE(expires(holder));
        stop = true;
        for (std::thread& user : users) user.join();
        setenv(vornConfig::kStreamUrlVar, stream->url().c_str(), 1);
        vornConfig::instance()->reload();
    }
}

// A page's poll (on the gateway's loop) may hold the old client when the
// logout replaces it, and let it go last: that never waits for the streams,
// which the logout gave their bounded time already. (The destructor waited for
// them on whichever thread let go last: with a stream stuck in its handshake,
// ten pauses.)
TEST_F(BetfairStreamLifetimeThreads, WhoeverLetsGoOfAReplacedClientLastDoesNotWaitForItsStreams) {
    const int silentPort = fake->port("silent") > 0 ? fake->port("silent") : fake->listen("silent", "silent");
    ASSERT_GT(silentPort, 0);
    setenv(vornConfig::kStreamUrlVar, ("https://localhost:" + std::to_string(silentPort)).c_str(), 1);
    vornConfig::instance()->reload();
    BetfairNG::terminate();  // a client built with the silent stream URL
    BetfairStreamTiming timing = fastTiming();
    timing.setupTimeoutMs = 4000;
    timing.stopWaitPauseMs = 300;
    std::shared_ptr<BetfairNG> poll = currentLoggedIn(timing);
    std::weak_ptr<BetfairMarket> holder = poll->streamMarket;
    poll->streamMarket->startMarketStream();
    poll->streamMarket->startOrdersStream();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // both are in their handshake

    std::thread logout([] { BetfairNG::terminate(); });
    logout.join();
    // The poll is the client's last holder.
    ASSERT_TRUE(waitUntil([&] {
        vornClock::advance(1);
        return poll.use_count() == 1;
    }));
    const auto letGo = std::chrono::steady_clock::now();
    poll.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - letGo, std::chrono::seconds(1))
        << "the last holder of the replaced client waited for its streams";
    EXPECT_TRUE(expires(holder));
}
