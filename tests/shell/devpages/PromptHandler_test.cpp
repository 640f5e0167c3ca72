// The prompt handler and the message handler set, with the engine driver's
// browsers in deterministic mode: the test thread counts as the UI thread.
#include "shell/devpages/PromptHandler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/CefEngineDriver.h"
#include "platform/engine/CefTask.h"
#include "shell/MainContextImpl.h"
#include "shell/MainMessageLoopStd.h"
#include "shell/devpages/TestRunner.h"

namespace {

using client::test_runner::PromptHandler;

// Records each callback as text, "success:<response>" or "failure:<code>:<message>", so a test can
// compare a whole answer list in one check.
class PromptRecordingCallback : public CefMessageRouterBrowserSide::Callback {
public:
    void Success(const CefString& response) override { answers.push_back("success:" + response.ToString()); }
    void Failure(int error_code, const CefString& error_message) override {
        answers.push_back("failure:" + std::to_string(error_code) + ":" + error_message.ToString());
    }
    std::vector<std::string> answers;
    IMPLEMENT_REFCOUNTING(PromptRecordingCallback);
};

// A client with no handlers, enough for CreateBrowserSync.
class PromptEmptyClient : public CefClient {
    IMPLEMENT_REFCOUNTING(PromptEmptyClient);
};

class PromptHandlerTest : public testing::Test {
protected:
    void SetUp() override {
        // Tasks and driver state left by earlier tests are cleared before the test thread is bound
        // as the UI thread, so UI task counts start at zero.
        CefEngineThreads::DropPendingTasks();
        CefEngineDriver::Reset();
        CefEngineThreads::BindCurrentThread(TID_UI);
        // The 24 set here is the rate FrameRateAnswers expects after zero, negative, empty or
        // non-numeric FPS values.
        const char* argv[] = {"quillon", "--off-screen-rendering-enabled", "--off-screen-frame-rate=24"};
        CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
        line->InitFromArgv(3, argv);
        context_.reset(new client::MainContextImpl(line, true));
        loop_.reset(new client::MainMessageLoopStd());
        CefWindowInfo info;
        browser_ = CefBrowserHost::CreateBrowserSync(info, new PromptEmptyClient(), "http://example.com/",
                                                     CefBrowserSettings(), nullptr, nullptr);
        ASSERT_TRUE(browser_);
        // Every test starts from 50, distinct from the command line's 24, so a request that
        // changes nothing can be told apart from one that falls back.
        browser_->GetHost()->SetWindowlessFrameRate(50);
    }

    // Undoes SetUp in reverse: the browser goes first, then tasks and driver state, then the loop
    // and context, and the thread binding last.
    void TearDown() override {
        browser_ = nullptr;
        CefEngineThreads::DropPendingTasks();
        CefEngineDriver::Reset();
        loop_.reset();
        context_.reset();
        CefEngineThreads::UnbindCurrentThread();
    }

    // Offers `request` from a frame of another origin; answers whether the
    // handler took it, with the answers it gave.
    bool Query(const std::string& request, std::vector<std::string>* answers = nullptr) {
        CefRefPtr<PromptRecordingCallback> callback = new PromptRecordingCallback();
        const bool taken =
            handler_.OnQuery(browser_, browser_->GetMainFrame(), 1, request, false, callback.get());
        if (answers) *answers = callback->answers;
        return taken;
    }

    int FrameRate() { return browser_->GetHost()->GetWindowlessFrameRate(); }

