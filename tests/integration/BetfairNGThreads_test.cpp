// The background loop of the process-wide client against the fake exchange:
// its poll schedule stepped on the set clock, its end on shutdown, and the
// replacement of the client (terminate) while the loop and its polls run, which
// must leave no thread on freed memory (run under ASan and TSan).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "exchange/client/BetfairNG.h"
#include "foundation/vornClock.h"
#include "foundation/vornThread.h"
#include "integration/BetfairNGFakeTest.h"
#include "support/ThreadNames.h"
#include "trading/ledger/BetfairLedger.h"

namespace {

using thread_test::threadIdsNamed;
using thread_test::threadsNamed;

class BetfairNGThreads : public BetfairNGFakeTest {
protected:
    void SetUp() override {
        BetfairNGFakeTest::SetUp();
        // A fresh process-wide client; the old one's loop ends at its next turn.
        BetfairNG::terminate();
    }

    // The current client, logged in, with its loop running and paused; its
    // poll threads hand their places on after `pollHandOverMs`.
    std::shared_ptr<BetfairNG> runningClient(int64_t pollHandOverMs = BetfairNG::kPollHandOverMs) {
        std::shared_ptr<BetfairNG> client = BetfairNG::instance();
        // The loop started before login ends at once.
        EXPECT_TRUE(waitUntil([&] { return !client->isLoopRunning(); }));
        client->setPollHandOverMillis(pollHandOverMs);
        EXPECT_EQ(client->login(kUser, kPassword, ""), 0) << client->getLoginError();
        EXPECT_TRUE(fake->clear());
        EXPECT_EQ(BetfairNG::instance(), client);
        EXPECT_TRUE(waitUntil([&] { return client->isLoopRunning() && vornClock::pausing() == 1; }));
        return client;
    }

    // Lets go of the client and waits until its last thread has let go too, so
    // that no poll outlives the test (and the process's static objects).
    static bool release(std::shared_ptr<BetfairNG>& client) {
        std::weak_ptr<BetfairNG> weak = client;
        client.reset();
        if (BetfairNG::current() == weak.lock()) BetfairNG::terminate();
        vornClock::advance(1);
        return waitUntil([&] { return weak.expired(); });
    }

    // Moves the clock on by one second and waits for the loop's turn to finish.
    static bool stepTurn(BetfairNG& client) {
        if (!waitUntil([] { return vornClock::pausing() >= 1; })) return false;
        const uint64_t turns = client.loopTurnCount();
        vornClock::advance(1);
        return waitUntil([&] { return client.loopTurnCount() > turns; });
    }
};

}  // namespace

TEST_F(BetfairNGThreads, LoopPollsFundsEvery11AndOrdersEvery3Seconds) {
    std::shared_ptr<BetfairNG> client = runningClient();
    EXPECT_EQ(client->loopTurnCount(), 0u);
    struct Expected {
        uint64_t turn, funds, orders;
    };
    // Orders at turns 1, 4, 7, 10, 13; funds at turns 1 and 12.
    const Expected schedule[] = {{1, 1, 1}, {2, 1, 1}, {3, 1, 1}, {4, 1, 2},  {5, 1, 2},  {6, 1, 2},
                                 {7, 1, 3}, {8, 1, 3}, {9, 1, 3}, {10, 1, 4}, {11, 1, 4}, {12, 2, 4}};
    for (const Expected& e : schedule) {
        // A poll still waiting would hold the next one (see below).
        ASSERT_TRUE(waitUntil([&] { return !client->pollInFlight(); })) << "turn " << e.turn;
        ASSERT_TRUE(stepTurn(*client)) << "turn " << e.turn;
        EXPECT_EQ(client->loopTurnCount(), e.turn);
        EXPECT_EQ(client->fundsPollCount(), e.funds) << "turn " << e.turn;
        EXPECT_EQ(client->ordersPollCount(), e.orders) << "turn " << e.turn;
    }
    // The polls reached the exchange and their results are handed over.
    EXPECT_TRUE(
        waitUntil([&] { return requestsTo(kFundsPath).size() == 2 && requestsTo(kOrdersPath).size() == 4; }));
    EXPECT_TRUE(waitUntil([&] { return client->bank() == 1234.5; }));
    EXPECT_TRUE(waitUntil([&] { return client->orders().find("71958694780") != std::string::npos; }));

    client->shutdown();
    vornClock::advance(1);
    EXPECT_TRUE(waitUntil([&] { return !client->isLoopRunning(); }));
    EXPECT_EQ(client->loopTurnCount(), 12u);
    EXPECT_TRUE(release(client));
}

