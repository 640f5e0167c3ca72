// GoogleTest fixture around FakeExchange: one fake exchange per test suite,
// started before the suite's first test and stopped after its last, with the
// configuration's CA file pointed at the fake's throwaway CA so that TLS
// connections to it verify. Every test starts with an empty record and no
// scripts.
//
//   class MySocketTest : public FakeExchangeTest {};
//   TEST_F(MySocketTest, Something) { fake->script(...); ... fake->requests(); }
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fake_exchange/FakeExchange.h"
#include "foundation/vornConfig.h"

class FakeExchangeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fake = new FakeExchange;
        startError.clear();
        if (!fake->start(&startError)) return;
        setenv(vornConfig::kCaFileVar, fake->caFile().c_str(), 1);
        vornConfig::instance()->reload();
    }

    static void TearDownTestSuite() {
        delete fake;
        fake = nullptr;
        unsetenv(vornConfig::kCaFileVar);
        vornConfig::instance()->reload();
    }

    void SetUp() override {
        ASSERT_TRUE(fake && fake->running()) << "fake exchange: " << startError;
        ASSERT_TRUE(fake->clear());
    }

    // "<scheme>localhost:<port of listener>"
    static std::string url(const std::string& listener, const std::string& scheme) {
        return fake->url(listener, scheme);
    }

    static inline FakeExchange* fake = nullptr;
    static inline std::string startError;
};
