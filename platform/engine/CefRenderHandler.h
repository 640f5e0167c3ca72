// The render handler (CefRenderHandler) of a windowless browser: the engine
// asks it for the view's geometry and screen (GetViewRect must give a
// non-empty rectangle), hands it finished paint buffers (OnPaint: 32-bit BGRA,
// width by height device pixels, the first row at the top; valid only during
// the call), popup placement, drag starts, the allowed drop operation, and
// input-method composition bounds. All calls on the engine's UI thread.
#pragma once

#include <vector>

#include "platform/engine/CefAccessibilityHandler.h"
#include "platform/engine/CefBrowser.h"
#include "platform/engine/CefDragData.h"
#include "platform/engine/CefGeometry.h"
#include "platform/engine/CefInputEvents.h"
#include "platform/engine/CefRenderTypes.h"

class CefRenderHandler : public virtual CefBaseRefCounted {
public:
    virtual CefRefPtr<CefAccessibilityHandler> GetAccessibilityHandler() { return nullptr; }
    // The screen rectangle of the browser's top-level window; false: the
    // view rectangle is used.
    virtual bool GetRootScreenRect(CefRefPtr<CefBrowser> browser, CefRect& rect) {
        (void)browser;
        (void)rect;
        return false;
    }
    // The view's rectangle in logical pixels (x, y relative to the screen).
    virtual void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) = 0;
    // View coordinates to screen coordinates; false when not possible.
    virtual bool GetScreenPoint(CefRefPtr<CefBrowser> browser, int viewX, int viewY, int& screenX,
                                int& screenY) {
        (void)browser;
        (void)viewX;
        (void)viewY;
        (void)screenX;
        (void)screenY;
        return false;
    }
    // Fills the screen record; false keeps the engine's defaults.
    virtual bool GetScreenInfo(CefRefPtr<CefBrowser> browser, CefScreenInfo& screen_info) {
        (void)browser;
        (void)screen_info;
        return false;
    }
    virtual void OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) {
        (void)browser;
        (void)show;
    }
    // Where the popup goes, in the view's logical pixels.
    virtual void OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) {
        (void)browser;
        (void)rect;
    }
    virtual void OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type,
                         const RectList& dirtyRects, const void* buffer, int width, int height) = 0;
    virtual void OnAcceleratedPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type,
                                    const RectList& dirtyRects, void* shared_handle) {
        (void)browser;
        (void)type;
        (void)dirtyRects;
        (void)shared_handle;
    }
    // The page starts a drag at (x, y) (view coordinates). True: the
    // embedder runs the drag and reports its end (DragSourceEndedAt,
    // DragSourceSystemDragEnded); false: the drag is cancelled.
    virtual bool StartDragging(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> drag_data,
                               cef_drag_operations_mask_t allowed_ops, int x, int y) {
        (void)browser;
        (void)drag_data;
        (void)allowed_ops;
        (void)x;
        (void)y;
        return false;
    }
    // The drop operation the page would perform now.
    virtual void UpdateDragCursor(CefRefPtr<CefBrowser> browser, cef_drag_operations_mask_t operation) {
        (void)browser;
        (void)operation;
    }
    virtual void OnScrollOffsetChanged(CefRefPtr<CefBrowser> browser, double x, double y) {
        (void)browser;
        (void)x;
        (void)y;
    }
    // The composition's range and one rectangle per character (view
    // coordinates).
    virtual void OnImeCompositionRangeChanged(CefRefPtr<CefBrowser> browser, const CefRange& selected_range,
                                              const RectList& character_bounds) {
        (void)browser;
        (void)selected_range;
        (void)character_bounds;
    }
    virtual void OnTextSelectionChanged(CefRefPtr<CefBrowser> browser, const CefString& selected_text,
                                        const CefRange& selected_range) {
        (void)browser;
        (void)selected_text;
        (void)selected_range;
    }
};
