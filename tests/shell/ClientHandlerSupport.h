// Test helpers of the client handler: a browser window stand-in that records
// what reaches it (and checks that it is the main thread), and the shell as the
// deterministic engine tests need it: a main context whose working directory
// is a fresh folder, the standard main loop, a handler and the driver's
// browsers.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ShellSupport.h"
#include "platform/engine/CefEngineDriver.h"
#include "platform/engine/CefResourceHandler.h"
#include "platform/engine/CefResponse.h"
#include "platform/engine/CefTask.h"
#include "shell/ClientHandler.h"
#include "shell/MainContextImpl.h"
#include "shell/MainMessageLoop.h"
#include "shell/MainMessageLoopStd.h"

namespace client_handler_test {

// Records each notification as a word; every call must come on the main thread.
class RecordingDelegate : public client::ClientHandler::Delegate {
public:
    void OnBrowserCreated(CefRefPtr<CefBrowser>) override { Add("created"); }
    void OnBrowserClosing(CefRefPtr<CefBrowser>) override { Add("closing"); }
    void OnBrowserClosed(CefRefPtr<CefBrowser>) override { Add("closed"); }
    void OnSetAddress(const std::string& url) override { Add("address(" + url + ")"); }
    void OnSetTitle(const std::string& title) override { Add("title(" + title + ")"); }
    void OnSetFullscreen(bool fullscreen) override { Add("fullscreen(" + std::to_string(fullscreen) + ")"); }
    void OnAutoResize(const CefSize& size) override {
        Add("resize(" + std::to_string(size.width) + "x" + std::to_string(size.height) + ")");
    }
    void OnSetLoadingState(bool is_loading, bool can_go_back, bool can_go_forward) override {
        Add("loading(" + std::to_string(is_loading) + "," + std::to_string(can_go_back) + "," +
            std::to_string(can_go_forward) + ")");
    }
    void OnSetDraggableRegions(const std::vector<CefDraggableRegion>& regions) override {
        Add("regions(" + std::to_string(regions.size()) + ")");
    }
    void OnTakeFocus(bool next) override { Add("takefocus(" + std::to_string(next) + ")"); }
    void OnBeforeContextMenu(CefRefPtr<CefMenuModel>) override { ++context_menus; }

    // The words so far, blank-separated; clears them.
    std::string Take() {
        std::string text;
        text.swap(words_);
        return text;
    }

    int context_menus = 0;
    int off_main_thread = 0;

private:
    void Add(const std::string& word) {
        client::MainMessageLoop* loop = client::MainMessageLoop::Get();
        if (!loop || !loop->RunsTasksOnCurrentThread()) ++off_main_thread;
        if (!words_.empty()) words_ += " ";
        words_ += word;
    }
    std::string words_;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The shell without the engine's threads: tasks run when the test drains them.
class DeterministicShell : public ::testing::Test {
protected:
    void SetUp() override {
        CefEngineDriver::Reset();
        CefEngineThreads::DropPendingTasks();
        char buffer[4096];
        ASSERT_NE(getcwd(buffer, sizeof(buffer)), nullptr);
        old_cwd_ = buffer;
        folder_ = shell_test::tempFolder();
        ASSERT_EQ(chdir(folder_.c_str()), 0);
        // The context names the working directory as getcwd does (no symbolic links).
        ASSERT_NE(getcwd(buffer, sizeof(buffer)), nullptr);
        folder_ = buffer;
        context_.reset(new client::MainContextImpl(shell_test::commandLine({}), true));
        loop_.reset(new client::MainMessageLoopStd());
        handler_ = new client::ClientHandlerStd(&delegate_, "https://start.example/");
        Drain();
        EXPECT_EQ(delegate_.Take(), "");
    }

    void TearDown() override {
        for (CefRefPtr<CefBrowser> browser : CefEngineDriver::LiveBrowsers())
            browser->GetHost()->CloseBrowser(true);
        Drain();
        handler_ = nullptr;
        Drain();
        EXPECT_EQ(delegate_.off_main_thread, 0);
        CefEngineThreads::DropPendingTasks();
        CefEngineDriver::Reset();
        loop_.reset();
        context_.reset();
        EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
        std::string command = "rm -rf '" + folder_ + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    // Runs the UI and IO queues until both are empty.
    void Drain() {
        while (CefEngineThreads::RunPendingTasks(TID_UI) + CefEngineThreads::RunPendingTasks(TID_IO) > 0) {
        }
    }

    CefRefPtr<CefBrowser> CreateBrowser(const std::string& url,
                                        CefRefPtr<client::ClientHandler> handler = nullptr) {
        CefWindowInfo info;
        CefBrowserHost::CreateBrowser(info, handler ? handler : handler_, url, CefBrowserSettings(), nullptr,
                                      nullptr);
        Drain();
        return CefEngineDriver::LastCreatedBrowser();
    }

    void CloseBrowser(CefRefPtr<CefBrowser> browser) {
        browser->GetHost()->CloseBrowser(true);
        Drain();
    }

    // The body the handler's resource hooks produce for `url` (the test
    // origin's resource manager), or "<none>".
    std::string FetchThroughHandler(const std::string& url) {
        CefRefPtr<CefRequest> request = CefRequest::Create();
        request->SetURL(url);
        CefRefPtr<CefRecordingCallback> callback = CefRecordingCallback::Create();
        const cef_return_value_t answer = handler_->OnBeforeResourceLoad(nullptr, nullptr, request, callback);
        Drain();
        if (answer == RV_CANCEL || callback->answer() == CefRecordingCallback::kCancelled)
            return "<cancelled>";
        CefRefPtr<CefResourceHandler> resource = handler_->GetResourceHandler(nullptr, nullptr, request);
        if (!resource) return "<none>";
        bool handle = false;
        resource->Open(request, handle, CefRecordingCallback::Create());
        CefRefPtr<CefResponse> response = CefResponse::Create();
        int64_t length = -1;
        CefString redirect;
        resource->GetResponseHeaders(response, length, redirect);
        std::string body;
        char buffer[256];
        int read = 0;
        while (resource->Read(buffer, sizeof(buffer), read, nullptr) && read > 0) body.append(buffer, read);
        return body;
    }

    std::string old_cwd_;
    std::string folder_;
    std::unique_ptr<client::MainContextImpl> context_;
    std::unique_ptr<client::MainMessageLoop> loop_;
    RecordingDelegate delegate_;
    CefRefPtr<client::ClientHandler> handler_;
};

}  // namespace client_handler_test
