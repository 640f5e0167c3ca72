// The stream link's framing over a plain local connection: lines cut at CR LF
// however the bytes arrive, an unfinished line waiting for its end, the bound
// on an unfinished line, quiet and dropped connections, and the storage a
// burst leaves behind.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/HeapBytes.h"
#include "trading/market/BetfairStreamLink.h"

namespace {

// A peer on 127.0.0.1 that accepts one connection, writes its pieces (each after
// its pause) and then closes, or keeps the connection until it is destroyed.
class LocalPeer {
public:
    LocalPeer(std::vector<std::pair<std::string, int>> pieces, bool closeAfter)
        : pieces(std::move(pieces)), closeAfter(closeAfter) {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener, 1);
        socklen_t length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        worker = std::thread([this] { serve(); });
    }
    ~LocalPeer() {
        done = true;
        worker.join();
        ::close(listener);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }

private:
    void serve() {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        for (const auto& piece : pieces) {
            std::this_thread::sleep_for(std::chrono::milliseconds(piece.second));
            ::send(fd, piece.first.data(), piece.first.size(), MSG_NOSIGNAL);
        }
        while (!closeAfter && !done) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ::close(fd);
    }

    std::vector<std::pair<std::string, int>> pieces;
    const bool closeAfter;
    int listener = -1;
    int port = 0;
    std::atomic<bool> done{false};
    std::thread worker;
};

// Every line the link yields until `count` lines are cut or nothing more comes.
std::vector<std::string> collect(BetfairStreamLink& link, size_t count) {
    std::vector<std::string> lines;
    std::string line;
    while (lines.size() < count) {
        if (link.nextLine(line)) {
            lines.push_back(line);
            continue;
        }
        if (link.readOnce(2000) != BetfairStreamLink::kData) break;
    }
    return lines;
}

}  // namespace

TEST(BetfairStreamLinkThreads, CutsLinesAtCrLfHoweverTheBytesArrive) {
    LocalPeer peer(
        {{"A\r\nB\r\n", 0}, {"C", 20}, {"\r", 20}, {"\nD\r", 20}, {"\n\r\n", 20}, {"{\"x\":1}\r\nE", 20}},
        false);
    BetfairStreamLink link(1 << 20);
    ASSERT_TRUE(link.connect(peer.url(), 2000));
    EXPECT_EQ(collect(link, 6), (std::vector<std::string>{"A", "B", "C", "D", "", "{\"x\":1}"}));
    // "E" waits for its CR LF: a quiet wait hands the unfinished text out.
    std::string rest;
    EXPECT_EQ(link.readLine(rest, 50), BetfairStreamLink::kQuiet);
    EXPECT_EQ(rest, "E");
    EXPECT_EQ(link.pendingBytes(), 0u);
    EXPECT_TRUE(link.isOpen());
}

TEST(BetfairStreamLinkThreads, ReadLineReportsAClosedConnection) {
    LocalPeer peer({{"{\"op\":\"connection\"}\r\npartial", 0}}, true);
    BetfairStreamLink link(1 << 20);
    ASSERT_TRUE(link.connect(peer.url(), 2000));
    std::string line;
    EXPECT_EQ(link.readLine(line, 2000), BetfairStreamLink::kData);
    EXPECT_EQ(line, "{\"op\":\"connection\"}");
    EXPECT_EQ(link.readLine(line, 2000), BetfairStreamLink::kDropped);
    EXPECT_EQ(line, "partial");
    EXPECT_FALSE(link.isOpen());
    EXPECT_FALSE(link.errorText().empty());
    EXPECT_EQ(link.readOnce(10), BetfairStreamLink::kDropped);
}

TEST(BetfairStreamLinkThreads, BoundsAnUnfinishedLineNotTheWholeStream) {
    // Many short lines add up to more than the bound: no overflow.
    std::string lines;
    for (int i = 0; i < 40; ++i) lines += "line " + std::to_string(i) + "\r\n";
    LocalPeer peer({{lines, 0}, {std::string(300, 'x'), 20}}, false);
    BetfairStreamLink link(100);
    ASSERT_TRUE(link.connect(peer.url(), 2000));
    EXPECT_EQ(collect(link, 40).size(), 40u);
    // 300 bytes without a CR LF exceed it.
    BetfairStreamLink::ReadResult result = BetfairStreamLink::kData;
    for (int i = 0; i < 50 && result == BetfairStreamLink::kData; ++i) result = link.readOnce(2000);
    EXPECT_EQ(result, BetfairStreamLink::kOverflow);
}

TEST(BetfairStreamLinkThreads, QuietConnectionAndRefusedConnect) {
    LocalPeer peer({}, false);
    BetfairStreamLink link(1 << 20);
    ASSERT_TRUE(link.connect(peer.url(), 2000));
    EXPECT_EQ(link.readOnce(30), BetfairStreamLink::kQuiet);
    EXPECT_TRUE(link.isOpen());
    link.drop();
    EXPECT_FALSE(link.isOpen());

    // Nothing listens on a port that was just closed.
    int port = 0;
    {
        LocalPeer closed({}, true);
        port = std::stoi(closed.url().substr(closed.url().rfind(':') + 1));
        BetfairStreamLink first(16);
        first.connect(closed.url(), 2000);  // lets the peer accept and close
    }
    EXPECT_FALSE(link.connect("http://127.0.0.1:" + std::to_string(port), 500));
    EXPECT_FALSE(link.errorText().empty());
}

// A market's settlement reports every bet of the day at once, in one line of
// about 200 bytes a bet. Once the burst is cut into lines the link gives the
// storage back: it held the day's largest burst for the rest of the run.
TEST(BetfairStreamLinkThreads, ABurstLeavesNoStorageBehindOnceCut) {
    const std::string burst = "{\"op\":\"ocm\",\"oc\":[" + std::string(1 << 20, ' ') + "]}";
    LocalPeer peer({{burst + "\r\n", 0}, {"{\"op\":\"ocm\",\"ct\":\"HEARTBEAT\"}\r\n", 20}}, false);
    const size_t before = heap_test::liveHeapBytes();
    size_t held = 0;
    {
        BetfairStreamLink link(4 << 20);
        ASSERT_TRUE(link.connect(peer.url(), 2000));
        std::vector<std::string> lines = collect(link, 2);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].size(), burst.size());
        lines.clear();
        lines.shrink_to_fit();
        held = heap_test::liveHeapBytes() - before;
    }
    if (heap_test::kHeapReadable) {
        // The socket and its TLS-free buffers, a few kilobytes; the burst was over a megabyte.
        EXPECT_LT(held, size_t(128) << 10) << "the link keeps the largest burst's storage";
    }
}
