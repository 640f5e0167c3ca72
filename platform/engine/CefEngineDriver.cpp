/*
 * Implements browsers, hosts and frames that carry out no page work: most actions are written as
 * call texts such as "SetZoomLevel(1.5)" into the owning browser's list, and a few settings are
 * stored so later queries return them. CefBrowserHost::CreateBrowser goes through createBrowser,
 * which builds a DriverBrowser with its DriverHost and main DriverFrame and adds it to the live
 * registry; OnAfterCreated follows through announce. Closing runs closeBrowser, which asks DoClose
 * once, then destroy, which calls OnBeforeClose and breaks the browser-host-frame reference cycle.
 * The CefEngineDriver functions read that recorded state, script frames and navigation, and post
 * client callbacks onto engine threads. All mutable state sits under the one driver lock, and code
 * outside the driver is called only after that lock is released.
 */
#include "platform/engine/CefEngineDriver.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <utility>

#include "platform/engine/CefExtension.h"
#include "platform/engine/CefFileDialog.h"
#include "platform/engine/CefPdfPrint.h"
#include "platform/engine/CefValues.h"

namespace {

class DriverBrowser;
class DriverHost;
class DriverFrame;

// Everything the driver keeps, under one lock. Made once and never freed, so
// browsers still referenced at exit stay reachable.
struct Driver {
    // Guards every mutable field of this struct and of each DriverBrowser, DriverHost and
    // DriverFrame. It is a plain std::mutex, not recursive, so client handlers, the view factory,
    // the window closer and string visitors are all called with it released; a handler that calls
    // back into a locking getter would otherwise deadlock.
    std::mutex lock;
    // Browser ids start at 1 and only grow; Reset does not rewind them, so an id is never given
    // twice in one process.
    int nextBrowserId = 1;
    // One counter for the frames of all browsers, so a frame id is unique across every browser,
    // not only within its own.
    int64_t nextFrameId = 1;
    // Hands out ExecuteDevToolsMethod ids when the caller passes 0; shared by all browsers.
    int nextDevToolsMessageId = 1;
    // Holds only browsers that have not been destroyed or reset; GetBrowser, LiveBrowsers and
    // LastCreatedBrowser search this list.
    std::vector<CefRefPtr<DriverBrowser>> live;  // creation order
    // Called for windowed browsers only, with the window info's parent and bounds; its result
    // becomes the handle GetWindowHandle returns. When empty, windowed browsers get a null view.
    std::function<CefWindowHandle(CefWindowHandle, const CefRect&)> nativeViewFactory;
    // Called when DoClose answers false for a windowed browser, with the browser and its window
    // info's parent view.
    std::function<void(CefRefPtr<CefBrowser>, CefWindowHandle)> windowCloser;
};

// Function-local static initialisation is thread-safe, and the object is never deleted, so no
// static destructor can run while browsers are still referenced at exit.
Driver& driver() {
    static Driver* instance = new Driver();
    return *instance;
}

// ---- call texts --------------------------------------------------------------
std::string text(int value) {
    return std::to_string(value);
}
std::string text(unsigned value) {
    return std::to_string(value);
}
std::string text(int64_t value) {
    return std::to_string(value);
}
std::string text(bool value) {
    // Booleans are spelled as words, e.g. "WasHidden(true)".
    return value ? "true" : "false";
}
std::string text(double value) {
    // %g gives at most six significant digits: 1.5 prints "1.5", 0.1234567 prints "0.123457",
    // 10000000 prints "1e+07".
    char buffer[32];
    snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}
std::string text(float value) {
    // Floats are widened first so they print in the same %g form as doubles.
    return text(static_cast<double>(value));
}
std::string text(const CefString& value) {
    return value.ToString();
}
std::string text(const char* value) {
    return value;
}
std::string text(const std::string& value) {
    return value;
}
// A range prints as e.g. "{from=2, to=5}".
std::string text(const CefRange& range) {
    return "{from=" + text(range.from) + ", to=" + text(range.to) + "}";
}
std::string text(const CefPoint& point) {
    return "{x=" + text(point.x) + ", y=" + text(point.y) + "}";
}
std::string text(const CefSize& size) {
    return "{width=" + text(size.width) + ", height=" + text(size.height) + "}";
}
std::string text(const CefMouseEvent& event) {
    return "{x=" + text(event.x) + ", y=" + text(event.y) + ", modifiers=" + text(event.modifiers) + "}";
}
std::string text(const CefKeyEvent& event) {
    // Enum fields and the two character fields are printed as integers, so the character 'a'
    // appears as 97.
    return "{type=" + text(static_cast<int>(event.type)) + ", modifiers=" + text(event.modifiers) +
           ", windows_key_code=" + text(event.windows_key_code) +
           ", native_key_code=" + text(event.native_key_code) +
           ", is_system_key=" + text(event.is_system_key) +
           ", character=" + text(static_cast<int>(event.character)) +
           ", unmodified_character=" + text(static_cast<int>(event.unmodified_character)) +
           ", focus_on_editable_field=" + text(event.focus_on_editable_field) + "}";
}
std::string text(const CefTouchEvent& event) {
    return "{id=" + text(event.id) + ", x=" + text(event.x) + ", y=" + text(event.y) +
           ", radius_x=" + text(event.radius_x) + ", radius_y=" + text(event.radius_y) +
           ", rotation_angle=" + text(event.rotation_angle) + ", pressure=" + text(event.pressure) +
           ", type=" + text(static_cast<int>(event.type)) + ", modifiers=" + text(event.modifiers) +
           ", pointer_type=" + text(static_cast<int>(event.pointer_type)) + "}";
}
// Strings are joined without quotes, e.g. "[*.txt, *.png]"; an empty vector prints "[]".
std::string text(const std::vector<CefString>& values) {
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + values[i].ToString();
    return out + "]";
}
std::string text(const std::vector<CefCompositionUnderline>& underlines) {
    std::string out = "[";
    for (size_t i = 0; i < underlines.size(); ++i) {
        const CefCompositionUnderline& line = underlines[i];
        out += (i ? ", " : "");
        out += "{range=" + text(line.range) + ", color=" + text(line.color) +
               ", background_color=" + text(line.background_color) + ", thick=" + text(line.thick) +
               ", style=" + text(static_cast<int>(line.style)) + "}";
    }
    return out + "]";
}

// The empty case of the recursion below, also used by calls that take no arguments.
std::string joinArgs() {
    return std::string();
}
template <class First, class... Rest>
std::string joinArgs(const First& first, const Rest&... rest) {
    // The tail is joined first and a separator is put in only when arguments remain: joinArgs(1,
    // true) gives "1" + ", " + "true", and joinArgs(7) gives just "7".
    std::string tail = joinArgs(rest...);
    return text(first) + (sizeof...(rest) ? ", " + tail : std::string());
}
template <class... Args>
std::string callText(const std::string& name, const Args&... args) {
    // callText("Undo") gives "Undo()" and callText("SetZoomLevel", 1.5) gives "SetZoomLevel(1.5)".
    return name + "(" + joinArgs(args...) + ")";
}

// ---- the browser -------------------------------------------------------------

class DriverFrame : public CefFrame {
public:
    // The frame holds a strong reference to its browser while the browser holds its frames, a
    // cycle that only detachLocked (from destroy or Reset) breaks.
    DriverFrame(CefRefPtr<DriverBrowser> browser, int64_t id, const std::string& name, bool main,
                const std::string& url)
        : browser_(browser), id_(id), name_(name), main_(main), url_(url) {}

