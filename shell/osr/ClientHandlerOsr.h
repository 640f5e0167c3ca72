// client::ClientHandlerOsr: the client handler of a windowless browser. On top
// of everything client::ClientHandler does, it takes the engine's render and
// accessibility calls (view and screen geometry, paints, popups, drags,
// input-method bounds, cursor changes, accessibility events) and forwards each
// to its OsrDelegate, the windowless browser window, which does the drawing.
//
// The handler may outlive the window: once the window has detached itself
// (DetachOsrDelegate), the forwarding calls answer neutral defaults: no
// screen rectangle, point or information, a 1 by 1 view, no drag, paints
// dropped.
//
// Ownership: reference counted (atomic), deletes itself at zero. The OSR
// delegate is not owned. Threads: the engine calls every render and
// accessibility operation on its UI thread (the main thread); the delegate
// pointer is read and cleared only there, so no lock is needed.
#pragma once

#include <string>
#include <vector>

#include "platform/engine/CefAccessibilityHandler.h"
#include "platform/engine/CefRenderHandler.h"
#include "shell/ClientHandler.h"

namespace client {

class ClientHandlerOsr : public ClientHandler, public CefRenderHandler, public CefAccessibilityHandler {
public:
    // What the windowless browser window implements. Every call comes on the
    // main thread.
    class OsrDelegate {
    public:
        virtual void OnAfterCreated(CefRefPtr<CefBrowser> browser) = 0;
        virtual void OnBeforeClose(CefRefPtr<CefBrowser> browser) = 0;
        virtual bool GetRootScreenRect(CefRefPtr<CefBrowser> browser, CefRect& rect) = 0;
        virtual void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) = 0;
        virtual bool GetScreenPoint(CefRefPtr<CefBrowser> browser, int viewX, int viewY, int& screenX,
                                    int& screenY) = 0;
        virtual bool GetScreenInfo(CefRefPtr<CefBrowser> browser, CefScreenInfo& screen_info) = 0;
        virtual void OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) = 0;
        virtual void OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) = 0;
        virtual void OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type,
                             const RectList& dirtyRects, const void* buffer, int width, int height) = 0;
        virtual void OnAcceleratedPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type,
                                        const RectList& dirtyRects, void* share_handle) {
            (void)browser;
            (void)type;
            (void)dirtyRects;
            (void)share_handle;
        }
        virtual bool StartDragging(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> drag_data,
                                   cef_drag_operations_mask_t allowed_ops, int x, int y) = 0;
        virtual void UpdateDragCursor(CefRefPtr<CefBrowser> browser,
                                      cef_drag_operations_mask_t operation) = 0;
        virtual void OnImeCompositionRangeChanged(CefRefPtr<CefBrowser> browser,
                                                  const CefRange& selection_range,
                                                  const RectList& character_bounds) = 0;
        virtual void OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor,
                                    cef_cursor_type_t type, const CefCursorInfo& custom_cursor_info) = 0;
        virtual void UpdateAccessibilityTree(CefRefPtr<CefValue> value) = 0;
        virtual void UpdateAccessibilityLocation(CefRefPtr<CefValue> value) = 0;

    protected:
        virtual ~OsrDelegate() = default;
    };

    ClientHandlerOsr(Delegate* delegate, OsrDelegate* osr_delegate, const std::string& start_url);

    // The window stops hearing render calls: at once on the UI thread,
    // otherwise once the posted task has run there.
    void DetachOsrDelegate();
    // UI thread.
    OsrDelegate* osr_delegate() const { return osr_delegate_; }

    // ---- CefClient ----------------------------------------------------------------
    CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
    CefRefPtr<CefAccessibilityHandler> GetAccessibilityHandler() override { return this; }

    // ---- CefLifeSpanHandler -----------------------------------------------------
    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

    // ---- CefDisplayHandler ------------------------------------------------------
    bool OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor, cef_cursor_type_t type,
                        const CefCursorInfo& custom_cursor_info) override;

    // ---- CefRenderHandler -------------------------------------------------------
    bool GetRootScreenRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
    void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
    bool GetScreenPoint(CefRefPtr<CefBrowser> browser, int viewX, int viewY, int& screenX,
                        int& screenY) override;
    bool GetScreenInfo(CefRefPtr<CefBrowser> browser, CefScreenInfo& screen_info) override;
    void OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) override;
    void OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) override;
    void OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type, const RectList& dirtyRects,
                 const void* buffer, int width, int height) override;
    void OnAcceleratedPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type,
                            const RectList& dirtyRects, void* share_handle) override;
    bool StartDragging(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> drag_data,
                       cef_drag_operations_mask_t allowed_ops, int x, int y) override;
    void UpdateDragCursor(CefRefPtr<CefBrowser> browser, cef_drag_operations_mask_t operation) override;
    void OnImeCompositionRangeChanged(CefRefPtr<CefBrowser> browser, const CefRange& selection_range,
                                      const RectList& character_bounds) override;

    // ---- CefAccessibilityHandler ------------------------------------------------
    void OnAccessibilityTreeChange(CefRefPtr<CefValue> value) override;
    void OnAccessibilityLocationChange(CefRefPtr<CefValue> value) override;

private:
    ~ClientHandlerOsr() override = default;

    OsrDelegate* osr_delegate_;
    IMPLEMENT_REFCOUNTING(ClientHandlerOsr);
};

}  // namespace client
