// QLNLoopbackGateway: a small HTTP server on 127.0.0.1 through which an
// ordinary browser reaches the internal host. Each HTTP request becomes an
// engine request for "https://quillon.internal" followed by the request's path
// (method, headers and body kept) and is loaded through the engine exactly as a
// page's request would be (CefResourceLoad: the scheme-handler factory that the
// bridge registered, on the engine's IO thread); the handler's status, MIME
// type, headers and body are written back. A connection carries one request
// after another (keep-alive) unless the client asks to close it, speaks
// HTTP/1.0, or the gateway refuses the request itself (its own 4xx/5xx answers
// close the connection). Requests sent without waiting for the answers
// (pipelining) are answered one after another, in order: what came after a
// request is read once it has been answered.
//
// Network input is untrusted:
//   - the listener is bound to the loopback address only;
//   - requests are read with the limits of QLNHttpRequestReader and within a
//     read deadline; malformed ones are answered 400/413/431/501/505;
//   - the gateway answers for one host name only, drawn at random for the run
//     (CSPRNG): "qln-<32 hex digits>.localhost", which browsers resolve to the
//     loopback address themselves. The Host header must be that name with the
//     port (421 otherwise: 127.0.0.1, localhost, or a foreign name resolved to
//     the loopback address by DNS rebinding). Cookies ignore ports, so a cookie
//     of 127.0.0.1 would reach every listener on it; the session cookie belongs
//     to this name alone (host-only), and no other local listener can have the
//     browser send it, because no other page knows the name;
//   - only the user's own pages reach the internal host (the request interface
//     "/api/" and the pages' files alike); the key exchange below is the one
//     request answered without the session. Start
//     draws a random key for the run (CSPRNG); the page address (PageURL)
//     carries it in the query parameter "qln_key". A GET of any address with
//     that key is answered with a session cookie ("HttpOnly; SameSite=Strict;
//     Path=/", named after the port, its value a second random text) and a
//     redirect (303) to the same address without the key (always a path on
//     this gateway: a leading run of "/" and "\" becomes one "/", and any
//     other backslash is escaped); a wrong key is refused (403); a key is
//     never passed on to the internal host. Any other request is refused
//     (403) and goes no further unless it carries that cookie; an "/api/"
//     request also when its Origin (other than the gateway's own) or its
//     Sec-Fetch-Site (other than "same-origin" or "none") names another site.
//     Key and cookie are compared in constant time and never logged; the
//     cookie is taken out of the Cookie header passed on;
//   - a request with more than one Host, Origin or Sec-Fetch-Site header is
//     refused (400);
//   - every reply forbids framing by other origins (Content-Security-Policy
//     "frame-ancestors 'self'", X-Frame-Options "SAMEORIGIN") and sends no
//     referrer to them (Referrer-Policy "same-origin"; the key's redirect none);
//   - only GET, HEAD and POST are served (405 otherwise);
//   - a request is judged at its head: one that the checks above refuse (a
//     wrong Host, no session) is answered and closed before any of its body is
//     read, and before it reaches any queue of the internal host. A connection
//     whose request came with this run's name and session has proved itself
//     (the user's own browser) for as long as it stays open;
//   - the number of open connections is capped (a place costs a socket and a
//     few buffers, not a thread). When a client arrives at the cap, one holder
//     loses its place to it: unproven connections first, at any stage (first
//     one already answered without the session, then one whose first request
//     has not arrived; the one that has waited longest first), proven ones
//     only when no unproven one may go: first one that holds no request (part
//     of a head, or idle between requests; the one waiting longest first),
//     then one whose request body or answer has moved by less than
//     minBytesPerSecond over the last head time-out (the one that moved
//     longest ago first); a proven request waiting for the internal host is
//     never evicted. A holder cut off before its request has arrived is
//     answered 408; one whose next request has come (pipelined, or still
//     unread in its socket: it may have been sent whole) 503, as is any that
//     loses its place while the process has no descriptor left (its answer sent
//     at once, before the close); one idle between requests or in the middle
//     of an answer is closed. Only when none may go is the newcomer answered 503, then its
//     input is drained for a moment (a bounded amount) before it is closed, so
//     the answer is not lost to a reset. A connection idle between requests is
//     closed after the idle time-out;
//   - descriptors: Start reads the process's descriptor limit (raising the
//     soft limit to the hard one where allowed) and sizes the caps below it
//     (QLNDescriptorBudget, with room left for the exchange's connections
//     and the program's files): at most maxPlaces() connections hold a place
//     (maxConnections, or fewer at a low limit), and at most maxLingering()
//     more linger without one (to let their answer be read; beyond that one
//     that loses its place is closed at once), besides the listener, the
//     poller, the wake-up and, for a moment, one just accepted. So the
//     eviction at the cap runs before the process runs out, and a newcomer
//     never waits behind a flood in the kernel's queue. A newcomer's request,
//     when it came with the connection, is read as it is accepted. Should the
//     process still have no descriptor left to accept with, one is freed at
//     once and the newcomer taken (only when one waits: the process reports
//     no descriptor left whether or not one does): a lingering connection's
//     whose answer has been sent, else another lingering one's, else that of
//     the holder that may best lose its place (an unproven one first); only when
//     none may go is the listener left alone for a tick (no spin);
//   - memory: an unproven connection holds at most its head (maxHeadBytes)
//     and a piece of what followed it, never a body, so a flood of them takes
//     at most maxPlaces() times that, given back when they close; lingering
//     connections hold no buffers. A static file's answer is the one copy of
//     the file that all its readers share (handed over by the handler), so
//     memory for files does not grow with their readers;
//   - header names and values from the handler that could break the response
//     (CR, LF, NUL, non-token names) are dropped.
// Request lines are never logged: a login URL carries a password.
//
// Answers: the handler's status (200 when it set none); 404 when no handler
// took the URL or it refused it; 502 when the load failed or redirected; 504
// when the internal host did not answer within the response time-out; 503 when
// the gateway stops meanwhile. The gateway's own refusals are plain text, and
// under "/api/" the request interface's failure envelope (JSON, "respCode"
// -1001 and the text as "respMsg"), as far as the target has arrived.
//
// Threads: Start and Stop on one thread (the main thread). One loop thread
// accepts, reads, writes and times every connection (epoll); after
// Options::handOverMs it starts a fresh thread that runs the loop on and ends
// (its allocator cache going back), so one thread at a time runs it; only it touches
// the set of connections, and an event finds its connection directly (no
// search, no lock but the connection's own); time-outs are looked at once a
// tick, not after every event. A complete request is handed to the engine
// once (CefResourceLoad, on the IO thread); the load's end, on the IO thread,
// writes the answer straight to the socket and gives the connection back to
// the loop (what the socket cannot take at once the loop sends). A request
// whose handler answers at once from memory (CefSchemeHandlerFactory::
// AnswersAtOnce: the page's polls, never one that may wait on the network or
// the disk) is loaded on the loop thread itself, without the two hops. Stop
// ends the loop, writes the answers the handlers have given already (they are
// on their way through the IO thread), answers 503 to the connections still
// waiting, cancels their loads and closes every connection. Answer may be
// called on any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/engine/CefRequest.h"
#include "platform/engine/CefResourceLoad.h"
#include "shell/QLNDescriptorBudget.h"
#include "shell/QLNHttpRequestReader.h"

