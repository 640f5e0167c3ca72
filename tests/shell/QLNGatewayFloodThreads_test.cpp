// The loopback gateway under a flood from a local process that does not know
// the run's session: the user's kept-alive poller and a well-behaved newcomer
// are still served within 3 s, the memory the flood takes is bounded and given
// back, and so are the gateway's descriptors. Three floods: connections that
// each send a large body with a foreign Host, a churn of connections that send
// nothing, and connections that know the run's name and fetch a static file
// again and again. And a flood that meets the process's descriptor limit.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bridge/QLNResourceFiles.h"
#include "bridge/QLNSchemeHandler.h"
#include "platform/engine/CefSchemeHandlerFactory.h"
#include "platform/engine/CefTask.h"
#include "shell/GatewayFlood.h"
#include "shell/QLNLoopbackGateway.h"
#include "shell/ShellSupport.h"
#include "support/Sanitizers.h"
#include "support/TestPaths.h"

using shell_test::Flood;
using shell_test::parse;
using shell_test::Response;

namespace {

using Clock = std::chrono::steady_clock;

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

// This process's descriptors that are TCP sockets on the local port `port`:
// the gateway's listener and the connections it accepted (a client's socket
// has the port as its remote end, not its local one).
size_t socketsOnPort(int port) {
    std::set<std::string> inodes;
    if (FILE* table = std::fopen("/proc/self/net/tcp", "r")) {
        char line[512];
        while (std::fgets(line, sizeof(line), table)) {
            unsigned local = 0;
            char inode[32] = {};
            if (std::sscanf(line, " %*d: %*8[0-9A-Fa-f]:%x %*s %*s %*s %*s %*s %*s %*s %31s", &local,
                            inode) == 2 &&
                static_cast<int>(local) == port)
                inodes.insert(std::string("socket:[") + inode + "]");
        }
        std::fclose(table);
    }
    size_t count = 0;
    if (DIR* folder = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(folder)) {
            char target[64] = {};
            const std::string path = std::string("/proc/self/fd/") + entry->d_name;
            if (readlink(path.c_str(), target, sizeof(target) - 1) > 0 && inodes.count(target)) ++count;
        }
        closedir(folder);
    }
    return count;
}

// The CPU time this process has used, in seconds.
double processSeconds() {
    timespec used = {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

class QLNGatewayFloodThreads : public testing::Test {
protected:
    void SetUp() override {
        CefEngineThreads::StartThreads();
        // The program's own handler: static files are read on their own thread.
        client::SetResourceDir(test_paths::source() + "/resources");
        client::QLNSchemeHandler::RegisterQLNSchemeHandlers();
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
    // arrives every 200 ms; every one of them is served. The gateway's
    // sockets stay within its bound. The resident memory grows by less than `bound` meanwhile and,
    // once the flood has gone, is back within 16 MiB of where it began (without
    // a sanitizer).
    void Endure(Flood::Plan plan, size_t bound) {
        ASSERT_TRUE(Poll());  // the user's page polls already
        const size_t before = residentBytes();
        size_t peak = before;
        int polls = 0;
        int polled = 0;
        int newcomers = 0;
        int welcomed = 0;
        size_t descriptors = 0;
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
                descriptors = std::max(descriptors, socketsOnPort(gateway_.port()));
                std::this_thread::sleep_until(next);
            }
        }
        EXPECT_EQ(polled, polls) << "polls served";
        EXPECT_EQ(welcomed, newcomers) << "newcomers served";
        // Places, lingering ones, the listener, and one just accepted.
        EXPECT_LE(descriptors, 256u + 256u + 1u + 1u) << "the gateway's descriptors";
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
    Endure(Flood::Trickle(300, "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 1000000\r\n\r\n" + std::string(1000000, 'x'),
                          32 * 1024, 100),
           48u << 20);
}

// 5,000 empty connections a second, each kept open until 300 newer ones are:
// every place is always held by a connection younger than a tenth of a second.
TEST_F(QLNGatewayFloodThreads, ThePollerAndANewcomerAreServedThroughAChurnOfEmptyConnections) {
    Endure(Flood::Churn(300, 5000), 48u << 20);
}

// The same churn, each connection kept open until 1,000 newer ones are: more
// connections than the gateway has places and lingering ones together, each
// pushed out (and lingering) soon after it came.
TEST_F(QLNGatewayFloodThreads, TheDescriptorBoundHoldsThroughAWideChurn) {
    rlimit limit = {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < 2048 && limit.rlim_max >= 2048) {
        rlimit wider = limit;
        wider.rlim_cur = 2048;  // the flood's 1,000 and the gateway's bound, within this process
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &wider), 0);
    }
    Endure(Flood::Churn(1000, 5000), 48u << 20);
    setrlimit(RLIMIT_NOFILE, &limit);
}

