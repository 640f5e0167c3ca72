// The request handler with the engine's threads running while the exchange's
// side is slow: a static file (while the publisher's cloud answers every
// version check after 4 s), a settings read, another market's opening and the
// logout (while six markets' catalogue calls hang) are served at once, never
// queued behind the requests that wait on the exchange.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bridge/BridgeClientSupport.h"
#include "bridge/QLNLoopHolds.h"
#include "bridge/QLNSchemeHandler.h"
#include "exchange/client/BetfairNG.h"
#include "integration/MenuCloudFakeTest.h"
#include "platform/engine/CefResourceLoad.h"
#include "platform/engine/CefSchemeHandlerFactory.h"
#include "platform/engine/CefTask.h"
#include "trading/runner/BetfairOrderWorkers.h"

namespace {

using Clock = std::chrono::steady_clock;

class QLNSlowExchangeThreads : public MenuCloudFakeTest {
protected:
    static void SetUpTestSuite() {
        MenuCloudFakeTest::SetUpTestSuite();
        // The settings files go to a private data home.
        char pattern[] = "/tmp/qln-slow-data-XXXXXX";
        const char* made = mkdtemp(pattern);
        setenv("XDG_DATA_HOME", made ? made : "/tmp", 1);
    }
    static void TearDownTestSuite() {
        unsetenv("XDG_DATA_HOME");
        MenuCloudFakeTest::TearDownTestSuite();
    }

    void SetUp() override {
        MenuCloudFakeTest::SetUp();
        bridge_test::useTestResources();
        BetfairNG::terminate();
        client::QLNSchemeHandler::RegisterQLNSchemeHandlers();
        CefEngineThreads::StartThreads();
    }
    void TearDown() override {
        CefEngineThreads::StopThreads();  // the waiting requests end first
        CefClearSchemeHandlerFactories();
        EXPECT_TRUE(bridge_test::releaseClient());
        MenuCloudFakeTest::TearDown();
    }

    // A request that must be answered at once, and what its reply holds.
    struct Prompt {
        const char* path;
        const char* body;  // null: a GET
        const char* answer;
    };
    // Loads `prompt` and expects its reply within `withinMs` of its start.
    static void expectAnsweredWithin(const Prompt& prompt, int withinMs) {
        const std::string body = prompt.body ? prompt.body : "";
        const auto start = Clock::now();
        CefRefPtr<CefResourceLoad> load = CefResourceLoad::Start(
            bridge_test::request(bridge_test::api(prompt.path), prompt.body ? &body : nullptr));
        const CefLoadResult served = load->Wait(withinMs);
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(),
                  withinMs)
            << prompt.path;
        EXPECT_EQ(served.outcome, CefLoadResult::kComplete) << prompt.path;
        EXPECT_NE(served.body.find(prompt.answer), std::string::npos) << prompt.path << ": " << served.body;
    }
};

}  // namespace

