/*
 * Implements the client handler that the browsers of a root window report to. Engine callbacks
 * arrive on engine threads. Each Notify method re-posts itself to the main thread and calls the
 * delegate only there, and DetachDelegate clears it on the same thread, so the two never race. A
 * message router and its test handlers are built with the first browser and torn down after the
 * last, counted by browser_count_. Resource requests go through a resource manager seeded with
 * test pages and string_resources_, which SetStringResource changes only on the IO thread.
 */
#include "shell/ClientHandler.h"

#include <cstdio>
#include <functional>
#include <memory>

#include "exchange/client/BetfairNG.h"
#include "foundation/vornConfig.h"
#include "foundation/vornUserFile.h"
#include "platform/engine/CefCommandLine.h"
#include "platform/engine/CefTask.h"
#include "platform/engine/CefValues.h"
#include "shell/ClientSwitches.h"
#include "shell/ErrorPages.h"
#include "shell/ExtensionUtil.h"
#include "shell/MainContext.h"
#include "shell/MainMessageLoop.h"
#include "shell/RootWindow.h"
#include "shell/RootWindowManager.h"
#include "shell/WebLogin.h"
#include "shell/devpages/TestRunner.h"

namespace client {

namespace {

// The public HTTP-authentication test host, answered (like proxies) with the
// configured log-in-prompt account.
constexpr const char kTestAuthHost[] = "httpbin.org";
// Quota granted without asking: 20 MiB.
constexpr int64_t kMaxQuotaBytes = 20 * 1024 * 1024;
// Answering true for this name marks the message as handled, although the browser side does
// nothing more with it.
constexpr const char kFocusedNodeChangedMessage[] = "ClientRenderer.FocusedNodeChanged";

bool GlobalSwitch(const char* name) {
    CefRefPtr<CefCommandLine> command_line = CefCommandLine::GetGlobalCommandLine();
    return command_line && command_line->HasSwitch(name);
}

// Whether the caller is on the main thread; without a main loop the engine's
// UI thread stands for it.
bool OnMainThread() {
    MainMessageLoop* loop = MainMessageLoop::Get();
    return loop ? loop->RunsTasksOnCurrentThread() : CefCurrentlyOn(TID_UI);
}

// Falls back to the engine's UI-thread queue, the same choice OnMainThread makes, so a posted
// closure runs where OnMainThread then reports true.
void PostToMainThread(std::function<void()> closure) {
    MainMessageLoop* loop = MainMessageLoop::Get();
    if (loop)
        loop->PostClosure(std::move(closure));
    else
        CefPostTask(TID_UI, CefCreateClosureTask(std::move(closure)));
}

// ASCII only: bytes outside A to Z, including UTF-8 sequences, pass unchanged.
std::string ToLowerASCII(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool BeginsWith(const std::string& text, const char* prefix) {
    // compare clamps the count to the text's length, so a text shorter than the prefix compares
    // unequal instead of throwing.
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// `text` with every occurrence of `secret` (when not empty) replaced by "***".
std::string HideSecret(std::string text, const std::string& secret) {
    if (secret.empty()) return text;
    // Searching resumes just past the inserted "***", so no replacement is scanned again; e.g.
    // "a=TOK;b=TOK" with secret "TOK" becomes "a=***;b=***".
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
        text.replace(at, secret.size(), "***");
    return text;
}

RootWindowManager* WindowManager() {
    MainContext* context = MainContext::Get();
    return context ? context->GetRootWindowManager() : nullptr;
}

}  // namespace

// Both switches are read once here, so later edits to the global command line do not reach this
// handler. string_resources_ is passed by address, and as a member it lives as long as the
// handler.
ClientHandler::ClientHandler(Delegate* delegate, bool is_osr, const std::string& start_url)
    : is_osr_(is_osr), start_url_(start_url), delegate_(delegate) {
    cursor_change_disabled_ = GlobalSwitch(switches::kMouseCursorChangeDisabled);
    offline_ = GlobalSwitch(switches::kOffline);
    if (MainContext* context = MainContext::Get()) console_log_path_ = context->GetConsoleLogPath();
    resource_manager_ = new CefResourceManager();
    test_runner::SetupResourceManager(resource_manager_, &string_resources_);
}

ClientHandler::~ClientHandler() {
    // Handlers still registered (a browser that never closed) go with the handler.
    for (CefMessageRouterBrowserSide::Handler* handler : message_handlers_) {
        if (message_router_) message_router_->RemoveHandler(handler);
        delete handler;
    }
}

void ClientHandler::DetachDelegate() {
    // Runs on the main thread like every Notify method, so clearing and reading delegate_ never
    // race. From another thread it re-posts itself with a strong reference that keeps the handler
    // alive until the task runs.
    if (!OnMainThread()) {
        CefRefPtr<ClientHandler> self(this);
        PostToMainThread([self] { self->DetachDelegate(); });
        return;
    }
    delegate_ = nullptr;
}

void ClientHandler::SetStringResource(const std::string& page, const std::string& data) {
    // The map is touched only on the IO thread. Calls from other threads hop there first, with
    // page and data copied into the task.
    if (!CefCurrentlyOn(TID_IO)) {
        CefRefPtr<ClientHandler> self(this);
        CefPostTask(TID_IO,
                    CefCreateClosureTask([self, page, data] { self->SetStringResource(page, data); }));
        return;
    }
    string_resources_[page] = data;
}

void ClientHandler::SetOfflineState(CefRefPtr<CefBrowser> browser, bool offline) {
    if (!browser) return;
    // Sends the DevTools network-emulation command with message id 0; the three numeric fields are
    // all 0.0 and only the offline flag varies.
    CefRefPtr<CefDictionaryValue> params = CefDictionaryValue::Create();
    params->SetBool("offline", offline);
    params->SetDouble("latency", 0.0);
    params->SetDouble("downloadThroughput", 0.0);
    params->SetDouble("uploadThroughput", 0.0);
    browser->GetHost()->ExecuteDevToolsMethod(0, "Network.emulateNetworkConditions", params);
}

void ClientHandler::ShowDevTools(CefRefPtr<CefBrowser> browser, const CefPoint& inspect_element_at) {
    // Needs the UI thread; from any other thread it re-posts itself, and the closure holds
    // references to both the handler and the browser.
    if (!CefCurrentlyOn(TID_UI)) {
        CefRefPtr<ClientHandler> self(this);
        CefPostTask(TID_UI, CefCreateClosureTask([self, browser, inspect_element_at] {
                        self->ShowDevTools(browser, inspect_element_at);
                    }));
        return;
    }
    if (!browser) return;
    CefWindowInfo window_info;
    CefRefPtr<CefClient> client;
    CefBrowserSettings settings;
    if (MainContext* context = MainContext::Get()) context->PopulateBrowserSettings(&settings);
    CefRefPtr<CefBrowserHost> host = browser->GetHost();
    // The window manager fills window_info, client and settings for a new root window only when no
    // DevTools exists yet; its first argument is false here, while page popups in OnBeforePopup
    // pass true. Otherwise the default values are passed on.
    if (!host->HasDevTools()) {
        CefPopupFeatures features;  // no position or size; menu, status, tool and scroll bars shown
        if (RootWindowManager* manager = WindowManager())
            manager->CreateRootWindowAsPopup(false, is_osr_, features, window_info, client, settings);
    }
    // Called in both cases, so the inspect point also reaches a DevTools that is already open.
    host->ShowDevTools(window_info, client, settings, inspect_element_at);
}

// ---- notifying the delegate (main thread) -----------------------------------------

void ClientHandler::NotifyBrowserCreated(CefRefPtr<CefBrowser> browser) {
    // Every Notify method follows this pattern: off the main thread it copies its arguments into a
    // posted closure with a strong reference; on it, it calls the delegate only if DetachDelegate
    // has not cleared it.
    if (!OnMainThread()) {
        CefRefPtr<ClientHandler> self(this);
        PostToMainThread([self, browser] { self->NotifyBrowserCreated(browser); });
        return;
    }
    if (delegate_) delegate_->OnBrowserCreated(browser);
}

void ClientHandler::NotifyBrowserClosing(CefRefPtr<CefBrowser> browser) {
    if (!OnMainThread()) {
        CefRefPtr<ClientHandler> self(this);
        PostToMainThread([self, browser] { self->NotifyBrowserClosing(browser); });
        return;
    }
    if (delegate_) delegate_->OnBrowserClosing(browser);
}

void ClientHandler::NotifyBrowserClosed(CefRefPtr<CefBrowser> browser) {
    if (!OnMainThread()) {
        CefRefPtr<ClientHandler> self(this);
        PostToMainThread([self, browser] { self->NotifyBrowserClosed(browser); });
        return;
    }
    if (delegate_) delegate_->OnBrowserClosed(browser);
}

void ClientHandler::NotifyAddress(const std::string& url) {
    if (!OnMainThread()) {
        CefRefPtr<ClientHandler> self(this);
        PostToMainThread([self, url] { self->NotifyAddress(url); });
        return;
    }
    if (delegate_) delegate_->OnSetAddress(url);
}

void ClientHandler::NotifyTitle(const std::string& title) {
    if (!OnMainThread()) {
        CefRefPtr<ClientHandler> self(this);
        PostToMainThread([self, title] { self->NotifyTitle(title); });
        return;
    }
    if (delegate_) delegate_->OnSetTitle(title);
}

void ClientHandler::NotifyFullscreen(bool fullscreen) {
    if (!OnMainThread()) {
        CefRefPtr<ClientHandler> self(this);
        PostToMainThread([self, fullscreen] { self->NotifyFullscreen(fullscreen); });
        return;
    }
    if (delegate_) delegate_->OnSetFullscreen(fullscreen);
}

void ClientHandler::NotifyAutoResize(const CefSize& new_size) {
    if (!OnMainThread()) {
        CefRefPtr<ClientHandler> self(this);
        PostToMainThread([self, new_size] { self->NotifyAutoResize(new_size); });
        return;
    }
    if (delegate_) delegate_->OnAutoResize(new_size);
}

void ClientHandler::NotifyLoadingState(bool is_loading, bool can_go_back, bool can_go_forward) {
    if (!OnMainThread()) {
        CefRefPtr<ClientHandler> self(this);
        PostToMainThread([self, is_loading, can_go_back, can_go_forward] {
            self->NotifyLoadingState(is_loading, can_go_back, can_go_forward);
        });
        return;
    }
    if (delegate_) delegate_->OnSetLoadingState(is_loading, can_go_back, can_go_forward);
}

void ClientHandler::NotifyDraggableRegions(const std::vector<CefDraggableRegion>& regions) {
    if (!OnMainThread()) {
        CefRefPtr<ClientHandler> self(this);
        PostToMainThread([self, regions] { self->NotifyDraggableRegions(regions); });
        return;
    }
    if (delegate_) delegate_->OnSetDraggableRegions(regions);
}

void ClientHandler::NotifyTakeFocus(bool next) {
    if (!OnMainThread()) {
        CefRefPtr<ClientHandler> self(this);
        PostToMainThread([self, next] { self->NotifyTakeFocus(next); });
        return;
    }
    if (delegate_) delegate_->OnTakeFocus(next);
}

// ---- client -----------------------------------------------------------------------

bool ClientHandler::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                             cef_process_id_t source_process,
                                             CefRefPtr<CefProcessMessage> message) {
    // The router gets every message first. It is null before the first browser and after the last
    // one closes, and then only the focused-node name is matched.
    if (message_router_ && message_router_->OnProcessMessageReceived(browser, frame, source_process, message))
        return true;
    return message && message->GetName().ToString() == kFocusedNodeChangedMessage;
}

// ---- context menu and web login ---------------------------------------------------

void ClientHandler::OnBeforeContextMenu(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                        CefRefPtr<CefContextMenuParams> params,
                                        CefRefPtr<CefMenuModel> model) {
    // Items are added only when the menu's type flags include page or frame; the delegate still
    // sees every menu, changed or not.
    if (params && model && (params->GetTypeFlags() & (CM_TYPEFLAG_PAGE | CM_TYPEFLAG_FRAME)) != 0) {
        // The separator is added only after existing items, so the menu never begins with one.
        if (model->GetCount() > 0) model->AddSeparator();
        model->AddItem(CLIENT_ID_SHOW_DEVTOOLS, "&Show DevTools");
        model->AddItem(CLIENT_ID_CLOSE_DEVTOOLS, "Close DevTools");
        model->AddSeparator();
        model->AddItem(CLIENT_ID_INSPECT_ELEMENT, "Inspect Element");
        model->AddSeparator();
        model->AddItem(CLIENT_ID_WEB_LOGIN, "Web login");
        model->AddItem(CLIENT_ID_WEB_LOGIN_SE, "Web login (se)");
        model->AddItem(CLIENT_ID_WEB_LOGIN_RO, "Web login (ro)");
        BuildTestMenu(model);
    }
    if (delegate_) delegate_->OnBeforeContextMenu(model);
}

// The check and radio state live in the handler, so they carry over between menus and between all
// browsers that share it; radio_item_index_ 0 to 2 is an offset from RADIOITEM1.
void ClientHandler::BuildTestMenu(CefRefPtr<CefMenuModel> model) {
    if (model->GetCount() > 0) model->AddSeparator();
    CefRefPtr<CefMenuModel> submenu = model->AddSubMenu(CLIENT_ID_TESTMENU_SUBMENU, "Context Menu Test");
    submenu->AddCheckItem(CLIENT_ID_TESTMENU_CHECKITEM, "Check Item");
    submenu->AddRadioItem(CLIENT_ID_TESTMENU_RADIOITEM1, "Radio Item 1", 0);
    submenu->AddRadioItem(CLIENT_ID_TESTMENU_RADIOITEM2, "Radio Item 2", 0);
    submenu->AddRadioItem(CLIENT_ID_TESTMENU_RADIOITEM3, "Radio Item 3", 0);
    if (check_item_checked_) submenu->SetChecked(CLIENT_ID_TESTMENU_CHECKITEM, true);
    submenu->SetChecked(CLIENT_ID_TESTMENU_RADIOITEM1 + radio_item_index_, true);
}

bool ClientHandler::OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> /*frame*/,
                                         CefRefPtr<CefContextMenuParams> params, int command_id,
                                         int /*event_flags*/) {
    switch (command_id) {
        case CLIENT_ID_SHOW_DEVTOOLS:
            ShowDevTools(browser, CefPoint());
            return true;
        case CLIENT_ID_CLOSE_DEVTOOLS:
            if (browser) browser->GetHost()->CloseDevTools();
            return true;
        case CLIENT_ID_INSPECT_ELEMENT:
            // Inspect uses the click point of the menu; without params it falls back to the
            // default point, as Show DevTools does.
            ShowDevTools(browser, params ? CefPoint(params->GetXCoord(), params->GetYCoord()) : CefPoint());
            return true;
        case CLIENT_ID_TESTMENU_CHECKITEM:
            check_item_checked_ = !check_item_checked_;
            return true;
        case CLIENT_ID_TESTMENU_RADIOITEM1:
        case CLIENT_ID_TESTMENU_RADIOITEM2:
        case CLIENT_ID_TESTMENU_RADIOITEM3:
            // Relies on the three radio ids being consecutive: choosing RADIOITEM3 stores 2, which
            // BuildTestMenu adds back to RADIOITEM1.
            radio_item_index_ = command_id - CLIENT_ID_TESTMENU_RADIOITEM1;
            return true;
        case CLIENT_ID_WEB_LOGIN:
        case CLIENT_ID_WEB_LOGIN_SE:
        case CLIENT_ID_WEB_LOGIN_RO:
            StartWebLogin(browser, command_id);
            return true;
        default:
            return false;
    }
}

// Any id other than the two variants maps to the main jurisdiction. The identity base URL is set
// even without a browser, so the exchange client follows the chosen jurisdiction whether or not a
// page loads.
void ClientHandler::StartWebLogin(CefRefPtr<CefBrowser> browser, int command_id) {
    const web_login::Jurisdiction jurisdiction =
        command_id == CLIENT_ID_WEB_LOGIN_SE   ? web_login::Jurisdiction::kSe
        : command_id == CLIENT_ID_WEB_LOGIN_RO ? web_login::Jurisdiction::kRo
                                               : web_login::Jurisdiction::kMain;
    if (browser) {
        browser->GetMainFrame()->LoadURL(
            web_login::LoginPageURL(jurisdiction, vornConfig::instance()->appKey()));
    }
    BetfairNG::instance()->setIdentityBaseUrl(web_login::IdentityBaseURL(jurisdiction));
}

bool ClientHandler::OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefRequest> request, bool /*user_gesture*/, bool is_redirect) {
    // Only redirects are checked: a redirect to the main site while logged in sends the main frame
    // to the ladder page. The navigation itself still proceeds, because the method always returns
    // false.
    if (is_redirect && request && browser && web_login::IsMainSiteURL(request->GetURL().ToString()) &&
        BetfairNG::instance()->isLoggedIn()) {
        browser->GetMainFrame()->LoadURL(web_login::LadderPageURL());
    }
    if (message_router_) message_router_->OnBeforeBrowse(browser, frame);
    return false;
}

