// The loopback gateway in process, with the engine's threads running: pages'
// requests reach the internal host's real request handler (static files and the
// request interface) over loopback HTTP; requests are translated faithfully;
// hostile or foreign requests are refused; slow answers, stops and crowds are
// bounded.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/QLNResourceFiles.h"
#include "bridge/QLNSchemeHandler.h"
#include "platform/engine/CefSchemeHandlerFactory.h"
#include "platform/engine/CefTask.h"
#include "shell/QLNLoopbackGateway.h"
#include "shell/ShellSupport.h"
#include "support/BodyHandler.h"
#include "support/HeapBytes.h"
#include "support/TestPaths.h"
#include "support/ThreadNames.h"

using shell_test::fetch;
using shell_test::parse;
using shell_test::Response;
using shell_test::roundTrip;

namespace {

using Clock = std::chrono::steady_clock;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// What an echo handler saw, and how it answers.
struct Echo {
    std::mutex lock;
    std::string url;
    std::string method;
    std::string body;
    std::string cookie;
    std::string host;
    bool hadPostData = false;
    // The answer.
    int status = 201;
    std::string statusText;
    std::string mimeType = "text/plain";
    std::vector<std::pair<std::string, std::string>> headers;
    bool never = false;  // Open of a "/slow" URL waits for a callback that never comes
    std::atomic<int> cancelled{0};
};

class EchoHandler : public test_resource::BodyHandler {
public:
    explicit EchoHandler(Echo* echo) : echo_(echo) {}
    bool Open(CefRefPtr<CefRequest> request, bool& handle_request, CefRefPtr<CefCallback> callback) override {
        std::lock_guard<std::mutex> guard(echo_->lock);
        echo_->url = request->GetURL();
        echo_->method = request->GetMethod();
        echo_->cookie = request->GetHeaderByName("cookie");
        echo_->host = request->GetHeaderByName("host");
        echo_->body.clear();
        echo_->hadPostData = request->GetPostData() != nullptr;
        if (CefRefPtr<CefPostData> data = request->GetPostData()) {
            CefPostData::ElementVector elements;
            data->GetElements(elements);
            for (auto& element : elements) {
                std::string bytes(element->GetBytesCount(), '\0');
                element->GetBytes(bytes.size(), &bytes[0]);
                echo_->body += bytes;
            }
        }
        if (echo_->never && echo_->url.find("/slow") != std::string::npos) {
            waiting_ = callback;
            handle_request = false;
            return true;
        }
        handle_request = true;
        body_ = echo_->method + " " + echo_->url + " " + echo_->body;
        return true;
    }
    void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& length, CefString&) override {
        std::lock_guard<std::mutex> guard(echo_->lock);
        response->SetStatus(echo_->status);
        response->SetStatusText(echo_->statusText);
        response->SetMimeType(echo_->mimeType);
        CefResponse::HeaderMap headers;
        for (const auto& header : echo_->headers) headers.emplace(header.first, header.second);
        response->SetHeaderMap(headers);
        length = bodySize();
    }
    void Cancel() override { ++echo_->cancelled; }

private:
    Echo* echo_;
    CefRefPtr<CefCallback> waiting_;
    IMPLEMENT_REFCOUNTING(EchoHandler);
};

