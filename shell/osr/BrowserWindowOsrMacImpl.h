// client::BrowserWindowOsrMacImpl: what a windowless browser window does (see
// BrowserWindowOsrMac.h, which forwards every operation here): it creates the
// OpenGL view in a parent view, keeps the engine told of visibility and focus,
// answers the engine's geometry questions from the view, and draws paints
// through the renderer with the view's OpenGL context current.
//
// Ownership: owned by its BrowserWindowOsrMac (a reference back, not owned);
// owns the renderer (by value) and holds the view (shared). Destruction
// detaches the view, then drops it, then destroys the renderer with the
// view's context current (the renderer deletes its texture). Threads: main
// thread only.
#pragma once

#include <memory>

#include "platform/gl/NSOpenGLContext.h"
#include "shell/osr/BrowserOpenGLView.h"
#include "shell/osr/BrowserWindowOsrMac.h"
#include "shell/osr/OsrRenderer.h"

namespace client {

class BrowserWindowOsrMacImpl {
public:
    BrowserWindowOsrMacImpl(BrowserWindowOsrMac& browser_window, const OsrRendererSettings& settings);
    ~BrowserWindowOsrMacImpl();
    BrowserWindowOsrMacImpl(const BrowserWindowOsrMacImpl&) = delete;
    BrowserWindowOsrMacImpl& operator=(const BrowserWindowOsrMacImpl&) = delete;

    void CreateBrowser(ClientWindowHandle parent_handle, const CefRect& rect,
                       const CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue> extra_info,
                       CefRefPtr<CefRequestContext> request_context);
    void GetPopupConfig(ClientWindowHandle temp_handle, CefWindowInfo& window_info,
                        CefRefPtr<CefClient>& client, CefBrowserSettings& settings);
    void ShowPopup(ClientWindowHandle parent_handle, int x, int y, size_t width, size_t height);
    void Show();
    void Hide();
    void SetBounds(int x, int y, size_t width, size_t height);
    void SetFocus(bool focus);
    void SetDeviceScaleFactor(float device_scale_factor);
    float GetDeviceScaleFactor() const;
    ClientWindowHandle GetWindowHandle() const;

    void OnAfterCreated(CefRefPtr<CefBrowser> browser);
    void OnBeforeClose(CefRefPtr<CefBrowser> browser);
    bool GetRootScreenRect(CefRefPtr<CefBrowser> browser, CefRect& rect);
    void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect);
    bool GetScreenPoint(CefRefPtr<CefBrowser> browser, int viewX, int viewY, int& screenX, int& screenY);
    bool GetScreenInfo(CefRefPtr<CefBrowser> browser, CefScreenInfo& screen_info);
    void OnPopupShow(CefRefPtr<CefBrowser> browser, bool show);
    void OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect);
    void OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type, const RectList& dirtyRects,
                 const void* buffer, int width, int height);
    bool StartDragging(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> drag_data,
                       cef_drag_operations_mask_t allowed_ops, int x, int y);
    void UpdateDragCursor(CefRefPtr<CefBrowser> browser, cef_drag_operations_mask_t operation);
    void OnImeCompositionRangeChanged(CefRefPtr<CefBrowser> browser, const CefRange& selection_range,
                                      const RectList& character_bounds);
    void OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor, cef_cursor_type_t type,
                        const CefCursorInfo& custom_cursor_info);
    void UpdateAccessibilityTree(CefRefPtr<CefValue> value);
    void UpdateAccessibilityLocation(CefRefPtr<CefValue> value);

    // For checks.
    OsrRenderer& renderer() { return renderer_; }
    std::shared_ptr<BrowserOpenGLView> view() const { return native_browser_view_; }
    bool hidden() const { return hidden_; }

private:
    // Creates the view in `parent_handle` with the logical rectangle.
    void Create(ClientWindowHandle parent_handle, const CefRect& rect);

    // Clears the current OpenGL context once the renderer (declared after it)
    // has been destroyed.
    struct ContextRelease {
        std::shared_ptr<NSOpenGLContext> context;
        ~ContextRelease();
    };

    BrowserWindowOsrMac& browser_window_;
    ContextRelease context_release_;
    OsrRenderer renderer_;
    std::shared_ptr<BrowserOpenGLView> native_browser_view_;
    bool hidden_ = false;
    bool painting_popup_ = false;
};

}  // namespace client