cef_return_value_t ClientHandler::OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser,
                                                       CefRefPtr<CefFrame> frame,
                                                       CefRefPtr<CefRequest> request,
                                                       CefRefPtr<CefCallback> callback) {
    // Every request to the main site is searched for a session id in its headers' cookies, and
    // each one found goes to the exchange client, so the same id can arrive many times.
    if (request && web_login::IsMainSiteURL(request->GetURL().ToString())) {
        CefRequest::HeaderMap headers;
        request->GetHeaderMap(headers);
        std::string session_id;
        if (web_login::SessionIdFromCookies(headers, &session_id))
            BetfairNG::instance()->processWebLogin(session_id);
    }
    // Whatever the login check found, the resource manager decides how the request continues.
    return resource_manager_->OnBeforeResourceLoad(browser, frame, request, callback);
}

// ---- display ----------------------------------------------------------------------

void ClientHandler::OnAddressChange(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> frame,
                                    const CefString& url) {
    // Address changes of sub-frames are ignored, and so is a null frame.
    if (frame && frame->IsMain()) NotifyAddress(url.ToString());
}

void ClientHandler::OnTitleChange(CefRefPtr<CefBrowser> /*browser*/, const CefString& title) {
    NotifyTitle(title.ToString());
}

void ClientHandler::OnFaviconURLChange(CefRefPtr<CefBrowser> /*browser*/,
                                       const std::vector<CefString>& /*icon_urls*/) {}

