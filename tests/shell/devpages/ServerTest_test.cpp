/*
 * Tests the server page's message handler and the HTTP and WebSocket server it starts.
 * ServerTestBase makes a fresh handler set for each test and drops UI tasks on both ends. Send
 * offers a query from the server page, and Await runs UI tasks until an answer comes, because
 * start and stop finish on the server's own thread. ServerTestThreads points the resource
 * directory at a temporary folder of known files, picks a free port, and restores the directory
 * afterwards. Its tests fetch over loopback and check what is served, refused, echoed and shut
 * down.
 */
#include "shell/devpages/ServerTest.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "HandlerTestSupport.h"
#include "bridge/QLNResourceFiles.h"
#include "platform/engine/CefTask.h"
#include "tests/shell/ShellSupport.h"

namespace {

using namespace devpages_test;

// Only queries from this exact URL are taken.
const char kServerPage[] = "http://tests/server.html";

std::string Start(int port) {
    return "{\"action\":\"start\",\"port\":" + std::to_string(port) + "}";
}

class ServerTestBase : public ::testing::Test {
protected:
    void SetUp() override {
        CefEngineThreads::DropPendingTasks();
        handlers.reset(new HandlerSet);
        client::server_test::CreateMessageHandlers(handlers->set);
    }
    void TearDown() override {
        // The handlers go before the task drop, so any task posted while they are destroyed is
        // dropped too.
        handlers.reset();
        CefEngineThreads::DropPendingTasks();
    }

    // Sends a query from the server page; the callback collects its answers.
    CefRefPtr<RecordingCallback> Send(const std::string& request) {
        CefRefPtr<RecordingCallback> callback = new RecordingCallback;
        EXPECT_TRUE(Query(handlers->only(), kServerPage, request, callback)) << request;
        return callback;
    }

    // Runs the UI thread's work until the callback has an answer (the
    // server's events come from its own thread).
    static Answer Await(CefRefPtr<RecordingCallback> callback) {
        // Runs pending UI tasks, sleeping 2 ms whenever none ran, until an answer arrives or 5
        // seconds pass; it then expects exactly one answer.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (callback->answers.empty() && std::chrono::steady_clock::now() < deadline) {
            if (CefEngineThreads::RunPendingTasks(TID_UI) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(callback->answers.size(), 1u);
        return callback->answers.empty() ? Answer() : callback->answers[0];
    }

    std::unique_ptr<HandlerSet> handlers;
};

typedef ServerTestBase ServerTest;

// Scheme, host and path must all match: another path, the localhost host and the https scheme are
// each refused.
TEST_F(ServerTest, QueriesAreTakenOnlyFromTheServerPage) {
    CefRefPtr<RecordingCallback> callback = new RecordingCallback;
    EXPECT_FALSE(Query(handlers->only(), "http://tests/other_tests", "{\"action\":\"query\"}", callback));
    EXPECT_FALSE(Query(handlers->only(), "http://localhost/server", "{\"action\":\"query\"}", callback));
    EXPECT_FALSE(Query(handlers->only(), "https://tests/server", "{\"action\":\"query\"}", callback));
    EXPECT_TRUE(callback->answers.empty());
}

// A stopped server reports the default port 8099. The port must be a JSON integer from 8000 up, so
// 7999, 65536 and -1 are refused, as are "8080" and 8080.5. Stop and unknown actions fail as well,
// and none of these cases leaves a UI task pending.
TEST_F(ServerTest, QueryWhileStoppedAndMalformedRequests) {
    CefRefPtr<RecordingCallback> query = Send("{\"action\":\"query\"}");
    ASSERT_EQ(query->answers.size(), 1u);
    EXPECT_TRUE(query->answers[0].success);
    EXPECT_EQ(query->answers[0].response, "{\"port\":8099,\"result\":\"success\",\"status\":\"stopped\"}");

    const struct {
        std::string request;
        const char* message;
    } cases[] = {
        {"[]", "Incorrect message format"},
        {"{\"action\":", "Incorrect message format"},
        {"{}", "Missing or incorrectly formatted message key: action"},
        {"{\"action\":7}", "Missing or incorrectly formatted message key: action"},
        {"{\"action\":\"start\"}", "Missing or incorrectly formatted message key: port"},
        {"{\"action\":\"start\",\"port\":\"8080\"}", "Missing or incorrectly formatted message key: port"},
        {"{\"action\":\"start\",\"port\":8080.5}", "Missing or incorrectly formatted message key: port"},
        {Start(7999), "Invalid port number specified"},
        {Start(65536), "Invalid port number specified"},
        {Start(-1), "Invalid port number specified"},
        {"{\"action\":\"stop\"}", "Server is not currently running"},
        {"{\"action\":\"restart\"}", "Unrecognized action: restart"},
    };
    for (const auto& c : cases) {
        CefRefPtr<RecordingCallback> callback = Send(c.request);
        ASSERT_EQ(callback->answers.size(), 1u) << c.request;
        EXPECT_FALSE(callback->answers[0].success) << c.request;
        EXPECT_EQ(callback->answers[0].code, 1) << c.request;
        EXPECT_EQ(callback->answers[0].message, c.message) << c.request;
    }
    EXPECT_EQ(CefEngineThreads::PendingTaskCount(TID_UI), 0u);
}

// The server over loopback: files of a resources folder of the test's own.
class ServerTestThreads : public ServerTestBase {
protected:
    void SetUp() override {
        ServerTestBase::SetUp();
        // The current directory is saved so TearDown can restore it for other tests.
        client::GetResourceDir(savedResourceDir);
        folder = shell_test::tempFolder();
        Write("websocket.html", "<html>socket</html>");
        Write("page.html", "<html>page</html>");
        Write("style.css", "body{}");
        // 20000 bytes repeating a to z, checked byte for byte and against Content-Length.
        big.resize(20000);
        for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
        Write("big.txt", big);
        client::SetResourceDir(folder);
        port = shell_test::freePort();
    }
    void TearDown() override {
        ServerTestBase::TearDown();
        client::SetResourceDir(savedResourceDir);
        // Files are removed before the folder, because std::remove deletes only an empty
        // directory.
        for (const char* name : {"websocket.html", "page.html", "style.css", "big.txt"})
            std::remove((folder + "/" + name).c_str());
        std::remove(folder.c_str());
    }
    void Write(const std::string& name, const std::string& text) {
        std::ofstream(folder + "/" + name, std::ios::binary) << text;
    }
    void StartServer() {
        // Start completes on the server's thread, so its answer is awaited.
        const Answer started = Await(Send(Start(port)));
        ASSERT_TRUE(started.success) << started.message;
        ASSERT_EQ(started.response, "{\"result\":\"success\"}");
    }

