// The real program under a descriptor limit of its own (soft and hard, so it
// cannot raise it): at 64, too low for the exchange's reserve and the pages,
// it says so at start and what it needs; at the lowest limit it starts with,
// flooded by a local process, the user's fresh page loads and key exchanges
// are still answered at once.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bridge/BridgeClientSupport.h"
#include "integration/MenuCloudFakeTest.h"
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

// The limit a program started under `descriptors` said it needs; 0 when it
// started, or said nothing of it.
int refusedBelow(rlim_t descriptors) {
    shell_test::Program program(shell_test::tempFolder(), {}, descriptors, true);
    if (program.wait(20000) != 1) return 0;
    const std::string printed = program.printed();
    const std::string said = "too low: Quillon needs at least ";
    const size_t at = printed.find(said);
    EXPECT_NE(at, std::string::npos) << printed;
    EXPECT_NE(printed.find("for its exchange connections, streams and files"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Open its pages"), std::string::npos) << printed;
    if (at == std::string::npos) return 0;
    const int needed = std::atoi(printed.c_str() + at + said.size());
    // The figures in the parentheses name every term of what it needs, and add up to it.
    const size_t open = printed.find('(', at);
    const size_t shut = printed.find(')', open);
    int sum = 0;
    for (size_t i = open; open != std::string::npos && i < shut; ++i) {
        if (std::isdigit(static_cast<unsigned char>(printed[i])) && !std::isdigit(static_cast<unsigned char>(printed[i - 1])))
            sum += std::atoi(printed.c_str() + i);
    }
    EXPECT_EQ(sum, needed) << printed;
    return needed;
}

}  // namespace

// Every blocking worker and both streams may hold an exchange connection at
// once: 64 descriptors leave no room for them and the pages (it once started,
// and hung calls with a flood left the pages without a descriptor).
TEST(QLNGatewayLimitThreads, AtALimitTooLowForTheExchangeAndThePagesTheProgramSaysWhatItNeeds) {
    const int needed = refusedBelow(64);
    EXPECT_GT(needed, 64);
    EXPECT_LE(needed, 192);
}

TEST(QLNGatewayLimitThreads, AFloodAtTheLowestDescriptorLimitKeepsNoPageLoadNorKeyExchangeOut) {
    rlimit own = {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_cur < 1024 && own.rlim_max >= 1024) {
        rlimit wider = own;
        wider.rlim_cur = 1024;  // the flood's 400 connections, in this process
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &wider), 0);
    }
    const int needed = refusedBelow(64);
    ASSERT_GT(needed, 64);
    // A few above what it said, as what it has open at start may vary by one or two.
    shell_test::Program program(shell_test::tempFolder(), {}, rlim_t(needed) + 4);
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

namespace {

// The real program against the fake exchange, its streams connecting to a
// listener that never answers.
class QLNGatewayLimitFakeThreads : public MenuCloudFakeTest {
protected:
    void SetUp() override {
        MenuCloudFakeTest::SetUp();
        const int silent = fake->port("silent") > 0 ? fake->port("silent") : fake->listen("silent", "silent");
        ASSERT_GT(silent, 0);
        setenv(vornConfig::kStreamUrlVar, ("https://localhost:" + std::to_string(silent)).c_str(), 1);
    }
    void TearDown() override {
        unsetenv(vornConfig::kStreamUrlVar);
        MenuCloudFakeTest::TearDown();
    }
};

}  // namespace