void ClientHandler::OnFullscreenModeChange(CefRefPtr<CefBrowser> /*browser*/, bool fullscreen) {
    NotifyFullscreen(fullscreen);
}

bool ClientHandler::OnConsoleMessage(CefRefPtr<CefBrowser> browser, cef_log_severity_t level,
                                     const CefString& message, const CefString& source, int line) {
    // Every path returns false, so the engine's own handling of the message always goes on;
    // logging happens only with a configured path.
    if (console_log_path_.empty()) return false;
    std::string text = "Level: ";
    // Levels other than 1 to 4 add no severity name, so the entry reads "Level: Message: ..." on
    // one line.
    switch (static_cast<int>(level)) {
        case 1:
            text += "Debug\n";
            break;
        case 2:
            text += "Info\n";
            break;
        case 3:
            text += "Warn\n";
            break;
        case 4:
            text += "Error\n";
            break;
        default:
            break;
    }
    // A page may print the exchange session's token (its cookie, say): the log
    // shows "***" in its place.
    std::shared_ptr<BetfairNG> exchange = BetfairNG::current();
    const std::string token = exchange ? exchange->sessionToken() : std::string();
    text += "Message: " + HideSecret(message.ToString(), token) +
            "\nSource: " + HideSecret(source.ToString(), token) + "\nLine: " + std::to_string(line) +
            "\n-----------------------\n";
    // Appended with one write; created 0600, since pages may log what is private.
    if (!vornUserFile::append(console_log_path_, text)) return false;

    // The alert follows only the first successful write; a failed write returns earlier and leaves
    // the flag set, so a later success still alerts.
    if (first_console_message_) {
        test_runner::Alert(browser, "Console messages written to \"" + console_log_path_ + "\"");
        first_console_message_ = false;
    }
    return false;
}