// 1,000 connections that know the run's name (not its session), each fetching
// a static file again and again.
TEST_F(QLNGatewayFloodThreads, ThePollerAndANewcomerAreServedThroughAFloodThatKnowsTheName) {
    Endure(Flood::Fetches(1000, shell_test::get(at_, "/QuillonResources/mime.xml"), 2), 48u << 20);
}

// The process may open 100 descriptors, and 1,000 idle connections wait for the
// gateway: it neither spins on the listener nor stays stuck once they go.
TEST_F(QLNGatewayFloodThreads, RunningOutOfDescriptorsNeitherSpinsNorLocksThePagesOut) {
    rlimit old = {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    if (old.rlim_max < 1100) GTEST_SKIP() << "the flood needs 1,100 descriptors";
    // The flood and the page load after it run in a child process (raw system
    // calls only), so that the limit binds the gateway alone.
    const std::string page =
        shell_test::get(at_, "/QuillonResources/mime.xml", cookie_ + "Connection: close\r\n");
    int ready[2];
    int end[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(end), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit many = old;
        many.rlim_cur = old.rlim_max;
        setrlimit(RLIMIT_NOFILE, &many);
        static int idle[1000];
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(gateway_.port());
        for (int& fd : idle) {
            fd = socket(AF_INET, SOCK_STREAM, 0);
            if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
                close(fd);
                fd = -1;
            }
        }
        char byte = 1;
        if (write(ready[1], &byte, 1) != 1 || read(end[0], &byte, 1) != 1) _exit(2);
        for (int fd : idle)
            if (fd >= 0) close(fd);
        // The page load: its status, or 0, and the milliseconds it took.
        timespec begun = {};
        clock_gettime(CLOCK_MONOTONIC, &begun);
        char answer[16] = {};
        int answered = 0;
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            send(fd, page.data(), page.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(page.size())) {
            pollfd watched = {fd, POLLIN, 0};
            while (answered < 12 && poll(&watched, 1, 10000) == 1) {
                const ssize_t got = recv(fd, answer + answered, static_cast<size_t>(12 - answered), 0);
                if (got <= 0) break;
                answered += static_cast<int>(got);
            }
        }
        timespec ended = {};
        clock_gettime(CLOCK_MONOTONIC, &ended);
        int report[2] = {
            answered == 12 ? (answer[9] - '0') * 100 + (answer[10] - '0') * 10 + (answer[11] - '0') : 0,
            static_cast<int>((ended.tv_sec - begun.tv_sec) * 1000 +
                             (ended.tv_nsec - begun.tv_nsec) / 1000000)};
        _exit(write(ready[1], report, sizeof(report)) == sizeof(report) ? 0 : 3);
    }
    close(ready[1]);
    close(end[0]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    rlimit few = old;
    few.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the gateway meets the limit
    const double cpuBefore = processSeconds();
    const auto wallBefore = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const double cpu = processSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    EXPECT_EQ(write(end[1], &byte, 1), 1);  // the flood ends
    int report[2] = {0, 0};
    pollfd reported = {ready[0], POLLIN, 0};
    if (poll(&reported, 1, 15000) == 1 && read(ready[0], report, sizeof(report)) != sizeof(report))
        report[0] = -1;
    setrlimit(RLIMIT_NOFILE, &old);
    int status = 0;
    waitpid(child, &status, 0);
    close(ready[0]);
    close(end[1]);
    EXPECT_LT(cpu, wall / 3) << "CPU seconds over " << wall << " s of the flood";
    EXPECT_EQ(report[0], 200) << "the page load after the flood";
    EXPECT_LT(report[1], 3000) << "milliseconds to the page load's answer";
}
