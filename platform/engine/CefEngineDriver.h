// The engine driver: this build's implementation of browsers, hosts and
// frames, and the test controls around them. CefBrowserHost::CreateBrowser
// and CreateBrowserSync create the driver's browsers; everything the shell
// calls on a browser, its host or its frames is carried out as far as the
// callers rely on it and recorded; tests read the records, set the state the
// engine would have (frame URLs, page source, navigation flags, extension),
// and fire the engine's callbacks in the engine's order.
//
// Identifiers: browsers count from 1, frames from 1, process-wide, never
// reused. A browser stays findable (GetBrowser, LiveBrowsers) from creation
// until OnBeforeClose has returned.
//
// Order of the life-span callbacks:
//   CreateBrowser       posts a task to TID_UI: OnAfterCreated.
//   CreateBrowserSync   (UI thread only) OnAfterCreated before it returns.
//   CloseBrowser(force) posts a task to TID_UI that closes:
//     1. nothing when the browser has closed; without `force`, nothing when
//        the page's unload handling keeps it (SetUnloadAllowed(false));
//     2. DoClose, once per browser;
//     3. DoClose false: a windowed browser's top-level window is closed
//        through the native window closer when one is installed (the shell's
//        window then sees the browser closing); then OnBeforeClose.
//        DoClose true: the embedder closes its window; the browser waits
//        (closing) until CloseBrowser(true), which ends it with OnBeforeClose.
//        A forced close ends the browser whatever DoClose answered.
//   TryCloseBrowser     (UI thread) closed: true; not closing: starts
//                       CloseBrowser(false) and answers false; DoClose called
//                       and answered false: true (the window may go); else
//                       false.
//   OpenPopup           posts a task: OnBeforePopup on the opener's client
//                       with the opener's settings; unless it answers true,
//                       the popup browser is created with the window record,
//                       client and settings it left (OnAfterCreated in a
//                       further task).
//   ShowDevTools        creates a developer-tools browser with the given
//                       record, client (the opener's when null) and settings
//                       (OnAfterCreated in a task) unless one is open;
//                       CloseDevTools closes it (CloseBrowser(true)).
//
// Recorded calls: every call to a driver browser, its host or its frames
// appends one text to the browser's record, "Name(arguments)", arguments
// separated by ", "; numbers in decimal (doubles as %g), flags as true/false,
// texts as given; records as {field=value, ...} in declaration order:
//   CefKeyEvent   {type, modifiers, windows_key_code, native_key_code,
//                  is_system_key, character, unmodified_character,
//                  focus_on_editable_field}
//   CefMouseEvent {x, y, modifiers}
//   CefTouchEvent {id, x, y, radius_x, radius_y, rotation_angle, pressure,
//                  type, modifiers, pointer_type}
//   CefRange      {from, to}; a CefPoint {x, y}; a CefSize {width, height}
// Frame calls carry the frame's name as a prefix: "main.LoadURL(url)" for the
// main frame, "<name>.Undo()" for others. Getters are not recorded. Examples:
// "WasResized()", "SendMouseClickEvent({x=10, y=20, modifiers=0}, 0, false, 1)",
// "main.ExecuteJavaScript(alert('x');, about:blank, 0)",
// "ExecuteDevToolsMethod(0, Network.emulateNetworkConditions)".
//
// Firing: Post runs a function with the browser's client on an engine
// thread (a task; run it with CefEngineThreads::RunPendingTasks in
// deterministic mode); it is dropped when the browser has closed or has no
// client. The typed helpers below post one engine sequence each.
//
// Threads: every function may be called on any thread; records, registry and
// hooks are guarded by one lock, never held while a handler runs. Reset()
// belongs to a test's set-up or tear-down, with no engine work running.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/engine/CefBrowser.h"
#include "platform/engine/CefClient.h"
#include "platform/engine/CefContextMenuHandler.h"
#include "platform/engine/CefDownloadItem.h"
#include "platform/engine/CefTask.h"
#include "platform/engine/CefWindowInfo.h"

class CefDictionaryValue;
class CefExtension;

