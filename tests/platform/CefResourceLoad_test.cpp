// The engine stand-in's loading of one request, step by step in deterministic
// mode: the order of the handler's calls on the IO thread, each way Open can
// decide, the older ProcessRequest and ReadResponse paths, reads answered later,
// skips, redirects, failures and cancellation, and that the handler is freed
// once the load has ended.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ScriptedHandler.h"
#include "platform/engine/CefResourceLoad.h"
#include "platform/engine/CefTask.h"
#include "support/IdentifiedBrowser.h"

namespace {

using Calls = std::vector<std::string>;

// Loads here are stepped by hand: nothing runs until a test runs the IO queue or calls Run, and
// every handler the test's factory makes writes into the one shared journal.
class CefResourceLoadTest : public ::testing::Test {
protected:
    // Queued tasks from an earlier test are discarded so they cannot run in this one, and each
    // test starts with an empty journal.
    void SetUp() override {
        CefEngineThreads::DropPendingTasks();
        journal = std::make_shared<Journal>();
    }
    // The test's hold on the last handler goes first, then the factories, then any task still
    // queued, so nothing from this test reaches the next.
    void TearDown() override {
        if (factory) factory->last = nullptr;
        CefClearSchemeHandlerFactories();
        CefEngineThreads::DropPendingTasks();
    }

    // Each call makes a fresh factory for the same scheme and host; tests that call it again rely
    // on the newest one answering, and all of them share one journal.
    void serve(const HandlerScript& script) {
        factory = new ScriptedFactory(script, journal);
        CefRegisterSchemeHandlerFactory("https", "load.test", factory);
    }

    static CefRefPtr<CefRequest> request(const std::string& url = "https://load.test/file") {
        CefRefPtr<CefRequest> made = CefRequest::Create();
        made->SetURL(url);
        return made;
    }

    static CefResourceLoad::Options buffer(int size) {
        CefResourceLoad::Options options;
        options.bufferSize = size;
        return options;
    }

    // The journal once the test has dropped its own hold on the handler.
    Calls finalCalls() {
        // The factory keeps the last handler it made; until that reference is dropped the handler
        // cannot be freed, and "~" would be missing from the journal.
        factory->last = nullptr;
        return journal->all();
    }

    std::shared_ptr<Journal> journal;
    // Kept after serve so a test can reach the handler a load is using through factory->last.
    CefRefPtr<ScriptedFactory> factory;
};

}  // namespace

TEST_F(CefResourceLoadTest, AnswerReadInPiecesOfTheBufferSizeThenHandlerFreed) {
    HandlerScript script;
    script.body = "0123456789";
    script.mimeType = "text/css";
    serve(script);

    // Ten bytes through a 4-byte buffer give reads of 4, 4 and 2 bytes, then a fourth read
    // returning false with 0 bytes ends the body; result.reads holds these as (returned, bytes)
    // pairs.
    CefRefPtr<CefResourceLoad> load = CefResourceLoad::Start(request(), buffer(4));
    EXPECT_FALSE(load->IsDone());  // nothing runs until the IO queue is stepped
    EXPECT_TRUE(journal->all().empty());
    // Each step of the load posts the next one to the IO queue, so the queue is run until a pass
    // runs nothing.
    while (CefEngineThreads::RunPendingTasks(TID_IO) > 0) {
    }
    const CefLoadResult result = load->Result();

    EXPECT_EQ(result.outcome, CefLoadResult::kComplete);
    EXPECT_EQ(result.body, "0123456789");
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.mimeType, "text/css");
    EXPECT_EQ(result.responseLength, 10);
    ASSERT_EQ(result.headers.size(), 1u);
    EXPECT_EQ(result.headers.begin()->second.ToString(), "yes");
    EXPECT_EQ(result.reads, (std::vector<std::pair<bool, int>>{{true, 4}, {true, 4}, {true, 2}, {false, 0}}));
    EXPECT_FALSE(result.handlerCancelled);
    EXPECT_EQ(finalCalls(),
              (Calls{"Create https", "Open", "GetResponseHeaders", "Read", "Read", "Read", "Read", "~"}));
    EXPECT_TRUE(journal->allOnIO);
}

