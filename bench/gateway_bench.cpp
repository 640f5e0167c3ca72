// The page's delta poll through the loopback gateway against a bare loopback
// HTTP round trip of the same size, each on one kept-alive connection: the
// gateway's own cost per request (reading and checking the request, the
// handler, which answers the poll on the gateway's own thread, the answer's
// write), also with the gateway's other places held by kept-alive connections,
// beside the delta's own build time. Prints the median and the 99th percentile of each,
// in microseconds, and whether the targets are met. The gateway's poll, the
// bare round trip and the build are timed in alternating blocks, so that a
// load which changes while the bench runs weighs on each alike.
//
//   gateway_bench              the figures, 20,000 rounds each
//   gateway_bench --polls N    N polls through the gateway and nothing else
//                              (a profiler's run: instructions per poll)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/LiveCapture.h"
#include "bridge/QLNResourceFiles.h"
#include "bridge/QLNSchemeHandler.h"
#include "exchange/client/BetfairNG.h"
#include "foundation/vornConfig.h"
#include "platform/engine/CefTask.h"
#include "shell/QLNLoopbackGateway.h"
#include "tests/shell/ShellSupport.h"
#include "support/TestPaths.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 20000;
// The blocks that the alternating figures are timed in.
constexpr int kBlocks = 20;
constexpr int kWarmUp = 500;

int connectTo(int port) {
    const int fd = shell_test::connectTo(port);
    const int yes = 1;
    if (fd >= 0) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    return fd;
}

bool sendAll(int fd, const std::string& bytes) {
    return shell_test::sendText(fd, bytes);
}

// Reads one response (head and Content-Length bytes); its body, or empty on failure.
std::string readResponse(int fd, std::string& pending) {
    char buffer[65536];
    for (;;) {
        const size_t end = pending.find("\r\n\r\n");
        if (end != std::string::npos) {
            const size_t at = pending.find("Content-Length: ");
            const size_t length = at < end ? std::strtoul(pending.c_str() + at + 16, nullptr, 10) : 0;
            if (pending.size() >= end + 4 + length) {
                std::string body = pending.substr(end + 4, length);
                pending.erase(0, end + 4 + length);
                return body;
            }
        }
        const ssize_t count = recv(fd, buffer, sizeof(buffer), 0);
        if (count <= 0) return std::string();
        pending.append(buffer, static_cast<size_t>(count));
    }
}

