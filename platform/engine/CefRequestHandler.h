// The request handler (CefRequestHandler): navigations (OnBeforeBrowse: true
// cancels; OnOpenURLFromTab: true means the handler opened the target
// itself), the per-request handler for resource loads
// (GetResourceRequestHandler, CefResourceRequestHandler.h), credentials,
// quota, certificate errors and client certificates, and the renderer's life.
// Its authentication callback (CefAuthCallback) is defined here.
//
// Threads: GetResourceRequestHandler, GetAuthCredentials and OnQuotaRequest
// on the engine's IO thread; all others on its UI thread. A callback kept by
// the handler may be answered later, from any thread; only the first answer
// counts.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/engine/CefBrowser.h"
#include "platform/engine/CefCallback.h"
#include "platform/engine/CefRequest.h"
#include "platform/engine/CefResourceRequestHandler.h"
#include "platform/engine/CefResponse.h"
#include "platform/engine/CefSSLInfo.h"
#include "platform/engine/CefWindowInfo.h"

enum cef_termination_status_t {
    TS_ABNORMAL_TERMINATION = 0,
    TS_PROCESS_WAS_KILLED,
    TS_PROCESS_CRASHED,
    TS_PROCESS_OOM,
};

// Answers GetAuthCredentials: the user name and password, or cancel. The
// engine's callback records the answer.
class CefAuthCallback : public CefBaseRefCounted {
public:
    static CefRefPtr<CefAuthCallback> Create() { return new CefAuthCallback(); }

    void Continue(const CefString& username, const CefString& password) {
        std::lock_guard<std::mutex> hold(lock);
        if (answered_) return;
        answered_ = continued_ = true;
        username_ = username;
        password_ = password;
    }
    void Cancel() {
        std::lock_guard<std::mutex> hold(lock);
        answered_ = true;
    }

    // ---- the answer (the engine's side) -----------------------------------
    bool answered() {
        std::lock_guard<std::mutex> hold(lock);
        return answered_;
    }
    bool continued() {
        std::lock_guard<std::mutex> hold(lock);
        return continued_;
    }
    std::string username() {
        std::lock_guard<std::mutex> hold(lock);
        return username_;
    }
    std::string password() {
        std::lock_guard<std::mutex> hold(lock);
        return password_;
    }

private:
    CefAuthCallback() = default;
    ~CefAuthCallback() override = default;

    std::mutex lock;
    bool answered_ = false;
    bool continued_ = false;
    std::string username_, password_;
    IMPLEMENT_REFCOUNTING(CefAuthCallback);
};

class CefRequestHandler : public virtual CefBaseRefCounted {
public:
    typedef std::vector<CefRefPtr<CefX509Certificate>> X509CertificateList;

    virtual bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefRefPtr<CefRequest> request, bool user_gesture, bool is_redirect) {
        (void)browser;
        (void)frame;
        (void)request;
        (void)user_gesture;
        (void)is_redirect;
        return false;
    }
    virtual bool OnOpenURLFromTab(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  const CefString& target_url,
                                  cef_window_open_disposition_t target_disposition, bool user_gesture) {
        (void)browser;
        (void)frame;
        (void)target_url;
        (void)target_disposition;
        (void)user_gesture;
        return false;
    }
    // Null: the engine's default handling (IO thread).
    virtual CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(
        CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
        bool is_navigation, bool is_download, const CefString& request_initiator,
        bool& disable_default_handling) {
        (void)browser;
        (void)frame;
        (void)request;
        (void)is_navigation;
        (void)is_download;
        (void)request_initiator;
        (void)disable_default_handling;
        return nullptr;
    }
    virtual bool GetAuthCredentials(CefRefPtr<CefBrowser> browser, const CefString& origin_url, bool isProxy,
                                    const CefString& host, int port, const CefString& realm,
                                    const CefString& scheme, CefRefPtr<CefAuthCallback> callback) {
        (void)browser;
        (void)origin_url;
        (void)isProxy;
        (void)host;
        (void)port;
        (void)realm;
        (void)scheme;
        (void)callback;
        return false;
    }
    // True: the handler answers through the callback (Continue grants,
    // Cancel refuses); false: the engine refuses.
    virtual bool OnQuotaRequest(CefRefPtr<CefBrowser> browser, const CefString& origin_url, int64_t new_size,
                                CefRefPtr<CefCallback> callback) {
        (void)browser;
        (void)origin_url;
        (void)new_size;
        (void)callback;
        return false;
    }
    // True: the handler answers through the callback (Continue goes on,
    // Cancel stops); false: the request is cancelled.
    virtual bool OnCertificateError(CefRefPtr<CefBrowser> browser, cef_errorcode_t cert_error,
                                    const CefString& request_url, CefRefPtr<CefSSLInfo> ssl_info,
                                    CefRefPtr<CefCallback> callback) {
        (void)browser;
        (void)cert_error;
        (void)request_url;
        (void)ssl_info;
        (void)callback;
        return false;
    }
    // True: the handler answers through the callback; false: the engine's
    // default (the first certificate, or none).
    virtual bool OnSelectClientCertificate(CefRefPtr<CefBrowser> browser, bool isProxy, const CefString& host,
                                           int port, const X509CertificateList& certificates,
                                           CefRefPtr<CefSelectClientCertificateCallback> callback) {
        (void)browser;
        (void)isProxy;
        (void)host;
        (void)port;
        (void)certificates;
        (void)callback;
        return false;
    }
    virtual void OnRenderViewReady(CefRefPtr<CefBrowser> browser) { (void)browser; }
    virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, cef_termination_status_t status) {
        (void)browser;
        (void)status;
    }
    virtual void OnDocumentAvailableInMainFrame(CefRefPtr<CefBrowser> browser) { (void)browser; }
};
