// CefURLRequest over a real loopback connection to the fake exchange: what a
// request sends, and which engine code each kind of reply or fault gives.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "CollectingURLRequestClient.h"
#include "fake_exchange/FakeExchangeTest.h"

namespace {

// The outcome of one request as the client saw it.
struct Outcome {
    // Counted from the client's completion callbacks; every test here expects exactly one.
    int completions = 0;
    cef_urlrequest_status_t status = UR_UNKNOWN;
    cef_errorcode_t error = ERR_NONE;
    int httpStatus = -1;  // -1: no response
    CefRefPtr<CefResponse> response;
    std::string body;
};

class CefURLRequestNetworkThreads : public FakeExchangeTest {
protected:
    void SetUp() override {
        FakeExchangeTest::SetUp();
        CefEngineThreads::DropPendingTasks();
    }
    void TearDown() override { CefEngineThreads::DropPendingTasks(); }

    // URL of the fake's listener named "plain", over http; the Host check below shows it is
    // addressed as localhost.
    static std::string base() { return url("plain", "http://"); }
    // A scripted reply on `path` (one use unless it says otherwise) from JSON members.
    static void script(const std::string& path, const std::string& members) {
        // Wraps the members into one JSON object, e.g. script("/echo", "\"times\": -1") sends
        // {"path": "/echo", "times": -1}. A refused script fails with the members shown.
        ASSERT_TRUE(fake->script("{\"path\": \"" + path + "\", " + members + "}")) << members;
    }

    // Runs `request` to its end, running the UI queue until it completes.
    static Outcome run(CefRefPtr<CefRequest> request) {
        CefRefPtr<CollectingURLRequestClient> client = new CollectingURLRequestClient();
        CefRefPtr<CefURLRequest> made = RunURLRequest(request, client);
        // Copies status, error, response and body out of the finished request and its client;
        // httpStatus stays -1 when the request gave no response.
        Outcome out;
        out.completions = client->completions;
        out.status = made->GetRequestStatus();
        out.error = made->GetRequestError();
        out.response = made->GetResponse();
        if (out.response) out.httpStatus = out.response->GetStatus();
        out.body = client->body;
        return out;
    }
    static Outcome get(const std::string& url) {
        CefRefPtr<CefRequest> request = CefRequest::Create();
        request->SetURL(url);
        return run(request);
    }
};

TEST_F(CefURLRequestNetworkThreads, RepliesAndFaultsGiveTheEngineCodes) {
    // 300 KiB in one header value, used by the bighead case.
    const std::string bigHeader(300 * 1024, 'h');
    const struct {
        const char* name;
        std::string script;  // members of the fake's script for the path /<name>
        cef_errorcode_t error;
        int httpStatus;  // for a success
        const char* body;
    } cases[] = {
        {"length", R"("body": "hello world")", ERR_NONE, 200, "hello world"},
        {"chunked", R"("body": "hello world", "framing": "chunked", "chunks": [3, 4])", ERR_NONE, 200,
         "hello world"},
        {"toclose", R"("body": "until the end", "framing": "close")", ERR_NONE, 200, "until the end"},
        {"unframed", R"("body": "no framing at all", "framing": "none")", ERR_NONE, 200, "no framing at all"},
        {"status", R"("status": 404, "body": "gone")", ERR_NONE, 404, "gone"},
        {"empty", R"("status": 204, "body": "")", ERR_NONE, 204, ""},
        {"short", R"("body": "short", "content_length": 100)", ERR_CONNECTION_CLOSED, 0, ""},
        {"nolast", R"("body": "abcdef", "framing": "chunked", "chunks": [2], "no_last_chunk": true)",
         ERR_CONNECTION_CLOSED, 0, ""},
        {"drop", R"("action": "drop")", ERR_EMPTY_RESPONSE, 0, ""},
        {"reset", R"("action": "reset")", ERR_CONNECTION_RESET, 0, ""},
        {"garbage", R"("raw": "this is no reply\r\n\r\n", "close": true)", ERR_INVALID_RESPONSE, 0, ""},
        {"headcut", R"("raw": "HTTP/1.1 200 OK\r\nContent-Len", "close": true)", ERR_INVALID_RESPONSE, 0, ""},
        {"badchunk",
         R"("raw": "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n", "close": true)",
         ERR_INVALID_CHUNKED_ENCODING, 0, ""},
        {"toolong", R"("body": "x", "content_length": 40000000)", ERR_FILE_TOO_BIG, 0, ""},
        {"gzip", R"("body": "packed text", "gzip": true)", ERR_NONE, 200, "packed text"},
        {"badgzip", R"("body": "packed text packed text", "gzip": true, "corrupt_gzip": true)",
         ERR_CONTENT_DECODING_FAILED, 0, ""},
        {"bighead", R"("headers": [["X-Big", ")" + bigHeader + R"("]], "body": "x")",
         ERR_RESPONSE_HEADERS_TOO_BIG, 0, ""},
    };
    // Each case scripts its own path /<name>, so the one-use scripts never meet; SCOPED_TRACE adds
    // the case name to every failure inside the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script(std::string("/") + c.name, c.script);
        const Outcome out = get(base() + "/" + c.name);
        ASSERT_EQ(out.completions, 1);
        EXPECT_EQ(out.error, c.error);
        if (c.error == ERR_NONE) {
            EXPECT_EQ(out.status, UR_SUCCESS);
            EXPECT_EQ(out.httpStatus, c.httpStatus);
            EXPECT_EQ(out.body, c.body);
        } else {
            // Even the short and nolast cases, whose scripts hold a body, must end with no
            // response and an empty body.
            EXPECT_EQ(out.status, UR_FAILED);
            EXPECT_EQ(out.httpStatus, -1) << "a failed request has no response";
            EXPECT_EQ(out.body, "");
        }
    }
}

