// A browser and what belongs to it: the browser (CefBrowser: navigation, its
// frames, a process-wide identifier), its frames (CefFrame: loading,
// scripts, edit commands, messages to the renderer), and its host
// (CefBrowserHost: creation and closing, focus, size and visibility, input
// for windowless browsers, drag and drop, input methods, developer tools,
// printing, zoom, downloads). A visitor (CefStringVisitor) receives the text
// that GetSource and GetText produce.
//
// Identifiers: a browser's identifier is process-wide and unique among all
// browsers ever created (counting from 1); the shell's window manager finds
// windows by it. A browser with a null request (requests the engine loads
// without a browser) is passed as null.
//
// Creation: CefBrowserHost::CreateBrowser queues the creation; the client's
// life-span handler hears OnAfterCreated in a task on the UI thread.
// CreateBrowserSync, on the UI thread only, creates the browser and calls
// OnAfterCreated before it returns. Closing: see CefBrowserHost::CloseBrowser
// and CefEngineDriver.h (the order in which DoClose and OnBeforeClose come).
//
// The browsers this build creates are the engine driver's
// (CefEngineDriver.h): they carry out what the Parts' callers rely on (URLs,
// zoom, frame rate, developer tools flag, closing) and record every call to
// the browser, its host and its frames for tests.
//
// Defaults: CefBrowser and CefFrame operations other than GetIdentifier and
// CreateURLRequest (which starts the request as the engine does) have
// neutral defaults (false, 0, empty, null, nothing done), so a test may derive
// a small fake browser that overrides only what it needs. CefBrowserHost is
// fully abstract; its only implementation is the driver's.
//
// Ownership: everything is reference counted; a browser holds its host and
// frames, and they hold no reference back (GetBrowser answers null once the
// browser is gone). Threads: every operation may be called on any thread;
// operations that the engine carries out on the UI thread post themselves
// there (noted at the operation).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/engine/CefBase.h"
#include "platform/engine/CefDragData.h"
#include "platform/engine/CefExtension.h"
#include "platform/engine/CefFileDialog.h"
#include "platform/engine/CefGeometry.h"
#include "platform/engine/CefInputEvents.h"
#include "platform/engine/CefPdfPrint.h"
#include "platform/engine/CefProcessMessage.h"
#include "platform/engine/CefRenderTypes.h"
#include "platform/engine/CefRequest.h"
#include "platform/engine/CefRequestContext.h"
#include "platform/engine/CefSettings.h"
#include "platform/engine/CefString.h"
#include "platform/engine/CefURLRequest.h"
#include "platform/engine/CefValues.h"
#include "platform/engine/CefWindowInfo.h"

class CefBrowser;
class CefBrowserHost;
class CefClient;

// Receives a text produced asynchronously (a frame's source or text).
class CefStringVisitor : public virtual CefBaseRefCounted {
public:
    virtual void Visit(const CefString& string) = 0;
};

class CefFrame : public CefBaseRefCounted {
public:
    virtual bool IsValid() { return false; }
    // Edit commands, carried out in the frame's document.
    virtual void Undo() {}
    virtual void Redo() {}
    virtual void Cut() {}
    virtual void Copy() {}
    virtual void Paste() {}
    virtual void Delete() {}
    virtual void SelectAll() {}
    virtual void ViewSource() {}
    // The visitor receives the frame's HTML source (text) in a task on the UI
    // thread.
    virtual void GetSource(CefRefPtr<CefStringVisitor> visitor) { (void)visitor; }
    virtual void GetText(CefRefPtr<CefStringVisitor> visitor) { (void)visitor; }
    virtual void LoadRequest(CefRefPtr<CefRequest> request) { (void)request; }
    virtual void LoadURL(const CefString& url) { (void)url; }
    virtual void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) {
        (void)code;
        (void)script_url;
        (void)start_line;
    }
    virtual bool IsMain() { return false; }
    virtual bool IsFocused() { return false; }
    virtual CefString GetName() { return CefString(); }
    // Unique among the frames of all browsers; -1 for no frame.
    virtual int64_t GetIdentifier() { return -1; }
    virtual CefRefPtr<CefFrame> GetParent() { return nullptr; }
    virtual CefString GetURL() { return CefString(); }
    virtual CefRefPtr<CefBrowser> GetBrowser();
    // Sends a message to the frame's renderer (the message becomes read-only).
    virtual void SendProcessMessage(cef_process_id_t target_process, CefRefPtr<CefProcessMessage> message) {
        (void)target_process;
        (void)message;
    }
    // Starts a request from the browser side in the frame's context
    // (CefURLRequest.h, which shares one network for all contexts); null for a
    // null request or client.
    virtual CefRefPtr<CefURLRequest> CreateURLRequest(CefRefPtr<CefRequest> request,
                                                      CefRefPtr<CefURLRequestClient> client) {
        return CefURLRequest::Create(request, client, nullptr);
    }
};

