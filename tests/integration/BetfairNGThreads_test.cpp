// The background loop of the process-wide client against the fake exchange:
// its poll schedule stepped on the set clock, its end on shutdown, and the
// replacement of the client (terminate) while the loop and its polls run, which
// must leave no thread on freed memory (run under ASan and TSan).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "exchange/client/BetfairNG.h"
#include "foundation/vornClock.h"
#include "integration/BetfairNGFakeTest.h"
#include "support/ThreadNames.h"
#include "trading/ledger/BetfairLedger.h"

namespace {

using thread_test::threadsNamed;

class BetfairNGThreads : public BetfairNGFakeTest {
protected:
    void SetUp() override {
        BetfairNGFakeTest::SetUp();
        // A fresh process-wide client; the old one's loop ends at its next turn.
        BetfairNG::terminate();
    }

    // The current client, logged in, with its loop running and paused.
    std::shared_ptr<BetfairNG> runningClient() {
        std::shared_ptr<BetfairNG> client = BetfairNG::instance();
        // The loop started before login ends at once.
        EXPECT_TRUE(waitUntil([&] { return !client->isLoopRunning(); }));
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

// A poll's thread ends with its call, so what the reply left in the thread's
// allocator cache goes back with it: a parked thread that served every poll
// held it all day (and its name, while parked).
TEST_F(BetfairNGThreads, APollsThreadEndsWithItsCall) {
    std::shared_ptr<BetfairNG> client = runningClient();
    for (int turn = 1; turn <= 4; ++turn) {
        ASSERT_TRUE(waitUntil([&] { return !client->pollInFlight(); })) << "turn " << turn;
        ASSERT_TRUE(stepTurn(*client)) << "turn " << turn;
    }
    ASSERT_TRUE(waitUntil([&] { return !client->pollInFlight(); }));
    EXPECT_EQ(client->ordersPollCount(), 2u);
    EXPECT_TRUE(waitUntil([] { return threadsNamed("qln-orders") == 0 && threadsNamed("qln-bank") == 0; }))
        << threadsNamed("qln-orders") << " orders and " << threadsNamed("qln-bank") << " funds poll threads stay";

    client->shutdown();
    vornClock::advance(1);
    EXPECT_TRUE(waitUntil([&] { return !client->isLoopRunning(); }));
    EXPECT_TRUE(release(client));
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