bool ClientHandler::OnAutoResize(CefRefPtr<CefBrowser> /*browser*/, const CefSize& new_size) {
    NotifyAutoResize(new_size);
    // true tells the engine the new size has been handled here.
    return true;
}

bool ClientHandler::OnCursorChange(CefRefPtr<CefBrowser> /*browser*/, CefCursorHandle /*cursor*/,
                                   cef_cursor_type_t /*type*/, const CefCursorInfo& /*custom_cursor_info*/) {
    // With the switch set, true reports the cursor change as handled, so the engine does not
    // change the cursor; otherwise false lets it through.
    return cursor_change_disabled_;
}

// ---- downloads --------------------------------------------------------------------

void ClientHandler::OnBeforeDownload(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefDownloadItem> /*item*/,
                                     const CefString& suggested_name,
                                     CefRefPtr<CefBeforeDownloadCallback> callback) {
    MainContext* context = MainContext::Get();
    // Without a main context the path is empty; true still asks the engine to show its save
    // dialog.
    const std::string path = context ? context->GetDownloadPath(suggested_name.ToString()) : std::string();
    if (callback) callback->Continue(path, true);
}

void ClientHandler::OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                                      CefRefPtr<CefDownloadItemCallback> /*callback*/) {
    // Only the update that reports completion raises an alert; progress updates are ignored.
    if (item && item->IsComplete()) {
        test_runner::Alert(browser,
                           "File \"" + item->GetFullPath().ToString() + "\" downloaded successfully.");
    }
}

