/*
 * Serves the user's pages through an HTTP listener bound only to 127.0.0.1. Start() checks the
 * descriptor budget, binds, and draws this run's key, session value and random host label.
 * Answer() passes each parsed request to Screen(), which checks the method, repeated headers,
 * Host, key trade, Origin and session. A request that passes is rebuilt by Forward() for
 * kInternalOrigin and loaded through the engine under a deadline, and FromResult() turns the
 * outcome into a Reply with filtered headers. Serialize() writes the Reply as HTTP/1.1. A key in a
 * page address is traded once, through a redirect, for a session cookie that proves later
 * requests.
 */
#include "shell/QLNLoopbackGateway.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "bridge/QLNReplyEnvelope.h"
#include "platform/engine/CefRequest.h"
#include "platform/engine/CefResourceLoad.h"

namespace {

using Clock = std::chrono::steady_clock;

// The prefix that GatewayURL maps onto BaseURL() and that Forward puts before each forwarded
// target.
constexpr const char* kInternalOrigin = "https://quillon.internal";
// Requests under this path get error bodies as JSON envelopes and are never cached.
constexpr const char* kApiPath = "/api/";
// How long a cancelled load is given to end on the IO thread.
constexpr int kCancelWaitMs = 1000;

std::string lowerCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// A code missing from this list gets the generic phrase "Status".
const char* reasonFor(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 413:
            return "Content Too Large";
        case 421:
            return "Misdirected Request";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "Status";
    }
}

bool isHeaderTokenChar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    // strchr also finds the terminating NUL, hence the c != 0 test.
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

bool safeName(const std::string& name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        if (!isHeaderTokenChar(c)) return false;
    }
    return true;
}

bool safeValue(const std::string& value) {
    for (unsigned char c : value) {
        // A CR or LF could end the reply head early or add a line to it, so values containing one
        // are dropped.
        if (c == '\r' || c == '\n' || c == '\0') return false;
    }
    return true;
}

// Headers that describe one connection, not the message; never forwarded.
bool hopByHop(const std::string& name) {
    // Content-Length is included because SerializeHead always writes its own from the body it
    // sends.
    const std::string lower = lowerCase(name);
    return lower == "connection" || lower == "keep-alive" || lower == "transfer-encoding" ||
           lower == "upgrade" || lower == "te" || lower == "trailer" || lower == "proxy-connection" ||
           lower == "proxy-authorization" || lower == "content-length";
}

// The path part of a target (without query), for the "/api/" test.
std::string pathOf(const std::string& target) {
    // Cut at '?' or '#': "/api?x" is not under "/api/", while "/api/x?y" is.
    const size_t end = target.find_first_of("?#");
    return end == std::string::npos ? target : target.substr(0, end);
}

bool isApiTarget(const std::string& target) {
    // "/api" alone is shorter than kApiPath, so compare() is nonzero and it is not an API target.
    return pathOf(target).compare(0, std::strlen(kApiPath), kApiPath) == 0;
}

// The first header a request may carry once only and carries more than once;
// empty when there is none. Two Host lines could name two different sites, and
// two Origin or Sec-Fetch-Site lines could hide the one that names another.
std::string repeatedHeader(const QLNHttpRequest& request) {
    for (const char* name : {"host", "origin", "sec-fetch-site"}) {
        int count = 0;
        for (const auto& header : request.headers) {
            // count only rises on a match, so the name of the second occurrence is returned as it
            // was written.
            if (lowerCase(header.first) == name && ++count > 1) return header.first;
        }
    }
    return std::string();
}

// Every reply: no page of another origin may frame the pages (a framed ladder
// turns disguised clicks into bets), and no address of this gateway (its host
// name is part of the session's protection) goes to another origin as a referrer.
void addPageHeaders(QLNLoopbackGateway::Reply& reply) {
    reply.headers.emplace_back("Content-Security-Policy", "frame-ancestors 'self'");
    reply.headers.emplace_back("X-Frame-Options", "SAMEORIGIN");
    reply.headers.emplace_back("Referrer-Policy", "same-origin");
}

// Headers of the internal host's reply that the gateway sets itself.
bool gatewayHeader(const std::string& lowerName) {
    // FromResult sets Content-Type from the MIME type, and addPageHeaders sets the other two, so
    // the engine's copies are skipped and each appears once.
    return lowerName == "content-type" || lowerName == "x-frame-options" || lowerName == "referrer-policy";
}

