// A client for engine-driver tests: it answers every handler role itself and
// writes each callback it receives, with the browser's identifier and its
// main arguments, to one event list ("OnAfterCreated 3", "DoClose 3",
// "OnLoadingStateChange 3 true", ...), noting whether it ran on the engine's
// UI thread. DoClose's and OnBeforePopup's answers are settable; a popup gets
// `popup_client` when one is set. Threads: the list takes a lock.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/engine/CefClient.h"
#include "platform/engine/CefTask.h"

// Each Get*Handler returns this, so the engine delivers every role's callbacks to this one object,
// and a single reference count covers all of the roles.
class RecordingClient : public CefClient,
                        public CefLifeSpanHandler,
                        public CefLoadHandler,
                        public CefDisplayHandler,
                        public CefRequestHandler,
                        public CefRenderHandler {
public:
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
    CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }

    // Under CEF's rules, returning true cancels the popup.
    bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, const CefString& target_url,
                       const CefString&, cef_window_open_disposition_t, bool, const CefPopupFeatures&,
                       CefWindowInfo& windowInfo, CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                       CefRefPtr<CefDictionaryValue>&, bool*) override {
        add("OnBeforePopup " + id(browser) + " " + target_url.ToString());
        // When popup_client is null, the client the engine offered is left in place.
        if (popup_client) client = popup_client;
        // The popup is made a child of popup_parent with an empty rect.
        windowInfo.SetAsChild(popup_parent, CefRect(0, 0, 0, 0));
        // The frame rate is forced to 15 on every popup, so a test can check that the engine uses
        // the settings as returned.
        settings.windowless_frame_rate = 15;
        return cancel_popups;
    }
    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override { add("OnAfterCreated " + id(browser)); }
    // In CEF, returning false lets the close continue as the engine's default.
    bool DoClose(CefRefPtr<CefBrowser> browser) override {
        add("DoClose " + id(browser));
        return do_close_answer;
    }
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override { add("OnBeforeClose " + id(browser)); }

    void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool isLoading, bool, bool) override {
        add("OnLoadingStateChange " + id(browser) + (isLoading ? " true" : " false"));
    }
    void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                     cef_transition_type_t) override {
        add("OnLoadStart " + id(browser) + " " + frame->GetURL().ToString());
    }
    void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, int status) override {
        add("OnLoadEnd " + id(browser) + " " + std::to_string(status));
    }
    void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, cef_errorcode_t code,
                     const CefString&, const CefString& url) override {
        add("OnLoadError " + id(browser) + " " + std::to_string(code) + " " + url.ToString());
    }
    void OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, const CefString& url) override {
        add("OnAddressChange " + id(browser) + " " + url.ToString());
    }
    void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) override {
        add("OnTitleChange " + id(browser) + " " + title.ToString());
    }
    bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, CefRefPtr<CefRequest> request,
                        bool, bool is_redirect) override {
        // A redirect adds " redirect" to the event, so a redirect can be told apart from a first
        // navigation to the same URL.
        add("OnBeforeBrowse " + id(browser) + " " + request->GetURL().ToString() +
            (is_redirect ? " redirect" : ""));
        // Returning true cancels the navigation, per CEF's request handler.
        return cancel_navigation;
    }
    // Every browser is given the same 100 by 100 view, whatever its identifier.
    void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override { rect = CefRect(0, 0, 100, 100); }
    void OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t, const RectList&, const void*,
                 int width, int height) override {
        add("OnPaint " + id(browser) + " " + std::to_string(width) + "x" + std::to_string(height));
    }

    // Returns a copy taken under the lock, so a test can read the list while callbacks still
    // arrive on other threads.
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> hold(lock);
        return events_;
    }
    void clear() {
        std::lock_guard<std::mutex> hold(lock);
        events_.clear();
    }
    // Callbacks that ran off the engine's UI thread.
    int offUI() {
        std::lock_guard<std::mutex> hold(lock);
        return offUI_;
    }

    // These answers are read by the callbacks without taking the lock.
    bool do_close_answer = false;
    bool cancel_popups = false;
    bool cancel_navigation = false;
    CefRefPtr<CefClient> popup_client;
    CefWindowHandle popup_parent = nullptr;

private:
    static std::string id(CefRefPtr<CefBrowser> browser) { return std::to_string(browser->GetIdentifier()); }
    // The thread check and the push happen under one lock, so offUI_ and events_ always count the
    // same callbacks.
    void add(const std::string& event) {
        std::lock_guard<std::mutex> hold(lock);
        if (!CefCurrentlyOn(TID_UI)) ++offUI_;
        events_.push_back(event);
    }

    std::mutex lock;
    std::vector<std::string> events_;
    int offUI_ = 0;
    IMPLEMENT_REFCOUNTING(RecordingClient);
};
