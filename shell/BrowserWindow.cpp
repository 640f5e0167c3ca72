/*
 * Records the browser's life in the base browser window and relays the client handler's
 * notifications to the root window; each life step changes this object's state before it tells the
 * delegate, so the delegate already sees the new state.
 */
#include "shell/BrowserWindow.h"

namespace client {

BrowserWindow::BrowserWindow(Delegate* delegate) : delegate_(delegate) {}

BrowserWindow::~BrowserWindow() = default;

void BrowserWindow::SetDeviceScaleFactor(float /*device_scale_factor*/) {}

float BrowserWindow::GetDeviceScaleFactor() const {
    return 1.0f;
}

CefRefPtr<CefBrowser> BrowserWindow::GetBrowser() const {
    return browser_;
}

bool BrowserWindow::IsClosing() const {
    return is_closing_;
}

void BrowserWindow::OnBrowserCreated(CefRefPtr<CefBrowser> browser) {
    // Stored first, so GetBrowser already answers the new browser inside the delegate's
    // OnBrowserCreated.
    browser_ = browser;
    delegate_->OnBrowserCreated(browser);
}

void BrowserWindow::OnBrowserClosing(CefRefPtr<CefBrowser> /*browser*/) {
    // Set before the delegate call, so IsClosing is already true while the delegate reacts.
    is_closing_ = true;
    delegate_->OnBrowserWindowClosing();
}

void BrowserWindow::OnBrowserClosed(CefRefPtr<CefBrowser> /*browser*/) {
    browser_.reset();
    if (client_handler_) {
        // Detached and dropped before the last delegate call, because that call deletes this
        // object, and the reference-counted handler may be held elsewhere and outlive it.
        client_handler_->DetachDelegate();
        client_handler_.reset();
    }
    // The delegate deletes this object here: nothing may follow.
    delegate_->OnBrowserWindowDestroyed();
}

void BrowserWindow::OnSetAddress(const std::string& url) {
    delegate_->OnSetAddress(url);
}

void BrowserWindow::OnSetTitle(const std::string& title) {
    delegate_->OnSetTitle(title);
}

void BrowserWindow::OnSetFullscreen(bool fullscreen) {
    delegate_->OnSetFullscreen(fullscreen);
}

void BrowserWindow::OnAutoResize(const CefSize& new_size) {
    delegate_->OnAutoResize(new_size);
}

void BrowserWindow::OnSetLoadingState(bool is_loading, bool can_go_back, bool can_go_forward) {
    delegate_->OnSetLoadingState(is_loading, can_go_back, can_go_forward);
}

void BrowserWindow::OnSetDraggableRegions(const std::vector<CefDraggableRegion>& regions) {
    delegate_->OnSetDraggableRegions(regions);
}

}  // namespace client
