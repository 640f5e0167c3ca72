/*
 * Exercises VORNSocket against the fake exchange: URL parsing and connecting, TLS certificate and
 * host-name checks, server-name sending, handshake time-outs and aborts, reads on closed, quiet
 * and dropped connections, timed pauses, and the HTTP/1.1 exchange with its framings, gzip
 * inflation and failure reporting. Tests built on the VORNSocketTest fixture script the fake's
 * replies per path through `fake`, then read back the requests it recorded, so a test scripts
 * first, talks second and checks the recording last. Most cases run twice through kTransports,
 * once over the plain listener and once over TLS, with SCOPED_TRACE naming the round.
 */
#include "foundation/VORNSocket.h"

#include <gtest/gtest.h>
#include <memory>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "fake_exchange/FakeExchangeTest.h"
#include "foundation/VORNAbort.h"
#include "foundation/vornConfig.h"
#include "foundation/vornDate.h"
#include "foundation/vornText.h"

namespace {

// The exact text a dropped connection leaves after a read; it is compared for equality, so any
// change to the socket's wording has to be mirrored here.
const char* const kReadError = "A read error occurred on a socket connection. Connection dropped.";

// Fixture that adds two shortcuts on top of the fake exchange the base class runs; each test gets
// the fake through the static `fake` member.
class VORNSocketTest : public FakeExchangeTest {
protected:
    // One GET of `path` on `listener` with the scheme, through a fresh socket
    // unless one is given.
    static std::string get(VORNSocket& socket, const std::string& endpoint, const std::string& path,
                           std::string query = "") {
        // The query is taken by value so callers can pass a literal or nothing; the header block
        // only asks for any content type, and the method is always GET.
        return socket.httpQuery(endpoint, path, query, "Accept: */*\r\n", "GET");
    }

    // A scripted reply on `path` (one use) built from JSON members.
    static void script(const std::string& path, const std::string& members) {
        // For example, path "/drop" with members "\"action\": \"drop\"" becomes {"path": "/drop",
        // "action": "drop"}, and empty members give {"path": "/drop"}. The ASSERT can only return
        // from this helper, so a failed registration marks the test failed but does not stop it.
        ASSERT_TRUE(
            fake->script("{\"path\": \"" + path + "\"" + (members.empty() ? "" : ", " + members) + "}"));
    }
};

// The two transports every exchange behaviour is shown over.
struct Transport {
    // Listener name handed to url() to pick the fake's port.
    const char* listener;
    // Scheme prefix put in front of that listener's address.
    const char* scheme;
};
// Plain first, TLS second; a test that loops over this runs every case once per transport.
const Transport kTransports[] = {{"plain", "http://"}, {"tls", "https://"}};

}  // namespace

// ---- URL assignment -----------------------------------------------------

TEST(VORNSocketUrl, MalformedAddressesReturnFalseWithoutConnecting) {
    // Each entry breaks one rule: nothing at all, a scheme with no host, a bare host with no port,
    // a colon with no port, a space in the host, port 0, a port above 65535, and CR LF inside the
    // host.
    const char* const urls[] = {"",           "http://",        "https://",
                                "somehost",   "somehost:",      "http://bad host:80",
                                "http://h:0", "http://h:70000", "http://h\r\nX: y:80"};
    for (const char* url : urls) {
        VORNSocket socket;
        // Assignment parses and connects in one step; its result converts to false here and the
        // descriptor stays -1, so no socket is left open.
        EXPECT_FALSE(socket = url) << url;
        EXPECT_EQ(socket.getFd(), -1) << url;
    }
    VORNSocket socket;
    // The empty text is not a failed parse: it closes and leaves the last error at 0.
    socket = "";
    EXPECT_EQ(socket.getLastError(), 0) << "assigning the empty text only closes";
}