class CefBrowserHost : public CefBaseRefCounted {
public:
    // Creates a browser for `client` showing `url`, with its view as
    // `windowInfo` says. The browser is announced to the client's life-span
    // handler (OnAfterCreated) in a task on the UI thread. A null request
    // context means the global one. Answers false (nothing created) only for
    // a windowless browser without a render handler.
    static bool CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                              const CefString& url, const CefBrowserSettings& settings,
                              CefRefPtr<CefDictionaryValue> extra_info,
                              CefRefPtr<CefRequestContext> request_context);
    // The same, synchronously: only on the UI thread (null elsewhere);
    // OnAfterCreated has been called when it returns.
    static CefRefPtr<CefBrowser> CreateBrowserSync(const CefWindowInfo& windowInfo,
                                                   CefRefPtr<CefClient> client, const CefString& url,
                                                   const CefBrowserSettings& settings,
                                                   CefRefPtr<CefDictionaryValue> extra_info,
                                                   CefRefPtr<CefRequestContext> request_context);

    // Null once the browser has closed.
    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    // Asks the browser to close (in a task on the UI thread): unless
    // `force_close`, the page's unload handling may keep it open; then the
    // life-span handler's DoClose decides how the window goes, and
    // OnBeforeClose ends the browser (CefEngineDriver.h gives the order).
    virtual void CloseBrowser(bool force_close) = 0;
    // For a top-level window's close handler, on the UI thread: true when the
    // browser has closed or may close now (the window may go); false when the
    // close has been started (CloseBrowser(false)) or is under way.
    virtual bool TryCloseBrowser() = 0;
    virtual void SetFocus(bool focus) = 0;
    // The browser's native view: for a windowless browser the parent view it
    // was created with; otherwise the engine's own view (null when the
    // embedder gave none to the driver).
    virtual CefWindowHandle GetWindowHandle() = 0;
    virtual CefWindowHandle GetOpenerWindowHandle() = 0;
    virtual bool HasView() = 0;
    virtual CefRefPtr<CefClient> GetClient() = 0;
    virtual CefRefPtr<CefRequestContext> GetRequestContext() = 0;
    virtual double GetZoomLevel() = 0;
    virtual void SetZoomLevel(double zoomLevel) = 0;
    // `mode` is the engine's file dialog mode (with its flags).
    virtual void RunFileDialog(int mode, const CefString& title, const CefString& default_file_path,
                               const std::vector<CefString>& accept_filters, int selected_accept_filter,
                               CefRefPtr<CefRunFileDialogCallback> callback) = 0;
    virtual void StartDownload(const CefString& url) = 0;
    virtual void Print() = 0;
    virtual void PrintToPDF(const CefString& path, const CefPdfPrintSettings& settings,
                            CefRefPtr<CefPdfPrintCallback> callback) = 0;
    // Opens the developer tools (or brings them forward when open) in a
    // browser made from the record, client and settings.
    virtual void ShowDevTools(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                              const CefBrowserSettings& settings, const CefPoint& inspect_element_at) = 0;
    virtual void CloseDevTools() = 0;
    virtual bool HasDevTools() = 0;
    // Runs a developer-tools protocol method; answers the message id used
    // (`message_id`, or a fresh one when it is 0), 0 on failure.
    virtual int ExecuteDevToolsMethod(int message_id, const CefString& method,
                                      CefRefPtr<CefDictionaryValue> params) = 0;
    virtual void SetMouseCursorChangeDisabled(bool disabled) = 0;
    virtual bool IsMouseCursorChangeDisabled() = 0;
    virtual bool IsWindowRenderingDisabled() = 0;

    // ---- windowless browsers ------------------------------------------------
    // The view's size or screen changed: the engine asks the render handler
    // again (GetViewRect, GetScreenInfo) and repaints.
    virtual void WasResized() = 0;
    virtual void WasHidden(bool hidden) = 0;
    virtual void NotifyScreenInfoChanged() = 0;
    virtual void Invalidate(cef_paint_element_type_t type) = 0;
    virtual void SendExternalBeginFrame() = 0;
    virtual void SendKeyEvent(const CefKeyEvent& event) = 0;
    virtual void SendMouseClickEvent(const CefMouseEvent& event, cef_mouse_button_type_t type, bool mouseUp,
                                     int clickCount) = 0;
    virtual void SendMouseMoveEvent(const CefMouseEvent& event, bool mouseLeave) = 0;
    virtual void SendMouseWheelEvent(const CefMouseEvent& event, int deltaX, int deltaY) = 0;
    virtual void SendTouchEvent(const CefTouchEvent& event) = 0;
    virtual void SendFocusEvent(bool setFocus) = 0;
    virtual void SendCaptureLostEvent() = 0;
    virtual void NotifyMoveOrResizeStarted() = 0;
    virtual int GetWindowlessFrameRate() = 0;
    virtual void SetWindowlessFrameRate(int frame_rate) = 0;
    virtual void ImeSetComposition(const CefString& text,
                                   const std::vector<CefCompositionUnderline>& underlines,
                                   const CefRange& replacement_range, const CefRange& selection_range) = 0;
    virtual void ImeCommitText(const CefString& text, const CefRange& replacement_range,
                               int relative_cursor_pos) = 0;
    virtual void ImeFinishComposingText(bool keep_selection) = 0;
    virtual void ImeCancelComposition() = 0;
    virtual void DragTargetDragEnter(CefRefPtr<CefDragData> drag_data, const CefMouseEvent& event,
                                     cef_drag_operations_mask_t allowed_ops) = 0;
    virtual void DragTargetDragOver(const CefMouseEvent& event, cef_drag_operations_mask_t allowed_ops) = 0;
    virtual void DragTargetDragLeave() = 0;
    virtual void DragTargetDrop(const CefMouseEvent& event) = 0;
    virtual void DragSourceEndedAt(int x, int y, cef_drag_operations_mask_t op) = 0;
    virtual void DragSourceSystemDragEnded() = 0;

    virtual void SetAccessibilityState(cef_state_t accessibility_state) = 0;
    virtual void SetAutoResizeEnabled(bool enabled, const CefSize& min_size, const CefSize& max_size) = 0;
    // The extension the browser hosts, or null.
    virtual CefRefPtr<CefExtension> GetExtension() = 0;
    virtual bool IsBackgroundHost() = 0;
    virtual void SetAudioMuted(bool mute) = 0;
    virtual bool IsAudioMuted() = 0;
};

