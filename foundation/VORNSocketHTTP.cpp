// The HTTP/1.1 exchange of VORNSocket: connection choice, request text, reading
// the reply through vornHTTPReplyReader, and inflating gzip bodies.
#include <poll.h>
#include <strings.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>

#include "foundation/VORNSocket.h"
#include "foundation/vornDate.h"
#include "foundation/vornHTTPReplyReader.h"
#include "foundation/vornPercent.h"
#include "foundation/vornText.h"

namespace {

constexpr int kCheckBeforeSendMs = 2000;

long long monotonicMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Scheme, TLS choice, profile and "host:port" of an endpoint URL, the scheme's
// default port added when none is given. A text without a known scheme is
// plain HTTP with no default port.
struct Endpoint {
    bool tls = false;
    int profile = 1;
    std::string rest;
};

Endpoint parseEndpoint(const std::string& url, int currentProfile) {
    Endpoint endpoint;
    endpoint.profile = currentProfile;
    endpoint.rest = url;
    const char* defaultPort = nullptr;
    if (url.compare(0, 8, "https://") == 0) {
        endpoint.tls = true;
        endpoint.profile = 1;
        endpoint.rest = url.substr(8);
        defaultPort = ":443";
    } else if (url.compare(0, 7, "http://") == 0) {
        endpoint.rest = url.substr(7);
        defaultPort = ":80";
    } else if (url.size() > 9 && url.compare(0, 5, "https") == 0 && url[5] >= '0' && url[5] <= '5' &&
               url.compare(6, 3, "://") == 0) {
        endpoint.tls = true;
        endpoint.profile = url[5] - '0';
        endpoint.rest = url.substr(9);
        defaultPort = ":443";
    }
    if (defaultPort && endpoint.rest.find(':') == std::string::npos) endpoint.rest += defaultPort;
    return endpoint;
}

const char* schemeOfProfile(int profile) {
    static const char* const kSchemes[] = {"https0://", "https://",  "https2://",
                                           "https3://", "https4://", "https5://"};
    return profile >= 0 && profile <= 5 ? kSchemes[profile] : "https://";
}

// A request target may not break the request line: control characters, blanks
// and bytes from 0x7f up are percent-encoded.
std::string safeTarget(const std::string& text) {
    return vornPercentEncode(text, vornPercentRules::kRequestTarget);
}

// The header block as complete lines: every line ends in CR LF, no line is empty
// (which would end the header early), and a lone CR or LF inside a line becomes a
// blank, so no text can add a header line or begin the body.
std::string safeHeaderBlock(const std::string& block) {
    std::string out;
    out.reserve(block.size() + 2);
    std::string line;
    auto flush = [&] {
        if (Trim(line, true).empty()) {
            line.clear();
            return;
        }
        out += line;
        out += "\r\n";
        line.clear();
    };
    for (size_t i = 0; i < block.size(); ++i) {
        const char c = block[i];
        if (c == '\r' && i + 1 < block.size() && block[i + 1] == '\n') {
            flush();
            ++i;
        } else if (c == '\r' || c == '\n') {
            line += ' ';
        } else {
            line += c;
        }
    }
    flush();
    return out;
}

}  // namespace

std::string VORNSocket::endpointUrl(bool tls) const {
    return std::string(tls ? schemeOfProfile(tlsProfile) : "") + host + ":" + AsString(port, 10);
}

std::string VORNSocket::endpointKeyOf(const std::string& url) {
    if (url.empty()) return std::string();
    const Endpoint endpoint = parseEndpoint(url, 1);
    return (endpoint.tls ? std::string(schemeOfProfile(endpoint.profile)) : std::string()) + endpoint.rest;
}

std::string VORNSocket::endpointKey() const {
    return fd == -1 ? std::string() : endpointUrl(useTLS);
}

void VORNSocket::checkBeforeSending() {
    errno = 0;
    short revents = 0;
    pollfd entry{fd, POLLOUT, 0};
    const int ready = ::poll(&entry, 1, kCheckBeforeSendMs);
    revents = entry.revents;
    if (ready > 0 && (revents & (POLLERR | POLLHUP | POLLNVAL))) {
        const bool tls = useTLS;
        const std::string target = endpointUrl(tls);
        closeSocket(true);
        *this = target;
    }
}

