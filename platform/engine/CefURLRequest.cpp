/*
 * Runs each CefURLRequest along one path on the UI thread. Create posts Begin. Begin asks the test
 * responder first; otherwise it checks the URL and method and fetches on a detached thread.
 * Deliver then reports the body and progress, and Complete reports the end at most once. lock_
 * guards the status, error, response, client and reported_ flag, and every client call is made
 * outside it so callbacks can call back into the request. A Fetched record carries the outcome
 * from whichever path made it to Deliver, and Cancel is ordered against delivery through the
 * status and reported_ checks.
 */
#include "platform/engine/CefURLRequest.h"

#include <algorithm>
#include <thread>

#include "foundation/VORNSocket.h"
#include "foundation/vornHTTPReplyReader.h"
#include "foundation/vornText.h"
#include "platform/engine/CefParser.h"
#include "platform/engine/CefTask.h"
#include "platform/engine/CefTransportError.h"

// An error other than ERR_NONE means the other fields are ignored; the record is shared through a
// shared_ptr between the fetching thread and the UI task that delivers it.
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
// 32 << 20 = 33554432 bytes, the largest reply the transport is told to accept.
constexpr size_t kMaxReplyBody = size_t(32) << 20;
// Slice size for OnDownloadData: a 150000-byte body arrives as 65536, 65536 and 18928 bytes.
constexpr size_t kChunk = 64 * 1024;

// Both are heap-allocated and never destroyed; the responder is read or replaced only while
// responderLock is held.
std::mutex& responderLock() {
    static std::mutex* lock = new std::mutex();
    return *lock;
}
CefURLRequest::Responder& responder() {
    static CefURLRequest::Responder* instance = new CefURLRequest::Responder();
    return *instance;
}

// The request's header lines for the transport: its own "Host", "Connection" and
// "Content-Length" are set here, and a name or value with a line break (which
// would add lines of its own) or a name with a colon is dropped.
std::string HeaderLines(CefRefPtr<CefRequest> request, const std::string& body) {
    // The request's own Connection value is skipped below, so every fetch asks for a connection
    // closed after the reply.
    std::string lines = "Connection: close\r\n";
    CefRequest::HeaderMap headers;
    request->GetHeaderMap(headers);
    for (const auto& header : headers) {
        const std::string name = header.first.ToString();
        const std::string value = header.second.ToString();
        const std::string lower = ToLower(name);
        // Compared in lower case, so "HOST" or "Content-length" supplied by the caller are skipped
        // too.
        if (lower == "host" || lower == "connection" || lower == "content-length") continue;
        if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
            continue;
        lines += name + ": " + value + "\r\n";
    }
    // A POST with no body still sends "Content-Length: 0"; a GET with no body sends no length at
    // all.
    if (!body.empty() || request->GetMethod().ToString() == "POST")
        lines += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return lines;
}

// Joins the bytes of each PDE_TYPE_BYTES element in order; other element types add nothing, and a
// request without post data gives an empty body.
std::string BodyOf(CefRefPtr<CefRequest> request) {
    std::string body;
    CefRefPtr<CefPostData> post = request->GetPostData();
    if (!post) return body;
    CefPostData::ElementVector elements;
    post->GetElements(elements);
    for (auto& element : elements) {
        if (element->GetType() != PDE_TYPE_BYTES) continue;
        std::string bytes(element->GetBytesCount(), '\0');
        element->GetBytes(bytes.size(), bytes.empty() ? nullptr : &bytes[0]);
        body += bytes;
    }
    return body;
}

// Fetches an http URL through the foundation's transport; the result carries a
// network error or the response.
void FetchHttp(CefRefPtr<CefRequest> request, const CefURLParts& parts, CefURLRequest::Fetched& out) {
    const std::string endpoint =
        "http://" + parts.host.ToString() + (parts.port.empty() ? "" : ":" + parts.port.ToString());
    std::string target = parts.path.ToString();
    if (!parts.query.empty()) target += "?" + parts.query.ToString();
    const std::string body = BodyOf(request);

    VORNSocket socket;
    socket.setTimeoutMillis(kTimeoutMs);
    socket.setMaxReplyBytes(kMaxReplyBody);
    std::string received =
        socket.httpRequest(endpoint, request->GetMethod().ToString(), target, HeaderLines(request, body), body);
    const std::string head = socket.getResponseHeaders();
    CefTransportReport report;
    report.error = socket.getLastError();
    report.hostNotFound = socket.hostNotFound();
    report.fault = socket.replyFault();
    // An empty head compares unequal, so statusLine is false and CefNetErrorOf yields
    // ERR_INVALID_RESPONSE when errno is 0.
    report.statusLine = head.compare(0, 5, "HTTP/") == 0;
    out.error = CefNetErrorOf(report);
    // On failure, status, headers and body stay empty, and Deliver only reports the error.
    if (out.error != ERR_NONE) return;

    out.status = socket.httpStatus;
    out.statusText = vornHTTPReplyReader::reasonOf(head);
    for (auto& field : vornHTTPReplyReader::fieldsOf(head)) {
        if (ToLower(field.first) == "content-type") {
            // "type/subtype; charset=name"
            const std::string& value = field.second;
            // "text/html; charset=utf-8" gives mime type "text/html" and charset "utf-8"; without
            // a ';' the whole trimmed value is the mime type.
            out.mimeType = Trim(value.substr(0, value.find(';')), true);
            const size_t charset = ToLower(value).find("charset=");
            if (charset != std::string::npos) out.charset = Trim(value.substr(charset + 8), true);
        }
        // Every field, Content-Type included, is also kept in headers as received.
        out.headers.emplace(field.first, field.second);
    }
    // A gzip body arrives inflated, as the engine delivers it.
    if (socket.inflatedData) {
        // The inflated bytes replace the raw body, and no Content-Encoding header is removed.
        received.assign(reinterpret_cast<const char*>(socket.inflatedData.get()), socket.inflatedLength);
    }
    out.body = std::move(received);
}

}  // namespace

