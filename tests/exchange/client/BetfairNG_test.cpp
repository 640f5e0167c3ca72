// The exchange client without a network: market-id forms, order references,
// price restrictions, the header recipe, configuration, the calls that refuse
// to go out without a fresh session, and the process-wide instance.
#include "exchange/client/BetfairNG.h"
#include "trading/ledger/BetfairLedger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "exchange/model/BetfairExchangeRate.h"
#include "foundation/vornClock.h"
#include "foundation/vornConfig.h"
#include "foundation/vornHTTPRequest.h"
#include "foundation/vornXMLDoc.h"

namespace {

// The header lines of a prepared request, in order, as "Name: value".
std::vector<std::string> headerLines(const vornHTTPRequest& request) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < request.requestHeaders.size()) {
        const size_t end = request.requestHeaders.find("\r\n", at);
        if (end == std::string::npos) break;
        lines.push_back(request.requestHeaders.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// Runs the test with the clock set and with the given environment, restoring both.
class BetfairNGTest : public ::testing::Test {
protected:
    void SetUp() override { vornClock::setNow(1700000000); }
    void TearDown() override {
        vornClock::useRealTime();
        unsetenv(vornConfig::kAppKeyVar);
        unsetenv(vornConfig::kApiUrlVar);
        vornConfig::instance()->reload();
    }
};

bool waitUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 5000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return condition();
}

// A fresh process-wide client holding a session, with no loop started yet. The
// clock is set, so the loop that instance() starts runs and waits on it.
std::shared_ptr<BetfairNG> loggedInClientWithoutLoop() {
    vornClock::setNow(1700000000);
    BetfairNG::instance();
    BetfairNG::terminate();  // installs a client that has started no loop
    std::shared_ptr<BetfairNG> client = BetfairNG::current();
    if (client && client->processWebLogin("token") != 0) return nullptr;
    return client;
}

}  // namespace

TEST(BetfairNGMarketIds, Forms) {
    EXPECT_EQ(BetfairNG::asWebId("1.234"), "1x234");
    EXPECT_EQ(BetfairNG::asBetfairId("1x234"), "1.234");
    EXPECT_EQ(BetfairNG::asBetfairId("1.234"), "1.234");
    EXPECT_EQ(BetfairNG::asWebId(BetfairNG::asBetfairId("1x2x3")), "1x2x3");

    struct Case {
        const char* id;
        bool valid;
    };
    const Case cases[] = {
        {"1.234", true},      {"1.125875153", true}, {"12.0", true},    {"", false},
        {"1", false},         {".234", false},       {"1.", false},     {"1.2.3", false},
        {"1x234", false},     {"a.234", false},      {"1.23a", false},  {"-1.234", false},
        {"1.234\"]}", false}, {" 1.234", false},     {"1.2 34", false}, {"1..2", false},
    };
    for (const Case& c : cases) EXPECT_EQ(BetfairNG::isExchangeMarketId(c.id), c.valid) << c.id;
}

TEST(BetfairNGOrders, ReferencesCountPerClientUnderAPrefixNoOtherClientHas) {
    auto first = BetfairNG::create();
    const std::string one = first->ledger().genBetRef();
    EXPECT_EQ(one, first->ledger().betRefPrefix() + "1");
    EXPECT_EQ(first->ledger().genBetRef(), first->ledger().betRefPrefix() + "2");
    // Another run, login or copy of the program: another prefix, never the same reference.
    auto second = BetfairNG::create();
    const std::string other = second->ledger().genBetRef();
    EXPECT_NE(first->ledger().betRefPrefix(), second->ledger().betRefPrefix());
    EXPECT_NE(one, other);
    // The exchange takes up to 32 characters; letters and digits need no escaping anywhere.
    for (const std::string& reference : {one, other, first->ledger().betRefPrefix() + "2147483647"}) {
        EXPECT_EQ(reference.rfind("QLN", 0), 0u) << reference;
        EXPECT_LE(reference.size(), 32u) << reference;
        for (char c : reference) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << reference;
    }
}

TEST(BetfairNGOrdersThreads, ReferencesAreUniqueAcrossThreads) {
    auto client = BetfairNG::create();
    constexpr int kThreads = 8, kEach = 500;
    std::vector<std::vector<std::string>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) made[t].push_back(client->ledger().genBetRef());
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<std::string> all;
    for (const auto& list : made) all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), size_t(kThreads * kEach));
    EXPECT_EQ(all.count(client->ledger().betRefPrefix() + std::to_string(kThreads * kEach)), 1u);
}

TEST(BetfairNGOrders, PriceRestrictionsFromDocument) {
    auto client = BetfairNG::create();
    client->setPriceRestrictions(nullptr);
    vornXMLDoc empty;
    client->setPriceRestrictions(&empty);
    EXPECT_TRUE(client->betRestrictions.snapshot()->empty());

    vornXMLDoc document;
    const std::string json = "{\"1.01\": [{\"from\": 2, \"to\": 5, \"status\": \"blocked\"}]}";
    ASSERT_TRUE(document.parseJSONFromCString(json.c_str(), long(json.size())));
    client->setPriceRestrictions(&document);
    EXPECT_FALSE(client->betRestrictions.isAllowed(3, "1.01"));
    EXPECT_TRUE(client->betRestrictions.isAllowed(6, "1.01"));
}

