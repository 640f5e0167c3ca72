/*
 * Implements the windowless browser window on one BrowserOpenGLView and one OsrRenderer. Create
 * makes or replaces the view, and both CreateBrowser and ShowPopup call it before anything reaches
 * the engine. The engine then pulls geometry through GetViewRect, GetScreenPoint and
 * GetScreenInfo, which convert between logical and device pixels with the view's current scale
 * factor, and pushes pixels through OnPaint, which makes the view's OpenGL context current,
 * uploads, renders and flushes. Most callbacks return early until a view exists; hidden_ keeps
 * WasHidden calls paired, and painting_popup_ marks a popup paint requested from inside a view
 * paint.
 */
#include "shell/osr/BrowserWindowOsrMacImpl.h"

#include <algorithm>
#include <climits>

#include "platform/engine/CefWindowInfo.h"
#include "platform/ui/NSCursor.h"
#include "platform/ui/NSNotificationCenter.h"
#include "shell/GeometryUtil.h"

namespace client {

BrowserWindowOsrMacImpl::ContextRelease::~ContextRelease() {
    // This runs after renderer_'s destructor because members are destroyed in reverse order, so
    // the context made current for the texture delete is cleared only once that delete is done; a
    // different current context is left alone.
    if (context && NSOpenGLContext::currentContext() == context.get()) NSOpenGLContext::clearCurrentContext();
}

BrowserWindowOsrMacImpl::BrowserWindowOsrMacImpl(BrowserWindowOsrMac& browser_window,
                                                 const OsrRendererSettings& settings)
    : browser_window_(browser_window), renderer_(settings) {}

BrowserWindowOsrMacImpl::~BrowserWindowOsrMacImpl() {
    if (native_browser_view_) {
        // The view may live on through its superview's reference, so it is cut off from this
        // window and the renderer before anything else is torn down.
        native_browser_view_->detach();
        // The renderer deletes its texture in its destructor, which runs
        // after this body: the context that holds the texture must be current.
        if (renderer_.texture_id() != 0) {
            std::shared_ptr<NSOpenGLContext> context = native_browser_view_->openGLContext();
            // Storing the context in context_release_ keeps it alive and current until the
            // renderer is gone; if it cannot be made current, the renderer is destroyed without
            // it.
            if (context && context->makeCurrentContext()) context_release_.context = context;
        }
        // Dropping this reference does not remove the view from its superview.
        native_browser_view_.reset();
    }
}

void BrowserWindowOsrMacImpl::Create(ClientWindowHandle parent_handle, const CefRect& rect) {
    if (native_browser_view_) {
        // The view replaced here may stay in its superview: cut it off from
        // this window so that it cannot reach a window that has gone.
        native_browser_view_->detach();
        native_browser_view_->removeFromSuperview();
    }
    // The view receives pointers to the owning window and to renderer_, both of which live as long
    // as this object; the logical rect is used unchanged as the frame.
    native_browser_view_ = std::make_shared<BrowserOpenGLView>(
        NSMakeRect(rect.x, rect.y, rect.width, rect.height), &browser_window_, &renderer_);
    BrowserOpenGLView* view = native_browser_view_.get();
    // Autoresizing makes the view track its superview, which is why SetBounds does nothing.
    view->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    view->setAutoresizesSubviews(true);
    // Without a parent, the view is created but not placed in any view tree.
    if (parent_handle) parent_handle->addSubview(native_browser_view_);
    view->resetDeviceScaleFactor();
    // Observing backing-property changes on the view's window lets the view refresh its scale
    // factor when the window moves to a screen with a different backing scale.
    NSNotificationCenter::defaultCenter()->addObserver(
        view, NSWindowDidChangeBackingPropertiesNotification, view->window(),
        [view](const void*) { view->windowDidChangeBackingProperties(); });
}

void BrowserWindowOsrMacImpl::CreateBrowser(ClientWindowHandle parent_handle, const CefRect& rect,
                                            const CefBrowserSettings& settings,
                                            CefRefPtr<CefDictionaryValue> extra_info,
                                            CefRefPtr<CefRequestContext> request_context) {
    Create(parent_handle, rect);

    CefWindowInfo window_info;
    // The browser is windowless with the view as its parent handle, so its paints come back
    // through OnPaint rather than to a native child window.
    window_info.SetAsWindowless(native_browser_view_.get());
    ClientHandlerOsr* handler = browser_window_.client_handler_osr();
    // Without a handler, no browser is created, but the view made above remains.
    if (!handler) return;
    CefBrowserHost::CreateBrowser(window_info, CefRefPtr<CefClient>(handler), handler->start_url(), settings,
                                  extra_info, request_context);
}

void BrowserWindowOsrMacImpl::GetPopupConfig(ClientWindowHandle temp_handle, CefWindowInfo& window_info,
                                             CefRefPtr<CefClient>& client, CefBrowserSettings& /*settings*/) {
    // Popups are windowless too and share this window's handler; the popup's settings are left
    // unchanged.
    window_info.SetAsWindowless(temp_handle.get());
    client = CefRefPtr<CefClient>(browser_window_.client_handler_osr());
}

void BrowserWindowOsrMacImpl::ShowPopup(ClientWindowHandle parent_handle, int x, int y, size_t width,
                                        size_t height) {
    // Sizes beyond INT_MAX are clamped instead of wrapping negative; for example, 3,000,000,000
    // becomes 2,147,483,647.
    const int clamped_width = static_cast<int>(std::min<size_t>(width, INT_MAX));
    const int clamped_height = static_cast<int>(std::min<size_t>(height, INT_MAX));
    Create(parent_handle, CefRect(x, y, clamped_width, clamped_height));
    CefRefPtr<CefBrowser> browser = browser_window_.GetBrowser();
    // Tells the engine to query GetViewRect again now that a new view with the popup's size
    // exists.
    if (browser) browser->GetHost()->WasResized();
    Show();
}

void BrowserWindowOsrMacImpl::Show() {
    CefRefPtr<CefBrowser> browser = browser_window_.GetBrowser();
    if (!browser) return;
    // hidden_ starts false, so the first Show sends only focus; WasHidden(false) goes out only
    // after a Hide has sent WasHidden(true).
    if (hidden_) {
        browser->GetHost()->WasHidden(false);
        hidden_ = false;
    }
    // Focus is sent on every Show, even when the browser was already visible.
    browser->GetHost()->SendFocusEvent(true);
}

void BrowserWindowOsrMacImpl::Hide() {
    CefRefPtr<CefBrowser> browser = browser_window_.GetBrowser();
    if (!browser) return;
    // Focus is taken away before the browser is marked hidden; repeated Hides resend the blur but
    // not WasHidden.
    browser->GetHost()->SendFocusEvent(false);
    if (!hidden_) {
        browser->GetHost()->WasHidden(true);
        hidden_ = true;
    }
}

void BrowserWindowOsrMacImpl::SetBounds(int /*x*/, int /*y*/, size_t /*width*/, size_t /*height*/) {
    // The view follows its superview by autoresizing.
}

void BrowserWindowOsrMacImpl::SetFocus(bool /*focus*/) {
    if (!native_browser_view_) return;
    NSWindow* window = native_browser_view_->window();
    // The focus argument is not consulted; the view becomes first responder of its window whenever
    // it has one.
    if (window) window->makeFirstResponder(native_browser_view_);
}

void BrowserWindowOsrMacImpl::SetDeviceScaleFactor(float device_scale_factor) {
    if (native_browser_view_) native_browser_view_->setDeviceScaleFactor(device_scale_factor);
}

float BrowserWindowOsrMacImpl::GetDeviceScaleFactor() const {
    // Falls back to 1.0 before Create has made a view.
    return native_browser_view_ ? native_browser_view_->getDeviceScaleFactor() : 1.0f;
}

ClientWindowHandle BrowserWindowOsrMacImpl::GetWindowHandle() const {
    // Null until Create runs.
    return native_browser_view_;
}

void BrowserWindowOsrMacImpl::OnAfterCreated(CefRefPtr<CefBrowser> /*browser*/) {}

void BrowserWindowOsrMacImpl::OnBeforeClose(CefRefPtr<CefBrowser> /*browser*/) {
    // After the browser closes, render callbacks from the handler stop reaching this window; the
    // general delegate stays attached until destruction.
    if (ClientHandlerOsr* handler = browser_window_.client_handler_osr()) handler->DetachOsrDelegate();
}

bool BrowserWindowOsrMacImpl::GetRootScreenRect(CefRefPtr<CefBrowser> /*browser*/, CefRect& /*rect*/) {
    // Returns false and leaves rect unset.
    return false;
}

void BrowserWindowOsrMacImpl::GetViewRect(CefRefPtr<CefBrowser> /*browser*/, CefRect& rect) {
    rect.x = 0;
    rect.y = 0;
    if (!native_browser_view_) {
        // Without a view, a 1x1 rectangle is reported so the engine never sees an empty size.
        rect.width = 1;
        rect.height = 1;
        return;
    }
    const float scale = native_browser_view_->getDeviceScaleFactor();
    // The bounds are taken in backing pixels (800 wide for a 400-point view on a 2x backing),
    // truncated to int, then brought back to logical pixels with the view's scale.
    const NSRect backing = native_browser_view_->convertRectToBackingInternal(native_browser_view_->bounds());
    rect.width = DeviceToLogical(BrowserOpenGLView::truncateToInt(backing.size.width), scale);
    // A view that comes out below one logical pixel still reports 1, never 0, in each dimension.
    if (rect.width == 0) rect.width = 1;
    rect.height = DeviceToLogical(BrowserOpenGLView::truncateToInt(backing.size.height), scale);
    if (rect.height == 0) rect.height = 1;
}

bool BrowserWindowOsrMacImpl::GetScreenPoint(CefRefPtr<CefBrowser> /*browser*/, int viewX, int viewY,
                                             int& screenX, int& screenY) {
    if (!native_browser_view_) return false;
    BrowserOpenGLView* view = native_browser_view_.get();
    const float scale = view->getDeviceScaleFactor();
    // The engine's logical point is scaled to device pixels, then converted back through the
    // backing to view coordinates.
    NSPoint point = NSMakePoint(LogicalToDevice(viewX, scale), LogicalToDevice(viewY, scale));
    point = view->convertPointFromBackingInternal(point);
    // To the view's bottom-left origin, then to window and screen coordinates.
    point.y = view->bounds().size.height - point.y;
    // A null target view converts into the window's coordinate space.
    point = view->convertPointToView(point, nullptr);
    NSWindow* window = view->window();
    const NSRect screen =
        window ? window->convertRectToScreen(NSRect{point, NSSize{}}) : NSRect{point, NSSize{}};
    // Fractions are dropped by truncation, not rounded.
    screenX = BrowserOpenGLView::truncateToInt(screen.origin.x);
    screenY = BrowserOpenGLView::truncateToInt(screen.origin.y);
    return true;
}

bool BrowserWindowOsrMacImpl::GetScreenInfo(CefRefPtr<CefBrowser> browser, CefScreenInfo& screen_info) {
    if (!native_browser_view_) return false;
    CefRect view_rect;
    GetViewRect(browser, view_rect);
    // This uses the same scale factor as GetViewRect, so the size and scale the engine receives
    // agree.
    screen_info.device_scale_factor = native_browser_view_->getDeviceScaleFactor();
    // No screen beyond the view: the view's own size.
    screen_info.rect = view_rect;
    screen_info.available_rect = view_rect;
    return true;
}

void BrowserWindowOsrMacImpl::OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) {
    if (!native_browser_view_) return;
    // When a popup hides, its rectangles are cleared and the whole view is repainted so the
    // popup's old pixels are drawn over.
    if (!show) {
        renderer_.ClearPopupRects();
        if (browser) browser->GetHost()->Invalidate(PET_VIEW);
    }
    // The renderer is told in both cases, after the clearing when hiding.
    renderer_.OnPopupShow(browser, show);
}

