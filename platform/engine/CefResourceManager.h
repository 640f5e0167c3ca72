// The wrapper library's resource manager: answers a browser's requests from
// an ordered list of providers. The client handler passes its resource-request
// hooks on: OnBeforeResourceLoad starts the request through the providers and
// answers RV_CONTINUE_ASYNC; once a provider has decided (or none wanted it)
// the manager continues the engine's callback, and GetResourceHandler then
// hands the engine the chosen handler (null: load normally).
//
// Per request: the URL filter (SetUrlFilter; none keeps the URL) rewrites the
// request's URL, the result is cut before its first "?" or "#", and providers
// are asked in ascending order and, at equal order, in the order they were
// added. A provider's OnRequest answers false to pass the request on at once,
// or true and then (now or later, from any thread) calls the Request's
// Continue(handler) to answer it, Continue(nullptr) to pass it on, or Stop() to
// end it unanswered. A provider removed while it holds a request is told
// OnRequestCanceled and the request moves on to the next provider.
//
// Built-in providers:
//   AddContentProvider    one URL (compared after filtering and cutting)
//                         answered with fixed content and MIME type;
//   AddDirectoryProvider  URLs under `url_path` answered with the files under
//                         `directory_path`: the rest of the URL is the
//                         relative file path; a rest that is empty, absolute,
//                         holds "..", a backslash or a NUL, or names no
//                         regular file inside the folder is passed on;
//   AddArchiveProvider    the same from the entries of a zip archive (read
//                         once, when the first request arrives; stored
//                         entries are served; compressed or encrypted
//                         entries, and a password, are not supported in this
//                         build and pass the request on, as does everything
//                         when the archive cannot be read).
// MIME types come from the resolver (SetMimeTypeResolver), else from
// CefGetMimeType of the file extension, else "text/html".
//
// Ownership: the manager is reference counted and owns the providers given to
// AddProvider (deleted on removal or with the manager). It is deleted on the
// engine's IO thread when its last reference goes elsewhere while the engine's
// threads run; at once otherwise.
//
// Threads: while the engine's threads run, configuration (Add*, Remove*, Set*)
// and a provider's Continue/Stop may be called on any thread and are posted to
// the IO thread unless called there; OnBeforeResourceLoad, GetResourceHandler,
// CancelAllRequests and the providers run on the IO thread. In deterministic
// mode every call acts at once on the calling thread, and one thread at a time
// uses the manager (a test, or the IO queue it runs).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/CefBase.h"
#include "platform/engine/CefBrowser.h"
#include "platform/engine/CefCallback.h"
#include "platform/engine/CefRequest.h"
#include "platform/engine/CefResourceHandler.h"
#include "platform/engine/CefReturnValue.h"
#include "platform/engine/CefString.h"

class CefResourceManager : public CefBaseRefCounted {
public:
    typedef std::function<std::string(const std::string& url)> UrlFilter;
    typedef std::function<std::string(const std::string& url)> MimeTypeResolver;

    // One request on its way through the providers. Held by the manager and
    // by the provider that took it; its answer counts once.
    class Request : public CefBaseRefCounted {
    public:
        // The filtered URL without query and fragment.
        std::string url() const { return url_; }
        CefRefPtr<CefRequest> request() const { return request_; }
        UrlFilter url_filter() const { return url_filter_; }
        MimeTypeResolver mime_type_resolver() const { return mime_type_resolver_; }

        // Answers with `handler`; null passes the request to the next provider.
        void Continue(CefRefPtr<CefResourceHandler> handler);
        // Ends the request without a handler; the engine loads it normally.
        void Stop();

    private:
        friend class CefResourceManager;
        struct Link;
        Request(std::shared_ptr<Link> link, uint64_t id, const std::string& url,
                CefRefPtr<CefRequest> request, UrlFilter url_filter, MimeTypeResolver resolver);
        ~Request() override = default;
        void Answer(bool stop, CefRefPtr<CefResourceHandler> handler);