// `bytes` random bytes from the CSPRNG as lower-case hexadecimal; empty when the
// generator fails.
std::string randomHex(size_t bytes) {
    std::vector<unsigned char> random(bytes);
    // RAND_bytes returns 1 on success. Any other result gives an empty string, which Start()
    // treats as a failure.
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) return std::string();
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : random) {
        // Each byte becomes two digits, high nibble first, so 32 bytes give 64 characters.
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// Compares a secret without a time that depends on where the texts differ.
bool sameSecret(const std::string& given, const std::string& secret) {
    // An empty secret never matches, so an unset key or session grants nothing. Only the length
    // check depends on the input in a way timing can show.
    return !secret.empty() && given.size() == secret.size() &&
           CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

// Splits the target's query into the values of the key parameter and the target
// without them.
void takeKeys(const std::string& target, std::vector<std::string>& keys, std::string& rest) {
    // Without a query there are no keys and the target is kept whole.
    const size_t mark = target.find('?');
    if (mark == std::string::npos) {
        rest = target;
        return;
    }
    const std::string name = std::string(QLNLoopbackGateway::kKeyParameter) + "=";
    std::string kept;
    size_t start = mark + 1;
    while (start <= target.size()) {
        size_t end = target.find('&', start);
        if (end == std::string::npos) end = target.size();
        const std::string piece = target.substr(start, end - start);
        // A bare parameter name counts as a key with an empty value, which sameSecret then
        // refuses. With K standing for kKeyParameter, "/a?x=1&K=abc&y" gives keys {abc} and rest
        // "/a?x=1&y".
        if (piece.compare(0, name.size(), name) == 0 || piece == QLNLoopbackGateway::kKeyParameter) {
            keys.push_back(piece.size() > name.size() ? piece.substr(name.size()) : std::string());
        } else {
            kept += (kept.empty() ? "" : "&") + piece;
        }
        start = end + 1;
    }
    rest = target.substr(0, mark);
    // When every parameter was a key, the '?' is dropped too.
    if (!kept.empty()) rest += "?" + kept;
}

// The pieces of a Cookie header ("name=value"), blanks around each dropped.
std::vector<std::string> cookiePieces(const std::string& header) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= header.size()) {
        size_t end = header.find(';', start);
        if (end == std::string::npos) end = header.size();
        const std::string piece = header.substr(start, end - start);
        const size_t first = piece.find_first_not_of(" \t");
        // Pieces that are blank, such as the gap in ";;", are skipped.
        if (first != std::string::npos)
            pieces.push_back(piece.substr(first, piece.find_last_not_of(" \t") - first + 1));
        start = end + 1;
    }
    return pieces;
}

std::string cookieName(const std::string& piece) {
    // A piece without '=' is all name.
    return piece.substr(0, piece.find('='));
}

// The Cookie header without the pieces named `name`.
std::string withoutCookie(const std::string& header, const std::string& name) {
    // Rejoins the other pieces with "; ", so the result is empty when only `name` was present.
    std::string kept;
    for (const std::string& piece : cookiePieces(header)) {
        if (cookieName(piece) == name) continue;
        if (!kept.empty()) kept += "; ";
        kept += piece;
    }
    return kept;
}

}  // namespace

QLNLoopbackGateway::QLNLoopbackGateway() = default;

QLNLoopbackGateway::~QLNLoopbackGateway() {
    Stop();
}

