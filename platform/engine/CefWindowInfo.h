// The records with which a browser is created: where its view goes
// (CefWindowInfo: as a child of a native view, or windowless with a parent
// view for screen and accessibility questions), the features a page asked for
// when it opened a popup (CefPopupFeatures), and how a navigation wants its
// target opened (cef_window_open_disposition_t).
//
// Native views are opaque handles (CefWindowHandle: the platform's view
// pointer, an NSView* on macOS); the engine never dereferences them.
// Plain value types; no locks.
#pragma once

#include "platform/engine/CefRect.h"
#include "platform/engine/CefString.h"

typedef void* CefWindowHandle;
// The platform's cursor (an NSCursor* on macOS); opaque to the engine.
typedef void* CefCursorHandle;

struct CefWindowInfo {
    // The browser's view as a child of `parent` at `rect` (parent's
    // coordinates), shown.
    void SetAsChild(CefWindowHandle parent, const CefRect& rect) {
        parent_view = parent;
        bounds = rect;
        hidden = 0;
        windowless_rendering_enabled = 0;
    }
    void SetAsChild(CefWindowHandle parent, int x, int y, int width, int height) {
        SetAsChild(parent, CefRect(x, y, width, height));
    }
    // A windowless browser; `parent` answers the engine's screen and
    // accessibility questions and is the browser's window handle.
    void SetAsWindowless(CefWindowHandle parent) {
        parent_view = parent;
        windowless_rendering_enabled = 1;
    }

    CefString window_name;
    CefRect bounds;
    int hidden = 0;
    CefWindowHandle parent_view = nullptr;
    int windowless_rendering_enabled = 0;
    int shared_texture_enabled = 0;
    int external_begin_frame_enabled = 0;
    // The browser's own view, filled by the engine for a browser with a view.
    CefWindowHandle view = nullptr;
};

// What window.open asked for. A field counts only when its `...Set` flag is 1.
struct CefPopupFeatures {
    int x = 0;
    int xSet = 0;
    int y = 0;
    int ySet = 0;
    int width = 0;
    int widthSet = 0;
    int height = 0;
    int heightSet = 0;
    int menuBarVisible = 1;
    int statusBarVisible = 1;
    int toolBarVisible = 1;
    int scrollbarsVisible = 1;
};

enum cef_window_open_disposition_t {
    WOD_UNKNOWN = 0,
    WOD_CURRENT_TAB,
    WOD_SINGLETON_TAB,
    WOD_NEW_FOREGROUND_TAB,
    WOD_NEW_BACKGROUND_TAB,
    WOD_NEW_POPUP,
    WOD_NEW_WINDOW,
    WOD_SAVE_TO_DISK,
    WOD_OFF_THE_RECORD,
    WOD_IGNORE_ACTION,
};