TEST_F(VORNSocketTest, SchemesChooseTransportPortAndProfile) {
    const int plain = fake->port("plain");
    // A second TLS listener of the "tls-rsa" kind; the profile 2 and 3 cases below connect here
    // and expect an RSA key-exchange cipher.
    const int rsa = fake->listen("rsa", "tls-rsa");
    ASSERT_GT(rsa, 0);
    struct Case {
        std::string url;
        bool tls;
        int profile;
        // Empty for the plain cases, where no TLS version is negotiated.
        const char* version;  // negotiated TLS version, for TLS cases
    } cases[] = {
        {"HTTP://LOCALHOST:" + std::to_string(plain), false, 1, ""},
        {"localhost:" + std::to_string(plain), false, 1, ""},
        {":" + std::to_string(plain), false, 1, ""},
        {"https://localhost:" + std::to_string(rsa), true, 1, "TLSv1.3"},
        {"https3://localhost:" + std::to_string(rsa), true, 3, "TLSv1.2"},
        {"https2://127.0.0.1:" + std::to_string(rsa), true, 2, "TLSv1.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        VORNSocket socket;
        ASSERT_TRUE(socket = c.url) << socket.getErrorString();
        EXPECT_NE(socket.getFd(), -1);
        EXPECT_EQ(socket.isTLS(), c.tls);
        EXPECT_EQ(socket.getTLSProfile(), c.profile);
        EXPECT_EQ(socket.getTLSVersion(), c.version);
        // The cipher is pinned only for the numbered profiles, which the cases show negotiating
        // TLS 1.2.
        if (c.profile != 1) {
            EXPECT_EQ(socket.getCipher(), "ECDHE-RSA-AES128-GCM-SHA256");
        }
    }

    VORNSocket defaults;
    // The connect result is ignored; only the parsed host, port and profile are checked.
    defaults = "https://localhost";  // nothing listens on 443 here; the parse still shows
    EXPECT_EQ(defaults.getPort(), 443);
    EXPECT_EQ(defaults.getHost(), "localhost");
    EXPECT_EQ(defaults.getTLSProfile(), 1);
    // An empty host before the colon defaults to localhost.
    defaults = ":8080";
    EXPECT_EQ(defaults.getHost(), "localhost");
    EXPECT_EQ(defaults.getPort(), 8080);
}

TEST(VORNSocketUrl, RefusedConnectionIsAnErrorWithText) {
    VORNSocket socket;
    EXPECT_FALSE(socket = "http://localhost:1");
    EXPECT_EQ(socket.getFd(), -1);
    // The refusal is kept as the system error number, and the text names host and port.
    EXPECT_EQ(socket.getLastError(), ECONNREFUSED);
    EXPECT_NE(socket.getErrorString().find("Could not connect to localhost:1"), std::string::npos)
        << socket.getErrorString();
}

// ---- TLS verification -------------------------------------------------------

TEST_F(VORNSocketTest, TLSVerifiesTheCertificateAndTheHostName) {
    // Two extra TLS listeners whose certificates the cases expect to be refused, one for an
    // unknown issuer and one for a name mismatch.
    ASSERT_GT(fake->listen("rogue", "tls-rogue"), 0);
    ASSERT_GT(fake->listen("wronghost", "tls-wronghost"), 0);
    struct Case {
        std::string url;
        bool accepted;
        // Substring the refusal text must contain, taken from the verifier's message; empty for
        // accepted cases.
        const char* reason;  // part of the error text of a refusal
    } cases[] = {
        {url("tls", "https://"), true, ""},
        {"https://127.0.0.1:" + std::to_string(fake->port("tls")), true, ""},
        {url("rogue", "https://"), false, "unable to get local issuer certificate"},
        {url("wronghost", "https://"), false, "hostname mismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        VORNSocket socket;
        // The assignment's result is captured so it can be compared with the expected acceptance
        // instead of asserted.
        const bool connected = (socket = c.url);
        EXPECT_EQ(connected, c.accepted) << socket.getErrorString();
        // An accepted peer's certificate subject names localhost, whether reached by name or by
        // 127.0.0.1.
        if (c.accepted) {
            EXPECT_NE(socket.getPeerSubject().find("CN=localhost"), std::string::npos)
                << socket.getPeerSubject();
            continue;
        }
        // A refused certificate leaves no open descriptor, no TLS state and EPROTO, and the text
        // carries both "was refused" and the verifier's reason.
        EXPECT_EQ(socket.getFd(), -1);
        EXPECT_FALSE(socket.isTLS());
        EXPECT_EQ(socket.getLastError(), EPROTO);
        EXPECT_NE(socket.getErrorString().find("was refused"), std::string::npos) << socket.getErrorString();
        EXPECT_NE(socket.getErrorString().find(c.reason), std::string::npos) << socket.getErrorString();
    }
}

TEST_F(VORNSocketTest, TrustComesFromTheConfiguredCAFile) {
    // With the CA variable removed and the configuration reloaded, only the system's trust store
    // is left to verify the fake's certificate.
    unsetenv(vornConfig::kCaFileVar);
    vornConfig::instance()->reload();
    VORNSocket socket;
    const bool connected = (socket = url("tls", "https://"));
    // The variable is restored right after the failed connect, before any check, so later tests in
    // this process see the test CA again.
    setenv(vornConfig::kCaFileVar, fake->caFile().c_str(), 1);
    vornConfig::instance()->reload();
    EXPECT_FALSE(connected) << "the test CA is not in the system's store";
    EXPECT_NE(socket.getErrorString().find("unable to get local issuer certificate"), std::string::npos)
        << socket.getErrorString();
    // The same socket, reassigned after the reload, now verifies and connects.
    EXPECT_TRUE(socket = url("tls", "https://")) << socket.getErrorString();
}

TEST_F(VORNSocketTest, TLSSendsTheServerNameOnlyForHostNames) {
    VORNSocket byName, byAddress;
    get(byName, url("tls", "https://"), "/health");
    get(byAddress, "https://127.0.0.1:" + std::to_string(fake->port("tls")), "/health");
    // The fake records the server name each TLS handshake sent; a host name sends "localhost" and
    // an IP address sends none, recorded as the empty text.
    const auto requests = fake->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].sni, "localhost");
    EXPECT_EQ(requests[1].sni, "");
}

