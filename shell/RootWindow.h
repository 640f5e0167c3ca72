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
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "platform/engine/CefBase.h"
#include "platform/engine/CefBrowser.h"
#include "platform/engine/CefExtension.h"
#include "platform/engine/CefRect.h"
#include "platform/engine/CefRequestContext.h"
#include "platform/engine/CefSettings.h"
#include "platform/engine/CefWindowInfo.h"

class CefClient;
class NSView;
class NSWindow;

namespace client {

class ImageCache;

// Loaded extensions, ordered by object address.
struct ExtensionOrder {
    bool operator()(const CefRefPtr<CefExtension>& a, const CefRefPtr<CefExtension>& b) const {
        return a.get() < b.get();
    }
};
typedef std::set<CefRefPtr<CefExtension>, ExtensionOrder> ExtensionSet;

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
        virtual CefRefPtr<ImageCache> GetImageCache() = 0;
        // Runs the Tests-menu command `test_id` on the window's browser.
        virtual void OnTest(RootWindow* root_window, int test_id) = 0;
        // The user asked to quit from this window.
        virtual void OnExit(RootWindow* root_window) = 0;
        // Both the top-level window and the browser have gone.
        virtual void OnRootWindowDestroyed(RootWindow* root_window) = 0;
        virtual void OnRootWindowActivated(RootWindow* root_window) = 0;
        virtual void OnBrowserCreated(RootWindow* root_window, CefRefPtr<CefBrowser> browser) = 0;
        // Opens a (hidden) window for the extension's popup page unless one
        // shows it already. The bounds, parent and callback are not used here.
        virtual void CreateExtensionWindow(CefRefPtr<CefExtension> extension, const CefRect& source_bounds,
                                           NSWindow* parent_window, std::function<void()> close_callback,
                                           bool with_osr) = 0;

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
    // For a popup the engine is about to create: makes the browser window and
    // fills the engine's records (the temporary window's view as parent). The
    // top-level window follows once the popup browser exists. Main thread.
    virtual void InitAsPopup(Delegate* delegate, bool with_controls, bool with_osr,
                             const CefPopupFeatures& popup_features, CefWindowInfo& window_info,
                             CefRefPtr<CefClient>& client, CefBrowserSettings& settings) = 0;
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
    // The set of loaded extensions changed: asks the delegate for a window for
    // each (nothing for an empty set). Main thread.
    virtual void OnExtensionsChanged(const ExtensionSet& extensions);

    Delegate* delegate() const { return delegate_; }

protected:
    RootWindow() = default;
    ~RootWindow() override = default;

    Delegate* delegate_ = nullptr;
};

}  // namespace client
