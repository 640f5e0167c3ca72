// The focus handler (CefFocusHandler): focus leaves the browser (OnTakeFocus,
// `next` true for the next control), the browser wants focus (OnSetFocus:
// true refuses it), and focus arrived (OnGotFocus). Engine UI thread.
#pragma once

#include "platform/engine/CefBrowser.h"

enum cef_focus_source_t {
    // The focus is asked for by a navigation.
    FOCUS_SOURCE_NAVIGATION = 0,
    // By the system (the window was activated).
    FOCUS_SOURCE_SYSTEM,
};

class CefFocusHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnTakeFocus(CefRefPtr<CefBrowser> browser, bool next) {
        (void)browser;
        (void)next;
    }
    virtual bool OnSetFocus(CefRefPtr<CefBrowser> browser, cef_focus_source_t source) {
        (void)browser;
        (void)source;
        return false;
    }
    virtual void OnGotFocus(CefRefPtr<CefBrowser> browser) { (void)browser; }
};
