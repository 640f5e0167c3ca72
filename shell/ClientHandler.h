// client::ClientHandler: the object through which the engine reports
// everything that happens to one browser window's browsers (and the popups and
// developer-tools browsers made for that window): creation, popups and
// closing; address, title, fullscreen, cursor and console output; loading and
// load errors; downloads; focus and drag; navigations, resource requests,
// authentication, quota and certificates.
//
// What concerns the window (address, title, loading state, closing) goes to
// the Delegate, the browser window, always on the main thread: off it, the
// notification is posted there with a reference to the handler and copies of
// its arguments, and dropped when the delegate has been detached meanwhile.
// Everything else the handler decides itself or hands on: the test origin's
// resource manager and response filter, the message router with the test
// pages' handlers, the window manager (popups, new windows, developer tools),
// the main context (settings, console log and download paths) and the exchange
// client (web login).
//
// Safety: a certificate error is never waved through (the certificate page is
// shown and the request cancelled); a client-certificate switch that names no
// offered certificate lets the request go on without one rather than leaving
// it waiting; the web-login session id is taken only from requests to the
// exchange's main site over https and is never logged or shown; the error
// pages escape every text that comes from the URL or the engine.
//
// Variants: ClientHandlerStd (browsers in native windows, below) and the
// windowless ClientHandlerOsr (shell/osr). The reference count lives in the
// concrete subclass; the object deletes itself at zero.
//
// Ownership: the browser window holds one reference, the engine one per
// browser, posted closures one each. The delegate is not owned; it must call
// DetachDelegate (main thread) before it goes. The message router and its
// handler set exist from the first browser's OnAfterCreated to the last
// browser's OnBeforeClose; the handlers are owned by the handler and deleted
// then. The resource manager lives as long as the handler (its last release
// deletes it on the engine's IO thread).
//
// Threads: the engine calls the resource-request operations
// (OnBeforeResourceLoad, GetResourceHandler, GetResourceResponseFilter,
// OnProtocolExecution), GetResourceRequestHandler, GetAuthCredentials and
// OnQuotaRequest on its IO thread, everything else on its UI thread (the main
// thread). The string resources are touched only on the IO thread; the
// browser count, router, handler set, menu state and flags only on the UI
// thread. No lock: each field belongs to one thread.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/engine/CefBase.h"
#include "platform/engine/CefBrowser.h"
#include "platform/engine/CefClient.h"
#include "platform/engine/CefMessageRouter.h"
#include "platform/engine/CefResourceManager.h"