    bool IsValid() override;
    // Frame actions are recorded with the frame's prefix, e.g. "main.Undo()".
    void Undo() override { record(callText("Undo")); }
    void Redo() override { record(callText("Redo")); }
    void Cut() override { record(callText("Cut")); }
    void Copy() override { record(callText("Copy")); }
    void Paste() override { record(callText("Paste")); }
    void Delete() override { record(callText("Delete")); }
    void SelectAll() override { record(callText("SelectAll")); }
    void ViewSource() override { record(callText("ViewSource")); }
    // Both run the visitor later on the UI thread with the text set through SetPageContents.
    void GetSource(CefRefPtr<CefStringVisitor> visitor) override { visit(visitor, true); }
    void GetText(CefRefPtr<CefStringVisitor> visitor) override { visit(visitor, false); }
    void LoadRequest(CefRefPtr<CefRequest> request) override;
    void LoadURL(const CefString& url) override;
    void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) override {
        record(callText("ExecuteJavaScript", code, script_url, start_line));
    }
    // Constant fields are read without the lock; only fields that can change are guarded.
    bool IsMain() override { return main_; }
    bool IsFocused() override;
    CefString GetName() override { return name_; }
    int64_t GetIdentifier() override { return id_; }
    CefRefPtr<CefFrame> GetParent() override;
    // The URL changes through LoadURL, LoadRequest and SetFrameURL, so reading it needs the lock.
    CefString GetURL() override {
        std::lock_guard<std::mutex> hold(driver().lock);
        return url_;
    }
    CefRefPtr<CefBrowser> GetBrowser() override;
    void SendProcessMessage(cef_process_id_t target_process, CefRefPtr<CefProcessMessage> message) override;

    // Under the driver's lock.
    void setUrlLocked(const std::string& url) { url_ = url; }
    // Caller must hold the driver lock.
    void setContentsLocked(const std::string& source, const std::string& text) {
        source_ = source;
        text_ = text;
    }
    // Caller must hold the driver lock; afterwards every recording method of this frame drops its
    // call and IsValid returns false.
    void detachLocked() { browser_ = nullptr; }

private:
    ~DriverFrame() override = default;
    void record(const std::string& call);
    void visit(CefRefPtr<CefStringVisitor> visitor, bool source);
    // The main frame records as "main", a subframe without a name as "frame" plus its id (id 3
    // gives "frame3.Copy()"), and a named subframe under its own name.
    std::string prefix() const { return main_ ? "main" : (name_.empty() ? "frame" + text(id_) : name_); }

    CefRefPtr<DriverBrowser> browser_;  // null once the browser has closed
    const int64_t id_;
    const std::string name_;
    const bool main_;
    std::string url_;
    // Set only through SetPageContents; empty until then.
    std::string source_, text_;
    IMPLEMENT_REFCOUNTING(DriverFrame);
};

// Owns all per-browser state read by the host, the frames and the CefEngineDriver readers; that
// state stays readable after the browser closes.
class DriverBrowser : public CefBrowser {
public:
    DriverBrowser(int id, const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                  const std::string& url, const CefBrowserSettings& settings,
                  CefRefPtr<CefDictionaryValue> extraInfo, CefRefPtr<CefRequestContext> context, bool popup,
                  CefWindowHandle openerHandle)
        : id_(id),
          windowInfo_(windowInfo),
          client_(client),
          startUrl_(url),
          settings_(settings),
          extraInfo_(extraInfo),
          context_(context),
          popup_(popup),
          openerHandle_(openerHandle) {
        // Zero or negative rates fall back to 30, but unlike SetWindowlessFrameRate this starting
        // value is not clamped: a setting of 120 stays 120.
        frameRate_ = settings.windowless_frame_rate > 0 ? settings.windowless_frame_rate : 30;
    }

    // ---- CefBrowser ----
    int GetIdentifier() override { return id_; }
    // Defined after DriverHost, which is still incomplete here.
    CefRefPtr<CefBrowserHost> GetHost() override;
    // Reports only what SetNavigationState or Navigate stored; GoBack and GoForward record the
    // call and change nothing.
    bool CanGoBack() override {
        std::lock_guard<std::mutex> hold(driver().lock);
        return canGoBack_;
    }
    void GoBack() override { record(callText("GoBack")); }
    bool CanGoForward() override {
        std::lock_guard<std::mutex> hold(driver().lock);
        return canGoForward_;
    }
    void GoForward() override { record(callText("GoForward")); }
    bool IsLoading() override {
        std::lock_guard<std::mutex> hold(driver().lock);
        return loading_;
    }
    void Reload() override { record(callText("Reload")); }
    void ReloadIgnoreCache() override { record(callText("ReloadIgnoreCache")); }
    void StopLoad() override { record(callText("StopLoad")); }
    bool IsPopup() override { return popup_; }
    // Always true.
    bool HasDocument() override { return true; }
    // frames_ is never emptied after creation, so this returns the main frame even after the
    // browser closed; that frame then reports IsValid false.
    CefRefPtr<CefFrame> GetMainFrame() override {
        std::lock_guard<std::mutex> hold(driver().lock);
        return frames_.empty() ? nullptr : frames_.front();
    }
    CefRefPtr<CefFrame> GetFocusedFrame() override {
        std::lock_guard<std::mutex> hold(driver().lock);
        // With no frame focused through SetFocusedFrame, the main frame stands in as the focused
        // one.
        if (focused_) return focused_;
        return frames_.empty() ? nullptr : frames_.front();
    }
    CefRefPtr<CefFrame> GetFrame(int64_t identifier) override {
        std::lock_guard<std::mutex> hold(driver().lock);
        for (auto& frame : frames_) {
            if (frame->GetIdentifier() == identifier) return frame;
        }
        return nullptr;
    }
    // Returns the first frame with that name; the main frame is named "", so GetFrame("") finds it
    // before any unnamed subframe.
    CefRefPtr<CefFrame> GetFrame(const CefString& name) override {
        std::lock_guard<std::mutex> hold(driver().lock);
        for (auto& frame : frames_) {
            if (frame->GetName() == name) return frame;
        }
        return nullptr;
    }
    size_t GetFrameCount() override {
        std::lock_guard<std::mutex> hold(driver().lock);
        return frames_.size();
    }
    // The output vector is cleared first, so earlier contents are not kept.
    void GetFrameIdentifiers(std::vector<int64_t>& identifiers) override {
        std::lock_guard<std::mutex> hold(driver().lock);
        identifiers.clear();
        for (auto& frame : frames_) identifiers.push_back(frame->GetIdentifier());
    }
    void GetFrameNames(std::vector<CefString>& names) override {
        std::lock_guard<std::mutex> hold(driver().lock);
        names.clear();
        for (auto& frame : frames_) names.push_back(frame->GetName());
    }

    // Unlike the host's and frames' record, this one has no closed check: browser actions are
    // still recorded after the browser closes.
    void record(const std::string& call) {
        std::lock_guard<std::mutex> hold(driver().lock);
        calls_.push_back(call);
    }