    std::string savedResourceDir;
    std::string folder;
    std::string big;
    int port = 0;
    // The server's authority for the Host header.
    std::string at() const { return "127.0.0.1:" + std::to_string(port); }
};

// While running, the query reports the chosen port, and a second start fails even on another port.
// "/" serves websocket.html, and "/page?x=1" serves page.html: the query string is ignored and the
// .html file is found. Content-Type follows the file extension.
TEST_F(ServerTestThreads, StartServeAndStop) {
    StartServer();
    CefRefPtr<RecordingCallback> query = Send("{\"action\":\"query\"}");
    ASSERT_EQ(query->answers.size(), 1u);
    EXPECT_EQ(query->answers[0].response,
              "{\"port\":" + std::to_string(port) + ",\"result\":\"success\",\"status\":\"running\"}");

    CefRefPtr<RecordingCallback> again = Send(Start(port + 1));
    ASSERT_EQ(again->answers.size(), 1u);
    EXPECT_EQ(again->answers[0].message, "Server is currently running");

    shell_test::Response root = shell_test::fetch(at(), "/");
    EXPECT_EQ(root.status, 200);
    EXPECT_EQ(root.body, "<html>socket</html>");
    EXPECT_EQ(root.header("Content-Type"), "text/html");

    shell_test::Response page = shell_test::fetch(at(), "/page?x=1");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "<html>page</html>");

    shell_test::Response css = shell_test::fetch(at(), "/style.css");
    EXPECT_EQ(css.body, "body{}");
    EXPECT_EQ(css.header("Content-Type"), "text/css");

    shell_test::Response large = shell_test::fetch(at(), "/big.txt");
    EXPECT_EQ(large.status, 200);
    EXPECT_EQ(large.header("Content-Length"), std::to_string(big.size()));
    EXPECT_TRUE(large.body == big) << large.body.size();

    // Nothing outside the resources folder is served: a file beside it.
    const std::string secret = folder + "-secret.txt";
    const std::string secretName = secret.substr(secret.rfind('/') + 1);
    std::ofstream(secret) << "secret";
    for (const std::string& missing :
         {std::string("/absent.html"), "/../" + secretName, "/x/../../" + secretName, "/%2e%2e/" + secretName,
          "//" + secret.substr(1)})
        EXPECT_EQ(shell_test::fetch(at(), missing).status, 404) << missing;
    std::remove(secret.c_str());

    // request.html answers with a dump of the request, and the reply echoes the Origin header in
    // Access-Control-Allow-Origin.
    shell_test::Response dump =
        shell_test::fetch(at(), "/request.html", "Origin: http://localhost:9000\r\nX-Probe: yes\r\n");
    EXPECT_EQ(dump.status, 200);
    EXPECT_NE(dump.body.find("X-Probe: yes"), std::string::npos) << dump.body;
    EXPECT_EQ(dump.header("Access-Control-Allow-Origin"), "http://localhost:9000");

