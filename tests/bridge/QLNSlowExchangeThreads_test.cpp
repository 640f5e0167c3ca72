// The request handler with the engine's threads running while the exchange's
// side is slow (the fake publisher's cloud answers every version check after
// 4 s): a static file is served at once, never queued behind the requests that
// wait on it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bridge/BridgeClientSupport.h"
#include "bridge/QLNSchemeHandler.h"
#include "exchange/client/BetfairNG.h"
#include "integration/MenuCloudFakeTest.h"
#include "platform/engine/CefResourceLoad.h"
#include "platform/engine/CefSchemeHandlerFactory.h"
#include "platform/engine/CefTask.h"

namespace {

using Clock = std::chrono::steady_clock;

class QLNSlowExchangeThreads : public MenuCloudFakeTest {
protected:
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
