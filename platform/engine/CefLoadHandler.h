// The load handler (CefLoadHandler): a browser's loading state and each
// frame's load. All calls on the engine's UI thread. For one navigation of
// the main frame the engine calls, in order: OnLoadingStateChange(true),
// OnLoadStart, then OnLoadError (failed) or OnLoadEnd (loaded), then
// OnLoadingStateChange(false). Error codes are the engine's network error
// codes (CefResponse.h); ERR_ABORTED (-3) means the load was stopped.
#pragma once

#include "platform/engine/CefBrowser.h"
#include "platform/engine/CefResponse.h"

// How a navigation came about (the low byte is the source; flags above it).
enum cef_transition_type_t {
    TT_LINK = 0,
    TT_EXPLICIT = 1,
    TT_AUTO_SUBFRAME = 3,
    TT_MANUAL_SUBFRAME = 4,
    TT_FORM_SUBMIT = 7,
    TT_RELOAD = 8,
    TT_SOURCE_MASK = 0xFF,
    TT_BLOCKED_FLAG = 0x00800000,
    TT_FORWARD_BACK_FLAG = 0x01000000,
    TT_DIRECT_LOAD_FLAG = 0x02000000,
    TT_CHAIN_START_FLAG = 0x10000000,
    TT_CHAIN_END_FLAG = 0x20000000,
    TT_CLIENT_REDIRECT_FLAG = 0x40000000,
    TT_SERVER_REDIRECT_FLAG = static_cast<int>(0x80000000u),
};

class CefLoadHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool isLoading, bool canGoBack,
                                      bool canGoForward) {
        (void)browser;
        (void)isLoading;
        (void)canGoBack;
        (void)canGoForward;
    }
    virtual void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                             cef_transition_type_t transition_type) {
        (void)browser;
        (void)frame;
        (void)transition_type;
    }
    virtual void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int httpStatusCode) {
        (void)browser;
        (void)frame;
        (void)httpStatusCode;
    }
    virtual void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                             cef_errorcode_t errorCode, const CefString& errorText,
                             const CefString& failedUrl) {
        (void)browser;
        (void)frame;
        (void)errorCode;
        (void)errorText;
        (void)failedUrl;
    }
};