// ---- drag, focus, keyboard --------------------------------------------------------

bool ClientHandler::OnDragEnter(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefDragData> drag_data,
                                cef_drag_operations_mask_t mask) {
    // Returns true, which the engine takes as cancelling the drag, for drags that offer a link
    // operation and are not page fragments. E.g. a link dragged in from another application is
    // refused, while a selection dragged within a page proceeds.
    return (mask & DRAG_OPERATION_LINK) != 0 && !(drag_data && drag_data->IsFragment());
}

void ClientHandler::OnDraggableRegionsChanged(CefRefPtr<CefBrowser> /*browser*/,
                                              CefRefPtr<CefFrame> /*frame*/,
                                              const std::vector<CefDraggableRegion>& regions) {
    NotifyDraggableRegions(regions);
}

void ClientHandler::OnTakeFocus(CefRefPtr<CefBrowser> /*browser*/, bool next) {
    NotifyTakeFocus(next);
}

bool ClientHandler::OnSetFocus(CefRefPtr<CefBrowser> /*browser*/, cef_focus_source_t /*source*/) {
    // Focus is refused only while the first navigation is still loading and the no-activate switch
    // is set; once any load finishes, initial_navigation_ stays false.
    return initial_navigation_ && GlobalSwitch(switches::kNoActivate);
}