class QLNLoopbackGatewayThreads : public testing::Test {
protected:
    void SetUp() override {
        CefEngineThreads::StartThreads();
        client::SetResourceDir(test_paths::source() + "/resources");
        client::QLNSchemeHandler::RegisterQLNSchemeHandlers();
    }
    void TearDown() override {
        gateway_.Stop();
        CefEngineThreads::StopThreads();
        CefClearSchemeHandlerFactories();
    }
    void Start(QLNLoopbackGateway::Options options = QLNLoopbackGateway::Options()) {
        options.port = 0;
        ASSERT_TRUE(gateway_.Start(options)) << gateway_.error();
        port_ = gateway_.port();
        at_ = gateway_.Authority();
        session_ = shell_test::sessionCookie(gateway_.PageURL(""));
    }
    // The Cookie header line of this run's session, as the user's browser sends it.
    std::string session() const { return "Cookie: " + session_ + "\r\n"; }
    // Waits (bounded) until the gateway holds exactly `count` connections.
    bool WaitForActive(size_t count) {
        for (int i = 0; i < 1000; ++i) {
            if (gateway_.activeConnections() == count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    void UseEcho() {
        CefRegisterSchemeHandlerFactory(
            "https", "quillon.internal",
            new test_resource::PerRequestFactory([this] { return new EchoHandler(&echo_); }));
    }
    std::string host() const { return "Host: " + at_ + "\r\n"; }

    QLNLoopbackGateway gateway_;
    int port_ = 0;
    std::string at_;  // the gateway's authority, "<host name>:<port>"
    std::string session_;  // "name=value"
    Echo echo_;
};

}  // namespace

TEST_F(QLNLoopbackGatewayThreads, ServesStaticFilesAndTheRequestInterface) {
    Start();
    EXPECT_NE(port_, 0);
    Response file = fetch(at_, "/QuillonResources/mime.xml", session());
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.header("Content-Type"), "application/xml");
    EXPECT_EQ(file.body, readFile(test_paths::source() + "/resources/QuillonResources/mime.xml"));
    EXPECT_EQ(file.header("Content-Length"), std::to_string(file.body.size()));
    EXPECT_EQ(file.header("Connection"), "keep-alive");

    Response login = fetch(at_, "/api/checklogin", session());
    EXPECT_EQ(login.status, 200);
    EXPECT_EQ(login.header("Content-Type"), "application/json");
    EXPECT_EQ(login.header("Cache-Control"), "no-store");
    EXPECT_EQ(login.body, "{ \"respCode\": 1 }");

    // A form posted to the request interface reaches its fields (the market named
    // in it is not open, which the reply says).
    const std::string form = "marketId=1.23&settings=%7B%7D";
    Response saved =
        parse(roundTrip(port_, "POST /api/market/settings/save/ HTTP/1.1\r\n" + host() + session() +
                                   "Content-Type: application/x-www-form-urlencoded\r\n"
                                   "Content-Length: " +
                                   std::to_string(form.size()) + "\r\n\r\n" + form));
    EXPECT_EQ(saved.body,
              "{ \"respCode\": -1001, \"respMsg\": \"Market settings were not saved: market 1.23 is not open in "
              "Quillon. Open it first.\" }");
    Response refused = parse(roundTrip(port_, "POST /api/market/settings/save/ HTTP/1.1\r\n" + host() +
                                                  session() + "Content-Length: 5\r\n\r\nfoo=1"));
    EXPECT_NE(refused.body.find("Invalid parameters for saving market settings."), std::string::npos);

    // HEAD: the headers of GET without the body.
    const std::string head =
        roundTrip(port_, "HEAD /QuillonResources/mime.xml HTTP/1.1\r\n" + host() + session() + "\r\n");
    Response headOnly = parse(head);
    EXPECT_EQ(headOnly.status, 200);
    EXPECT_EQ(headOnly.header("Content-Length"), std::to_string(file.body.size()));
    EXPECT_EQ(headOnly.body, "");

    // Paths that leave the resources folder get the handler's fallback page, never the file.
    Response escape = fetch(at_, "/QuillonResources/../../CMakeLists.txt", session());
    EXPECT_EQ(escape.body.find("cmake_minimum_required"), std::string::npos);
}

TEST_F(QLNLoopbackGatewayThreads, TranslatesRequestsAndResponsesFaithfully) {
    UseEcho();
    Start();
    {
        std::lock_guard<std::mutex> guard(echo_.lock);
        echo_.status = 202;
        echo_.statusText = "Accepted Here";
        echo_.mimeType = "text/csv";
        echo_.headers = {{"X-Kept", "yes"},
                         {"X-Evil", "a\r\nSet-Cookie: stolen=1"},
                         {"Bad Name", "x"},
                         {"Content-Length", "999"},
                         {"Connection", "keep-alive"}};
    }
    const std::string body = std::string("a=1&b=\0two", 10);
    Response response = parse(
        roundTrip(port_, "POST /x/y.csv?q=1 HTTP/1.1\r\n" + host() + "Cookie: s=1; " + session_ +
                             "\r\nConnection: keep-alive\r\nContent-Length: 10\r\n\r\n" + body));
    EXPECT_EQ(response.status, 202);
    EXPECT_EQ(response.head.compare(0, 27, "HTTP/1.1 202 Accepted Here\r"), 0) << response.head;
    EXPECT_EQ(response.header("Content-Type"), "text/csv");
    EXPECT_EQ(response.header("X-Kept"), "yes");
    EXPECT_EQ(response.head.find("Set-Cookie"), std::string::npos);
    EXPECT_EQ(response.head.find("Bad Name"), std::string::npos);
    EXPECT_EQ(response.header("Content-Length"), std::to_string(response.body.size()));
    EXPECT_EQ(response.header("Connection"), "keep-alive");  // the gateway's, not the handler's
    EXPECT_EQ(response.body, "POST https://quillon.internal/x/y.csv?q=1 " + body);
    {
        std::lock_guard<std::mutex> guard(echo_.lock);
        EXPECT_EQ(echo_.url, "https://quillon.internal/x/y.csv?q=1");
        EXPECT_EQ(echo_.cookie, "s=1");
        EXPECT_EQ(echo_.host, at_);
        EXPECT_TRUE(echo_.hadPostData);
        // Next: a status text with a line break, which is replaced.
        echo_.statusText = "Bad\r\nX-Injected: 1";
        echo_.headers.clear();
    }
    Response plain = fetch(at_, "/plain", session());
    std::lock_guard<std::mutex> guard(echo_.lock);
    EXPECT_FALSE(echo_.hadPostData);  // no body, no post data
    EXPECT_EQ(echo_.method, "GET");
    EXPECT_EQ(plain.head.find("X-Injected"), std::string::npos);
    EXPECT_EQ(plain.head.compare(0, 22, "HTTP/1.1 202 Accepted\r"), 0) << plain.head;
}

namespace {

// Answers "/large" URLs with a few megabytes of numbered lines (a piece sent
// twice or left out shows), anything else with its URL; hands its body over
// for "/handed" URLs and has it read otherwise. Says that it answers "/quick/"
// URLs at once.
class LargeAnswerHandler : public test_resource::BodyHandler {
public:
    bool Open(CefRefPtr<CefRequest> request, bool& handle_request, CefRefPtr<CefCallback>) override {
        handle_request = true;
        const std::string url = request->GetURL();
        handsOver_ = url.find("/handed") != std::string::npos;
        body_ = url.find("/large") != std::string::npos ? numberedLines() : url;
        return true;
    }
    bool TakeBody(std::string& body) override {
        if (!handsOver_) return false;
        body = std::move(body_);
        return true;
    }
    static std::string numberedLines() {
        std::string lines;
        for (int i = 0; i < 400000; ++i) lines += std::to_string(1000000 + i) + "\n";
        return lines;
    }

private:
    bool handsOver_ = false;
    IMPLEMENT_REFCOUNTING(LargeAnswerHandler);
};

class LargeAnswerFactory : public test_resource::PerRequestFactory {
public:
    LargeAnswerFactory() : PerRequestFactory([] { return new LargeAnswerHandler(); }) {}
    bool AnswersAtOnce(CefRefPtr<CefRequest> request) override {
        return request->GetURL().ToString().find("/quick/") != std::string::npos;
    }
};

}  // namespace

// An answer far larger than the sockets' buffers reaches a client that takes
// it slowly byte for byte, its head and body written together or in pieces,
// whether the handler hands its body over or has it read and wherever it is
// answered; the next answer on the connection carries nothing of it.
TEST_F(QLNLoopbackGatewayThreads, ALargeAnswerReachesASlowClientWholeAndAloneOnItsConnection) {
    CefRegisterSchemeHandlerFactory("https", "quillon.internal", new LargeAnswerFactory());
    Start();
    const std::string expected = LargeAnswerHandler::numberedLines();
    const int fd = shell_test::connectTo(port_, 4096);
    ASSERT_GE(fd, 0);
    for (const char* path : {"/large/handed", "/large/read", "/quick/large/handed", "/quick/large/read"}) {
        ASSERT_TRUE(shell_test::sendText(fd, shell_test::get(at_, path, session())));
        // The gateway's writes meet a full socket before the client reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const Response large = parse(shell_test::readResponse(fd, false, 20000));
        EXPECT_EQ(large.status, 200) << path;
        EXPECT_EQ(large.header("Content-Length"), std::to_string(expected.size())) << path;
        EXPECT_TRUE(large.body == expected) << path << ": " << large.body.size() << " bytes";
        ASSERT_TRUE(shell_test::sendText(fd, shell_test::get(at_, "/quick/handed/small", session())));
        const Response small = parse(shell_test::readResponse(fd));
        EXPECT_EQ(small.body, "https://quillon.internal/quick/handed/small") << path;
        EXPECT_EQ(small.header("Content-Length"), std::to_string(small.body.size())) << path;
    }
    close(fd);
}

// Slow readers of a 6 MiB file, each with the session and each taking no more
// than its socket's buffers hold: the memory they hold is one copy of the
// file, not one each. One then reads it whole; once all have gone, so has the copy.
TEST_F(QLNLoopbackGatewayThreads, SlowReadersOfALargeFileShareOneCopyOfIt) {
    const std::string folder = shell_test::tempFolder();
    ASSERT_EQ(mkdir((folder + "/QuillonResources").c_str(), 0700), 0);
    std::string content(6u << 20, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    std::ofstream(folder + "/QuillonResources/large.js", std::ios::binary) << content;
    std::ofstream(folder + "/QuillonResources/mime.xml")
        << readFile(test_paths::source() + "/resources/QuillonResources/mime.xml");
    client::SetResourceDir(folder);
    Start();
    const size_t before = heap_test::liveHeapBytes();
    std::vector<int> readers;
    for (int i = 0; i < 24; ++i) {
        readers.push_back(shell_test::connectTo(port_, 4096));
        ASSERT_TRUE(shell_test::sendText(readers.back(), shell_test::get(at_, "/QuillonResources/large.js", session())));
    }
    // Every answer has begun: its head (and a little of the file) has reached its reader.
    std::vector<std::string> received;
    for (int fd : readers) {
        received.push_back(shell_test::readUntil(
            fd, 10000, [](const std::string& bytes) { return bytes.find("\r\n\r\n") != std::string::npos; }));
        ASSERT_EQ(parse(received.back()).status, 200);
    }
    // (A sanitizer's allocator holds freed memory back: the heap says nothing there.)
    const size_t held = heap_test::liveHeapBytes() - std::min(before, heap_test::liveHeapBytes());
    if (heap_test::kHeapReadable) {
        EXPECT_LT(held, 3 * content.size()) << (held >> 20) << " MiB held for 24 readers of a "
                                            << (content.size() >> 20) << " MiB file";
    }
    // The first reads on to the end and gets the whole file; the others go.
    for (size_t i = 1; i < readers.size(); ++i) close(readers[i]);
    const size_t whole = received[0].find("\r\n\r\n") + 4 + content.size();
    received[0] += shell_test::readUntil(readers[0], 20000, [&](const std::string& more) {
        return received[0].size() + more.size() >= whole;
    });
    close(readers[0]);
    EXPECT_TRUE(parse(received[0]).body == content) << received[0].size() << " bytes";
    // Once no reader holds it, the copy is let go.
    std::vector<std::string>().swap(received);
    if (!heap_test::kHeapReadable) return;
    for (int i = 0; i < 200 && heap_test::liveHeapBytes() > before + content.size() / 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_LT(heap_test::liveHeapBytes(), before + content.size() / 2) << "the copy after its readers went";
}

TEST_F(QLNLoopbackGatewayThreads, RefusesForeignHostsSitesMethodsAndMalformedRequests) {
    Start();
    const std::string port = std::to_string(port_);
    struct Case {
        std::string request;
        int status;
    };
    // Another run's name: the same form, other digits.
    const std::string otherName = "qln-" + std::string(32, '0') + ".localhost:" + port;
    const Case cases[] = {
        {"GET /api/checklogin HTTP/1.1\r\nHost: evil.example:" + port + "\r\n\r\n", 421},
        {"GET /api/checklogin HTTP/1.1\r\n\r\n", 421},
        {"GET /api/checklogin HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", 421},
        // The loopback address and "localhost" are any local listener's too: the
        // session is answered under the run's own name only.
        {"GET /api/checklogin HTTP/1.1\r\n" + session() + "Host: 127.0.0.1:" + port + "\r\n\r\n", 421},
        {"GET /api/checklogin HTTP/1.1\r\n" + session() + "Host: localhost:" + port + "\r\n\r\n", 421},
        {"GET /QuillonResources/mime.xml HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n", 421},
        {"GET /api/checklogin HTTP/1.1\r\n" + session() + "Host: " + otherName + "\r\n\r\n", 421},
        {"GET /api/checklogin HTTP/1.1\r\n" + session() + "Host: " + gateway_.hostName() + "\r\n\r\n", 421},
        {"GET /api/checklogin HTTP/1.1\r\n" + session() + host() + "Origin: https://evil.example\r\n\r\n", 403},
        {"GET /api/checklogin HTTP/1.1\r\n" + session() + host() + "Origin: http://127.0.0.1:" + port + "\r\n\r\n",
         403},
        {"GET /api/checklogin HTTP/1.1\r\n" + session() + host() + "Origin: http://localhost:" + port + "\r\n\r\n",
         403},
        {"GET /api/login/u/p HTTP/1.1\r\n" + session() + host() + "Sec-Fetch-Site: cross-site\r\n\r\n", 403},
        {"POST /api/placeBets HTTP/1.1\r\n" + session() + host() +
             "Origin: null\r\nContent-Length: 6\r\n\r\nbets={",
         403},
        // Headers that must come once: a second one could name another site, or
        // hide the one that does.
        {"GET /api/checklogin HTTP/1.1\r\n" + session() + host() + host() + "\r\n", 400},
        {"GET /api/checklogin HTTP/1.1\r\n" + session() + host() + "Host: evil.example\r\n\r\n", 400},
        {"GET /api/checklogin HTTP/1.1\r\n" + session() + host() + "Origin: " + gateway_.BaseURL() +
             "\r\norigin: https://evil.example\r\n\r\n",
         400},
        {"GET /api/checklogin HTTP/1.1\r\n" + session() + host() +
             "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Site: cross-site\r\n\r\n",
         400},
        {"DELETE /api/checklogin HTTP/1.1\r\n" + host() + "\r\n", 405},
        {"GET /a b HTTP/1.1\r\n\r\n", 400},
        {"GET / HTTP/3\r\n\r\n", 505},
        {"GET / HTTP/1.1\r\nX: " + std::string(40000, 'x') + "\r\n\r\n", 431},
        {"POST / HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n", 413},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501},
        {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15),
         400},  // TLS on a plain port
    };
    for (const Case& test : cases) {
        Response response = parse(roundTrip(port_, test.request));
        EXPECT_EQ(response.status, test.status) << test.request.substr(0, 80);
        EXPECT_EQ(response.header("Connection"), "close");
    }
    // A body is read only from the user's pages: from anyone else a request is
    // answered at its head, and its body (never sent here) is not waited for.
    const Case atTheHead[] = {
        {"POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 1000000\r\n\r\n", 421},
        {"POST /x HTTP/1.1\r\n" + host() + "Content-Length: 1000000\r\n\r\n", 403},
        {"POST /api/placeBets HTTP/1.1\r\n" + host() + "Content-Length: 1000000\r\n\r\n", 403},
        {"POST /api/placeBets HTTP/1.1\r\n" + session() + host() +
             "Origin: https://evil.example\r\nContent-Length: 1000000\r\n\r\n",
         403},
    };
    for (const Case& test : atTheHead) {
        const auto asked = Clock::now();
        Response response = parse(roundTrip(port_, test.request, 3000));
        EXPECT_EQ(response.status, test.status) << test.request;
        EXPECT_EQ(response.header("Connection"), "close");
        EXPECT_LT(Clock::now() - asked, std::chrono::seconds(3)) << test.request;
    }
    // The gateway's own origin, a same-origin fetch and a typed address are accepted.
    EXPECT_EQ(fetch(at_, "/api/checklogin", session() + "Origin: " + gateway_.BaseURL() + "\r\n").status, 200);
    EXPECT_EQ(fetch(at_, "/api/checklogin", session() + "Sec-Fetch-Site: same-origin\r\n").status, 200);
    EXPECT_EQ(fetch(at_, "/api/checklogin", session() + "Sec-Fetch-Site: none\r\n").status, 200);
    // A page's files need the session too; where the browser sends it, it is
    // not asked where the request came from (their content is not readable
    // cross-site).
    EXPECT_EQ(fetch(at_, "/QuillonResources/mime.xml", "Sec-Fetch-Site: cross-site\r\n").status, 403);
    EXPECT_EQ(fetch(at_, "/QuillonResources/mime.xml", session() + "Sec-Fetch-Site: cross-site\r\n").status,
              200);
    // A request built elsewhere with a target that is not a path is refused too.
    QLNHttpRequest relative;
    relative.method = "GET";
    relative.target = "relative";
    relative.headers = {{"Host", at_}};
    EXPECT_EQ(gateway_.Answer(relative).status, 400);
}

// The gateway's own refusals under the request interface are the interface's
// failure envelope, which the pages read; elsewhere they are plain text.
TEST_F(QLNLoopbackGatewayThreads, OwnRefusalsUnderTheRequestInterfaceAreItsEnvelope) {
    UseEcho();
    echo_.never = true;  // "/slow" URLs are never answered
    QLNLoopbackGateway::Options options;
    options.readTimeoutMs = 300;
    options.responseTimeoutMs = 100;
    options.limits.maxBodyBytes = 100;
    options.limits.maxHeadBytes = 1024;
    Start(options);
    const std::string loopback = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    const std::string big(2000, 'x');
    struct Case {
        std::string head;  // from the target on
        int status;
    };
    const Case cases[] = {
        {" HTTP/1.1\r\n" + host() + "\r\n", 403},  // no session
        {" HTTP/1.1\r\n" + loopback + session() + "\r\n", 421},
        {" HTTP/1.1\r\n" + host() + session() + host() + "\r\n", 400},
        {" HTTP/1.1\r\n" + host() + session() + "Content-Length: 200\r\n\r\n", 413},
        {" HTTP/1.1\r\n" + host() + "X: " + big + "\r\n\r\n", 431},
        {"?" + big + " HTTP/1.1\r\n\r\n", 431},  // the head ends within the target
        {"/slow HTTP/1.1\r\n" + host() + session() + "\r\n", 504},
        {" HTTP/1.1\r\n" + host(), 408},  // the head never ends
    };
    for (const Case& test : cases) {
        for (const std::string path : {"/api/placeBets", "/QuillonResources/ladder.html"}) {
            const std::string method = test.status == 504 || test.status == 408 ? "GET " : "POST ";
            Response response = parse(roundTrip(port_, method + path + test.head));
            EXPECT_EQ(response.status, test.status) << path << test.head.substr(0, 60);
            if (path[1] == 'a') {
                EXPECT_EQ(response.header("Content-Type"), "application/json") << test.status;
                EXPECT_EQ(response.body.compare(0, 33, "{ \"respCode\": -1001, \"respMsg\": \""), 0)
                    << test.status << " " << response.body;
            } else {
                EXPECT_EQ(response.header("Content-Type"), "text/plain; charset=utf-8") << test.status;
                EXPECT_EQ(response.body.find("respCode"), std::string::npos) << test.status;
            }
        }
    }
}

// Every reply forbids framing by a page of another origin (a framed ladder
// turns disguised clicks into bets), whatever the internal host sent.
TEST_F(QLNLoopbackGatewayThreads, EveryReplyForbidsFramingByOtherOrigins) {
    UseEcho();
    echo_.headers = {{"X-Frame-Options", "ALLOWALL"}, {"Referrer-Policy", "unsafe-url"}};
    Start();
    const std::string page = gateway_.PageURL("https://quillon.internal/QuillonResources/ladder.html");
    const std::string replies[] = {
        roundTrip(port_, shell_test::get(at_, "/QuillonResources/ladder.html")),
        roundTrip(port_, shell_test::get(at_, "/api/checklogin", session())),
        roundTrip(port_, shell_test::get(at_, "/api/checklogin")),
        roundTrip(port_, shell_test::get("127.0.0.1:" + std::to_string(port_), "/")),
        roundTrip(port_, shell_test::get(at_, page.substr(page.find("/Quillon")))),
    };
    for (const std::string& raw : replies) {
        const Response reply = parse(raw);
        EXPECT_EQ(reply.header("Content-Security-Policy"), "frame-ancestors 'self'") << reply.head;
        EXPECT_EQ(reply.header("X-Frame-Options"), "SAMEORIGIN") << reply.head;
        EXPECT_EQ(reply.head.find("ALLOWALL"), std::string::npos) << reply.head;
        // No address of the gateway (its name guards the session) goes elsewhere as a referrer.
        const std::string policy = reply.status == 303 ? "no-referrer" : "same-origin";
        EXPECT_EQ(reply.header("Referrer-Policy"), policy) << reply.head;
        EXPECT_EQ(reply.head.find("unsafe-url"), std::string::npos) << reply.head;
    }
    EXPECT_EQ(parse(replies[4]).status, 303);
}

// Only the user's own pages reach the request interface: the printed page
// address carries the run's key, which is traded for a session cookie; an
// "/api/" request without that cookie is refused before the internal host sees
// it, and neither key nor cookie is passed on.
TEST_F(QLNLoopbackGatewayThreads, TheRunsKeyIsTradedForTheCookieThatTheRequestInterfaceNeeds) {
    UseEcho();
    Start();
    const std::string page = gateway_.PageURL("https://quillon.internal/QuillonResources/ladder.html");
    const std::string prefix = gateway_.BaseURL() + "/QuillonResources/ladder.html?qln_key=";
    ASSERT_EQ(page.compare(0, prefix.size(), prefix), 0) << page;
    const std::string key = page.substr(prefix.size());
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    EXPECT_EQ(gateway_.PageURL("https://elsewhere/x"), gateway_.BaseURL() + "/?qln_key=" + key);
    EXPECT_EQ(gateway_.PageURL("https://quillon.internal/a?b=1#c"),
              gateway_.BaseURL() + "/a?b=1&qln_key=" + key + "#c");

    // The first visit: a cookie and the same address without the key.
    Response traded = fetch(at_, "/QuillonResources/ladder.html?qln_key=" + key);
    EXPECT_EQ(traded.status, 303);
    EXPECT_EQ(traded.header("Location"), "/QuillonResources/ladder.html");
    const std::string cookie = traded.header("Set-Cookie");
    const std::string name = "qln_session_" + std::to_string(port_);
    EXPECT_EQ(cookie.compare(0, name.size() + 1, name + "="), 0) << cookie;
    EXPECT_EQ(cookie.substr(cookie.find(';')), "; Path=/; HttpOnly; SameSite=Strict");
    EXPECT_EQ(cookie.find(key), std::string::npos);  // the cookie is not the key
    EXPECT_EQ(cookie.substr(0, cookie.find(';')), session_);
    EXPECT_EQ(traded.header("Cache-Control"), "no-store");
    EXPECT_EQ(fetch(at_, "/x?a=1&qln_key=" + key + "&b=2").header("Location"), "/x?a=1&b=2");
    // The redirect is always a path on this gateway: browsers read a backslash
    // as a slash, so "/\host" would be "//host", another site.
    const std::pair<std::string, std::string> redirects[] = {
        {"//evil.example/", "/evil.example/"},
        {"/\\evil.example/", "/evil.example/"},
        {"/\\\\evil.example/", "/evil.example/"},
        {"/\\/evil.example/", "/evil.example/"},
        {"/%5cevil.example/", "/%5cevil.example/"},
        {"/%5C%5Cevil.example/", "/%5C%5Cevil.example/"},
        {"/a\\b/c", "/a%5Cb/c"},
        {"/\\", "/"},
    };
    for (const auto& redirect : redirects) {
        const std::string location = fetch(at_, redirect.first + "?qln_key=" + key).header("Location");
        EXPECT_EQ(location, redirect.second) << redirect.first;
        EXPECT_TRUE(location.size() == 1 || (location[1] != '/' && location[1] != '\\')) << location;
    }

    // Wrong keys, and a key sent any way but a plain visit, get nothing.
    const std::string wrongKeys[] = {"/?qln_key=" + std::string(64, '0'), "/?qln_key=" + key.substr(1),
                                     "/?qln_key=", "/?qln_key", "/?qln_key=" + key + "&qln_key=x"};
    for (const std::string& target : wrongKeys) {
        Response refused = fetch(at_, target);
        EXPECT_EQ(refused.status, 403) << target;
        EXPECT_EQ(refused.header("Set-Cookie"), "") << target;
    }
    Response posted = parse(
        roundTrip(port_, "POST /?qln_key=" + key + " HTTP/1.1\r\n" + host() + "Content-Length: 0\r\n\r\n"));
    EXPECT_EQ(posted.status, 403);
    {
        std::lock_guard<std::mutex> guard(echo_.lock);
        EXPECT_EQ(echo_.url, "");  // no key reached the internal host
    }

    // The request interface without the cookie (or with a wrong one) is refused
    // and not passed on; with it, it is served.
    const std::string otherPort = "qln_session_" + std::to_string(port_ + 1) + session_.substr(name.size());
    const std::string badCookies[] = {"",
                                      "Cookie: " + name + "=" + std::string(64, 'a') + "\r\n",
                                      "Cookie: " + name + "=\r\n",
                                      "Cookie: " + name + "\r\n",
                                      "Cookie: " + otherPort + "\r\n",
                                      "Cookie: " + session_ + "0\r\n"};
    for (const std::string& bad : badCookies) {
        EXPECT_EQ(fetch(at_, "/api/logout/", bad).status, 403) << bad;
        std::lock_guard<std::mutex> guard(echo_.lock);
        EXPECT_EQ(echo_.url, "") << bad;
    }
    EXPECT_EQ(fetch(at_, "/api/logout/", "Cookie: a=1; " + session_ + "; b\r\n").status, 201);
    {
        std::lock_guard<std::mutex> guard(echo_.lock);
        EXPECT_EQ(echo_.url, "https://quillon.internal/api/logout/");
        EXPECT_EQ(echo_.cookie, "a=1; b");  // the session cookie stays with the gateway
    }
    fetch(at_, "/plain", session());
    {
        std::lock_guard<std::mutex> guard(echo_.lock);
        EXPECT_EQ(echo_.cookie, "");
    }

    // A new run has a new key and a new cookie; the old ones open nothing.
    gateway_.Stop();
    Start();
    EXPECT_EQ(fetch(at_, "/?qln_key=" + key).status, 403);
    const std::string oldValue = cookie.substr(name.size() + 1, cookie.find(';') - name.size() - 1);
    EXPECT_EQ(
        fetch(at_, "/api/logout/", "Cookie: qln_session_" + std::to_string(port_) + "=" + oldValue + "\r\n")
            .status,
        403);
    EXPECT_EQ(gateway_.PageURL("").find(key), std::string::npos);
}

TEST_F(QLNLoopbackGatewayThreads, NoHandlerSlowHandlersAndStopping) {
    QLNLoopbackGateway::Options options;
    options.responseTimeoutMs = 100;
    Start(options);
    CefClearSchemeHandlerFactories();
    EXPECT_EQ(fetch(at_, "/api/checklogin", session()).status, 404);

    UseEcho();
    echo_.never = true;
    // 504 is the response time-out's answer: the handler never answers.
    EXPECT_EQ(fetch(at_, "/slow", session()).status, 504);
    for (int i = 0; i < 100 && echo_.cancelled == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(echo_.cancelled, 1);  // the waiting load is cancelled

    // Stopping while a request waits for its answer ends it with 503, promptly.
    gateway_.Stop();
    QLNLoopbackGateway::Options patient;
    patient.responseTimeoutMs = 60000;
    Start(patient);
    {
        std::lock_guard<std::mutex> guard(echo_.lock);
        echo_.url.clear();
    }
    std::string answer;
    std::thread client([&] { answer = roundTrip(port_, shell_test::get(at_, "/slow", session())); });
    auto reachedHandler = [&] {
        std::lock_guard<std::mutex> guard(echo_.lock);
        return echo_.url.find("/slow") != std::string::npos;
    };
    for (int i = 0; i < 2000 && !reachedHandler(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(reachedHandler());
    const auto stopping = Clock::now();
    gateway_.Stop();
    client.join();
    // Far below the request's own 60 s time-out: the stop ended it.
    EXPECT_LT(Clock::now() - stopping, std::chrono::seconds(30));
    EXPECT_FALSE(gateway_.running());
    EXPECT_TRUE(answer.empty() || parse(answer).status == 503) << answer;
    EXPECT_EQ(shell_test::connectTo(port_), -1);  // no longer listening
}

TEST_F(QLNLoopbackGatewayThreads, IdleAndSlowClientsAreBounded) {
    QLNLoopbackGateway::Options options;
    options.maxConnections = 2;
    // Long enough that a loaded machine still asks for the third place before the deadline.
    options.readTimeoutMs = 1500;
    options.headTimeoutMs = 60000;
    Start(options);
    // The key exchange's own connection has let go of its place first.
    ASSERT_TRUE(WaitForActive(0));
    // Two clients that connect and send nothing hold both places...
    const int idle1 = shell_test::connectTo(port_);
    const int idle2 = shell_test::connectTo(port_);
    ASSERT_GE(idle1, 0);
    ASSERT_GE(idle2, 0);
    ASSERT_TRUE(WaitForActive(2));
    // ...a newcomer takes the place of the one that has waited longest (408)...
    EXPECT_EQ(fetch(at_, "/api/checklogin", session()).status, 200);
    EXPECT_EQ(parse(shell_test::readAll(idle1, 3000)).status, 408);
    // ...and the other is answered 408 at its read deadline and let go.
    EXPECT_EQ(parse(shell_test::readAll(idle2, 3000)).status, 408);
    close(idle1);
    close(idle2);
    Response later;
    for (int i = 0; i < 200 && later.status != 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        later = fetch(at_, "/api/checklogin", session());
    }
    EXPECT_EQ(later.status, 200);

    // A half-sent request is answered 408 at its deadline.
    const int half = shell_test::connectTo(port_);
    shell_test::sendText(half, "GET /api/checklogin HTTP/1.1\r\nHost: 127.0.0");
    EXPECT_EQ(parse(shell_test::readAll(half, 3000)).status, 408);
    close(half);
}

// Of two connections whose first request has not arrived, the one that has
// waited longer loses its place, however recently it sent a byte: a head
// trickled a byte at a time does not outlast the user's new connection.
TEST_F(QLNLoopbackGatewayThreads, ATrickledHeadGoesBeforeANewerConnection) {
    QLNLoopbackGateway::Options options;
    options.maxConnections = 2;
    options.readTimeoutMs = options.headTimeoutMs = 60000;
    Start(options);
    ASSERT_TRUE(WaitForActive(0));
    const int slow = shell_test::connectTo(port_);
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        shell_test::sendText(slow, "GET /api/checklogin HTTP/1.1\r\n" + host() + "X: ");
        for (int i = 0; i < 150 && !stop; ++i) {
            if (!shell_test::sendText(slow, "a")) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int mine = shell_test::connectTo(port_);  // its request is still to come
    ASSERT_TRUE(WaitForActive(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));      // the trickle moves on meanwhile
    EXPECT_EQ(fetch(at_, "/api/checklogin", session()).status, 200);  // takes a place
    EXPECT_TRUE(shell_test::sendText(mine, shell_test::get(at_, "/api/checklogin", session())));
    EXPECT_EQ(parse(shell_test::readResponse(mine, false, 3000)).status, 200);
    stop = true;
    trickle.join();
    EXPECT_EQ(parse(shell_test::readAll(slow, 3000)).status, 408);
    close(slow);
    close(mine);
}

// A gateway whose places all hold requests that never get their answer.
class QLNLoopbackGatewayFullThreads : public QLNLoopbackGatewayThreads {
protected:
    void StartFull(int headTimeoutMs) {
        UseEcho();
        echo_.never = true;  // "/slow" requests hold their places
        QLNLoopbackGateway::Options options;
        options.maxConnections = 2;
        options.headTimeoutMs = headTimeoutMs;
        options.readTimeoutMs = 60000;
        options.responseTimeoutMs = 60000;
        Start(options);
        // The session-cookie fetch in Start() holds a place until its thread has
        // ended, which its client does not wait for.
        ASSERT_TRUE(WaitForActive(0));
    }
    // A connection whose request has reached the handler and waits there.
    int Busy(const std::string& path) {
        const int fd = shell_test::connectTo(port_);
        shell_test::sendText(fd, shell_test::get(at_, path, session()));
        for (int i = 0; i < 400; ++i) {
            {
                std::lock_guard<std::mutex> guard(echo_.lock);
                if (echo_.url.find(path) != std::string::npos) return fd;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << path << " did not reach the handler";
        return fd;
    }
};

// At the cap, a client that has not sent a whole head within the head time-out
// gives its place to the newcomer (and is told 408); one that has sent its head
// keeps it.
TEST_F(QLNLoopbackGatewayFullThreads, AnIdleClientGivesItsPlaceToANewcomer) {
    StartFull(0);
    const int idle = shell_test::connectTo(port_);
    ASSERT_GE(idle, 0);
    const int busy = Busy("/slow/1");
    Response served = fetch(at_, "/fresh", session());
    EXPECT_EQ(served.status, 201);
    EXPECT_EQ(parse(shell_test::readAll(idle, 3000)).status, 408);
    close(idle);

    // A half-sent head is evicted too. It takes the place the served newcomer
    // leaves once that connection has ended (until then it is refused at once).
    ASSERT_TRUE(WaitForActive(1));
    int half = -1;
    for (int i = 0; i < 200 && half < 0; ++i) {
        half = shell_test::connectTo(port_);
        shell_test::sendText(half, "GET /slow/never-finished HTTP/1.1\r\nHost: 127.0.0.1");
        if (shell_test::readAll(half, 50).empty()) break;
        close(half);
        half = -1;
    }
    ASSERT_GE(half, 0);
    EXPECT_EQ(fetch(at_, "/fresh", session()).status, 201);
    EXPECT_EQ(parse(shell_test::readAll(half, 3000)).status, 408);
    close(half);
    close(busy);
}

// When every place holds a request that waits for the program, none may go:
// the newcomer is refused with 503. It is answered at once, yet its request,
// sent afterwards in two writes as clients do, must not meet a reset: the
// client gets to read the answer.
TEST_F(QLNLoopbackGatewayFullThreads, ANewcomerReadsItsRefusal) {
    StartFull(60000);
    const int busy1 = Busy("/slow/1");
    const int busy2 = Busy("/slow/2");
    const int late = shell_test::connectTo(port_);
    ASSERT_GE(late, 0);
    // The refusal is sent before the newcomer's request.
    pollfd refusal{late, POLLIN, 0};
    EXPECT_EQ(poll(&refusal, 1, 10000), 1);
    const std::string body(2000, 'b');
    EXPECT_TRUE(shell_test::sendText(
        late, "POST /api/placeBets HTTP/1.1\r\n" + host() + "Content-Length: " + std::to_string(body.size()) +
                  "\r\n\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(shell_test::sendText(late, body));
    Response refused = parse(shell_test::readAll(late, 3000));
    EXPECT_EQ(refused.status, 503);
    EXPECT_NE(refused.body.find("Too many connections."), std::string::npos) << refused.body;
    close(late);
    close(busy1);
    close(busy2);
}

namespace {

// Answered at once (on the gateway's loop), with its URL; a "/pause" URL after
// holding that thread for a moment.
class PausingHandler : public test_resource::BodyHandler {
public:
    bool Open(CefRefPtr<CefRequest> request, bool& handle_request, CefRefPtr<CefCallback>) override {
        handle_request = true;
        body_ = request->GetURL();
        if (body_.find("/pause") != std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return true;
    }
    IMPLEMENT_REFCOUNTING(PausingHandler);
};

class PausingFactory : public test_resource::PerRequestFactory {
public:
    PausingFactory() : PerRequestFactory([] { return new PausingHandler(); }) {}
    bool AnswersAtOnce(CefRefPtr<CefRequest>) override { return true; }
};

}  // namespace

// A request that came with the one before it (pipelined) is a request held:
// a newcomer at the cap that takes its connection's place gets it answered or
// refused with a status, never dropped without a word. The newcomer arrives
// while the loop answers the first request, so it is let in as that answer ends.
TEST_F(QLNLoopbackGatewayFullThreads, APipelinedRequestIsNeverDroppedForANewcomer) {
    CefRegisterSchemeHandlerFactory("https", "quillon.internal", new PausingFactory());
    QLNLoopbackGateway::Options options;
    options.maxConnections = 1;
    Start(options);
    ASSERT_TRUE(WaitForActive(0));
    const int piped = shell_test::connectTo(port_);
    ASSERT_TRUE(shell_test::sendText(piped, shell_test::get(at_, "/pause/1", session()) +
                                                shell_test::get(at_, "/2", session())));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int newcomer = shell_test::connectTo(port_);
    ASSERT_TRUE(shell_test::sendText(newcomer, shell_test::get(at_, "/fresh", session())));
    EXPECT_EQ(parse(shell_test::readResponse(newcomer)).status, 200);
    close(newcomer);

    // Both answers, up to the close: cut after the first one's body.
    const Response first = parse(shell_test::readAll(piped, 3000));
    EXPECT_EQ(first.status, 200);
    const size_t length = std::strtoul(first.header("Content-Length").c_str(), nullptr, 10);
    EXPECT_EQ(first.body.substr(0, length), "https://quillon.internal/pause/1");
    const Response second = parse(first.body.size() > length ? first.body.substr(length) : std::string());
    EXPECT_NE(second.status, 0) << "the second request went unanswered";
    close(piped);
}

// A request that comes on a kept-alive connection just as a newcomer takes
// that connection's place, at the cap or when the process has no descriptor
// left to accept with, has been sent whole: it is answered 503 (nothing was
// done), never closed without a word. The loop is held while both arrive, the
// newcomer first, so it meets the request still unread in its socket.
TEST_F(QLNLoopbackGatewayFullThreads, ARequestComingAsItsConnectionLosesItsPlaceIsAnswered) {
    CefRegisterSchemeHandlerFactory("https", "quillon.internal", new PausingFactory());
    for (const bool outOfDescriptors : {false, true}) {
        SCOPED_TRACE(outOfDescriptors ? "out of descriptors" : "at the cap");
        QLNLoopbackGateway::Options options;
        options.maxConnections = outOfDescriptors ? 256 : 2;
        Start(options);
        ASSERT_TRUE(WaitForActive(0));
        const int kept = shell_test::connectTo(port_);
        const int holder = shell_test::connectTo(port_);
        for (int fd : {kept, holder}) {
            ASSERT_TRUE(shell_test::sendText(fd, shell_test::get(at_, "/first", session())));
            ASSERT_EQ(parse(shell_test::readResponse(fd)).status, 200);
        }
        const int newcomer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(newcomer, 0);
        rlimit old = {};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
        std::vector<int> fillers;
        if (outOfDescriptors) {
            // Every descriptor below the limit taken: the gateway's accept finds none.
            fillers.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
            rlimit few = old;
            few.rlim_cur = static_cast<rlim_t>(fillers.back()) + 8;
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
            for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
        }
        ASSERT_TRUE(shell_test::sendText(holder, shell_test::get(at_, "/pause/held", session())));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port_));
        ASSERT_EQ(connect(newcomer, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string bet = "bets=%7B%7D";
        ASSERT_TRUE(shell_test::sendText(kept, "POST /api/placeBets HTTP/1.1\r\n" + host() + session() +
                                                   "Content-Length: " + std::to_string(bet.size()) + "\r\n\r\n" +
                                                   bet));
        ASSERT_TRUE(shell_test::sendText(newcomer, shell_test::get(at_, "/fresh", session())));
        const Response answer = parse(shell_test::readResponse(kept, false, 3000));
        const Response fresh = parse(shell_test::readResponse(newcomer, false, 3000));
        for (int fd : fillers) close(fd);
        setrlimit(RLIMIT_NOFILE, &old);
        EXPECT_EQ(answer.status, 503) << "the request that came as its place went";
        EXPECT_NE(answer.body.find("\"respCode\": -1001"), std::string::npos) << answer.body;
        EXPECT_NE(answer.body.find("Nothing was done"), std::string::npos) << answer.body;
        EXPECT_EQ(fresh.status, 200) << "the newcomer";
        EXPECT_EQ(parse(shell_test::readResponse(holder, false, 3000)).status, 200) << "the held request";
        // Only one place went, for the one newcomer (the process reports no
        // descriptor left whether or not a connection waits).
        ASSERT_TRUE(shell_test::sendText(holder, shell_test::get(at_, "/again", session())));
        EXPECT_EQ(parse(shell_test::readResponse(holder, false, 3000)).status, 200) << "the holder's next request";
        for (int fd : {kept, holder, newcomer}) close(fd);
        gateway_.Stop();
    }
}

TEST_F(QLNLoopbackGatewayThreads, ManyClientsAtOnceEachGetTheirAnswer) {
    Start();
    std::atomic<int> good{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i) {
        clients.emplace_back([&, i] {
            Response response = (i % 2) ? fetch(at_, "/api/checklogin", session())
                                        : fetch(at_, "/QuillonResources/mime.xml", session());
            const bool ok = (i % 2) ? response.body == "{ \"respCode\": 1 }"
                                    : response.header("Content-Type") == "application/xml";
            if (response.status == 200 && ok) ++good;
        });
    }
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(good, 8);
}

TEST(QLNLoopbackGateway, PortsAndAddresses) {
    uint16_t port = 1;
    EXPECT_TRUE(QLNLoopbackGateway::ParsePort("0", port));
    EXPECT_EQ(port, 0);
    EXPECT_TRUE(QLNLoopbackGateway::ParsePort("65535", port));
    EXPECT_EQ(port, 65535);
    for (const char* bad : {"", "65536", "-1", "80a", " 80", "123456", "0x50"}) {
        port = 7;
        EXPECT_FALSE(QLNLoopbackGateway::ParsePort(bad, port)) << bad;
        EXPECT_EQ(port, 7);
    }
    QLNLoopbackGateway gateway;
    EXPECT_EQ(gateway.GatewayURL("http://quillon.internal/x"), "");
    EXPECT_EQ(gateway.GatewayURL("https://quillon.internal.evil/x"), "");
    EXPECT_EQ(gateway.GatewayURL("https://other/QuillonResources/ladder.html"), "");
}

TEST_F(QLNLoopbackGatewayThreads, BindsTheLoopbackOnlyAndRefusesABusyPort) {
    Start();
    // The run's own name under "localhost" (browsers resolve it to the loopback
    // address), drawn anew for each run.
    const std::string name = gateway_.hostName();
    ASSERT_EQ(name.size(), 4u + 32u + 10u) << name;
    EXPECT_EQ(name.compare(0, 4, "qln-"), 0) << name;
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 4), 36u) << name;
    EXPECT_EQ(name.substr(36), ".localhost");
    EXPECT_EQ(gateway_.BaseURL(), "http://" + name + ":" + std::to_string(port_));
    gateway_.Stop();
    Start();
    EXPECT_NE(gateway_.hostName(), name);
    EXPECT_EQ(gateway_.GatewayURL("https://quillon.internal/QuillonResources/ladder.html"),
              gateway_.BaseURL() + "/QuillonResources/ladder.html");
    QLNLoopbackGateway second;
    QLNLoopbackGateway::Options busy;
    busy.port = static_cast<uint16_t>(port_);
    EXPECT_FALSE(second.Start(busy));
    EXPECT_NE(second.error().find("Cannot listen on 127.0.0.1:" + std::to_string(port_)), std::string::npos);
    EXPECT_FALSE(gateway_.Start(busy));  // already running
}

namespace {

// Answers with the thread its Open ran on: the IO thread or another.
class WhereHandler : public test_resource::BodyHandler {
public:
    bool Open(CefRefPtr<CefRequest>, bool& handle_request, CefRefPtr<CefCallback>) override {
        handle_request = true;
        body_ = CefCurrentlyOn(TID_IO) ? "io" : "elsewhere";
        return true;
    }
    IMPLEMENT_REFCOUNTING(WhereHandler);
};

// Says that its handler answers at once for the paths under "/quick/".
class QuickPathsFactory : public test_resource::PerRequestFactory {
public:
    QuickPathsFactory() : PerRequestFactory([] { return new WhereHandler(); }) {}
    bool AnswersAtOnce(CefRefPtr<CefRequest> request) override {
        return request->GetURL().ToString().find("/quick/") != std::string::npos;
    }
};

}  // namespace

// A request whose handler answers at once is answered by the gateway's own
// thread, without the hop to the IO thread; any other still goes to the engine.
TEST_F(QLNLoopbackGatewayThreads, AnswersAtOnceOnlyWhatTheHandlerSaysIsQuick) {
    CefRegisterSchemeHandlerFactory("https", "quillon.internal", new QuickPathsFactory());
    Start();
    EXPECT_EQ(fetch(at_, "/quick/poll", session()).body, "elsewhere");
    EXPECT_EQ(fetch(at_, "/slow/file", session()).body, "io");
}

// The loop's thread hands its place to a fresh one after its time (at once
// here), so what its allocator cache kept goes back; the sockets and
// connections stay as they are: a keep-alive connection's requests, each head
// sent in two halves a hand-over apart, and new connections between them are
// all answered, and one loop thread is left. Stopping while the loop hands
// over joins whichever thread runs it.
TEST_F(QLNLoopbackGatewayThreads, TheLoopHandsItsThreadToAFreshOne) {
    UseEcho();
    QLNLoopbackGateway::Options options;
    options.handOverMs = 0;
    Start(options);
    std::set<std::string> loopThreads;
    const int fd = shell_test::connectTo(port_);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 8; ++i) {
        const std::string path = "/kept/" + std::to_string(i);
        const std::string request = "GET " + path + " HTTP/1.1\r\n" + host() + session() + "\r\n";
        ASSERT_TRUE(shell_test::sendText(fd, request.substr(0, request.size() / 2)));
        std::this_thread::sleep_for(std::chrono::milliseconds(60));  // past a sweep's tick
        for (const std::string& id : thread_test::threadIdsNamed("qln-gateway")) loopThreads.insert(id);
        ASSERT_TRUE(shell_test::sendText(fd, request.substr(request.size() / 2)));
        const Response kept = parse(shell_test::readResponse(fd));
        EXPECT_EQ(kept.status, 201) << i;
        EXPECT_EQ(kept.body, "GET https://quillon.internal" + path + " ") << i;
        EXPECT_EQ(fetch(at_, "/new/" + std::to_string(i), session()).status, 201) << i;
    }
    close(fd);
    EXPECT_GE(loopThreads.size(), 4u);
    EXPECT_TRUE(WaitForActive(0)) << "the closed connections are let go";
    // Handing over at every turn, the loop is between two threads for moments
    // (the listing of threads can miss the one starting): one thread is seen.
    int named = 0;
    for (int i = 0; i < 100 && (named = thread_test::threadsNamed("qln-gateway")) != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(named, 1);

    for (int round = 0; round < 10; ++round) {
        gateway_.Stop();
        // Stop joins the thread that runs the loop; one that has just handed
        // the loop over is on its way out (detached) and ends within moments.
        for (int i = 0; i < 100 && (named = thread_test::threadsNamed("qln-gateway")) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(named, 0) << round;
        std::this_thread::sleep_for(std::chrono::milliseconds(round));
        Start(options);
    }
    EXPECT_EQ(fetch(at_, "/after", session()).status, 201);
}