std::string VORNSocket::httpPostQuery(std::string url, std::string path, std::string& body,
                                      std::string headers) {
    return httpQuery(std::move(url), std::move(path), body, std::move(headers), "POST");
}

std::string VORNSocket::httpQuery(std::string url, std::string path, std::string& query, std::string headers,
                                  std::string method) {
    const bool isGet = strcasecmp(method.c_str(), "GET") == 0;
    const std::string target = safeTarget(path.empty() ? std::string("/") : path);
    return exchange(std::move(url), method, false, [&] {
        if (isGet) {
            std::string request = "GET " + target;
            if (!query.empty()) request += "?" + safeTarget(query);
            return request + " HTTP/1.1\r\nHost: " + host + "\r\n" + safeHeaderBlock(headers) + "\r\n";
        }
        return "POST " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + safeHeaderBlock(headers) + "\r\n" +
               query;
    });
}

bool VORNSocket::isMethodToken(const std::string& method) {
    if (method.empty()) return false;
    for (const char c : method) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
        if (!ok) return false;
    }
    return true;
}

std::string VORNSocket::httpRequest(std::string url, const std::string& method, const std::string& target,
                                    const std::string& headers, const std::string& body) {
    if (!isMethodToken(method)) {
        httpStatus = -2;
        requestWasWritten = false;
        closedUnanswered = false;
        hostUnknown = false;
        replyFaultKind = vornHTTPReplyReader::NO_FAULT;
        lastError = EINVAL;
        errorString = "The request method is not a valid HTTP token.";
        return std::string();
    }
    const std::string line = method + " " + safeTarget(target.empty() ? std::string("/") : target);
    return exchange(std::move(url), method, true, [&] {
        // The port is part of the host's name on the request unless it is the scheme's own.
        const bool defaultPort = port == (useTLS ? 443 : 80);
        const std::string hostName = defaultPort ? host : host + ":" + AsString(port, 10);
        return line + " HTTP/1.1\r\nHost: " + hostName + "\r\n" + safeHeaderBlock(headers) + "\r\n" + body;
    });
}

