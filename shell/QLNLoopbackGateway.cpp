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

constexpr const char* kInternalOrigin = "https://quillon.internal";
constexpr const char* kApiPath = "/api/";
// How long a cancelled load is given to end on the IO thread.
constexpr int kCancelWaitMs = 1000;
// Connections answered 503 and drained at once, and what each may send before it
// is closed anyway.
constexpr size_t kMaxRefused = 64;
constexpr size_t kRefusedDrainBytes = 64 * 1024;

std::string lowerCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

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

bool isTokenChar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

bool safeName(const std::string& name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        if (!isTokenChar(c)) return false;
    }
    return true;
}

bool safeValue(const std::string& value) {
    for (unsigned char c : value) {
        if (c == '\r' || c == '\n' || c == '\0') return false;
    }
    return true;
}

// Headers that describe one connection, not the message; never forwarded.
bool hopByHop(const std::string& name) {
    const std::string lower = lowerCase(name);
    return lower == "connection" || lower == "keep-alive" || lower == "transfer-encoding" ||
           lower == "upgrade" || lower == "te" || lower == "trailer" || lower == "proxy-connection" ||
           lower == "proxy-authorization" || lower == "content-length";
}

// The path part of a target (without query), for the "/api/" test.
std::string pathOf(const std::string& target) {
    const size_t end = target.find_first_of("?#");
    return end == std::string::npos ? target : target.substr(0, end);
}

bool isApiTarget(const std::string& target) {
    return pathOf(target).compare(0, std::strlen(kApiPath), kApiPath) == 0;
}

// The first header a request may carry once only and carries more than once;
// empty when there is none. Two Host lines could name two different sites, and
// two Origin or Sec-Fetch-Site lines could hide the one that names another.
std::string repeatedHeader(const QLNHttpRequest& request) {
    for (const char* name : {"host", "origin", "sec-fetch-site"}) {
        int count = 0;
        for (const auto& header : request.headers) {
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
    return lowerName == "content-type" || lowerName == "x-frame-options" || lowerName == "referrer-policy";
}

// `bytes` random bytes from the CSPRNG as lower-case hexadecimal; empty when the
// generator fails.
std::string randomHex(size_t bytes) {
    std::vector<unsigned char> random(bytes);
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) return std::string();
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : random) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// Compares a secret without a time that depends on where the texts differ.
bool sameSecret(const std::string& given, const std::string& secret) {
    return !secret.empty() && given.size() == secret.size() &&
           CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

// Splits the target's query into the values of the key parameter and the target
// without them.
void takeKeys(const std::string& target, std::vector<std::string>& keys, std::string& rest) {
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
        if (piece.compare(0, name.size(), name) == 0 || piece == QLNLoopbackGateway::kKeyParameter) {
            keys.push_back(piece.size() > name.size() ? piece.substr(name.size()) : std::string());
        } else {
            kept += (kept.empty() ? "" : "&") + piece;
        }
        start = end + 1;
    }
    rest = target.substr(0, mark);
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
        if (first != std::string::npos)
            pieces.push_back(piece.substr(first, piece.find_last_not_of(" \t") - first + 1));
        start = end + 1;
    }
    return pieces;
}

std::string cookieName(const std::string& piece) {
    return piece.substr(0, piece.find('='));
}