class CefEngineDriver {
public:
    CefEngineDriver() = delete;

    // ---- finding browsers --------------------------------------------------
    static CefRefPtr<CefBrowser> GetBrowser(int identifier);
    // Live browsers in creation order.
    static std::vector<CefRefPtr<CefBrowser>> LiveBrowsers();
    static size_t LiveBrowserCount();
    // The browser most recently created (null when none is live).
    static CefRefPtr<CefBrowser> LastCreatedBrowser();

    // ---- what a browser was created with -----------------------------------
    static CefWindowInfo GetWindowInfo(CefRefPtr<CefBrowser> browser);
    static CefBrowserSettings GetSettings(CefRefPtr<CefBrowser> browser);
    static CefRefPtr<CefDictionaryValue> GetExtraInfo(CefRefPtr<CefBrowser> browser);
    static std::string GetStartURL(CefRefPtr<CefBrowser> browser);
    // The browser's state in its close sequence.
    static bool IsClosing(CefRefPtr<CefBrowser> browser);  // DoClose was called
    static bool IsClosed(CefRefPtr<CefBrowser> browser);   // OnBeforeClose was called

    // ---- recorded calls -----------------------------------------------------
    static std::vector<std::string> Calls(CefRefPtr<CefBrowser> browser);
    // The recorded calls whose name (before "(") is `name` (with prefix for
    // frame calls: "main.LoadURL").
    static std::vector<std::string> CallsNamed(CefRefPtr<CefBrowser> browser, const std::string& name);
    static void ClearCalls(CefRefPtr<CefBrowser> browser);
    // Objects handed to the host, most recent last.
    static CefRefPtr<CefDragData> LastDragEnterData(CefRefPtr<CefBrowser> browser);
    static CefRefPtr<CefDictionaryValue> LastDevToolsParams(CefRefPtr<CefBrowser> browser);
    static std::vector<CefRefPtr<CefProcessMessage>> SentProcessMessages(CefRefPtr<CefBrowser> browser);
    static CefRefPtr<CefRequest> LastLoadedRequest(CefRefPtr<CefBrowser> browser);
    static CefRefPtr<CefRunFileDialogCallback> LastFileDialogCallback(CefRefPtr<CefBrowser> browser);
    static CefRefPtr<CefPdfPrintCallback> LastPdfPrintCallback(CefRefPtr<CefBrowser> browser);
    // The developer-tools browser of `browser`, or null.
    static CefRefPtr<CefBrowser> DevToolsBrowser(CefRefPtr<CefBrowser> browser);

    // ---- the engine's state --------------------------------------------------
    // Sets a frame's URL without recording a call (as a committed navigation
    // would).
    static void SetFrameURL(CefRefPtr<CefFrame> frame, const std::string& url);
    // Adds a subframe with a name and URL and answers it.
    static CefRefPtr<CefFrame> AddFrame(CefRefPtr<CefBrowser> browser, const std::string& name,
                                        const std::string& url);
    static void SetFocusedFrame(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame);
    // What GetSource and GetText hand their visitors (a task on TID_UI).
    static void SetPageContents(CefRefPtr<CefFrame> frame, const std::string& source,
                                const std::string& text);
    static void SetNavigationState(CefRefPtr<CefBrowser> browser, bool can_go_back, bool can_go_forward,
                                   bool is_loading);
    // Whether the page's unload handling lets an unforced close go on
    // (default true).
    static void SetUnloadAllowed(CefRefPtr<CefBrowser> browser, bool allowed);
    static void SetExtension(CefRefPtr<CefBrowser> browser, CefRefPtr<CefExtension> extension);
    // The engine's native view of windowed browsers (default: none; then
    // GetWindowHandle answers null for them). Called on creation with the
    // parent view and the rectangle.
    static void SetNativeViewFactory(
        std::function<CefWindowHandle(CefWindowHandle parent, const CefRect& rect)>);
    // Closes a windowed browser's top-level window (step 3 of the close
    // sequence), on the UI thread, with the browser and its parent view.
    static void SetNativeWindowCloser(std::function<void(CefRefPtr<CefBrowser>, CefWindowHandle parent)>);