// A poll's thread is kept between its calls and hands its place to a fresh
// one once its time has passed, so what the replies left in its allocator
// cache goes back with it (a thread that served every poll kept it all day);
// one thread of each poll is left.
TEST_F(BetfairNGThreads, APollsThreadIsHandedOnAfterItsTime) {
    std::shared_ptr<BetfairNG> client = runningClient(3000);
    ASSERT_TRUE(waitUntil([] { return threadsNamed("qln-orders") == 1; })) << "started with the loop";
    std::set<std::string> ordersThreads = threadIdsNamed("qln-orders");
    for (int turn = 1; turn <= 12; ++turn) {
        ASSERT_TRUE(waitUntil([&] { return !client->pollInFlight(); })) << "turn " << turn;
        ASSERT_TRUE(stepTurn(*client)) << "turn " << turn;
        ASSERT_TRUE(waitUntil([&] { return !client->pollInFlight(); })) << "turn " << turn;
        for (const std::string& id : threadIdsNamed("qln-orders")) ordersThreads.insert(id);
    }
    EXPECT_EQ(client->ordersPollCount(), 4u);
    // Polls at turns 1, 4, 7 and 10: handed on after the last three.
    EXPECT_EQ(ordersThreads.size(), 4u);
    EXPECT_TRUE(waitUntil([] { return threadsNamed("qln-orders") == 1 && threadsNamed("qln-bank") == 1; }))
        << threadsNamed("qln-orders") << " orders and " << threadsNamed("qln-bank") << " funds poll threads";

    // The poll threads end with the loop.
    client->shutdown();
    vornClock::advance(1);
    EXPECT_TRUE(waitUntil([&] { return !client->isLoopRunning(); }));
    EXPECT_TRUE(waitUntil([] { return threadsNamed("qln-orders") == 0 && threadsNamed("qln-bank") == 0; }));
    EXPECT_TRUE(release(client));
}

