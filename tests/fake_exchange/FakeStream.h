// Test helper: the fake exchange's stream interface (stream_server.py), steered
// through the fake's control routes (endpoints/stream.py) over plain HTTP.
//
// start() opens the TLS stream listener of a running FakeExchange (its
// certificate comes from the same throwaway CA, so QLN_CA_FILE covers both).
// The helper then scripts answers for stages of the protocol, sets what the
// subscription images hold, pushes lines to connected clients, drops
// connections, waits for what the clients sent, and reads back every line
// received. The control requests go to a listener of their own ("stream-control")
// so that they stay apart from the REST requests a test looks at.
//
// Threads: one object is driven by one thread at a time.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "fake_exchange/FakeExchange.h"
#include "foundation/vornText.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"

// One line the fake's stream interface received, and the connection it came on.
struct FakeStreamLine {
    int connection = 0;
    std::string line;
};

class FakeStream {
public:
    explicit FakeStream(FakeExchange& exchange) : exchange(exchange) {}
    FakeStream(const FakeStream&) = delete;
    FakeStream& operator=(const FakeStream&) = delete;

    // Opens the stream listener (once per fake exchange); false when it failed.
    bool start(std::string* error = nullptr) {
        controlPort = exchange.port("stream-control");
        if (controlPort <= 0) controlPort = exchange.listen("stream-control", "plain");
        std::string reply;
        if (controlPort <= 0 ||
            !call("/_stream/listen", "{\"workdir\": " + quote(exchange.workDir()) + "}", &reply)) {
            if (error) *error = "the stream listener did not start: " + reply;
            return false;
        }
        vornXMLDoc document;
        document.parseJSONFromCString(reply.c_str(), 0);
        int number = 0;
        if (document.root) document.root->find("port")->getValue(number);
        listenPort = number;
        if (listenPort <= 0 && error) *error = "no port in " + reply;
        return listenPort > 0;
    }

    int port() const { return listenPort; }
    // The stream endpoint as the client's QLN_STREAM_URL names it.
    std::string url() const { return "https://localhost:" + std::to_string(listenPort); }

    // Drops every connection and forgets settings, scripts and received lines.
    bool reset() { return call("/_stream/reset", "{}"); }
    // {"heartbeats" (bool, or by kind), "heartbeat_ms", "segment_size", "market_images", "order_image",
    //  "accept_sessions", "market_status", "max_connections", "subscription_limit"}
    bool configure(const std::string& json) { return call("/_stream/configure", json); }
    // {"on": "connect" | op, "action", "reply", "raw", "delay_ms", "times"}
    bool script(const std::string& json) { return call("/_stream/script", json); }
    // A control body for /_stream/push; returns how many connections it reached.
    int push(const std::string& json) { return number("/_stream/push", json, "reached"); }
    // Each text of `lines` is one line (CR LF added); `to` "market", "order", "all" or "newest".
    int pushLines(const std::string& to, const std::vector<std::string>& lines, bool together = false) {
        std::string body =
            "{\"to\": " + quote(to) + ", \"together\": " + (together ? "true" : "false") + ", \"lines\": [";
        for (size_t i = 0; i < lines.size(); ++i) body += (i ? ", " : "") + quote(lines[i]);
        return push(body + "]}");
    }
    // Exact bytes, no CR LF added; with `splitAt` > 0 in two writes `pauseMs` apart.
    int pushRaw(const std::string& to, const std::string& bytes, int splitAt = 0, int pauseMs = 0) {
        return push("{\"to\": " + quote(to) + ", \"raw_b64\": " + quote(vornToBase64(bytes)) +
                    ", \"split_at\": " + std::to_string(splitAt) +
                    ", \"pause_ms\": " + std::to_string(pauseMs) + "}");
    }
    // Ends connections: a close, or with `reset` an abort.
    int drop(const std::string& to, bool reset = false) {
        return number("/_stream/drop",
                      "{\"to\": " + quote(to) + ", \"reset\": " + (reset ? "true" : "false") + "}",
                      "dropped");
    }
    // Waits until `count` lines with that "op" have arrived; returns how many have.
    int waitForOp(const std::string& op, int count, int timeoutMs = 10000) {
        return number("/_stream/wait",
                      "{\"what\": \"op\", \"op\": " + quote(op) + ", \"count\": " + std::to_string(count) +
                          ", \"timeout_ms\": " + std::to_string(timeoutMs) + "}",
                      "count");
    }
    // Waits for `count` accepted connections (ever), or open ones subscribed to `kind`.
    int waitForConnections(int count, int timeoutMs = 10000) {
        return number("/_stream/wait",
                      "{\"what\": \"connections\", \"count\": " + std::to_string(count) +
                          ", \"timeout_ms\": " + std::to_string(timeoutMs) + "}",
                      "count");
    }
    int waitForSubscribed(const std::string& kind, int count, int timeoutMs = 10000) {
        return number("/_stream/wait",
                      "{\"what\": \"subscribed\", \"kind\": " + quote(kind) + ", \"count\": " +
                          std::to_string(count) + ", \"timeout_ms\": " + std::to_string(timeoutMs) + "}",
                      "count");
    }

