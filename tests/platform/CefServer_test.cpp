/*
 * Starts a real CefServer on a loopback port and drives it from the test thread with raw sockets
 * and URL requests. It checks HTTP replies, refusals of malformed input, WebSocket framing,
 * back-pressure, and the start and shutdown reports. TestServerHandler runs on the server's
 * thread: it answers requests, records each creation and destruction under its mutex, and wakes
 * waiters through a condition variable, so the test thread blocks in WaitFor until a flag is set
 * or ten seconds pass. The fixture creates one server per test and shuts it down afterwards. The
 * last test runs in a child process that installs a counting OpenSSL allocator to check that
 * nothing the server thread made outlives the reported end.
 */
#include "platform/engine/CefServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CollectingURLRequestClient.h"
#include "platform/engine/CefTask.h"
#include "platform/engine/CefURLRequest.h"

namespace {

// Serves "/echo" with the request's method, path and body, "/big" with a body
// sent in pieces, everything else 404; accepts WebSockets and sends every
// message back reversed. Records its events.
class TestServerHandler : public CefServerHandler {
public:
    // Called for a server that failed to start too, so the recorded event tells the two apart; the
    // stored reference is what Port and TearDown later reach the server through.
    void OnServerCreated(CefRefPtr<CefServer> server) override {
        std::lock_guard<std::mutex> guard(lock);
        this->server = server;
        created = true;
        events.push_back(server->IsRunning() ? "created running" : "created failed");
        changed.notify_all();
    }
    // Expected as the final event for every server, whether it ran or not; the busy-port test
    // expects exactly "created failed" then "destroyed".
    void OnServerDestroyed(CefRefPtr<CefServer>) override {
        std::lock_guard<std::mutex> guard(lock);
        destroyed = true;
        server = nullptr;
        events.push_back("destroyed");
        changed.notify_all();
    }
    void OnClientConnected(CefRefPtr<CefServer>, int) override {}
    void OnClientDisconnected(CefRefPtr<CefServer>, int) override {}
    void OnHttpRequest(CefRefPtr<CefServer> server, int id, const CefString&,
                       CefRefPtr<CefRequest> request) override {
        const std::string url = request->GetURL().ToString();
        const std::string path = url.substr(url.find('/', 7));
        if (path == "/big") {
            std::string body(20000, 'x');
            // Announces the full 20000-byte length before any body is sent, so the client reads
            // exactly that many bytes across the raw pieces below.
            server->SendHttpResponse(id, 200, "text/plain", static_cast<int64_t>(body.size()),
                                     {{"X-Extra", "1"}});
            // Writes 8192, 8192 and then 3616 bytes; the min clamps the last piece to what
            // remains.
            for (size_t at = 0; at < body.size(); at += 8192)
                server->SendRawData(id, body.data() + at, std::min<size_t>(8192, body.size() - at));
            server->CloseConnection(id);
            return;
        }
        // A prefix match, so /echo and /echo?q=1 are both echoed and every other path gets the
        // 404.
        if (path.compare(0, 5, "/echo") != 0) {
            server->SendHttp404Response(id);
            return;
        }
        std::string body;
        if (CefRefPtr<CefPostData> post = request->GetPostData()) {
            CefPostData::ElementVector elements;
            post->GetElements(elements);
            // Only the first post-data element is copied into the reply.
            body.resize(elements[0]->GetBytesCount());
            elements[0]->GetBytes(body.size(), &body[0]);
        }
        // Joins method, path and body with single spaces; with no body the reply ends in a space,
        // as in "GET /echo?x=1 ".
        const std::string reply = request->GetMethod().ToString() + " " + path + " " + body;
        server->SendHttp200Response(id, "text/plain", reply.data(), reply.size());
    }
    void OnWebSocketRequest(CefRefPtr<CefServer>, int, const CefString&, CefRefPtr<CefRequest>,
                            CefRefPtr<CefCallback> callback) override {
        callback->Continue();
        // The WebSocket tests expect a 101 reply, which checks that this Cancel after Continue
        // changes nothing.
        callback->Cancel();  // the first answer counts
    }
    void OnWebSocketConnected(CefRefPtr<CefServer>, int) override {}
    // Gets whole messages: the fragmented test sends "he" and "llo" yet expects one reply "olleh",
    // so fragments are joined before this is called.
    void OnWebSocketMessage(CefRefPtr<CefServer> server, int id, const void* data, size_t size) override {
        std::string text(static_cast<const char*>(data), size);
        std::string reversed(text.rbegin(), text.rend());
        server->SendWebSocketMessage(id, reversed.data(), reversed.size());
    }