    // Fields below are read and written under the driver's lock, except the
    // constant ones.
    const int id_;
    const CefWindowInfo windowInfo_;
    // Swapped out in destroy and cleared by Reset, after which Post, announce and closeBrowser
    // find no client.
    CefRefPtr<CefClient> client_;  // released once OnBeforeClose has returned
    const std::string startUrl_;
    const CefBrowserSettings settings_;
    const CefRefPtr<CefDictionaryValue> extraInfo_;
    const CefRefPtr<CefRequestContext> context_;
    const bool popup_;
    const CefWindowHandle openerHandle_;
    // Returned by GetWindowHandle for windowed browsers; null when windowless or when no view
    // factory was set.
    CefWindowHandle nativeView_ = nullptr;
    CefRefPtr<DriverHost> host_;
    // The main frame is added at creation, and AddFrame appends subframes after it.
    std::vector<CefRefPtr<DriverFrame>> frames_;  // main frame first
    // Must be one of frames_ or null; SetFocusedFrame keeps it so.
    CefRefPtr<DriverFrame> focused_;
    // One entry per recorded call, oldest first; cleared only by ClearCalls.
    std::vector<std::string> calls_;
    bool canGoBack_ = false, canGoForward_ = false, loading_ = false;
    // When false, a close that is not forced does nothing at all, not even asking DoClose, so a
    // later close can still go through.
    bool unloadAllowed_ = true;
    // doCloseCalled_ turns true at the first close attempt that is allowed to proceed;
    // doCloseAnswer_ keeps what DoClose returned; closed_ turns true once destroy or Reset begins
    // and never goes back.
    bool doCloseCalled_ = false, doCloseAnswer_ = false, closed_ = false;
    CefRefPtr<CefExtension> extension_;
    double zoom_ = 0.0;
    int frameRate_ = 30;
    bool cursorChangeDisabled_ = false, audioMuted_ = false;
    // devTools_ and inspected_ point at each other, set by ShowDevTools and cleared by destroy of
    // either side.
    CefRefPtr<DriverBrowser> devTools_;
    CefRefPtr<DriverBrowser> inspected_;  // for a developer-tools browser
    // Each of these keeps only the latest value handed in; the CefEngineDriver readers give it
    // back so a caller can inspect or complete it.
    CefRefPtr<CefDragData> lastDragData_;
    CefRefPtr<CefDictionaryValue> lastDevToolsParams_;
    std::vector<CefRefPtr<CefProcessMessage>> sentMessages_;
    CefRefPtr<CefRequest> lastRequest_;
    CefRefPtr<CefRunFileDialogCallback> lastFileDialog_;
    CefRefPtr<CefPdfPrintCallback> lastPdfPrint_;

private:
    // Deletion goes through the reference count only.
    ~DriverBrowser() override = default;
    IMPLEMENT_REFCOUNTING(DriverBrowser);
};

// Declared ahead so DriverHost can create and close browsers before these are defined.
CefRefPtr<DriverBrowser> createBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                                       const std::string& url, const CefBrowserSettings& settings,
                                       CefRefPtr<CefDictionaryValue> extraInfo,
                                       CefRefPtr<CefRequestContext> context, bool popup,
                                       CefWindowHandle openerHandle);
void announce(CefRefPtr<DriverBrowser> browser);
void closeBrowser(CefRefPtr<DriverBrowser> browser, bool force);

class DriverHost : public CefBrowserHost {
public:
    explicit DriverHost(CefRefPtr<DriverBrowser> browser) : browser_(browser) {}

    CefRefPtr<CefBrowser> GetBrowser() override {
        std::lock_guard<std::mutex> hold(driver().lock);
        return browser_;
    }
    // The close always runs later as a UI-thread task, even when called on the UI thread; the
    // captured reference keeps the browser alive until it runs.
    void CloseBrowser(bool force_close) override {
        CefRefPtr<DriverBrowser> browser = target();
        if (!browser) return;
        browser->record(callText("CloseBrowser", force_close));
        CefRefPtr<DriverBrowser> hold = browser;
        CefPostTask(TID_UI, CefCreateClosureTask([hold, force_close] { closeBrowser(hold, force_close); }));
    }
    // Returns true only when the browser is gone or already closed, or when DoClose was asked and
    // answered false. Otherwise it returns false: with DoClose answered true the close waits for a
    // forced one, and on a first call a non-forced close is posted. Several calls before that task
    // runs post several tasks, and closeBrowser drops all but the first because doCloseCalled_ is
    // then set.
    bool TryCloseBrowser() override {
        CefRefPtr<DriverBrowser> browser = target();
        if (!browser) return true;
        browser->record(callText("TryCloseBrowser"));
        bool start = false;
        {
            std::lock_guard<std::mutex> hold(driver().lock);
            if (browser->closed_) return true;
            if (browser->doCloseCalled_) return !browser->doCloseAnswer_;
            start = true;
        }
        if (start) {
            CefRefPtr<DriverBrowser> hold = browser;
            CefPostTask(TID_UI, CefCreateClosureTask([hold] { closeBrowser(hold, false); }));
        }
        return false;
    }
    void SetFocus(bool focus) override { record(callText("SetFocus", focus)); }
    // Windowless browsers report the parent they were given; windowed ones report the view the
    // factory made.
    CefWindowHandle GetWindowHandle() override {
        std::lock_guard<std::mutex> hold(driver().lock);
        if (!browser_) return nullptr;
        return browser_->windowInfo_.windowless_rendering_enabled ? browser_->windowInfo_.parent_view
                                                                  : browser_->nativeView_;
    }
    CefWindowHandle GetOpenerWindowHandle() override {
        std::lock_guard<std::mutex> hold(driver().lock);
        return browser_ ? browser_->openerHandle_ : nullptr;
    }
    // True for windowed browsers, and also once the host is detached, because
    // IsWindowRenderingDisabled returns false then.
    bool HasView() override { return !IsWindowRenderingDisabled(); }
    CefRefPtr<CefClient> GetClient() override {
        std::lock_guard<std::mutex> hold(driver().lock);
        return browser_ ? browser_->client_ : nullptr;
    }
    CefRefPtr<CefRequestContext> GetRequestContext() override {
        std::lock_guard<std::mutex> hold(driver().lock);
        return browser_ ? browser_->context_ : nullptr;
    }
    double GetZoomLevel() override {
        std::lock_guard<std::mutex> hold(driver().lock);
        return browser_ ? browser_->zoom_ : 0.0;
    }
    // Stored as given, without any range limit.
    void SetZoomLevel(double zoomLevel) override {
        std::lock_guard<std::mutex> hold(driver().lock);
        if (!browser_) return;
        browser_->calls_.push_back(callText("SetZoomLevel", zoomLevel));
        browser_->zoom_ = zoomLevel;
    }
    // No dialog is shown; the call is recorded and the callback kept for LastFileDialogCallback.
    void RunFileDialog(int mode, const CefString& title, const CefString& default_file_path,
                       const std::vector<CefString>& accept_filters, int selected_accept_filter,
                       CefRefPtr<CefRunFileDialogCallback> callback) override {
        std::lock_guard<std::mutex> hold(driver().lock);
        if (!browser_) return;
        browser_->calls_.push_back(callText("RunFileDialog", mode, title, default_file_path, accept_filters,
                                            selected_accept_filter));
        browser_->lastFileDialog_ = callback;
    }
    void StartDownload(const CefString& url) override { record(callText("StartDownload", url)); }
    void Print() override { record(callText("Print")); }
    // Nothing is printed; only the path and the header-footer flag and URL go into the record, and
    // the callback is kept for LastPdfPrintCallback.
    void PrintToPDF(const CefString& path, const CefPdfPrintSettings& settings,
                    CefRefPtr<CefPdfPrintCallback> callback) override {
        std::lock_guard<std::mutex> hold(driver().lock);
        if (!browser_) return;
        browser_->calls_.push_back(
            callText("PrintToPDF", path, settings.header_footer_enabled, settings.header_footer_url));
        browser_->lastPdfPrint_ = callback;
    }
    void ShowDevTools(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                      const CefBrowserSettings& settings, const CefPoint& inspect_element_at) override;
    // The developer-tools browser is copied under the lock and closed after it is released;
    // CloseBrowser posts the close, so it ends in a later UI-thread task.
    void CloseDevTools() override {
        CefRefPtr<DriverBrowser> devTools;
        {
            std::lock_guard<std::mutex> hold(driver().lock);
            if (!browser_) return;
            browser_->calls_.push_back(callText("CloseDevTools"));
            devTools = browser_->devTools_;
        }
        if (devTools) devTools->GetHost()->CloseBrowser(true);
    }
    bool HasDevTools() override {
        std::lock_guard<std::mutex> hold(driver().lock);
        return browser_ && browser_->devTools_;
    }
    // Returns 0 for a detached host or an empty method, otherwise the caller's id or, for 0, the
    // next driver-wide id: calls with 0, 0, 42 return 1, 2, 42, and 42 leaves the counter alone.
    // The call and its params are recorded and kept even when 0 is returned.
    int ExecuteDevToolsMethod(int message_id, const CefString& method,
                              CefRefPtr<CefDictionaryValue> params) override {
        std::lock_guard<std::mutex> hold(driver().lock);
        if (!browser_) return 0;
        browser_->calls_.push_back(callText("ExecuteDevToolsMethod", message_id, method));
        browser_->lastDevToolsParams_ = params;
        if (method.empty()) return 0;
        return message_id != 0 ? message_id : driver().nextDevToolsMessageId++;
    }
    void SetMouseCursorChangeDisabled(bool disabled) override {
        std::lock_guard<std::mutex> hold(driver().lock);
        if (!browser_) return;
        browser_->calls_.push_back(callText("SetMouseCursorChangeDisabled", disabled));
        browser_->cursorChangeDisabled_ = disabled;
    }
    bool IsMouseCursorChangeDisabled() override {
        std::lock_guard<std::mutex> hold(driver().lock);
        return browser_ && browser_->cursorChangeDisabled_;
    }
    bool IsWindowRenderingDisabled() override {
        std::lock_guard<std::mutex> hold(driver().lock);
        return browser_ && browser_->windowInfo_.windowless_rendering_enabled != 0;
    }

