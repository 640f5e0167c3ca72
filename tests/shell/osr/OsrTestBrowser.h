// A windowless browser of the engine driver for the windowless-mode tests: its
// window handle is the given view, its render handler answers screen points
// as the view point plus a fixed offset (or fails when told to), and the
// driver records every host call.
#pragma once

#include <gtest/gtest.h>

#include "platform/engine/CefBrowser.h"
#include "platform/engine/CefClient.h"
#include "platform/engine/CefEngineDriver.h"
#include "platform/engine/CefRenderHandler.h"
#include "platform/engine/CefTask.h"
#include "platform/engine/CefWindowInfo.h"

namespace osr_test {

class OffsetRenderHandler : public CefRenderHandler {
public:
    static constexpr int kScreenOffsetX = 1000;
    static constexpr int kScreenOffsetY = 2000;

    void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override { rect = CefRect(0, 0, 800, 600); }
    bool GetScreenPoint(CefRefPtr<CefBrowser>, int viewX, int viewY, int& screenX, int& screenY) override {
        if (fail) return false;
        screenX = viewX + kScreenOffsetX;
        screenY = viewY + kScreenOffsetY;
        return true;
    }
    void OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t, const RectList&, const void*, int,
                 int) override {}

    bool fail = false;

private:
    IMPLEMENT_REFCOUNTING(OffsetRenderHandler);
};

class TestClient : public CefClient {
public:
    TestClient() : handler(new OffsetRenderHandler()) {}
    CefRefPtr<CefRenderHandler> GetRenderHandler() override { return handler; }

    CefRefPtr<OffsetRenderHandler> handler;

private:
    IMPLEMENT_REFCOUNTING(TestClient);
};

// Creates the browser (windowless, `view` as its window handle) and runs the
// engine's creation task.
inline CefRefPtr<CefBrowser> MakeWindowlessBrowser(CefWindowHandle view, CefRefPtr<TestClient> client) {
    CefWindowInfo info;
    info.SetAsWindowless(view);
    CefBrowserSettings settings;
    EXPECT_TRUE(CefBrowserHost::CreateBrowser(info, client, "about:blank", settings, nullptr, nullptr));
    CefEngineThreads::RunPendingTasks(TID_UI);
    CefRefPtr<CefBrowser> browser = CefEngineDriver::LastCreatedBrowser();
    EXPECT_TRUE(browser);
    if (browser) CefEngineDriver::ClearCalls(browser);
    return browser;
}

}  // namespace osr_test
