// The loopback gateway's connections under load, with the engine's threads
// running: keep-alive (several requests on one connection, and the cases that
// close it), and a well-behaved client served while hostile clients hold
// every place (bodies trickled, large answers never read, idle connections).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/CefSchemeHandlerFactory.h"
#include "platform/engine/CefTask.h"
#include "shell/QLNLoopbackGateway.h"
#include "shell/ShellSupport.h"
#include "support/BodyHandler.h"

using shell_test::parse;
using shell_test::Response;

namespace {

using Clock = std::chrono::steady_clock;

// Answers "/big" with 2 MB and anything else with its URL.
class SizedHandler : public test_resource::BodyHandler {
public:
    bool Open(CefRefPtr<CefRequest> request, bool& handle_request, CefRefPtr<CefCallback>) override {
        handle_request = true;
        const std::string url = request->GetURL();
        body_ = url.find("/big") != std::string::npos ? std::string(2 << 20, 'b') : url;
        return true;
    }

private:
    IMPLEMENT_REFCOUNTING(SizedHandler);
};

// A client whose small receive window (set before connecting) makes an unread
// answer stall soon in the gateway's socket buffer.
int connectWithSmallWindow(int port) {
    return shell_test::connectTo(port, 4096);
}

class QLNGatewayCrowdThreads : public testing::Test {
public:  // the hostile clients' makers use the fixture
    void SetUp() override {
        CefEngineThreads::StartThreads();
        CefRegisterSchemeHandlerFactory("https", "quillon.internal", new test_resource::PerRequestFactory([] {
                                            return new SizedHandler();
                                        }));
    }
    void TearDown() override {
        stop_ = true;
        for (std::thread& client : hostile_) client.join();
        for (int fd : held_) close(fd);
        gateway_.Stop();
        CefEngineThreads::StopThreads();
        CefClearSchemeHandlerFactories();
    }
    void Start(QLNLoopbackGateway::Options options) {
        options.port = 0;
        ASSERT_TRUE(gateway_.Start(options)) << gateway_.error();
        port_ = gateway_.port();
        at_ = gateway_.Authority();
        cookie_ = shell_test::sessionCookie(gateway_.PageURL(""));
    }
    // A request of the user's pages (with the session).
    std::string get(const std::string& path, const std::string& extra = "") const {
        return shell_test::get(at_, path, "Cookie: " + cookie_ + "\r\n" + extra);
    }
    bool WaitForActive(size_t count) {
        for (int i = 0; i < 1000; ++i) {
            if (gateway_.activeConnections() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // True when the server has closed the connection (bounded wait).
    static bool ClosedByServer(int fd) {
        const std::string rest = shell_test::readAll(fd, 3000);
        char byte;
        return rest.empty() && recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
    }

    QLNLoopbackGateway gateway_;
    int port_ = 0;
    std::string at_;  // the gateway's authority, "<host name>:<port>"
    std::string cookie_;  // the run's session cookie, "name=value"
    std::atomic<bool> stop_{false};
    std::vector<std::thread> hostile_;
    std::vector<int> held_;
};

}  // namespace

// One connection carries request after request, also when they come at once
// (pipelined: each answered, in order); it ends when the client asks
// (Connection: close, or HTTP/1.0), or after the gateway's own refusal.
TEST_F(QLNGatewayCrowdThreads, KeepAliveCarriesRequestsUntilOneEndsIt) {
    Start(QLNLoopbackGateway::Options());
    const int fd = shell_test::connectTo(port_);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(shell_test::sendText(fd, get("/n" + std::to_string(i))));
        Response response = parse(shell_test::readResponse(fd));
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.header("Connection"), "keep-alive");
        EXPECT_EQ(response.body, "https://quillon.internal/n" + std::to_string(i));
    }
    close(fd);

    // Three requests in one write (the second with a body): three answers, in order.
    const int piped = shell_test::connectTo(port_);
    ASSERT_TRUE(shell_test::sendText(
        piped, get("/p1") + "POST /p2 HTTP/1.1\r\nHost: " + at_ + "\r\nCookie: " + cookie_ +
                   "\r\nContent-Length: 3\r\n\r\nabc" + get("/p3", "Connection: close\r\n")));
    // Read until the close that the last asked for, then cut into answers.
    std::string all = shell_test::readAll(piped, 5000);
    for (const char* path : {"/p1", "/p2", "/p3"}) {
        Response response = parse(all);
        const size_t length = std::strtoul(response.header("Content-Length").c_str(), nullptr, 10);
        EXPECT_EQ(response.status, 200) << path;
        EXPECT_EQ(response.body.substr(0, length), std::string("https://quillon.internal") + path);
        all = response.body.size() >= length ? response.body.substr(length) : std::string();
    }
    EXPECT_EQ(all, "");
    close(piped);

