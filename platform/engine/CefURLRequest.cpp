#include "platform/engine/CefURLRequest.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/engine/CefParser.h"
#include "platform/engine/CefTask.h"

struct CefURLRequest::Fetched {
    cef_errorcode_t error = ERR_NONE;
    int status = 0;
    std::string statusText;
    std::string mimeType;
    std::string charset;
    CefResponse::HeaderMap headers;
    std::string body;
};

namespace {

constexpr int kTimeoutMs = 10000;
constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kMaxBody = size_t(32) << 20;
constexpr size_t kChunk = 64 * 1024;

std::mutex& responderLock() {
    static std::mutex* lock = new std::mutex();
    return *lock;
}
CefURLRequest::Responder& responder() {
    static CefURLRequest::Responder* instance = new CefURLRequest::Responder();
    return *instance;
}

int RemainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Trim(const std::string& text) {
    size_t a = 0, b = text.size();
    while (a < b && (text[a] == ' ' || text[a] == '\t')) ++a;
    while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
    return text.substr(a, b - a);
}

// A connected socket to host:port, or -1 with `error` set.
int Connect(const std::string& host, const std::string& port, std::chrono::steady_clock::time_point deadline,
            cef_errorcode_t& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) {
        error = ERR_NAME_NOT_RESOLVED;
        return -1;
    }
    error = ERR_CONNECTION_FAILED;
    int fd = -1;
    for (addrinfo* at = found; at; at = at->ai_next) {
        fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, at->ai_protocol);
        if (fd < 0) continue;
        int rc = connect(fd, at->ai_addr, at->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            rc = poll(&p, 1, RemainingMs(deadline));
            if (rc == 0) {
                error = ERR_TIMED_OUT;
                rc = -1;
            } else if (rc > 0) {
                int soError = 0;
                socklen_t len = sizeof soError;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
                rc = soError == 0 ? 0 : -1;
                if (soError == ECONNREFUSED) error = ERR_CONNECTION_REFUSED;
            }
        } else if (rc != 0 && errno == ECONNREFUSED) {
            error = ERR_CONNECTION_REFUSED;
        }
        if (rc == 0) break;
        close(fd);
        fd = -1;
    }
    freeaddrinfo(found);
    return fd;
}

bool SendAll(int fd, const std::string& bytes, std::chrono::steady_clock::time_point deadline) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, RemainingMs(deadline)) <= 0) return false;
    }
    return true;
}

// Decodes a chunked body; false when it is malformed.
bool Unchunk(const std::string& in, std::string& out, bool& complete) {
    size_t at = 0;
    complete = false;
    for (;;) {
        const size_t lineEnd = in.find("\r\n", at);
        if (lineEnd == std::string::npos) return true;  // incomplete
        const std::string sizeText = in.substr(at, lineEnd - at);
        char* end = nullptr;
        const unsigned long long size = std::strtoull(sizeText.c_str(), &end, 16);
        if (end == sizeText.c_str() || size > kMaxBody) return false;
        at = lineEnd + 2;
        if (size == 0) {
            complete = true;
            return true;
        }
        if (in.size() - at < size + 2) return true;  // incomplete
        out.append(in, at, static_cast<size_t>(size));
        if (out.size() > kMaxBody) return false;
        at += static_cast<size_t>(size) + 2;
    }
}