bool ClientHandler::OnPreKeyEvent(CefRefPtr<CefBrowser> /*browser*/, const CefKeyEvent& /*event*/,
                                  CefEventHandle /*os_event*/, bool* /*is_keyboard_shortcut*/) {
    return false;
}

// ---- life span --------------------------------------------------------------------

bool ClientHandler::OnBeforePopup(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                  const CefString& /*target_url*/, const CefString& /*target_frame_name*/,
                                  cef_window_open_disposition_t /*target_disposition*/, bool /*user_gesture*/,
                                  const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo,
                                  CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                                  CefRefPtr<CefDictionaryValue>& /*extra_info*/,
                                  bool* /*no_javascript_access*/) {
    // The window manager fills windowInfo, client and settings for the popup's own root window;
    // false lets the engine create the popup.
    if (RootWindowManager* manager = WindowManager())
        manager->CreateRootWindowAsPopup(true, is_osr_, popupFeatures, windowInfo, client, settings);
    return false;
}

void ClientHandler::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
    // Counts live browsers so the router is built with the first and released with the last;
    // OnBeforeClose counts down.
    ++browser_count_;
    // Built lazily; after all browsers have closed, the next OnAfterCreated builds a new router
    // and handler set.
    if (!message_router_) {
        CefMessageRouterConfig config;
        message_router_ = CefMessageRouterBrowserSide::Create(config);
        test_runner::CreateMessageHandlers(message_handlers_);
        for (CefMessageRouterBrowserSide::Handler* handler : message_handlers_)
            message_router_->AddHandler(handler, false);
    }
    // Offline emulation is applied again each time a main-frame document becomes available.
    if (offline_) SetOfflineState(browser, true);
    if (browser) {
        CefRefPtr<CefBrowserHost> host = browser->GetHost();
        CefRefPtr<CefExtension> extension = host->GetExtension();
        if (extension) {
            // Extension browsers auto-size between 20 by 20 and 1000 by 1000; internal extensions
            // also have their files served by this handler's resource manager.
            host->SetAutoResizeEnabled(true, CefSize(20, 20), CefSize(1000, 1000));
            if (extension_util::IsInternalExtension(extension->GetPath().ToString()))
                extension_util::AddInternalExtensionToResourceManager(extension, resource_manager_);
        }
    }
    NotifyBrowserCreated(browser);
}

bool ClientHandler::DoClose(CefRefPtr<CefBrowser> browser) {
    // false lets the engine go on with its normal close; the delegate is only told that the
    // browser is closing.
    NotifyBrowserClosing(browser);
    return false;
}

