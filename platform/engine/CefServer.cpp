/*
 * Runs a small HTTP/1.1 and WebSocket server on IPv4 with its own thread, reporting every event to
 * a CefServerHandler. CreateServer builds a Server, and Start hands a reference to the thread,
 * whose Run binds, reports OnServerCreated and then polls until Shutdown. Each connection's input,
 * output and flags sit in one map guarded by lock_; other threads only append output through Queue
 * and wake the poll through a pipe, while the server thread reads, writes, parses and removes
 * connections. Process turns each connection's single HTTP request into a CefRequest; for a
 * WebSocket upgrade it waits for the callback's answer, after which the loop announces the
 * connection and ProcessFrames delivers whole messages.
 */
#include "platform/engine/CefServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include "foundation/vornText.h"
#include "platform/engine/CefParser.h"

namespace {

// Longest request head (request line and headers, up to the blank line) that Process accepts;
// longer heads are refused with 400.
constexpr size_t kMaxHead = 64 * 1024;
// Largest Content-Length accepted; a larger declared body is refused with 413 before any of it is
// waited for.
constexpr size_t kMaxBody = size_t(8) << 20;
// Cap on one WebSocket frame's payload and on a reassembled fragmented message; going over it
// closes the connection and drops its queued output.
constexpr size_t kMaxMessage = size_t(8) << 20;
// Sockets accepted beyond this many open connections are closed at once, without any handler
// callback.
constexpr size_t kMaxConnections = 128;
// Input held at most per connection: room for a whole request or frame.
constexpr size_t kMaxInput = kMaxHead + kMaxBody + 64 * 1024;
// A connection is not read from while this much output waits for its peer.
constexpr size_t kMaxPendingOutput = size_t(8) << 20;
// The fixed GUID that the WebSocket handshake appends to the client's key before hashing.
constexpr const char* kWebSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// The Sec-WebSocket-Accept value answering a client's Sec-WebSocket-Key.
std::string AcceptKey(const std::string& key) {
    // The key is used as sent, after header parsing trimmed surrounding spaces; the 20-byte SHA-1
    // digest encodes to 28 base64 characters.
    const std::string text = key + kWebSocketGuid;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return CefBase64Encode(digest, sizeof digest).ToString();
}

// Phrases exist only for codes this server produces itself; another code passed to
// SendHttpResponse gets an empty phrase, giving a status line such as "HTTP/1.1 302 ".
const char* ReasonPhrase(int code) {
    switch (code) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 411:
            return "Length Required";
        case 413:
            return "Payload Too Large";
        case 500:
            return "Internal Server Error";
        default:
            return "";
    }
}

// Builds an unmasked server frame with FIN set; the length takes 7, 16 or 64 bits, big-endian.
// Example: a 300-byte text payload starts 0x81, 126, 0x01, 0x2C, then the payload.
std::string WebSocketFrame(int opcode, const std::string& payload) {
    std::string frame;
    frame += static_cast<char>(0x80 | opcode);
    if (payload.size() < 126) {
        frame += static_cast<char>(payload.size());
    } else if (payload.size() <= 0xFFFF) {
        frame += static_cast<char>(126);
        frame += static_cast<char>((payload.size() >> 8) & 0xFF);
        frame += static_cast<char>(payload.size() & 0xFF);
    } else {
        frame += static_cast<char>(127);
        for (int i = 7; i >= 0; --i) frame += static_cast<char>((uint64_t(payload.size()) >> (i * 8)) & 0xFF);
    }
    return frame + payload;
}

class Server;

// Reference counted: the server thread, upgrade callbacks and the handler each hold references, so
// it lives until the last one goes.
class Server : public CefServer {
public:
    Server(const std::string& address, uint16_t port, int backlog, CefRefPtr<CefServerHandler> handler)
        : address_(address), port_(port), backlog_(backlog), handler_(handler) {
        // Without the wake pipe both ends stay -1: Wake does nothing and Listen fails, so the
        // server reports itself created but not running.
        if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    }

    void Start() {
        // The thread's own reference keeps the server alive until Run returns even if every other
        // reference is dropped; the destructor may therefore run on this thread.
        CefRefPtr<Server> self(this);
        thread_ = std::thread([self] { self->Run(); });
    }