// A loopback HTTP server that answers every request on its one connection with
// `body`, doing nothing else.
class BareServer {
public:
    explicit BareServer(std::string body) : body_(std::move(body)) {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(listen_, 4);
        socklen_t length = sizeof(address);
        getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~BareServer() {
        shutdown(listen_, SHUT_RDWR);
        close(listen_);
        thread_.join();
    }
    int port() const { return port_; }

private:
    void Serve() {
        const int fd = accept(listen_, nullptr, nullptr);
        if (fd < 0) return;
        const int yes = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                  std::to_string(body_.size()) + "\r\nConnection: keep-alive\r\n\r\n" + body_;
        std::string pending;
        char buffer[16384];
        for (;;) {
            if (pending.find("\r\n\r\n") == std::string::npos) {
                const ssize_t count = recv(fd, buffer, sizeof(buffer), 0);
                if (count <= 0) break;
                pending.append(buffer, static_cast<size_t>(count));
                continue;
            }
            pending.erase(0, pending.find("\r\n\r\n") + 4);
            if (!sendAll(fd, reply)) break;
        }
        close(fd);
    }

    std::string body_;
    int listen_ = -1;
    int port_ = 0;
    std::thread thread_;
};

struct Figures {
    double p50 = 0;
    double p99 = 0;
    size_t bytes = 0;
};

Figures percentiles(std::vector<double>& micros) {
    Figures figures;
    std::sort(micros.begin(), micros.end());
    figures.p50 = micros[micros.size() / 2];
    figures.p99 = micros[micros.size() * 99 / 100];
    return figures;
}

// A kept-alive connection and the round trips timed on it.
struct Client {
    int fd = -1;
    std::string pending;
    size_t bytes = 0;  // the last answer's body
    std::vector<double> micros;
};

// Times `count` requests on the client's connection.
void timeRounds(Client& client, const std::string& request, int count) {
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        sendAll(client.fd, request);
        client.bytes = readResponse(client.fd, client.pending).size();
        client.micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
}

// A new connection, warmed up with requests that are not timed.
Client connectClient(int port, const std::string& request) {
    Client client;
    client.fd = connectTo(port);
    if (client.fd < 0) return client;
    timeRounds(client, request, kWarmUp);
    client.micros.clear();
    client.micros.reserve(kRounds);
    return client;
}

Figures figuresOf(Client& client) {
    if (client.micros.empty()) return Figures();
    Figures figures = percentiles(client.micros);
    figures.bytes = client.bytes;
    return figures;
}

// Times `kRounds` requests on one connection (after a warm-up), while `idle`
// other connections stay open between requests (each has been answered once).
Figures time(int port, const std::string& request, int idle = 0) {
    std::vector<int> others;
    std::string pending;
    for (int i = 0; i < idle; ++i) {
        const int other = connectTo(port);
        if (other < 0) break;
        sendAll(other, request);
        readResponse(other, pending);
        pending.clear();
        others.push_back(other);
    }
    Client client = connectClient(port, request);
    if (client.fd >= 0) {
        timeRounds(client, request, kRounds);
        close(client.fd);
    }
    for (int other : others) close(other);
    return figuresOf(client);
}

// Times `count` of the delta's own builds, in process (what the handler does
// for each poll).
size_t timeBuilds(std::vector<double>& micros, int count) {
    size_t bytes = 0;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        bytes = BetfairNG::instance()->asJsonDelta().size();
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return bytes;
}

void print(const char* what, const Figures& figures) {
    std::printf("%-52s %10zu %10.1f %10.1f\n", what, figures.bytes, figures.p50, figures.p99);
}

}  // namespace