    // Waits on the shared mutex until a server callback has set the flag; returns false after ten
    // seconds, which callers turn into a failed assertion or an exit code.
    bool WaitFor(bool& flag) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return flag; });
    }
    int Port() {
        std::lock_guard<std::mutex> guard(lock);
        const std::string address = server->GetAddress().ToString();
        return std::atoi(address.c_str() + address.find(':') + 1);
    }

    // Taken by the callbacks on the server thread and by the test thread when it reads server or
    // the flags.
    std::mutex lock;
    std::condition_variable changed;
    CefRefPtr<CefServer> server;
    bool created = false;
    bool destroyed = false;
    std::vector<std::string> events;
    IMPLEMENT_REFCOUNTING(TestServerHandler);
};

// Opens a blocking TCP connection to the loopback port and returns -1 if connect fails. The
// five-second receive timeout makes a silent server end the read loops with recv returning -1
// instead of hanging.
int Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends `bytes` and reads until the server closes (or `until` bytes came).
std::string Exchange(int port, const std::string& bytes, size_t until = SIZE_MAX) {
    const int fd = Connect(port);
    if (fd < 0) return "<no connection>";
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string received;
    char buffer[4096];
    // The until limit lets a caller stop after a known prefix, as the handshake check does with 12
    // bytes, instead of waiting for the server to close.
    while (received.size() < until) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return received;
}

