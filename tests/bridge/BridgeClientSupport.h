// Test helpers of the bridge for operations that reach the process-wide
// exchange client: the reply of one request of the interface, loaded as the
// engine loads it (status 200 and the JSON type checked), and the release of
// the client between tests. Every instance() starts the client's loop thread;
// on the tests' set clock a logged-in loop pauses until the clock moves, so
// releaseClient() replaces the client and moves the clock until the old one,
// and every thread that held it, has let go.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "bridge/BridgeSupport.h"
#include "exchange/client/BetfairNG.h"
#include "foundation/vornClock.h"
#include "foundation/vornConfig.h"
#include "support/StrictJson.h"

namespace bridge_test {

// The reply text of an interface request (a POST when `body` is given).
inline std::string reply(const std::string& path, const std::string* body = nullptr) {
    const CefLoadResult result = load(request(api(path), body));
    EXPECT_EQ(result.outcome, CefLoadResult::kComplete) << path;
    EXPECT_EQ(result.status, 200) << path;
    EXPECT_EQ(result.mimeType, "application/json") << path;
    std::string why;
    EXPECT_TRUE(strict_json::isValid(result.body, &why)) << path << ": " << why << "\n" << result.body;
    return result.body;
}

inline std::string replyToForm(const std::string& path, const std::string& body) {
    return reply(path, &body);
}

// A form field's value percent-encoded as a page's form would send it.
inline std::string encoded(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) != 0 || c == '.' || c == '_' || c == '-') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The fallback reply of a URL that no operation answers.
inline std::string notFound(const std::string& url) {
    return "{ \"respCode\": -1001, \"respMsg\": \"No handler found for [" + url + "]\" }";
}

inline bool releaseClient() {
    std::weak_ptr<BetfairNG> old;
    std::weak_ptr<BetfairMarket> streams;
    if (std::shared_ptr<BetfairNG> client = BetfairNG::current()) {
        old = client;
        streams = client->streamMarket;
    }
    BetfairNG::terminate();
    // The client expires before its destructor has stopped the streams, and a
    // stream thread caught in a slow connect outlives that bounded wait: it
    // holds the stream holder until it ends, so wait for both.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(old.expired() && streams.expired()) && std::chrono::steady_clock::now() < deadline) {
        if (vornClock::isSet()) vornClock::advance(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return old.expired() && streams.expired();
}

// Points the exchange's identity, betting and navigation hosts at a closed
// local port (and the cloud at none) for a suite's life, so whatever a request
// starts reaches no service; TearDownTestSuite puts the configuration back.
class ClosedExchangeSuite : public ::testing::Test {
protected:
    static constexpr const char* kClosed = "https://127.0.0.1:9";
    static void SetUpTestSuite() {
        for (const char* name :
             {vornConfig::kIdentityUrlVar, vornConfig::kApiUrlVar, vornConfig::kNavigationUrlVar})
            setenv(name, kClosed, 1);
        unsetenv(vornConfig::kCloudUrlVar);
        vornConfig::instance()->reload();
    }
    static void TearDownTestSuite() {
        for (const char* name :
             {vornConfig::kIdentityUrlVar, vornConfig::kApiUrlVar, vornConfig::kNavigationUrlVar})
            unsetenv(name);
        vornConfig::instance()->reload();
    }
};

}  // namespace bridge_test