    void Shutdown() override {
        // Only raises the flag and wakes the poll; connections are closed and the handler told on
        // the server thread, not before this returns.
        stopping_ = true;
        Wake();
    }
    // True from a successful Listen until Run has closed every connection.
    bool IsRunning() override { return running_; }
    CefString GetAddress() override {
        std::lock_guard<std::mutex> guard(lock_);
        // Gives the port actually bound, so a requested port 0 shows the one the system chose;
        // before Listen finishes it reads 0.
        return address_ + ":" + std::to_string(boundPort_);
    }
    bool HasConnection() override {
        std::lock_guard<std::mutex> guard(lock_);
        return !connections_.empty();
    }
    bool IsValidConnection(int connection_id) override {
        std::lock_guard<std::mutex> guard(lock_);
        return connections_.count(connection_id) != 0;
    }

    void SendHttp200Response(int connection_id, const CefString& content_type, const void* data,
                             size_t data_size) override {
        // Null data sends an empty body with Content-Length 0; the response is queued with close,
        // so the connection ends once it is sent.
        SendWhole(connection_id, 200, content_type.ToString(),
                  std::string(static_cast<const char*>(data), data ? data_size : 0));
    }
    void SendHttp404Response(int connection_id) override {
        SendWhole(connection_id, 404, "text/html", "<html><body>404 Not Found</body></html>");
    }
    void SendHttp500Response(int connection_id, const CefString& error_message) override {
        SendWhole(connection_id, 500, "text/plain", error_message.ToString());
    }
    // Queues only the head and leaves the connection open: the body follows through SendRawData
    // and the connection ends with CloseConnection. A negative length omits Content-Length, and
    // Clean keeps any value from ending a header line early.
    void SendHttpResponse(int connection_id, int response_code, const CefString& content_type,
                          int64_t content_length, const HeaderMap& extra_headers) override {
        std::string head =
            "HTTP/1.1 " + std::to_string(response_code) + " " + ReasonPhrase(response_code) + "\r\n";
        if (!content_type.empty()) head += "Content-Type: " + Clean(content_type.ToString()) + "\r\n";
        if (content_length >= 0) head += "Content-Length: " + std::to_string(content_length) + "\r\n";
        for (const auto& header : extra_headers)
            head += Clean(header.first.ToString()) + ": " + Clean(header.second.ToString()) + "\r\n";
        head += "\r\n";
        Queue(connection_id, head, false);
    }
    void SendRawData(int connection_id, const void* data, size_t data_size) override {
        if (!data || !data_size) return;
        Queue(connection_id, std::string(static_cast<const char*>(data), data_size), false);
    }
    // Queues nothing but marks the connection closing: it is dropped after the output already
    // queued has gone, and later sends to it are ignored.
    void CloseConnection(int connection_id) override { Queue(connection_id, std::string(), true); }
    // Only connections whose upgrade was accepted get messages, each as one text frame; the lock
    // is released before Queue, which checks the connection again.
    void SendWebSocketMessage(int connection_id, const void* data, size_t data_size) override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            auto it = connections_.find(connection_id);
            if (it == connections_.end() || !it->second.webSocket) return;
        }
        Queue(connection_id,
              WebSocketFrame(1, std::string(static_cast<const char*>(data), data ? data_size : 0)), false);
    }

    // From the upgrade callback.
    void AcceptUpgrade(int connection, const std::string& accept) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            auto it = connections_.find(connection);
            if (it == connections_.end() || it->second.closing) return;
            it->second.out +=
                "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Accept: " +
                accept + "\r\n\r\n";
            it->second.webSocket = true;
            it->second.upgradePending = false;
            it->second.announce = true;  // OnWebSocketConnected, on the server thread
        }
        Wake();
    }
    // A refused upgrade gets no response; the connection just closes after anything already
    // queued.
    void RefuseUpgrade(int connection) { CloseConnection(connection); }
    CefRefPtr<CefCallback> MakeUpgradeCallback(int id, const std::string& accept);