bool QLNLoopbackGateway::ParsePort(const std::string& text, uint16_t& port) {
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // At most five digits keeps value below 100000, with no overflow. "0" passes, and with port 0
    // bind() lets the system choose a port, which getsockname() then reads into port_.
    if (value > 65535) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

bool QLNLoopbackGateway::Start(const Options& options) {
    // A second Start() on a running gateway would replace its options and socket, so it is
    // refused.
    if (running_) {
        error_ = "The gateway runs already.";
        return false;
    }
    options_ = options;
    error_.clear();
    stopping_ = false;
    // Before the gateway's own descriptors are counted as open.
    budget_ = QLNDescriptorBudget::Measure(options.maxConnections);
    if (!budget_.enough()) {
        // Below it a flood with hung exchange calls would leave the user's pages
        // or the exchange's connections without a descriptor.
        error_ = "The descriptor limit (ulimit -n) is " + std::to_string(budget_.limit) +
                 ", too low: Quillon needs at least " + std::to_string(budget_.needed) + " (" +
                 std::to_string(QLNDescriptorBudget::exchangeReserve()) +
                 " for its exchange connections, streams and files, " +
                 std::to_string(QLNDescriptorBudget::kFewestPlaces) +
                 " for the pages' connections and the requests waiting on Betfair, " +
                 std::to_string(budget_.lingeringAtNeeded) +
                 " for connections lingering while their last answer is read, " +
                 std::to_string(QLNDescriptorBudget::kOwn) +
                 " for the gateway's listener, poller, wake-up and newest connection, " +
                 std::to_string(budget_.inUse) + " open already). Raise it with ulimit -n " +
                 std::to_string(budget_.needed) + " or more, then start it again.";
        return false;
    }

    // Non-blocking, so an accept on a connection that vanished cannot hang the loop.
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_ < 0) {
        error_ = std::string("Cannot open a socket: ") + std::strerror(errno);
        return false;
    }
    const int yes = 1;
    // Lets a restart bind the same port while connections of an earlier run are still in
    // TIME_WAIT.
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    // Only the loopback interface is bound, so other machines cannot connect.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(options.port);
    // The longest queue of connections not yet accepted the system allows: a
    // burst of them must not make the kernel drop a newcomer's connection
    // (which its client would retry only a second later).
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listen_fd_, SOMAXCONN) != 0) {
        error_ = "Cannot listen on 127.0.0.1:" + std::to_string(options.port) + ": " + std::strerror(errno);
        close(listen_fd_);
        listen_fd_ = -1;
        return false;
    }
    socklen_t length = sizeof(address);
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);

    // Key and session are 64 hex characters each. The 16-byte label gives each run its own host
    // name under .localhost, so the Host check and cookies are tied to this run.
    key_ = randomHex(32);
    session_ = randomHex(32);
    const std::string label = randomHex(16);
    host_ = "qln-" + label + ".localhost";
    // randomHex returns "" when the generator fails, and an empty key or session would never match
    // in sameSecret.
    if (key_.empty() || session_.empty() || label.empty()) {
        error_ = "Cannot draw a random key for the pages.";
        close(listen_fd_);
        listen_fd_ = -1;
        return false;
    }

    if (!StartLoop()) {
        close(listen_fd_);
        listen_fd_ = -1;
        return false;
    }
    return true;
}

std::string QLNLoopbackGateway::Authority() const {
    // Port 80 is left out, as browsers leave it out of the Host header; HostAllowed compares
    // against this exact text.
    return port_ == 80 ? host_ : host_ + ":" + std::to_string(port_);
}

std::string QLNLoopbackGateway::BaseURL() const {
    return "http://" + Authority();
}

// The key goes before any fragment, which browsers never send. "…/a?x=1#top" becomes
// "…/a?x=1&K=<key>#top". An internal_url outside kInternalOrigin falls back to the root page.
std::string QLNLoopbackGateway::PageURL(const std::string& internal_url) const {
    std::string address = GatewayURL(internal_url);
    if (address.empty()) address = BaseURL() + "/";
    const size_t fragment = address.find('#');
    const std::string tail = fragment == std::string::npos ? std::string() : address.substr(fragment);
    address = address.substr(0, fragment);
    address += address.find('?') == std::string::npos ? "?" : "&";
    return address + kKeyParameter + "=" + key_ + tail;
}

std::string QLNLoopbackGateway::CookieName() const {
    // Cookies are scoped by host but not by port, so the port in the name keeps gateways on
    // different ports from reading each other's cookie.
    return "qln_session_" + std::to_string(port_);
}

std::string QLNLoopbackGateway::GatewayURL(const std::string& internal_url) const {
    const std::string origin = kInternalOrigin;
    if (internal_url.compare(0, origin.size(), origin) != 0) return std::string();
    const std::string rest = internal_url.substr(origin.size());
    if (rest.empty()) return BaseURL() + "/";
    // A longer host that only shares the prefix leaves a rest that does not start with '/', so it
    // is refused rather than mapped.
    if (rest[0] != '/') return std::string();
    return BaseURL() + rest;
}