        // Reaches the manager while it lives (the manager clears it when it
        // goes), so a request held by a provider does not keep it alive.
        const std::shared_ptr<Link> link_;
        const uint64_t id_;
        const std::string url_;
        const CefRefPtr<CefRequest> request_;
        const UrlFilter url_filter_;
        const MimeTypeResolver mime_type_resolver_;
        IMPLEMENT_REFCOUNTING(Request);
    };

    class Provider {
    public:
        // True: the provider answers `request` (now or later) through it.
        virtual bool OnRequest(CefRefPtr<Request> request) = 0;
        // A request the provider held was cancelled; it must not answer it.
        virtual void OnRequestCanceled(CefRefPtr<Request> request) { (void)request; }
        virtual ~Provider() {}
    };

    CefResourceManager();
    CefResourceManager(const CefResourceManager&) = delete;
    CefResourceManager& operator=(const CefResourceManager&) = delete;

    void AddContentProvider(const std::string& url, const std::string& content, const std::string& mime_type,
                            int order, const std::string& identifier);
    void AddDirectoryProvider(const std::string& url_path, const std::string& directory_path, int order,
                              const std::string& identifier);
    void AddArchiveProvider(const std::string& url_path, const std::string& archive_path,
                            const std::string& password, int order, const std::string& identifier);
    // Takes ownership of `provider` (null is ignored).
    void AddProvider(Provider* provider, int order, const std::string& identifier);
    // Removes (and deletes) every provider added with `identifier`.
    void RemoveProviders(const std::string& identifier);
    void RemoveAllProviders();

    void SetMimeTypeResolver(const MimeTypeResolver& resolver);
    void SetUrlFilter(const UrlFilter& filter);

    // On the IO thread. Starts the request through the providers and answers
    // RV_CONTINUE_ASYNC; `callback` is continued once the providers are done
    // (or cancelled by CancelAllRequests). RV_CANCEL for a null request or
    // callback.
    cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                            CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback);
    // On the IO thread, after the callback was continued: the handler chosen
    // for `request` (by its identifier), handed out once; null when none.
    CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                     CefRefPtr<CefRequest> request);
    // On the IO thread: every pending request is cancelled (its provider told,
    // its engine callback cancelled) and every chosen handler dropped.
    void CancelAllRequests();

    // Number of requests still with the providers (for tests).
    size_t PendingRequestCount();

    // The MIME type rule of the built-in providers, for custom providers:
    // `resolver` when it answers, else CefGetMimeType of the extension of
    // `url`'s last path part, else "text/html".
    static std::string GetMimeType(const std::string& url, const MimeTypeResolver& resolver);

    // Reference counting: the last release deletes the manager on the IO
    // thread (see above).
    void AddRef() const override { ref_count_.AddRef(); }
    bool Release() const override;
    bool HasOneRef() const override { return ref_count_.HasOneRef(); }
    bool HasAtLeastOneRef() const override { return ref_count_.HasAtLeastOneRef(); }

private:
    struct ProviderEntry;
    struct PendingRequest;
    friend class Request;

    ~CefResourceManager() override;

    void AddProviderOnIO(std::unique_ptr<ProviderEntry> entry);
    void RemoveProvidersOnIO(const std::string& identifier, bool all);
    // Asks providers from the pending request's position on.
    void ContinueRequest(uint64_t id);
    // A provider's answer, on the IO thread.
    void OnProviderAnswer(uint64_t id, bool stop, CefRefPtr<CefResourceHandler> handler);
    void FinishRequest(uint64_t id, CefRefPtr<CefResourceHandler> handler);

    CefRefCount ref_count_;
    const std::shared_ptr<Request::Link> link_;
    uint64_t next_provider_serial_ = 0;
    uint64_t next_request_id_ = 0;
    // Sorted by (order, serial).
    std::vector<std::unique_ptr<ProviderEntry>> providers_;
    std::map<uint64_t, std::unique_ptr<PendingRequest>> pending_;
    // Engine request identifier to the chosen handler (null: none).
    std::map<uint64_t, CefRefPtr<CefResourceHandler>> handlers_;
    UrlFilter url_filter_;
    MimeTypeResolver mime_type_resolver_;
    // Providers removed while a provider call runs wait here until it returns.
    std::vector<std::unique_ptr<ProviderEntry>> graveyard_;
    int call_depth_ = 0;
};