void ClientHandler::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
    // The router forgets this browser's queries, so no handler answers a closed page.
    if (message_router_) message_router_->OnBeforeClose(browser);
    // The guard keeps a close without a matching create from taking the count below zero. At zero
    // each handler is removed and deleted before the router is dropped, and the cleared list stops
    // the destructor from deleting them again.
    if (browser_count_ > 0 && --browser_count_ == 0) {
        for (CefMessageRouterBrowserSide::Handler* handler : message_handlers_) {
            if (message_router_) message_router_->RemoveHandler(handler);
            delete handler;
        }
        message_handlers_.clear();
        message_router_ = nullptr;
    }
    NotifyBrowserClosed(browser);
}

// ---- load -------------------------------------------------------------------------

void ClientHandler::OnLoadingStateChange(CefRefPtr<CefBrowser> /*browser*/, bool isLoading, bool canGoBack,
                                         bool canGoForward) {
    // Any finished load ends the initial-navigation period that OnSetFocus checks; a later load
    // does not reopen it.
    if (!isLoading) initial_navigation_ = false;
    NotifyLoadingState(isLoading, canGoBack, canGoForward);
}

void ClientHandler::OnLoadError(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> frame,
                                cef_errorcode_t errorCode, const CefString& errorText,
                                const CefString& failedUrl) {
    // Aborted loads show no error page. An unknown-scheme error is also left alone when the
    // frame's URL starts with the external-app prefix that OnProtocolExecution lets through.
    if (errorCode == ERR_ABORTED) return;
    if (errorCode == ERR_UNKNOWN_URL_SCHEME && frame && BeginsWith(frame->GetURL().ToString(), "spotify:"))
        return;
    // The error text is HTML-escaped before it goes into the error page.
    LoadErrorPage(frame, failedUrl.ToString(), errorCode, test_runner::EscapeHtml(errorText.ToString()));
}

// ---- requests ---------------------------------------------------------------------

bool ClientHandler::OnOpenURLFromTab(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                     const CefString& target_url,
                                     cef_window_open_disposition_t target_disposition,
                                     bool /*user_gesture*/) {
    // Only new-tab dispositions are taken over, each as a separate root window with controls. Any
    // other disposition returns false and is left to the engine.
    if (target_disposition != WOD_NEW_FOREGROUND_TAB && target_disposition != WOD_NEW_BACKGROUND_TAB)
        return false;
    RootWindowConfig config;
    config.with_controls = true;
    config.with_osr = is_osr_;
    config.url = target_url.ToString();
    if (RootWindowManager* manager = WindowManager()) manager->CreateRootWindow(config);
    return true;
}

CefRefPtr<CefResourceRequestHandler> ClientHandler::GetResourceRequestHandler(
    CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/, CefRefPtr<CefRequest> /*request*/,
    bool /*is_navigation*/, bool /*is_download*/, const CefString& /*request_initiator*/,
    bool& /*disable_default_handling*/) {
    // The handler is its own resource request handler for every request, so the resource-handler,
    // filter and protocol callbacks below all run here.
    return this;
}

bool ClientHandler::GetAuthCredentials(CefRefPtr<CefBrowser> /*browser*/, const CefString& /*origin_url*/,
                                       bool isProxy, const CefString& host, int /*port*/,
                                       const CefString& /*realm*/, const CefString& /*scheme*/,
                                       CefRefPtr<CefAuthCallback> callback) {
    // Credentials are given only to proxies and to the test host; for any other server false
    // cancels the request for credentials.
    if (!isProxy && host.ToString() != kTestAuthHost) return false;
    if (callback)
        callback->Continue(vornConfig::instance()->httpAuthUser(),
                           vornConfig::instance()->httpAuthPassword());
    return true;
}

bool ClientHandler::OnQuotaRequest(CefRefPtr<CefBrowser> /*browser*/, const CefString& /*origin_url*/,
                                   int64_t new_size, CefRefPtr<CefCallback> callback) {
    if (callback) {
        // Sizes up to 20 MiB (20971520 bytes) are granted and larger ones cancelled; true says the
        // request has been answered.
        if (new_size <= kMaxQuotaBytes)
            callback->Continue();
        else
            callback->Cancel();
    }
    return true;
}