// ---- answers ---------------------------------------------------------------------

bool QLNLoopbackGateway::HostAllowed(const std::string& host) const {
    // host_ is all lower case, so lowering the Host header makes the comparison case-insensitive.
    return lowerCase(host) == Authority();
}

bool QLNLoopbackGateway::OriginAllowed(const QLNHttpRequest& request) const {
    // A missing header passes. A present Origin must be exactly this gateway's base URL, and
    // Sec-Fetch-Site "none" marks a request the user started directly.
    if (request.hasHeader("Origin") && lowerCase(request.header("Origin")) != BaseURL()) return false;
    if (request.hasHeader("Sec-Fetch-Site")) {
        const std::string site = lowerCase(request.header("Sec-Fetch-Site"));
        if (site != "same-origin" && site != "none") return false;
    }
    return true;
}

bool QLNLoopbackGateway::HasSession(const QLNHttpRequest& request) const {
    const std::string name = CookieName();
    bool found = false;
    for (const auto& header : request.headers) {
        if (lowerCase(header.first) != "cookie") continue;
        for (const std::string& piece : cookiePieces(header.second)) {
            // The size test together with the name match means '=' sits at name.size(), so the
            // value starts just after it. Every piece of every Cookie header is checked, and any
            // one match is enough.
            if (piece.size() > name.size() && cookieName(piece) == name &&
                sameSecret(piece.substr(name.size() + 1), session_))
                found = true;
        }
    }
    return found;
}

QLNLoopbackGateway::Reply QLNLoopbackGateway::TradeKey(const QLNHttpRequest& request,
                                                       const std::vector<std::string>& keys,
                                                       const std::string& rest) const {
    bool good = request.method == "GET" || request.method == "HEAD";
    // Every key given must match, and sameSecret is evaluated for each key before `good` is
    // consulted. Only GET and HEAD may trade a key.
    for (const std::string& key : keys) good = sameSecret(key, key_) && good;
    if (!good) {
        return ErrorReply(
            403,
            "This address's key is not this run's. Open the address the program printed when it "
            "started.",
            rest);
    }
    // A path on this gateway, never "//host" nor "/\host" (browsers read a
    // backslash as a slash): the leading run of either is one slash, and every
    // other backslash is sent escaped.
    const size_t path = rest.find_first_not_of("/\\");
    std::string location = "/";
    for (size_t i = path; i < rest.size(); ++i) {
        if (rest[i] == '\\')
            location += "%5C";
        else
            location += rest[i];
    }
    Reply reply = ErrorReply(303, "See " + location);
    reply.headers.emplace_back("Location", location);
    // HttpOnly keeps page scripts from reading the session, and SameSite=Strict keeps other sites'
    // requests from carrying it.
    reply.headers.emplace_back("Set-Cookie",
                               CookieName() + "=" + session_ + "; Path=/; HttpOnly; SameSite=Strict");
    reply.headers.emplace_back("Cache-Control", "no-store");
    // The address it came from carried the key: no referrer at all.
    for (auto& header : reply.headers) {
        // addPageHeaders set "same-origin"; this reply overrides it.
        if (header.first == "Referrer-Policy") header.second = "no-referrer";
    }
    return reply;
}

QLNLoopbackGateway::Reply QLNLoopbackGateway::ErrorReply(int status, const std::string& text,
                                                         const std::string& target) {
    Reply reply;
    reply.status = status;
    reply.reason = reasonFor(status);
    // The body's form follows the target, so API callers always get a JSON envelope and pages get
    // plain text.
    if (isApiTarget(target)) {
        reply.headers.emplace_back("Content-Type", "application/json");
        reply.headers.emplace_back("Cache-Control", "no-store");
        reply.body = QLNReplyEnvelope::failure(text);
    } else {
        reply.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
        reply.body = text + "\n";
    }
    addPageHeaders(reply);
    return reply;
}