private:
    // One socket's state; every field is read and written under lock_.
    struct Connection {
        // Set to -1 after a read or write failure, which marks the connection for removal by the
        // loop.
        int fd = -1;
        std::string clientAddress;
        std::string in;
        std::string out;
        bool closing = false;  // close once `out` is sent
        // Each connection carries one HTTP request; once it is parsed, further non-WebSocket input
        // is read and thrown away.
        bool requestSeen = false;
        bool webSocket = false;
        // True between OnWebSocketRequest and the callback's answer; Process leaves the input
        // untouched meanwhile.
        bool upgradePending = false;
        // Set by AcceptUpgrade on another thread and cleared by Loop, which then calls
        // OnWebSocketConnected.
        bool announce = false;
        std::string message;  // WebSocket fragments so far
        // True while a data frame without FIN has opened a message that later continuation frames
        // complete.
        bool fragmented = false;
    };

    // When the last reference goes on the server thread itself, joining would wait on the calling
    // thread, so the thread is detached instead.
    ~Server() override {
        if (thread_.joinable()) {
            if (thread_.get_id() == std::this_thread::get_id())
                thread_.detach();  // the thread is ending: its last reference went
            else
                thread_.join();
        }
        if (wake_[0] >= 0) close(wake_[0]);
        if (wake_[1] >= 0) close(wake_[1]);
    }

    static std::string Clean(std::string text) {
        for (char& c : text)
            if (c == '\r' || c == '\n') c = ' ';
        return text;
    }

    // One byte into the non-blocking pipe makes poll return; if the pipe is full the write fails,
    // but unread bytes already wake the loop.
    void Wake() {
        if (wake_[1] >= 0) {
            const char byte = 1;
            ssize_t ignored = write(wake_[1], &byte, 1);
            (void)ignored;
        }
    }

    // Output for an unknown or closing connection is silently dropped, so nothing follows a close
    // request or a finished response.
    void Queue(int connection, const std::string& bytes, bool close) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            auto it = connections_.find(connection);
            if (it == connections_.end() || it->second.closing) return;
            it->second.out += bytes;
            if (close) it->second.closing = true;
        }
        Wake();
    }

    // Builds a complete response with Content-Length and closes the connection after it.
    void SendWhole(int connection, int code, const std::string& type, const std::string& body) {
        std::string response = "HTTP/1.1 " + std::to_string(code) + " " + ReasonPhrase(code) +
                               "\r\nContent-Type: " + Clean(type) +
                               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        Queue(connection, response, true);
    }

    // Accepts only a numeric IPv4 address; a host name fails inet_pton. A non-positive backlog
    // becomes 10, and a missing wake pipe also fails here.
    bool Listen() {
        in_addr ip{};
        if (inet_pton(AF_INET, address_.c_str(), &ip) != 1) return false;
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listen_ < 0) return false;
        const int yes = 1;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr = ip;
        at.sin_port = htons(port_);
        if (bind(listen_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            listen(listen_, backlog_ > 0 ? backlog_ : 10) != 0 || wake_[0] < 0) {
            close(listen_);
            listen_ = -1;
            return false;
        }
        socklen_t length = sizeof at;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&at), &length);
        std::lock_guard<std::mutex> guard(lock_);
        // Stored under the lock because GetAddress reads it from other threads.
        boundPort_ = ntohs(at.sin_port);
        return true;
    }

    void Run() {
        CefRefPtr<Server> self(this);
        running_ = Listen();
        // Called whether or not Listen worked; on failure IsRunning is already false and
        // OnServerDestroyed follows at once.
        handler_->OnServerCreated(self);
        if (running_) Loop();
        // Every connection goes, then the server.
        std::vector<int> ids;
        {
            std::lock_guard<std::mutex> guard(lock_);
            for (auto& entry : connections_) {
                close(entry.second.fd);
                ids.push_back(entry.first);
            }
            connections_.clear();
        }
        // Handler calls are made outside the lock, since the handler may call back into methods
        // that take lock_.
        for (int id : ids) handler_->OnClientDisconnected(self, id);
        if (listen_ >= 0) close(listen_);
        listen_ = -1;
        running_ = false;
        // OpenSSL use on this thread (the handshake's hash, which may also have set
        // the library up here) leaves per-thread state that is otherwise freed only
        // as the thread ends. The thread may still be ending while the process exits
        // and OpenSSL cleans up at exit, which then leaks that state or frees it
        // twice; so it goes now, before the server is reported gone.
        OPENSSL_thread_stop();
        handler_->OnServerDestroyed(self);
        // Drops the handler reference so a handler holding the server does not keep both alive.
        handler_ = nullptr;
    }

    void Loop() {
        CefRefPtr<Server> self(this);
        while (!stopping_) {
            std::vector<pollfd> fds;
            std::vector<int> ids;
            // Slot 0 is the listening socket and slot 1 the wake pipe, so connection ids[i] sits
            // in fds[i + 2].
            fds.push_back({listen_, POLLIN, 0});
            fds.push_back({wake_[0], POLLIN, 0});
            std::vector<int> announce;
            {
                std::lock_guard<std::mutex> guard(lock_);
                for (auto& entry : connections_) {
                    Connection& c = entry.second;
                    if (c.announce) {
                        c.announce = false;
                        announce.push_back(entry.first);
                    }
                    short events = 0;
                    // Reading pauses while the input buffer is full or too much output waits,
                    // holding the rest back in the socket.
                    if (c.in.size() < kMaxInput && c.out.size() < kMaxPendingOutput) events |= POLLIN;
                    if (!c.out.empty()) events |= POLLOUT;
                    fds.push_back({c.fd, events, 0});
                    ids.push_back(entry.first);
                }
            }
            for (int id : announce) {
                // Outside the lock; ProcessFrames then handles frames that arrived before the
                // upgrade was accepted.
                handler_->OnWebSocketConnected(self, id);
                Process(id);  // frames that came with the handshake
            }
            // Rebuilds the poll set so output the handler queued gets POLLOUT on this pass.
            if (!announce.empty()) continue;  // the handler may have queued output
            // The one-second timeout only bounds how long a missed wake could delay a stop.
            if (poll(fds.data(), fds.size(), 1000) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // Empties the pipe so the next poll does not return at once for old wakes.
            if (fds[1].revents & POLLIN) {
                char drain[256];
                while (read(wake_[0], drain, sizeof drain) > 0) {
                }
            }
            if (fds[0].revents & POLLIN) Accept();
            for (size_t i = 0; i < ids.size(); ++i) {
                const short revents = fds[i + 2].revents;
                if (!revents) continue;
                // Writing goes first, so a peer that sent and hung up still receives what was
                // queued before Receive closes the socket.
                if (revents & POLLOUT) Flush(ids[i]);
                if (revents & (POLLIN | POLLHUP | POLLERR)) Receive(ids[i]);
            }
            // Connections whose last bytes went out, or that failed.
            std::vector<std::pair<int, int>> gone;
            {
                std::lock_guard<std::mutex> guard(lock_);
                for (auto it = connections_.begin(); it != connections_.end();) {
                    // A connection leaves once its closing output is fully sent, or at once after
                    // a socket failure.
                    if ((it->second.closing && it->second.out.empty()) || it->second.fd < 0) {
                        gone.emplace_back(it->first, it->second.fd);
                        it = connections_.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
            // Sockets are closed and the handler told outside the lock.
            for (auto& entry : gone) {
                if (entry.second >= 0) close(entry.second);
                handler_->OnClientDisconnected(self, entry.first);
            }
        }
    }

    // Accepts until accept4 fails, which on the non-blocking socket means no connection is
    // waiting.
    void Accept() {
        CefRefPtr<Server> self(this);
        for (;;) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const int fd =
                accept4(listen_, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) return;
            char ip[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
            int id = 0;
            {
                std::lock_guard<std::mutex> guard(lock_);
                if (connections_.size() >= kMaxConnections) {
                    close(fd);
                    continue;
                }
                // Ids start at 1 and only grow, so a removed connection's id is not handed out
                // again.
                id = ++nextConnection_;
                Connection& c = connections_[id];
                c.fd = fd;
                c.clientAddress = std::string(ip) + ":" + std::to_string(ntohs(from.sin_port));
            }
            handler_->OnClientConnected(self, id);
        }
    }

    // Runs under the lock on the server thread; MSG_NOSIGNAL turns a vanished peer into an error
    // instead of a signal. A zero-byte send is treated as failure.
    void Flush(int id) {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = connections_.find(id);
        if (it == connections_.end() || it->second.fd < 0) return;
        Connection& c = it->second;
        while (!c.out.empty()) {
            const ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
            if (n > 0) {
                c.out.erase(0, static_cast<size_t>(n));
            } else {
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
                close(c.fd);
                c.fd = -1;  // failed: dropped by the loop
                return;
            }
        }
    }

    // Reads until the socket has nothing more, then parses outside the lock.
    void Receive(int id) {
        char buffer[16384];
        bool ended = false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            auto it = connections_.find(id);
            if (it == connections_.end() || it->second.fd < 0) return;
            Connection& c = it->second;
            // Bytes after an HTTP request that has been read are dropped.
            const bool discard = c.requestSeen && !c.webSocket && !c.upgradePending;
            for (;;) {
                if (!discard && c.in.size() >= kMaxInput) break;  // the rest waits in the socket
                const ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
                if (n > 0) {
                    if (!discard) c.in.append(buffer, static_cast<size_t>(n));
                    continue;
                }
                // A zero read means the peer closed; any error other than a retry ends the
                // connection at once, even with output still queued.
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) ended = true;
                break;
            }
            if (ended) {
                close(c.fd);
                c.fd = -1;
                return;
            }
        }
        Process(id);
    }

    // Fails an HTTP request with `code` and closes the connection.
    void Refuse(int id, int code) { SendWhole(id, code, "text/plain", ReasonPhrase(code)); }

    void Process(int id) {
        CefRefPtr<Server> self(this);
        bool webSocket = false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            auto it = connections_.find(id);
            // While an upgrade awaits its answer, input keeps collecting and nothing is parsed.
            if (it == connections_.end() || it->second.closing || it->second.upgradePending) return;
            webSocket = it->second.webSocket;
        }
        if (webSocket) {
            ProcessFrames(id);
            return;
        }
        std::string in;
        std::string clientAddress;
        {
            std::lock_guard<std::mutex> guard(lock_);
            Connection& c = connections_[id];
            if (c.requestSeen) return;
            in = c.in;
            clientAddress = c.clientAddress;
        }
        const size_t headEnd = in.find("\r\n\r\n");
        if (headEnd == std::string::npos) {
            // Without the blank line yet, more input is awaited unless the head is already too
            // long.
            if (in.size() > kMaxHead) Refuse(id, 400);
            return;
        }
        if (headEnd > kMaxHead) {
            Refuse(id, 400);
            return;
        }
        const std::string head = in.substr(0, headEnd);
        size_t lineEnd = head.find("\r\n");
        const std::string requestLine = head.substr(0, lineEnd);
        const size_t sp1 = requestLine.find(' ');
        const size_t sp2 = requestLine.rfind(' ');
        // Needs a first and a last space and a version beginning "HTTP/1."; in "GET /a b HTTP/1.1"
        // the target is "/a b", since the last space is used.
        if (sp1 == std::string::npos || sp2 == sp1 || requestLine.compare(sp2 + 1, 7, "HTTP/1.") != 0) {
            Refuse(id, 400);
            return;
        }
        const std::string method = requestLine.substr(0, sp1);
        const std::string target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
        // Only targets beginning with "/" are taken; "*" or an absolute URL is refused.
        if (method.empty() || target.empty() || target[0] != '/') {
            Refuse(id, 400);
            return;
        }
        CefRequest::HeaderMap headers;
        long long contentLength = 0;
        bool chunked = false, upgrade = false;
        std::string key;
        size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        while (at < head.size()) {
            size_t end = head.find("\r\n", at);
            if (end == std::string::npos) end = head.size();
            const std::string line = head.substr(at, end - at);
            at = end + 2;
            const size_t colon = line.find(':');
            // A line with no colon, or starting with one, is refused, so folded continuation lines
            // fail the request.
            if (colon == std::string::npos || colon == 0) {
                Refuse(id, 400);
                return;
            }
            const std::string name = Trim(line.substr(0, colon), true);
            const std::string value = Trim(line.substr(colon + 1), true);
            headers.emplace(name, value);
            const std::string lower = ToLower(name);
            if (lower == "content-length") {
                char* endp = nullptr;
                // A value with trailing text such as "12x" leaves endp on "x" and is refused; with
                // repeated Content-Length the last one counts.
                contentLength = std::strtoll(value.c_str(), &endp, 10);
                if (value.empty() || *endp || contentLength < 0) {
                    Refuse(id, 400);
                    return;
                }
            } else if (lower == "transfer-encoding") {
                // Any Transfer-Encoding value counts, and the request is refused with 411.
                chunked = true;
            } else if (lower == "upgrade" && ToLower(value) == "websocket") {
                upgrade = true;
            } else if (lower == "sec-websocket-key") {
                key = value;
            }
        }
        if (chunked) {
            Refuse(id, 411);
            return;
        }
        if (contentLength > static_cast<long long>(kMaxBody)) {
            Refuse(id, 413);
            return;
        }
        // Example: a blank line at offset 100 with Content-Length 5 needs 100 + 4 + 5 = 109 bytes
        // before the request is complete.
        const size_t total = headEnd + 4 + static_cast<size_t>(contentLength);
        if (in.size() < total) return;  // the body is still coming
        {
            std::lock_guard<std::mutex> guard(lock_);
            Connection& c = connections_[id];
            c.requestSeen = true;
            c.in.erase(0, total);
            // An upgrade needs GET and a non-empty key; the Connection header and version are not
            // checked.
            if (upgrade && !key.empty() && method == "GET") c.upgradePending = true;
        }
        CefRefPtr<CefRequest> request = CefRequest::Create();
        request->SetURL("http://" + GetAddress().ToString() + target);
        request->SetMethod(method);
        request->SetHeaderMap(headers);
        if (contentLength > 0) {
            CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
            element->SetToBytes(static_cast<size_t>(contentLength), in.data() + headEnd + 4);
            CefRefPtr<CefPostData> post = CefPostData::Create();
            post->AddElement(element);
            request->SetPostData(post);
        }
        if (upgrade && !key.empty() && method == "GET") {
            handler_->OnWebSocketRequest(self, id, clientAddress, request,
                                         MakeUpgradeCallback(id, AcceptKey(key)));
        } else {
            handler_->OnHttpRequest(self, id, clientAddress, request);
        }
    }

    // Called only on the server thread, from Process, after each read or after the connection is
    // announced.
    void ProcessFrames(int id) {
        CefRefPtr<Server> self(this);
        // Frames are consumed by moving an offset; the buffer is cut once, when this
        // call stops, so a burst of small frames costs one move, not one per frame.
        // Only this thread cuts the input; the reader only appends to it.
        size_t consumed = 0;
        for (;;) {
            std::string message;
            {
                std::lock_guard<std::mutex> guard(lock_);
                auto it = connections_.find(id);
                if (it == connections_.end()) return;
                Connection& c = it->second;
                auto stop = [&] { c.in.erase(0, std::min(consumed, c.in.size())); };
                // A shutdown is not held up by a long run of queued frames.
                if (c.closing || stopping_) return stop();
                const char* in = c.in.data() + consumed;
                const size_t available = c.in.size() - consumed;
                // Two bytes hold the flags, opcode, mask bit and short length; anything shorter
                // waits for more.
                if (available < 2) return stop();
                const uint8_t b0 = uint8_t(in[0]), b1 = uint8_t(in[1]);
                const bool fin = b0 & 0x80;
                const int opcode = b0 & 0x0F;
                const bool masked = b1 & 0x80;
                uint64_t length = b1 & 0x7F;
                size_t at = 2;
                if (length == 126) {
                    if (available < 4) return stop();
                    length = uint64_t(uint8_t(in[2])) << 8 | uint8_t(in[3]);
                    at = 4;
                } else if (length == 127) {
                    if (available < 10) return stop();
                    length = 0;
                    for (int i = 0; i < 8; ++i) length = length << 8 | uint8_t(in[2 + i]);
                    at = 10;
                }
                const bool control = opcode >= 8;
                // Client frames must be masked with zero reserved bits; control frames must be
                // whole and at most 125 bytes; only known opcodes pass; a continuation needs an
                // open message, and a new data frame may not interrupt one.
                if (!masked || (b0 & 0x70) || length > kMaxMessage || (control && (!fin || length > 125)) ||
                    (opcode != 0 && opcode != 1 && opcode != 2 && opcode != 8 && opcode != 9 &&
                     opcode != 10) ||
                    (opcode == 0 && c.message.empty() && !c.fragmented) ||
                    ((opcode == 1 || opcode == 2) && c.fragmented)) {
                    c.closing = true;  // a protocol error ends the connection
                    // Queued output is dropped, so the connection closes without a close frame of
                    // its own.
                    c.out.clear();
                    return stop();
                }
                // Example: a 300-byte payload with a 16-bit length needs 4 + 4 + 300 = 308 bytes
                // before it is read.
                if (available < at + 4 + length) return stop();  // not all there yet
                const char* mask = in + at;
                std::string payload(in + at + 4, static_cast<size_t>(length));
                for (size_t i = 0; i < payload.size(); ++i)
                    payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
                consumed += at + 4 + static_cast<size_t>(length);
                if (opcode == 8) {
                    // Echoes just the status code (the first two bytes) and closes after that
                    // frame is sent.
                    c.out += WebSocketFrame(8, payload.substr(0, std::min<size_t>(payload.size(), 2)));
                    c.closing = true;
                    return stop();
                }
                if (opcode == 9) {
                    // A ping is answered with a pong of the same payload; pongs that arrive are
                    // ignored.
                    c.out += WebSocketFrame(10, payload);
                    continue;
                }
                if (opcode == 10) continue;
                if (c.message.size() + payload.size() > kMaxMessage) {
                    c.closing = true;
                    c.out.clear();
                    return stop();
                }
                c.message += payload;
                // Text and binary messages are gathered the same way and handed over as bytes.
                c.fragmented = !fin;
                if (!fin) continue;
                // Swapping leaves c.message empty for the next message before the lock is
                // released.
                message.swap(c.message);
            }
            // The handler runs outside the lock, so it may send on this or any connection.
            handler_->OnWebSocketMessage(self, id, message.data(), message.size());
        }
    }

    const std::string address_;
    const uint16_t port_;
    const int backlog_;
    CefRefPtr<CefServerHandler> handler_;  // server thread only (cleared at the end)
    std::thread thread_;
    int wake_[2] = {-1, -1};
    int listen_ = -1;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};

    std::mutex lock_;  // connections_, boundPort_
    std::map<int, Connection> connections_;
    int nextConnection_ = 0;
    uint16_t boundPort_ = 0;
    IMPLEMENT_REFCOUNTING(Server);
};