namespace client {

class ClientHandler : public CefClient,
                      public CefContextMenuHandler,
                      public CefDisplayHandler,
                      public CefDownloadHandler,
                      public CefDragHandler,
                      public CefFocusHandler,
                      public CefKeyboardHandler,
                      public CefLifeSpanHandler,
                      public CefLoadHandler,
                      public CefRequestHandler,
                      public CefResourceRequestHandler {
public:
    // The browser window's side. Every call comes on the main thread.
    class Delegate {
    public:
        virtual void OnBrowserCreated(CefRefPtr<CefBrowser> browser) = 0;
        virtual void OnBrowserClosing(CefRefPtr<CefBrowser> browser) = 0;
        virtual void OnBrowserClosed(CefRefPtr<CefBrowser> browser) = 0;
        // UTF-8 texts.
        virtual void OnSetAddress(const std::string& url) = 0;
        virtual void OnSetTitle(const std::string& title) = 0;
        virtual void OnSetFavicon(CefRefPtr<CefImage> /*image*/) {}
        virtual void OnSetFullscreen(bool fullscreen) = 0;
        virtual void OnAutoResize(const CefSize& new_size) = 0;
        virtual void OnSetLoadingState(bool is_loading, bool can_go_back, bool can_go_forward) = 0;
        virtual void OnSetDraggableRegions(const std::vector<CefDraggableRegion>& regions) = 0;
        virtual void OnTakeFocus(bool /*next*/) {}
        // Called directly (not posted) from OnBeforeContextMenu on the UI thread.
        virtual void OnBeforeContextMenu(CefRefPtr<CefMenuModel> /*model*/) {}

    protected:
        virtual ~Delegate() = default;
    };

    typedef std::set<CefMessageRouterBrowserSide::Handler*> MessageHandlerSet;
    typedef std::map<std::string, std::string> StringResourceMap;

    // Context-menu command ids.
    enum {
        CLIENT_ID_SHOW_DEVTOOLS = 26500,
        CLIENT_ID_CLOSE_DEVTOOLS = 26501,
        CLIENT_ID_INSPECT_ELEMENT = 26502,
        CLIENT_ID_TESTMENU_SUBMENU = 26506,
        CLIENT_ID_TESTMENU_CHECKITEM = 26507,
        CLIENT_ID_TESTMENU_RADIOITEM1 = 26508,
        CLIENT_ID_TESTMENU_RADIOITEM2 = 26509,
        CLIENT_ID_TESTMENU_RADIOITEM3 = 26510,
        CLIENT_ID_WEB_LOGIN = 26511,
        CLIENT_ID_WEB_LOGIN_SE = 26512,
        CLIENT_ID_WEB_LOGIN_RO = 26513,
    };

    // Reads "mouse-cursor-change-disabled" and "offline" from the global
    // command line, takes the console log path from the main context, creates
    // the resource manager and has the test origin set it up.
    ClientHandler(Delegate* delegate, bool is_osr, const std::string& start_url);

    // Main thread; posts itself there from any other thread.
    void DetachDelegate();
    // Engine IO thread; posts itself there (with copies) from any other thread.
    void SetStringResource(const std::string& page, const std::string& data);
    // Switches the browser's network emulation on or off (developer-tools
    // protocol; nothing waits for the answer).
    void SetOfflineState(CefRefPtr<CefBrowser> browser, bool offline);
    // Opens the browser's developer tools, in a new popup window when none are
    // open, inspecting the element at `inspect_element_at` (view coordinates).
    // Any thread; runs on the UI thread.
    void ShowDevTools(CefRefPtr<CefBrowser> browser, const CefPoint& inspect_element_at);

    std::string start_url() const { return start_url_; }
    bool is_osr() const { return is_osr_; }
    // UI thread.
    int browser_count() const { return browser_count_; }
    CefRefPtr<CefMessageRouterBrowserSide> message_router() const { return message_router_; }
    CefRefPtr<CefResourceManager> resource_manager() const { return resource_manager_; }
    bool check_item_checked() const { return check_item_checked_; }
    int radio_item_index() const { return radio_item_index_; }

    // ---- CefClient ----------------------------------------------------------------
    CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
    CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
    CefRefPtr<CefDragHandler> GetDragHandler() override { return this; }
    CefRefPtr<CefFocusHandler> GetFocusHandler() override { return this; }
    CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  cef_process_id_t source_process,
                                  CefRefPtr<CefProcessMessage> message) override;

