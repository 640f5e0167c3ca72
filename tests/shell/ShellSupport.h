// Test helpers of the shell: command lines from argument lists, a scoped
// environment variable, temporary folders, free loopback ports, and a minimal
// HTTP/1.1 client for the loopback gateway.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/engine/CefCommandLine.h"

namespace shell_test {

inline CefRefPtr<CefCommandLine> commandLine(std::vector<std::string> switches) {
    std::vector<const char*> argv = {"quillon"};
    for (const std::string& entry : switches) argv.push_back(entry.c_str());
    CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
    line->InitFromArgv(static_cast<int>(argv.size()), argv.data());
    return line;
}

// Sets (or with a null value unsets) a variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

inline std::string tempFolder() {
    char pattern[] = "/tmp/qln-shell-XXXXXX";
    const char* made = mkdtemp(pattern);
    return made ? made : "/tmp";
}

inline bool isFolder(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A port that was free a moment ago.
inline int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// A connected socket to 127.0.0.1:port, or -1. A `receiveBuffer` above 0 sets
// the socket's receive buffer first (a client slow to take an answer).
inline int connectTo(int port, int receiveBuffer = 0) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// True when the whole text was sent (false when the peer reset the connection).
inline bool sendText(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t count = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (count <= 0) return false;
        sent += static_cast<size_t>(count);
    }
    return true;
}

// What the server sends until `enough` says the bytes so far suffice, it
// closes, or `timeoutMs` passes.
template <typename Enough>
std::string readUntil(int fd, int timeoutMs, Enough enough) {
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[8192];
    while (!enough(received)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) break;
        pollfd watched = {fd, POLLIN, 0};
        if (poll(&watched, 1, static_cast<int>(left)) <= 0) break;
        const ssize_t count = recv(fd, buffer, sizeof(buffer), 0);
        if (count <= 0) break;
        received.append(buffer, static_cast<size_t>(count));
    }
    return received;
}

// Everything the server sends until it closes (or `timeoutMs` passes).
inline std::string readAll(int fd, int timeoutMs = 5000) {
    return readUntil(fd, timeoutMs, [](const std::string&) { return false; });
}

// One response: its head and Content-Length bytes of body (none after a HEAD
// request), or what came before the server closed or `timeoutMs` passed. The
// connection may stay open (keep-alive).
inline std::string readResponse(int fd, bool headRequest = false, int timeoutMs = 5000) {
    return readUntil(fd, timeoutMs, [headRequest](const std::string& received) {
        const size_t end = received.find("\r\n\r\n");
        if (end == std::string::npos) return false;
        const size_t at = received.find("\r\nContent-Length: ");
        const size_t length =
            headRequest || at == std::string::npos || at > end ? 0 : std::strtoul(received.c_str() + at + 18, nullptr, 10);
        return received.size() >= end + 4 + length;
    });
}

// Sends raw request bytes on a new connection and returns the raw response.
inline std::string roundTrip(int port, const std::string& request, int timeoutMs = 5000) {
    const int fd = connectTo(port);
    if (fd < 0) return std::string();
    sendText(fd, request);
    std::string response = readResponse(fd, request.compare(0, 5, "HEAD ") == 0, timeoutMs);
    close(fd);
    return response;
}

struct Response {
    int status = 0;
    std::string head;  // status line and headers
    std::string body;
    std::string header(const std::string& name) const {
        const std::string key = "\r\n" + name + ": ";
        const size_t at = head.find(key);
        if (at == std::string::npos) return std::string();
        const size_t start = at + key.size();
        return head.substr(start, head.find("\r\n", start) - start);
    }
};

inline Response parse(const std::string& raw) {
    Response response;
    const size_t end = raw.find("\r\n\r\n");
    if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return response;
    response.status = std::atoi(raw.c_str() + 9);
    response.head = raw.substr(0, end + 2);
    response.body = raw.substr(end + 4);
    return response;
}

// The port of an authority "name:port".
inline int portOf(const std::string& authority) {
    return std::atoi(authority.c_str() + authority.rfind(':') + 1);
}

// A GET request for the gateway at `authority` ("name:port", its Host header).
inline std::string get(const std::string& authority, const std::string& path,
                       const std::string& extraHeaders = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: " + authority + "\r\n" + extraHeaders + "\r\n";
}

inline Response fetch(const std::string& authority, const std::string& path, const std::string& extraHeaders = "") {
    return parse(roundTrip(portOf(authority), get(authority, path, extraHeaders)));
}

// The authority ("name:port") of an address "http://name:port/...".
inline std::string authorityOf(const std::string& url) {
    const std::string scheme = "http://";
    if (url.compare(0, scheme.size(), scheme) != 0) return std::string();
    return url.substr(scheme.size(), url.find('/', scheme.size()) - scheme.size());
}

// The session cookie ("name=value") that the gateway gives for its page address
// with the run's key ("http://<name>:<port>/...?qln_key=..."); empty when it
// gives none.
inline std::string sessionCookie(const std::string& pageUrl) {
    const std::string authority = authorityOf(pageUrl);
    const size_t path = pageUrl.find('/', std::string("http://").size());
    if (authority.empty() || path == std::string::npos) return std::string();
    const Response traded = fetch(authority, pageUrl.substr(path));
    const std::string cookie = traded.header("Set-Cookie");
    return cookie.substr(0, cookie.find(';'));
}

}  // namespace shell_test