TEST_F(CefURLRequestNetworkThreads, ConnectFailuresGiveTheEngineCodes) {
    // A port nobody listens on: bound, then released.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    // Port 0 makes bind pick a free loopback port; getsockname reads it back, and closing the
    // socket leaves nothing listening there.
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&at), &size), 0);
    close(probe);

    const struct {
        std::string url;
        cef_errorcode_t error;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/", ERR_CONNECTION_REFUSED},
        {"http://no-such-host.invalid/", ERR_NAME_NOT_RESOLVED},
    };
    // The .invalid name is reserved never to resolve, so the second case fails at the lookup with
    // ERR_NAME_NOT_RESOLVED.
    for (const auto& c : cases) {
        const Outcome out = get(c.url);
        ASSERT_EQ(out.completions, 1) << c.url;
        EXPECT_EQ(out.status, UR_FAILED) << c.url;
        EXPECT_EQ(out.error, c.error) << c.url;
    }
}

TEST_F(CefURLRequestNetworkThreads, SendsMethodHeadersAndBodyAndDropsInjectedHeaders) {
    // A times value of -1 keeps the script for every request to /echo, here both the POST and the
    // DELETE.
    script("/echo", R"("body": "taken", "times": -1)");
    CefRefPtr<CefRequest> post = CefRequest::Create();
    post->SetURL(base() + "/echo?a=1&b=%20");
    post->SetMethod("POST");
    CefRequest::HeaderMap headers;
    headers.emplace("X-Plain", "yes");
    // A value or name carrying CRLF is dropped whole, not cut at the line break: neither X-Split
    // nor X-Injected reaches the fake.
    headers.emplace("X-Split", "one\r\nX-Injected: 1");
    headers.emplace("X-Bad\r\nX-Injected", "2");
    // The caller's Content-Length is replaced by the real body size, leaving one header with value
    // 9.
    headers.emplace("Content-Length", "999");
    post->SetHeaderMap(headers);
    CefRefPtr<CefPostData> data = CefPostData::Create();
    CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
    element->SetToBytes(9, "key=value");
    data->AddElement(element);
    post->SetPostData(data);
    const Outcome posted = run(post);
    EXPECT_EQ(posted.error, ERR_NONE);
    EXPECT_EQ(posted.body, "taken");

    CefRefPtr<CefRequest> removal = CefRequest::Create();
    removal->SetURL(base() + "/echo");
    removal->SetMethod("DELETE");
    EXPECT_EQ(run(removal).error, ERR_NONE);

    const auto requests = fake->requests();
    ASSERT_EQ(requests.size(), 2u);
    const FakeRequest& sent = requests[0];
    EXPECT_EQ(sent.method, "POST");
    // The target goes out as given, with the query and the percent escape unchanged.
    EXPECT_EQ(sent.target, "/echo?a=1&b=%20");
    EXPECT_EQ(sent.body, "key=value");
    EXPECT_EQ(sent.header("Content-Length"), "9");
    EXPECT_EQ(sent.headerCount("Content-Length"), 1);
    EXPECT_EQ(sent.header("Host"), "localhost:" + std::to_string(fake->port("plain")));
    EXPECT_EQ(sent.header("X-Plain"), "yes");
    EXPECT_EQ(sent.headerCount("X-Split"), 0);
    EXPECT_EQ(sent.headerCount("X-Injected"), 0) << sent.head;
    EXPECT_EQ(requests[1].method, "DELETE");
    EXPECT_EQ(requests[1].target, "/echo");
    EXPECT_EQ(requests[1].body, "");

    // The reply to HEAD has no body, whatever length it announces.
    script("/head", R"("raw": "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n", "close": true)");
    // The fake closes right after the head, so success here means the client did not wait for the
    // 50 announced bytes.
    CefRefPtr<CefRequest> head = CefRequest::Create();
    head->SetURL(base() + "/head");
    head->SetMethod("HEAD");
    const Outcome headed = run(head);
    EXPECT_EQ(headed.error, ERR_NONE);
    EXPECT_EQ(headed.httpStatus, 200);
    EXPECT_EQ(headed.body, "");

    // A method that is no HTTP token could write lines of its own: refused before anything is sent.
    for (const char* method : {"GET /echo HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET", "GE T", ""}) {
        CefRefPtr<CefRequest> forged = CefRequest::Create();
        forged->SetURL(base() + "/echo");
        forged->SetMethod(method);
        const Outcome out = run(forged);
        EXPECT_EQ(out.status, UR_FAILED) << method;
        // The empty method is refused in the same way as one with a space or with line breaks.
        EXPECT_EQ(out.error, ERR_INVALID_ARGUMENT) << method;
    }
    // Three requests, the POST, the DELETE and the HEAD, show that none of the forged methods
    // reached the fake.
    EXPECT_EQ(fake->requests().size(), 3u);
}