    // ---- firing the engine's callbacks ---------------------------------------
    typedef std::function<void(CefRefPtr<CefClient> client, CefRefPtr<CefBrowser> browser)> ClientCall;
    // Posts `call` to `thread`; dropped when the browser has closed or has no
    // client by then. False for a null browser or call.
    static bool Post(CefRefPtr<CefBrowser> browser, cef_thread_id_t thread, ClientCall call);

    struct Navigation {
        std::string url;
        bool user_gesture = false;
        bool is_redirect = false;
        cef_transition_type_t transition = TT_EXPLICIT;
        int http_status = 200;
        // Non-zero: the load fails with this error (OnLoadError, no OnLoadEnd).
        cef_errorcode_t error = ERR_NONE;
        std::string error_text;
        // Non-empty: OnTitleChange after OnLoadStart.
        std::string title;
        bool can_go_back = false;
        bool can_go_forward = false;
    };
    // One main-frame navigation, in a task on TID_UI, in the engine's order:
    // OnBeforeBrowse (true: cancelled, nothing else happens);
    // OnLoadingStateChange(true); the frame's URL becomes `url`;
    // OnAddressChange; OnLoadStart; OnTitleChange (with a title);
    // OnLoadError or OnLoadEnd; OnLoadingStateChange(false).
    static bool Navigate(CefRefPtr<CefBrowser> browser, const Navigation& navigation);

    // A popup opened by the opener's main frame (see the order above).
    static bool OpenPopup(CefRefPtr<CefBrowser> opener, const std::string& target_url,
                          cef_window_open_disposition_t disposition, const CefPopupFeatures& features,
                          bool user_gesture);

    // A context menu, in a task on TID_UI: a new, empty model goes to
    // OnBeforeContextMenu with `params`; `answer` (when set) then receives
    // the model as the handler left it.
    static bool ShowContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefContextMenuParams> params,
                                std::function<void(CefRefPtr<CefMenuModel>)> answer);
    // A chosen context-menu entry, in a task on TID_UI: OnContextMenuCommand;
    // `answer` (when set) receives its result.
    static bool ChooseContextMenuCommand(CefRefPtr<CefBrowser> browser,
                                         CefRefPtr<CefContextMenuParams> params, int command_id,
                                         int event_flags, std::function<void(bool)> answer);

    // A message from the frame's renderer, in a task on TID_UI: made
    // read-only, then OnProcessMessageReceived; `answer` receives its result.
    static bool DeliverProcessMessage(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                      CefRefPtr<CefProcessMessage> message, std::function<void(bool)> answer);

    // A download, in a task on TID_UI: OnBeforeDownload with the item and a
    // new callback; then, when the callback was continued, OnDownloadUpdated
    // once with the item marked complete at the chosen path (or, when the
    // path is empty, at `default_path`). `answer` receives the callback.
    static bool Download(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                         const std::string& default_path,
                         std::function<void(CefRefPtr<CefBeforeDownloadCallback>)> answer);

    // Forgets every browser, record and hook (test set-up and tear-down). The
    // identifiers keep counting.
    static void Reset();
};

// A CefCallback that records how it was answered (for hooks that take one:
// resource loads, quota, certificate errors). Only the first answer counts.
class CefRecordingCallback : public CefCallback {
public:
    enum Answer { kNone, kContinued, kCancelled };
    static CefRefPtr<CefRecordingCallback> Create() { return new CefRecordingCallback(); }

    void Continue() override { answer(kContinued); }
    void Cancel() override { answer(kCancelled); }
    Answer answer() const { return answer_.load(); }

private:
    CefRecordingCallback() = default;
    ~CefRecordingCallback() override = default;
    void answer(Answer value) {
        Answer expected = kNone;
        answer_.compare_exchange_strong(expected, value);
    }

    std::atomic<Answer> answer_{kNone};
    IMPLEMENT_REFCOUNTING(CefRecordingCallback);
};
