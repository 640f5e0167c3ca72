// client::RootWindowMac: the root window on the AppKit-shaped windowing layer
// (platform/ui): a titled, closable, miniaturizable, resizable NSWindow whose
// content area is the browser's. Every operation works on the state of its
// RootWindowMacImpl; the window's delegate, RootWindowDelegate, turns window
// events into browser and window-manager calls.
//
// Browser: Init makes the browser window (windowless, BrowserWindowOsrMac,
// with "off-screen-rendering-enabled"; otherwise BrowserWindowStdMac) and then
// the top-level window, whose content view receives the browser (0, 0 and the
// view's size, the window manager's request context). A popup (InitAsPopup)
// makes the browser window and fills the engine's records with the temporary
// window as parent; its top-level window is made once the popup browser
// exists, and the browser's view moves into it.
//
// Placement (AppKit coordinates): the window is made with its content origin at
// (x, height of the main screen's visible frame − y) and the requested size, or
// 800 by 600 when the width or height is not above 0; unless it is initially
// hidden it is then shown and placed with SetBounds(x, y, width, height).
//
// Closing: Close(force) asks the window to close. Unless forced, a window
// whose browser exists and is not closing yet asks the browser to close and
// stays open; the engine closes it again once the page's unload handling has
// run. A browser that goes first (the page closed itself) closes its window
// forcibly. Once both the window and the browser window have gone, the window
// manager hears OnRootWindowDestroyed, once. A window closed forcibly closes
// its browser forcibly too, and a browser that the engine creates after its
// window has already gone is closed at once, so the root window still ends.
//
// Ownership: RootWindowMac holds its implementation; the implementation holds
// the browser window, and the NSWindow and its delegate until the window has
// closed. All are deleted on the main thread. Threads: main thread (Init may
// post its window creation).
#pragma once

#include <memory>
#include <string>

#include "platform/ui/NSWindow.h"
#include "shell/BrowserWindow.h"
#include "shell/DeleteOnMainThread.h"
#include "shell/RootWindow.h"

namespace client {

class RootWindowMac;
class RootWindowMacImpl;

// The NSWindow's delegate. Holds the window while it is open; the root window
// is a plain pointer (the implementation owns this object). Observes the
// application's hide and unhide notifications while it lives.
class RootWindowDelegate : public NSWindowDelegate {
public:
    RootWindowDelegate(std::shared_ptr<NSWindow> window, RootWindowMac* root_window);
    ~RootWindowDelegate() override;

    RootWindowMac* root_window() const { return root_window_; }
    bool force_close() const { return force_close_; }
    void set_force_close(bool force) { force_close_ = force; }

    void windowDidBecomeKey(NSWindow* window) override;
    void windowDidResignKey(NSWindow* window) override;
    void windowDidMiniaturize(NSWindow* window) override;
    void windowDidDeminiaturize(NSWindow* window) override;
    bool windowShouldClose(NSWindow* window) override;
    void applicationDidHide();
    void applicationDidUnhide();
    // Detaches from the window, empties its content and drops it; tells the
    // root window that its window has gone.
    void cleanup();

    // Navigation actions (for windows with controls; none has them here).
    void goBack();
    void goForward();
    void reload();
    void stopLoading();
    // Loads `text` in the main frame, with "http://" in front when it parses
    // as a URL without a scheme.
    void takeURLStringValueFrom(const std::string& text);

private:
    BrowserWindow* browser_window() const;

    std::shared_ptr<NSWindow> window_;
    RootWindowMac* const root_window_;
    bool force_close_ = false;
};

class RootWindowMacImpl : public CefBaseRefCounted {
public:
    explicit RootWindowMacImpl(RootWindowMac& root_window);

