// The display handler (CefDisplayHandler): what a browser shows changed
// (address, title, favicon URLs, fullscreen, tooltip, status text, console
// output, automatic size, cursor). All calls on the engine's UI thread.
// Operations with a result: true means the handler took care of it (a console
// message is then not logged by the engine, an auto-resize not applied, a
// cursor not set).
#pragma once

#include <vector>

#include "platform/engine/CefBrowser.h"
#include "platform/engine/CefGeometry.h"
#include "platform/engine/CefRenderTypes.h"
#include "platform/engine/CefWindowInfo.h"

enum cef_log_severity_t {
    LOGSEVERITY_DEFAULT = 0,
    LOGSEVERITY_VERBOSE = 1,
    LOGSEVERITY_DEBUG = LOGSEVERITY_VERBOSE,
    LOGSEVERITY_INFO = 2,
    LOGSEVERITY_WARNING = 3,
    LOGSEVERITY_ERROR = 4,
    LOGSEVERITY_FATAL = 5,
    LOGSEVERITY_DISABLE = 99,
};

class CefDisplayHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                 const CefString& url) {
        (void)browser;
        (void)frame;
        (void)url;
    }
    virtual void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) {
        (void)browser;
        (void)title;
    }
    virtual void OnFaviconURLChange(CefRefPtr<CefBrowser> browser, const std::vector<CefString>& icon_urls) {
        (void)browser;
        (void)icon_urls;
    }
    virtual void OnFullscreenModeChange(CefRefPtr<CefBrowser> browser, bool fullscreen) {
        (void)browser;
        (void)fullscreen;
    }
    virtual bool OnTooltip(CefRefPtr<CefBrowser> browser, CefString& text) {
        (void)browser;
        (void)text;
        return false;
    }
    virtual void OnStatusMessage(CefRefPtr<CefBrowser> browser, const CefString& value) {
        (void)browser;
        (void)value;
    }
    virtual bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, cef_log_severity_t level,
                                  const CefString& message, const CefString& source, int line) {
        (void)browser;
        (void)level;
        (void)message;
        (void)source;
        (void)line;
        return false;
    }
    virtual bool OnAutoResize(CefRefPtr<CefBrowser> browser, const CefSize& new_size) {
        (void)browser;
        (void)new_size;
        return false;
    }
    virtual void OnLoadingProgressChange(CefRefPtr<CefBrowser> browser, double progress) {
        (void)browser;
        (void)progress;
    }
    virtual bool OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor, cef_cursor_type_t type,
                                const CefCursorInfo& custom_cursor_info) {
        (void)browser;
        (void)cursor;
        (void)type;
        (void)custom_cursor_info;
        return false;
    }
};