// At the lowest limit the program starts with, 32 market openings whose
// catalogue never answers hold every market place and an exchange connection
// each, both streams hang in their handshake, and 400 held connections flood
// the gateway: every page load is still served, a bet on a healthy market
// reaches the exchange, and no call fails for want of a descriptor. (The
// exchange's reserve was a quarter of the limit: the bet found no descriptor,
// nothing was sent, and the reply said "Success".)
TEST_F(QLNGatewayLimitFakeThreads, HungCallsAndAFloodAtTheLowestLimitLeaveThePagesAndTheExchangeServed) {
    rlimit own = {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_cur < 1024 && own.rlim_max >= 1024) {
        rlimit wider = own;
        wider.rlim_cur = 1024;  // the flood's 400 connections and the hung openings, in this process
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &wider), 0);
    }
    // The lowest limit the program starts with (at least what it needs now, under the old reserve too).
    const int needed = std::max(refusedBelow(64), 160);
    shell_test::Program program(shell_test::tempFolder(), {}, rlim_t(needed) + 4);
    const std::string address = program.address(10000);
    const std::string gateway = shell_test::authorityOf(address);
    ASSERT_FALSE(gateway.empty()) << program.printed();
    const int port = shell_test::portOf(gateway);
    const std::string cookie = "Cookie: " + shell_test::sessionCookie(address) + "\r\n";
    auto api = [&](const std::string& path, const std::string& form = std::string()) {
        std::string request = form.empty() ? shell_test::get(gateway, "/api/" + path, cookie)
                                           : "POST /api/" + path + " HTTP/1.1\r\nHost: " + gateway + "\r\n" + cookie +
                                                 "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                                 std::to_string(form.size()) + "\r\n\r\n" + form;
        return shell_test::parse(shell_test::roundTrip(port, request, 10000)).body;
    };
    ASSERT_NE(api("login/quillon/pa%26ss%3Dword%201/").find("SUCCESS"), std::string::npos);
    ASSERT_NE(api("menuOpenMarket/1x125875600").find("market-loaded"), std::string::npos);

    const char* const kCatalogue = "/exchange/betting/rest/v1.0/listMarketCatalogue/";
    script(std::string(R"({"path": ")") + kCatalogue + R"(", "body_contains": "\"1.99", "action": "silent", "times": -1})");
    std::vector<int> hung;
    for (int market = 0; market < 32; ++market) {
        const int fd = shell_test::connectTo(port);
        ASSERT_TRUE(shell_test::sendText(
            fd, shell_test::get(gateway, "/api/menuOpenMarket/1x99" + std::to_string(200000 + market), cookie)));
        hung.push_back(fd);
    }
    ASSERT_TRUE(waitUntil([&] { return requestsTo(kCatalogue).size() >= 33; }, 20000));

    Flood flood(port, Flood::Trickle(400, "", 0, 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the flood meets the limit
    int served = 0;
    for (int i = 0; i < 10; ++i) {
        const Response page = answeredAtOnce(
            port, shell_test::get(gateway, "/QuillonResources/mime.xml", cookie + "Connection: close\r\n"));
        served += page.status == 200 && page.body.find("<mime-info>") != std::string::npos;
    }
    EXPECT_EQ(served, 10) << "page loads served";
    const std::string tool = R"({"active": 0, "type": "H", "ticks": 0, "percent": 0, "ticksorpercent": "T"})";
    const std::string bet =
        "bets=" + bridge_test::encoded(R"({"bets": [{"market": "1x125875600", "selection": "99", "side": "back", )"
                                       R"("price": "3", "betsize": "2", "staketype": "S", "category": "original", )"
                                       R"("persist": "0", "ordertype": "LIMIT", "tickoffset": )" +
                                       tool + R"(, "stoploss": )" + tool +
                                       R"(, "fillorkill": {"active": 0, "seconds": 0}}]})");
    EXPECT_EQ(api("placeBets", bet), "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    EXPECT_TRUE(waitUntil([&] { return requestsTo("/exchange/betting/rest/v1.0/placeOrders/").size() == 1; }));
    const std::string messages = api("messages/get/");
    EXPECT_EQ(messages.find("nothing was sent"), std::string::npos) << messages;
    EXPECT_EQ(messages.find("Too many open files"), std::string::npos) << messages;

    for (int fd : hung) close(fd);
    ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
    EXPECT_EQ(program.wait(20000), 0);
    setrlimit(RLIMIT_NOFILE, &own);
}