    const std::string host = "Host: " + at_ + "\r\n" + "Cookie: " + cookie_ + "\r\n";
    struct Case {
        std::string request;
        int status;
    };
    const Case ending[] = {
        {get("/a", "Connection: close\r\n"), 200},
        {"GET /a HTTP/1.0\r\n" + host + "\r\n", 200},
        {"GET /a HTTP/1.1\r\nHost: evil.example\r\n\r\n", 421},  // the gateway's own refusal
    };
    for (const Case& test : ending) {
        const int one = shell_test::connectTo(port_);
        ASSERT_TRUE(shell_test::sendText(one, test.request));
        Response response = parse(shell_test::readResponse(one));
        EXPECT_EQ(response.status, test.status) << test.request;
        EXPECT_EQ(response.header("Connection"), "close") << test.request;
        EXPECT_TRUE(ClosedByServer(one)) << test.request;
        close(one);
    }
}

// 32 places, all held by one kind of hostile client: a newcomer that sends its
// request at once displaces the least active holder and is served within 3 s,
// every time.
TEST_F(QLNGatewayCrowdThreads, AWellBehavedClientIsServedWhileHostileClientsHoldEveryPlace) {
    struct Kind {
        const char* name;
        std::function<void(QLNGatewayCrowdThreads&)> hold;  // opens one hostile connection
    };
    const Kind kinds[] = {
        {"a body trickled a byte at a time (with the session, or it would not be read)",
         [](QLNGatewayCrowdThreads& test) {
             test.hostile_.emplace_back([&test] {
                 const int fd = shell_test::connectTo(test.port_);
                 shell_test::sendText(fd, "POST /x HTTP/1.1\r\nHost: " + test.at_ + "\r\nCookie: " + test.cookie_ +
                                              "\r\nContent-Length: 100000\r\n\r\n");
                 for (int i = 0; i < 600 && !test.stop_; ++i) {
                     if (!shell_test::sendText(fd, "x")) break;
                     std::this_thread::sleep_for(std::chrono::milliseconds(50));
                 }
                 close(fd);
             });
         }},
        {"a 2 MB answer never read",
         [](QLNGatewayCrowdThreads& test) {
             const int fd = connectWithSmallWindow(test.port_);
             shell_test::sendText(fd, test.get("/big"));
             // Its answer has begun to arrive (it is read no further).
             pollfd watched = {fd, POLLIN, 0};
             EXPECT_EQ(poll(&watched, 1, 20000), 1);
             test.held_.push_back(fd);
         }},
        {"idle after its first answer",
         [](QLNGatewayCrowdThreads& test) {
             const int fd = shell_test::connectTo(test.port_);
             shell_test::sendText(fd, test.get("/first"));
             shell_test::readResponse(fd);
             test.held_.push_back(fd);
         }},
        {"connecting and sending nothing, again and again",
         [](QLNGatewayCrowdThreads& test) {
             test.hostile_.emplace_back([&test] {
                 for (int round = 0; round < 30 && !test.stop_; ++round) {
                     const int fd = shell_test::connectTo(test.port_);
                     for (int i = 0; i < 10 && !test.stop_; ++i)
                         std::this_thread::sleep_for(std::chrono::milliseconds(50));
                     close(fd);
                 }
             });
         }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        QLNLoopbackGateway::Options options;
        options.maxConnections = 32;
        options.headTimeoutMs = 200;
        // Only eviction frees a place here, not a time-out.
        options.readTimeoutMs = options.writeTimeoutMs = options.idleTimeoutMs = 120000;
        Start(options);
        for (int i = 0; i < 32; ++i) kind.hold(*this);
        ASSERT_TRUE(WaitForActive(32)) << gateway_.activeConnections();
        // The holders have had the head time-out to show their pace.
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * options.headTimeoutMs));
        for (int i = 0; i < 10; ++i) {
            const auto asked = Clock::now();
            Response response = parse(shell_test::roundTrip(port_, get("/mine", "Connection: close\r\n")));
            EXPECT_EQ(response.status, 200) << "request " << i << ": " << response.head;
            EXPECT_EQ(response.body, "https://quillon.internal/mine");
            EXPECT_LT(Clock::now() - asked, std::chrono::seconds(3)) << "request " << i;
        }
        stop_ = true;
        for (std::thread& client : hostile_) client.join();
        hostile_.clear();
        for (int fd : held_) close(fd);
        held_.clear();
        stop_ = false;
        gateway_.Stop();
    }
}