int main(int argc, char** argv) {
    const bool pollsOnly = argc == 3 && std::strcmp(argv[1], "--polls") == 0;
    const int polls = pollsOnly ? std::max(1, std::atoi(argv[2])) : 0;
    if (argc > 1 && !pollsOnly) {
        std::fprintf(stderr, "usage: gateway_bench [--polls N]\n");
        return 2;
    }
    // The exchange's hosts at a closed local port: the session adopted below
    // lets the client's loop run, whose polls so fail at once, here.
    for (const char* name : {vornConfig::kIdentityUrlVar, vornConfig::kApiUrlVar, vornConfig::kNavigationUrlVar})
        setenv(name, "https://127.0.0.1:9", 1);
    unsetenv(vornConfig::kCloudUrlVar);
    vornConfig::instance()->reload();
    // The market of the live capture (9 runners), its ladders full, made active.
    std::shared_ptr<BetfairMarket> market = live_capture::openMarketWithLadders();
    BetfairNG::instance()->setActiveMarket(live_capture::kMarket);
    // The delta repeats the cells changed in its last seconds (whole seconds of
    // the wall clock), and for over a minute its runners' trade windows (10 to
    // 60 s) hold the replayed trades, whose price zones make it about 100 KB
    // instead of 30 KB, shrinking by a step as each window empties: every
    // figure is taken once the size has held for longer than a step (15 s).
    size_t size = 0;
    for (int same = 0, i = 0; same < 150 && i < 1800; ++i) {
        const size_t now = BetfairNG::instance()->asJsonDelta().size();
        same = now == size ? same + 1 : 0;
        size = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    // The pages poll the delta while logged in; without a session the poll
    // answers "Not logged in." alone.
    BetfairNG::instance()->processWebLogin("bench-session");

    CefEngineThreads::StartThreads();
    client::SetResourceDir(test_paths::source() + "/resources");
    client::QLNSchemeHandler::RegisterQLNSchemeHandlers();
    QLNLoopbackGateway gateway;
    QLNLoopbackGateway::Options options;
    options.port = 0;
    options.idleTimeoutMs = 600000;  // the idle connections stay for the whole run
    if (!gateway.Start(options)) {
        std::fprintf(stderr, "%s\n", gateway.error().c_str());
        return 1;
    }
    const std::string host = "Host: " + gateway.Authority() + "\r\n";
    // The session cookie, traded for the run's key as a browser does.
    std::string cookie;
    {
        const std::string page = gateway.PageURL("");
        const int fd = connectTo(gateway.port());
        sendAll(fd, "GET " + page.substr(page.find('/', 7)) + " HTTP/1.1\r\n" + host + "\r\n");
        char buffer[4096];
        const ssize_t count = recv(fd, buffer, sizeof(buffer), 0);
        const std::string head(buffer, count > 0 ? static_cast<size_t>(count) : 0);
        const size_t at = head.find("Set-Cookie: ");
        if (at != std::string::npos) cookie = head.substr(at + 12, head.find(';', at) - at - 12);
        close(fd);
    }
    const std::string poll = "GET /api/getMarketDelta HTTP/1.1\r\n" + host + "Cookie: " + cookie +
                             "\r\nSec-Fetch-Site: same-origin\r\n\r\n";
    if (pollsOnly) {
        Client client = connectClient(gateway.port(), poll);
        timeRounds(client, poll, polls);
        close(client.fd);
        gateway.Stop();
        CefEngineThreads::StopThreads();
        std::printf("%d polls of %zu bytes\n", polls, client.bytes);
        return client.bytes > 1000 ? 0 : 1;
    }
    // The poll, the bare round trip of the same size and the build, in turn.
    BareServer bare(std::string(size, 'x'));
    const std::string bareRequest = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    Client polling = connectClient(gateway.port(), poll);
    Client bareClient = connectClient(bare.port(), bareRequest);
    std::vector<double> buildMicros;
    buildMicros.reserve(kRounds);
    size_t builtBytes = 0;
    for (int block = 0; block < kBlocks; ++block) {
        timeRounds(polling, poll, kRounds / kBlocks);
        timeRounds(bareClient, bareRequest, kRounds / kBlocks);
        builtBytes = timeBuilds(buildMicros, kRounds / kBlocks);
    }
    close(polling.fd);
    close(bareClient.fd);
    const Figures delta = figuresOf(polling);
    const Figures loopback = figuresOf(bareClient);
    Figures built = percentiles(buildMicros);
    built.bytes = builtBytes;
    // The gateway full of the user's other kept-alive connections: the work per
    // event must not grow with them.
    const Figures crowded = time(gateway.port(), poll, static_cast<int>(options.maxConnections) - 2);
    const std::string small = "GET /api/checklogin HTTP/1.1\r\n" + host + "Cookie: " + cookie + "\r\n\r\n";
    const Figures tiny = time(gateway.port(), small);
    gateway.Stop();
    CefEngineThreads::StopThreads();

    std::printf("%-52s %10s %10s %10s\n", "round trip (one kept-alive connection)", "bytes", "p50 us", "p99 us");
    print("gateway: getMarketDelta (9 runners)", delta);
    print("gateway: getMarketDelta, 254 other connections open", crowded);
    print("gateway: checklogin", tiny);
    print("the delta's own build (in process, no HTTP)", built);
    print("bare loopback HTTP, same size", loopback);
    double load[1] = {0};
    if (getloadavg(load, 1) == 1) std::printf("load average (1 min) at the end: %.1f\n", load[0]);
    std::printf("targets: p50 <= bare + build + 20 = %.1f us (%s), p99 <= 5 x bare = %.1f us (%s)\n",
                loopback.p50 + built.p50 + 20, delta.p50 <= loopback.p50 + built.p50 + 20 ? "met" : "missed",
                5 * loopback.p99, delta.p99 <= 5 * loopback.p99 ? "met" : "missed");
    return delta.bytes > 1000 ? 0 : 1;
}