TEST_F(QLNSlowExchangeThreads, AStaticFileIsServedWhileSixRequestsWaitOnTheExchange) {
    // Every version check waits 4 s, then gets no policy (the operation goes on).
    script(R"({"path": "/api/QLN/version/", "delay_ms": 4000, "times": 6, "json": {}})");
    const char* waiting[] = {"menuOpenMarket/1.1", "menuOpenMarket/1.2", "menuOpenMarket/1.3",
                             "menuOpenMarket/1.4", "menuHorseRacingTodaysCard", "initmenus"};
    std::vector<CefRefPtr<CefResourceLoad>> loads;
    for (const char* path : waiting)
        loads.push_back(CefResourceLoad::Start(bridge_test::request(bridge_test::api(path))));
    // They have reached the exchange's side (as many as may at once).
    bool asked = false;
    for (int i = 0; i < 1000 && !asked; ++i) {
        asked = requestsTo(kVersionPath).size() >= 4;
        if (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(asked);

    const auto start = Clock::now();
    CefRefPtr<CefResourceLoad> file =
        CefResourceLoad::Start(bridge_test::request(bridge_test::url("QuillonResources/ladder.html")));
    const CefLoadResult served = file->Wait(3000);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(served.outcome, CefLoadResult::kComplete);
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, "<html>ladder</html>");
    for (const auto& load : loads) EXPECT_FALSE(load->IsDone());  // still waiting meanwhile
}

// Six markets' catalogue calls hang 3 s, more than the engine's shared
// blocking threads: a read of the settings files, the opening of a seventh
// market and the logout each answer within 2 s, while the six still wait.
TEST_F(QLNSlowExchangeThreads, UnrelatedRequestsAnswerWhileSixMarketLoadsHang) {
    ASSERT_EQ(BetfairNG::instance()->login(kUser, kPassword, ""), 0);
    const char* const kCatalogue = "/exchange/betting/rest/v1.0/listMarketCatalogue/";
    std::vector<CefRefPtr<CefResourceLoad>> loads;
    for (int market = 1; market <= 6; ++market) {
        const std::string id = "1.7" + std::to_string(market);
        script(std::string(R"({"path": ")") + kCatalogue + R"(", "body_contains": "\")" + id +
               R"(\"", "delay_ms": 3000, "json": [{"marketId": ")" + id +
               R"(", "marketName": "Win", "marketStartTime": "2030-06-01T09:05:00.000Z", "runners": )"
               R"([{"selectionId": 1, "runnerName": "One", "handicap": 0.0, "sortPriority": 1}]}]})");
        loads.push_back(CefResourceLoad::Start(bridge_test::request(bridge_test::api("menuOpenMarket/1x7" +
                                                                                     std::to_string(market)))));
    }
    ASSERT_TRUE(waitUntil([&] { return requestsTo(kCatalogue).size() >= 4; }));

    // In this order: the logout ends the session the market's opening needs.
    const Prompt prompts[] = {
        {"defaults/get/", "name=default", "\"respCode\": 0"},
        {"menuOpenMarket/1x125875600", nullptr, "\"actionRequired\": \"market-loaded\""},
        {"logout/", nullptr, "\"respCode\": 0"},
    };
    for (const Prompt& prompt : prompts) expectAnsweredWithin(prompt, 2000);
    for (const auto& load : loads) EXPECT_FALSE(load->IsDone());  // still waiting meanwhile
    for (const auto& load : loads) EXPECT_EQ(load->Wait(10000).outcome, CefLoadResult::kComplete);
}

// Seventeen markets' catalogue calls never answer, more than the blocking pool
// had threads: settings, a market whose calls answer at once, the menus and the
// logout each answer within a second while the seventeen still wait; then each
// of the seventeen ends at the market-load limit with a reply that says why.
TEST_F(QLNSlowExchangeThreads, SettingsMenusLogoutAndAnotherMarketAnswerWhileSeventeenMarketLoadsHang) {
    ASSERT_EQ(BetfairNG::instance()->login(kUser, kPassword, ""), 0);
    BetfairNG::instance()->setMarketLoadLimitMillis(4000);
    const char* const kCatalogue = "/exchange/betting/rest/v1.0/listMarketCatalogue/";
    constexpr int kHung = 17;
    std::vector<CefRefPtr<CefResourceLoad>> hung;
    const auto hungSince = Clock::now();
    for (int market = 1; market <= kHung; ++market) {
        const std::string id = std::to_string(8100 + market);
        script(std::string(R"({"path": ")") + kCatalogue + R"(", "body_contains": "\"1.)" + id +
               R"(\"", "action": "silent", "times": -1})");
        hung.push_back(
            CefResourceLoad::Start(bridge_test::request(bridge_test::api("menuOpenMarket/1x" + id))));
    }
    // Sixteen were all the threads the pool once had.
    ASSERT_TRUE(waitUntil([&] { return requestsTo(kCatalogue).size() >= 16; }));

    // The logout last: it ends the session the others need.
    const Prompt prompts[] = {
        {"defaults/get/", "name=default", "\"respCode\": 0"},
        {"menuOpenMarket/1x125875600", nullptr, "\"actionRequired\": \"market-loaded\""},
        {"initmenus", nullptr, "\"menuLoaded\": \"YES\""},
        {"logout/", nullptr, "\"respCode\": 0"},
    };
    for (const Prompt& prompt : prompts) expectAnsweredWithin(prompt, 1000);
    for (const auto& load : hung) EXPECT_FALSE(load->IsDone());  // still waiting meanwhile

    for (int market = 1; market <= kHung; ++market) {
        const CefLoadResult ended = hung[market - 1]->Wait(20000);
        EXPECT_EQ(ended.outcome, CefLoadResult::kComplete);
        EXPECT_NE(ended.body.find("\"respCode\": -1001"), std::string::npos) << ended.body;
        EXPECT_NE(
            ended.body.find("Market 1." + std::to_string(8100 + market) +
                            " was not opened: Betfair did not answer its catalogue (listMarketCatalogue) "
                            "within 4 s."),
            std::string::npos)
            << ended.body;
    }
    // At the limit, not at the calls' own time-outs (5 s an attempt, and a retry).
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - hungSince).count(), 9000);
}

// 40, 64 and 100 markets whose catalogue calls never answer are opened, more
// than there are places for openings, then a healthy one: it opens at once (a
// hung opening is given up for it), and every hung one is answered within the
// load limit of its click, the time it waited for a place included. (Openings
// queued first-in first-out behind the hung ones, and their limit ran only
// from when they got a thread: the healthy one waited for the hung ones' limit.)
TEST_F(QLNSlowExchangeThreads, AHealthyMarketOpensAtOnceBehindAnyNumberOfHungOnesAndEachHungOneEndsByItsLimit) {
    ASSERT_EQ(BetfairNG::instance()->login(kUser, kPassword, ""), 0);
    constexpr int kLimitMs = 3000;
    BetfairNG::instance()->setMarketLoadLimitMillis(kLimitMs);
    std::string version, latest;
    ASSERT_TRUE(BetfairNG::instance()->isValidVersion(version, latest));  // kept: the openings ask no more
    const char* const kCatalogue = "/exchange/betting/rest/v1.0/listMarketCatalogue/";
    script(std::string(R"({"path": ")") + kCatalogue + R"(", "body_contains": "\"1.99", "action": "silent", "times": -1})");
    int first = 0;
    for (int hung : {40, 64, 100}) {
        SCOPED_TRACE(std::to_string(hung) + " hung openings");
        std::vector<CefRefPtr<CefResourceLoad>> loads;
        std::vector<Clock::time_point> clicked;
        for (int market = first; market < first + hung; ++market) {
            clicked.push_back(Clock::now());
            loads.push_back(CefResourceLoad::Start(
                bridge_test::request(bridge_test::api("menuOpenMarket/1x99" + std::to_string(100000 + market)))));
        }
        first += hung;
        // The burst has settled: beyond the places for openings, the hung ones
        // have been given up for the newer ones, and answered.
        ASSERT_TRUE(waitUntil([&] {
            int answered = 0;
            for (const auto& load : loads) answered += load->IsDone();
            return answered >= hung - CefEngineThreads::kItemLaneThreads;
        }));
        const Prompt healthy = {"menuOpenMarket/1x125875600", nullptr, "\"market-"};
        expectAnsweredWithin(healthy, 1500);
        for (int k = 0; k < hung; ++k) {
            const CefLoadResult ended = loads[size_t(k)]->Wait(kLimitMs + 10000);
            EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - clicked[size_t(k)]).count(),
                      kLimitMs + 1500)
                << "hung opening " << k << " answered late";
            EXPECT_NE(ended.body.find("was not opened: Betfair did not answer its catalogue"), std::string::npos)
                << ended.body;
        }
    }
}

