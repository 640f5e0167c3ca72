// client::RootWindowManager: owns every top-level window of the process. It
// creates root windows, keeps the set of live ones (one reference each),
// tracks the active window and its browser, hands browsers their request
// context, closes all windows on quit and, when the last window has gone and
// it was made to terminate then, quits the main message loop.
//
// The main context creates it right after the engine has started and deletes
// it before the engine shuts down.
//
// Request contexts: without "request-context-per-browser" every browser shares
// one context on the engine's global storage (made on first need); with it each
// browser gets its own, whose cache folder is the "cache-path" switch's value
// ("request-context-shared-cache": the same folder for all; otherwise the
// value, "/" and the current time in whole seconds), or in memory without
// "cache-path".
//
// Popups: the first popup window creates the hidden temporary window that
// parents popup browsers until their own window exists; it lives until the
// last window has gone. Extensions: the set of loaded extensions (one per
// identifier, only those with a popup page) is told to every window that is
// not an extension window, which asks for one hidden extension window each.
//
// Threads: GetActiveBrowser, CloseAllWindows, AddExtension and the
// registration of new windows may be called on any thread (all but the first
// move to the main thread through the main message loop); everything else on
// the main thread. The active browser lock (a plain mutex, held only to copy
// or replace the reference) is the only lock.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "platform/engine/CefBrowser.h"
#include "platform/engine/CefRequestContext.h"
#include "shell/ImageCache.h"
#include "shell/RootWindow.h"
#include "shell/TempWindowMac.h"

namespace client {

class RootWindowManager : public RootWindow::Delegate {
public:
    explicit RootWindowManager(bool terminate_when_all_windows_closed);
    ~RootWindowManager() override;
    RootWindowManager(const RootWindowManager&) = delete;
    RootWindowManager& operator=(const RootWindowManager&) = delete;

    // A new top-level window with a browser on `config` (main thread).
    CefRefPtr<RootWindow> CreateRootWindow(const RootWindowConfig& config);
    // A window for the popup the engine is about to create; fills the engine's
    // records (main thread).
    CefRefPtr<RootWindow> CreateRootWindowAsPopup(bool with_controls, bool with_osr,
                                                  const CefPopupFeatures& popup_features,
                                                  CefWindowInfo& window_info, CefRefPtr<CefClient>& client,
                                                  CefBrowserSettings& settings);
    // A hidden window on the extension's popup page; null when it has none.
    CefRefPtr<RootWindow> CreateRootWindowAsExtension(CefRefPtr<CefExtension> extension,
                                                      const CefRect& source_bounds, NSWindow* parent_window,
                                                      std::function<void()> close_callback,
                                                      bool with_controls, bool with_osr);
    // True when a window's browser hosts an extension with that identifier.
    bool HasRootWindowAsExtension(CefRefPtr<CefExtension> extension);
    // The first live window whose browser has that identifier, or null.
    CefRefPtr<RootWindow> GetWindowForBrowser(int browser_id);
    // The active window's browser, or null. Any thread.
    CefRefPtr<CefBrowser> GetActiveBrowser();
    // Asks every window to close (forcibly with `force`). Any thread.
    void CloseAllWindows(bool force);
    // Tracks a newly loaded extension (see above). Any thread.
    void AddExtension(CefRefPtr<CefExtension> extension);

    bool request_context_per_browser() const { return request_context_per_browser_; }
    // Live windows (main thread).
    size_t window_count() const { return root_windows_.size(); }
    RootWindow* active_root_window() const { return active_root_window_.get(); }
    // Main thread.
    const ExtensionSet& extensions() const { return extensions_; }
    bool has_temp_window() const { return temp_window_ != nullptr; }

    // RootWindow::Delegate (main thread).
    CefRefPtr<CefRequestContext> GetRequestContext(RootWindow* root_window) override;
    CefRefPtr<ImageCache> GetImageCache() override;
    void OnTest(RootWindow* root_window, int test_id) override;
    void OnExit(RootWindow* root_window) override;
    void OnRootWindowDestroyed(RootWindow* root_window) override;
    void OnRootWindowActivated(RootWindow* root_window) override;
    void OnBrowserCreated(RootWindow* root_window, CefRefPtr<CefBrowser> browser) override;
    void CreateExtensionWindow(CefRefPtr<CefExtension> extension, const CefRect& source_bounds,
                               NSWindow* parent_window, std::function<void()> close_callback,
                               bool with_osr) override;

private:
    struct ByAddress {
        bool operator()(const CefRefPtr<RootWindow>& a, const CefRefPtr<RootWindow>& b) const {
            return a.get() < b.get();
        }
    };
    typedef std::set<CefRefPtr<RootWindow>, ByAddress> RootWindowSet;

    void OnRootWindowCreated(CefRefPtr<RootWindow> root_window);
    void CleanupOnUIThread();
    void SetActiveBrowser(CefRefPtr<CefBrowser> browser);

    const bool terminate_when_all_windows_closed_;
    bool request_context_per_browser_ = false;
    bool request_context_shared_cache_ = false;
    RootWindowSet root_windows_;
    CefRefPtr<RootWindow> active_root_window_;
    std::mutex active_browser_lock_;
    CefRefPtr<CefBrowser> active_browser_;
    std::unique_ptr<TempWindowMac> temp_window_;
    CefRefPtr<CefRequestContext> shared_request_context_;
    ExtensionSet extensions_;
    CefRefPtr<ImageCache> image_cache_;
};

// The request-context and extension handler of the window manager's
// contexts: loads the extensions named by "load-extension" (";"-separated)
// into each new context, which it refuses together with
// "request-context-per-browser"; always allows the PDF plug-in; hands loaded
// extensions to the window manager and answers their active browser.
class ClientRequestContextHandler : public CefRequestContextHandler, public CefExtensionHandler {
public:
    ClientRequestContextHandler() = default;

    void OnRequestContextInitialized(CefRefPtr<CefRequestContext> request_context) override;
    bool OnBeforePluginLoad(const CefString& mime_type, const CefString& plugin_url, bool is_main_frame,
                            const CefString& top_origin_url, CefRefPtr<CefWebPluginInfo> plugin_info,
                            cef_plugin_policy_t* plugin_policy) override;
    void OnExtensionLoaded(CefRefPtr<CefExtension> extension) override;
    CefRefPtr<CefBrowser> GetActiveBrowser(CefRefPtr<CefExtension> extension, CefRefPtr<CefBrowser> browser,
                                           bool include_incognito) override;

private:
    ~ClientRequestContextHandler() override = default;
    IMPLEMENT_REFCOUNTING(ClientRequestContextHandler);
};

}  // namespace client