// The Cookie header without the pieces named `name`.
std::string withoutCookie(const std::string& header, const std::string& name) {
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
    if (value > 65535) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

bool QLNLoopbackGateway::Start(const Options& options) {
    if (running_) {
        error_ = "The gateway runs already.";
        return false;
    }
    options_ = options;
    error_.clear();
    stopping_ = false;

    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) {
        error_ = std::string("Cannot open a socket: ") + std::strerror(errno);
        return false;
    }
    const int yes = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(options.port);
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listen_fd_, 64) != 0) {
        error_ = "Cannot listen on 127.0.0.1:" + std::to_string(options.port) + ": " + std::strerror(errno);
        close(listen_fd_);
        listen_fd_ = -1;
        return false;
    }
    socklen_t length = sizeof(address);
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);

    key_ = randomHex(32);
    session_ = randomHex(32);
    const std::string label = randomHex(16);
    host_ = "qln-" + label + ".localhost";
    if (key_.empty() || session_.empty() || label.empty()) {
        error_ = "Cannot draw a random key for the pages.";
        close(listen_fd_);
        listen_fd_ = -1;
        return false;
    }

    if (pipe2(wake_pipe_, O_CLOEXEC) != 0) {
        error_ = std::string("Cannot make a pipe: ") + std::strerror(errno);
        close(listen_fd_);
        listen_fd_ = -1;
        return false;
    }
    running_ = true;
    accept_thread_ = std::thread(&QLNLoopbackGateway::AcceptLoop, this);
    return true;
}

void QLNLoopbackGateway::Stop() {
    if (!running_) return;
    stopping_ = true;
    const char byte = 1;
    ssize_t ignored = write(wake_pipe_[1], &byte, 1);
    (void)ignored;
    accept_thread_.join();
    {
        std::lock_guard<std::mutex> guard(connections_lock_);
        for (auto& connection : connections_) shutdown(connection->fd, SHUT_RDWR);
    }
    Reap(true);
    close(listen_fd_);
    listen_fd_ = -1;
    close(wake_pipe_[0]);
    close(wake_pipe_[1]);
    wake_pipe_[0] = wake_pipe_[1] = -1;
    running_ = false;
}

std::string QLNLoopbackGateway::Authority() const {
    return port_ == 80 ? host_ : host_ + ":" + std::to_string(port_);
}

std::string QLNLoopbackGateway::BaseURL() const {
    return "http://" + Authority();
}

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
    return "qln_session_" + std::to_string(port_);
}

std::string QLNLoopbackGateway::GatewayURL(const std::string& internal_url) const {
    const std::string origin = kInternalOrigin;
    if (internal_url.compare(0, origin.size(), origin) != 0) return std::string();
    const std::string rest = internal_url.substr(origin.size());
    if (rest.empty()) return BaseURL() + "/";
    if (rest[0] != '/') return std::string();
    return BaseURL() + rest;
}

// ---- connections -----------------------------------------------------------------

void QLNLoopbackGateway::AcceptLoop() {
    std::vector<pollfd> watched;
    for (;;) {
        watched.assign({{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}});
        int timeoutMs = 1000;
        const auto now = Clock::now();
        for (const Refused& refused : refused_) {
            watched.push_back({refused.fd, POLLIN, 0});
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(refused.until - now).count();
            timeoutMs = std::max(0, std::min(timeoutMs, static_cast<int>(left) + 1));
        }
        const int ready = poll(watched.data(), watched.size(), timeoutMs);
        if (stopping_) break;
        DrainRefused(watched);
        Reap(false);
        if (ready <= 0 || !(watched[0].revents & POLLIN)) continue;
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        if (!Admit(fd)) Refuse(fd);
    }
    for (const Refused& refused : refused_) close(refused.fd);
    refused_.clear();
}

size_t QLNLoopbackGateway::activeConnections() {
    std::lock_guard<std::mutex> guard(connections_lock_);
    size_t active = 0;
    for (const auto& connection : connections_)
        if (!connection->done && !connection->evicted) ++active;
    return active;
}

bool QLNLoopbackGateway::Admit(int fd) {
    const auto now = Clock::now();
    const auto headTimeout = std::chrono::milliseconds(options_.headTimeoutMs);
    std::lock_guard<std::mutex> guard(connections_lock_);
    size_t active = 0;
    Connection* idlest = nullptr;
    for (const auto& connection : connections_) {
        if (connection->done || connection->evicted) continue;
        ++active;
        if (!connection->headRead && now - connection->accepted >= headTimeout &&
            (idlest == nullptr || connection->accepted < idlest->accepted))
            idlest = connection.get();
    }
    if (active >= options_.maxConnections) {
        if (idlest == nullptr) return false;
        // Its thread wakes (reads end of input), answers 408 and ends.
        idlest->evicted = true;
        shutdown(idlest->fd, SHUT_RD);
    }
    connections_.emplace_back(new Connection());
    Connection* connection = connections_.back().get();
    connection->fd = fd;
    connection->accepted = now;
    connection->thread = std::thread(&QLNLoopbackGateway::Serve, this, connection);
    return true;
}