// Builds one client frame as the WebSocket standard lays it out: FIN bit plus opcode, then the
// mask bit plus a 7-bit length, a four-byte mask, and the payload XORed with it. Masked(1, "abc")
// gives 0x81, 0x83, mask 1 2 3 4, then 'a'^1, 'b'^2, 'c'^3.
std::string Masked(int opcode, const std::string& payload, bool fin = true) {
    std::string frame;
    frame += static_cast<char>((fin ? 0x80 : 0) | opcode);
    frame += static_cast<char>(0x80 | payload.size());  // payloads under 126 bytes
    const char mask[4] = {1, 2, 3, 4};
    frame.append(mask, 4);
    for (size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    return frame;
}

struct CefServerThreads : public ::testing::Test {
    void SetUp() override {
        // Port 0 lets the system pick a free port, which Port later reads back from the server's
        // address.
        CefServer::CreateServer("127.0.0.1", 0, 10, handler);
        ASSERT_TRUE(handler->WaitFor(handler->created));
        ASSERT_EQ("created running", handler->events[0]);
        port = handler->Port();
    }
    void TearDown() override {
        // The destroy callback clears handler->server on the server thread, so a copy is taken
        // under the lock and Shutdown is called through that copy outside it.
        CefRefPtr<CefServer> server;
        {
            std::lock_guard<std::mutex> guard(handler->lock);
            server = handler->server;
        }
        if (server) server->Shutdown();
        // Destruction must be reported after Shutdown, and as the last recorded event.
        EXPECT_TRUE(handler->WaitFor(handler->destroyed));
        EXPECT_EQ("destroyed", handler->events.back());
    }

    CefRefPtr<TestServerHandler> handler = new TestServerHandler();
    int port = 0;
};

TEST_F(CefServerThreads, ServesHttpRequestsOverLoopback) {
    const std::string reply =
        Exchange(port, "POST /echo?q=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_EQ(0u, reply.find("HTTP/1.1 200 OK\r\n")) << reply;
    // 20 is the length of "POST /echo?q=1 hello": 4 + 1 + 9 + 1 + 5.
    EXPECT_NE(std::string::npos, reply.find("Content-Length: 20\r\n"));
    EXPECT_EQ("POST /echo?q=1 hello", reply.substr(reply.find("\r\n\r\n") + 4));

    // A body that arrives in pieces is waited for.
    const int fd = Connect(port);
    // The head carries only the first body byte; the other two follow in a second send.
    const std::string head = "PUT /echo HTTP/1.1\r\nContent-Length: 3\r\n\r\na";
    send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    send(fd, "bc", 2, MSG_NOSIGNAL);
    // Filled until the server closes or the receive timeout fires; only what follows the head is
    // compared.
    std::string piecewise;
    char buffer[1024];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) piecewise.append(buffer, static_cast<size_t>(n));
    close(fd);
    EXPECT_EQ("PUT /echo abc", piecewise.substr(piecewise.find("\r\n\r\n") + 4));

    const std::string big = Exchange(port, "GET /big HTTP/1.1\r\n\r\n");
    // Content-Length and X-Extra must be adjacent header lines in that order, followed by the
    // blank line.
    EXPECT_NE(std::string::npos, big.find("Content-Length: 20000\r\nX-Extra: 1\r\n\r\n"));
    // Counts the bytes after the head: all three raw pieces must have arrived before the close.
    EXPECT_EQ(20000u, big.size() - big.find("\r\n\r\n") - 4);

    EXPECT_EQ(0u, Exchange(port, "GET /nothing HTTP/1.1\r\n\r\n").find("HTTP/1.1 404 Not Found"));
}

TEST_F(CefServerThreads, RefusesMalformedAndOversizedRequests) {
    EXPECT_EQ(0u, Exchange(port, "NONSENSE\r\n\r\n").find("HTTP/1.1 400"));
    EXPECT_EQ(0u, Exchange(port, "GET noslash HTTP/1.1\r\n\r\n").find("HTTP/1.1 400"));
    EXPECT_EQ(0u, Exchange(port, "GET / HTTP/1.1\r\nContent-Length: -4\r\n\r\n").find("HTTP/1.1 400"));
    // A length far above what the server accepts is refused with 413 before any body is sent.
    EXPECT_EQ(0u,
              Exchange(port, "POST / HTTP/1.1\r\nContent-Length: 999999999\r\n\r\n").find("HTTP/1.1 413"));
    EXPECT_EQ(0u,
              Exchange(port, "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n").find("HTTP/1.1 411"));
    // A 70000-byte header line with no end of head still gets a 400 instead of the server waiting
    // for more.
    EXPECT_EQ(0u, Exchange(port, "GET / HTTP/1.1\r\nX: " + std::string(70000, 'a')).find("HTTP/1.1 400"));
    // The server still serves after all of that.
    EXPECT_EQ(0u, Exchange(port, "GET /echo HTTP/1.1\r\n\r\n").find("HTTP/1.1 200"));
}

TEST_F(CefServerThreads, WebSocketMessagesComeBackReversed) {
    const int fd = Connect(port);
    ASSERT_GE(fd, 0);
    const std::string upgrade =
        "GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL);
    std::string received;
    char buffer[1024];
    while (received.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0);
        received.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(0u, received.find("HTTP/1.1 101 Switching Protocols"));
    // The handshake's accept key for the example nonce of the WebSocket standard.
    EXPECT_NE(std::string::npos, received.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"));

    // One whole message, then one in two fragments with a ping between them.
    const std::string frames = Masked(1, "abc") + Masked(1, "he", false) + Masked(9, "p") + Masked(0, "llo");
    send(fd, frames.data(), frames.size(), MSG_NOSIGNAL);
    // The reads above may already have brought reply frames after the handshake head, so those
    // bytes start the collected replies.
    std::string replies = received.substr(received.find("\r\n\r\n") + 4);
    // Server frames are unmasked. 0x81 is a final text frame, and 0x8a is the pong answering the
    // ping with its payload "p", sent before the fragmented message ends. "he" and "llo" are
    // joined and reversed into "olleh".
    const std::string expected = std::string(
                                     "\x81\x03"
                                     "cba",
                                     5) +
                                 std::string("\x8a\x01p", 3) +
                                 std::string(
                                     "\x81\x05"
                                     "olleh",
                                     7);
    while (replies.size() < expected.size()) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0);
        replies.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(expected, replies);

    // An unmasked frame breaks the protocol: the server closes.
    const std::string unmasked = "\x81\x01x";
    send(fd, unmasked.data(), unmasked.size(), MSG_NOSIGNAL);
    // recv returning 0 is an orderly close; a timeout would give -1 instead.
    EXPECT_EQ(0, recv(fd, buffer, sizeof buffer, 0));
    close(fd);
}

// A second server on a port already taken, and one given an unparsable address, both report
// creation with IsRunning false and then destruction, with no Shutdown call.
TEST(CefServerStartThreads, ABusyPortReportsFailureThenDestroyed) {
    CefRefPtr<TestServerHandler> first = new TestServerHandler();
    CefServer::CreateServer("127.0.0.1", 0, 10, first);
    ASSERT_TRUE(first->WaitFor(first->created));
    CefRefPtr<TestServerHandler> second = new TestServerHandler();
    CefServer::CreateServer("127.0.0.1", static_cast<uint16_t>(first->Port()), 10, second);
    ASSERT_TRUE(second->WaitFor(second->destroyed));
    EXPECT_EQ((std::vector<std::string>{"created failed", "destroyed"}), second->events);
    CefRefPtr<TestServerHandler> bad = new TestServerHandler();
    CefServer::CreateServer("not an address", 0, 10, bad);
    ASSERT_TRUE(bad->WaitFor(bad->destroyed));
    EXPECT_EQ("created failed", bad->events[0]);
    CefRefPtr<CefServer> server;
    {
        std::lock_guard<std::mutex> guard(first->lock);
        server = first->server;
    }
    server->Shutdown();
    server->Shutdown();  // harmless twice
    EXPECT_TRUE(first->WaitFor(first->destroyed));
}

// A client that sends WebSocket messages but never reads the replies is held
// back once the replies pile up, instead of growing the server's memory.
TEST_F(CefServerThreads, AClientThatDoesNotReadIsHeldBack) {
    const int fd = Connect(port);
    ASSERT_GE(fd, 0);
    const std::string upgrade =
        "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL);
    // One 1 MiB text message (mask of zeros: the payload goes as it is).
    std::string frame("\x81\xff", 2);
    // Second byte 0xff sets the mask bit and length code 127, so eight big-endian length bytes
    // follow: shifting 1<<20 by 56 down to 0 bits gives 00 00 00 00 00 10 00 00.
    for (int i = 7; i >= 0; --i) frame += static_cast<char>(((uint64_t(1) << 20) >> (i * 8)) & 0xFF);
    frame.append(4, '\0');
    frame.append(size_t(1) << 20, 'm');
    const size_t limit = size_t(64) << 20;
    size_t sent = 0;
    // sent modulo the frame size is the offset inside the current copy, so partial sends resume
    // mid-frame and whole frames follow one another up to 64 MiB.
    while (sent < limit) {
        const ssize_t n = send(fd, frame.data() + sent % frame.size(), frame.size() - sent % frame.size(),
                               MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        // A non-blocking send that takes nothing must mean the socket buffer is full; any other
        // error fails the test.
        ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno << " after " << sent;
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 500) == 0) break;  // the server stopped taking input
    }
    // Reaching 64 MiB would mean the server kept reading while its reversed 1 MiB replies went
    // unread.
    EXPECT_LT(sent, limit);
    close(fd);
}