TEST_F(VORNSocketTest, HandshakeWithASilentServerEndsAtTheTimeOut) {
    // A "silent" listener accepts the connection but never answers the TLS handshake.
    ASSERT_GT(fake->listen("silent", "silent"), 0);
    VORNSocket socket;
    // 300 ms keeps the wait short; the failure must be ETIMEDOUT with "time-out" in the text.
    socket.setTimeoutMillis(300);
    EXPECT_FALSE(socket = url("silent", "https://"));
    EXPECT_EQ(socket.getFd(), -1);
    EXPECT_EQ(socket.getLastError(), ETIMEDOUT);
    EXPECT_NE(socket.getErrorString().find("time-out"), std::string::npos) << socket.getErrorString();
}

// A handshake with a silent server, which would wait for the whole time-out,
// ends as soon as another thread aborts the work it belongs to; a socket that
// work opens afterwards fails at once, and a socket of no such work is left alone.
TEST_F(VORNSocketTest, AnAbortEndsTheHandshakeOfItsWorkAtOnce) {
    const int silent = fake->listen("silent-abort", "silent");
    ASSERT_GT(silent, 0);
    // Shared because the scope below holds the same abort object that the other thread triggers.
    auto abort = std::make_shared<VORNAbort>();
    std::thread aborter([&] {
        // The 200 ms head start lets the handshake begin before the abort arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        abort->abort();
    });
    const auto began = std::chrono::steady_clock::now();
    {
        // Sockets opened in this block belong to the aborted work; the scope ends at the closing
        // brace.
        const VORNAbort::Scope scope(abort);
        VORNSocket socket;
        // 20 s is far above the 5 s bound checked next, so finishing in time can only come from
        // the abort.
        socket.setTimeoutMillis(20000);
        EXPECT_FALSE(socket = url("silent-abort", "https://"));
        EXPECT_EQ(socket.getFd(), -1);
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5)) << "the abort did not end it";
        VORNSocket after;
        // Inside the scope, after the abort, even the healthy TLS listener is refused at once with
        // ECANCELED.
        EXPECT_FALSE(after = url("tls", "https://"));
        EXPECT_EQ(after.getLastError(), ECANCELED);
    }
    aborter.join();
    // Outside the scope the same listener connects, so the abort reaches only sockets of its own
    // work.
    VORNSocket outside;
    EXPECT_TRUE(outside = url("tls", "https://"));
}

// ---- sending and receiving --------------------------------------------------

TEST_F(VORNSocketTest, ReadsOnClosedQuietAndDroppedConnections) {
    for (const Transport& t : kTransports) {
        SCOPED_TRACE(t.listener);
        VORNSocket socket;
        // Starts non-empty to show that a read replaces the text even when nothing arrives.
        std::string text = "stale";
        socket >> text;
        EXPECT_EQ(text, "") << "a closed socket reads nothing";
        EXPECT_FALSE(socket.checkConnectionIsValid());
        EXPECT_FALSE(socket.send("x", 1));

        ASSERT_TRUE(socket = url(t.listener, t.scheme)) << socket.getErrorString();
        // A short time-out makes the quiet read return quickly with no error and the connection
        // still open.
        socket.setTimeoutMillis(100);
        socket >> text;
        EXPECT_EQ(text, "");
        EXPECT_EQ(socket.getLastError(), 0) << "a quiet connection is no error";
        EXPECT_NE(socket.getFd(), -1);
        EXPECT_TRUE(socket.checkConnectionIsValid());

        // The fake closes the connection on receiving /drop instead of answering.
        script("/drop", "\"action\": \"drop\"");
        socket << "GET /drop HTTP/1.1\r\nHost: localhost\r\n\r\n";
        // Long enough that the read ends because of the drop, not the time-out.
        socket.setTimeoutMillis(5000);
        socket >> text;
        EXPECT_EQ(text, "");
        // The drop closes the descriptor and sets the fixed read-error text.
        EXPECT_EQ(socket.getFd(), -1);
        EXPECT_NE(socket.getLastError(), 0);
        EXPECT_EQ(socket.getErrorString(), kReadError);
        // clearError resets both the number and the text.
        socket.clearError();
        EXPECT_EQ(socket.getLastError(), 0);
        EXPECT_EQ(socket.getErrorString(), "");
    }
}