namespace {

// The lowest descriptor number free now: a limit of it leaves none to open.
rlim_t lowestFreeDescriptor() {
    const int probe = dup(0);
    close(probe);
    return rlim_t(probe);
}

}  // namespace

// A bet whose request cannot go out (the process has no descriptor left for
// its connection) is answered as not sent, not "Success"; with a descriptor to
// spare the same bet is answered "Success" and reaches the exchange. (It was
// answered "Success" at once, and the messages said nothing was sent.)
TEST_F(QLNSlowExchangeThreads, ABetKnownNotSentIsNotAnsweredSuccess) {
    ASSERT_EQ(BetfairNG::instance()->login(kUser, kPassword, ""), 0);
    expectAnsweredWithin({"menuOpenMarket/1x125875600", nullptr, "\"actionRequired\": \"market-loaded\""}, 5000);
    const std::string tool = R"({"active": 0, "type": "H", "ticks": 0, "percent": 0, "ticksorpercent": "T"})";
    const std::string bets =
        "bets=" + bridge_test::encoded(R"({"bets": [{"market": "1x125875600", "selection": "99", "side": "back", )"
                                       R"("price": "3", "betsize": "2", "staketype": "S", "category": "original", )"
                                       R"("persist": "0", "ordertype": "LIMIT", "tickoffset": )" +
                                       tool + R"(, "stoploss": )" + tool +
                                       R"(, "fillorkill": {"active": 0, "seconds": 0}}]})");
    const char* const kPlace = "/exchange/betting/rest/v1.0/placeOrders/";
    auto place = [&] {
        const CefLoadResult result =
            CefResourceLoad::Start(bridge_test::request(bridge_test::api("placeBets"), &bets))->Wait(10000);
        EXPECT_EQ(result.outcome, CefLoadResult::kComplete);
        return result.body;
    };

    // With a descriptor to spare the bet is answered "Success" and reaches the exchange. It goes
    // first: the undefined-behaviour sanitizer checks each type's first use through a pipe, which
    // the run without descriptors below could not open.
    const std::string sent = place();
    EXPECT_EQ(sent, "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    ASSERT_TRUE(waitUntil([&] { return requestsTo(kPlace).size() == 1; }));

    // No kept connection, and no descriptor for a new one.
    BetfairNG::instance()->connections().closeIdle();
    rlimit old = {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit none = old;
    none.rlim_cur = lowestFreeDescriptor();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    const std::string unsent = place();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_NE(unsent.find("\"respCode\": -1001"), std::string::npos) << unsent;
    EXPECT_NE(unsent.find("nothing was sent"), std::string::npos) << unsent;
    EXPECT_EQ(requestsTo(kPlace).size(), 1u) << "the bet answered as not sent reached the exchange";
}

namespace {

const char* const kPlaceOrders = "/exchange/betting/rest/v1.0/placeOrders/";

// The placeBets form of one back bet of 2 at 3 on selection 99 of 1.125875600.
std::string oneBet() {
    const std::string tool = R"({"active": 0, "type": "H", "ticks": 0, "percent": 0, "ticksorpercent": "T"})";
    return "bets=" + bridge_test::encoded(R"({"bets": [{"market": "1x125875600", "selection": "99", "side": "back", )"
                                          R"("price": "3", "betsize": "2", "staketype": "S", "category": "original", )"
                                          R"("persist": "0", "ordertype": "LIMIT", "tickoffset": )" +
                                          tool + R"(, "stoploss": )" + tool +
                                          R"(, "fillorkill": {"active": 0, "seconds": 0}}]})");
}

// The order workers as a test leaves them: taking work, through the program's launcher.
struct WorkersRestored {
    ~WorkersRestored() {
        BetfairOrderWorkers::instance().setLauncher(nullptr);
        BetfairOrderWorkers::instance().restart();
    }
};

}  // namespace

// With no order worker running and none able to start, a bet is answered at
// once -1001 "nothing was sent", nothing reaches the exchange, and the IO
// thread that opened it is not held. (The bet ran on the IO thread instead, for
// as long as the exchange took to answer.)
TEST_F(QLNSlowExchangeThreads, ABetNoOrderWorkerCanTakeIsAnsweredAtOnceAndNeverSent) {
    ASSERT_EQ(BetfairNG::instance()->login(kUser, kPassword, ""), 0);
    expectAnsweredWithin({"menuOpenMarket/1x125875600", nullptr, "\"actionRequired\": \"market-loaded\""}, 5000);
    BetfairNG::instance()->setOrderCallTimeoutMillis(2000);
    script(std::string(R"({"path": ")") + kPlaceOrders + R"(", "action": "silent", "times": -1})");
    WorkersRestored restored;
    BetfairOrderWorkers& workers = BetfairOrderWorkers::instance();
    ASSERT_TRUE(workers.stop(std::chrono::seconds(5)));
    workers.setLauncher([](const char*, std::function<void()>) { return false; });
    workers.restart();

    client::QLNLoopHolds::reset();
    const std::string bets = oneBet();
    CefRefPtr<CefResourceLoad> load =
        CefResourceLoad::Start(bridge_test::request(bridge_test::api("placeBets"), &bets));
    // Before a reply's wait for its send (a second) would answer it.
    const CefLoadResult answered = load->Wait(900);
    EXPECT_EQ(answered.outcome, CefLoadResult::kComplete);
    EXPECT_NE(answered.body.find("\"respCode\": -1001"), std::string::npos) << answered.body;
    EXPECT_NE(answered.body.find("nothing was sent"), std::string::npos) << answered.body;
    const auto holds = client::QLNLoopHolds::longestMicros();
    ASSERT_EQ(holds.count("placeBets"), 1u);
    EXPECT_LT(holds.at("placeBets"), 100 * 1000) << "the bet held the IO thread";
    load->Wait(5000);
    EXPECT_TRUE(requestsTo(kPlaceOrders).empty()) << "a bet answered as not sent reached the exchange";
    EXPECT_NE(BetfairNG::instance()->messageLog.asJsonTail().find("order workers are busy"), std::string::npos);
}

// A burst of bets into a market whose placements hang: its share of the order
// workers takes the first ones (answered "Success" once they are on their
// way), the next ones wait in its bounded queue and, still waiting when their
// reply is due, are taken back and answered -1001 "nothing was sent"; the rest
// are answered so at once. No bet is sent late, and no more go out than the
// market's share. (Each bet had a thread of its own: all of them went out.)
TEST_F(QLNSlowExchangeThreads, ABurstIntoAHungMarketSendsOnlyItsShareAndAnswersTheRestNotSent) {
    ASSERT_EQ(BetfairNG::instance()->login(kUser, kPassword, ""), 0);
    expectAnsweredWithin({"menuOpenMarket/1x125875600", nullptr, "\"actionRequired\": \"market-loaded\""}, 5000);
    BetfairNG::instance()->setOrderCallTimeoutMillis(3000);
    script(std::string(R"({"path": ")") + kPlaceOrders + R"(", "action": "silent", "times": -1})");
    constexpr int kShare = BetfairOrderWorkers::kPerMarket;
    constexpr int kBurst = kShare + BetfairOrderWorkers::kQueuedPerMarket + 4;
    const std::string bets = oneBet();
    std::vector<CefRefPtr<CefResourceLoad>> loads;
    for (int k = 0; k < kBurst; ++k) {
        loads.push_back(CefResourceLoad::Start(bridge_test::request(bridge_test::api("placeBets"), &bets)));
        // In order: the first ones are the ones that start.
        if (k < kShare) {
            ASSERT_TRUE(waitUntil([&] { return requestsTo(kPlaceOrders).size() == size_t(k + 1); }));
        }
    }
    int success = 0, notSent = 0;
    for (const auto& load : loads) {
        const CefLoadResult result = load->Wait(10000);
        EXPECT_EQ(result.outcome, CefLoadResult::kComplete);
        if (result.body.find("\"respCode\": 0") != std::string::npos) ++success;
        if (result.body.find("nothing was sent") != std::string::npos) ++notSent;
    }
    EXPECT_EQ(success, kShare);
    EXPECT_EQ(notSent, kBurst - kShare);
    // The hung placements time out; nothing that waited goes out after them.
    ASSERT_TRUE(waitUntil([] { return BetfairNG::instance()->ledger().orderThreadsRunning() == 0; }));
    EXPECT_EQ(requestsTo(kPlaceOrders).size(), size_t(kShare)) << "a bet answered as not sent went out late";
}
