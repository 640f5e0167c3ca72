// Fixture of the exchange client's integration tests: one fake exchange per
// suite (see fake_exchange/FakeExchangeTest.h) with the client's configuration
// pointed at it over TLS (identity and REST hosts, its throwaway CA, and the
// test application key), and the program's clock set at a fixed moment for each
// test so the session's time rules are stepped, not waited for.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "exchange/client/BetfairNG.h"
#include "fake_exchange/FakeExchangeTest.h"
#include "foundation/vornClock.h"
#include "foundation/vornConfig.h"

class BetfairNGFakeTest : public FakeExchangeTest {
protected:
    static constexpr int64_t kStart = 1700000000;
    static constexpr const char* kAppKey = "qln-test-app-key";
    static constexpr const char* kUser = "quillon";
    static constexpr const char* kPassword = "pa&ss=word 1";

    static void SetUpTestSuite() {
        FakeExchangeTest::SetUpTestSuite();
        if (!fake || !fake->running()) return;
        fake->exportEnvironment();
        setenv(vornConfig::kAppKeyVar, kAppKey, 1);
        // No test reaches Betfair's own stream host: a suite without a fake
        // stream of its own (set after this) has its streams refused at once
        // on the loopback.
        setenv(vornConfig::kStreamUrlVar, "https://127.0.0.1:1", 1);
        vornConfig::instance()->reload();
    }

    static void TearDownTestSuite() {
        for (const char* name :
             {vornConfig::kIdentityUrlVar, vornConfig::kApiUrlVar, vornConfig::kNavigationUrlVar,
              vornConfig::kCloudUrlVar, vornConfig::kAppKeyVar, vornConfig::kStreamUrlVar}) {
            unsetenv(name);
        }
        FakeExchangeTest::TearDownTestSuite();
    }

    void SetUp() override {
        FakeExchangeTest::SetUp();
        vornClock::setNow(kStart);
    }

    void TearDown() override { vornClock::useRealTime(); }

    // A new client logged in as `user` (the fake's request record is cleared after).
    std::shared_ptr<BetfairNG> loggedIn(const char* user = kUser, const char* password = kPassword) {
        std::shared_ptr<BetfairNG> client = BetfairNG::create();
        EXPECT_EQ(client->login(user, password, ""), 0) << client->getLoginError();
        EXPECT_TRUE(fake->clear());
        return client;
    }

    // The recorded requests whose path (target without query) is `path`.
    static std::vector<FakeRequest> requestsTo(const std::string& path) {
        std::vector<FakeRequest> found;
        for (FakeRequest& request : fake->requests()) {
            if (request.target.substr(0, request.target.find('?')) == path)
                found.push_back(std::move(request));
        }
        return found;
    }

    // Scripts one reply (a JSON object text, see the fake's README).
    static void script(const std::string& json) { ASSERT_TRUE(fake->script(json)) << json; }

    static bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    static constexpr const char* kFundsPath = "/exchange/account/rest/v1.0/getAccountFunds/";
    static constexpr const char* kDetailsPath = "/exchange/account/rest/v1.0/getAccountDetails/";
    static constexpr const char* kRatesPath = "/exchange/account/rest/v1.0/listCurrencyRates/";
    static constexpr const char* kMarketBookPath = "/exchange/betting/rest/v1.0/listMarketBook/";
    static constexpr const char* kOrdersPath = "/exchange/betting/rest/v1.0/listCurrentOrders/";
};