TEST_F(VORNSocketTest, ConnectionClosedByThePeerIsNotValid) {
    for (const Transport& t : kTransports) {
        SCOPED_TRACE(t.listener);
        // Scripted before connecting so the first request on the new connection gets the drop.
        script("/x", "\"action\": \"drop\"");
        VORNSocket socket;
        ASSERT_TRUE(socket = url(t.listener, t.scheme));
        socket << "GET /x HTTP/1.1\r\nHost: localhost\r\n\r\n";
        // Waits until the fake has recorded the request; it closes only after recording.
        ASSERT_EQ(fake->waitForRequests(1, 5000), 1);
        // The server closes after recording; the idle socket notices without reading.
        for (int i = 0; i < 500 && socket.checkConnectionIsValid(); ++i) VORNSocket::takeABreak(0, 10000);
        // The loop above polls at most 500 times, 10 ms apart, about 5 s in all.
        EXPECT_FALSE(socket.checkConnectionIsValid());
        // Clears recorded requests so the TLS round's wait for one request counts only its own.
        fake->clear();
    }
}

TEST_F(VORNSocketTest, LargeSendArrivesWhole) {
    for (const Transport& t : kTransports) {
        SCOPED_TRACE(t.listener);
        // 200000 bytes cycling a to z, so a lost, doubled or reordered piece changes the content.
        std::string body(200000, '\0');
        for (size_t i = 0; i < body.size(); ++i) body[i] = char('a' + i % 26);
        VORNSocket socket;
        // The caller writes Content-Length itself; the transport adds none, as the request-text
        // test checks.
        const std::string reply =
            socket.httpPostQuery(url(t.listener, t.scheme), "/echo", body, "Content-Length: 200000\r\n");
        EXPECT_EQ(socket.getLastError(), 0) << socket.getErrorString();
        EXPECT_EQ(reply.size(), body.size());
        // EXPECT_TRUE keeps a failure from printing both 200000-byte strings.
        EXPECT_TRUE(reply == body);
    }
}

// ---- pausing -----------------------------------------------------------------

TEST(VORNSocketPause, TakeABreakPausesAtLeastTheAskedTime) {
    struct Case {
        int seconds;
        int microseconds;
        int atLeastMicroseconds;
    } cases[] = {{0, 0, 500}, {0, -1, 50000}, {-3, 0, 500}, {0, 20000, 20000}};
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        // An uninterrupted pause returns 0.
        EXPECT_EQ(VORNSocket::takeABreak(c.seconds, c.microseconds), 0);
        const auto waited =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_GE(waited.count(), c.atLeastMicroseconds) << c.seconds << "s " << c.microseconds << "us";
    }
}

