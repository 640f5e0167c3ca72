// The resource-request handler (CefResourceRequestHandler): hooks around one
// resource load, all on the engine's IO thread, in this order:
// OnBeforeResourceLoad (RV_CONTINUE, RV_CANCEL, or RV_CONTINUE_ASYNC and the
// callback later: Continue goes on, Cancel cancels), GetResourceHandler (null:
// the network loads it), OnResourceRedirect, OnResourceResponse (true:
// restart the request), GetResourceResponseFilter (null: no filter),
// OnResourceLoadComplete. OnProtocolExecution is asked instead when no
// handler knows the URL's scheme (set allow_os_execution to hand it to the
// operating system).
#pragma once

#include <cstdint>

#include "platform/engine/CefBrowser.h"
#include "platform/engine/CefCallback.h"
#include "platform/engine/CefRequest.h"
#include "platform/engine/CefResourceHandler.h"
#include "platform/engine/CefResponse.h"
#include "platform/engine/CefResponseFilter.h"
#include "platform/engine/CefReturnValue.h"
#include "platform/engine/CefURLRequest.h"

class CefResourceRequestHandler : public virtual CefBaseRefCounted {
public:
    virtual cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                    CefRefPtr<CefRequest> request,
                                                    CefRefPtr<CefCallback> callback) {
        (void)browser;
        (void)frame;
        (void)request;
        (void)callback;
        return RV_CONTINUE;
    }
    virtual CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                             CefRefPtr<CefFrame> frame,
                                                             CefRefPtr<CefRequest> request) {
        (void)browser;
        (void)frame;
        (void)request;
        return nullptr;
    }
    virtual void OnResourceRedirect(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                    CefRefPtr<CefRequest> request, CefRefPtr<CefResponse> response,
                                    CefString& new_url) {
        (void)browser;
        (void)frame;
        (void)request;
        (void)response;
        (void)new_url;
    }
    virtual bool OnResourceResponse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                    CefRefPtr<CefRequest> request, CefRefPtr<CefResponse> response) {
        (void)browser;
        (void)frame;
        (void)request;
        (void)response;
        return false;
    }
    virtual CefRefPtr<CefResponseFilter> GetResourceResponseFilter(CefRefPtr<CefBrowser> browser,
                                                                   CefRefPtr<CefFrame> frame,
                                                                   CefRefPtr<CefRequest> request,
                                                                   CefRefPtr<CefResponse> response) {
        (void)browser;
        (void)frame;
        (void)request;
        (void)response;
        return nullptr;
    }
    virtual void OnResourceLoadComplete(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                        CefRefPtr<CefRequest> request, CefRefPtr<CefResponse> response,
                                        cef_urlrequest_status_t status, int64_t received_content_length) {
        (void)browser;
        (void)frame;
        (void)request;
        (void)response;
        (void)status;
        (void)received_content_length;
    }
    virtual void OnProtocolExecution(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                     CefRefPtr<CefRequest> request, bool& allow_os_execution) {
        (void)browser;
        (void)frame;
        (void)request;
        (void)allow_os_execution;
    }
};