class QLNLoopbackGateway {
public:
    static constexpr uint16_t kDefaultPort = 8765;
    // The environment variable that names the port when no switch does.
    static constexpr const char* kPortVariable = "QLN_GATEWAY_PORT";

    struct Options {
        uint16_t port = kDefaultPort;  // 0: any free port
        int readTimeoutMs = 10000;     // the whole request must arrive within this
        int writeTimeoutMs = 10000;
        int responseTimeoutMs = 120000;  // for the internal host's answer
        // The most connections that hold a place; fewer when the descriptor
        // limit leaves no room for them (maxPlaces()).
        size_t maxConnections = 256;
        // The window over which a body's or answer's pace is measured: when the
        // gateway is full, one that has moved by less than minBytesPerSecond
        // over this long may give up its place to a new client.
        int headTimeoutMs = 500;
        size_t minBytesPerSecond = 16 * 1024;
        // A connection idle between requests is closed after this long.
        int idleTimeoutMs = 5000;
        // How long a connection refused with 503 is drained before it is closed.
        int refusedLingerMs = 1000;
        // The loop's thread hands its place to a fresh one after this long
        // (between two batches of events; every socket and connection stays as
        // it is), so what its allocator cache kept of a busy spell goes back.
        int handOverMs = 60000;
        QLNHttpRequestReader::Limits limits;
    };

    struct Reply {
        int status = 200;
        std::string reason;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        // In place of `body` when set: a body shared with other answers (a
        // static file's one copy), sent from where it is, never copied.
        std::shared_ptr<const std::string> sharedBody;
        const std::string& bodyText() const { return sharedBody ? *sharedBody : body; }
    };

    QLNLoopbackGateway();
    ~QLNLoopbackGateway();
    QLNLoopbackGateway(const QLNLoopbackGateway&) = delete;
    QLNLoopbackGateway& operator=(const QLNLoopbackGateway&) = delete;

