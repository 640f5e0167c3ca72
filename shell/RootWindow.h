// client::RootWindow: one top-level window of the program, holding one
// browser, and client::RootWindowConfig, the record a new window is made from.
// No window shows navigation controls: the with-controls choice is kept for
// callers and has no effect.
//
// Root windows are reference counted with atomic counts; the last release
// deletes the window on the main thread (DeleteOnMainThread.h). The window
// manager (RootWindowManager) is every window's delegate and holds one
// reference to each live window.
//
// Threads: every operation on the main thread; Init may be called elsewhere
// and then posts the creation of the top-level window there.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/engine/CefBase.h"
#include "platform/engine/CefBrowser.h"
#include "platform/engine/CefRect.h"
#include "platform/engine/CefRequestContext.h"
#include "platform/engine/CefSettings.h"

class NSView;
class NSWindow;

namespace client {

struct RootWindowConfig {
    // URL defaults to the main context's main URL (empty without a context).
    RootWindowConfig();

    bool with_controls = true;  // no effect: no window shows controls
    bool with_osr = false;      // the browser renders windowless
    bool with_extension = false;
    bool initially_hidden = false;  // create without showing and placing
    CefRect bounds;                 // requested content position and size; empty: default size
    std::string url;
};

class RootWindow : public CefBaseRefCounted {
public:
    // What a root window tells its owner, the window manager. Main thread.
    class Delegate {
    public:
        virtual CefRefPtr<CefRequestContext> GetRequestContext(RootWindow* root_window) = 0;
        // The user asked to quit from this window.
        virtual void OnExit(RootWindow* root_window) = 0;
        // Both the top-level window and the browser have gone.
        virtual void OnRootWindowDestroyed(RootWindow* root_window) = 0;
        virtual void OnRootWindowActivated(RootWindow* root_window) = 0;
        virtual void OnBrowserCreated(RootWindow* root_window, CefRefPtr<CefBrowser> browser) = 0;

    protected:
        virtual ~Delegate() = default;
    };

    enum ShowMode {
        ShowNormal = 0,
        ShowMinimized = 1,
        ShowMaximized = 2,
    };

    // A new root window of this platform (the views flag is always false here).
    static CefRefPtr<RootWindow> Create(bool use_views);
    // The window manager's window for a browser, or null.
    static CefRefPtr<RootWindow> GetForBrowser(int browser_id);
    // The root window whose window delegate handles `window`, or null.
    static CefRefPtr<RootWindow> GetForNSWindow(NSWindow* window);

    virtual void Init(Delegate* delegate, const RootWindowConfig& config,
                      const CefBrowserSettings& settings) = 0;
    virtual void Show(ShowMode mode) = 0;
    virtual void Hide() = 0;
    // Places the content area: `width` by `height` points, its frame's
    // bottom-left corner at (x, height of the screen's visible frame − y).
    virtual void SetBounds(int x, int y, size_t width, size_t height) = 0;
    virtual void Close(bool force) = 0;
    virtual void SetDeviceScaleFactor(float device_scale_factor) = 0;
    virtual float GetDeviceScaleFactor() const = 0;
    virtual CefRefPtr<CefBrowser> GetBrowser() const = 0;
    // The window's content view; null without a window.
    virtual std::shared_ptr<NSView> GetWindowHandle() const = 0;
    virtual bool WithWindowlessRendering() const = 0;
    virtual bool WithExtension() const = 0;

    Delegate* delegate() const { return delegate_; }

protected:
    RootWindow() = default;
    ~RootWindow() override = default;

    Delegate* delegate_ = nullptr;
};

}  // namespace client