// The factory is told the browser and frame a load names (a page's request),
// and none for a load without them.
TEST_F(CefResourceLoadTest, TheFactoryIsGivenTheBrowserTheRequestComesFrom) {
    HandlerScript script;
    script.body = "0123456789";
    serve(script);
    CefResourceLoad::Options page;
    page.browser = new IdentifiedBrowser(7);
    page.frame = new IdentifiedFrame(70);
    // The factory's Create entry names the browser and frame only when the load's options carry
    // them.
    const std::pair<CefResourceLoad::Options, std::string> cases[] = {
        {page, "Create https by browser 7 frame 70"}, {CefResourceLoad::Options(), "Create https"}};
    for (const auto& c : cases) {
        // Clearing per case makes front() this load's Create entry; finalCalls then frees that
        // load's handler before the next case.
        journal->calls.clear();
        // Run hands back the finished result without the test stepping the IO queue.
        EXPECT_EQ(CefResourceLoad::Run(request(), c.first).outcome, CefLoadResult::kComplete);
        const Calls calls = finalCalls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front(), c.second);
    }
}

// A load that moves the body through asks the handler for its whole body in
// place of the reads (not when it starts inside the body) and gives the body
// to onEnd alone; a handler that keeps its body is read as before.
TEST_F(CefResourceLoadTest, ABodyMovedThroughGoesFromTheHandlerToOnEndAlone) {
    // handOverBody is what the load asks for, handsOver whether the scripted handler agrees to
    // TakeBody, and skipBytes where in the body the load starts.
    struct Case {
        bool handOverBody;
        bool handsOver;
        int64_t skipBytes;
        Calls reading;  // the handler's calls between its headers and its end
        std::string body;
    };
    // With 10 bytes and a 4-byte buffer: a refused TakeBody falls back to reads of 4, 4, 2 and an
    // ending read; skipping 2 never asks for TakeBody, and the 8 bytes left take reads of 4, 4 and
    // an ending read.
    const Case cases[] = {
        {true, true, 0, {"TakeBody"}, "0123456789"},
        {true, false, 0, {"TakeBody", "Read", "Read", "Read", "Read"}, "0123456789"},
        {true, true, 2, {"Skip", "Skip", "Read", "Read", "Read"}, "23456789"},
        {false, true, 0, {"Read", "Read", "Read", "Read"}, "0123456789"},
    };
    for (const Case& c : cases) {
        HandlerScript script;
        script.body = "0123456789";
        script.skips = true;
        script.handsOver = c.handsOver;
        serve(script);
        journal->calls.clear();
        CefResourceLoad::Options options = buffer(4);
        options.handOverBody = c.handOverBody;
        options.skipBytes = c.skipBytes;
        // The sentinel shows whether onEnd ran at all.
        std::string ended = "onEnd not called";
        options.onEnd = [&ended](CefLoadResult& result) { ended = result.body; };
        const CefLoadResult result = CefResourceLoad::Run(request(), options);
        EXPECT_EQ(result.outcome, CefLoadResult::kComplete);
        EXPECT_EQ(ended, c.body);
        // When the body is moved through, only onEnd's result carries it; the result Run returns
        // has an empty body.
        EXPECT_EQ(result.body, c.handOverBody ? "" : c.body);
        Calls calls = {"Create https", "Open", "GetResponseHeaders"};
        calls.insert(calls.end(), c.reading.begin(), c.reading.end());
        calls.push_back("~");
        EXPECT_EQ(finalCalls(), calls) << c.handOverBody << c.handsOver << c.skipBytes;
    }
}

TEST_F(CefResourceLoadTest, OpenRefusedCancelsWithoutHeaders) {
    HandlerScript script;
    script.open = HandlerScript::kRefuse;
    serve(script);
    // A refused Open gets Cancel straight away, with no GetResponseHeaders and no Read.
    const CefLoadResult result = CefResourceLoad::Run(request());
    EXPECT_EQ(result.outcome, CefLoadResult::kCanceled);
    EXPECT_TRUE(result.handlerCancelled);
    EXPECT_EQ(finalCalls(), (Calls{"Create https", "Open", "Cancel", "~"}));
}