TEST(VORNSocketPauseThreads, ASignalEndsThePauseEarly) {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    // The previous action is saved so it can be put back when the test ends.
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);  // no SA_RESTART: the wait is interrupted

    // Starts at 1 so a value of 0 or -1 can only come from takeABreak.
    std::atomic<int> result{1};
    std::atomic<bool> done{false};
    std::thread sleeper([&] {
        // 30 s, far longer than the signalling loop needs if the signal ends the pause.
        result = VORNSocket::takeABreak(30, 0);
        done = true;
    });
    const pthread_t target = sleeper.native_handle();
    // The signal is sent repeatedly because one sent before the thread enters its wait would be
    // missed; the loop stops once the pause has ended, or after about 30 s.
    for (int i = 0; i < 3000 && !done; ++i) {
        pthread_kill(target, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    sleeper.join();
    // Restores the saved SIGUSR1 handling so later tests are unaffected.
    sigaction(SIGUSR1, &previous, nullptr);
    // A pause cut short by a signal returns -1.
    EXPECT_EQ(result.load(), -1);
}

// ---- the HTTP/1.1 exchange ------------------------------------------------

TEST_F(VORNSocketTest, RequestTextIsExact) {
    const std::string endpoint = url("plain", "http://");
    VORNSocket socket;
    std::string query = "a=1";
    // A lower-case method still goes out as GET, as the first recorded head shows.
    socket.httpQuery(endpoint, "/x", query, "Accept: application/json\r\nX-Two: 2\r\n", "get");
    std::string none;
    socket.httpQuery(endpoint, "/x", none, "", "GET");
    std::string body = "{\"k\": 1}";
    socket.httpPostQuery(endpoint, "/p", body, "Content-Length: 8\r\n");
    std::string deleteBody = "gone";
    // A DELETE with a body is recorded as POST, carrying the body and the caller's Content-Length.
    socket.httpQuery(endpoint, "/d", deleteBody, "Content-Length: 4\r\n", "DELETE");

    const auto requests = fake->requests();
    ASSERT_EQ(requests.size(), 4u);
    // httpQuery's Host header is bare "localhost", unlike httpRequest's, which adds the port.
    EXPECT_EQ(requests[0].head,
              "GET /x?a=1 HTTP/1.1\r\nHost: localhost\r\nAccept: application/json\r\nX-Two: 2\r\n\r\n");
    // An empty query adds no question mark.
    EXPECT_EQ(requests[1].head, "GET /x HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(requests[2].head, "POST /p HTTP/1.1\r\nHost: localhost\r\nContent-Length: 8\r\n\r\n");
    EXPECT_EQ(requests[2].body, body);
    EXPECT_EQ(requests[2].headerCount("Content-Length"), 1) << "the transport adds no length of its own";
    EXPECT_EQ(requests[3].method, "POST") << "every method but GET goes out as POST";
    EXPECT_EQ(requests[3].body, "gone");
}

// The browser-style request: the method as given, and HTTP/1.1's own reading of a reply.
TEST_F(VORNSocketTest, RequestSendsItsOwnMethodAndReadsUnframedRepliesToTheClose) {
    const std::string endpoint = url("plain", "http://");
    // Two one-use scripts; "/u" has no framing headers, so its body can only end at the close.
    script("/r", "\"body\": \"done\"");
    script("/u", "\"body\": \"to the end\", \"framing\": \"none\", \"status\": 202");
    VORNSocket socket;
    // The method is sent as given and the query stays part of the path.
    EXPECT_EQ(socket.httpRequest(endpoint, "DELETE", "/r?a=1", "X-A: 1\r\nContent-Length: 4\r\n", "gone"),
              "done");
    // The unframed reply is read up to the close, and its status 202 is kept.
    EXPECT_EQ(socket.httpRequest(endpoint, "GET", "/u", "", ""), "to the end");
    EXPECT_EQ(socket.getLastError(), 0) << socket.getErrorString();
    EXPECT_EQ(socket.httpStatus, 202);

    // An empty method, one with a space and one smuggling a second request through CR LF are all
    // refused before anything is written: EINVAL, status -2.
    for (const char* method : {"", "GE T", "GET /x HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET"}) {
        VORNSocket refused;
        EXPECT_EQ(refused.httpRequest(endpoint, method, "/r", "", ""), "") << method;
        EXPECT_EQ(refused.getLastError(), EINVAL) << method;
        EXPECT_EQ(refused.httpStatus, -2) << method;
        EXPECT_FALSE(refused.requestWritten()) << method;
    }

    const auto requests = fake->requests();
    // Only the two valid requests reached the fake.
    ASSERT_EQ(requests.size(), 2u) << "a method that is no token sends nothing";
    EXPECT_EQ(requests[0].head, "DELETE /r?a=1 HTTP/1.1\r\nHost: localhost:" +
                                    std::to_string(fake->port("plain")) +
                                    "\r\nX-A: 1\r\nContent-Length: 4\r\n\r\n");
    EXPECT_EQ(requests[0].body, "gone");
}

// What the caller needs to tell failures apart beyond the error number.
TEST_F(VORNSocketTest, UnknownHostAndTheReplysFaultAreReported) {
    const std::string endpoint = url("plain", "http://");
    // Declares 100 bytes but sends the five of "short", so the reply ends early.
    script("/short", "\"body\": \"short\", \"content_length\": 100");
    // "zz" is not a hexadecimal chunk size; the close lets the read end instead of waiting.
    script("/chunk", "\"raw\": \"HTTP/1.1 200 OK\\r\\nTransfer-Encoding: chunked\\r\\n\\r\\nzz\\r\\n\", "
                     "\"close\": true");
    const struct {
        std::string url;
        const char* path;
        bool hostNotFound;
        vornHTTPReplyReader::Fault fault;
    } cases[] = {
        {"http://no-such-host.invalid", "/", true, vornHTTPReplyReader::NO_FAULT},
        {"http://localhost:1", "/", false, vornHTTPReplyReader::NO_FAULT},
        {endpoint, "/short", false, vornHTTPReplyReader::CUT_SHORT},
        {endpoint, "/chunk", false, vornHTTPReplyReader::BAD_CHUNK},
    };
    for (const auto& c : cases) {
        VORNSocket socket;
        EXPECT_EQ(socket.httpRequest(c.url, "GET", c.path, "", ""), "") << c.url << c.path;
        EXPECT_NE(socket.getLastError(), 0) << c.url << c.path;
        EXPECT_EQ(socket.hostNotFound(), c.hostNotFound) << c.url << c.path;
        EXPECT_EQ(socket.replyFault(), c.fault) << c.url << c.path;
    }
}

TEST_F(VORNSocketTest, OutsideTextCannotAddHeaderLines) {
    VORNSocket socket;
    // Query and path both carry a space and CR LF, and the header block a bare LF and an empty
    // line, each a way to start a new header line.
    std::string query = "q=1 2\r\nX-Injected: 1";
    socket.httpQuery(url("plain", "http://"), "/x\r\nX-Injected: 2", query,
                     "X-Ok: a\nX-Injected: 3\r\n\r\nX-After: 4\r\n", "GET");
    const auto requests = fake->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headerCount("X-Injected"), 0) << requests[0].head;
    // CR, LF and space are percent-encoded in both path and query, so neither can end the request
    // line.
    EXPECT_EQ(requests[0].target, "/x%0D%0AX-Injected:%202?q=1%202%0D%0AX-Injected:%201");
    // The bare LF becomes a space, leaving the would-be header inside X-Ok's value.
    EXPECT_EQ(requests[0].header("X-Ok"), "a X-Injected: 3");
    EXPECT_EQ(requests[0].header("X-After"), "4") << "an empty line inside the block does not end the header";
}

TEST_F(VORNSocketTest, ConnectionIsReusedForTheSameEndpointOnly) {
    for (const Transport& t : kTransports) {
        SCOPED_TRACE(t.listener);
        // Clearing per round keeps the recorded request indexes starting at 0.
        fake->clear();
        VORNSocket socket;
        // Chunked first: its last chunk and trailer must be consumed for the reuse to work.
        script("/a", "\"body\": \"one\", \"framing\": \"chunked\"");
        // Both scripts are for "/a" and are used in order: chunked "one" first, then "two".
        script("/a", "\"body\": \"two\"");
        EXPECT_EQ(get(socket, url(t.listener, t.scheme), "/a"), "one");
        EXPECT_EQ(get(socket, url(t.listener, t.scheme), "/a"), "two");
        EXPECT_EQ(get(socket, "", "/health"), "ok") << "an empty URL means the current endpoint";
        const auto requests = fake->requests();
        ASSERT_EQ(requests.size(), 3u);
        // All three requests shared one connection.
        EXPECT_EQ(requests[0].connection, requests[1].connection);
        EXPECT_EQ(requests[1].connection, requests[2].connection);
    }
    fake->clear();
    // One socket switching endpoints: TLS, plain, TLS again, then plain HTTP to the TLS port.
    VORNSocket socket;
    get(socket, url("tls", "https://"), "/health");
    get(socket, url("plain", "http://"), "/health");
    get(socket, url("tls", "https://"), "/health");
    // Plain HTTP to the TLS port is a new connection (which the TLS server refuses).
    get(socket, "http://localhost:" + std::to_string(fake->port("tls")), "/health");
    // The last request fails, as the TLS listener refuses plain text.
    EXPECT_NE(socket.getLastError(), 0);
    const auto requests = fake->requests();
    // Only three requests were recorded; the plain request to the TLS port was never recorded as a
    // request.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].listener, "tls");
    EXPECT_EQ(requests[1].listener, "plain");
    EXPECT_EQ(requests[2].listener, "tls");
    // Returning to the TLS endpoint after the plain one opened a new connection.
    EXPECT_NE(requests[0].connection, requests[2].connection);
}

TEST_F(VORNSocketTest, EveryFramingGivesTheBody) {
    const std::string json = "{\"marketId\": \"1.234\", \"runners\": [1, 2, 3]}";
    // The JSON body as a JSON string literal, so it can sit inside the script members.
    const std::string quoted = "\"" + vornJSONEscape(json) + "\"";
    struct Case {
        const char* name;
        std::string members;
        int status;
    } cases[] = {
        {"length", "\"body\": " + quoted, 200},
        {"length 0", "\"body\": \"\"", 200},
        {"chunked", "\"body\": " + quoted + ", \"framing\": \"chunked\", \"chunks\": [1, 5, 7]", 200},
        {"chunk extension",
         "\"body\": " + quoted + ", \"framing\": \"chunked\", \"chunk_extension\": \";a=b\"", 200},
        {"connection close", "\"body\": " + quoted + ", \"framing\": \"close\"", 200},
        {"LF-only header", "\"body\": " + quoted + ", \"line_end\": \"\\n\"", 200},
        {"error status", "\"body\": " + quoted + ", \"status\": 400, \"reason\": \"Bad Request\"", 400},
        {"split in bytes",
         "\"body\": " + quoted +
             ", \"framing\": \"chunked\", \"chunks\": [3, 3], "
             "\"split_every\": 1, \"pause_ms\": 1",
         200},
    };
    for (const Transport& t : kTransports) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(t.listener) + ": " + c.name);
            script("/f", c.members);
            VORNSocket socket;
            const std::string body = get(socket, url(t.listener, t.scheme), "/f");
            EXPECT_EQ(socket.getLastError(), 0) << socket.getErrorString();
            // A 400 reply still delivers its body with error 0; an HTTP error status is not a
            // transport failure.
            EXPECT_EQ(socket.httpStatus, c.status);
            EXPECT_EQ(body, std::string(c.name) == "length 0" ? "" : json);
            // A reply without gzip leaves the inflation array empty.
            EXPECT_EQ(socket.inflatedData, nullptr);
            // The response headers stay readable after the exchange.
            EXPECT_NE(socket.getResponseHeaders().find("Content-Type: text/plain"), std::string::npos);
        }
    }
}

