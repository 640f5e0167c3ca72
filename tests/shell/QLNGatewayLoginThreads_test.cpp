// The loopback gateway in front of the real request handler while a login
// waits on a silent identity service (the fake exchange over TLS): the poll,
// a static file and a second login are answered at once meanwhile, because the
// login waits on a worker, not on the engine's IO thread. The client's loop,
// the engine's threads and the gateway's run, hence "Threads".
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "bridge/BridgeClientSupport.h"
#include "bridge/QLNResourceFiles.h"
#include "bridge/QLNSchemeHandler.h"
#include "integration/BetfairNGFakeTest.h"
#include "platform/engine/CefSchemeHandlerFactory.h"
#include "platform/engine/CefTask.h"
#include "shell/QLNLoopbackGateway.h"
#include "shell/ShellSupport.h"
#include "support/TestPaths.h"

using shell_test::fetch;
using shell_test::Response;

namespace {

using Clock = std::chrono::steady_clock;

class QLNGatewayLoginThreads : public BetfairNGFakeTest {
protected:
    void SetUp() override {
        BetfairNGFakeTest::SetUp();
        ASSERT_TRUE(fake->clear());
        BetfairNG::terminate();  // a client built for the fake exchange
        CefEngineThreads::StartThreads();
        client::SetResourceDir(test_paths::source() + "/resources");
        client::QLNSchemeHandler::RegisterQLNSchemeHandlers();
        QLNLoopbackGateway::Options options;
        options.port = 0;
        ASSERT_TRUE(gateway_.Start(options)) << gateway_.error();
        port_ = gateway_.port();
        at_ = gateway_.Authority();
        cookie_ = "Cookie: " + shell_test::sessionCookie(gateway_.PageURL("")) + "\r\n";
    }
    void TearDown() override {
        gateway_.Stop();
        CefEngineThreads::StopThreads();
        CefClearSchemeHandlerFactories();
        EXPECT_TRUE(bridge_test::releaseClient());
        BetfairNGFakeTest::TearDown();
    }

    QLNLoopbackGateway gateway_;
    int port_ = 0;
    std::string at_;  // the gateway's authority, "<host name>:<port>"
    std::string cookie_;
};

}  // namespace

TEST_F(QLNGatewayLoginThreads, PollsAndFilesFlowWhileALoginWaitsOnASilentIdentityService) {
    script("{\"path\": \"/api/login\", \"action\": \"silent\"}");
    std::atomic<bool> loginAnswered{false};
    Response login;
    std::thread user([&] {
        login = shell_test::parse(
            shell_test::roundTrip(port_, shell_test::get(at_, "/api/login/quillon/secret", cookie_), 60000));
        loginAnswered = true;
    });
    // The login has reached the identity service (and hangs there).
    bool asked = false;
    for (int i = 0; i < 1000 && !asked; ++i) {
        asked = !requestsTo("/api/login").empty();
        if (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(asked);

    const auto start = Clock::now();
    int whileWaiting = 0;
    while (!loginAnswered && Clock::now() - start < std::chrono::seconds(20)) {
        const auto asked_at = Clock::now();
        Response poll = fetch(at_, "/api/getMarketDelta", cookie_);
        Response file = fetch(at_, "/QuillonResources/mime.xml", cookie_);
        EXPECT_EQ(poll.status, 200);
        EXPECT_EQ(file.status, 200);
        EXPECT_LT(Clock::now() - asked_at, std::chrono::seconds(1)) << "round " << whileWaiting;
        if (whileWaiting == 0) {
            // A second login meanwhile is told one is under way, at once.
            Response second = fetch(at_, "/api/login/quillon/other", cookie_);
            EXPECT_NE(second.body.find(client::QLNSchemeHandler::kSessionBusy), std::string::npos)
                << second.body;
            EXPECT_LT(Clock::now() - asked_at, std::chrono::seconds(1));
        }
        if (!loginAnswered) ++whileWaiting;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_GE(whileWaiting, 10);  // the login waited seconds, and everything else went on
    user.join();
    EXPECT_EQ(login.status, 200);
    EXPECT_EQ(login.body.compare(0, 13, "{ \"respCode\":"), 0) << login.body;
}