void BrowserWindowOsrMacImpl::OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) {
    if (!native_browser_view_) return;
    // The engine gives the popup rectangle in logical pixels; the renderer keeps it in device
    // pixels to match the paint buffers.
    renderer_.OnPopupSize(browser, LogicalToDevice(rect, native_browser_view_->getDeviceScaleFactor()));
}

void BrowserWindowOsrMacImpl::OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type,
                                      const RectList& dirtyRects, const void* buffer, int width, int height) {
    if (!native_browser_view_) return;
    // Only paints where both sides are at most 2 are skipped: the 1x1 placeholder is dropped, but
    // 2x500 or 3x1 is drawn.
    if (width <= 2 && height <= 2) return;
    if (buffer == nullptr) return;

    if (painting_popup_) {
        // A popup paint asked for from inside the view paint below: upload
        // only, into the texture of the frame being drawn.
        renderer_.OnPaint(browser, type, dirtyRects, buffer, width, height);
        return;
    }

    std::shared_ptr<NSOpenGLContext> context = native_browser_view_->openGLContext();
    // A paint whose context cannot be made current is dropped and never uploaded.
    if (!context || !context->makeCurrentContext()) return;
    renderer_.OnPaint(browser, type, dirtyRects, buffer, width, height);

    const CefRect& popup = renderer_.popup_rect();
    // After a view paint while a popup is showing, the popup is requested again so that view and
    // popup land in the same frame.
    if (type == PET_VIEW && popup.width > 0 && popup.height > 0 && browser) {
        painting_popup_ = true;
        browser->GetHost()->Invalidate(PET_POPUP);
        // The flag is cleared right after the request returns, so later popup paints go through
        // the full path below.
        painting_popup_ = false;
    }

    // Draws the composed frame, leaves no context current, then presents the frame.
    renderer_.Render();
    NSOpenGLContext::clearCurrentContext();
    context->flushBuffer();
}

