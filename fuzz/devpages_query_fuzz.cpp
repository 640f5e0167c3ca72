// The test pages' message handlers on arbitrary query texts from their own
// pages: no crash, no hang, every accepted JSON query answered exactly once
// (the dialog handler's unknown texts aside, which are never answered). The
// preference walk gets the text as a tree against a real request context, and
// the window page's position reading and bounds rule get it too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "platform/engine/CefBrowser.h"
#include "platform/engine/CefMessageRouter.h"
#include "platform/engine/CefParser.h"
#include "platform/engine/CefRequestContext.h"
#include "platform/engine/CefTask.h"
#include "shell/devpages/BindingTest.h"
#include "shell/devpages/DrmTest.h"
#include "shell/devpages/MediaRouterTest.h"
#include "shell/devpages/PreferencesTest.h"
#include "shell/devpages/WindowTest.h"
#include "shell/devpages/WindowTestRunner.h"

namespace {

class CountingCallback : public CefMessageRouterBrowserSide::Callback {
public:
    void Success(const CefString&) override { ++answers; }
    void Failure(int, const CefString&) override { ++answers; }
    int answers = 0;
    IMPLEMENT_REFCOUNTING(CountingCallback);
};

class PageFrame : public CefFrame {
public:
    explicit PageFrame(const std::string& url) : url_(url) {}
    CefString GetURL() override { return url_; }

private:
    const std::string url_;
    IMPLEMENT_REFCOUNTING(PageFrame);
};

class PageBrowser : public CefBrowser {
public:
    int GetIdentifier() override { return 1; }
    IMPLEMENT_REFCOUNTING(PageBrowser);
};

struct Page {
    const char* url;
    void (*create)(std::set<CefMessageRouterBrowserSide::Handler*>&);
    bool json;  // a handler of JSON queries answers every query it accepts
};

const Page kPages[] = {
    {"http://tests/binding", client::binding_test::CreateMessageHandlers, false},
    {"http://tests/drm", client::drm_test::CreateMessageHandlers, true},
    {"http://tests/media_router", client::media_router_test::CreateMessageHandlers, true},
    {"http://tests/preferences", client::preferences_test::CreateMessageHandlers, true},
    {"http://tests/window", client::window_test::CreateMessageHandlers, false},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CefRefPtr<CefBrowser> browser = new PageBrowser();

    for (const Page& page : kPages) {
        std::set<CefMessageRouterBrowserSide::Handler*> handlers;
        page.create(handlers);
        for (CefMessageRouterBrowserSide::Handler* handler : handlers) {
            for (bool persistent : {false, true}) {
                CefRefPtr<CountingCallback> callback = new CountingCallback();
                const bool accepted =
                    handler->OnQuery(browser, new PageFrame(page.url), 1, text, persistent, callback.get());
                CefEngineThreads::RunPendingTasks(TID_UI);
                if (callback->answers > 1 || (!accepted && callback->answers != 0)) std::abort();
                if (accepted && page.json && callback->answers != 1) std::abort();
            }
            handler->OnQueryCanceled(browser, new PageFrame(page.url), 1);
            delete handler;
        }
    }
    CefEngineThreads::DropPendingTasks();

    // The preference walk over whatever tree the text holds.
    CefRefPtr<CefValue> tree = CefParseJSON(text, JSON_PARSER_RFC);
    if (tree) {
        static CefRefPtr<CefRequestContext> context =
            CefRequestContext::CreateContext(CefRequestContextSettings(), nullptr);
        std::string error;
        std::vector<std::string> changed;
        if (!client::preferences_test::ApplyPrefs(context, std::string(), tree, error, changed) &&
            error.empty())
            std::abort();
    }

    // Position reading and the bounds rule.
    const std::vector<int> numbers = client::window_test::ReadPositionNumbers(text, 8);
    if (numbers.size() > 8) std::abort();
    if (numbers.size() >= 8) {
        const CefRect display(numbers[0], numbers[1], numbers[2], numbers[3]);
        CefRect window(numbers[4], numbers[5], numbers[6], numbers[7]);
        client::window_test::WindowTestRunner::ModifyBounds(display, window);
    }
    return 0;
}
