/*
 * Forwards every BrowserWindow operation and every engine render, drag, IME, cursor and
 * accessibility callback to the implementation object made in the constructor, adding no logic of
 * its own. The constructor makes the ClientHandlerOsr before the implementation, so the handler
 * exists by the time anything can call back. The destructor detaches both of the handler's
 * delegates before destroying the implementation, so an engine call arriving later through a
 * handler that is still referenced elsewhere cannot reach this window.
 */
#include "shell/osr/BrowserWindowOsrMac.h"

#include "shell/osr/BrowserWindowOsrMacImpl.h"

namespace client {

BrowserWindowOsrMac::BrowserWindowOsrMac(BrowserWindow::Delegate* delegate, const std::string& startup_url,
                                         const OsrRendererSettings& settings)
    : BrowserWindow(delegate) {
    // This window is passed in both delegate positions, which is why the destructor detaches two
    // delegates; impl_ is still null at this point, so no handler callback may run during
    // construction.
    client_handler_ = new ClientHandlerOsr(this, this, startup_url);
    // The implementation keeps a reference back to this object, so it must never outlive it; the
    // destructor resets it explicitly.
    impl_.reset(new BrowserWindowOsrMacImpl(*this, settings));
}

BrowserWindowOsrMac::~BrowserWindowOsrMac() {
    // A handler that the engine still holds must not call into a window that
    // has gone.
    if (ClientHandlerOsr* handler = client_handler_osr()) {
        // The render delegate is detached first, so engine render callbacks stop before the
        // general delegate is cut.
        handler->DetachOsrDelegate();
        handler->DetachDelegate();
    }
    // The implementation is destroyed in the body, after both detaches, while this object and its
    // BrowserWindow base are still whole for the view and renderer teardown it performs.
    impl_.reset();
}

ClientHandlerOsr* BrowserWindowOsrMac::client_handler_osr() const {
    // The static_cast relies on client_handler_ only ever holding the ClientHandlerOsr made in the
    // constructor; the result is null once no handler is held, and callers check for that.
    return static_cast<ClientHandlerOsr*>(client_handler_.get());
}

void BrowserWindowOsrMac::CreateBrowser(ClientWindowHandle parent_handle, const CefRect& rect,
                                        const CefBrowserSettings& settings,
                                        CefRefPtr<CefDictionaryValue> extra_info,
                                        CefRefPtr<CefRequestContext> request_context) {
    impl_->CreateBrowser(parent_handle, rect, settings, extra_info, request_context);
}

void BrowserWindowOsrMac::GetPopupConfig(ClientWindowHandle temp_handle, CefWindowInfo& window_info,
                                         CefRefPtr<CefClient>& client, CefBrowserSettings& settings) {
    impl_->GetPopupConfig(temp_handle, window_info, client, settings);
}

void BrowserWindowOsrMac::ShowPopup(ClientWindowHandle parent_handle, int x, int y, size_t width,
                                    size_t height) {
    impl_->ShowPopup(parent_handle, x, y, width, height);
}

void BrowserWindowOsrMac::Show() {
    impl_->Show();
}

void BrowserWindowOsrMac::Hide() {
    impl_->Hide();
}

void BrowserWindowOsrMac::SetBounds(int x, int y, size_t width, size_t height) {
    impl_->SetBounds(x, y, width, height);
}

void BrowserWindowOsrMac::SetFocus(bool focus) {
    impl_->SetFocus(focus);
}

void BrowserWindowOsrMac::SetDeviceScaleFactor(float device_scale_factor) {
    impl_->SetDeviceScaleFactor(device_scale_factor);
}

float BrowserWindowOsrMac::GetDeviceScaleFactor() const {
    // Reports 1.0 until the implementation has created its view.
    return impl_->GetDeviceScaleFactor();
}

ClientWindowHandle BrowserWindowOsrMac::GetWindowHandle() const {
    return impl_->GetWindowHandle();
}

void BrowserWindowOsrMac::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
    impl_->OnAfterCreated(browser);
}

void BrowserWindowOsrMac::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
    impl_->OnBeforeClose(browser);
}

bool BrowserWindowOsrMac::GetRootScreenRect(CefRefPtr<CefBrowser> browser, CefRect& rect) {
    // The implementation answers false and leaves rect untouched.
    return impl_->GetRootScreenRect(browser, rect);
}

void BrowserWindowOsrMac::GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) {
    impl_->GetViewRect(browser, rect);
}

bool BrowserWindowOsrMac::GetScreenPoint(CefRefPtr<CefBrowser> browser, int viewX, int viewY, int& screenX,
                                         int& screenY) {
    return impl_->GetScreenPoint(browser, viewX, viewY, screenX, screenY);
}

bool BrowserWindowOsrMac::GetScreenInfo(CefRefPtr<CefBrowser> browser, CefScreenInfo& screen_info) {
    return impl_->GetScreenInfo(browser, screen_info);
}

void BrowserWindowOsrMac::OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) {
    impl_->OnPopupShow(browser, show);
}

void BrowserWindowOsrMac::OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) {
    impl_->OnPopupSize(browser, rect);
}

void BrowserWindowOsrMac::OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type,
                                  const RectList& dirtyRects, const void* buffer, int width, int height) {
    // Paint buffers arrive in device pixels; the implementation drops tiny, null or view-less
    // paints.
    impl_->OnPaint(browser, type, dirtyRects, buffer, width, height);
}

bool BrowserWindowOsrMac::StartDragging(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> drag_data,
                                        cef_drag_operations_mask_t allowed_ops, int x, int y) {
    return impl_->StartDragging(browser, drag_data, allowed_ops, x, y);
}

void BrowserWindowOsrMac::UpdateDragCursor(CefRefPtr<CefBrowser> browser,
                                           cef_drag_operations_mask_t operation) {
    impl_->UpdateDragCursor(browser, operation);
}

void BrowserWindowOsrMac::OnImeCompositionRangeChanged(CefRefPtr<CefBrowser> browser,
                                                       const CefRange& selection_range,
                                                       const RectList& character_bounds) {
    impl_->OnImeCompositionRangeChanged(browser, selection_range, character_bounds);
}

void BrowserWindowOsrMac::OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor,
                                         cef_cursor_type_t type, const CefCursorInfo& custom_cursor_info) {
    impl_->OnCursorChange(browser, cursor, type, custom_cursor_info);
}

void BrowserWindowOsrMac::UpdateAccessibilityTree(CefRefPtr<CefValue> value) {
    impl_->UpdateAccessibilityTree(value);
}

void BrowserWindowOsrMac::UpdateAccessibilityLocation(CefRefPtr<CefValue> value) {
    impl_->UpdateAccessibilityLocation(value);
}

}  // namespace client
