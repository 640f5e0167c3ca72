// The life-span handler (CefLifeSpanHandler): told of a browser's creation,
// asked before a popup is created, and told as the browser closes. All calls
// come on the engine's UI thread, in this order for one browser:
//
//   OnBeforePopup   (on the opener, before a popup browser exists) may fill
//                   the popup's window record, client and settings; true
//                   cancels the popup
//   OnAfterCreated  once, after the browser exists
//   DoClose         once, when the browser is asked to close and its page
//                   lets it; false: the engine closes the top-level window
//                   (CefEngineDriver.h); true: the embedder closes its window
//                   and the engine waits for the browser's forced close
//   OnBeforeClose   once, last; the browser must not be used afterwards
#pragma once

#include "platform/engine/CefBrowser.h"
#include "platform/engine/CefSettings.h"
#include "platform/engine/CefWindowInfo.h"

class CefClient;
class CefDictionaryValue;

class CefLifeSpanHandler : public virtual CefBaseRefCounted {
public:
    virtual bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                               const CefString& target_url, const CefString& target_frame_name,
                               cef_window_open_disposition_t target_disposition, bool user_gesture,
                               const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo,
                               CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                               CefRefPtr<CefDictionaryValue>& extra_info, bool* no_javascript_access) {
        (void)browser;
        (void)frame;
        (void)target_url;
        (void)target_frame_name;
        (void)target_disposition;
        (void)user_gesture;
        (void)popupFeatures;
        (void)windowInfo;
        (void)client;
        (void)settings;
        (void)extra_info;
        (void)no_javascript_access;
        return false;
    }
    virtual void OnAfterCreated(CefRefPtr<CefBrowser> browser) { (void)browser; }
    virtual bool DoClose(CefRefPtr<CefBrowser> browser) {
        (void)browser;
        return false;
    }
    virtual void OnBeforeClose(CefRefPtr<CefBrowser> browser) { (void)browser; }
};