    // Every line received, in order of arrival.
    std::vector<FakeStreamLine> received() {
        std::vector<FakeStreamLine> lines;
        std::string reply;
        if (!call("/_stream/received", "{}", &reply)) return lines;
        vornXMLDoc document;
        document.parseJSONFromCString(reply.c_str(), 0);
        if (!document.root) return lines;
        for (vornXMLNodeIterator it(document.root); it.cell; it++) {
            if (it.first().compare("lines") != 0) continue;
            FakeStreamLine line;
            it.second()->find("connection")->getValue(line.connection);
            it.second()->find("line")->getValue(line.line);
            lines.push_back(line);
        }
        return lines;
    }
    // The received lines whose "op" member is `op` (found by text, as sent).
    std::vector<FakeStreamLine> receivedOp(const std::string& op) {
        std::vector<FakeStreamLine> found;
        for (FakeStreamLine& line : received()) {
            if (line.line.find("\"op\":\"" + op + "\"") != std::string::npos) found.push_back(line);
        }
        return found;
    }

    // A JSON string literal of `text`.
    static std::string quote(const std::string& text) { return "\"" + vornJSONEscape(text) + "\""; }

private:
    int number(const std::string& path, const std::string& body, const char* key) {
        std::string reply;
        if (!call(path, body, &reply)) return -1;
        vornXMLDoc document;
        document.parseJSONFromCString(reply.c_str(), 0);
        int value = -1;
        if (!document.root || !document.root->find(key)->getValue(value)) return -1;
        return value;
    }

    // One POST to the control listener; true for a 200 reply. `reply` gets the body.
    bool call(const std::string& path, const std::string& body, std::string* reply = nullptr) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(controlPort));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        const std::string request = "POST " + path +
                                    " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n" +
                                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        for (size_t done = 0; ok && done < request.size();) {
            const ssize_t n = ::send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0;
            if (ok) done += size_t(n);
        }
        std::string data;
        size_t bodyStart = std::string::npos;
        size_t length = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (ok) {
            if (bodyStart == std::string::npos) {
                const size_t end = data.find("\r\n\r\n");
                if (end != std::string::npos) {
                    bodyStart = end + 4;
                    const size_t at = data.find("Content-Length: ");
                    length = at == std::string::npos
                                 ? 0
                                 : size_t(std::strtoul(data.c_str() + at + 16, nullptr, 10));
                }
            }
            if (bodyStart != std::string::npos && data.size() >= bodyStart + length) break;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd entry{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&entry, 1, int(left.count())) <= 0) {
                ok = false;
                break;
            }
            char chunk[65536];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = false;
                break;
            }
            data.append(chunk, size_t(n));
        }
        ::close(fd);
        if (!ok) return false;
        if (reply) *reply = data.substr(bodyStart, length);
        return data.compare(0, 12, "HTTP/1.1 200") == 0;
    }

    FakeExchange& exchange;
    int controlPort = -1;
    int listenPort = -1;
};
