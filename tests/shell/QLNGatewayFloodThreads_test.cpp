// The loopback gateway under a flood from a local process that does not know
// the run's name or session: the user's kept-alive poller and a well-behaved
// newcomer are still served within 3 s, and the memory the flood takes is
// bounded and given back. Two floods: connections that each send a large body
// with a foreign Host, and a churn of connections that send nothing.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/CefSchemeHandlerFactory.h"
#include "platform/engine/CefTask.h"
#include "shell/QLNLoopbackGateway.h"
#include "shell/ShellSupport.h"
#include "support/BodyHandler.h"
#include "support/Sanitizers.h"

using shell_test::parse;
using shell_test::Response;

namespace {

using Clock = std::chrono::steady_clock;

// Answers every request with its URL.
class UrlHandler : public test_resource::BodyHandler {
public:
    bool Open(CefRefPtr<CefRequest> request, bool& handle_request, CefRefPtr<CefCallback>) override {
        handle_request = true;
        body_ = request->GetURL();
        return true;
    }

private:
    IMPLEMENT_REFCOUNTING(UrlHandler);
};

// The process's resident memory in bytes.
size_t residentBytes() {
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// A hostile local process, on one thread of its own.
class Flood {
public:
    struct Plan {
        // Bodies: `connections` connections, each POSTing a 1 MB body with a
        // foreign Host, `piece` bytes every `intervalMs`; one the gateway ends is
        // opened again. Churn (piece 0): connections that send nothing, opened at
        // `perSecond`, each closed once `connections` newer ones are open.
        int connections;
        size_t piece;
        int intervalMs;
        int perSecond;
    };

    Flood(int port, Plan plan) : port_(port), plan_(plan) {
        thread_ = std::thread([this] { plan_.piece > 0 ? Bodies() : Churn(); });
    }
    ~Flood() {
        stop_ = true;
        thread_.join();
    }

private:
    // A connection begun without waiting for the handshake (a flood does not
    // wait its turn in the listener's queue); -1 when no socket is left.
    int Open() const {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port_));
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 &&
            errno != EINPROGRESS) {
            close(fd);
            return -1;
        }
        return fd;
    }
    void Bodies() {
        const std::string head = "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 1000000\r\n\r\n";
        const std::string piece(plan_.piece, 'x');
        struct Slot {
            int fd = -1;
            bool headSent = false;
        };
        std::vector<Slot> slots(static_cast<size_t>(plan_.connections));
        char sink[65536];
        while (!stop_) {
            const auto round = Clock::now();
            for (Slot& slot : slots) {
                if (slot.fd < 0) {
                    slot.fd = Open();
                    slot.headSent = false;
                    continue;
                }
                // What the gateway answers is dropped; its close ends this one.
                const ssize_t got = recv(slot.fd, sink, sizeof(sink), 0);
                const std::string& next = slot.headSent ? piece : head;
                const ssize_t sent = send(slot.fd, next.data(), next.size(), MSG_NOSIGNAL);
                if (sent > 0) slot.headSent = true;
                if (got == 0 || (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    close(slot.fd);
                    slot.fd = -1;
                }
            }
            std::this_thread::sleep_until(round + std::chrono::milliseconds(plan_.intervalMs));
        }
        for (const Slot& slot : slots)
            if (slot.fd >= 0) close(slot.fd);
    }
    void Churn() {
        std::deque<int> open;
        const auto start = Clock::now();
        long made = 0;
        while (!stop_) {
            const int fd = Open();
            if (fd >= 0) open.push_back(fd);
            if (open.size() > static_cast<size_t>(plan_.connections)) {
                close(open.front());
                open.pop_front();
            }
            ++made;
            std::this_thread::sleep_until(start + std::chrono::microseconds(made * 1000000 / plan_.perSecond));
        }
        for (int fd : open) close(fd);
    }

    const int port_;
    const Plan plan_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class QLNGatewayFloodThreads : public testing::Test {
protected:
    void SetUp() override {
        CefEngineThreads::StartThreads();
        CefRegisterSchemeHandlerFactory("https", "quillon.internal", new test_resource::PerRequestFactory([] {
                                            return new UrlHandler();
                                        }));
        QLNLoopbackGateway::Options options;  // the program's own: 256 places
        options.port = 0;
        ASSERT_TRUE(gateway_.Start(options)) << gateway_.error();
        at_ = gateway_.Authority();
        cookie_ = "Cookie: " + shell_test::sessionCookie(gateway_.PageURL("")) + "\r\n";
    }
    void TearDown() override {
        if (poller_ >= 0) close(poller_);
        gateway_.Stop();
        CefEngineThreads::StopThreads();
        CefClearSchemeHandlerFactories();
    }

    // One delta poll on the user's kept-alive connection (opened again when the
    // gateway has ended it, as a browser does); true when answered 200 within 3 s.
    bool Poll() {
        const auto asked = Clock::now();
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (poller_ < 0) poller_ = shell_test::connectTo(gateway_.port());
            const bool sent = shell_test::sendText(poller_, shell_test::get(at_, "/api/getMarketDelta", cookie_));
            const Response answer = parse(shell_test::readResponse(poller_, false, 3000));
            if (sent && answer.status != 0) {
                if (answer.header("Connection") != "keep-alive") {
                    close(poller_);
                    poller_ = -1;
                }
                return answer.status == 200 && Clock::now() - asked < std::chrono::seconds(3);
            }
            // The connection had been ended while idle: the browser tries once more.
            close(poller_);
            poller_ = -1;
        }
        return false;
    }
    // A page's request on a new connection; true when answered 200 within 3 s.
    bool Newcomer() {
        const auto asked = Clock::now();
        const Response answer = parse(shell_test::roundTrip(
            gateway_.port(), shell_test::get(at_, "/QuillonResources/mime.xml", cookie_ + "Connection: close\r\n"),
            3000));
        return answer.status == 200 && Clock::now() - asked < std::chrono::seconds(3);
    }

    // Runs the flood for 2.5 s while the user polls every 100 ms and a newcomer
    // arrives every 200 ms; every one of them is served. The resident memory
    // grows by less than `bound` meanwhile and, once the flood has gone, is back
    // within 16 MiB of where it began (without a sanitizer).
    void Endure(Flood::Plan plan, size_t bound) {
        ASSERT_TRUE(Poll());  // the user's page polls already
        const size_t before = residentBytes();
        size_t peak = before;
        int polls = 0;
        int polled = 0;
        int newcomers = 0;
        int welcomed = 0;
        {
            Flood flood(gateway_.port(), plan);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the flood fills the places
            const auto end = Clock::now() + std::chrono::milliseconds(2500);
            for (int tick = 0; Clock::now() < end; ++tick) {
                const auto next = Clock::now() + std::chrono::milliseconds(100);
                ++polls;
                polled += Poll() ? 1 : 0;
                if (tick % 2 == 0) {
                    ++newcomers;
                    welcomed += Newcomer() ? 1 : 0;
                }
                peak = std::max(peak, residentBytes());
                std::this_thread::sleep_until(next);
            }
        }
        EXPECT_EQ(polled, polls) << "polls served";
        EXPECT_EQ(welcomed, newcomers) << "newcomers served";
        // A sanitizer's allocator holds freed memory back and adds its own:
        // resident memory says nothing about the gateway's there.
        if (QLN_SANITIZED) return;
        EXPECT_LT(peak - before, bound) << "resident memory under the flood";
        // The flood's connections close; what they held is given back.
        for (int i = 0; i < 100 && gateway_.activeConnections() > 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const size_t after = residentBytes();
        EXPECT_LT(after, before + (16u << 20)) << "resident memory after the flood: " << (after >> 20) << " MiB, "
                                               << (before >> 20) << " MiB before";
    }

    QLNLoopbackGateway gateway_;
    std::string at_;
    std::string cookie_;
    int poller_ = -1;
};

}  // namespace

// 300 connections, each sending a 1 MB body 32 KiB every 100 ms with a Host
// that is not the run's: more than the gateway's places, moving faster than a
// slow client would.
TEST_F(QLNGatewayFloodThreads, ThePollerAndANewcomerAreServedThroughABodyFlood) {
    Endure(Flood::Plan{300, 32 * 1024, 100, 0}, 48u << 20);
}

// 5,000 empty connections a second, each kept open until 300 newer ones are:
// every place is always held by a connection younger than a tenth of a second.
TEST_F(QLNGatewayFloodThreads, ThePollerAndANewcomerAreServedThroughAChurnOfEmptyConnections) {
    Endure(Flood::Plan{300, 0, 0, 5000}, 48u << 20);
}
