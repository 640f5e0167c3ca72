// Fixture of the stream integration tests: the menu and cloud fixture (fake
// exchange over TLS, the publisher's cloud with its incident record) plus the
// fake's stream interface, with the configuration's stream URL pointed at it.
// Every test starts with a fresh stream interface: no connections, no scripts,
// no images, heartbeats on. Stream holders get short waits (fastTiming), so a
// test steps through failures and back-offs in milliseconds.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "exchange/client/BetfairNG.h"
#include "fake_exchange/FakeStream.h"
#include "foundation/vornConfig.h"
#include "integration/MenuCloudFakeTest.h"
#include "trading/market/BetfairMarket.h"

class BetfairStreamFakeTest : public MenuCloudFakeTest {
protected:
    static void SetUpTestSuite() {
        MenuCloudFakeTest::SetUpTestSuite();
        if (!fake || !fake->running()) return;
        stream = new FakeStream(*fake);
        streamError.clear();
        if (!stream->start(&streamError)) return;
        setenv(vornConfig::kStreamUrlVar, stream->url().c_str(), 1);
        vornConfig::instance()->reload();
    }

    static void TearDownTestSuite() {
        unsetenv(vornConfig::kStreamUrlVar);
        delete stream;
        stream = nullptr;
        MenuCloudFakeTest::TearDownTestSuite();
    }

    void SetUp() override {
        MenuCloudFakeTest::SetUp();
        ASSERT_TRUE(stream && stream->port() > 0) << "stream interface: " << streamError;
        ASSERT_TRUE(stream->reset());
    }

    static BetfairStreamTiming fastTiming() {
        BetfairStreamTiming timing;
        timing.backoffSecondMs = 5;
        timing.idlePauseMs = 10;
        timing.setupTimeoutMs = 1500;
        timing.marketReadTimeoutMs = 100;
        timing.orderReadTimeoutMs = 400;
        timing.stopWaitPauseMs = 20;
        // The longest interval the exchange takes: tests that turn the fake's
        // heartbeats off stay clear of the market stream's silence rule.
        timing.marketHeartbeatMs = 5000;
        return timing;
    }

    // The market subscription a holder with fastTiming sends.
    static std::string marketSubscription(int32_t id, const std::vector<std::string>& ids) {
        return BetfairMarket::marketSubscriptionRequest(id, ids, fastTiming().marketHeartbeatMs);
    }

    // A client logged in at the fake (a session its stream interface knows),
    // with short waits on its stream holder.
    std::shared_ptr<BetfairNG> streamingClient() {
        std::shared_ptr<BetfairNG> client = loggedIn();
        client->streamMarket->setTiming(fastTiming());
        return client;
    }

    // Stops both streams of `holder` and waits until no stream thread holds it.
    static bool stopAndWait(const std::shared_ptr<BetfairMarket>& holder, long holdersLeft = 2) {
        holder->stopStream();
        return waitUntil([&] { return holder.use_count() <= holdersLeft; }, 15000);
    }

    static int countContaining(const std::vector<std::string>& lines, const std::string& text) {
        int count = 0;
        for (const std::string& line : lines) count += line.find(text) != std::string::npos;
        return count;
    }

    // The incident codes the fake cloud recorded.
    static std::vector<std::string> incidentCodes() {
        std::vector<std::string> codes;
        for (const Incident& incident : incidents()) codes.push_back(incident.code);
        return codes;
    }

    static inline FakeStream* stream = nullptr;
    static inline std::string streamError;
};