TEST_F(VORNSocketTest, GzipRepliesAreInflatedIntoTheArray) {
    std::string big;
    // Builds at least 300000 bytes, so the large case inflates well past a small buffer.
    for (int i = 0; big.size() < 300000; ++i) big += "{\"id\": " + std::to_string(i) + "}, ";
    struct Case {
        const char* name;
        std::string members;
        std::string expected;
    } cases[] = {
        {"length", "\"body\": \"{\\\"a\\\": 1}\", \"gzip\": true", "{\"a\": 1}"},
        {"chunked, split",
         "\"body\": \"{\\\"a\\\": 1}\", \"gzip\": true, \"framing\": \"chunked\", "
         "\"chunks\": [4, 4], \"split_every\": 3",
         "{\"a\": 1}"},
        {"large",
         "\"body\": \"" + vornJSONEscape(big) +
             "\", \"gzip\": true, \"framing\": \"chunked\", \"chunks\": [1000]",
         big},
    };
    for (const Transport& t : kTransports) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(t.listener) + ": " + c.name);
            script("/z", c.members);
            VORNSocket socket;
            // A gzip reply leaves the returned text empty; the body is read from inflatedData
            // instead.
            EXPECT_EQ(get(socket, url(t.listener, t.scheme), "/z"), "")
                << "a gzip reply leaves the text empty";
            EXPECT_EQ(socket.getLastError(), 0) << socket.getErrorString();
            ASSERT_NE(socket.inflatedData, nullptr);
            ASSERT_EQ(socket.inflatedLength, c.expected.size());
            // Capacity exceeds the length, leaving room at least for the trailing zero byte
            // checked below.
            EXPECT_GT(socket.inflatedCapacity, socket.inflatedLength);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(socket.inflatedData.get()), socket.inflatedLength),
                      c.expected);
            EXPECT_EQ(socket.inflatedData[socket.inflatedLength], 0) << "followed by a zero byte";
            // The next exchange frees the array.
            get(socket, "", "/health");
            EXPECT_EQ(socket.inflatedData, nullptr);
        }
    }
}

