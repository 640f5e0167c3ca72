#include "shell/RootWindowManager.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/engine/CefCommandLine.h"
#include "platform/engine/CefSettings.h"
#include "platform/engine/CefTask.h"
#include "shell/ClientSwitches.h"
#include "shell/MainContext.h"
#include "shell/MainMessageLoop.h"

namespace client {

namespace {

bool onMainThread() {
    MainMessageLoop* loop = MainMessageLoop::Get();
    return loop == nullptr || loop->RunsTasksOnCurrentThread();
}

bool globalSwitch(const char* name) {
    CefRefPtr<CefCommandLine> command_line = CefCommandLine::GetGlobalCommandLine();
    return command_line && command_line->HasSwitch(name);
}

}  // namespace

RootWindowManager::RootWindowManager(bool terminate_when_all_windows_closed)
    : terminate_when_all_windows_closed_(terminate_when_all_windows_closed),
      request_context_per_browser_(globalSwitch(switches::kRequestContextPerBrowser)),
      request_context_shared_cache_(globalSwitch(switches::kRequestContextSharedCache)) {}

RootWindowManager::~RootWindowManager() {
    shared_request_context_.reset();
    {
        std::lock_guard<std::mutex> guard(active_browser_lock_);
        active_browser_.reset();
    }
    active_root_window_.reset();
    RootWindowSet windows;
    windows.swap(root_windows_);
}

CefRefPtr<RootWindow> RootWindowManager::CreateRootWindow(const RootWindowConfig& config) {
    CefBrowserSettings settings;
    if (MainContext* context = MainContext::Get()) context->PopulateBrowserSettings(&settings);
    CefRefPtr<RootWindow> root_window =
        RootWindow::Create(MainContext::Get() ? MainContext::Get()->UseViews() : false);
    root_window->Init(this, config, settings);
    OnRootWindowCreated(root_window);
    return root_window;
}

void RootWindowManager::OnRootWindowCreated(CefRefPtr<RootWindow> root_window) {
    if (!onMainThread()) {
        MainMessageLoop::Get()->PostClosure([this, root_window] { OnRootWindowCreated(root_window); });
        return;
    }
    root_windows_.insert(root_window);
    // Extension windows are not part of this build: every window is told of
    // the (empty) extension set, which asks nothing of it.
    if (root_windows_.size() == 1) OnRootWindowActivated(root_window.get());
}

CefRefPtr<RootWindow> RootWindowManager::GetWindowForBrowser(int browser_id) {
    for (const CefRefPtr<RootWindow>& root_window : root_windows_) {
        CefRefPtr<CefBrowser> browser = root_window->GetBrowser();
        if (browser && browser->GetIdentifier() == browser_id) return root_window;
    }
    return nullptr;
}

CefRefPtr<CefBrowser> RootWindowManager::GetActiveBrowser() {
    std::lock_guard<std::mutex> guard(active_browser_lock_);
    return active_browser_;
}

void RootWindowManager::SetActiveBrowser(CefRefPtr<CefBrowser> browser) {
    CefRefPtr<CefBrowser> previous;
    std::lock_guard<std::mutex> guard(active_browser_lock_);
    previous.swap(active_browser_);
    active_browser_ = browser;
    // `previous` was declared before the guard: it is released outside the lock.
}

void RootWindowManager::CloseAllWindows(bool force) {
    if (!onMainThread()) {
        MainMessageLoop::Get()->PostClosure([this, force] { CloseAllWindows(force); });
        return;
    }
    if (root_windows_.empty()) return;
    // Windows leave the set while they close.
    const std::vector<CefRefPtr<RootWindow>> windows(root_windows_.begin(), root_windows_.end());
    for (const CefRefPtr<RootWindow>& root_window : windows) root_window->Close(force);
}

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
    if (!shared_request_context_) {
        shared_request_context_ = CefRequestContext::CreateContext(CefRequestContext::GetGlobalContext(),
                                                                   new ClientRequestContextHandler());
    }
    return shared_request_context_;
}

void RootWindowManager::OnExit(RootWindow* /*root_window*/) {
    CloseAllWindows(false);
}

void RootWindowManager::OnRootWindowDestroyed(RootWindow* root_window) {
    CefRefPtr<RootWindow> keep(root_window);
    root_windows_.erase(keep);
    if (active_root_window_.get() == root_window) {
        active_root_window_.reset();
        SetActiveBrowser(nullptr);
    }
    if (terminate_when_all_windows_closed_ && root_windows_.empty())
        CefPostTask(TID_UI, CefCreateClosureTask([this] { CleanupOnUIThread(); }));
}

void RootWindowManager::OnRootWindowActivated(RootWindow* root_window) {
    if (root_window->WithExtension() || root_window == active_root_window_.get()) return;
    active_root_window_ = root_window;
    SetActiveBrowser(root_window->GetBrowser());
}

void RootWindowManager::OnBrowserCreated(RootWindow* root_window, CefRefPtr<CefBrowser> browser) {
    if (root_window == active_root_window_.get()) SetActiveBrowser(browser);
}

void RootWindowManager::CleanupOnUIThread() {
    // No temporary window or image cache exists in this build to release.
    if (MainMessageLoop* loop = MainMessageLoop::Get()) loop->Quit();
}

// ---- ClientRequestContextHandler ------------------------------------------------

void ClientRequestContextHandler::OnRequestContextInitialized(
    CefRefPtr<CefRequestContext> /*request_context*/) {
    CefRefPtr<CefCommandLine> command_line = CefCommandLine::GetGlobalCommandLine();
    if (!command_line || !command_line->HasSwitch(switches::kLoadExtension)) return;
    MainContext* context = MainContext::Get();
    RootWindowManager* manager = context ? context->GetRootWindowManager() : nullptr;
    if (manager && manager->request_context_per_browser()) {
        std::fprintf(stderr, "ERROR: Cannot mix --load-extension and --request-context-per-browser\n");
        return;
    }
    std::fprintf(stderr, "ERROR: Extensions are not supported by this build; --load-extension is ignored\n");
}

bool ClientRequestContextHandler::OnBeforePluginLoad(const CefString& mime_type,
                                                     const CefString& /*plugin_url*/, bool /*is_main_frame*/,
                                                     const CefString& /*top_origin_url*/,
                                                     CefRefPtr<CefWebPluginInfo> /*plugin_info*/,
                                                     cef_plugin_policy_t* plugin_policy) {
    if (*plugin_policy != PLUGIN_POLICY_ALLOW && mime_type.ToString() == "application/pdf") {
        *plugin_policy = PLUGIN_POLICY_ALLOW;
        return true;
    }
    return false;
}

}  // namespace client
