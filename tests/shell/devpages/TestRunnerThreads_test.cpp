// Tests-menu commands that need the running shell: the main context, the
// engine (real threads; the test thread is the UI thread) and the window
// manager with real root windows.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/engine/CefEngine.h"
#include "platform/engine/CefEngineDriver.h"
#include "platform/ui/NSScreen.h"
#include "shell/ClientApplication.h"
#include "shell/MainContextImpl.h"
#include "shell/MainMessageLoopStd.h"
#include "shell/RootWindow.h"
#include "shell/RootWindowManager.h"
#include "shell/devpages/PromptHandler.h"
#include "shell/devpages/TestRunner.h"
#include "shell/ShellFixture.h"

namespace {

using client::RootWindow;
using client::RootWindowConfig;
using namespace client::test_runner;

class ThreadsEmptyClient : public CefClient {
    IMPLEMENT_REFCOUNTING(ThreadsEmptyClient);
};

class TestRunnerThreads : public shell_test::ShellFixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartShell());
        manager_ = context_->GetRootWindowManager();
        ASSERT_NE(manager_, nullptr);
    }

    void TearDown() override { StopShell(); }

    // Runs the UI thread's work until `done` holds (at most about two seconds).
    template <class Condition>
    bool RunUntil(Condition done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            CefEngineThreads::RunUIOnce(CefEngineThreads::kAllSources, 10);
        }
        return true;
    }

    CefRefPtr<CefBrowser> NewWindowBrowser(CefRefPtr<RootWindow>& window) {
        RootWindowConfig config;
        config.url = "http://tests/other_tests.html";
        window = manager_->CreateRootWindow(config);
        if (!window || !RunUntil([&] { return window->GetBrowser() != nullptr; })) return nullptr;
        return window->GetBrowser();
    }

    client::RootWindowManager* manager_ = nullptr;
};

TEST_F(TestRunnerThreads, NewWindowCommandOpensAnotherTopLevelWindow) {
    CefRefPtr<RootWindow> window;
    CefRefPtr<CefBrowser> browser = NewWindowBrowser(window);
    ASSERT_TRUE(browser);
    ASSERT_EQ(manager_->window_count(), 1u);

    RunTest(browser, ID_TESTS_WINDOW_NEW);
    ASSERT_EQ(manager_->window_count(), 2u);
    // The new window renders as the current one does (in a native window).
    EXPECT_TRUE(RunUntil([&] { return CefEngineDriver::LiveBrowserCount() == 2; }));
    CefRefPtr<CefBrowser> second = CefEngineDriver::LastCreatedBrowser();
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->IsSame(browser));
    EXPECT_FALSE(second->GetHost()->IsWindowRenderingDisabled());
}

TEST_F(TestRunnerThreads, ScaleFactorPromptNeedsTheBrowsersWindow) {
    CefRefPtr<RootWindow> window;
    CefRefPtr<CefBrowser> browser = NewWindowBrowser(window);
    ASSERT_TRUE(browser);
    CefEngineDriver::ClearCalls(browser);

    std::ostringstream factor;
    factor << window->GetDeviceScaleFactor();
    RunTest(browser, ID_TESTS_OSR_DSF);
    EXPECT_EQ(CefEngineDriver::CallsNamed(browser, "main.ExecuteJavaScript"),
              std::vector<std::string>{"main.ExecuteJavaScript(window.cefQuery({'request': 'Prompt.DSF:' + "
                                       "prompt('Enter Device Scale Factor', '" +
                                       factor.str() + "')});, http://tests/other_tests.html, 0)"});

    // A browser that no window holds gets no prompt.
    CefRefPtr<CefBrowser> loose = CefBrowserHost::CreateBrowserSync(
        CefWindowInfo(), new ThreadsEmptyClient(), "http://tests/", CefBrowserSettings(), nullptr, nullptr);
    ASSERT_TRUE(loose);
    CefEngineDriver::ClearCalls(loose);
    RunTest(loose, ID_TESTS_OSR_DSF);
    EXPECT_TRUE(CefEngineDriver::CallsNamed(loose, "main.ExecuteJavaScript").empty());

    // An answer for a window that has gone is dropped on the main thread.
    PromptHandler::SetDSFOnMainThread(loose, 2.0f);
}

}  // namespace
