/*
 * Serves the URL request test page. A query whose frame is on the test page and whose text starts
 * with the test's message name starts a GET of the rest of the text, and the page gets the body or
 * an error through the router's callback. RequestClient gathers the body and hands the request's
 * end to a closure. Handler keeps at most one pending request together with its client and
 * callback. Cancelling, completion and a failed start each clear all three before the page is
 * answered.
 */
#include "shell/devpages/UrlRequestTest.h"

#include <functional>
#include <string>

#include "platform/engine/CefRequest.h"
#include "platform/engine/CefURLRequest.h"
#include "shell/devpages/TestRunner.h"

namespace client {
namespace urlrequest_test {

namespace {

// Queries from frames outside this path are left to other handlers.
const char kTestUrlPath[] = "/urlrequest";
const char kTestMessageName[] = "URLRequestTest";

// The engine's network error codes used here.
const int kErrorFailed = -2;
// Given to a page whose query is abandoned, either by a newer query or by the handler's
// destruction.
const int kErrorAborted = -3;

// Collects one URL request's body and reports its end once.
class RequestClient : public CefURLRequestClient {
public:
    // error_code is 0 for a completed request; otherwise it is the engine's network error code.
    typedef std::function<void(int error_code, const std::string& download_data)> Callback;

    // The closure is the only way a result leaves this client, so Detach silences it completely.
    explicit RequestClient(Callback callback) : callback_(std::move(callback)) {}

    // Never reports from now on.
    void Detach() { callback_ = nullptr; }

    // Without a closure (detached, or already reported) the end is ignored, so a request reports
    // at most once.
    void OnRequestComplete(CefRefPtr<CefURLRequest> request) override {
        if (!callback_) return;
        const int error_code = static_cast<int>(request->GetRequestError());
        // The closure is moved out and cleared before it runs, so anything it triggers finds this
        // client already spent.
        Callback callback = std::move(callback_);
        callback_ = nullptr;
        callback(error_code, download_data_);
    }

    void OnUploadProgress(CefRefPtr<CefURLRequest> /*request*/, int64_t /*current*/,
                          int64_t /*total*/) override {}

    void OnDownloadProgress(CefRefPtr<CefURLRequest> /*request*/, int64_t /*current*/,
                            int64_t /*total*/) override {}

    // The engine bounds a response body's size, so this grows only so far.
    void OnDownloadData(CefRefPtr<CefURLRequest> /*request*/, const void* data, size_t data_length) override {
        // Chunks are appended in arrival order, and a null chunk adds nothing.
        if (data != nullptr) download_data_.append(static_cast<const char*>(data), data_length);
    }

    bool GetAuthCredentials(bool /*isProxy*/, const CefString& /*host*/, int /*port*/,
                            const CefString& /*realm*/, const CefString& /*scheme*/,
                            CefRefPtr<CefAuthCallback> /*callback*/) override {
        // No credentials are supplied, so an authentication challenge gets no answer from here.
        return false;
    }

private:
    Callback callback_;
    // The whole body so far, handed over only at completion.
    std::string download_data_;

    // Reference-counted, so the client lives as long as the engine's request and the handler hold
    // it.
    IMPLEMENT_REFCOUNTING(RequestClient);
};

// Holds one page query at a time. callback_ is the page waiting for an answer, url_request_ its
// request in flight, and client_ that request's client.
class Handler : public CefMessageRouterBrowserSide::Handler {
public:
    Handler() = default;
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;

    // Cancelling detaches the client, whose closure captures this handler, so it cannot run after
    // the handler is gone.
    ~Handler() override { CancelPendingRequest(); }

    bool OnQuery(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> frame, int64_t /*query_id*/,
                 const CefString& request, bool /*persistent*/,
                 CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) override {
        // Returning false lets the router offer the query to other handlers.
        if (!frame || !test_runner::IsTestURL(frame->GetURL(), kTestUrlPath)) return false;

        const std::string& message = request.ToString();
        const size_t name_length = sizeof(kTestMessageName) - 1;
        // Only the prefix is compared: a message that merely starts with the name is taken.
        if (message.compare(0, name_length, kTestMessageName) != 0) return false;

        // The name and one separator, then the URL.
        const std::string url = message.size() > name_length + 1 ? message.substr(name_length + 1) : "";

        // A previous query is failed with ERR_ABORTED before the new callback replaces it.
        CancelPendingRequest();
        callback_ = callback;

        CefRefPtr<CefRequest> url_request = CefRequest::Create();
        url_request->SetURL(url);
        url_request->SetMethod("GET");

        // The closure captures the handler by raw pointer, which is only sound because every path
        // that abandons this client detaches it first.
        CefRefPtr<RequestClient> client =
            new RequestClient([this](int error_code, const std::string& download_data) {
                OnRequestComplete(error_code, download_data);
            });
        // client_ is set before the request is created, so a completion reported during
        // CreateURLRequest clears it.
        client_ = client;
        CefRefPtr<CefURLRequest> created = frame->CreateURLRequest(url_request, client.get());
        // If the request already reported during creation, OnRequestComplete has cleared callback_
        // and client_, and there is nothing left to store or answer.
        if (callback_ && client_ == client) {
            if (created) {
                url_request_ = created;
            } else {
                // No request could be made: answer now rather than never.
                client->Detach();
                // Answers the page with -2 ("ERR_FAILED") and clears the state.
                OnRequestComplete(kErrorFailed, std::string());
            }
        }
        // Once the name matched, the query is this handler's whether or not the request could
        // start.
        return true;
    }

private:
    // Abandons the pending request: its client is detached before Cancel, so the cancelled
    // request's end reports nothing. The members are cleared before Cancel runs, and the waiting
    // page is failed with ERR_ABORTED.
    void CancelPendingRequest() {
        if (url_request_) {
            client_->Detach();
            CefRefPtr<CefURLRequest> pending = url_request_;
            url_request_ = nullptr;
            client_ = nullptr;
            pending->Cancel();
        }
        // Also clears a client whose request was never stored, such as one that completed during
        // creation.
        client_ = nullptr;
        if (callback_) {
            CefRefPtr<CefMessageRouterBrowserSide::Callback> callback = callback_;
            callback_ = nullptr;
            callback->Failure(kErrorAborted, test_runner::GetErrorString(kErrorAborted));
        }
    }

    // Clears all state first, so the answer given afterwards sees a handler ready for the next
    // query.
    void OnRequestComplete(int error_code, const std::string& download_data) {
        CefRefPtr<CefMessageRouterBrowserSide::Callback> callback = callback_;
        callback_ = nullptr;
        url_request_ = nullptr;
        client_ = nullptr;
        // A completion without a waiting page (already answered or aborted) is dropped.
        if (!callback) return;
        // The body is returned for any completed request. For example, code -2 reaches the page as
        // a failure with "ERR_FAILED".
        if (error_code == 0)
            callback->Success(download_data);
        else
            callback->Failure(error_code, test_runner::GetErrorString(error_code));
    }

    CefRefPtr<CefMessageRouterBrowserSide::Callback> callback_;
    CefRefPtr<CefURLRequest> url_request_;
    // The pending request's client, kept to detach it when abandoned.
    CefRefPtr<RequestClient> client_;
};

}  // namespace

// Each call adds a new, separate handler.
void CreateMessageHandlers(std::set<CefMessageRouterBrowserSide::Handler*>& handlers) {
    handlers.insert(new Handler());
}

}  // namespace urlrequest_test
}  // namespace client