TEST_F(CefResourceLoadTest, OpenDecidedLaterThroughItsCallback) {
    HandlerScript script;
    script.open = HandlerScript::kLater;
    script.body = "later";
    serve(script);

    CefRefPtr<CefResourceLoad> load = CefResourceLoad::Start(request());
    // One step runs Open, which keeps its callback without deciding, so the load stays pending.
    CefEngineThreads::RunPendingTasks(TID_IO);
    EXPECT_EQ(load->Result().outcome, CefLoadResult::kPending);
    CefRefPtr<CefCallback> callback = factory->last->openCallback;
    ASSERT_TRUE(callback);
    callback->Continue();
    callback->Cancel();  // a second answer does not count
    CefEngineThreads::RunPendingTasks(TID_IO);
    EXPECT_EQ(load->Result().outcome, CefLoadResult::kComplete);
    EXPECT_EQ(load->Result().body, "later");

    // Cancelled through the callback.
    callback = nullptr;
    // With the test's copy gone, the handler's own reference to its callback must also go before
    // the handler can be freed and its "~" checked.
    factory->last->openCallback = nullptr;
    EXPECT_EQ(finalCalls().back(), "~");
    journal->calls.clear();
    load = CefResourceLoad::Start(request());
    CefEngineThreads::RunPendingTasks(TID_IO);
    factory->last->openCallback->Cancel();
    CefEngineThreads::RunPendingTasks(TID_IO);
    EXPECT_EQ(load->Result().outcome, CefLoadResult::kCanceled);
    factory->last->openCallback = nullptr;
    EXPECT_EQ(finalCalls(), (Calls{"Create https", "Open", "Cancel", "~"}));
}

TEST_F(CefResourceLoadTest, OlderPathsProcessRequestAndReadResponse) {
    HandlerScript script;
    script.open = HandlerScript::kLegacy;
    // kLegacy makes Open hand off to ProcessRequest, and readResponse makes the handler serve its
    // body through ReadResponse.
    script.readResponse = true;
    script.body = "abcdef";
    serve(script);
    CefLoadResult result = CefResourceLoad::Run(request(), buffer(4));
    EXPECT_EQ(result.outcome, CefLoadResult::kComplete);
    EXPECT_EQ(result.body, "abcdef");
    // After one Read, the rest are ReadResponse calls: 6 bytes through a 4-byte buffer take 4,
    // then 2, then an ending call.
    EXPECT_EQ(finalCalls(), (Calls{"Create https", "Open", "ProcessRequest", "GetResponseHeaders", "Read",
                                   "ReadResponse", "ReadResponse", "ReadResponse", "~"}));

    journal->calls.clear();
    // A refusal from ProcessRequest ends the load like a refused Open, with Cancel and no headers.
    script.open = HandlerScript::kLegacyRefuse;
    serve(script);
    result = CefResourceLoad::Run(request());
    EXPECT_EQ(result.outcome, CefLoadResult::kCanceled);
    EXPECT_EQ(finalCalls(), (Calls{"Create https", "Open", "ProcessRequest", "Cancel", "~"}));
}

TEST_F(CefResourceLoadTest, ReadsAnsweredLaterFillTheEnginesBuffer) {
    HandlerScript script;
    script.readLater = true;
    script.body = "0123456";
    serve(script);
    CefRefPtr<CefResourceLoad> load = CefResourceLoad::Start(request(), buffer(3));
    CefEngineThreads::RunPendingTasks(TID_IO);
    int deliveries = 0;
    // The cap of ten stops the loop if the load never finishes; the assertion shows that each
    // round leaves a read waiting for its answer.
    while (!load->IsDone() && deliveries < 10) {
        ASSERT_TRUE(factory->last->readCallback) << "the load waits for a read";
        factory->last->deliver();
        ++deliveries;
        CefEngineThreads::RunPendingTasks(TID_IO);
    }
    const CefLoadResult result = load->Result();
    EXPECT_EQ(result.outcome, CefLoadResult::kComplete);
    EXPECT_EQ(result.body, "0123456");
    EXPECT_EQ(deliveries, 3);  // 3 + 3 + 1 bytes; then a plain read ends the body
}