// The polls never wait on a thread being made: when no thread can start, the
// funds and orders polls still reach the exchange on their schedule (the
// orders poll feeds the ledger when the stream lags), whether the loop
// started before (its poll threads kept) or itself runs on a thread the
// program had (the polls then run on the loop's own thread).
TEST_F(BetfairNGThreads, PollsGoOnWhileNoThreadCanStart) {
    struct RefusedThreads {
        RefusedThreads() { vornRefuseThreads(true); }
        ~RefusedThreads() { vornRefuseThreads(false); }
    };
    for (const bool loopFirst : {true, false}) {
        SCOPED_TRACE(loopFirst ? "loop started before" : "loop run on a thread of its own");
        std::shared_ptr<BetfairNG> client;
        std::thread loop;
        // A failed step still ends the loop run here before the thread goes.
        struct EndLoop {
            std::shared_ptr<BetfairNG>& client;
            std::thread& loop;
            ~EndLoop() {
                if (!loop.joinable()) return;
                client->shutdown();
                vornClock::advance(1);
                loop.join();
            }
        } endLoop{client, loop};
        {
            std::unique_ptr<RefusedThreads> refused;
            if (loopFirst) {
                // Its poll threads try to hand their places on every 3 s.
                client = runningClient(3000);
                refused = std::make_unique<RefusedThreads>();
            } else {
                client = BetfairNG::instance();
                ASSERT_TRUE(waitUntil([&] { return !client->isLoopRunning(); }));
                refused = std::make_unique<RefusedThreads>();
                ASSERT_EQ(client->login(kUser, kPassword, ""), 0) << client->getLoginError();
                ASSERT_TRUE(fake->clear());
                BetfairNG::instance();
                ASSERT_FALSE(client->isLoopRunning());
                loop = std::thread([client] { client->fillOrKillRunLoop(); });
            }
            for (int turn = 1; turn <= 12; ++turn) {
                ASSERT_TRUE(waitUntil([&] { return !client->pollInFlight(); })) << "turn " << turn;
                ASSERT_TRUE(stepTurn(*client)) << "turn " << turn;
            }
            ASSERT_TRUE(waitUntil([&] { return !client->pollInFlight(); }));
        }
        EXPECT_EQ(client->ordersPollCount(), 4u);
        EXPECT_EQ(client->fundsPollCount(), 2u);
        EXPECT_TRUE(waitUntil(
            [&] { return requestsTo(kOrdersPath).size() == 4 && requestsTo(kFundsPath).size() == 2; }))
            << requestsTo(kOrdersPath).size() << " orders and " << requestsTo(kFundsPath).size()
            << " funds calls";

        client->shutdown();
        vornClock::advance(1);
        EXPECT_TRUE(waitUntil([&] { return !client->isLoopRunning(); }));
        if (loop.joinable()) loop.join();
        EXPECT_TRUE(release(client));
        ASSERT_TRUE(fake->clear());
    }
}

// The polls' intervals are measured on the steady clock: the wall clock set back
// an hour holds neither poll.
TEST_F(BetfairNGThreads, AWallClockStepHoldsNoPoll) {
    std::shared_ptr<BetfairNG> client = runningClient();
    ASSERT_TRUE(stepTurn(*client));
    ASSERT_TRUE(waitUntil([&] { return !client->pollInFlight(); }));
    vornClock::stepWall(-3600);
    for (int turn = 2; turn <= 12; ++turn) {
        ASSERT_TRUE(waitUntil([&] { return !client->pollInFlight(); })) << "turn " << turn;
        ASSERT_TRUE(stepTurn(*client)) << "turn " << turn;
    }
    EXPECT_EQ(client->ordersPollCount(), 4u);
    EXPECT_EQ(client->fundsPollCount(), 2u);

    client->shutdown();
    vornClock::advance(1);
    EXPECT_TRUE(waitUntil([&] { return !client->isLoopRunning(); }));
    EXPECT_TRUE(release(client));
}