// Accepts or refuses one WebSocket upgrade; the first answer counts.
class UpgradeCallback : public CefCallback {
public:
    // Holds a server reference until answered, keeping the server alive while the handler decides.
    UpgradeCallback(CefRefPtr<Server> server, int connection, std::string accept)
        : server_(server), connection_(connection), accept_(std::move(accept)) {}
    void Continue() override;
    void Cancel() override;

private:
    CefRefPtr<Server> server_;
    const int connection_;
    const std::string accept_;  // worked out on the server thread
    std::atomic<bool> answered_{false};
    IMPLEMENT_REFCOUNTING(UpgradeCallback);
};

CefRefPtr<CefCallback> Server::MakeUpgradeCallback(int id, const std::string& accept) {
    return new UpgradeCallback(this, id, accept);
}

void UpgradeCallback::Continue() {
    // Only the first of Continue or Cancel acts, from any thread; later calls return without
    // effect.
    if (answered_.exchange(true)) return;
    server_->AcceptUpgrade(connection_, accept_);
    // Releasing the server here lets it be destroyed even while the callback object lives on.
    server_ = nullptr;
}

void UpgradeCallback::Cancel() {
    if (answered_.exchange(true)) return;
    server_->RefuseUpgrade(connection_);
    server_ = nullptr;
}

}  // namespace

// A null handler creates nothing; otherwise the handler first reaches the server through
// OnServerCreated, since no reference is returned here.
void CefServer::CreateServer(const CefString& address, uint16_t port, int backlog,
                             CefRefPtr<CefServerHandler> handler) {
    if (!handler) return;
    CefRefPtr<Server> server(new Server(address.ToString(), port, backlog, handler));
    server->Start();
}