    void WasResized() override { record(callText("WasResized")); }
    void WasHidden(bool hidden) override { record(callText("WasHidden", hidden)); }
    void NotifyScreenInfoChanged() override { record(callText("NotifyScreenInfoChanged")); }
    // Any type other than PET_VIEW is spelled PET_POPUP.
    void Invalidate(cef_paint_element_type_t type) override {
        record(callText("Invalidate", type == PET_VIEW ? "PET_VIEW" : "PET_POPUP"));
    }
    void SendExternalBeginFrame() override { record(callText("SendExternalBeginFrame")); }
    void SendKeyEvent(const CefKeyEvent& event) override { record(callText("SendKeyEvent", event)); }
    void SendMouseClickEvent(const CefMouseEvent& event, cef_mouse_button_type_t type, bool mouseUp,
                             int clickCount) override {
        record(callText("SendMouseClickEvent", event, static_cast<int>(type), mouseUp, clickCount));
    }
    void SendMouseMoveEvent(const CefMouseEvent& event, bool mouseLeave) override {
        record(callText("SendMouseMoveEvent", event, mouseLeave));
    }
    void SendMouseWheelEvent(const CefMouseEvent& event, int deltaX, int deltaY) override {
        record(callText("SendMouseWheelEvent", event, deltaX, deltaY));
    }
    void SendTouchEvent(const CefTouchEvent& event) override { record(callText("SendTouchEvent", event)); }
    void SendFocusEvent(bool setFocus) override { record(callText("SendFocusEvent", setFocus)); }
    void SendCaptureLostEvent() override { record(callText("SendCaptureLostEvent")); }
    void NotifyMoveOrResizeStarted() override { record(callText("NotifyMoveOrResizeStarted")); }
    int GetWindowlessFrameRate() override {
        std::lock_guard<std::mutex> hold(driver().lock);
        return browser_ ? browser_->frameRate_ : 0;
    }
    // The record keeps the requested value while the stored one is clamped:
    // SetWindowlessFrameRate(120) records "SetWindowlessFrameRate(120)" yet GetWindowlessFrameRate
    // then returns 60, and 0 becomes 1.
    void SetWindowlessFrameRate(int frame_rate) override {
        std::lock_guard<std::mutex> hold(driver().lock);
        if (!browser_) return;
        browser_->calls_.push_back(callText("SetWindowlessFrameRate", frame_rate));
        // The engine keeps the rate within 1 to 60 frames a second.
        browser_->frameRate_ = std::min(60, std::max(1, frame_rate));
    }
    void ImeSetComposition(const CefString& text, const std::vector<CefCompositionUnderline>& underlines,
                           const CefRange& replacement_range, const CefRange& selection_range) override {
        record(callText("ImeSetComposition", text, underlines, replacement_range, selection_range));
    }
    void ImeCommitText(const CefString& text, const CefRange& replacement_range,
                       int relative_cursor_pos) override {
        record(callText("ImeCommitText", text, replacement_range, relative_cursor_pos));
    }
    void ImeFinishComposingText(bool keep_selection) override {
        record(callText("ImeFinishComposingText", keep_selection));
    }
    void ImeCancelComposition() override { record(callText("ImeCancelComposition")); }
    // Only the enter event keeps its drag data, for LastDragEnterData; the operation mask is
    // recorded as an unsigned number.
    void DragTargetDragEnter(CefRefPtr<CefDragData> drag_data, const CefMouseEvent& event,
                             cef_drag_operations_mask_t allowed_ops) override {
        std::lock_guard<std::mutex> hold(driver().lock);
        if (!browser_) return;
        browser_->calls_.push_back(
            callText("DragTargetDragEnter", event, static_cast<unsigned>(allowed_ops)));
        browser_->lastDragData_ = drag_data;
    }
    void DragTargetDragOver(const CefMouseEvent& event, cef_drag_operations_mask_t allowed_ops) override {
        record(callText("DragTargetDragOver", event, static_cast<unsigned>(allowed_ops)));
    }
    void DragTargetDragLeave() override { record(callText("DragTargetDragLeave")); }
    void DragTargetDrop(const CefMouseEvent& event) override { record(callText("DragTargetDrop", event)); }
    void DragSourceEndedAt(int x, int y, cef_drag_operations_mask_t op) override {
        record(callText("DragSourceEndedAt", x, y, static_cast<unsigned>(op)));
    }
    void DragSourceSystemDragEnded() override { record(callText("DragSourceSystemDragEnded")); }
    void SetAccessibilityState(cef_state_t accessibility_state) override {
        record(callText("SetAccessibilityState", static_cast<int>(accessibility_state)));
    }
    void SetAutoResizeEnabled(bool enabled, const CefSize& min_size, const CefSize& max_size) override {
        record(callText("SetAutoResizeEnabled", enabled, min_size, max_size));
    }
    // Returns what SetExtension stored, null until then.
    CefRefPtr<CefExtension> GetExtension() override {
        std::lock_guard<std::mutex> hold(driver().lock);
        return browser_ ? browser_->extension_ : nullptr;
    }
    // Always false.
    bool IsBackgroundHost() override { return false; }
    void SetAudioMuted(bool mute) override {
        std::lock_guard<std::mutex> hold(driver().lock);
        if (!browser_) return;
        browser_->calls_.push_back(callText("SetAudioMuted", mute));
        browser_->audioMuted_ = mute;
    }
    bool IsAudioMuted() override {
        std::lock_guard<std::mutex> hold(driver().lock);
        return browser_ && browser_->audioMuted_;
    }

    // Caller must hold the driver lock; afterwards the host's queries return empty values and its
    // actions are dropped.
    void detachLocked() { browser_ = nullptr; }

private:
    ~DriverHost() override = default;
    // Copies the browser under the lock so the caller can use it after the lock is released.
    CefRefPtr<DriverBrowser> target() {
        std::lock_guard<std::mutex> hold(driver().lock);
        return browser_;
    }
    // Silently drops the call once the host is detached.
    void record(const std::string& call) {
        std::lock_guard<std::mutex> hold(driver().lock);
        if (browser_) browser_->calls_.push_back(call);
    }

