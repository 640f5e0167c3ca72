// client::BrowserWindowStdMac: a browser window whose browser has a native view
// of the engine's own, a child of the root window's content view. Its client
// handler is a ClientHandlerStd made for it with the start URL.
//
// Show, Hide, SetBounds and SetFocus do nothing: the engine's view follows its
// parent view. ShowPopup moves a popup browser's view (created in the hidden
// temporary window) into its own window's content view.
//
// Ownership and threads: as BrowserWindow (owned by the root window, main
// thread only). Destruction releases the handler and browser references still
// held.
#pragma once

#include <string>

#include "shell/BrowserWindow.h"

namespace client {

class BrowserWindowStdMac : public BrowserWindow {
public:
    BrowserWindowStdMac(Delegate* delegate, const std::string& start_url);

    void CreateBrowser(ClientWindowHandle parent_handle, const CefRect& rect,
                       const CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue> extra_info,
                       CefRefPtr<CefRequestContext> request_context) override;
    void GetPopupConfig(ClientWindowHandle temp_handle, CefWindowInfo& window_info,
                        CefRefPtr<CefClient>& client, CefBrowserSettings& settings) override;
    void ShowPopup(ClientWindowHandle parent_handle, int x, int y, size_t width, size_t height) override;
    void Show() override {}
    void Hide() override {}
    void SetBounds(int /*x*/, int /*y*/, size_t /*width*/, size_t /*height*/) override {}
    void SetFocus(bool /*focus*/) override {}
    ClientWindowHandle GetWindowHandle() const override;

    // Keeps the engine's native view (shell/NativeBrowserView.h) while the
    // browser lives.
    void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override;
    void OnBrowserClosed(CefRefPtr<CefBrowser> browser) override;

private:
    ClientWindowHandle browser_view_;
};

}  // namespace client