void QLNLoopbackGateway::Refuse(int fd) {
    // A short answer that fits the socket's buffer: sent without waiting.
    const std::string bytes = Serialize(ErrorReply(503, "Too many connections.", PeekTarget(fd)), false);
    ssize_t ignored = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)ignored;
    shutdown(fd, SHUT_WR);
    // Closing now, with the request still unread or yet to come, would reset the
    // connection and the client would lose the answer: drain it for a while.
    if (refused_.size() >= kMaxRefused) {
        close(fd);
        return;
    }
    refused_.push_back({fd, Clock::now() + std::chrono::milliseconds(options_.refusedLingerMs), 0});
}

void QLNLoopbackGateway::DrainRefused(const std::vector<pollfd>& watched) {
    const auto now = Clock::now();
    char buffer[4096];
    size_t kept = 0;
    for (size_t i = 0; i < refused_.size(); ++i) {
        Refused& refused = refused_[i];
        // Entries after the two fixed ones match refused_ in order (none added since the poll).
        const bool readable =
            2 + i < watched.size() && (watched[2 + i].revents & (POLLIN | POLLERR | POLLHUP));
        bool finished = now >= refused.until;
        while (readable && !finished) {
            const ssize_t count = recv(refused.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) {
                finished = true;  // the client closed, or the connection failed
                break;
            }
            refused.drained += static_cast<size_t>(count);
            if (refused.drained >= kRefusedDrainBytes) finished = true;
        }
        if (finished) {
            close(refused.fd);
        } else {
            refused_[kept++] = refused;
        }
    }
    refused_.resize(kept);
}

void QLNLoopbackGateway::Reap(bool all) {
    std::list<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard<std::mutex> guard(connections_lock_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (all || (*it)->done) {
                finished.push_back(std::move(*it));
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& connection : finished) {
        connection->thread.join();
        close(connection->fd);
    }
}

bool QLNLoopbackGateway::SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(options_.writeTimeoutMs);
    while (sent < bytes.size()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || stopping_) return false;
        pollfd watched[2] = {{fd, POLLOUT, 0}, {wake_pipe_[0], POLLIN, 0}};
        if (poll(watched, 2, static_cast<int>(left)) <= 0) continue;
        if (!(watched[0].revents & (POLLOUT | POLLERR | POLLHUP))) continue;
        const ssize_t count = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return false;
        }
        sent += static_cast<size_t>(count);
    }
    return true;
}