bool ClientHandler::OnCertificateError(CefRefPtr<CefBrowser> browser, cef_errorcode_t cert_error,
                                       const CefString& request_url, CefRefPtr<CefSSLInfo> ssl_info,
                                       CefRefPtr<CefCallback> /*callback*/) {
    // No certificate error is ever waved through: the page is replaced by the
    // certificate page and the request cancelled.
    CefRefPtr<CefX509Certificate> certificate = ssl_info ? ssl_info->GetX509Certificate() : nullptr;
    // Without certificate details or a browser, false cancels the request and no page is shown.
    if (!certificate || !browser) return false;
    LoadErrorPage(browser->GetMainFrame(), request_url.ToString(), cert_error,
                  GetCertificateInformation(certificate, ssl_info->GetCertStatus()));
    return false;
}

bool ClientHandler::OnSelectClientCertificate(CefRefPtr<CefBrowser> /*browser*/, bool /*isProxy*/,
                                              const CefString& /*host*/, int /*port*/,
                                              const X509CertificateList& certificates,
                                              CefRefPtr<CefSelectClientCertificateCallback> callback) {
    CefRefPtr<CefCommandLine> command_line = CefCommandLine::GetGlobalCommandLine();
    // Without the switch, false leaves the choice of certificate to the engine.
    if (!command_line || !command_line->HasSwitch(switches::kSslClientCertificate)) return false;
    const std::string wanted = command_line->GetSwitchValue(switches::kSslClientCertificate).ToString();
    CefRefPtr<CefX509Certificate> chosen;
    if (!wanted.empty()) {
        for (const CefRefPtr<CefX509Certificate>& certificate : certificates) {
            CefRefPtr<CefX509CertPrincipal> subject = certificate ? certificate->GetSubject() : nullptr;
            // The subject's display name must match exactly, case included; the first match wins.
            if (subject && subject->GetDisplayName().ToString() == wanted) {
                chosen = certificate;
                break;
            }
        }
    }
    // No match goes on without a certificate rather than leaving the request
    // waiting for an answer that never comes.
    if (callback) callback->Select(chosen);
    return true;
}

void ClientHandler::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                              cef_termination_status_t /*status*/) {
    if (message_router_) message_router_->OnRenderProcessTerminated(browser);
    // Nothing is reloaded when there is no start URL, when it is the crash test page, or when
    // there is no browser.
    if (start_url_.empty() || start_url_ == "chrome://crash" || !browser) return;
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    const std::string url = frame ? frame->GetURL().ToString() : std::string();
    if (url.empty()) return;
    const std::string start = ToLowerASCII(start_url_);
    // A case-insensitive prefix test: a frame already under the start URL is left alone, e.g.
    // start "Abc" matches frame URL "abcdef"; any other page is replaced by the start URL.
    if (ToLowerASCII(url).compare(0, start.size(), start) == 0) return;
    frame->LoadURL(start_url_);
}

void ClientHandler::OnDocumentAvailableInMainFrame(CefRefPtr<CefBrowser> browser) {
    // Applied again for each new main-frame document while the offline switch is set.
    if (offline_) SetOfflineState(browser, true);
}

// ---- resource requests (IO thread) ------------------------------------------------

CefRefPtr<CefResourceHandler> ClientHandler::GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                                CefRefPtr<CefFrame> frame,
                                                                CefRefPtr<CefRequest> request) {
    // Handed entirely to the resource manager that the constructor set up.
    return resource_manager_->GetResourceHandler(browser, frame, request);
}

CefRefPtr<CefResponseFilter> ClientHandler::GetResourceResponseFilter(CefRefPtr<CefBrowser> browser,
                                                                      CefRefPtr<CefFrame> frame,
                                                                      CefRefPtr<CefRequest> request,
                                                                      CefRefPtr<CefResponse> response) {
    return test_runner::GetResourceResponseFilter(browser, frame, request, response);
}

void ClientHandler::OnProtocolExecution(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                        CefRefPtr<CefRequest> request, bool& allow_os_execution) {
    // Only URLs with the one external-app prefix are handed to the operating system; every other
    // URL keeps the engine's decision.
    if (request && BeginsWith(request->GetURL().ToString(), "spotify:")) allow_os_execution = true;
}

// ---- the native-window variant ----------------------------------------------------

ClientHandlerStd::ClientHandlerStd(Delegate* delegate, const std::string& start_url)
    : ClientHandler(delegate, false, start_url) {}

}  // namespace client