std::string QLNLoopbackGateway::PeekTarget(int fd) {
    char head[512];
    // MSG_PEEK leaves the bytes queued for the real read. MSG_DONTWAIT returns at once with
    // whatever has arrived, at most 512 bytes.
    const ssize_t count = recv(fd, head, sizeof(head), MSG_PEEK | MSG_DONTWAIT);
    if (count <= 0) return std::string();
    QLNHttpRequestReader reader;
    // A fresh reader with default limits parses what was peeked, so the target is found even in a
    // head too short or malformed to complete.
    reader.feed(head, static_cast<size_t>(count));
    return reader.targetSoFar();
}

QLNLoopbackGateway::Verdict QLNLoopbackGateway::Screen(const QLNHttpRequest& request) const {
    Verdict verdict;
    Reply& reply = verdict.reply;
    const std::string& original = request.target;
    // Checked first, so a refused method is answered before Host or session are looked at.
    if (request.method != "GET" && request.method != "HEAD" && request.method != "POST") {
        reply = ErrorReply(405, "Only GET, HEAD and POST are served.", original);
        reply.headers.emplace_back("Allow", "GET, HEAD, POST");
        return verdict;
    }
    if (original.empty() || original[0] != '/') {
        reply = ErrorReply(400, "The request target must be a path.");
        return verdict;
    }
    // Checked before Host, since the Host check reads only the first Host line.
    const std::string repeated = repeatedHeader(request);
    if (!repeated.empty()) {
        reply = ErrorReply(400, "The request repeats its " + repeated + " header.", original);
        return verdict;
    }
    if (!HostAllowed(request.header("Host"))) {
        reply = ErrorReply(421, "This server answers only for its own address.", original);
        return verdict;
    }
    const bool session = HasSession(request);
    // The key is traded here and never passed on.
    std::vector<std::string> keys;
    std::string target;
    takeKeys(request.target, keys, target);
    // A request that carries a key is always answered with the trade, even if it also holds a
    // session, and is never forwarded.
    if (!keys.empty()) {
        reply = TradeKey(request, keys, target);
        // proven needs both an existing session and an accepted trade.
        verdict.proven = session && reply.status < 400;
        return verdict;
    }
    verdict.api = isApiTarget(original);
    // Origin is checked only for API targets, since a page or file may be linked from elsewhere.
    if (verdict.api && !OriginAllowed(request)) {
        reply = ErrorReply(403, "Requests from other sites are refused.", original);
        return verdict;
    }
    // Everything else is for the user's pages alone (a page's files too): a
    // request without the session never reaches the internal host, nor waits
    // in any of its queues, and its body is never read.
    if (!session) {
        reply = ErrorReply(
            403,
            "Open the pages at the address the program printed when it started (it carries this "
            "run's key).",
            original);
        return verdict;
    }
    verdict.proven = session;
    // Status 0 tells Answer() to forward the request.
    reply.status = 0;  // for the internal host to answer
    return verdict;
}

CefRefPtr<CefRequest> QLNLoopbackGateway::Forward(const QLNHttpRequest& request) const {
    CefRefPtr<CefRequest> engineRequest = CefRequest::Create();
    CefRequest::HeaderMap headers;
    const std::string sessionName = CookieName();
    for (const auto& header : request.headers) {
        // The gateway's connection headers and Content-Length stay behind; the body is passed as
        // post data below.
        if (hopByHop(header.first)) continue;
        if (lowerCase(header.first) == "cookie") {
            // The session cookie is the gateway's own; the internal host never sees it.
            const std::string others = withoutCookie(header.second, sessionName);
            // A Cookie header holding only the session cookie is dropped entirely.
            if (!others.empty()) headers.emplace(header.first, others);
            continue;
        }
        headers.emplace(header.first, header.second);
    }
    CefRefPtr<CefPostData> postData;
    if (!request.body.empty()) {
        postData = CefPostData::Create();
        CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
        element->SetToBytes(request.body.size(), request.body.data());
        postData->AddElement(element);
    }
    // HEAD is loaded as GET; Serialize leaves the body out when asked for the head only.
    engineRequest->Set(std::string(kInternalOrigin) + request.target,
                       request.method == "HEAD" ? "GET" : request.method, postData, headers);

    return engineRequest;
}