    CefRefPtr<DriverBrowser> browser_;  // null once the browser has closed
    IMPLEMENT_REFCOUNTING(DriverHost);
};

// host_ is not cleared by destroy, so a closed browser still returns its detached host.
CefRefPtr<CefBrowserHost> DriverBrowser::GetHost() {
    std::lock_guard<std::mutex> hold(driver().lock);
    return host_;
}

// ---- frames ------------------------------------------------------------------

bool DriverFrame::IsValid() {
    std::lock_guard<std::mutex> hold(driver().lock);
    return browser_ != nullptr;
}

bool DriverFrame::IsFocused() {
    std::lock_guard<std::mutex> hold(driver().lock);
    if (!browser_) return false;
    // With no focused frame set, only the main frame counts as focused.
    return browser_->focused_ ? browser_->focused_.get() == this : main_;
}

// There is no nesting: every subframe's parent is the main frame.
CefRefPtr<CefFrame> DriverFrame::GetParent() {
    std::lock_guard<std::mutex> hold(driver().lock);
    if (main_ || !browser_ || browser_->frames_.empty()) return nullptr;
    return browser_->frames_.front();
}

CefRefPtr<CefBrowser> DriverFrame::GetBrowser() {
    std::lock_guard<std::mutex> hold(driver().lock);
    return browser_;
}

void DriverFrame::record(const std::string& call) {
    std::lock_guard<std::mutex> hold(driver().lock);
    if (browser_) browser_->calls_.push_back(prefix() + "." + call);
}

// The URL changes at once, and no load or display handler is told; those callbacks come only from
// Navigate.
void DriverFrame::LoadURL(const CefString& url) {
    std::lock_guard<std::mutex> hold(driver().lock);
    if (!browser_) return;
    browser_->calls_.push_back(prefix() + "." + callText("LoadURL", url));
    url_ = url.ToString();
}

// The request's URL is read before the lock is taken, so the request object is not called while
// the lock is held.
void DriverFrame::LoadRequest(CefRefPtr<CefRequest> request) {
    if (!request) return;
    const std::string url = request->GetURL().ToString();
    std::lock_guard<std::mutex> hold(driver().lock);
    if (!browser_) return;
    browser_->calls_.push_back(prefix() + "." + callText("LoadRequest", url));
    browser_->lastRequest_ = request;
    url_ = url;
}

// The message is made read-only before it is kept, so what SentProcessMessages returns matches
// what was sent; a null message is dropped without a record.
void DriverFrame::SendProcessMessage(cef_process_id_t target_process, CefRefPtr<CefProcessMessage> message) {
    if (!message) return;
    message->SetReadOnly();
    std::lock_guard<std::mutex> hold(driver().lock);
    if (!browser_) return;
    browser_->calls_.push_back(
        prefix() + "." +
        callText("SendProcessMessage", static_cast<int>(target_process), message->GetName()));
    browser_->sentMessages_.push_back(message);
}

// The contents are copied under the lock and the copy goes to the visitor, so a later
// SetPageContents does not change what it receives. A null visitor still records the call; a
// detached frame neither records nor visits.
void DriverFrame::visit(CefRefPtr<CefStringVisitor> visitor, bool source) {
    std::string contents;
    {
        std::lock_guard<std::mutex> hold(driver().lock);
        if (!browser_) return;
        browser_->calls_.push_back(prefix() + "." + callText(source ? "GetSource" : "GetText"));
        contents = source ? source_ : text_;
    }
    if (!visitor) return;
    CefPostTask(TID_UI, CefCreateClosureTask([visitor, contents] { visitor->Visit(contents); }));
}

// ---- life span ---------------------------------------------------------------

CefRefPtr<CefLifeSpanHandler> lifeSpanOf(CefRefPtr<CefClient> client) {
    return client ? client->GetLifeSpanHandler() : nullptr;
}

// A windowless browser needs a client with a render handler; without one nothing is created, no id
// is used and null is returned. A null request context becomes the global one. The view factory is
// copied under the lock but called outside it, since it is embedder code.
CefRefPtr<DriverBrowser> createBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                                       const std::string& url, const CefBrowserSettings& settings,
                                       CefRefPtr<CefDictionaryValue> extraInfo,
                                       CefRefPtr<CefRequestContext> context, bool popup,
                                       CefWindowHandle openerHandle) {
    if (windowInfo.windowless_rendering_enabled && (!client || !client->GetRenderHandler())) return nullptr;
    if (!context) context = CefRequestContext::GetGlobalContext();
    Driver& all = driver();
    std::function<CefWindowHandle(CefWindowHandle, const CefRect&)> factory;
    {
        std::lock_guard<std::mutex> hold(all.lock);
        factory = all.nativeViewFactory;
    }
    CefWindowHandle view = nullptr;
    if (!windowInfo.windowless_rendering_enabled && factory)
        view = factory(windowInfo.parent_view, windowInfo.bounds);

    // Id, host, main frame and registry entry are all set under one hold, so no other thread sees
    // a half-built browser.
    std::lock_guard<std::mutex> hold(all.lock);
    CefRefPtr<DriverBrowser> browser = new DriverBrowser(all.nextBrowserId++, windowInfo, client, url,
                                                         settings, extraInfo, context, popup, openerHandle);
    browser->nativeView_ = view;
    browser->host_ = new DriverHost(browser);
    browser->frames_.push_back(new DriverFrame(browser, all.nextFrameId++, "", true, url));
    all.live.push_back(browser);
    return browser;
}

// Skipped when the browser closed before the posted task ran, so OnAfterCreated is never sent
// after OnBeforeClose.
void announce(CefRefPtr<DriverBrowser> browser) {
    CefRefPtr<CefClient> client;
    {
        std::lock_guard<std::mutex> hold(driver().lock);
        if (browser->closed_) return;
        client = browser->client_;
    }
    if (CefRefPtr<CefLifeSpanHandler> handler = lifeSpanOf(client)) handler->OnAfterCreated(browser);
}

// CreateBrowser therefore returns before OnAfterCreated runs on the UI thread.
void postAnnounce(CefRefPtr<DriverBrowser> browser) {
    CefPostTask(TID_UI, CefCreateClosureTask([browser] { announce(browser); }));
}

// Ends the browser: OnBeforeClose, then it leaves the registry and lets go of
// its client, host and frames.
void destroy(CefRefPtr<DriverBrowser> browser) {
    CefRefPtr<CefClient> client;
    CefRefPtr<DriverBrowser> devTools;
    {
        std::lock_guard<std::mutex> hold(driver().lock);
        if (browser->closed_) return;
        browser->closed_ = true;
        client = browser->client_;
        devTools = browser->devTools_;
    }
    if (CefRefPtr<CefLifeSpanHandler> handler = lifeSpanOf(client)) handler->OnBeforeClose(browser);
    // The developer tools go with the browser they inspect.
    if (devTools) closeBrowser(devTools, true);

    CefRefPtr<DriverHost> host;
    std::vector<CefRefPtr<DriverFrame>> frames;
    CefRefPtr<DriverBrowser> inspected;
    CefRefPtr<CefClient> releasedClient;
    {
        std::lock_guard<std::mutex> hold(driver().lock);
        Driver& all = driver();
        // Removes the browser from the registry, so GetBrowser and LiveBrowsers stop finding it
        // while the driver readers still work on it.
        all.live.erase(std::remove(all.live.begin(), all.live.end(), browser), all.live.end());
        host = browser->host_;
        frames = browser->frames_;
        if (host) host->detachLocked();
        for (auto& frame : frames) frame->detachLocked();
        browser->focused_ = nullptr;
        browser->devTools_ = nullptr;
        inspected = browser->inspected_;
        browser->inspected_ = nullptr;
        // Clears the inspected browser's link only when it still points at this developer-tools
        // browser.
        if (inspected && inspected->devTools_ == browser) inspected->devTools_ = nullptr;
        // Swapping moves the client into a local, so its last release can happen after the lock is
        // released.
        releasedClient.swap(browser->client_);
    }
    // The client, host, frames and inspected browser are released here,
    // outside the lock.
}