// A browser-side URL request fetches from the embedded server over loopback.
TEST_F(CefServerThreads, URLRequestsFetchOverPlainHttp) {
    // Each request is run to its end before the client's completions and body are checked.
    auto run = [](const std::string& url, CefRefPtr<CollectingURLRequestClient> client) {
        CefRefPtr<CefRequest> request = CefRequest::Create();
        request->SetURL(url);
        return RunURLRequest(request, client);
    };
    CefRefPtr<CollectingURLRequestClient> ok = new CollectingURLRequestClient();
    CefRefPtr<CefURLRequest> fetched = run("http://127.0.0.1:" + std::to_string(port) + "/echo?x=1", ok);
    EXPECT_EQ(1, ok->completions);
    EXPECT_EQ(UR_SUCCESS, fetched->GetRequestStatus());
    // The trailing space is the empty body that the echo handler joins on.
    EXPECT_EQ("GET /echo?x=1 ", ok->body);
    EXPECT_EQ(200, fetched->GetResponse()->GetStatus());

    CefRefPtr<CollectingURLRequestClient> missing = new CollectingURLRequestClient();
    fetched = run("http://127.0.0.1:" + std::to_string(port) + "/none", missing);
    EXPECT_EQ(UR_SUCCESS, fetched->GetRequestStatus());  // a 404 is still an answer
    EXPECT_EQ(404, fetched->GetResponse()->GetStatus());
    // This is the body that SendHttp404Response produces.
    EXPECT_EQ("<html><body>404 Not Found</body></html>", missing->body);
}

// OpenSSL's live allocations and the thread that made each (installed as
// OpenSSL's allocator, before its first allocation in the process).
struct OpenSSLAllocations {
    // Keyed by block address; each entry holds the allocating thread and the size, so BytesMadeBy
    // can sum what one thread still holds.
    static std::mutex lock;
    static std::map<void*, std::pair<std::thread::id, size_t>> live;

