// A request the browser side makes itself (CefURLRequest), reporting to its
// client (CefURLRequestClient): the response body in chunks (OnDownloadData),
// progress, and completion (OnRequestComplete) with the request's status and
// network error.
//
// How this build serves it, in this order:
//   1. the responder a test installs (CefURLRequest::SetResponder) answers any
//      URL it chooses: a response (status, headers, body) or a network error;
//   2. an http:// URL is fetched on a thread of its own through the
//      foundation's HTTP transport (VORNSocket::httpRequest: the method as
//      given, connect, send and reads bounded by one 10 s time-out; a reply of
//      at most 32 MiB; Content-Length, chunked and read-to-close bodies; a gzip
//      body is delivered inflated). Header names or values with line breaks are
//      dropped; a method that is no HTTP token fails with ERR_INVALID_ARGUMENT
//      before anything is sent. Transport failures map to the engine's codes
//      (CefTransportError.h): ERR_NAME_NOT_RESOLVED, ERR_CONNECTION_REFUSED,
//      ERR_TIMED_OUT, ERR_EMPTY_RESPONSE, ERR_INVALID_RESPONSE,
//      ERR_CONNECTION_CLOSED, ERR_CONNECTION_RESET, ERR_INVALID_CHUNKED_ENCODING,
//      ERR_RESPONSE_HEADERS_TOO_BIG, ERR_FILE_TOO_BIG, ... Redirects are not
//      followed (the 3xx response is the answer); credentials are never asked
//      for, so a 401 or 407 response is simply the answer;
//   3. any other URL (https among them: this build's platform layer has no
//      TLS) fails with ERR_DISALLOWED_URL_SCHEME, one that does not parse with
//      ERR_INVALID_URL.
// An HTTP status of any value is a success of the request (UR_SUCCESS); only
// a network failure is UR_FAILED.
//
// Threads: create the request on the engine's UI thread. Every client call is
// made as a task on the UI thread, never during Create, so a caller can store
// the returned request before anything is reported; in deterministic mode the
// test runs the UI queue (a network fetch posts its result there from its own
// thread when done). Cancel before completion makes the status UR_CANCELED with
// ERR_ABORTED and still reports OnRequestComplete once. The client is held
// until completion has been reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/engine/CefBase.h"
#include "platform/engine/CefRequest.h"
#include "platform/engine/CefRequestContext.h"
#include "platform/engine/CefResponse.h"
#include "platform/engine/CefString.h"

class CefAuthCallback;
class CefRequestContext;
class CefURLRequestClient;

enum cef_urlrequest_status_t {
    UR_UNKNOWN = 0,
    UR_SUCCESS,
    UR_IO_PENDING,
    UR_CANCELED,
    UR_FAILED,
};

// What a test responder answers for one request.
struct CefURLRequestAnswer {
    // A network error (other than ERR_NONE) fails the request; the rest is
    // then ignored.
    cef_errorcode_t error = ERR_NONE;
    int status = 200;
    std::string status_text = "OK";
    std::string mime_type = "text/html";
    CefResponse::HeaderMap headers;
    std::string body;
};

class CefURLRequest : public CefBaseRefCounted {
public:
    // Answers true (and fills the answer) for the requests it serves.
    typedef std::function<bool(CefRefPtr<CefRequest> request, CefURLRequestAnswer& answer)> Responder;

    // Starts the request; null for a null request or client. The request
    // context is accepted for the engine's signature; this build shares one
    // network for all contexts.
    static CefRefPtr<CefURLRequest> Create(CefRefPtr<CefRequest> request,
                                           CefRefPtr<CefURLRequestClient> client,
                                           CefRefPtr<CefRequestContext> request_context);
    // Installs the process-wide test responder (null removes it).
    static void SetResponder(Responder responder);

    CefRefPtr<CefRequest> GetRequest() { return request_; }
    CefRefPtr<CefURLRequestClient> GetClient();
    cef_urlrequest_status_t GetRequestStatus();
    cef_errorcode_t GetRequestError();
    // Null until the response head has arrived.
    CefRefPtr<CefResponse> GetResponse();
    bool ResponseWasCached() { return false; }
    void Cancel();

    // What a fetch produced (this build's internals).
    struct Fetched;

private:
    CefURLRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefURLRequestClient> client);
    ~CefURLRequest() override = default;
    void Begin();
    // On the UI thread: reports `fetched` to the client unless cancelled.
    void Deliver(const std::shared_ptr<Fetched>& fetched);
    void Complete(cef_urlrequest_status_t status, cef_errorcode_t error);

    const CefRefPtr<CefRequest> request_;
    std::mutex lock_;
    CefRefPtr<CefURLRequestClient> client_;
    cef_urlrequest_status_t status_ = UR_IO_PENDING;
    cef_errorcode_t error_ = ERR_NONE;
    CefRefPtr<CefResponse> response_;
    bool reported_ = false;
    IMPLEMENT_REFCOUNTING(CefURLRequest);
};

class CefURLRequestClient : public virtual CefBaseRefCounted {
public:
    virtual void OnRequestComplete(CefRefPtr<CefURLRequest> request) = 0;
    virtual void OnUploadProgress(CefRefPtr<CefURLRequest> request, int64_t current, int64_t total) = 0;
    virtual void OnDownloadProgress(CefRefPtr<CefURLRequest> request, int64_t current, int64_t total) = 0;
    virtual void OnDownloadData(CefRefPtr<CefURLRequest> request, const void* data, size_t data_length) = 0;
    // Never called by this build (see above); kept for the engine's interface.
    virtual bool GetAuthCredentials(bool isProxy, const CefString& host, int port, const CefString& realm,
                                    const CefString& scheme, CefRefPtr<CefAuthCallback> callback) = 0;
};