TEST_F(BetfairNGTest, HeaderRecipeWithoutAndWithSession) {
    setenv(vornConfig::kAppKeyVar, "configured-key", 1);
    vornConfig::instance()->reload();
    auto client = BetfairNG::create();

    vornHTTPRequest request;
    request.addRequestHeader("X-Stale", "left from before");
    client->prepareHeader(&request);
    EXPECT_EQ(headerLines(request),
              (std::vector<std::string>{"Accept: application/json", "X-Application: configured-key",
                                        "Accept-Charset: UTF-8",
                                        "Content-Type: application/x-www-form-urlencoded"}));

    client->processWebLogin("web-token");
    client->prepareHeader(&request);
    EXPECT_EQ(headerLines(request),
              (std::vector<std::string>{"Accept: application/json", "X-Application: configured-key",
                                        "Accept-Charset: UTF-8", "Content-Type: application/json",
                                        "X-Authentication: web-token", "Accept-Encoding: gzip"}));
}

TEST_F(BetfairNGTest, UrlPrefixesFollowConfiguration) {
    setenv(vornConfig::kApiUrlVar, "https://rest.example.test:8443/", 1);
    vornConfig::instance()->reload();
    auto client = BetfairNG::create();
    EXPECT_EQ(client->getUrlPrefix(7, false), "https://rest.example.test:8443/exchange/account/rest/v1.0");
    EXPECT_EQ(client->getUrlPrefix(0, true), "https://rest.example.test:8443/exchange/betting/rest/v1.0");
}

TEST_F(BetfairNGTest, WebLoginAdoptionAndFreshness) {
    auto client = BetfairNG::create();
    EXPECT_FALSE(client->isSessionFresh());
    EXPECT_EQ(client->processWebLogin("adopted"), 0);
    EXPECT_TRUE(client->isLoggedIn());
    EXPECT_EQ(client->sessionToken(), "adopted");
    EXPECT_EQ(client->getLoginStatus(), "SUCCESS");
    EXPECT_EQ(client->getAccountId(), "");
    EXPECT_EQ(client->getLastKeepAlive(), vornClock::now());
    vornClock::advance(1200);
    EXPECT_TRUE(client->isSessionFresh());  // still fresh: no keep-alive needed
    // A keep-alive within 600 seconds of the last success is not sent.
    vornClock::setNow(client->getLastKeepAlive() + 599);
    EXPECT_EQ(client->keepAlive(), 0);
}

// Without a fresh session nothing goes out: every call answers its failure.
TEST_F(BetfairNGTest, CallsWithoutSessionSendNothing) {
    auto client = BetfairNG::create();
    int result = 5, errorCode = 5;
    std::string errorText = "x";
    const BetfairAccountBank wallet = client->getWallet(0, result, errorCode, errorText);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(errorCode, 0);
    EXPECT_EQ(errorText, "");
    EXPECT_EQ(wallet.availableToBetBalance, 0);

    client->apiGetBank();
    EXPECT_EQ(client->bank(), 0);
    const std::string log = client->messageLog.asJson();
    EXPECT_NE(log.find("\"Bank API failed.\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"red\""), std::string::npos) << log;

    client->getAccountDetail(result, errorCode, errorText);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(client->getLocale(), "en");
    client->getCurrencyExchangeRates("EUR");
    EXPECT_EQ(client->exchangeRate(), 1.0);

    bool delayed = true;
    int betDelay = 9;
    EXPECT_FALSE(client->getMarketDelays("1x234", delayed, betDelay));
    EXPECT_FALSE(delayed);
    EXPECT_EQ(betDelay, 0);
    EXPECT_EQ(client->getCallError(), "No session with Betfair is held (not logged in, or the session expired).");

    EXPECT_EQ(client->getCurrentOrders(), "{ \"currentOrders\": []}");
    // A poll that could not be made is marked stale, and the log says why in
    // words, each sentence ended once.
    client->apiGetOrders();
    EXPECT_EQ(client->orders(), "{ \"currentOrders\": [], \"stale\": true}");
    const std::string polled = client->messageLog.asJson();
    EXPECT_NE(polled.find("\"Current orders poll failed: no session with Betfair is held (not logged in, or the "
                          "session expired). Showing the last orders the exchange gave; they may be out of "
                          "date.\""),
              std::string::npos)
        << polled;
    EXPECT_EQ(polled.find(".."), std::string::npos) << polled;
    EXPECT_EQ(client->logout(), 0);
    EXPECT_EQ(client->keepAlive(), -1);
}