TEST_F(CefResourceLoadTest, FailuresRedirectsSkipsAndMissingHandlers) {
    HandlerScript failing;
    failing.readError = ERR_FILE_NOT_FOUND;
    serve(failing);
    CefLoadResult result = CefResourceLoad::Run(request());
    EXPECT_EQ(result.outcome, CefLoadResult::kFailed);
    EXPECT_EQ(result.error, ERR_FILE_NOT_FOUND);

    // A handler that claims more bytes than the buffer holds fails the load.
    HandlerScript oversized;
    oversized.oversizedRead = 65;
    serve(oversized);
    // 65 claimed bytes against a 64-byte buffer: the load fails and keeps none of the body.
    result = CefResourceLoad::Run(request(), buffer(64));
    EXPECT_EQ(result.outcome, CefLoadResult::kFailed);
    EXPECT_TRUE(result.body.empty());

    HandlerScript redirecting;
    redirecting.redirect = "https://load.test/elsewhere";
    redirecting.body = "never read";
    serve(redirecting);
    journal->calls.clear();
    // The redirect ends the load at the headers, so no Read is ever made.
    result = CefResourceLoad::Run(request());
    EXPECT_EQ(result.outcome, CefLoadResult::kRedirect);
    EXPECT_EQ(result.redirectUrl, "https://load.test/elsewhere");
    EXPECT_EQ(finalCalls(), (Calls{"Create https", "Open", "GetResponseHeaders", "~"}));

    HandlerScript skipping;
    skipping.skips = true;
    skipping.body = "0123456789";
    serve(skipping);
    CefResourceLoad::Options options;
    options.skipBytes = 3;
    result = CefResourceLoad::Run(request(), options);
    EXPECT_EQ(result.outcome, CefLoadResult::kComplete);
    EXPECT_EQ(result.body, "3456789");

    // Skip not implemented: a load that starts inside the body fails.
    HandlerScript noSkip;
    noSkip.body = "0123";
    serve(noSkip);
    // The same options, still starting 3 bytes in, meet a handler that cannot skip, so the load
    // fails.
    result = CefResourceLoad::Run(request(), options);
    EXPECT_EQ(result.outcome, CefLoadResult::kFailed);

    // A host with no registered factory and a string that does not parse as a URL both end as
    // kNoHandler.
    EXPECT_EQ(CefResourceLoad::Run(request("https://unknown.test/")).outcome, CefLoadResult::kNoHandler);
    EXPECT_EQ(CefResourceLoad::Run(request("not a url")).outcome, CefLoadResult::kNoHandler);
}

TEST_F(CefResourceLoadTest, CancelWhileWaitingEndsTheLoadAndIgnoresLateAnswers) {
    HandlerScript script;
    script.open = HandlerScript::kLater;
    script.body = "x";
    serve(script);
    CefRefPtr<CefResourceLoad> load = CefResourceLoad::Start(request());
    CefEngineThreads::RunPendingTasks(TID_IO);
    // Moving the callback out of the handler leaves the test the only holder, so it can still
    // answer after the load is cancelled.
    CefRefPtr<CefCallback> late = factory->last->openCallback;
    factory->last->openCallback = nullptr;
    load->Cancel();
    // The repeated Cancel is not passed on: the journal below holds a single Cancel.
    load->Cancel();
    CefEngineThreads::RunPendingTasks(TID_IO);
    EXPECT_EQ(load->Result().outcome, CefLoadResult::kCanceled);
    // An answer that arrives after the load has ended leaves the cancelled result as it was.
    late->Continue();
    CefEngineThreads::RunPendingTasks(TID_IO);
    EXPECT_EQ(load->Result().outcome, CefLoadResult::kCanceled);
    late = nullptr;
    EXPECT_EQ(finalCalls(), (Calls{"Create https", "Open", "Cancel", "~"}));
}
