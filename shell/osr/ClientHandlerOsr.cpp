/*
 * Passes the engine's life-span, render, cursor and accessibility callbacks through to the
 * windowless window's OsrDelegate, after or beside the base handler's own work. Every forwarding
 * method first tests the one shared pointer, osr_delegate_, so callbacks that arrive after
 * DetachOsrDelegate get a fixed answer instead of reaching a window that has gone. The pointer is
 * cleared only on the UI thread, which is also where the render calls read it.
 */
#include "shell/osr/ClientHandlerOsr.h"

#include "platform/engine/CefTask.h"

namespace client {

ClientHandlerOsr::ClientHandlerOsr(Delegate* delegate, OsrDelegate* osr_delegate,
                                   const std::string& start_url)
    : ClientHandler(delegate, true, start_url), osr_delegate_(osr_delegate) {}

void ClientHandlerOsr::DetachOsrDelegate() {
    // Off the UI thread the method reposts itself and returns; the pointer is never cleared here,
    // so a callback running on the UI thread cannot see it change midway.
    if (!CefCurrentlyOn(TID_UI)) {
        CefRefPtr<ClientHandlerOsr> self(this);
        // The closure holds `self`, a counted reference, so the handler stays alive until the
        // posted task has run.
        CefPostTask(TID_UI, CefCreateClosureTask([self]() { self->DetachOsrDelegate(); }));
        return;
    }
    osr_delegate_ = nullptr;
}

void ClientHandlerOsr::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
    // The delegate hears of the new browser before the base handler does; OnBeforeClose below
    // keeps the same order.
    if (osr_delegate_) osr_delegate_->OnAfterCreated(browser);
    ClientHandler::OnAfterCreated(browser);
}

void ClientHandlerOsr::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
    if (osr_delegate_) osr_delegate_->OnBeforeClose(browser);
    ClientHandler::OnBeforeClose(browser);
}

bool ClientHandlerOsr::GetRootScreenRect(CefRefPtr<CefBrowser> browser, CefRect& rect) {
    // After detach, false is returned and `rect` is left as the caller passed it.
    if (!osr_delegate_) return false;
    return osr_delegate_->GetRootScreenRect(browser, rect);
}

void ClientHandlerOsr::GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) {
    if (!osr_delegate_) {
        // The view rectangle may never be empty.
        rect.width = 1;
        // x and y are left untouched; only the size is forced to 1 by 1.
        rect.height = 1;
        return;
    }
    osr_delegate_->GetViewRect(browser, rect);
}

bool ClientHandlerOsr::GetScreenPoint(CefRefPtr<CefBrowser> browser, int viewX, int viewY, int& screenX,
                                      int& screenY) {
    if (!osr_delegate_) return false;
    return osr_delegate_->GetScreenPoint(browser, viewX, viewY, screenX, screenY);
}

bool ClientHandlerOsr::GetScreenInfo(CefRefPtr<CefBrowser> browser, CefScreenInfo& screen_info) {
    if (!osr_delegate_) return false;
    return osr_delegate_->GetScreenInfo(browser, screen_info);
}

void ClientHandlerOsr::OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) {
    if (osr_delegate_) osr_delegate_->OnPopupShow(browser, show);
}

void ClientHandlerOsr::OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) {
    if (osr_delegate_) osr_delegate_->OnPopupSize(browser, rect);
}

void ClientHandlerOsr::OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type,
                               const RectList& dirtyRects, const void* buffer, int width, int height) {
    if (osr_delegate_) osr_delegate_->OnPaint(browser, type, dirtyRects, buffer, width, height);
}

void ClientHandlerOsr::OnAcceleratedPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type,
                                          const RectList& dirtyRects, void* share_handle) {
    // Unless the window overrides it, the delegate's default OnAcceleratedPaint ignores these
    // paints.
    if (osr_delegate_) osr_delegate_->OnAcceleratedPaint(browser, type, dirtyRects, share_handle);
}

bool ClientHandlerOsr::StartDragging(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> drag_data,
                                     cef_drag_operations_mask_t allowed_ops, int x, int y) {
    if (!osr_delegate_) return false;
    return osr_delegate_->StartDragging(browser, drag_data, allowed_ops, x, y);
}

void ClientHandlerOsr::UpdateDragCursor(CefRefPtr<CefBrowser> browser, cef_drag_operations_mask_t operation) {
    if (osr_delegate_) osr_delegate_->UpdateDragCursor(browser, operation);
}

void ClientHandlerOsr::OnImeCompositionRangeChanged(CefRefPtr<CefBrowser> browser,
                                                    const CefRange& selection_range,
                                                    const RectList& character_bounds) {
    if (osr_delegate_)
        osr_delegate_->OnImeCompositionRangeChanged(browser, selection_range, character_bounds);
}

bool ClientHandlerOsr::OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor,
                                      cef_cursor_type_t type, const CefCursorInfo& custom_cursor_info) {
    // The base answers true when cursor changes are switched off.
    if (osr_delegate_ && !ClientHandler::OnCursorChange(browser, cursor, type, custom_cursor_info)) {
        // The window sets the cursor only when a delegate exists and the base handler answered
        // false.
        osr_delegate_->OnCursorChange(browser, cursor, type, custom_cursor_info);
    }
    // True is returned in every case, with or without a delegate.
    return true;
}

void ClientHandlerOsr::OnAccessibilityTreeChange(CefRefPtr<CefValue> value) {
    // The engine's tree and location events reach the window as UpdateAccessibilityTree and
    // UpdateAccessibilityLocation.
    if (osr_delegate_) osr_delegate_->UpdateAccessibilityTree(value);
}

void ClientHandlerOsr::OnAccessibilityLocationChange(CefRefPtr<CefValue> value) {
    if (osr_delegate_) osr_delegate_->UpdateAccessibilityLocation(value);
}

}  // namespace client
