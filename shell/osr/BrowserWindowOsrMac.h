// client::BrowserWindowOsrMac: the windowless variant of the browser window.
// The engine renders the browser off screen; this window shows the paints in
// an OpenGL view of its own (BrowserOpenGLView) through an OsrRenderer, and
// answers the engine's render and accessibility calls, which reach it through
// ClientHandlerOsr::OsrDelegate. The root window creates it instead of the
// standard one when windowless rendering is on.
//
// The visible behaviour lives in BrowserWindowOsrMacImpl (held alone, made in
// the constructor); this class forwards to it.
//
// Coordinates: the engine speaks logical pixels for view rectangles, screen
// points and popups, device pixels for paint buffers; conversions use the
// view's scale factor.
//
// Ownership: the root window owns the window (std::unique_ptr); the window
// owns its implementation, which owns the renderer and holds a reference to
// the view. Threads: main thread only (also the engine's UI thread).
#pragma once

#include <memory>
#include <string>

#include "shell/BrowserWindow.h"
#include "shell/osr/ClientHandlerOsr.h"
#include "shell/osr/OsrRendererSettings.h"

namespace client {

class BrowserOpenGLView;
class BrowserWindowOsrMacImpl;

class BrowserWindowOsrMac : public BrowserWindow, public ClientHandlerOsr::OsrDelegate {
public:
    BrowserWindowOsrMac(BrowserWindow::Delegate* delegate, const std::string& startup_url,
                        const OsrRendererSettings& settings);
    ~BrowserWindowOsrMac() override;

    // ---- BrowserWindow ----------------------------------------------------------
    void CreateBrowser(ClientWindowHandle parent_handle, const CefRect& rect,
                       const CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue> extra_info,
                       CefRefPtr<CefRequestContext> request_context) override;
    void GetPopupConfig(ClientWindowHandle temp_handle, CefWindowInfo& window_info,
                        CefRefPtr<CefClient>& client, CefBrowserSettings& settings) override;
    void ShowPopup(ClientWindowHandle parent_handle, int x, int y, size_t width, size_t height) override;
    void Show() override;
    void Hide() override;
    void SetBounds(int x, int y, size_t width, size_t height) override;
    void SetFocus(bool focus) override;
    void SetDeviceScaleFactor(float device_scale_factor) override;
    float GetDeviceScaleFactor() const override;
    ClientWindowHandle GetWindowHandle() const override;

    // ---- ClientHandlerOsr::OsrDelegate ------------------------------------------
    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;
    bool GetRootScreenRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
    void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
    bool GetScreenPoint(CefRefPtr<CefBrowser> browser, int viewX, int viewY, int& screenX,
                        int& screenY) override;
    bool GetScreenInfo(CefRefPtr<CefBrowser> browser, CefScreenInfo& screen_info) override;
    void OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) override;
    void OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) override;
    void OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type, const RectList& dirtyRects,
                 const void* buffer, int width, int height) override;
    bool StartDragging(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> drag_data,
                       cef_drag_operations_mask_t allowed_ops, int x, int y) override;
    void UpdateDragCursor(CefRefPtr<CefBrowser> browser, cef_drag_operations_mask_t operation) override;
    void OnImeCompositionRangeChanged(CefRefPtr<CefBrowser> browser, const CefRange& selection_range,
                                      const RectList& character_bounds) override;
    void OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor, cef_cursor_type_t type,
                        const CefCursorInfo& custom_cursor_info) override;
    void UpdateAccessibilityTree(CefRefPtr<CefValue> value) override;
    void UpdateAccessibilityLocation(CefRefPtr<CefValue> value) override;

    // The implementation (for the view and for checks).
    BrowserWindowOsrMacImpl* impl() const { return impl_.get(); }
    // The window's client handler while it is held.
    ClientHandlerOsr* client_handler_osr() const;

private:
    std::unique_ptr<BrowserWindowOsrMacImpl> impl_;
};

}  // namespace client
