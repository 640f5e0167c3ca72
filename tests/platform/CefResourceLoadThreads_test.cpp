// The engine stand-in with real threads: loads started from several threads at
// once run on the one IO thread and each gets its own whole answer; a handler
// that decides on another thread is resumed on the IO thread.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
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

namespace {

// Answers with a body of several buffers, in Open; records the threads its
// calls ran on. Its factory says whether it answers at once.
class ThreadNotingHandler : public test_resource::BodyHandler {
public:
    explicit ThreadNotingHandler(std::atomic<int>* onIO, std::atomic<int>* offIO) : onIO_(onIO), offIO_(offIO) {}
    bool Open(CefRefPtr<CefRequest>, bool& handle_request, CefRefPtr<CefCallback>) override {
        note();
        handle_request = true;
        body_ = std::string(100, 'b');
        return true;
    }
    bool Read(void* out, int room, int& bytes_read, CefRefPtr<CefResourceReadCallback> callback) override {
        note();
        return BodyHandler::Read(out, room, bytes_read, callback);
    }

private:
    void note() { (CefCurrentlyOn(TID_IO) ? onIO_ : offIO_)->fetch_add(1); }
    std::atomic<int>* onIO_;
    std::atomic<int>* offIO_;
    IMPLEMENT_REFCOUNTING(ThreadNotingHandler);
};

class AtOnceFactory : public test_resource::PerRequestFactory {
public:
    AtOnceFactory(bool atOnce, std::function<CefRefPtr<CefResourceHandler>()> make)
        : PerRequestFactory(std::move(make)), atOnce_(atOnce) {}
    bool AnswersAtOnce(CefRefPtr<CefRequest>) override { return atOnce_; }

private:
    const bool atOnce_;
};

}  // namespace

// A load runs on the thread that starts it only when both the caller asks for
// it and the factory says its handler answers at once; otherwise every step
// stays on the IO thread (a handler that may wait never runs on the caller's).
TEST_F(CefResourceLoadThreads, ALoadRunsWhereItStartsOnlyWhenItsHandlerAnswersAtOnce) {
    struct Case {
        bool hereWhenAtOnce;
        bool atOnce;
        bool runsHere;
    };
    const Case cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
    for (const Case& c : cases) {
        std::atomic<int> onIO{0};
        std::atomic<int> offIO{0};
        CefRegisterSchemeHandlerFactory("https", "here.test", new AtOnceFactory(c.atOnce, [&onIO, &offIO] {
                                            return new ThreadNotingHandler(&onIO, &offIO);
                                        }));
        CefRefPtr<CefRequest> request = CefRequest::Create();
        request->SetURL("https://here.test/");
        CefResourceLoad::Options options;
        options.bufferSize = 16;  // several reads
        options.hereWhenAtOnce = c.hereWhenAtOnce;
        const std::thread::id caller = std::this_thread::get_id();
        // Set by onEnd, which on the IO thread may run after Wait has returned.
        auto endedHere = std::make_shared<std::atomic<bool>>(false);
        options.onEnd = [endedHere, caller](const CefLoadResult&) {
            *endedHere = std::this_thread::get_id() == caller;
        };
        CefRefPtr<CefResourceLoad> load = CefResourceLoad::Start(request, options);
        EXPECT_TRUE(!c.runsHere || load->IsDone());  // within Start
        const CefLoadResult result = load->Wait(10000);
        EXPECT_EQ(result.outcome, CefLoadResult::kComplete);
        EXPECT_EQ(result.body, std::string(100, 'b'));
        EXPECT_EQ(endedHere->load(), c.runsHere);
        EXPECT_EQ(offIO.load() > 0, c.runsHere);
        EXPECT_EQ(onIO.load() > 0, !c.runsHere);
    }
}