// The first allowed attempt asks DoClose outside the lock. An answer of true keeps the browser
// live unless the close is forced; an answer of false calls the window closer for windowed
// browsers, then destroys. A later forced attempt skips DoClose and destroys at once. Example:
// CloseBrowser(false) with DoClose returning true leaves the browser open; CloseBrowser(true)
// afterwards sends OnBeforeClose without asking again.
void closeBrowser(CefRefPtr<DriverBrowser> browser, bool force) {
    CefRefPtr<CefClient> client;
    bool askDoClose = false;
    {
        std::lock_guard<std::mutex> hold(driver().lock);
        if (browser->closed_) return;
        // A forced close passes over the unload check.
        if (!force && !browser->unloadAllowed_) return;
        if (!browser->doCloseCalled_) {
            browser->doCloseCalled_ = true;
            askDoClose = true;
            client = browser->client_;
        } else if (!force) {
            // A close is under way: DoClose answered true and the embedder
            // has not forced the end yet.
            return;
        }
    }
    bool answer = false;
    if (askDoClose) {
        if (CefRefPtr<CefLifeSpanHandler> handler = lifeSpanOf(client)) answer = handler->DoClose(browser);
        std::function<void(CefRefPtr<CefBrowser>, CefWindowHandle)> closer;
        CefWindowHandle parent = nullptr;
        {
            std::lock_guard<std::mutex> hold(driver().lock);
            browser->doCloseAnswer_ = answer;
            // The window closer is used only when DoClose answered false; with true the client has
            // taken over its window.
            if (!answer && !browser->windowInfo_.windowless_rendering_enabled) {
                closer = driver().windowCloser;
                parent = browser->windowInfo_.parent_view;
            }
        }
        if (answer && !force) return;
        if (closer) closer(browser, parent);
    }
    destroy(browser);
}

// Records the call with the inspect point, and when the developer tools are already open creates
// nothing more. Otherwise it makes a new browser with the fixed inspector URL, the inspected
// browser's request context and, when no client is given, its client. The opener handle is this
// host's window handle, which is read outside the lock because GetWindowHandle takes it itself.
// When createBrowser refuses, nothing is linked; otherwise the two are linked and OnAfterCreated
// follows later.
void DriverHost::ShowDevTools(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                              const CefBrowserSettings& settings, const CefPoint& inspect_element_at) {
    CefRefPtr<DriverBrowser> browser;
    {
        std::lock_guard<std::mutex> hold(driver().lock);
        if (!browser_) return;
        browser_->calls_.push_back(callText("ShowDevTools", inspect_element_at));
        if (browser_->devTools_) return;  // already open: brought forward
        browser = browser_;
        if (!client) client = browser_->client_;
    }
    CefRefPtr<DriverBrowser> devTools =
        createBrowser(windowInfo, client, "devtools://devtools/inspector.html", settings, nullptr,
                      browser->context_, false, GetWindowHandle());
    if (!devTools) return;
    {
        std::lock_guard<std::mutex> hold(driver().lock);
        browser->devTools_ = devTools;
        devTools->inspected_ = browser;
    }
    postAnnounce(devTools);
}

// Null for a null browser or for any browser not made by this driver, which makes every
// CefEngineDriver reader return its empty value.
CefRefPtr<DriverBrowser> asDriver(CefRefPtr<CefBrowser> browser) {
    return CefRefPtr<DriverBrowser>(dynamic_cast<DriverBrowser*>(browser.get()));
}

}  // namespace

// ---- CefBrowserHost ------------------------------------------------------------

bool CefBrowserHost::CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                                   const CefString& url, const CefBrowserSettings& settings,
                                   CefRefPtr<CefDictionaryValue> extra_info,
                                   CefRefPtr<CefRequestContext> request_context) {
    // Fails only when createBrowser refuses (windowless without a render handler); on success
    // OnAfterCreated arrives later on the UI thread.
    CefRefPtr<DriverBrowser> browser = createBrowser(windowInfo, client, url.ToString(), settings, extra_info,
                                                     request_context, false, nullptr);
    if (!browser) return false;
    postAnnounce(browser);
    return true;
}

CefRefPtr<CefBrowser> CefBrowserHost::CreateBrowserSync(const CefWindowInfo& windowInfo,
                                                        CefRefPtr<CefClient> client, const CefString& url,
                                                        const CefBrowserSettings& settings,
                                                        CefRefPtr<CefDictionaryValue> extra_info,
                                                        CefRefPtr<CefRequestContext> request_context) {
    // Works only on the UI thread, where OnAfterCreated has already run when the browser is
    // returned; on any other thread it returns null and creates nothing.
    if (!CefCurrentlyOn(TID_UI)) return nullptr;
    CefRefPtr<DriverBrowser> browser = createBrowser(windowInfo, client, url.ToString(), settings, extra_info,
                                                     request_context, false, nullptr);
    if (!browser) return nullptr;
    announce(browser);
    return browser;
}

// ---- CefEngineDriver -----------------------------------------------------------

CefRefPtr<CefBrowser> CefEngineDriver::GetBrowser(int identifier) {
    // Only live browsers are found; a closed or reset browser's id gives null.
    std::lock_guard<std::mutex> hold(driver().lock);
    for (auto& browser : driver().live) {
        if (browser->id_ == identifier) return browser;
    }
    return nullptr;
}

std::vector<CefRefPtr<CefBrowser>> CefEngineDriver::LiveBrowsers() {
    std::lock_guard<std::mutex> hold(driver().lock);
    return std::vector<CefRefPtr<CefBrowser>>(driver().live.begin(), driver().live.end());
}

size_t CefEngineDriver::LiveBrowserCount() {
    std::lock_guard<std::mutex> hold(driver().lock);
    return driver().live.size();
}

// Picks the highest id rather than the back of the list; if the newest browser has closed, the
// newest still open is returned, and null when none are open.
CefRefPtr<CefBrowser> CefEngineDriver::LastCreatedBrowser() {
    std::lock_guard<std::mutex> hold(driver().lock);
    CefRefPtr<DriverBrowser> last;
    for (auto& browser : driver().live) {
        if (!last || browser->id_ > last->id_) last = browser;
    }
    return last;
}

// Defines a reader that returns the empty value for a browser not made by this driver, otherwise a
// copy of the field taken under the lock. The fields survive destroy, so the readers also work on
// closed browsers.
#define QLN_DRIVER_READ(Type, Name, expression, empty)          \
    Type CefEngineDriver::Name(CefRefPtr<CefBrowser> browser) { \
        CefRefPtr<DriverBrowser> state = asDriver(browser);     \
        if (!state) return empty;                               \
        std::lock_guard<std::mutex> hold(driver().lock);        \
        return expression;                                      \
    }
// IsClosing reads doCloseCalled_, so it turns true at the first DoClose question and stays true
// after the close.
QLN_DRIVER_READ(CefWindowInfo, GetWindowInfo, state->windowInfo_, CefWindowInfo())
QLN_DRIVER_READ(CefBrowserSettings, GetSettings, state->settings_, CefBrowserSettings())
QLN_DRIVER_READ(CefRefPtr<CefDictionaryValue>, GetExtraInfo, state->extraInfo_, nullptr)
QLN_DRIVER_READ(std::string, GetStartURL, state->startUrl_, std::string())
QLN_DRIVER_READ(bool, IsClosing, state->doCloseCalled_, false)
QLN_DRIVER_READ(bool, IsClosed, state->closed_, false)
QLN_DRIVER_READ(std::vector<std::string>, Calls, state->calls_, std::vector<std::string>())
QLN_DRIVER_READ(CefRefPtr<CefDragData>, LastDragEnterData, state->lastDragData_, nullptr)
QLN_DRIVER_READ(CefRefPtr<CefDictionaryValue>, LastDevToolsParams, state->lastDevToolsParams_, nullptr)
QLN_DRIVER_READ(std::vector<CefRefPtr<CefProcessMessage>>, SentProcessMessages, state->sentMessages_,
                std::vector<CefRefPtr<CefProcessMessage>>())
