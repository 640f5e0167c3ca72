/*
 * Creates the engine browser as a child of a given native view and keeps the engine's own view for
 * it, so a popup made in the temporary window can later be moved into its real parent. The view is
 * taken in OnBrowserCreated and dropped in OnBrowserClosed, each time before the base class
 * handles the event.
 */
#include "shell/BrowserWindowStdMac.h"

#include "platform/engine/CefValues.h"
#include "platform/engine/CefWindowInfo.h"
#include "shell/NativeBrowserView.h"

namespace client {

BrowserWindowStdMac::BrowserWindowStdMac(Delegate* delegate, const std::string& start_url)
    : BrowserWindow(delegate) {
    // The handler gets this object as its delegate, so its notifications arrive at the overrides
    // here and in BrowserWindow.
    client_handler_ = new ClientHandlerStd(this, start_url);
}

void BrowserWindowStdMac::CreateBrowser(ClientWindowHandle parent_handle, const CefRect& rect,
                                        const CefBrowserSettings& settings,
                                        CefRefPtr<CefDictionaryValue> extra_info,
                                        CefRefPtr<CefRequestContext> request_context) {
    CefWindowInfo window_info;
    window_info.SetAsChild(parent_handle.get(), rect);
    CefBrowserHost::CreateBrowser(window_info, client_handler_.get(), client_handler_->start_url(), settings,
                                  extra_info, request_context);
}

void BrowserWindowStdMac::GetPopupConfig(ClientWindowHandle temp_handle, CefWindowInfo& window_info,
                                         CefRefPtr<CefClient>& client, CefBrowserSettings& /*settings*/) {
    // A zero-sized child of the temporary window; ShowPopup later gives the view its real parent
    // and size. The popup shares this window's handler, and the settings are left as passed in.
    window_info.SetAsChild(temp_handle.get(), CefRect(0, 0, 0, 0));
    client = client_handler_.get();
}

void BrowserWindowStdMac::ShowPopup(ClientWindowHandle parent_handle, int /*x*/, int /*y*/, size_t width,
                                    size_t height) {
    ClientWindowHandle browser_view = GetWindowHandle();
    if (!browser_view || !parent_handle) return;
    // Detached from the temporary window before being added to the new parent; x and y are unused,
    // so only the view's size is set.
    browser_view->removeFromSuperview();
    parent_handle->addSubview(browser_view);
    browser_view->setFrameSize(NSMakeSize(width, height));
}

void BrowserWindowStdMac::OnBrowserCreated(CefRefPtr<CefBrowser> browser) {
    // The engine's view is kept while the browser lives, wherever it moves.
    CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
    // Looked up before the base call, whose delegate notification may already ask GetWindowHandle.
    browser_view_ = host ? ViewForHandle(host->GetWindowHandle()) : nullptr;
    BrowserWindow::OnBrowserCreated(browser);
}

void BrowserWindowStdMac::OnBrowserClosed(CefRefPtr<CefBrowser> browser) {
    // Cleared before the base call, because that call ends with the delegate deleting this object.
    browser_view_.reset();
    BrowserWindow::OnBrowserClosed(browser);
}

ClientWindowHandle BrowserWindowStdMac::GetWindowHandle() const {
    if (!browser_) return nullptr;
    return browser_view_;
}

}  // namespace client