// Fetches an http URL; the result carries a network error or the response.
void FetchHttp(CefRefPtr<CefRequest> request, const CefURLParts& parts, CefURLRequest::Fetched& out) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    const std::string host = parts.host.ToString();
    const std::string port = parts.port.empty() ? "80" : parts.port.ToString();
    cef_errorcode_t error = ERR_NONE;
    const int fd = Connect(host[0] == '[' ? host.substr(1, host.size() - 2) : host, port, deadline, error);
    if (fd < 0) {
        out.error = error;
        return;
    }
    std::string body;
    if (CefRefPtr<CefPostData> post = request->GetPostData()) {
        CefPostData::ElementVector elements;
        post->GetElements(elements);
        for (auto& element : elements) {
            if (element->GetType() != PDE_TYPE_BYTES) continue;
            std::string bytes(element->GetBytesCount(), '\0');
            element->GetBytes(bytes.size(), bytes.empty() ? nullptr : &bytes[0]);
            body += bytes;
        }
    }
    std::string target = parts.path.ToString();
    if (!parts.query.empty()) target += "?" + parts.query.ToString();
    std::string head = request->GetMethod().ToString() + " " + target + " HTTP/1.1\r\nHost: " + host +
                       (parts.port.empty() ? "" : ":" + port) + "\r\nConnection: close\r\n";
    CefRequest::HeaderMap headers;
    request->GetHeaderMap(headers);
    for (const auto& header : headers) {
        const std::string name = Lower(header.first.ToString());
        if (name == "host" || name == "connection" || name == "content-length") continue;
        // Header text with line breaks would add headers of its own.
        if (header.first.ToString().find_first_of("\r\n:") != std::string::npos ||
            header.second.ToString().find_first_of("\r\n") != std::string::npos)
            continue;
        head += header.first.ToString() + ": " + header.second.ToString() + "\r\n";
    }
    if (!body.empty() || request->GetMethod().ToString() == "POST")
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    head += "\r\n";
    if (!SendAll(fd, head + body, deadline)) {
        close(fd);
        out.error = ERR_CONNECTION_RESET;
        return;
    }

    std::string received;
    size_t headEnd = std::string::npos;
    long long contentLength = -1;
    bool chunked = false;
    bool closed = false;
    char buffer[16384];
    for (;;) {
        if (headEnd == std::string::npos) {
            headEnd = received.find("\r\n\r\n");
            if (headEnd == std::string::npos && received.size() > kMaxHead) {
                out.error = ERR_RESPONSE_HEADERS_TOO_BIG;
                break;
            }
            if (headEnd != std::string::npos) {
                // Status line and headers.
                const std::string headText = received.substr(0, headEnd);
                const size_t lineEnd = headText.find("\r\n");
                const std::string statusLine = headText.substr(0, lineEnd);
                if (statusLine.compare(0, 5, "HTTP/") != 0 || statusLine.size() < 12) {
                    out.error = ERR_INVALID_RESPONSE;
                    break;
                }
                out.status = std::atoi(statusLine.c_str() + 9);
                out.statusText = statusLine.size() > 13 ? statusLine.substr(13) : "";
                size_t at = lineEnd == std::string::npos ? headText.size() : lineEnd + 2;
                while (at < headText.size()) {
                    size_t end = headText.find("\r\n", at);
                    if (end == std::string::npos) end = headText.size();
                    const std::string line = headText.substr(at, end - at);
                    at = end + 2;
                    const size_t colon = line.find(':');
                    if (colon == std::string::npos) continue;
                    const std::string name = Trim(line.substr(0, colon));
                    const std::string value = Trim(line.substr(colon + 1));
                    out.headers.emplace(name, value);
                    const std::string lower = Lower(name);
                    if (lower == "content-length") contentLength = std::atoll(value.c_str());
                    if (lower == "transfer-encoding" && Lower(value).find("chunked") != std::string::npos)
                        chunked = true;
                    if (lower == "content-type") {
                        const size_t semi = value.find(';');
                        out.mimeType = Trim(value.substr(0, semi));
                        const size_t cs = Lower(value).find("charset=");
                        if (cs != std::string::npos) out.charset = Trim(value.substr(cs + 8));
                    }
                }
                if (contentLength > static_cast<long long>(kMaxBody)) {
                    out.error = ERR_FILE_TOO_BIG;
                    break;
                }
                received.erase(0, headEnd + 4);
            }
        }
        if (headEnd != std::string::npos) {
            if (chunked) {
                std::string decoded;
                bool complete = false;
                if (!Unchunk(received, decoded, complete)) {
                    out.error = ERR_INVALID_CHUNKED_ENCODING;
                    break;
                }
                if (complete) {
                    out.body = decoded;
                    break;
                }
            } else if (contentLength >= 0 && received.size() >= static_cast<size_t>(contentLength)) {
                out.body = received.substr(0, static_cast<size_t>(contentLength));
                break;
            }
            if (received.size() > kMaxBody + kMaxHead) {
                out.error = ERR_FILE_TOO_BIG;
                break;
            }
        }
        if (closed) {
            if (headEnd == std::string::npos) {
                out.error = received.empty() ? ERR_EMPTY_RESPONSE : ERR_INVALID_RESPONSE;
            } else if (chunked || (contentLength >= 0)) {
                out.error = ERR_CONNECTION_CLOSED;  // cut short
            } else {
                out.body = received;
            }
            break;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, RemainingMs(deadline));
        if (ready <= 0) {
            out.error = ERR_TIMED_OUT;
            break;
        }
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            received.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            closed = true;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            out.error = ERR_CONNECTION_RESET;
            break;
        }
    }
    close(fd);
}

}  // namespace

CefURLRequest::CefURLRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefURLRequestClient> client)
    : request_(request), client_(client) {}

