// Fixture of stream tests that need the process-wide client: the stream
// holder's book hands each market and order change to the registry of
// BetfairNG::current(), so only markets opened on that client receive them.
// Every test starts and ends with a fresh process-wide client.
#pragma once

#include <memory>

#include "integration/BetfairStreamFakeTest.h"

class CurrentClientStreamTest : public BetfairStreamFakeTest {
protected:
    void SetUp() override {
        BetfairStreamFakeTest::SetUp();
        BetfairNG::terminate();
    }

    void TearDown() override {
        BetfairNG::terminate();
        BetfairStreamFakeTest::TearDown();
    }

    // The process-wide client, logged in at the fake, with short waits on its
    // stream holder.
    std::shared_ptr<BetfairNG> currentStreamingClient() {
        std::shared_ptr<BetfairNG> client = BetfairNG::instance();
        EXPECT_EQ(client->login(kUser, kPassword, ""), 0) << client->getLoginError();
        client->streamMarket->setTiming(fastTiming());
        return client;
    }
};