    // Binds and starts listening; false with error() when the address cannot
    // be bound (or the gateway runs already), or when the descriptor limit is
    // too low for the exchange's reserve and the pages (descriptorsShort()).
    bool Start(const Options& options);
    // Stops listening, ends every connection and joins every thread. Safe to
    // call twice.
    void Stop();
    bool running() const { return running_; }
    // Connections that hold a place now (admitted, not finished or evicted).
    size_t activeConnections();
    // The caps Start sized below the descriptor limit: connections that may
    // hold a place, and more that may linger without one.
    size_t maxPlaces() const { return budget_.places; }
    size_t maxLingering() const { return budget_.lingering; }
    // The descriptor budget Start sized (the order workers' number among it).
    const QLNDescriptorBudget& budget() const { return budget_; }
    // Start refused to run because the descriptor limit is below what the
    // program needs (QLNDescriptorBudget::enough).
    bool descriptorsShort() const { return budget_.limit > 0 && !budget_.enough(); }
    uint16_t port() const { return port_; }
    const std::string& error() const { return error_; }

    // This run's host name ("qln-<hex>.localhost"), drawn by Start.
    const std::string& hostName() const { return host_; }
    // The host name with the port (without it for port 80): the one Host
    // header answered.
    std::string Authority() const;
    // "http://" and the authority.
    std::string BaseURL() const;
    // The address to open first: GatewayURL(internal_url) (the base URL and "/"
    // when that is empty) with this run's key added to its query. A secret: it
    // is the user's key to the pages, shown once at start and nowhere else.
    std::string PageURL(const std::string& internal_url) const;
    // The name of the session cookie ("qln_session_<port>").
    std::string CookieName() const;
    static constexpr const char* kKeyParameter = "qln_key";
    // The gateway's URL for a URL of the internal host (same path); empty for
    // any other URL.
    std::string GatewayURL(const std::string& internal_url) const;

    // Reads a port number ("1" to "65535", or "0" for any free port); false for
    // anything else.
    static bool ParsePort(const std::string& text, uint16_t& port);

    // What the gateway answers to a complete request (the checks above, then the
    // internal host). Uses the port for the Host and Origin checks.
    Reply Answer(const QLNHttpRequest& request);
    // The gateway's own refusal of a request for `target` (its beginning is
    // enough): the failure envelope under "/api/", plain text elsewhere.
    static Reply ErrorReply(int status, const std::string& text, const std::string& target = std::string());
    // The response bytes: status line, headers (with Content-Length and
    // Connection: close, or keep-alive with `keep_alive`), blank line and, unless
    // `head_only`, the body.
    static std::string Serialize(const Reply& reply, bool head_only, bool keep_alive = false);
    // Serialize's bytes without the body (what a HEAD request is sent).
    static std::string SerializeHead(const Reply& reply, bool keep_alive);

private:
    struct Connection;
    struct Shared;
    using ConnectionPtr = std::shared_ptr<Connection>;

