// client::BrowserWindow: the browser part of a root window. It owns the
// browser's client handler, creates the engine browser inside a native parent
// view (or, for a popup, lets the engine create it in the hidden temporary
// window and moves it over later), and passes what the client handler reports
// about the browser on to its delegate, the root window.
//
// Subclasses: BrowserWindowStdMac (the engine makes its own native view) and
// the windowless BrowserWindowOsrMac (shell/osr), which draws the browser
// itself and overrides the device scale factor.
//
// Life, driven by the engine through the client handler:
//   constructed (handler made by the subclass, no browser) → CreateBrowser, or
//   GetPopupConfig then ShowPopup for a popup → OnBrowserCreated (browser held,
//   delegate told) → OnBrowserClosing (IsClosing true for good, delegate told)
//   → OnBrowserClosed (browser dropped, handler detached and dropped, delegate
//   told OnBrowserWindowDestroyed; the root window then deletes this object).
//
// Ownership: the root window owns its browser window (std::unique_ptr) and
// outlives it; the delegate is not owned. GetBrowser's reference is the
// caller's. Threads: main thread only; the client handler delivers its
// notifications there.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/CefBrowser.h"
#include "platform/engine/CefRect.h"
#include "platform/engine/CefRequestContext.h"
#include "platform/engine/CefSettings.h"
#include "platform/ui/NSView.h"
#include "shell/ClientHandler.h"

class CefClient;
class CefDictionaryValue;
struct CefWindowInfo;

namespace client {

// A native view of the windowing layer (AppKit's NSView*): the parent of a
// browser's view, or a browser's own view. Null: none.
typedef std::shared_ptr<NSView> ClientWindowHandle;

class BrowserWindow : public ClientHandler::Delegate {
public:
    // What a browser window tells its owner, the root window. Main thread.
    class Delegate {
    public:
        // The engine has made the browser.
        virtual void OnBrowserCreated(CefRefPtr<CefBrowser> browser) = 0;
        // The browser has started closing.
        virtual void OnBrowserWindowClosing() {}
        // The browser has gone; the owner deletes the browser window now.
        virtual void OnBrowserWindowDestroyed() = 0;
        virtual void OnSetAddress(const std::string& url) = 0;
        virtual void OnSetTitle(const std::string& title) = 0;
        virtual void OnSetFullscreen(bool fullscreen) = 0;
        virtual void OnAutoResize(const CefSize& new_size) = 0;
        virtual void OnSetLoadingState(bool is_loading, bool can_go_back, bool can_go_forward) = 0;
        virtual void OnSetDraggableRegions(const std::vector<CefDraggableRegion>& regions) = 0;

    protected:
        virtual ~Delegate() = default;
    };

    // ClientHandler::Delegate: the browser's life is recorded here; the rest is
    // passed on to the delegate unchanged.
    void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override;
    void OnBrowserClosing(CefRefPtr<CefBrowser> browser) override;
    void OnBrowserClosed(CefRefPtr<CefBrowser> browser) override;
    void OnSetAddress(const std::string& url) override;
    void OnSetTitle(const std::string& title) override;
    void OnSetFullscreen(bool fullscreen) override;
    void OnAutoResize(const CefSize& new_size) override;
    void OnSetLoadingState(bool is_loading, bool can_go_back, bool can_go_forward) override;
    void OnSetDraggableRegions(const std::vector<CefDraggableRegion>& regions) override;

    ~BrowserWindow() override;

    // Asks the engine to create the browser as a child of `parent_handle` in
    // `rect` (parent coordinates); it is reported through OnBrowserCreated.
    virtual void CreateBrowser(ClientWindowHandle parent_handle, const CefRect& rect,
                               const CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue> extra_info,
                               CefRefPtr<CefRequestContext> request_context) = 0;
    // Fills what the engine needs to create a popup of this window's browser
    // with `temp_handle` (the temporary window's view) as its parent.
    virtual void GetPopupConfig(ClientWindowHandle temp_handle, CefWindowInfo& window_info,
                                CefRefPtr<CefClient>& client, CefBrowserSettings& settings) = 0;
    // Moves the popup browser, once created, into `parent_handle`.
    virtual void ShowPopup(ClientWindowHandle parent_handle, int x, int y, size_t width, size_t height) = 0;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    virtual void SetBounds(int x, int y, size_t width, size_t height) = 0;
    virtual void SetFocus(bool focus) = 0;
    // Windowed browsers have no scale factor of their own: ignored, and 1.
    virtual void SetDeviceScaleFactor(float device_scale_factor);
    virtual float GetDeviceScaleFactor() const;
    // The browser's native view; null without a browser.
    virtual ClientWindowHandle GetWindowHandle() const = 0;

    // The browser, or null before it is created and after it has closed.
    CefRefPtr<CefBrowser> GetBrowser() const;
    // True from OnBrowserClosing on, for the rest of the window's life.
    bool IsClosing() const;

protected:
    explicit BrowserWindow(Delegate* delegate);

    Delegate* const delegate_;
    CefRefPtr<CefBrowser> browser_;
    CefRefPtr<ClientHandler> client_handler_;
    bool is_closing_ = false;

private:
    BrowserWindow(const BrowserWindow&) = delete;
    BrowserWindow& operator=(const BrowserWindow&) = delete;
};

}  // namespace client