void QLNLoopbackGateway::Serve(Connection* connection) {
    const int fd = connection->fd;
    QLNHttpRequestReader reader(options_.limits);
    const auto deadline = Clock::now() + std::chrono::milliseconds(options_.readTimeoutMs);
    std::vector<char> buffer(16384);
    bool received = false;
    bool closed = false;
    while (reader.state() == QLNHttpRequestReader::kNeedMore && !stopping_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd watched[2] = {{fd, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        if (poll(watched, 2, static_cast<int>(left)) <= 0) continue;
        if (!(watched[0].revents & (POLLIN | POLLERR | POLLHUP))) continue;
        const ssize_t count = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (count <= 0) {
            closed = true;
            break;
        }
        received = true;
        reader.feed(buffer.data(), static_cast<size_t>(count));
        if (reader.headDone() || reader.state() != QLNHttpRequestReader::kNeedMore)
            connection->headRead = true;
    }

    std::string response;
    const std::string target = reader.targetSoFar();
    if (!stopping_ && connection->evicted && reader.state() == QLNHttpRequestReader::kNeedMore) {
        // Its place went to a newer client: it was too slow to send its head.
        response = Serialize(ErrorReply(408, "Request timeout.", target), false);
    } else if (stopping_ || closed || (!received && reader.state() == QLNHttpRequestReader::kNeedMore)) {
        // Nothing to answer: the client went, sent nothing, or the gateway stops.
        if (!stopping_ && !closed && !received)
            response = Serialize(ErrorReply(408, "Request timeout."), false);
    } else if (reader.state() == QLNHttpRequestReader::kError) {
        response = Serialize(ErrorReply(reader.errorStatus(), reader.errorText(), target), false);
    } else if (reader.state() == QLNHttpRequestReader::kNeedMore) {
        response = Serialize(ErrorReply(408, "Request timeout.", target), false);
    } else {
        const QLNHttpRequest& request = reader.request();
        response = Serialize(Answer(request), request.method == "HEAD");
    }
    if (!response.empty() && SendAll(fd, response)) {
        // Let the client read the answer before the connection goes: stop
        // sending, then drop what it still sends for a moment.
        shutdown(fd, SHUT_WR);
        const auto drainUntil = Clock::now() + std::chrono::milliseconds(200);
        size_t drained = 0;
        while (Clock::now() < drainUntil && drained < 1024 * 1024 && !stopping_) {
            pollfd watched[2] = {{fd, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
            if (poll(watched, 2, 50) <= 0) continue;
            const ssize_t count = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) break;
            if (count > 0) drained += static_cast<size_t>(count);
        }
    }
    connection->done = true;
}

// ---- answers ---------------------------------------------------------------------

bool QLNLoopbackGateway::HostAllowed(const std::string& host) const {
    return lowerCase(host) == Authority();
}

bool QLNLoopbackGateway::OriginAllowed(const QLNHttpRequest& request) const {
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
    for (const std::string& key : keys) good = sameSecret(key, key_) && good;
    if (!good) {
        return ErrorReply(
            403,
            "This address's key is not this run's. Open the address the program printed when it "
            "started.",
            rest);
    }
    // A path, never "//host": the redirect stays on this gateway.
    const size_t path = rest.find_first_not_of('/');
    const std::string location = "/" + (path == std::string::npos ? std::string() : rest.substr(path));
    Reply reply = ErrorReply(303, "See " + location);
    reply.headers.emplace_back("Location", location);
    reply.headers.emplace_back("Set-Cookie",
                               CookieName() + "=" + session_ + "; Path=/; HttpOnly; SameSite=Strict");
    reply.headers.emplace_back("Cache-Control", "no-store");
    // The address it came from carried the key: no referrer at all.
    for (auto& header : reply.headers) {
        if (header.first == "Referrer-Policy") header.second = "no-referrer";
    }
    return reply;
}

QLNLoopbackGateway::Reply QLNLoopbackGateway::ErrorReply(int status, const std::string& text,
                                                         const std::string& target) {
    Reply reply;
    reply.status = status;
    reply.reason = reasonFor(status);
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
    const ssize_t count = recv(fd, head, sizeof(head), MSG_PEEK | MSG_DONTWAIT);
    if (count <= 0) return std::string();
    QLNHttpRequestReader reader;
    reader.feed(head, static_cast<size_t>(count));
    return reader.targetSoFar();
}

QLNLoopbackGateway::Reply QLNLoopbackGateway::Answer(const QLNHttpRequest& request) {
    const std::string& original = request.target;
    if (request.method != "GET" && request.method != "HEAD" && request.method != "POST") {
        Reply reply = ErrorReply(405, "Only GET, HEAD and POST are served.", original);
        reply.headers.emplace_back("Allow", "GET, HEAD, POST");
        return reply;
    }
    if (original.empty() || original[0] != '/') return ErrorReply(400, "The request target must be a path.");
    const std::string repeated = repeatedHeader(request);
    if (!repeated.empty()) return ErrorReply(400, "The request repeats its " + repeated + " header.", original);
    if (!HostAllowed(request.header("Host")))
        return ErrorReply(421, "This server answers only for its own address.", original);
    // The key is traded here and never passed on.
    std::vector<std::string> keys;
    std::string target;
    takeKeys(request.target, keys, target);
    if (!keys.empty()) return TradeKey(request, keys, target);
    const bool api = isApiTarget(original);
    if (api && !OriginAllowed(request)) return ErrorReply(403, "Requests from other sites are refused.", original);
    if (api && !HasSession(request)) {
        return ErrorReply(
            403,
            "Open the pages at the address the program printed when it started (it carries this "
            "run's key).",
            original);
    }

    CefRefPtr<CefRequest> engineRequest = CefRequest::Create();
    CefRequest::HeaderMap headers;
    const std::string sessionName = CookieName();
    for (const auto& header : request.headers) {
        if (hopByHop(header.first)) continue;
        if (lowerCase(header.first) == "cookie") {
            // The session cookie is the gateway's own; the internal host never sees it.
            const std::string others = withoutCookie(header.second, sessionName);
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
    engineRequest->Set(std::string(kInternalOrigin) + request.target,
                       request.method == "HEAD" ? "GET" : request.method, postData, headers);

    CefRefPtr<CefResourceLoad> load = CefResourceLoad::Start(engineRequest);
    const auto deadline = Clock::now() + std::chrono::milliseconds(options_.responseTimeoutMs);
    // A cancelled load is waited for (briefly) so that the engine's IO thread ends
    // it and lets its handler go before the engine can shut down.
    auto cancel = [&load] {
        load->Cancel();
        load->Wait(kCancelWaitMs);
    };
    CefLoadResult result;
    for (;;) {
        result = load->Wait(50);
        if (result.outcome != CefLoadResult::kPending) break;
        if (stopping_) {
            cancel();
            return ErrorReply(503, "The program is shutting down.", original);
        }
        if (Clock::now() >= deadline) {
            cancel();
            return ErrorReply(504, "The program did not answer in time.", original);
        }
    }

    switch (result.outcome) {
        case CefLoadResult::kComplete:
            break;
        case CefLoadResult::kNoHandler:
        case CefLoadResult::kCanceled:
            return ErrorReply(404, "Not found.", original);
        default:
            return ErrorReply(502, "The request failed inside the program.", original);
    }

    Reply reply;
    reply.status = result.status >= 100 && result.status <= 999 ? result.status : 200;
    reply.reason = safeValue(result.statusText) && !result.statusText.empty() ? result.statusText
                                                                              : reasonFor(reply.status);
    std::string contentType = result.mimeType.empty() ? "application/octet-stream" : result.mimeType;
    if (!result.charset.empty()) contentType += "; charset=" + result.charset;
    if (safeValue(contentType)) reply.headers.emplace_back("Content-Type", contentType);
    for (const auto& header : result.headers) {
        const std::string name = header.first.ToString();
        const std::string value = header.second.ToString();
        if (!safeName(name) || !safeValue(value) || hopByHop(name) || gatewayHeader(lowerCase(name))) continue;
        reply.headers.emplace_back(name, value);
    }
    reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
    if (api) reply.headers.emplace_back("Cache-Control", "no-store");
    addPageHeaders(reply);
    reply.body = std::move(result.body);
    return reply;
}

std::string QLNLoopbackGateway::Serialize(const Reply& reply, bool head_only) {
    std::string bytes = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                        (reply.reason.empty() ? std::string(reasonFor(reply.status)) : reply.reason) + "\r\n";
    for (const auto& header : reply.headers) bytes += header.first + ": " + header.second + "\r\n";
    bytes += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    bytes += "Connection: close\r\n\r\n";
    if (!head_only) bytes += reply.body;
    return bytes;
}
