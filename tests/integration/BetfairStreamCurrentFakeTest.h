// Fixture of the stream tests that need the process-wide client: the stream
// holder routes market changes to BetfairNG::current(), so an opened market's
// book (and its delta) is reached only through that client. Each test starts
// and ends with a fresh process-wide client.
#pragma once

#include <memory>

#include "foundation/vornClock.h"
#include "integration/BetfairStreamFakeTest.h"

class BetfairStreamCurrentFakeTest : public BetfairStreamFakeTest {
protected:
    void SetUp() override {
        BetfairStreamFakeTest::SetUp();
        BetfairNG::terminate();
    }

    void TearDown() override {
        BetfairNG::terminate();
        setenv(vornConfig::kStreamUrlVar, stream->url().c_str(), 1);
        vornConfig::instance()->reload();
        BetfairStreamFakeTest::TearDown();
    }

    // The process-wide client, logged in, with `timing` on its stream holder.
    std::shared_ptr<BetfairNG> currentLoggedIn(const BetfairStreamTiming& timing) {
        std::shared_ptr<BetfairNG> client = BetfairNG::instance();
        EXPECT_EQ(client->login(kUser, kPassword, ""), 0) << client->getLoginError();
        client->streamMarket->setTiming(timing);
        return client;
    }

    // The same with the short waits of fastTiming().
    std::shared_ptr<BetfairNG> currentStreamingClient() { return currentLoggedIn(fastTiming()); }

    // The recorded race's market (1.197931750) opened through the menu on the
    // streaming client, its market stream subscribed; null (with a failure
    // recorded) when it did not open or subscribe.
    std::shared_ptr<BetfairMarket> openRecordedRace(const std::shared_ptr<BetfairNG>& client) {
        EXPECT_NE(client->menuOpenMarket("1x197931750").find("market-loaded"), std::string::npos);
        std::shared_ptr<BetfairMarket> market = client->getBetfairMarket("1.197931750");
        if (!market || !market->isLoaded()) return nullptr;
        client->streamMarket->startMarketStream();
        if (stream->waitForSubscribed("market", 1) != 1) return nullptr;
        return market;
    }

    // Waits for `weak` to expire, moving the set clock on so that the client's
    // background loop leaves its pause.
    static bool expires(const std::weak_ptr<void>& weak, int timeoutMs = 15000) {
        return waitUntil(
            [&] {
                vornClock::advance(1);
                return weak.expired();
            },
            timeoutMs);
    }
};