// An orders call that waits on the exchange holds the next orders poll: one
// call at a time, the next one at the first turn after it has ended.
TEST_F(BetfairNGThreads, AnOrdersPollWaitsForTheLastOne) {
    std::shared_ptr<BetfairNG> client = runningClient();
    script(std::string(R"({"path": ")") + kOrdersPath + R"(", "delay_ms": 2000, "json": {"currentOrders": []}})");
    ASSERT_TRUE(stepTurn(*client));
    ASSERT_TRUE(waitUntil([&] { return requestsTo(kOrdersPath).size() == 1; }));
    for (int turn = 2; turn <= 7; ++turn) ASSERT_TRUE(stepTurn(*client)) << turn;
    EXPECT_EQ(client->ordersPollCount(), 1u);
    EXPECT_EQ(requestsTo(kOrdersPath).size(), 1u);

    ASSERT_TRUE(waitUntil([&] { return client->orders() == "{ \"currentOrders\": []}"; }));
    // The flag is let go just after the answer is stored.
    ASSERT_TRUE(waitUntil([&] {
        stepTurn(*client);
        return client->ordersPollCount() == 2;
    }));
    EXPECT_TRUE(waitUntil([&] { return requestsTo(kOrdersPath).size() == 2; }));
    EXPECT_TRUE(waitUntil([&] { return client->orders().find("71958694780") != std::string::npos; }));

    client->shutdown();
    vornClock::advance(1);
    EXPECT_TRUE(waitUntil([&] { return !client->isLoopRunning(); }));
    EXPECT_TRUE(release(client));
}

// The shutdown flag set while the loop pauses ends it after the pause, with no
// poll and no further turn.
TEST_F(BetfairNGThreads, ShutdownDuringPauseEndsTheLoop) {
    std::shared_ptr<BetfairNG> client = runningClient();
    ASSERT_TRUE(stepTurn(*client));
    ASSERT_TRUE(waitUntil([] { return vornClock::pausing() == 1; }));
    client->shutdown();
    vornClock::advance(20);
    EXPECT_TRUE(waitUntil([&] { return !client->isLoopRunning(); }));
    EXPECT_EQ(client->loopTurnCount(), 1u);
    EXPECT_EQ(client->fundsPollCount(), 1u);
    EXPECT_EQ(client->ordersPollCount(), 1u);
    // Nothing restarts the loop of a client that was shut down.
    BetfairNG::instance();
    EXPECT_TRUE(waitUntil([&] { return !client->isLoopRunning(); }));
    EXPECT_EQ(client->loopTurnCount(), 1u);
    EXPECT_TRUE(release(client));
}

// Logout and replacement while the loop pauses, polls wait on a slow exchange
// and other threads keep using whatever client is current: the old client is
// freed once its last thread lets go, and no thread touches it afterwards.
TEST_F(BetfairNGThreads, ReplacedWhileLoopAndPollsRun) {
    struct Round {
        const char* logoutScript;  // null: the exchange's own answer
        int logoutResult;
    };
    // A refused logout keeps the session; replacing the client must still stop it.
    const Round rounds[] = {
        {nullptr, 0},
        {R"({"path": "/api/logout", "json": {"token": "", "product": "k", "status": "FAIL", "error": "INPUT_VALIDATION_ERROR"}})",
         -1},
        {nullptr, 0},
    };
    for (const Round& round : rounds) {
        std::shared_ptr<BetfairNG> client = runningClient();
        script(std::string(R"({"path": ")") + kFundsPath + R"(", "delay_ms": 300, "times": -1})");
        script(std::string(R"({"path": ")") + kOrdersPath + R"(", "delay_ms": 300, "times": -1})");
        ASSERT_TRUE(stepTurn(*client));
        ASSERT_TRUE(waitUntil([] { return fake->requests().size() >= 2; }));  // both polls in flight

        // Page-like users of whatever client is current.
        std::atomic<bool> stop{false};
        std::vector<std::thread> users;
        for (int i = 0; i < 4; ++i) {
            users.emplace_back([&stop] {
                while (!stop.load()) {
                    std::shared_ptr<BetfairNG> current = BetfairNG::instance();
                    current->ledger().genBetRef();
                    current->orders();
                    current->bank();
                    current->exchangeRate();
                    current->isLoggedIn();
                    current->messageLog.asJson();
                    std::this_thread::yield();
                }
            });
        }

        if (round.logoutScript) script(round.logoutScript);
        EXPECT_EQ(client->logout(), round.logoutResult);
        std::weak_ptr<BetfairNG> old = client;
        BetfairNG::terminate();
        // Replaced clients stop polling even when their session was kept.
        EXPECT_TRUE(client->isShuttingDown());
        client.reset();
        vornClock::advance(1);  // the old loop's pause ends; it sees the shutdown flag
        EXPECT_TRUE(waitUntil([] { return vornClock::pausing() == 0; }));

        // Freed once the slow polls are done.
        EXPECT_TRUE(waitUntil([&] { return old.expired(); }))
            << (round.logoutScript ? "refused logout" : "logout");
        std::shared_ptr<BetfairNG> fresh = BetfairNG::instance();
        EXPECT_FALSE(fresh->isLoggedIn());
        EXPECT_FALSE(fresh->isShuttingDown());
        stop = true;
        for (auto& user : users) user.join();
        ASSERT_TRUE(fake->clear());
        BetfairNG::terminate();
    }
}