    PromptHandler handler_;
    std::unique_ptr<client::MainContextImpl> context_;
    std::unique_ptr<client::MainMessageLoopStd> loop_;
    CefRefPtr<CefBrowser> browser_;
};

// Positive numbers are used after any leading space, with trailing text ignored (" 12fps" gives
// 12, "1:2" gives 1). Zero, negatives, words and empty text fall back to 24, while "null" leaves
// 50. Prompt.XYZ is taken and answered but changes nothing, and every case gets an empty success.
TEST_F(PromptHandlerTest, FrameRateAnswers) {
    const struct {
        const char* request;
        int rate;
    } cases[] = {
        {"Prompt.FPS:30", 30},   {"Prompt.FPS:0", 24},      {"Prompt.FPS:-5", 24},
        {"Prompt.FPS:fast", 24}, {"Prompt.FPS: 12fps", 12}, {"Prompt.FPS:null", 50},
        {"Prompt.FPS:", 24},     {"Prompt.XYZ:7", 50},      {"Prompt.FPS:1:2", 1},
    };
    for (const auto& c : cases) {
        browser_->GetHost()->SetWindowlessFrameRate(50);
        std::vector<std::string> answers;
        EXPECT_TRUE(Query(c.request, &answers)) << c.request;
        EXPECT_EQ(answers, std::vector<std::string>{"success:"}) << c.request;
        EXPECT_EQ(FrameRate(), c.rate) << c.request;
    }

    // A number beyond int is held to the int range, as the host then sees it.
    browser_->GetHost()->SetWindowlessFrameRate(2147483647);
    const int largest = FrameRate();
    browser_->GetHost()->SetWindowlessFrameRate(50);
    EXPECT_TRUE(Query("Prompt.FPS:99999999999"));
    EXPECT_EQ(FrameRate(), largest);
}

// Only requests that begin exactly with "Prompt." (case-sensitive, nothing before it) and have a
// colon after the command are taken. Declined ones get no answer and leave the rate at 50.
TEST_F(PromptHandlerTest, DeclinesOtherRequests) {
    for (const char* request :
         {"Prompt.FPS", "Prompt.", "BindingTest:abc", "prompt.FPS:3", "", "XPrompt.FPS:3"}) {
        std::vector<std::string> answers;
        EXPECT_FALSE(Query(request, &answers)) << request;
        EXPECT_TRUE(answers.empty()) << request;
    }
    EXPECT_EQ(FrameRate(), 50);
}

// DSF is answered at once, but the change is posted as a single UI task; running that task finds
// no window and drops the change.
TEST_F(PromptHandlerTest, ScaleFactorMovesToTheMainLoop) {
    std::vector<std::string> answers;
    EXPECT_TRUE(Query("Prompt.DSF:1.5", &answers));
    EXPECT_EQ(answers, std::vector<std::string>{"success:"});
    // The change waits on the main loop; with no window holding the browser
    // it is dropped there.
    EXPECT_EQ(CefEngineThreads::PendingTaskCount(TID_UI), 1u);
    EXPECT_EQ(CefEngineThreads::RunPendingTasks(TID_UI), 1u);

    // Of these two requests only one leaves a task, so after both the count is 1.
    EXPECT_TRUE(Query("Prompt.DSF:null", &answers));
    EXPECT_TRUE(Query("Prompt.DSF:1e300", &answers));
    EXPECT_EQ(CefEngineThreads::PendingTaskCount(TID_UI), 1u);
    // Called directly with a null browser, then the pending task runs; the test expects neither to
    // crash.
    PromptHandler::SetDSFOnMainThread(nullptr, 2.0f);
    CefEngineThreads::RunPendingTasks(TID_UI);
}

TEST_F(PromptHandlerTest, HandlerSetAnswersPromptsThroughTheRouter) {
    client::test_runner::MessageHandlerSet handlers;
    client::test_runner::CreateMessageHandlers(handlers);
    // The prompt handler and one handler per test page.
    EXPECT_EQ(handlers.size(), 9u);
    EXPECT_EQ(handlers.count(nullptr), 0u);

    // The reply sink collects replies in a vector instead of sending them to a renderer.
    CefRefPtr<CefMessageRouterBrowserSide> router =
        CefMessageRouterBrowserSide::Create(CefMessageRouterConfig());
    std::vector<CefMessageRouterReply> replies;
    router->SetReplySink([&replies](const CefMessageRouterReply& reply) { replies.push_back(reply); });
    // Each handler is appended after those already added (first is false), and every add must
    // succeed.
    for (auto* handler : handlers) EXPECT_TRUE(router->AddHandler(handler, false));

    CefRefPtr<CefFrame> frame = browser_->GetMainFrame();
    // A taken query returns nonzero, and the reply carries the page's request id 7.
    EXPECT_NE(router->QueryFromPage(browser_, frame, 7, "Prompt.FPS:40", false), 0);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(replies[0].success);
    EXPECT_EQ(replies[0].request_id, 7);
    EXPECT_EQ(FrameRate(), 40);

    // A request no handler takes gets the router's own failure.
    EXPECT_EQ(router->QueryFromPage(browser_, frame, 8, "Prompt.FPS", false), 0);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_FALSE(replies[1].success);

    // The set holds raw handlers. Each is removed from the router before it is deleted, so the
    // router keeps no pointer to a deleted handler.
    for (auto* handler : handlers) {
        router->RemoveHandler(handler);
        delete handler;
    }
}

}  // namespace
