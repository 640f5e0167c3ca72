// The real program started under a descriptor limit of 64 (its own, soft and
// hard, so it cannot raise it), flooded by a local process: the user's fresh
// page loads and key exchanges are still answered at once.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <thread>

#include "shell/GatewayFlood.h"
#include "shell/ProgramSupport.h"
#include "shell/ShellSupport.h"

using shell_test::Flood;
using shell_test::Response;

namespace {

using Clock = std::chrono::steady_clock;

// A request on a fresh connection, answered within 3 s (the answer; status 0 when not).
Response answeredAtOnce(int port, const std::string& request) {
    const auto asked = Clock::now();
    Response answer = shell_test::parse(shell_test::roundTrip(port, request, 3000));
    if (Clock::now() - asked >= std::chrono::seconds(3)) answer.status = 0;
    return answer;
}

}  // namespace

TEST(QLNGatewayLimitThreads, AFloodAtADescriptorLimitOf64KeepsNoPageLoadNorKeyExchangeOut) {
    rlimit own = {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_cur < 1024 && own.rlim_max >= 1024) {
        rlimit wider = own;
        wider.rlim_cur = 1024;  // the flood's 400 connections, in this process
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &wider), 0);
    }
    shell_test::Program program(shell_test::tempFolder(), {}, 64);
    ASSERT_GT(program.pid(), 0);
    const std::string address = program.address(10000);
    const std::string gateway = shell_test::authorityOf(address);
    ASSERT_FALSE(gateway.empty()) << program.printed();
    const int port = shell_test::portOf(gateway);
    const std::string keyTarget = address.substr(address.find('/', std::string("http://").size()));
    const std::string cookie = "Cookie: " + shell_test::sessionCookie(address) + "\r\n";
    ASSERT_NE(cookie, "Cookie: \r\n");

    const struct {
        const char* name;
        Flood::Plan plan;
    } floods[] = {
        {"held connections, each opened again as soon as it is ended", Flood::Trickle(400, "", 0, 5)},
        {"heads sent a byte a second",
         Flood::Trickle(400, shell_test::get(gateway, "/QuillonResources/mime.xml"), 1, 1000)},
    };
    for (const auto& flood : floods) {
        SCOPED_TRACE(flood.name);
        Flood running(port, flood.plan);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the flood meets the limit
        for (int i = 0; i < 3; ++i) {
            const Response page = answeredAtOnce(
                port, shell_test::get(gateway, "/QuillonResources/mime.xml", cookie + "Connection: close\r\n"));
            EXPECT_EQ(page.status, 200) << "page load " << i;
            EXPECT_NE(page.body.find("<mime-info>"), std::string::npos) << "page load " << i;
        }
        for (int i = 0; i < 2; ++i) {
            const Response traded =
                answeredAtOnce(port, shell_test::get(gateway, keyTarget, "Connection: close\r\n"));
            EXPECT_EQ(traded.status, 303) << "key exchange " << i;
            EXPECT_NE(traded.header("Set-Cookie"), "") << "key exchange " << i;
        }
    }
    ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
    EXPECT_EQ(program.wait(10000), 0);
    setrlimit(RLIMIT_NOFILE, &own);
}