    static void Note(void* at, size_t size) {
        std::lock_guard<std::mutex> guard(lock);
        live[at] = {std::this_thread::get_id(), size};
    }
    static void* Allocate(size_t size, const char*, int) {
        void* at = std::malloc(size);
        if (at) Note(at, size);
        return at;
    }
    // When realloc succeeds, or is asked for zero bytes, the old block leaves the map; a failed
    // nonzero realloc keeps the old block recorded. The new block is credited to the reallocating
    // thread.
    static void* Reallocate(void* old, size_t size, const char*, int) {
        void* at = std::realloc(old, size);
        if (at || size == 0) {
            std::lock_guard<std::mutex> guard(lock);
            live.erase(old);
        }
        if (at) Note(at, size);
        return at;
    }
    // The entry is erased before the block is freed, so another thread cannot get the same address
    // from malloc and then have its fresh note erased here.
    static void Free(void* at, const char*, int) {
        {
            std::lock_guard<std::mutex> guard(lock);
            live.erase(at);
        }
        std::free(at);
    }
    // Sums the sizes of live blocks whose entry names the thread, including blocks that thread
    // moved with realloc.
    static size_t BytesMadeBy(std::thread::id thread) {
        std::lock_guard<std::mutex> guard(lock);
        size_t bytes = 0;
        for (const auto& entry : live)
            if (entry.second.first == thread) bytes += entry.second.second;
        return bytes;
    }
};
std::mutex OpenSSLAllocations::lock;
std::map<void*, std::pair<std::thread::id, size_t>> OpenSSLAllocations::live;

// Holds the server thread inside OnServerDestroyed until let go.
class HeldServerHandler : public TestServerHandler {
public:
    // Records the thread that reports the end and sets destroyed through the base. It then blocks
    // that thread until LetGo; the wait releases the mutex, so the test thread can read
    // serverThread meanwhile.
    void OnServerDestroyed(CefRefPtr<CefServer> server) override {
        {
            std::lock_guard<std::mutex> guard(lock);
            serverThread = std::this_thread::get_id();
        }
        TestServerHandler::OnServerDestroyed(server);
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [this] { return released; });
    }
    void LetGo() {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
        changed.notify_all();
    }
    std::thread::id serverThread;
    bool released = false;
};

// Serves one WebSocket handshake (OpenSSL's first use in the process, so the
// library is set up on the server thread too), shuts the server down and holds
// its thread just after it reported the end; then cleans OpenSSL up as at exit
// and exits with the bytes the server thread allocated that are still there.
void HandshakeThenCleanUpAsAtExit() {
    // Must run before OpenSSL's first allocation in the process; OpenSSL refuses the swap once it
    // has allocated, and the child then exits with 2.
    if (!CRYPTO_set_mem_functions(OpenSSLAllocations::Allocate, OpenSSLAllocations::Reallocate,
                                  OpenSSLAllocations::Free)) {
        std::fprintf(stderr, "OpenSSL allocated before the test\n");
        std::_Exit(2);
    }
    CefRefPtr<HeldServerHandler> handler = new HeldServerHandler();
    CefServer::CreateServer("127.0.0.1", 0, 10, handler);
    // Each setup failure exits with its own code from 2 to 5; code 1 is kept for bytes left over.
    if (!handler->WaitFor(handler->created)) std::_Exit(3);
    // Reads only the first 12 bytes of the reply, enough to see 101, then closes.
    const std::string reply = Exchange(
        handler->Port(),
        "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n", 12);
    if (reply.compare(0, 12, "HTTP/1.1 101") != 0) std::_Exit(4);
    CefRefPtr<CefServer> server;
    {
        std::lock_guard<std::mutex> guard(handler->lock);
        server = handler->server;
    }
    server->Shutdown();
    server = nullptr;
    if (!handler->WaitFor(handler->destroyed)) std::_Exit(5);
    // Cleans OpenSSL up while the server thread is still held inside OnServerDestroyed, as a
    // process exit racing the thread's end would.
    OPENSSL_cleanup();
    std::thread::id serverThread;
    {
        std::lock_guard<std::mutex> guard(handler->lock);
        serverThread = handler->serverThread;
    }
    // Counted before LetGo, so the server thread cannot allocate or free anything between the
    // cleanup and the count.
    const size_t left = OpenSSLAllocations::BytesMadeBy(serverThread);
    handler->LetGo();
    std::fprintf(stderr, "%zu bytes left\n", left);
    // _Exit skips atexit handlers and static destructors, so no second OpenSSL cleanup runs; the
    // exit code and the stderr line carry the result.
    std::_Exit(left == 0 ? 0 : 1);
}

// The server thread may still be ending when the process exits and OpenSSL
// cleans up at exit: OpenSSL state the thread held then was leaked, or freed
// twice. Once the server is reported destroyed its thread holds none.
TEST(CefServerEndThreads, NoOpenSSLStateOutlivesTheReportedEnd) {
    // The threadsafe style re-executes the test binary for the child, so OpenSSL starts untouched
    // there even if earlier tests in the parent used it.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Passes only on exit code 0 with stderr matching "^0 bytes left".
    EXPECT_EXIT(HandshakeThenCleanUpAsAtExit(), testing::ExitedWithCode(0), "^0 bytes left");
}

}  // namespace