std::string VORNSocket::exchange(std::string url, const std::string& method, bool browserReading,
                                 const std::function<std::string()>& compose) {
    httpStatus = 0;
    receivedBodyBytes = 0;
    inflatedData.reset();
    inflatedCapacity = 0;
    inflatedLength = 0;
    requestWasWritten = false;
    closedUnanswered = false;
    hostUnknown = false;
    replyFaultKind = vornHTTPReplyReader::NO_FAULT;
    // An error left from an earlier exchange does not stop this one from reading.
    lastError = 0;
    // The whole exchange (connecting, handshake, sending, every read) shares one time-out.
    struct Deadline {
        long long& at;
        Deadline(long long& field, int ms) : at(field) {
            at = monotonicMs() + (ms > 0 ? ms : gTimeout * 1000);
        }
        ~Deadline() { at = 0; }
    } deadline(exchangeDeadlineMs, timeoutMs);

    if (url.empty()) {
        if (host.empty()) {
            errorString = "HTTP Host not specified";
            httpStatus = -1;
            return std::string();
        }
        if (fd != -1) checkBeforeSending();
    } else {
        const Endpoint endpoint = parseEndpoint(url, tlsProfile);
        const bool tls = endpoint.tls;
        const int profile = endpoint.profile;
        const std::string& rest = endpoint.rest;
        tlsProfile = profile;
        const bool reuse =
            checkConnectionIsValid() && fd != -1 && rest == host + ":" + AsString(port, 10) && useTLS == tls;
        if (reuse) {
            checkBeforeSending();
        } else {
            *this = (tls ? std::string(schemeOfProfile(profile)) : std::string()) + rest;
        }
    }

    // A kept connection's kernel time-outs are the ones of its last exchange.
    if (fd != -1 && useTLS) applyIoTimeouts();

    const std::string request = compose();
    const uint64_t writtenBefore = bytesWritten;
    const bool sent = send(request.data(), int(request.size()));
    requestWasWritten = bytesWritten != writtenBefore;
    if (!sent) {
        const std::string reason = lastError != 0 ? errorString : std::string();
        if (lastError == 0) lastError = ENOTCONN;
        errorString = "HTTP " + method + " failed" + (reason.empty() ? std::string() : ": " + reason);
        httpStatus = -2;
        return std::string();
    }

    vornHTTPReplyReader reader(maxReplyBytes);
    if (browserReading) {
        reader.readUnframedToClose();
        if (strcasecmp(method.c_str(), "HEAD") == 0) reader.expectNoBody();
    }
    // However the exchange ends, the reader's verdict on the reply stays readable.
    struct FaultNote {
        const vornHTTPReplyReader& reader;
        vornHTTPReplyReader::Fault& kept;
        ~FaultNote() { kept = reader.fault(); }
    } faultNote{reader, replyFaultKind};
    const std::string errorBefore = errorString;
    std::string piece;
    while (fd != -1 && lastError == 0 && waitBudgetMs() > 0) {
        *this >> piece;
        if (piece.empty()) continue;
        if (reader.feed(piece.data(), piece.size()) != vornHTTPReplyReader::NEED_MORE) break;
    }

    httpStatus = reader.status();
    if (reader.headerComplete()) {
        responseHeaders = reader.headerBlock();
        std::string date;
        serverTime = reader.headerValue("Date", date) ? AsTime_tFromHttpDate(date.c_str()) : time(nullptr);
    }

    vornHTTPReplyReader::State state = reader.state();
    if (state == vornHTTPReplyReader::NEED_MORE) {
        // Ended by the peer (not by the time-out, which leaves fd open) before any reply byte.
        closedUnanswered = !reader.receivedAny() && (peerClosed || (fd == -1 && lastError != ETIMEDOUT));
        if (peerClosed) {
            state = reader.closed();
            if (state == vornHTTPReplyReader::COMPLETE) {
                // The close was the end of a reply framed by it.
                lastError = 0;
                errorString = errorBefore;
            } else {
                errorString = reader.error();
                return std::string();
            }
        } else if (fd != -1) {
            // The time-out ran out: a late reply must not be taken for the next one's.
            closeSocket(true);
            lastError = ETIMEDOUT;
            errorString = reader.receivedAny() ? "The reply did not arrive in full within the time-out."
                                               : "No reply arrived within the time-out.";
            return std::string();
        } else {
            return std::string();  // the read failed; its error stands
        }
    }
    if (state == vornHTTPReplyReader::FAILED) {
        closeSocket(true);
        lastError = reader.failedOnSize() ? EMSGSIZE : EPROTO;
        errorString = reader.error();
        return std::string();
    }
    if (state == vornHTTPReplyReader::UNFRAMED) {
        closeSocket(true);
        errorString = reader.error();
        return std::string();
    }

    if (!reader.reusable()) closeSocket(true);
    std::string body = reader.takeBody();
    receivedBodyBytes = body.size();
    if (!reader.gzip() || body.empty()) return body;

    std::string inflated;
    std::string problem;
    if (!vornInflate(body, maxReplyBytes, inflated, problem)) {
        closeSocket(true);
        lastError = EBADMSG;
        errorString = problem;
        return std::string();
    }
    const size_t capacity = inflated.size() + 1;
    inflatedData.reset(new (std::nothrow) unsigned char[capacity]);
    if (!inflatedData) {
        std::fputs("bad_alloc caught: std::bad_alloc\n", stderr);
        lastError = ENOMEM;
        errorString = "No memory for the inflated reply.";
        return std::string();
    }
    std::memcpy(inflatedData.get(), inflated.data(), inflated.size());
    inflatedData[inflated.size()] = 0;
    inflatedCapacity = uint32_t(capacity);
    inflatedLength = uint32_t(inflated.size());
    return std::string();
}