QLNLoopbackGateway::Reply QLNLoopbackGateway::Answer(const QLNHttpRequest& request) {
    const Verdict verdict = Screen(request);
    // A refusal from Screen() is answered directly, without reaching the engine.
    if (verdict.reply.status != 0) return verdict.reply;
    const bool api = verdict.api;
    CefRefPtr<CefResourceLoad> load = CefResourceLoad::Start(Forward(request));
    const auto deadline = Clock::now() + std::chrono::milliseconds(options_.responseTimeoutMs);
    CefLoadResult result;
    for (;;) {
        // Waits in 50 ms steps, so a stop or the deadline is noticed within about that long.
        result = load->Wait(50);
        if (result.outcome != CefLoadResult::kPending) break;
        if (stopping_ || Clock::now() >= deadline) {
            // Waited for (briefly) so that the IO thread ends it and lets its
            // handler go before the engine can shut down.
            load->Cancel();
            // Waits at most kCancelWaitMs; the reply below is sent whether or not the load has
            // ended by then.
            load->Wait(kCancelWaitMs);
            return stopping_ ? ErrorReply(503, "The program is shutting down.", request.target)
                             : ErrorReply(504, "The program did not answer in time.", request.target);
        }
    }
    return FromResult(std::move(result), api);
}

QLNLoopbackGateway::Reply QLNLoopbackGateway::FromResult(CefLoadResult&& result, bool api) {
    switch (result.outcome) {
        case CefLoadResult::kComplete:
            break;
        case CefLoadResult::kNoHandler:
        case CefLoadResult::kCanceled:
            // The API prefix is passed as a target so that API requests get a JSON error body.
            return ErrorReply(404, "Not found.", api ? kApiPath : "");
        default:
            return ErrorReply(502, "The request failed inside the program.", api ? kApiPath : "");
    }

    Reply reply;
    // A status outside 100–999 would not be three digits on the status line, so 200 is used
    // instead.
    reply.status = result.status >= 100 && result.status <= 999 ? result.status : 200;
    // The engine's status text is used only when it is non-empty and cannot break the line.
    reply.reason = safeValue(result.statusText) && !result.statusText.empty() ? result.statusText
                                                                              : reasonFor(reply.status);
    std::string contentType = result.mimeType.empty() ? "application/octet-stream" : result.mimeType;
    if (!result.charset.empty()) contentType += "; charset=" + result.charset;
    // A MIME type or charset containing CR, LF or NUL leaves the reply without any Content-Type.
    if (safeValue(contentType)) reply.headers.emplace_back("Content-Type", contentType);
    for (const auto& header : result.headers) {
        const std::string name = header.first.ToString();
        const std::string value = header.second.ToString();
        // Engine headers with bad names or values, connection headers, and those the gateway sets
        // itself are all dropped.
        if (!safeName(name) || !safeValue(value) || hopByHop(name) || gatewayHeader(lowerCase(name))) continue;
        reply.headers.emplace_back(name, value);
    }
    // Stops browsers from guessing a type other than the one sent.
    reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
    if (api) reply.headers.emplace_back("Cache-Control", "no-store");
    addPageHeaders(reply);
    reply.body = std::move(result.body);
    // Both body fields are moved over; bodyText() decides which one is sent.
    reply.sharedBody = std::move(result.sharedBody);
    return reply;
}

std::string QLNLoopbackGateway::Serialize(const Reply& reply, bool head_only, bool keep_alive) {
    std::string bytes = SerializeHead(reply, keep_alive);
    if (!head_only) bytes += reply.bodyText();
    return bytes;
}

std::string QLNLoopbackGateway::SerializeHead(const Reply& reply, bool keep_alive) {
    // Reserves room for everything: 4 extra bytes per header for ": " and CR LF, and 128 for the
    // status line, Content-Length and Connection lines.
    size_t size = 128 + reply.reason.size();
    for (const auto& header : reply.headers) size += header.first.size() + header.second.size() + 4;
    std::string bytes;
    bytes.reserve(size);
    bytes.append("HTTP/1.1 ").append(std::to_string(reply.status)).append(" ");
    bytes.append(reply.reason.empty() ? reasonFor(reply.status) : reply.reason.c_str()).append("\r\n");
    for (const auto& header : reply.headers)
        bytes.append(header.first).append(": ").append(header.second).append("\r\n");
    // Always the full body's length, even when only the head is sent, as a HEAD answer requires.
    bytes.append("Content-Length: ").append(std::to_string(reply.bodyText().size())).append("\r\n");
    bytes.append(keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n");
    return bytes;
}