QLN_DRIVER_READ(CefRefPtr<CefRequest>, LastLoadedRequest, state->lastRequest_, nullptr)
QLN_DRIVER_READ(CefRefPtr<CefRunFileDialogCallback>, LastFileDialogCallback, state->lastFileDialog_, nullptr)
QLN_DRIVER_READ(CefRefPtr<CefPdfPrintCallback>, LastPdfPrintCallback, state->lastPdfPrint_, nullptr)
QLN_DRIVER_READ(CefRefPtr<CefBrowser>, DevToolsBrowser, state->devTools_, nullptr)
#undef QLN_DRIVER_READ

std::vector<std::string> CefEngineDriver::CallsNamed(CefRefPtr<CefBrowser> browser, const std::string& name) {
    // Matches the exact name followed by "(": "Reload" matches "Reload()" but not
    // "ReloadIgnoreCache()", and "Undo" does not match the frame's "main.Undo()". It works on a
    // copy, so the lock is held only while copying.
    std::vector<std::string> named;
    for (const std::string& call : Calls(browser)) {
        if (call.compare(0, name.size(), name) == 0 && call.size() > name.size() &&
            call[name.size()] == '(') {
            named.push_back(call);
        }
    }
    return named;
}

void CefEngineDriver::ClearCalls(CefRefPtr<CefBrowser> browser) {
    CefRefPtr<DriverBrowser> state = asDriver(browser);
    if (!state) return;
    std::lock_guard<std::mutex> hold(driver().lock);
    state->calls_.clear();
}

// Works on detached frames too, and fires no handler callbacks.
void CefEngineDriver::SetFrameURL(CefRefPtr<CefFrame> frame, const std::string& url) {
    DriverFrame* state = dynamic_cast<DriverFrame*>(frame.get());
    if (!state) return;
    std::lock_guard<std::mutex> hold(driver().lock);
    state->setUrlLocked(url);
}

// Refused for closed browsers. The new frame is never the main frame, takes its id from the shared
// counter, and reports the main frame as its parent.
CefRefPtr<CefFrame> CefEngineDriver::AddFrame(CefRefPtr<CefBrowser> browser, const std::string& name,
                                              const std::string& url) {
    CefRefPtr<DriverBrowser> state = asDriver(browser);
    if (!state) return nullptr;
    std::lock_guard<std::mutex> hold(driver().lock);
    if (state->closed_) return nullptr;
    CefRefPtr<DriverFrame> frame = new DriverFrame(state, driver().nextFrameId++, name, false, url);
    state->frames_.push_back(frame);
    return frame;
}

// Only a frame that belongs to this browser is accepted; a null or foreign frame clears the focus,
// and the main frame then counts as focused.
void CefEngineDriver::SetFocusedFrame(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) {
    CefRefPtr<DriverBrowser> state = asDriver(browser);
    if (!state) return;
    std::lock_guard<std::mutex> hold(driver().lock);
    state->focused_ = nullptr;
    for (auto& own : state->frames_) {
        if (own.get() == frame.get()) state->focused_ = own;
    }
}

// Sets what GetSource and GetText later hand to their visitors.
void CefEngineDriver::SetPageContents(CefRefPtr<CefFrame> frame, const std::string& source,
                                      const std::string& text) {
    DriverFrame* state = dynamic_cast<DriverFrame*>(frame.get());
    if (!state) return;
    std::lock_guard<std::mutex> hold(driver().lock);
    state->setContentsLocked(source, text);
}

// Changes only the values CanGoBack, CanGoForward and IsLoading return; no handler is called.
void CefEngineDriver::SetNavigationState(CefRefPtr<CefBrowser> browser, bool can_go_back, bool can_go_forward,
                                         bool is_loading) {
    CefRefPtr<DriverBrowser> state = asDriver(browser);
    if (!state) return;
    std::lock_guard<std::mutex> hold(driver().lock);
    state->canGoBack_ = can_go_back;
    state->canGoForward_ = can_go_forward;
    state->loading_ = is_loading;
}

// With false, CloseBrowser(false) and TryCloseBrowser's posted close end without asking DoClose;
// forced closes still proceed.
void CefEngineDriver::SetUnloadAllowed(CefRefPtr<CefBrowser> browser, bool allowed) {
    CefRefPtr<DriverBrowser> state = asDriver(browser);
    if (!state) return;
    std::lock_guard<std::mutex> hold(driver().lock);
    state->unloadAllowed_ = allowed;
}

void CefEngineDriver::SetExtension(CefRefPtr<CefBrowser> browser, CefRefPtr<CefExtension> extension) {
    CefRefPtr<DriverBrowser> state = asDriver(browser);
    if (!state) return;
    std::lock_guard<std::mutex> hold(driver().lock);
    state->extension_ = extension;
}

// Applies only to browsers created afterwards; an empty function makes later windowed browsers get
// a null view.
void CefEngineDriver::SetNativeViewFactory(
    std::function<CefWindowHandle(CefWindowHandle parent, const CefRect& rect)> factory) {
    std::lock_guard<std::mutex> hold(driver().lock);
    driver().nativeViewFactory = std::move(factory);
}

void CefEngineDriver::SetNativeWindowCloser(
    std::function<void(CefRefPtr<CefBrowser>, CefWindowHandle parent)> closer) {
    std::lock_guard<std::mutex> hold(driver().lock);
    driver().windowCloser = std::move(closer);
}

// Returns false for a browser not made by this driver or an empty call, otherwise what CefPostTask
// returns. When the task runs, the call is skipped if the browser has closed or has no client, and
// it runs with the lock released. The captured browser stays alive until the task has run.
bool CefEngineDriver::Post(CefRefPtr<CefBrowser> browser, cef_thread_id_t thread, ClientCall call) {
    CefRefPtr<DriverBrowser> state = asDriver(browser);
    if (!state || !call) return false;
    return CefPostTask(thread, CefCreateClosureTask([state, call] {
                           CefRefPtr<CefClient> client;
                           {
                               std::lock_guard<std::mutex> hold(driver().lock);
                               if (state->closed_) return;
                               client = state->client_;
                           }
                           if (client) call(client, state);
                       }));
}

