/*
 * Keeps the set of live root windows and creates them as normal, popup or extension windows, each
 * registered through OnRootWindowCreated on the main thread. It also tracks which window and
 * browser are active, hands out request contexts and the image cache, and, when configured, quits
 * the main message loop once the last window is destroyed. ClientRequestContextHandler loads the
 * extensions named on the command line into each initialized request context and reports them back
 * to the manager. The manager then pushes the current extension list to every non-extension
 * window. The active browser is guarded by a mutex because the handler reads it too.
 */
#include "shell/RootWindowManager.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/engine/CefCommandLine.h"
#include "platform/engine/CefSettings.h"
#include "platform/engine/CefTask.h"
#include "shell/ClientSwitches.h"
#include "shell/ExtensionUtil.h"
#include "shell/MainContext.h"
#include "shell/MainMessageLoop.h"
#include "shell/NativeBrowserView.h"
#include "shell/devpages/TestRunner.h"

namespace client {

namespace {

// True when no main message loop exists yet, so calls made before the loop is set up run inline
// instead of being posted.
bool calledOnMainThread() {
    MainMessageLoop* loop = MainMessageLoop::Get();
    return loop == nullptr || loop->RunsTasksOnCurrentThread();
}

// Null when there is no main context, so callers must check the result.
RootWindowManager* windowManager() {
    MainContext* context = MainContext::Get();
    return context ? context->GetRootWindowManager() : nullptr;
}

// False when there is no global command line.
bool globalSwitch(const char* name) {
    CefRefPtr<CefCommandLine> command_line = CefCommandLine::GetGlobalCommandLine();
    return command_line && command_line->HasSwitch(name);
}

}  // namespace

// Both switches are read once here, so later command-line changes do not affect this manager.
RootWindowManager::RootWindowManager(bool terminate_when_all_windows_closed)
    : terminate_when_all_windows_closed_(terminate_when_all_windows_closed),
      request_context_per_browser_(globalSwitch(switches::kRequestContextPerBrowser)),
      request_context_shared_cache_(globalSwitch(switches::kRequestContextSharedCache)) {
    // The engine's windowed browsers get their views from the windowing layer.
    InstallNativeBrowserViews();
}

// The window set is swapped into a local, so the member is already empty while the windows are
// released at the end of this destructor.
RootWindowManager::~RootWindowManager() {
    image_cache_.reset();
    extensions_.clear();
    shared_request_context_.reset();
    temp_window_.reset();
    {
        // The active browser is cleared under the same lock that GetActiveBrowser and
        // SetActiveBrowser take.
        std::lock_guard<std::mutex> guard(active_browser_lock_);
        active_browser_.reset();
    }
    active_root_window_.reset();
    RootWindowSet windows;
    windows.swap(root_windows_);
}

// Without a main context the settings stay default and the non-views window kind is chosen. Init
// runs before registration, so the window joins the set only after its Init has returned.
CefRefPtr<RootWindow> RootWindowManager::CreateRootWindow(const RootWindowConfig& config) {
    CefBrowserSettings settings;
    if (MainContext* context = MainContext::Get()) context->PopulateBrowserSettings(&settings);
    CefRefPtr<RootWindow> root_window =
        RootWindow::Create(MainContext::Get() ? MainContext::Get()->UseViews() : false);
    root_window->Init(this, config, settings);
    OnRootWindowCreated(root_window);
    return root_window;
}

// The temporary window is made once and kept until CleanupOnUIThread or destruction; it serves as
// the parent of popup browsers until their top-level window exists.
CefRefPtr<RootWindow> RootWindowManager::CreateRootWindowAsPopup(bool with_controls, bool with_osr,
                                                                 const CefPopupFeatures& popup_features,
                                                                 CefWindowInfo& window_info,
                                                                 CefRefPtr<CefClient>& client,
                                                                 CefBrowserSettings& settings) {
    if (!temp_window_) temp_window_.reset(new TempWindowMac());
    // The caller's settings are filled in place, so the filled values reach the engine through
    // this out-parameter.
    if (MainContext* context = MainContext::Get()) context->PopulateBrowserSettings(&settings);
    CefRefPtr<RootWindow> root_window =
        RootWindow::Create(MainContext::Get() ? MainContext::Get()->UseViews() : false);
    root_window->InitAsPopup(this, with_controls, with_osr, popup_features, window_info, client, settings);
    OnRootWindowCreated(root_window);
    return root_window;
}

// The source bounds, parent window and close callback are ignored. Returns null when the extension
// has no URL; otherwise the result is a hidden window flagged as an extension window.
CefRefPtr<RootWindow> RootWindowManager::CreateRootWindowAsExtension(CefRefPtr<CefExtension> extension,
                                                                     const CefRect& /*source_bounds*/,
                                                                     NSWindow* /*parent_window*/,
                                                                     std::function<void()> /*close_callback*/,
                                                                     bool with_controls, bool with_osr) {
    const std::string extension_url = extension_util::GetExtensionURL(extension);
    if (extension_url.empty()) return nullptr;
    RootWindowConfig config;
    config.with_controls = with_controls;
    config.with_osr = with_osr;
    config.with_extension = true;
    config.initially_hidden = true;
    config.url = extension_url;
    return CreateRootWindow(config);
}

// Matches on the identifier of the extension shown by each extension window's browser host;
// windows whose browser does not exist yet are skipped.
bool RootWindowManager::HasRootWindowAsExtension(CefRefPtr<CefExtension> extension) {
    if (!extension) return false;
    const std::string identifier = extension->GetIdentifier().ToString();
    for (const CefRefPtr<RootWindow>& root_window : root_windows_) {
        if (!root_window->WithExtension()) continue;
        CefRefPtr<CefBrowser> browser = root_window->GetBrowser();
        if (!browser) continue;
        CefRefPtr<CefBrowserHost> host = browser->GetHost();
        CefRefPtr<CefExtension> shown = host ? host->GetExtension() : nullptr;
        if (shown && shown->GetIdentifier().ToString() == identifier) return true;
    }
    return false;
}

// Reposts itself to the main thread when needed. Extension windows neither receive the extension
// list nor become active. Only a window that leaves the set with exactly one member, i.e. the
// first one added to an empty set, is activated here.
void RootWindowManager::OnRootWindowCreated(CefRefPtr<RootWindow> root_window) {
    if (!calledOnMainThread()) {
        MainMessageLoop::Get()->PostClosure([this, root_window] { OnRootWindowCreated(root_window); });
        return;
    }
    root_windows_.insert(root_window);
    if (!root_window->WithExtension()) {
        root_window->OnExtensionsChanged(extensions_);
        if (root_windows_.size() == 1) OnRootWindowActivated(root_window.get());
    }
}

// Extensions are deduplicated by identifier string, so a second load of the same extension is
// ignored.
void RootWindowManager::AddExtension(CefRefPtr<CefExtension> extension) {
    if (!extension) return;
    if (!calledOnMainThread()) {
        MainMessageLoop::Get()->PostClosure([this, extension] { AddExtension(extension); });
        return;
    }
    // An extension that cannot be shown directly is not tracked.
    if (extension_util::GetExtensionURL(extension).empty()) return;
    const std::string identifier = extension->GetIdentifier().ToString();
    for (const CefRefPtr<CefExtension>& known : extensions_) {
        if (known->GetIdentifier().ToString() == identifier) return;
    }
    extensions_.insert(extension);
    // Windows may be added while the extension windows are created.
    const std::vector<CefRefPtr<RootWindow>> windows(root_windows_.begin(), root_windows_.end());
    for (const CefRefPtr<RootWindow>& root_window : windows) {
        if (!root_window->WithExtension()) root_window->OnExtensionsChanged(extensions_);
    }
}

// Linear scan of the set; returns null when no window's browser has this id.
CefRefPtr<RootWindow> RootWindowManager::GetWindowForBrowser(int browser_id) {
    for (const CefRefPtr<RootWindow>& root_window : root_windows_) {
        CefRefPtr<CefBrowser> browser = root_window->GetBrowser();
        if (browser && browser->GetIdentifier() == browser_id) return root_window;
    }
    return nullptr;
}

// Returns a reference taken under the lock, since the request context handler reads the active
// browser as well.
CefRefPtr<CefBrowser> RootWindowManager::GetActiveBrowser() {
    std::lock_guard<std::mutex> guard(active_browser_lock_);
    return active_browser_;
}

// The swap leaves the old browser in `previous`, so replacing the member does not release it while
// the lock is held.
void RootWindowManager::SetActiveBrowser(CefRefPtr<CefBrowser> browser) {
    CefRefPtr<CefBrowser> previous;
    std::lock_guard<std::mutex> guard(active_browser_lock_);
    previous.swap(active_browser_);
    active_browser_ = browser;
    // `previous` was declared before the guard: it is released outside the lock.
}

// A non-forced Close may leave a window open while its page runs unload handling. Those windows
// leave the set later, through OnRootWindowDestroyed.
void RootWindowManager::CloseAllWindows(bool force) {
    if (!calledOnMainThread()) {
        MainMessageLoop::Get()->PostClosure([this, force] { CloseAllWindows(force); });
        return;
    }
    if (root_windows_.empty()) return;
    // Windows leave the set while they close.
    const std::vector<CefRefPtr<RootWindow>> windows(root_windows_.begin(), root_windows_.end());
    for (const CefRefPtr<RootWindow>& root_window : windows) root_window->Close(force);
}

// With per-browser contexts, every call makes a new context. Its cache is either the shared
// --cache-path or a subdirectory named by the current time in seconds, for example "/c" at time
// 1000 becomes "/c/1000". Without the switch, the context's settings stay default.
CefRefPtr<CefRequestContext> RootWindowManager::GetRequestContext(RootWindow* /*root_window*/) {
    if (request_context_per_browser_) {
        CefRequestContextSettings settings;
        CefRefPtr<CefCommandLine> command_line = CefCommandLine::GetGlobalCommandLine();
        if (command_line && command_line->HasSwitch(switches::kCachePath)) {
            const std::string cache_path = command_line->GetSwitchValue(switches::kCachePath);
            if (request_context_shared_cache_)
                settings.cache_path = cache_path;
            else
                settings.cache_path =
                    cache_path + "/" + std::to_string(static_cast<long long>(std::time(nullptr)));
        }
        return CefRequestContext::CreateContext(settings, new ClientRequestContextHandler());
    }
    // Otherwise one context is made lazily, sharing the global context's storage but with its own
    // handler, and it is reused for every window.
    if (!shared_request_context_) {
        shared_request_context_ = CefRequestContext::CreateContext(CefRequestContext::GetGlobalContext(),
                                                                   new ClientRequestContextHandler());
    }
    return shared_request_context_;
}

// Made on first use and released in CleanupOnUIThread.
CefRefPtr<ImageCache> RootWindowManager::GetImageCache() {
    if (!image_cache_) image_cache_ = new ImageCache();
    return image_cache_;
}

// The window's browser may be null if it has not been created yet; it is passed to the test runner
// as is.
void RootWindowManager::OnTest(RootWindow* root_window, int test_id) {
    test_runner::RunTest(root_window->GetBrowser(), test_id);
}

// Does nothing when a window already shows this extension; extension windows are always created
// without controls.
void RootWindowManager::CreateExtensionWindow(CefRefPtr<CefExtension> extension, const CefRect& source_bounds,
                                              NSWindow* parent_window, std::function<void()> close_callback,
                                              bool with_osr) {
    if (HasRootWindowAsExtension(extension)) return;
    CreateRootWindowAsExtension(extension, source_bounds, parent_window, close_callback, false, with_osr);
}

// A non-forced close of every window; termination, if configured, follows from the last
// OnRootWindowDestroyed.
void RootWindowManager::OnExit(RootWindow* /*root_window*/) {
    CloseAllWindows(false);
}

void RootWindowManager::OnRootWindowDestroyed(RootWindow* root_window) {
    // Holds a reference so the window outlives its removal from the set, which may drop the last
    // other reference.
    CefRefPtr<RootWindow> keep(root_window);
    root_windows_.erase(keep);
    if (active_root_window_.get() == root_window) {
        active_root_window_.reset();
        SetActiveBrowser(nullptr);
    }
    // Cleanup is posted to the UI thread rather than run inline, so it happens after this call
    // returns.
    if (terminate_when_all_windows_closed_ && root_windows_.empty())
        CefPostTask(TID_UI, CefCreateClosureTask([this] { CleanupOnUIThread(); }));
}

// Extension windows are never active, and reactivating the active window changes nothing.
void RootWindowManager::OnRootWindowActivated(RootWindow* root_window) {
    if (root_window->WithExtension() || root_window == active_root_window_.get()) return;
    active_root_window_ = root_window;
    // A window activated before its browser exists stores null here; OnBrowserCreated fills it in
    // later.
    SetActiveBrowser(root_window->GetBrowser());
}

// Only the active window's browser replaces the active browser.
void RootWindowManager::OnBrowserCreated(RootWindow* root_window, CefRefPtr<CefBrowser> browser) {
    if (root_window == active_root_window_.get()) SetActiveBrowser(browser);
}

// Releases the temporary window and image cache before quitting the main loop, if one exists.
void RootWindowManager::CleanupOnUIThread() {
    temp_window_.reset();
    image_cache_.reset();
    if (MainMessageLoop* loop = MainMessageLoop::Get()) loop->Quit();
}

// ---- ClientRequestContextHandler ------------------------------------------------

void ClientRequestContextHandler::OnRequestContextInitialized(CefRefPtr<CefRequestContext> request_context) {
    // Acts only with --load-extension, and refuses that switch when contexts are per browser.
    CefRefPtr<CefCommandLine> command_line = CefCommandLine::GetGlobalCommandLine();
    if (!command_line || !command_line->HasSwitch(switches::kLoadExtension)) return;
    RootWindowManager* manager = windowManager();
    if (manager && manager->request_context_per_browser()) {
        std::fprintf(stderr, "ERROR: Cannot mix --load-extension and --request-context-per-browser\n");
        return;
    }
    const std::string value = command_line->GetSwitchValue(switches::kLoadExtension).ToString();
    // Splits the value on ';' and skips empty paths. For "a;", the first pass loads "a" and sets
    // start to 2. The second pass finds no ';', takes the empty remainder and skips it, then sets
    // start to 3 and ends the loop.
    size_t start = 0;
    while (start <= value.size()) {
        size_t end = value.find(';', start);
        if (end == std::string::npos) end = value.size();
        const std::string extension_path = value.substr(start, end - start);
        if (!extension_path.empty()) extension_util::LoadExtension(request_context, extension_path, this);
        start = end + 1;
    }
}

// The manager reposts to the main thread when this runs elsewhere.
void ClientRequestContextHandler::OnExtensionLoaded(CefRefPtr<CefExtension> extension) {
    if (RootWindowManager* manager = windowManager()) manager->AddExtension(extension);
}

// Returns the manager's active browser regardless of the extension; when there is none, it warns
// with the calling browser's extension identifier, or an empty one, and returns null.
CefRefPtr<CefBrowser> ClientRequestContextHandler::GetActiveBrowser(CefRefPtr<CefExtension> /*extension*/,
                                                                    CefRefPtr<CefBrowser> browser,
                                                                    bool /*include_incognito*/) {
    RootWindowManager* manager = windowManager();
    CefRefPtr<CefBrowser> active = manager ? manager->GetActiveBrowser() : nullptr;
    if (!active) {
        std::string identifier;
        CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
        CefRefPtr<CefExtension> own = host ? host->GetExtension() : nullptr;
        if (own) identifier = own->GetIdentifier().ToString();
        std::fprintf(stderr, "WARNING: No active browser available for extension %s\n", identifier.c_str());
    }
    return active;
}

bool ClientRequestContextHandler::OnBeforePluginLoad(const CefString& mime_type,
                                                     const CefString& /*plugin_url*/, bool /*is_main_frame*/,
                                                     const CefString& /*top_origin_url*/,
                                                     CefRefPtr<CefWebPluginInfo> /*plugin_info*/,
                                                     cef_plugin_policy_t* plugin_policy) {
    // Only a PDF plugin that is not already allowed is changed to allowed; true reports that the
    // policy was changed, and every other case leaves it untouched.
    if (*plugin_policy != PLUGIN_POLICY_ALLOW && mime_type.ToString() == "application/pdf") {
        *plugin_policy = PLUGIN_POLICY_ALLOW;
        return true;
    }
    return false;
}

}  // namespace client