CefRefPtr<CefURLRequest> CefURLRequest::Create(CefRefPtr<CefRequest> request,
                                               CefRefPtr<CefURLRequestClient> client,
                                               CefRefPtr<CefRequestContext> request_context) {
    (void)request_context;
    if (!request || !client) return nullptr;
    CefRefPtr<CefURLRequest> made(new CefURLRequest(request, client));
    CefPostTask(TID_UI, CefCreateClosureTask([made] { made->Begin(); }));
    return made;
}

void CefURLRequest::SetResponder(Responder responder_function) {
    std::lock_guard<std::mutex> guard(responderLock());
    responder() = std::move(responder_function);
}

CefRefPtr<CefURLRequestClient> CefURLRequest::GetClient() {
    std::lock_guard<std::mutex> guard(lock_);
    return client_;
}

cef_urlrequest_status_t CefURLRequest::GetRequestStatus() {
    std::lock_guard<std::mutex> guard(lock_);
    return status_;
}

cef_errorcode_t CefURLRequest::GetRequestError() {
    std::lock_guard<std::mutex> guard(lock_);
    return error_;
}

CefRefPtr<CefResponse> CefURLRequest::GetResponse() {
    std::lock_guard<std::mutex> guard(lock_);
    return response_;
}

void CefURLRequest::Begin() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (status_ != UR_IO_PENDING) return;  // cancelled before it started
    }
    Responder answer;
    {
        std::lock_guard<std::mutex> guard(responderLock());
        answer = responder();
    }
    auto fetched = std::make_shared<Fetched>();
    CefURLRequestAnswer given;
    if (answer && answer(request_, given)) {
        fetched->error = given.error;
        fetched->status = given.status;
        fetched->statusText = given.status_text;
        fetched->mimeType = given.mime_type;
        fetched->headers = given.headers;
        fetched->body = given.body;
        Deliver(fetched);
        return;
    }
    CefURLParts parts;
    if (!CefParseURL(request_->GetURL(), parts)) {
        fetched->error = ERR_INVALID_URL;
        Deliver(fetched);
        return;
    }
    if (parts.scheme.ToString() != "http") {
        fetched->error = ERR_DISALLOWED_URL_SCHEME;
        Deliver(fetched);
        return;
    }
    CefRefPtr<CefURLRequest> self(this);
    std::thread([self, parts, fetched] {
        FetchHttp(self->request_, parts, *fetched);
        CefPostTask(TID_UI, CefCreateClosureTask([self, fetched] { self->Deliver(fetched); }));
    }).detach();
}

void CefURLRequest::Deliver(const std::shared_ptr<Fetched>& fetched) {
    CefRefPtr<CefURLRequestClient> client;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (reported_ || status_ != UR_IO_PENDING) return;  // a cancel reports itself
        client = client_;
        if (fetched->error == ERR_NONE) {
            CefRefPtr<CefResponse> response = CefResponse::Create();
            response->SetStatus(fetched->status);
            response->SetStatusText(fetched->statusText);
            response->SetMimeType(fetched->mimeType);
            response->SetCharset(fetched->charset);
            response->SetHeaderMap(fetched->headers);
            response_ = response;
        }
    }
    CefRefPtr<CefURLRequest> self(this);
    if (fetched->error == ERR_NONE) {
        const int64_t total = static_cast<int64_t>(fetched->body.size());
        for (size_t at = 0; at < fetched->body.size(); at += kChunk) {
            const size_t size = std::min(kChunk, fetched->body.size() - at);
            client->OnDownloadData(self, fetched->body.data() + at, size);
            client->OnDownloadProgress(self, static_cast<int64_t>(at + size), total);
            if (GetRequestStatus() != UR_IO_PENDING) return;  // cancelled from a callback
        }
        Complete(UR_SUCCESS, ERR_NONE);
    } else {
        Complete(UR_FAILED, fetched->error);
    }
}

void CefURLRequest::Complete(cef_urlrequest_status_t status, cef_errorcode_t error) {
    CefRefPtr<CefURLRequestClient> client;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (reported_) return;
        reported_ = true;
        status_ = status;
        error_ = error;
        client.swap(client_);
    }
    if (client) client->OnRequestComplete(this);
}

void CefURLRequest::Cancel() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (reported_ || status_ != UR_IO_PENDING) return;
        status_ = UR_CANCELED;
        error_ = ERR_ABORTED;
    }
    CefRefPtr<CefURLRequest> self(this);
    CefPostTask(TID_UI, CefCreateClosureTask([self] { self->Complete(UR_CANCELED, ERR_ABORTED); }));
}