TEST_F(BetfairNGTest, MarketIdIsCheckedBeforeTheSession) {
    auto client = BetfairNG::create();
    client->processWebLogin("token");
    bool delayed = false;
    int betDelay = 0;
    for (const char* id : {"1x2x3", "abc", "1.", "1.2\"]}, {\"x\": [\"1", ""}) {
        EXPECT_FALSE(client->getMarketDelays(id, delayed, betDelay)) << id;
        EXPECT_EQ(client->getCallError(), "Invalid market id.") << id;
    }
}

TEST(BetfairNGRequests, ConnectionsAreIndependent) {
    auto client = BetfairNG::create();
    vornHTTPRequest* a = client->getConnection(5);
    vornHTTPRequest* b = client->getConnection(1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    client->releaseConnection(5, a);
    client->releaseConnection(1, b);
    client->releaseConnection(1, nullptr);
}

// The first use creates one client for every thread; under ctest each test runs
// in its own process, so this sees the very first creation.
TEST(BetfairNGInstanceThreads, CreatedOnceUnderRace) {
    const bool fresh = !BetfairNG::current();
    if (fresh) {
        BetfairNG::terminate();  // nothing to replace yet
        EXPECT_FALSE(BetfairNG::current());
    }
    constexpr int kThreads = 8;
    std::vector<BetfairNG*> seen(kThreads, nullptr);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            seen[t] = BetfairNG::instance().get();
        });
    }
    go = true;
    for (auto& thread : threads) thread.join();
    for (BetfairNG* client : seen) EXPECT_EQ(client, seen[0]);
    EXPECT_EQ(BetfairNG::current().get(), seen[0]);
    // The ladders' exchange rate comes from the current client.
    EXPECT_EQ(BetfairCurrentExchangeRate(), 1.0);
}

// Without a session instance() starts no loop (it would end at once, without a
// turn): a logged-out page's requests, every one of which asks for the client,
// wake no thread.
TEST(BetfairNGLoopThreads, EndsAtOnceWithoutSession) {
    BetfairNG::terminate();
    std::shared_ptr<BetfairNG> client = BetfairNG::instance();
    for (int i = 0; i < 20; ++i) BetfairNG::instance();
    EXPECT_EQ(client->loopStartCount(), 0u);
    EXPECT_TRUE(waitUntil([&] { return !client->isLoopRunning(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(client->isLoopRunning());
    EXPECT_EQ(client->loopTurnCount(), 0u);
    EXPECT_EQ(client->fundsPollCount(), 0u);
}

TEST(BetfairNGInstanceThreads, TerminateInstallsFreshClient) {
    std::shared_ptr<BetfairNG> old = BetfairNG::instance();
    old->ledger().genBetRef();
    old->messageLog.addMessage("Test", "a message", "blue");
    old->setIdentityBaseUrl("https://identity.elsewhere.test");
    std::weak_ptr<BetfairNG> weak = old;
    old.reset();

    BetfairNG::terminate();
    std::shared_ptr<BetfairNG> fresh = BetfairNG::instance();
    EXPECT_TRUE(waitUntil([&] { return weak.expired(); }));
    EXPECT_EQ(fresh->ledger().genBetRef(), fresh->ledger().betRefPrefix() + "1");
    EXPECT_EQ(fresh->messageLog.size(), 0u);
    EXPECT_EQ(fresh->getIdentityBaseUrl(), vornConfig::instance()->identityUrl());
    EXPECT_FALSE(fresh->isShuttingDown());
}

// Every page request calls instance(): callers that arrive together start one
// loop thread between them, not one each.
TEST(BetfairNGLoopThreads, CallersArrivingTogetherStartOneLoop) {
    std::shared_ptr<BetfairNG> client = loggedInClientWithoutLoop();
    ASSERT_TRUE(client);
    constexpr int kThreads = 8;
    std::atomic<bool> go{false};
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
        callers.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < 200; ++i) BetfairNG::instance();
        });
    }
    go = true;
    for (auto& caller : callers) caller.join();
    EXPECT_TRUE(waitUntil([&] { return client->isLoopRunning(); }));
    EXPECT_EQ(client->loopStartCount(), 1u);
    client->shutdown();
    vornClock::advance(1);
    EXPECT_TRUE(waitUntil([&] { return !client->isLoopRunning(); }));
    vornClock::useRealTime();
    BetfairNG::terminate();
}

// A loop counts as running from the moment instance() has started it, not only
// once its thread has begun: a waiter for its end must not take a loop that has
// not begun yet for one that has ended.
TEST(BetfairNGLoopThreads, CountsAsRunningFromItsStart) {
    std::shared_ptr<BetfairNG> client = loggedInClientWithoutLoop();
    ASSERT_TRUE(client);
    BetfairNG::instance();
    EXPECT_TRUE(client->isLoopRunning());
    EXPECT_TRUE(waitUntil([] { return vornClock::pausing() == 1; }));
    EXPECT_TRUE(client->isLoopRunning());
    client->shutdown();
    vornClock::advance(1);
    EXPECT_TRUE(waitUntil([&] { return !client->isLoopRunning(); }));
    EXPECT_EQ(client->loopStartCount(), 1u);
    vornClock::useRealTime();
    BetfairNG::terminate();
}