bool BrowserWindowOsrMacImpl::StartDragging(CefRefPtr<CefBrowser> /*browser*/,
                                            CefRefPtr<CefDragData> drag_data,
                                            cef_drag_operations_mask_t allowed_ops, int x, int y) {
    if (!native_browser_view_) return false;
    BrowserOpenGLView* view = native_browser_view_.get();
    // The view's current scale factor: a factor kept from an earlier drag
    // would misplace the start after a change of screen.
    const float scale = view->getDeviceScaleFactor();
    // The logical drag start is scaled to device pixels, then converted to view coordinates; the
    // engine's operation mask is passed unchanged as NSDragOperation bits.
    const NSPoint point = view->convertPointFromBackingInternal(
        NSMakePoint(LogicalToDevice(x, scale), LogicalToDevice(y, scale)));
    return view->startDragging(drag_data, static_cast<NSDragOperation>(allowed_ops), point);
}

void BrowserWindowOsrMacImpl::UpdateDragCursor(CefRefPtr<CefBrowser> /*browser*/,
                                               cef_drag_operations_mask_t operation) {
    // The mask is passed through unchanged; the view uses it to answer drag-destination queries.
    if (native_browser_view_) native_browser_view_->setCurrentDragOp(static_cast<NSDragOperation>(operation));
}