// Replies that are cut short, malformed, too large or never come are transport
// failures: an error number and text, no body, and a closed connection.
TEST_F(VORNSocketTest, BrokenRepliesAreTransportFailures) {
    struct Case {
        const char* name;
        std::string members;
        int error;
        const char* textPart;
    } cases[] = {
        {"short body", "\"body\": \"0123456789\", \"content_length\": 100", ECONNRESET, "10 of 100"},
        {"no last chunk", "\"body\": \"0123456789\", \"framing\": \"chunked\", \"no_last_chunk\": true",
         ECONNRESET, "last chunk"},
        {"dropped", "\"action\": \"drop\"", ECONNRESET, "without a reply"},
        {"reset", "\"action\": \"reset\"", ECONNRESET, "read error"},
        {"bad chunk size",
         "\"raw\": \"HTTP/1.1 200 OK\\r\\nTransfer-Encoding: chunked\\r\\n\\r\\nxyz\\r\\n\"", EPROTO,
         "hexadecimal"},
        {"bad gzip", "\"body\": \"" + std::string(2000, 'q') + "\", \"gzip\": true, \"corrupt_gzip\": true",
         EBADMSG, "not valid"},
        {"hostile gzip size",
         "\"body\": \"" + std::string(2000, 'q') + "\", \"gzip\": true, \"gzip_isize\": 4294967295", EBADMSG,
         "not valid"},
        {"gzip beyond the limit",
         "\"body\": \"" + std::string(1000, '0') + "\", \"repeat\": 2000, \"gzip\": true", EBADMSG, "limit"},
        {"reply beyond the limit", "\"body\": \"" + std::string(1000, '0') + "\", \"repeat\": 2000", EMSGSIZE,
         "limit"},
        {"silent", "\"action\": \"silent\"", ETIMEDOUT, "No reply arrived"},
        {"slow", "\"body\": \"late\", \"delay_ms\": 2000", ETIMEDOUT, "No reply arrived"},
    };
    for (const Transport& t : kTransports) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(t.listener) + ": " + c.name);
            script("/b", c.members);
            VORNSocket socket;
            // 1 << 20 is 1048576 bytes, the limit the two "beyond the limit" rows exceed.
            socket.setMaxReplyBytes(1 << 20);
            // Short only where the time-out is the point, so a slow machine fails no other case;
            // long enough for the TLS handshake of a busy machine, half the slow reply's delay.
            socket.setTimeoutMillis(c.error == ETIMEDOUT ? 1000 : 10000);
            const std::string body = get(socket, url(t.listener, t.scheme), "/b");
            EXPECT_EQ(body, "");
            EXPECT_EQ(socket.getLastError(), c.error) << socket.getErrorString();
            EXPECT_NE(socket.getErrorString().find(c.textPart), std::string::npos) << socket.getErrorString();
            EXPECT_EQ(socket.inflatedData, nullptr);
            // Every broken reply closes the connection, so the next exchange would start fresh.
            EXPECT_EQ(socket.getFd(), -1) << "a broken reply leaves the connection closed";
        }
    }
}