    // ---- connections (QLNLoopbackGatewayLoop.cpp) ----
    // Makes the poller and starts the loop thread; false with error() set.
    bool StartLoop();
    // Stop: waits (briefly) until the IO thread has run what was queued for
    // it, so that the loads whose handlers have answered end and write their
    // answers while their connections are still the gateway's.
    void FinishGivenAnswers();
    // The loop, on the thread that runs it now, until Stop or its hand-over.
    void Loop(std::chrono::steady_clock::time_point nextSweep);
    // Starts the thread that runs the loop on from here (with `nextSweep`)
    // and hands it loop_thread_; false, the caller looping on, when none can
    // start.
    bool HandOver(std::chrono::steady_clock::time_point nextSweep);
    void Accept();
    // Makes room for a newcomer at the cap by evicting the holder that may best
    // go (see the header's eviction order); false when none may. `outright`:
    // closed at once, without a word (its descriptor is wanted now).
    bool MakeRoom(std::chrono::steady_clock::time_point now, bool outright = false);
    // accept4 found no descriptor left: frees one at once (a lingering
    // connection's, else by MakeRoom) and returns true; false, the listener
    // left alone for a tick, when none may go.
    bool OutOfDescriptors();
    // True when a connection waits in the listener's queue.
    bool ConnectionWaiting() const;
    // Leaves the listener alone for a tick (accept4 cannot take a connection now).
    void PauseListener();
    // Adds an accepted connection to the poller and the set: reading a request,
    // or (`refused`) draining after its 503. Null when it could not be added
    // (and is closed).
    ConnectionPtr Register(int fd, bool refused, int timeoutMs, size_t drainLimit);
    // Answers 503 and keeps the connection for draining.
    void Refuse(int fd);
    void OnEvent(const ConnectionPtr& connection);
    void ReadSome(const ConnectionPtr& connection);
    // Feeds bytes of the current request to its reader; false when the head,
    // judged, was answered (refused) meanwhile. Connection lock held.
    bool Take(Connection& connection, const char* bytes, size_t count,
              std::chrono::steady_clock::time_point now);
    // The head has arrived and a body follows: judged before the body is read.
    // False when the connection has been answered (refused) meanwhile.
    // Connection lock held.
    bool JudgeHead(Connection& connection, std::chrono::steady_clock::time_point now);
    // The request has arrived: answer it here or hand it to the engine.
    void Dispatch(const ConnectionPtr& connection);
    // Ends the time-outs' business and measures every connection's pace.
    void Sweep(std::chrono::steady_clock::time_point now);
    void Close(ConnectionPtr connection);
    std::vector<ConnectionPtr> closed_;  // loop thread: freed after each batch of events
    // Sends what the socket takes of the pending answer; then what follows it
    // (the next request, or the close). Connection lock held; any thread.
    void Push(Connection& connection, std::chrono::steady_clock::time_point now);
    // Starts reading the next request, or draining before the close.
    void NextPhase(Connection& connection, bool reading, std::chrono::steady_clock::time_point now);
    // One more lingering connection, unless maxLingering() linger already.
    bool TakeLingerSlot();
    // The connection gives up its place: it lingers when a slot is free, else
    // it is shut. Connection lock held; any thread.
    void LetGo(Connection& connection);
    // Closes the descriptor now; the loop's next sweep drops the connection.
    // Connection lock held; any thread.
    void Shut(Connection& connection);
    // The connection gives up its place and drains for `lingerMs` (at most
    // `drainLimit` bytes) before the close, its buffers let go; or is shut
    // when no lingering slot is free. Connection lock held; any thread.
    void Linger(Connection& connection, std::chrono::steady_clock::time_point now, int lingerMs,
                size_t drainLimit);
    // Asks the poller for the connection's next event. Connection lock held.
    void Arm(Connection& connection);
    // Answers with `reply` and then closes (the gateway's own refusals).
    void AnswerAndClose(Connection& connection, const Reply& reply, std::chrono::steady_clock::time_point now);

    // ---- answers (QLNLoopbackGateway.cpp) ----
    // What the checks make of a request (its head is enough).
    struct Verdict {
        Reply reply;          // the gateway's own answer; status 0 when the request passes on
        bool api = false;     // a request of the request interface
        bool proven = false;  // addressed to this run's name and carrying its session
    };
    Verdict Screen(const QLNHttpRequest& request) const;
    // The engine request for a request that passed.
    CefRefPtr<CefRequest> Forward(const QLNHttpRequest& request) const;
    // The reply to a finished load; takes its body.
    static Reply FromResult(CefLoadResult&& result, bool api);
    bool HostAllowed(const std::string& host) const;
    bool OriginAllowed(const QLNHttpRequest& request) const;
    // True when a Cookie header carries this run's session cookie.
    bool HasSession(const QLNHttpRequest& request) const;
    // The answer to a target whose query carries the key parameter: the cookie
    // and a redirect to `rest` (the target without it), or 403.
    Reply TradeKey(const QLNHttpRequest& request, const std::vector<std::string>& keys,
                   const std::string& rest) const;
    // The target of what a client has sent so far, read without taking it.
    static std::string PeekTarget(int fd);
    // True when the client has sent bytes the gateway has not read yet.
    static bool InputWaiting(int fd);
    // The target of the request under way on a connection: read so far, come
    // with the one before it, or still unread in its socket. Its lock held.
    static std::string TargetOf(const Connection& connection);

    Options options_;
    QLNDescriptorBudget budget_;  // sized by Start
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
    uint16_t port_ = 0;
    int listen_fd_ = -1;
    // The thread running the loop (Stop joins it); replaced by each hand-over.
    std::mutex loop_thread_lock_;
    std::thread loop_thread_;
    std::shared_ptr<Shared> shared_;  // the poller and the wake-up, shared with open loads
    // The loop thread's own: every open connection, by its address.
    std::unordered_map<const Connection*, ConnectionPtr> connections_;
    // Connections that hold a place, and those that linger without one (every
    // open connection is counted in one of them). Changed under the
    // connection's lock, on the loop thread or the IO thread.
    std::atomic<size_t> places_{0};
    std::atomic<size_t> lingering_{0};
    // The loop thread's: the listener is left alone until `listenResume_`
    // after the process ran out of descriptors.
    bool listenPaused_ = false;
    std::chrono::steady_clock::time_point listenResume_;
    std::string error_;
    // Drawn by Start, fixed while the gateway runs.
    std::string key_;
    std::string session_;
    std::string host_;
};