void BrowserWindowOsrMacImpl::OnImeCompositionRangeChanged(CefRefPtr<CefBrowser> /*browser*/,
                                                           const CefRange& selection_range,
                                                           const RectList& character_bounds) {
    // The range and bounds are stored for the text-input client's candidate-window placement.
    if (native_browser_view_) native_browser_view_->ChangeCompositionRange(selection_range, character_bounds);
}

void BrowserWindowOsrMacImpl::OnCursorChange(CefRefPtr<CefBrowser> /*browser*/, CefCursorHandle cursor,
                                             cef_cursor_type_t /*type*/,
                                             const CefCursorInfo& /*custom_cursor_info*/) {
    // The handle is treated as an NSCursor; type and custom cursor info are ignored, and a null
    // handle leaves the current cursor.
    if (cursor) static_cast<NSCursor*>(cursor)->set();
}

void BrowserWindowOsrMacImpl::UpdateAccessibilityTree(CefRefPtr<CefValue> value) {
    // Accessibility updates arriving before a view exists are dropped.
    if (native_browser_view_) native_browser_view_->UpdateAccessibilityTree(value);
}

void BrowserWindowOsrMacImpl::UpdateAccessibilityLocation(CefRefPtr<CefValue> value) {
    if (native_browser_view_) native_browser_view_->UpdateAccessibilityLocation(value);
}

}  // namespace client