CefURLRequest::CefURLRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefURLRequestClient> client)
    : request_(request), client_(client) {}

CefRefPtr<CefURLRequest> CefURLRequest::Create(CefRefPtr<CefRequest> request,
                                               CefRefPtr<CefURLRequestClient> client,
                                               CefRefPtr<CefRequestContext> request_context) {
    (void)request_context;
    // No request object exists for a null request or client, and nothing is posted.
    if (!request || !client) return nullptr;
    CefRefPtr<CefURLRequest> made(new CefURLRequest(request, client));
    // Begin runs as a later UI task, so no client call happens inside Create; the captured `made`
    // keeps the request alive until then.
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
        // Cancel may run between Create and this task; then Cancel's own task does the reporting.
        if (status_ != UR_IO_PENDING) return;  // cancelled before it started
    }
    Responder answer;
    {
        std::lock_guard<std::mutex> guard(responderLock());
        // The responder is copied and then called outside the lock; std::mutex is not recursive,
        // so a responder that called SetResponder would otherwise deadlock.
        answer = responder();
    }
    auto fetched = std::make_shared<Fetched>();
    CefURLRequestAnswer given;
    // With no responder, or one answering false, control falls through to the network path. A true
    // answer is delivered at once within this UI task, and since the answer has no charset, the
    // charset stays empty.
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
    // Checks run in order: a URL that does not parse, then a scheme other than http, then a method
    // that is not an HTTP token; each is reported through Deliver without any network use.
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
    if (!VORNSocket::isMethodToken(request_->GetMethod().ToString())) {
        fetched->error = ERR_INVALID_ARGUMENT;
        Deliver(fetched);
        return;
    }
    // This reference keeps the request alive on the worker thread and in the posted Deliver task,
    // even after the caller lets go of it.
    CefRefPtr<CefURLRequest> self(this);
    std::thread([self, parts, fetched] {
        FetchHttp(self->request_, parts, *fetched);
        // The result returns to the UI thread, so Deliver and every client call run there, never
        // on the worker thread.
        CefPostTask(TID_UI, CefCreateClosureTask([self, fetched] { self->Deliver(fetched); }));
    }).detach();
}

void CefURLRequest::Deliver(const std::shared_ptr<Fetched>& fetched) {
    CefRefPtr<CefURLRequestClient> client;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A Cancel that ran first has set the status and posted its own Complete, so delivery
        // stops here.
        if (reported_ || status_ != UR_IO_PENDING) return;  // a cancel reports itself
        client = client_;
        if (fetched->error == ERR_NONE) {
            CefRefPtr<CefResponse> response = CefResponse::Create();
            response->SetStatus(fetched->status);
            response->SetStatusText(fetched->statusText);
            response->SetMimeType(fetched->mimeType);
            response->SetCharset(fetched->charset);
            response->SetHeaderMap(fetched->headers);
            // response_ is set under the lock before any body callback, so GetResponse is non-null
            // inside OnDownloadData; a failed request never gets one.
            response_ = response;
        }
    }
    CefRefPtr<CefURLRequest> self(this);
    if (fetched->error == ERR_NONE) {
        const int64_t total = static_cast<int64_t>(fetched->body.size());
        // For a 150000-byte body, progress reads 65536, 131072 and then 150000 of 150000; an empty
        // body skips the loop and goes straight to Complete.
        for (size_t at = 0; at < fetched->body.size(); at += kChunk) {
            const size_t size = std::min(kChunk, fetched->body.size() - at);
            client->OnDownloadData(self, fetched->body.data() + at, size);
            client->OnDownloadProgress(self, static_cast<int64_t>(at + size), total);
            // A client that calls Cancel from a callback stops further chunks; the Complete posted
            // by Cancel then reports UR_CANCELED.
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
        // reported_ allows at most one OnRequestComplete, even when Deliver and Cancel's task both
        // reach this point.
        if (reported_) return;
        reported_ = true;
        status_ = status;
        error_ = error;
        // Swapping clears client_, so the request drops its reference once completion is reported
        // and GetClient then returns null; the local keeps the client alive through the call.
        client.swap(client_);
    }
    // Called outside the lock because the client may read the status, error or response from
    // inside it.
    if (client) client->OnRequestComplete(this);
}

void CefURLRequest::Cancel() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (reported_ || status_ != UR_IO_PENDING) return;
        // Set at once so Begin and Deliver stop and the getters already report UR_CANCELED and
        // ERR_ABORTED before completion is reported.
        status_ = UR_CANCELED;
        error_ = ERR_ABORTED;
    }
    CefRefPtr<CefURLRequest> self(this);
    // Posted so OnRequestComplete never runs inside Cancel itself; Complete then writes the same
    // status and error again.
    CefPostTask(TID_UI, CefCreateClosureTask([self] { self->Complete(UR_CANCELED, ERR_ABORTED); }));
}