    // ---- CefContextMenuHandler --------------------------------------------------
    void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                             CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model) override;
    bool OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                              CefRefPtr<CefContextMenuParams> params, int command_id,
                              int event_flags) override;

    // ---- CefDisplayHandler ------------------------------------------------------
    void OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                         const CefString& url) override;
    void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) override;
    void OnFaviconURLChange(CefRefPtr<CefBrowser> browser, const std::vector<CefString>& icon_urls) override;
    void OnFullscreenModeChange(CefRefPtr<CefBrowser> browser, bool fullscreen) override;
    bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, cef_log_severity_t level, const CefString& message,
                          const CefString& source, int line) override;
    bool OnAutoResize(CefRefPtr<CefBrowser> browser, const CefSize& new_size) override;
    bool OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor, cef_cursor_type_t type,
                        const CefCursorInfo& custom_cursor_info) override;

    // ---- CefDownloadHandler -----------------------------------------------------
    void OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> download_item,
                          const CefString& suggested_name,
                          CefRefPtr<CefBeforeDownloadCallback> callback) override;
    void OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> download_item,
                           CefRefPtr<CefDownloadItemCallback> callback) override;

    // ---- CefDragHandler ---------------------------------------------------------
    bool OnDragEnter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> drag_data,
                     cef_drag_operations_mask_t mask) override;
    void OnDraggableRegionsChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   const std::vector<CefDraggableRegion>& regions) override;

    // ---- CefFocusHandler --------------------------------------------------------
    void OnTakeFocus(CefRefPtr<CefBrowser> browser, bool next) override;
    bool OnSetFocus(CefRefPtr<CefBrowser> browser, cef_focus_source_t source) override;

    // ---- CefKeyboardHandler -----------------------------------------------------
    bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle os_event,
                       bool* is_keyboard_shortcut) override;

    // ---- CefLifeSpanHandler -----------------------------------------------------
    bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& target_url,
                       const CefString& target_frame_name, cef_window_open_disposition_t target_disposition,
                       bool user_gesture, const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo,
                       CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                       CefRefPtr<CefDictionaryValue>& extra_info, bool* no_javascript_access) override;
    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
    bool DoClose(CefRefPtr<CefBrowser> browser) override;
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

    // ---- CefLoadHandler ---------------------------------------------------------
    void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool isLoading, bool canGoBack,
                              bool canGoForward) override;
    void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, cef_errorcode_t errorCode,
                     const CefString& errorText, const CefString& failedUrl) override;

    // ---- CefRequestHandler ------------------------------------------------------
    bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefRequest> request, bool user_gesture, bool is_redirect) override;
    bool OnOpenURLFromTab(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          const CefString& target_url, cef_window_open_disposition_t target_disposition,
                          bool user_gesture) override;
    CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(CefRefPtr<CefBrowser> browser,
                                                                   CefRefPtr<CefFrame> frame,
                                                                   CefRefPtr<CefRequest> request,
                                                                   bool is_navigation, bool is_download,
                                                                   const CefString& request_initiator,
                                                                   bool& disable_default_handling) override;
    bool GetAuthCredentials(CefRefPtr<CefBrowser> browser, const CefString& origin_url, bool isProxy,
                            const CefString& host, int port, const CefString& realm, const CefString& scheme,
                            CefRefPtr<CefAuthCallback> callback) override;
    bool OnQuotaRequest(CefRefPtr<CefBrowser> browser, const CefString& origin_url, int64_t new_size,
                        CefRefPtr<CefCallback> callback) override;
    bool OnCertificateError(CefRefPtr<CefBrowser> browser, cef_errorcode_t cert_error,
                            const CefString& request_url, CefRefPtr<CefSSLInfo> ssl_info,
                            CefRefPtr<CefCallback> callback) override;
    bool OnSelectClientCertificate(CefRefPtr<CefBrowser> browser, bool isProxy, const CefString& host,
                                   int port, const X509CertificateList& certificates,
                                   CefRefPtr<CefSelectClientCertificateCallback> callback) override;
    void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, cef_termination_status_t status) override;
    void OnDocumentAvailableInMainFrame(CefRefPtr<CefBrowser> browser) override;

    // ---- CefResourceRequestHandler ----------------------------------------------
    cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                            CefRefPtr<CefRequest> request,
                                            CefRefPtr<CefCallback> callback) override;
    CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                     CefRefPtr<CefRequest> request) override;
    CefRefPtr<CefResponseFilter> GetResourceResponseFilter(CefRefPtr<CefBrowser> browser,
                                                           CefRefPtr<CefFrame> frame,
                                                           CefRefPtr<CefRequest> request,
                                                           CefRefPtr<CefResponse> response) override;
    void OnProtocolExecution(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                             CefRefPtr<CefRequest> request, bool& allow_os_execution) override;

protected:
    ~ClientHandler() override;

    // Adds the test submenu (check item and radio group) to `model`.
    void BuildTestMenu(CefRefPtr<CefMenuModel> model);

private:
    ClientHandler(const ClientHandler&) = delete;
    ClientHandler& operator=(const ClientHandler&) = delete;

    // The notifying operations: call the delegate on the main thread (posting
    // there when needed); dropped without a delegate.
    void NotifyBrowserCreated(CefRefPtr<CefBrowser> browser);
    void NotifyBrowserClosing(CefRefPtr<CefBrowser> browser);
    void NotifyBrowserClosed(CefRefPtr<CefBrowser> browser);
    void NotifyAddress(const std::string& url);
    void NotifyTitle(const std::string& title);
    void NotifyFullscreen(bool fullscreen);
    void NotifyAutoResize(const CefSize& new_size);
    void NotifyLoadingState(bool is_loading, bool can_go_back, bool can_go_forward);
    void NotifyDraggableRegions(const std::vector<CefDraggableRegion>& regions);
    void NotifyTakeFocus(bool next);

    // The web-login command for `command_id` (26511 to 26513).
    void StartWebLogin(CefRefPtr<CefBrowser> browser, int command_id);

    const bool is_osr_;
    const std::string start_url_;
    bool cursor_change_disabled_ = false;
    bool offline_ = false;
    CefRefPtr<CefMessageRouterBrowserSide> message_router_;
    CefRefPtr<CefResourceManager> resource_manager_;
    StringResourceMap string_resources_;
    Delegate* delegate_;
    bool check_item_checked_ = true;
    int radio_item_index_ = 0;
    int browser_count_ = 0;
    std::string console_log_path_;
    bool first_console_message_ = true;
    bool initial_navigation_ = true;
    MessageHandlerSet message_handlers_;
};

// A client handler for browsers in native windows (not windowless).
class ClientHandlerStd : public ClientHandler {
public:
    ClientHandlerStd(Delegate* delegate, const std::string& start_url);

private:
    ~ClientHandlerStd() override = default;
    IMPLEMENT_REFCOUNTING(ClientHandlerStd);
};

}  // namespace client
