// The engine stand-in with real threads: loads started from several threads at
// once run on the one IO thread and each gets its own whole answer; a handler
// that decides on another thread is resumed on the IO thread.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ScriptedHandler.h"
#include "platform/engine/CefResourceLoad.h"
#include "platform/engine/CefTask.h"
#include "support/BodyHandler.h"

namespace {

// Answers every request with its own URL, in Open, on the IO thread only.
class EchoHandler : public test_resource::BodyHandler {
public:
    explicit EchoHandler(std::atomic<int>* offIO) : offIO_(offIO) {}
    bool Open(CefRefPtr<CefRequest> request, bool& handle_request, CefRefPtr<CefCallback>) override {
        check();
        handle_request = true;
        body_ = request->GetURL().ToString();
        return true;
    }
    void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& length, CefString& redirect) override {
        check();
        BodyHandler::GetResponseHeaders(response, length, redirect);
    }
    bool Read(void* out, int room, int& bytes_read, CefRefPtr<CefResourceReadCallback> callback) override {
        check();
        return BodyHandler::Read(out, room, bytes_read, callback);
    }

private:
    void check() {
        if (!CefCurrentlyOn(TID_IO)) offIO_->fetch_add(1);
    }
    std::atomic<int>* offIO_;
    IMPLEMENT_REFCOUNTING(EchoHandler);
};

class CefResourceLoadThreads : public ::testing::Test {
protected:
    void SetUp() override {
        CefEngineThreads::DropPendingTasks();
        CefEngineThreads::StartThreads();
    }
    void TearDown() override {
        CefEngineThreads::StopThreads();
        CefClearSchemeHandlerFactories();
    }
};

}  // namespace

TEST_F(CefResourceLoadThreads, ConcurrentLoadsEachGetTheirOwnAnswer) {
    std::atomic<int> offIO{0};
    CefRegisterSchemeHandlerFactory("https", "echo.test", new test_resource::PerRequestFactory([&offIO] {
                                        return new EchoHandler(&offIO);
                                    }));
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([t, &wrong] {
            for (int i = 0; i < 40; ++i) {
                const std::string url = "https://echo.test/" + std::to_string(t) + "/" + std::to_string(i);
                CefRefPtr<CefRequest> request = CefRequest::Create();
                request->SetURL(url);
                CefResourceLoad::Options options;
                options.bufferSize = 7;
                const CefLoadResult result = CefResourceLoad::Start(request, options)->Wait(10000);
                if (result.outcome != CefLoadResult::kComplete || result.body != url) wrong.fetch_add(1);
            }
        });
    }
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(offIO.load(), 0);
}

TEST_F(CefResourceLoadThreads, DecisionOnAnotherThreadResumesOnIO) {
    auto journal = std::make_shared<Journal>();
    HandlerScript script;
    script.open = HandlerScript::kLater;
    script.body = "decided elsewhere";
    CefRefPtr<ScriptedFactory> factory(new ScriptedFactory(script, journal));
    CefRegisterSchemeHandlerFactory("https", "later.test", factory);

    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL("https://later.test/");
    CefRefPtr<CefResourceLoad> load = CefResourceLoad::Start(request);
    // Fetch the callback Open handed out; the handler's fields belong to the IO
    // thread, and the load's first step runs there before this task.
    CefRefPtr<CefCallback> callback;
    std::atomic<bool> fetched{false};
    CefPostTask(TID_IO, CefCreateClosureTask([&] {
                    if (factory->last) callback = factory->last->openCallback;
                    fetched = true;
                }));
    while (!fetched) std::this_thread::yield();
    ASSERT_TRUE(callback);
    std::thread([callback] { callback->Continue(); }).join();
    const CefLoadResult result = load->Wait(10000);
    EXPECT_EQ(result.outcome, CefLoadResult::kComplete);
    EXPECT_EQ(result.body, "decided elsewhere");
    EXPECT_TRUE(journal->allOnIO);
    CefPostTask(TID_IO, CefCreateClosureTask([factory] { factory->last = nullptr; }));
}