class CefBrowser : public CefBaseRefCounted {
public:
    virtual int GetIdentifier() = 0;
    // True when `that` is the same browser.
    virtual bool IsSame(CefRefPtr<CefBrowser> that) { return that.get() == this; }

    virtual CefRefPtr<CefBrowserHost> GetHost() { return nullptr; }
    virtual bool CanGoBack() { return false; }
    virtual void GoBack() {}
    virtual bool CanGoForward() { return false; }
    virtual void GoForward() {}
    virtual bool IsLoading() { return false; }
    virtual void Reload() {}
    virtual void ReloadIgnoreCache() {}
    virtual void StopLoad() {}
    virtual bool IsPopup() { return false; }
    virtual bool HasDocument() { return false; }
    virtual CefRefPtr<CefFrame> GetMainFrame() { return nullptr; }
    virtual CefRefPtr<CefFrame> GetFocusedFrame() { return nullptr; }
    virtual CefRefPtr<CefFrame> GetFrame(int64_t identifier) {
        (void)identifier;
        return nullptr;
    }
    virtual CefRefPtr<CefFrame> GetFrame(const CefString& name) {
        (void)name;
        return nullptr;
    }
    virtual size_t GetFrameCount() { return 0; }
    virtual void GetFrameIdentifiers(std::vector<int64_t>& identifiers) { identifiers.clear(); }
    virtual void GetFrameNames(std::vector<CefString>& names) { names.clear(); }
};

inline CefRefPtr<CefBrowser> CefFrame::GetBrowser() {
    return nullptr;
}