TEST_F(CefURLRequestNetworkThreads, ResponseHeadTypeAndCharsetReachTheResponse) {
    // The content type carries a charset parameter, which the response splits into mime type and
    // charset.
    script("/typed",
           R"("status": 201, "reason": "Made Here", "content_type": "text/html; charset=utf-8", )"
           R"("headers": [["X-One", "1"], ["X-Two", " two "]], "body": "<p>")");
    const Outcome out = get(base() + "/typed");
    ASSERT_EQ(out.error, ERR_NONE);
    ASSERT_TRUE(out.response);
    EXPECT_EQ(out.response->GetStatus(), 201);
    EXPECT_EQ(out.response->GetStatusText().ToString(), "Made Here");
    EXPECT_EQ(out.response->GetMimeType().ToString(), "text/html");
    EXPECT_EQ(out.response->GetCharset().ToString(), "utf-8");
    // Lookup by name ignores case, and the value loses the spaces around it: " two " becomes
    // "two".
    EXPECT_EQ(out.response->GetHeaderByName("x-two").ToString(), "two");
    CefResponse::HeaderMap headers;
    out.response->GetHeaderMap(headers);
    EXPECT_EQ(headers.count("X-One"), 1u);
    // Content-Length appears although the script names no such header, so it comes from the fake's
    // framing of the body.
    EXPECT_EQ(headers.count("Content-Length"), 1u);
}

}  // namespace