// Runs in one UI-thread task on the main frame. OnBeforeBrowse returning true cancels it with no
// state change. Otherwise the order is: loading set and OnLoadingStateChange(true), URL stored,
// OnAddressChange, OnLoadStart, OnTitleChange when a title is given, then OnLoadError when the
// error is set or else OnLoadEnd, and finally loading cleared and OnLoadingStateChange(false).
bool CefEngineDriver::Navigate(CefRefPtr<CefBrowser> browser, const Navigation& navigation) {
    return Post(browser, TID_UI, [navigation](CefRefPtr<CefClient> client, CefRefPtr<CefBrowser> target) {
        CefRefPtr<CefFrame> frame = target->GetMainFrame();
        if (CefRefPtr<CefRequestHandler> handler = client->GetRequestHandler()) {
            CefRefPtr<CefRequest> request = CefRequest::Create();
            request->SetURL(navigation.url);
            if (handler->OnBeforeBrowse(target, frame, request, navigation.user_gesture,
                                        navigation.is_redirect)) {
                return;
            }
        }
        CefRefPtr<CefLoadHandler> load = client->GetLoadHandler();
        CefRefPtr<CefDisplayHandler> display = client->GetDisplayHandler();
        SetNavigationState(target, navigation.can_go_back, navigation.can_go_forward, true);
        if (load) load->OnLoadingStateChange(target, true, navigation.can_go_back, navigation.can_go_forward);
        SetFrameURL(frame, navigation.url);
        if (display) display->OnAddressChange(target, frame, navigation.url);
        if (load) load->OnLoadStart(target, frame, navigation.transition);
        if (display && !navigation.title.empty()) display->OnTitleChange(target, navigation.title);
        if (load) {
            if (navigation.error != ERR_NONE) {
                load->OnLoadError(target, frame, navigation.error, navigation.error_text, navigation.url);
            } else {
                load->OnLoadEnd(target, frame, navigation.http_status);
            }
        }
        SetNavigationState(target, navigation.can_go_back, navigation.can_go_forward, false);
        if (load)
            load->OnLoadingStateChange(target, false, navigation.can_go_back, navigation.can_go_forward);
    });
}

// OnBeforePopup may change the window info, client, settings and extra info it is handed, or
// cancel by returning true. The window info starts as a default record, the settings as the
// opener's, and the popup takes the opener's request context and window handle. If createBrowser
// refuses (a windowless popup without a render handler), nothing is opened.
bool CefEngineDriver::OpenPopup(CefRefPtr<CefBrowser> opener, const std::string& target_url,
                                cef_window_open_disposition_t disposition, const CefPopupFeatures& features,
                                bool user_gesture) {
    return Post(opener, TID_UI,
                [target_url, disposition, features, user_gesture](CefRefPtr<CefClient> openerClient,
                                                                  CefRefPtr<CefBrowser> target) {
                    CefRefPtr<DriverBrowser> state = asDriver(target);
                    CefWindowInfo windowInfo;
                    CefRefPtr<CefClient> client = openerClient;
                    CefBrowserSettings settings = GetSettings(target);
                    CefRefPtr<CefDictionaryValue> extraInfo;
                    bool noJavascriptAccess = false;
                    if (CefRefPtr<CefLifeSpanHandler> handler = openerClient->GetLifeSpanHandler()) {
                        if (handler->OnBeforePopup(target, target->GetMainFrame(), target_url, CefString(),
                                                   disposition, user_gesture, features, windowInfo, client,
                                                   settings, extraInfo, &noJavascriptAccess)) {
                            return;
                        }
                    }
                    CefRefPtr<DriverBrowser> popup =
                        createBrowser(windowInfo, client, target_url, settings, extraInfo, state->context_,
                                      true, target->GetHost()->GetWindowHandle());
                    if (popup) postAnnounce(popup);
                });
}

bool CefEngineDriver::ShowContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefContextMenuParams> params,
                                      std::function<void(CefRefPtr<CefMenuModel>)> answer) {
    // The answer receives the model even without a context-menu handler, then empty.
    return Post(browser, TID_UI, [params, answer](CefRefPtr<CefClient> client, CefRefPtr<CefBrowser> target) {
        CefRefPtr<CefMenuModel> model = CefMenuModel::Create();
        if (CefRefPtr<CefContextMenuHandler> handler = client->GetContextMenuHandler()) {
            handler->OnBeforeContextMenu(target, target->GetFocusedFrame(), params, model);
        }
        if (answer) answer(model);
    });
}

bool CefEngineDriver::ChooseContextMenuCommand(CefRefPtr<CefBrowser> browser,
                                               CefRefPtr<CefContextMenuParams> params, int command_id,
                                               int event_flags, std::function<void(bool)> answer) {
    return Post(
        browser, TID_UI,
        [params, command_id, event_flags, answer](CefRefPtr<CefClient> client, CefRefPtr<CefBrowser> target) {
            // Without a context-menu handler the answer is false.
            bool handled = false;
            if (CefRefPtr<CefContextMenuHandler> handler = client->GetContextMenuHandler()) {
                handled = handler->OnContextMenuCommand(target, target->GetFocusedFrame(), params, command_id,
                                                        event_flags);
            }
            if (answer) answer(handled);
        });
}

bool CefEngineDriver::DeliverProcessMessage(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                            CefRefPtr<CefProcessMessage> message,
                                            std::function<void(bool)> answer) {
    // A null message fails before anything is posted. The message is made read-only, a null frame
    // becomes the main frame, and the client sees it as coming from the renderer; the answer gets
    // the client's return value.
    if (!message) return false;
    return Post(browser, TID_UI,
                [frame, message, answer](CefRefPtr<CefClient> client, CefRefPtr<CefBrowser> target) {
                    message->SetReadOnly();
                    CefRefPtr<CefFrame> from = frame ? frame : target->GetMainFrame();
                    bool handled = client->OnProcessMessageReceived(target, from, PID_RENDERER, message);
                    if (answer) answer(handled);
                });
}

bool CefEngineDriver::Download(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                               const std::string& default_path,
                               std::function<void(CefRefPtr<CefBeforeDownloadCallback>)> answer) {
    // A null item fails before anything is posted. A fresh callback goes to OnBeforeDownload; only
    // when the handler continued it does the item get the chosen path, or the default one when the
    // path is empty, full progress with zero speed, the state flags below and one
    // OnDownloadUpdated. The answer receives the callback in every case, so the caller can see
    // whether it was continued.
    if (!item) return false;
    return Post(browser, TID_UI,
                [item, default_path, answer](CefRefPtr<CefClient> client, CefRefPtr<CefBrowser> target) {
                    CefRefPtr<CefDownloadHandler> handler = client->GetDownloadHandler();
                    CefRefPtr<CefBeforeDownloadCallback> callback = CefBeforeDownloadCallback::Create();
                    if (handler)
                        handler->OnBeforeDownload(target, item, item->GetSuggestedFileName(), callback);
                    if (handler && callback->continued()) {
                        std::string path = callback->path();
                        item->SetFullPath(path.empty() ? default_path : path);
                        item->SetProgress(item->GetTotalBytes(), item->GetTotalBytes(), 0);
                        item->SetState(false, true, false);
                        handler->OnDownloadUpdated(target, item, CefDownloadItemCallback::Create());
                    }
                    if (answer) answer(callback);
                });
}

// Ends every live browser without DoClose or OnBeforeClose: each is marked closed, its host and
// frames are detached, and its links are dropped. The registry, view factory and window closer are
// moved into locals, and the clients into released, so the last references go when this function
// returns, after the lock is released. The id counters are kept.
void CefEngineDriver::Reset() {
    std::vector<CefRefPtr<DriverBrowser>> browsers;
    std::vector<CefRefPtr<CefBaseRefCounted>> released;
    std::function<CefWindowHandle(CefWindowHandle, const CefRect&)> factory;
    std::function<void(CefRefPtr<CefBrowser>, CefWindowHandle)> closer;
    {
        std::lock_guard<std::mutex> hold(driver().lock);
        Driver& all = driver();
        browsers.swap(all.live);
        factory.swap(all.nativeViewFactory);
        closer.swap(all.windowCloser);
        // Break the browser-host-frame references so the objects can go.
        for (auto& browser : browsers) {
            browser->closed_ = true;
            if (browser->host_) browser->host_->detachLocked();
            for (auto& frame : browser->frames_) frame->detachLocked();
            // A null client is pushed too, which does no harm.
            released.push_back(browser->client_);
            browser->client_ = nullptr;
            browser->devTools_ = nullptr;
            browser->inspected_ = nullptr;
            browser->focused_ = nullptr;
        }
    }
}
