// client::RootWindowMac: the root window on the AppKit-shaped windowing layer
// (platform/ui): a titled, closable, miniaturizable, resizable NSWindow whose
// content area is the browser's. Every operation works on the state of its
// RootWindowMacImpl; the window's delegate, RootWindowDelegate, turns window
// events into browser and window-manager calls.
//
// Placement (AppKit coordinates): the window is made with its content origin at
// (x, height of the main screen's visible frame − y) and the requested size, or
// 800 by 600 when the width or height is not above 0; unless it is initially
// hidden it is then shown and placed with SetBounds(x, y, width, height).
//
// Closing: Close(force) asks the window to close. The delegate lets it close
// at once when forced or when no browser remains; otherwise it asks the
// browser to close first and keeps the window. Once both the window and the
// browser have gone, the window manager hears OnRootWindowDestroyed (once).
//
// This build has no browser window yet: a root window holds no browser, which
// counts as already gone, so closing the window ends the root window.
//
// Ownership: RootWindowMac holds its implementation; the implementation holds
// the NSWindow and its delegate until the window has closed. All are deleted on
// the main thread. Threads: main thread (Init may post its window creation).
#pragma once

#include <memory>

#include "platform/ui/NSWindow.h"
#include "shell/DeleteOnMainThread.h"
#include "shell/RootWindow.h"

namespace client {

class RootWindowMac;
class RootWindowMacImpl;

// The NSWindow's delegate. Holds the window while it is open; the root window
// is a plain pointer (the implementation owns this object).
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
    // Detaches from the window, empties its content and drops it; tells the
    // root window that its window has gone.
    void cleanup();

private:
    std::shared_ptr<NSWindow> window_;
    RootWindowMac* const root_window_;
    bool force_close_ = false;
};

class RootWindowMacImpl : public CefBaseRefCounted {
public:
    explicit RootWindowMacImpl(RootWindowMac& root_window);

    void Init(RootWindow::Delegate* delegate, const RootWindowConfig& config,
              const CefBrowserSettings& settings);
    void CreateRootWindow(const CefBrowserSettings& settings, bool initially_hidden);
    void Show(RootWindow::ShowMode mode);
    void Hide();
    void SetBounds(int x, int y, size_t width, size_t height);
    void Close(bool force);
    // The delegate's cleanup: the window has gone.
    void OnNativeWindowDestroyed();

    std::shared_ptr<NSWindow> window() const { return window_; }
    bool with_windowless_rendering() const { return with_windowless_rendering_; }
    bool with_extension() const { return with_extension_; }
    bool window_destroyed() const { return window_destroyed_; }
    bool browser_destroyed() const { return browser_destroyed_; }

private:
    ~RootWindowMacImpl() override;
    void NotifyDestroyedIfDone();

    RootWindowMac& root_window_;
    bool with_controls_ = false;
    bool with_windowless_rendering_ = false;
    bool with_extension_ = false;
    CefRect start_rect_;
    bool initialized_ = false;
    std::shared_ptr<NSWindow> window_;
    std::unique_ptr<RootWindowDelegate> window_delegate_;
    bool window_destroyed_ = false;
    // No browser window exists in this build, so the browser counts as gone.
    bool browser_destroyed_ = true;
    bool destroyed_notified_ = false;
    IMPLEMENT_REFCOUNTING_DELETE_ON_MAIN_THREAD(RootWindowMacImpl);
};

class RootWindowMac : public RootWindow {
public:
    RootWindowMac();

    void Init(Delegate* delegate, const RootWindowConfig& config,
              const CefBrowserSettings& settings) override;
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

    // The top-level window; null before it is created and after it has closed.
    std::shared_ptr<NSWindow> window() const { return impl_->window(); }
    RootWindowMacImpl& impl() const { return *impl_; }

private:
    ~RootWindowMac() override = default;

    const CefRefPtr<RootWindowMacImpl> impl_;
    IMPLEMENT_REFCOUNTING_DELETE_ON_MAIN_THREAD(RootWindowMac);
};

}  // namespace client