TEST_F(VORNSocketTest, HeaderNamesMatchInAnyCase) {
    for (const Transport& t : kTransports) {
        SCOPED_TRACE(t.listener);
        // Two one-use scripts on "/c": a lower-case Content-Length first, an upper-case chunked
        // encoding second.
        script("/c", "\"raw\": \"HTTP/1.1 200 OK\\r\\ncontent-length: 5\\r\\n\\r\\nhello\"");
        script("/c",
               "\"raw\": \"HTTP/1.1 200 OK\\r\\nTRANSFER-ENCODING: "
               "CHUNKED\\r\\n\\r\\n2\\r\\nhi\\r\\n0\\r\\n\\r\\n\"");
        VORNSocket socket;
        EXPECT_EQ(get(socket, url(t.listener, t.scheme), "/c"), "hello") << socket.getErrorString();
        // The second read on the same socket shows the chunked reply was consumed correctly too.
        EXPECT_EQ(get(socket, url(t.listener, t.scheme), "/c"), "hi");
        EXPECT_EQ(socket.getLastError(), 0) << socket.getErrorString();
    }
}

TEST_F(VORNSocketTest, ReplyWithoutFramingKeepsItsStatusAndSaysWhy) {
    script("/u", "\"body\": \"x\", \"framing\": \"none\", \"status\": 202, \"reason\": \"Accepted\"");
    VORNSocket socket;
    // Through httpQuery an unframed reply yields no body, though httpRequest reads such a reply to
    // the close.
    EXPECT_EQ(get(socket, url("plain", "http://"), "/u"), "");
    // The status is still kept, and the error text says which header is missing.
    EXPECT_EQ(socket.httpStatus, 202);
    EXPECT_EQ(socket.getErrorString(), "Header must have either Content-Length or Transfer-Encoding header.");
}

TEST_F(VORNSocketTest, ServerClockComesFromTheDateHeader) {
    const char* date = "Sun, 06 Nov 1994 08:49:37 GMT";
    script("/d", std::string("\"body\": \"x\", \"date\": \"") + date + "\"");
    // The second reply sends no Date header.
    script("/d", "\"body\": \"x\", \"date\": false");
    VORNSocket socket;
    get(socket, url("plain", "http://"), "/d");
    // The Date header is parsed into serverTime.
    EXPECT_EQ(socket.serverTime, AsTime_tFromHttpDate(date));
    // Without a Date header, serverTime lies between the local clock readings taken around the
    // call.
    const time_t before = time(nullptr);
    get(socket, url("plain", "http://"), "/d");
    EXPECT_GE(socket.serverTime, before);
    EXPECT_LE(socket.serverTime, time(nullptr));
}

TEST_F(VORNSocketTest, ExchangeWithoutAUsableEndpoint) {
    VORNSocket socket;
    std::string query;
    // No endpoint and no current connection: status -1 and a fixed text.
    EXPECT_EQ(socket.httpQuery("", "/x", query, "", "GET"), "");
    EXPECT_EQ(socket.httpStatus, -1);
    EXPECT_EQ(socket.getErrorString(), "HTTP Host not specified");

    VORNSocket refused;
    EXPECT_EQ(refused.httpQuery("http://localhost:1", "/x", query, "", "GET"), "");
    // Status -2 marks a failed connection; the text starts with the method and "failed:".
    EXPECT_EQ(refused.httpStatus, -2);
    EXPECT_EQ(refused.getLastError(), ECONNREFUSED);
    EXPECT_EQ(refused.getErrorString().find("HTTP GET failed: Could not connect to localhost:1"), 0u)
        << refused.getErrorString();

    ASSERT_TRUE(fake->listen("rogue", "tls-rogue") > 0);
    VORNSocket untrusted;
    // The method name also appears in the error text, here POST.
    EXPECT_EQ(untrusted.httpQuery(url("rogue", "https://"), "/x", query, "", "POST"), "");
    EXPECT_EQ(untrusted.httpStatus, -2);
    EXPECT_EQ(untrusted.getLastError(), EPROTO);
    EXPECT_NE(untrusted.getErrorString().find("HTTP POST failed: The TLS certificate of localhost"),
              std::string::npos)
        << untrusted.getErrorString();
    // The unverified listener recorded no request, so nothing was sent before verification.
    EXPECT_TRUE(fake->requests().empty()) << "nothing reaches a server that was not verified";
}
