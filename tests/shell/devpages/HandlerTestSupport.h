// Helpers for the test pages' message handlers: a router callback that
// records its answers, and a frame and browser that answer only what the
// handlers ask of them (the frame's URL, the browser's identifier and host).
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/engine/CefBrowser.h"
#include "platform/engine/CefClient.h"
#include "platform/engine/CefEngineDriver.h"
#include "platform/engine/CefMessageRouter.h"
#include "platform/engine/CefTask.h"

namespace devpages_test {

// One answer of a query.
struct Answer {
    bool success = false;
    std::string response;  // success
    int code = 0;          // failure
    std::string message;   // failure
};

class RecordingCallback : public CefMessageRouterBrowserSide::Callback {
public:
    void Success(const CefString& response) override { answers.push_back(Answer{true, response, 0, ""}); }
    void Failure(int error_code, const CefString& error_message) override {
        answers.push_back(Answer{false, "", error_code, error_message});
    }

    std::vector<Answer> answers;

    IMPLEMENT_REFCOUNTING(RecordingCallback);
};

class FakeFrame : public CefFrame {
public:
    explicit FakeFrame(const std::string& url) : url_(url) {}
    CefString GetURL() override { return url_; }
    bool IsMain() override { return true; }

private:
    std::string url_;
    IMPLEMENT_REFCOUNTING(FakeFrame);
};

class FakeBrowser : public CefBrowser {
public:
    explicit FakeBrowser(int id, CefRefPtr<CefBrowserHost> host = nullptr) : id_(id), host_(host) {}
    int GetIdentifier() override { return id_; }
    CefRefPtr<CefBrowserHost> GetHost() override { return host_; }

private:
    const int id_;
    CefRefPtr<CefBrowserHost> host_;
    IMPLEMENT_REFCOUNTING(FakeBrowser);
};

// The handler set a CreateMessageHandlers fills, owning what it holds.
class HandlerSet {
public:
    typedef std::set<CefMessageRouterBrowserSide::Handler*> Set;

    ~HandlerSet() {
        for (CefMessageRouterBrowserSide::Handler* handler : set) delete handler;
    }
    // The one handler added.
    CefMessageRouterBrowserSide::Handler& only() { return **set.begin(); }

    Set set;
};

// Offers `request` from a frame at `url` to `handler`; answers whether it was
// accepted and leaves the answers in `callback`.
inline bool Query(CefMessageRouterBrowserSide::Handler& handler, const std::string& url,
                  const std::string& request, CefRefPtr<RecordingCallback> callback,
                  CefRefPtr<CefBrowser> browser = new FakeBrowser(1), int64_t query_id = 1,
                  bool persistent = false) {
    return handler.OnQuery(browser, new FakeFrame(url), query_id, request, persistent, callback.get());
}

// A client with the engine's defaults for every role.
class PlainClient : public CefClient {
    IMPLEMENT_REFCOUNTING(PlainClient);
};

// A fixture on the engine driver: the test thread is the UI thread, and
// Browser() makes a driver browser (its host carried out by the driver) whose
// main frame is on `url`.
class DriverFixture {
public:
    DriverFixture() {
        CefEngineThreads::DropPendingTasks();
        CefEngineDriver::Reset();
        CefEngineThreads::BindCurrentThread(TID_UI);
    }
    ~DriverFixture() {
        CefEngineThreads::UnbindCurrentThread();
        CefEngineThreads::DropPendingTasks();
        CefEngineDriver::Reset();
    }

    CefRefPtr<CefBrowser> Browser(const std::string& url, CefRefPtr<CefRequestContext> context = nullptr,
                                  CefWindowHandle parent = nullptr) {
        CefWindowInfo info;
        info.SetAsChild(parent, CefRect(0, 0, 400, 300));
        CefRefPtr<CefBrowser> browser = CefBrowserHost::CreateBrowserSync(
            info, new PlainClient, url, CefBrowserSettings(), nullptr, context);
        if (browser) CefEngineDriver::SetFrameURL(browser->GetMainFrame(), url);
        return browser;
    }
};

// Offers `request` from the browser's main frame.
inline bool Query(CefMessageRouterBrowserSide::Handler& handler, CefRefPtr<CefBrowser> browser,
                  const std::string& request, CefRefPtr<RecordingCallback> callback, int64_t query_id = 1,
                  bool persistent = false) {
    return handler.OnQuery(browser, browser->GetMainFrame(), query_id, request, persistent, callback.get());
}

}  // namespace devpages_test