    void Init(RootWindow::Delegate* delegate, const RootWindowConfig& config,
              const CefBrowserSettings& settings);
    void InitAsPopup(RootWindow::Delegate* delegate, bool with_controls, bool with_osr,
                     const CefPopupFeatures& popup_features, CefWindowInfo& window_info,
                     CefRefPtr<CefClient>& client, CefBrowserSettings& settings);
    void CreateRootWindow(const CefBrowserSettings& settings, bool initially_hidden);
    void Show(RootWindow::ShowMode mode);
    void Hide();
    void SetBounds(int x, int y, size_t width, size_t height);
    void Close(bool force);
    // The delegate's cleanup: the window has gone.
    void OnNativeWindowDestroyed();

    // BrowserWindow::Delegate, through RootWindowMac.
    void OnBrowserCreated(CefRefPtr<CefBrowser> browser);
    void OnBrowserWindowDestroyed();
    void OnSetTitle(const std::string& title);
    void OnSetFullscreen(bool fullscreen);
    void OnAutoResize(const CefSize& new_size);
    void OnSetLoadingState(bool is_loading);

    std::shared_ptr<NSWindow> window() const { return window_; }
    BrowserWindow* browser_window() const { return browser_window_.get(); }
    bool with_windowless_rendering() const { return with_windowless_rendering_; }
    bool with_extension() const { return with_extension_; }
    bool is_popup() const { return is_popup_; }
    bool window_destroyed() const { return window_destroyed_; }
    bool browser_destroyed() const { return browser_destroyed_; }

private:
    ~RootWindowMacImpl() override;
    void CreateBrowserWindow(const std::string& startup_url);
    void NotifyDestroyedIfDone();

    RootWindowMac& root_window_;
    bool with_controls_ = false;
    bool with_windowless_rendering_ = false;
    bool with_extension_ = false;
    bool is_popup_ = false;
    CefRect start_rect_;
    std::unique_ptr<BrowserWindow> browser_window_;
    bool initialized_ = false;
    std::shared_ptr<NSWindow> window_;
    std::unique_ptr<RootWindowDelegate> window_delegate_;
    bool window_destroyed_ = false;
    bool browser_destroyed_ = false;
    bool destroyed_notified_ = false;
    IMPLEMENT_REFCOUNTING_DELETE_ON_MAIN_THREAD(RootWindowMacImpl);
};

class RootWindowMac : public RootWindow, public BrowserWindow::Delegate {
public:
    RootWindowMac();

    // RootWindow
    void Init(RootWindow::Delegate* delegate, const RootWindowConfig& config,
              const CefBrowserSettings& settings) override;
    void InitAsPopup(RootWindow::Delegate* delegate, bool with_controls, bool with_osr,
                     const CefPopupFeatures& popup_features, CefWindowInfo& window_info,
                     CefRefPtr<CefClient>& client, CefBrowserSettings& settings) override;
    void Show(ShowMode mode) override;
    void Hide() override;
    void SetBounds(int x, int y, size_t width, size_t height) override;
    void Close(bool force) override;
    void SetDeviceScaleFactor(float device_scale_factor) override;
    float GetDeviceScaleFactor() const override;
    CefRefPtr<CefBrowser> GetBrowser() const override;
    std::shared_ptr<NSView> GetWindowHandle() const override;
    bool WithWindowlessRendering() const override;
    bool WithExtension() const override;

    // BrowserWindow::Delegate
    void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override;
    void OnBrowserWindowDestroyed() override;
    void OnSetAddress(const std::string& url) override;
    void OnSetTitle(const std::string& title) override;
    void OnSetFullscreen(bool fullscreen) override;
    void OnAutoResize(const CefSize& new_size) override;
    void OnSetLoadingState(bool is_loading, bool can_go_back, bool can_go_forward) override;
    void OnSetDraggableRegions(const std::vector<CefDraggableRegion>& regions) override;

    // The top-level window; null before it is created and after it has closed.
    std::shared_ptr<NSWindow> window() const { return impl_->window(); }
    RootWindowMacImpl& impl() const { return *impl_; }
    RootWindow::Delegate* root_delegate() const { return delegate_; }

private:
    ~RootWindowMac() override = default;

    const CefRefPtr<RootWindowMacImpl> impl_;
    IMPLEMENT_REFCOUNTING_DELETE_ON_MAIN_THREAD(RootWindowMac);
};

}  // namespace client