    const Answer stopped = Await(Send("{\"action\":\"stop\"}"));
    EXPECT_TRUE(stopped.success);
    EXPECT_EQ(stopped.response, "{\"result\":\"success\"}");
    CefRefPtr<RecordingCallback> after = Send("{\"action\":\"query\"}");
    EXPECT_EQ(after->answers[0].response, "{\"port\":8099,\"result\":\"success\",\"status\":\"stopped\"}");
    // After stop the port refuses connections, and connectTo gives -1.
    EXPECT_EQ(shell_test::connectTo(port), -1);
}

// A WebSocket connection on the test server: the upgrade, then one masked
// frame out and one frame back.
std::string WebSocketEcho(int port, const std::string& message) {
    // Failures are returned as descriptive text, so the caller's comparison shows what went wrong.
    const int fd = shell_test::connectTo(port);
    if (fd < 0) return "no connection";
    shell_test::sendText(
        fd,
        "GET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    std::string received;
    char byte;
    while (received.find("\r\n\r\n") == std::string::npos && recv(fd, &byte, 1, 0) == 1) received += byte;
    if (received.compare(0, 12, "HTTP/1.1 101") != 0) {
        close(fd);
        return "no upgrade: " + received;
    }
    const unsigned char mask[4] = {1, 2, 3, 4};
    std::string frame;
    // 0x81 sets FIN and the text opcode, as WebSocket framing defines them.
    frame += static_cast<char>(0x81);
    // The mask bit plus the length in the 7-bit field, which holds only for messages shorter than
    // 126 bytes.
    frame += static_cast<char>(0x80 | message.size());
    frame.append(reinterpret_cast<const char*>(mask), 4);
    // Client frames must be masked: each payload byte is XORed with the mask, cycling every 4
    // bytes.
    for (size_t i = 0; i < message.size(); ++i) frame += static_cast<char>(message[i] ^ mask[i % 4]);
    shell_test::sendText(fd, frame);

    unsigned char head[2];
    std::string payload;
    // The server's frame is read unmasked, and only the short length form is handled; anything
    // else gives "bad frame".
    if (recv(fd, head, 2, MSG_WAITALL) == 2 && (head[1] & 0x7f) < 126) {
        payload.resize(head[1] & 0x7f);
        if (!payload.empty()) recv(fd, &payload[0], payload.size(), MSG_WAITALL);
    } else {
        payload = "bad frame";
    }
    close(fd);
    return payload;
}

// The server sends the text back reversed; an empty message comes back as an empty payload.
TEST_F(ServerTestThreads, WebSocketMessagesComeBackReversed) {
    StartServer();
    EXPECT_EQ(WebSocketEcho(port, "abc"), "cba");
    EXPECT_EQ(WebSocketEcho(port, ""), "");
    EXPECT_TRUE(Await(Send("{\"action\":\"stop\"}")).success);
}

// A listener already bound to the port makes start fail. The query itself succeeds, but its JSON
// says failure, and the server stays stopped with the default port 8099.
TEST_F(ServerTestThreads, PortInUseFailsToStartAndLeavesTheServerStopped) {
    const int blocker = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(blocker, 1), 0);

    const Answer failed = Await(Send(Start(port)));
    EXPECT_TRUE(failed.success);  // the reply says failure in its JSON
    EXPECT_EQ(failed.response, "{\"message\":\"Server failed to start.\",\"result\":\"failure\"}");
    CefRefPtr<RecordingCallback> query = Send("{\"action\":\"query\"}");
    EXPECT_EQ(query->answers[0].response, "{\"port\":8099,\"result\":\"success\",\"status\":\"stopped\"}");
    close(blocker);
}

// A stop sent before the start completes leaves both unanswered at first; both later succeed, and
// the port ends up closed.
TEST_F(ServerTestThreads, StopWhileStartingAnswersBothQueries) {
    CefRefPtr<RecordingCallback> start = Send(Start(port));
    CefRefPtr<RecordingCallback> stop = Send("{\"action\":\"stop\"}");
    EXPECT_TRUE(start->answers.empty());
    EXPECT_TRUE(stop->answers.empty());
    const Answer started = Await(start);
    const Answer stopped = Await(stop);
    EXPECT_EQ(started.response, "{\"result\":\"success\"}");
    EXPECT_EQ(stopped.response, "{\"result\":\"success\"}");
    EXPECT_EQ(shell_test::connectTo(port), -1);
}

// With a stop in flight, the handler is destroyed. The loop runs UI tasks until the port is closed
// and no task is pending, or 2 seconds pass, and no answer may arrive.
TEST_F(ServerTestThreads, HandlerGoneShutsTheServerDownWithoutAnswers) {
    StartServer();
    CefRefPtr<RecordingCallback> stop = Send("{\"action\":\"stop\"}");
    handlers.reset();  // the stop's completion must not reach the gone handler
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        CefEngineThreads::RunPendingTasks(TID_UI);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (shell_test::connectTo(port) == -1 && CefEngineThreads::PendingTaskCount(TID_UI) == 0) break;
    }
    EXPECT_TRUE(stop->answers.empty());
    EXPECT_EQ(shell_test::connectTo(port), -1);

    // A running server is shut down when its handler goes.
    handlers.reset(new HandlerSet);
    client::server_test::CreateMessageHandlers(handlers->set);
    StartServer();
    handlers.reset();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int fd = 0;
    while ((fd = shell_test::connectTo(port)) != -1 && std::chrono::steady_clock::now() < until) {
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(fd, -1);
}

}  // namespace
