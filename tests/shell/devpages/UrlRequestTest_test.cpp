/*
 * Tests the message handler that fetches the URL named in a page query and answers the query with
 * the body or a network error. SetUp builds the handler set fresh and installs a responder on
 * CefURLRequest that records each request as "METHOD URL" in seen and chooses the answer by URL.
 * Fetch sends a query through the single handler and returns the callback that records its
 * answers. Answers arrive only once the UI thread's pending tasks run, so tests look at the
 * callback both before and after RunPendingTasks. TearDown releases the handlers before it runs
 * the remaining UI tasks and then clears the responder and the thread binding.
 */
#include "shell/devpages/UrlRequestTest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "HandlerTestSupport.h"
#include "platform/engine/CefURLRequest.h"

namespace {

using namespace devpages_test;

// The only page whose queries the handler takes; a query from another page, such as the binding
// page, is declined.
const char kUrlRequestPage[] = "http://tests/urlrequest";

// A frame whose URL requests cannot be made.
class NoRequestFrame : public FakeFrame {
public:
    using FakeFrame::FakeFrame;
    // Returning null from CreateURLRequest lets the last test check that a request that could not
    // be created still answers its query, with ERR_FAILED.
    CefRefPtr<CefURLRequest> CreateURLRequest(CefRefPtr<CefRequest>,
                                              CefRefPtr<CefURLRequestClient>) override {
        return nullptr;
    }
};

class UrlRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Dropping leftover tasks first keeps tasks queued by an earlier test from running in this
        // one, and binding makes this thread count as the UI thread.
        CefEngineThreads::DropPendingTasks();
        CefEngineThreads::BindCurrentThread(TID_UI);
        handlers.reset(new HandlerSet);
        client::urlrequest_test::CreateMessageHandlers(handlers->set);
        // The responder answers every URL and returns true: a 404 with a body, a name-resolution
        // error, an empty body, or "body of <url>" for any other URL.
        CefURLRequest::SetResponder([this](CefRefPtr<CefRequest> request, CefURLRequestAnswer& answer) {
            seen.push_back(request->GetMethod().ToString() + " " + request->GetURL().ToString());
            const std::string url = request->GetURL();
            if (url == "http://host/missing") {
                answer.status = 404;
                answer.body = "not here";
            } else if (url == "http://nowhere/") {
                answer.error = ERR_NAME_NOT_RESOLVED;
            } else if (url == "http://host/empty") {
                answer.body = "";
            } else {
                answer.body = "body of " + url;
            }
            return true;
        });
    }
    void TearDown() override {
        handlers.reset();
        CefEngineThreads::RunPendingTasks(TID_UI);
        CefURLRequest::SetResponder(nullptr);
        CefEngineThreads::UnbindCurrentThread();
        CefEngineThreads::DropPendingTasks();
    }

    // Sends the query with browser id 1, query id 1 and persistent false; the EXPECT fails if the
    // handler does not claim the query.
    CefRefPtr<RecordingCallback> Fetch(const std::string& request) {
        CefRefPtr<RecordingCallback> callback = new RecordingCallback;
        EXPECT_TRUE(handlers->only().OnQuery(new FakeBrowser(1), new FakeFrame(kUrlRequestPage), 1, request, false,
                                             callback.get()))
            << request;
        return callback;
    }
    // Gives "ok <response>" for a success and "<code> <message>" for a failure, or the answer
    // count when there is not exactly one answer; for example, a name error becomes "-105
    // ERR_NAME_NOT_RESOLVED".
    static std::string Only(CefRefPtr<RecordingCallback> callback) {
        if (callback->answers.size() != 1) return "answers: " + std::to_string(callback->answers.size());
        const Answer& a = callback->answers[0];
        return a.success ? "ok " + a.response : std::to_string(a.code) + " " + a.message;
    }

    // Held by unique_ptr so that a test can destroy the handlers partway through and see what
    // happens to a pending query.
    std::unique_ptr<HandlerSet> handlers;
    std::vector<std::string> seen;
};

TEST_F(UrlRequestTest, BodyOrNetworkErrorAnswersTheQuery) {
    const struct {
        const char* url;
        const char* answer;
    } cases[] = {
        {"http://host/page", "ok body of http://host/page"},
        {"http://host/missing", "ok not here"},  // any HTTP status is a success
        {"http://host/empty", "ok "},
        {"http://nowhere/", "-105 ERR_NAME_NOT_RESOLVED"},
    };
    for (const auto& c : cases) {
        CefRefPtr<RecordingCallback> callback = Fetch(std::string("URLRequestTest:") + c.url);
        // No answer before the tasks run: the fetch finishes asynchronously.
        EXPECT_TRUE(callback->answers.empty());
        CefEngineThreads::RunPendingTasks(TID_UI);
        EXPECT_EQ(Only(callback), c.answer) << c.url;
    }
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], "GET http://host/page");
}

TEST_F(UrlRequestTest, ANewerQueryAbortsThePendingOne) {
    CefRefPtr<RecordingCallback> first = Fetch("URLRequestTest:http://host/one");
    CefRefPtr<RecordingCallback> second = Fetch("URLRequestTest:http://host/two");
    // The first query is aborted during the second Fetch, before any task runs; after the tasks
    // run, Only still finds exactly one answer on it.
    EXPECT_EQ(Only(first), "-3 ERR_ABORTED");
    EXPECT_TRUE(second->answers.empty());
    CefEngineThreads::RunPendingTasks(TID_UI);
    EXPECT_EQ(Only(first), "-3 ERR_ABORTED");
    EXPECT_EQ(Only(second), "ok body of http://host/two");
}

TEST_F(UrlRequestTest, TheHandlersEndAbortsThePendingQuery) {
    CefRefPtr<RecordingCallback> pending = Fetch("URLRequestTest:http://host/one");
    // Destroying the handlers answers the pending query with ERR_ABORTED at once, and running
    // tasks afterwards adds no second answer.
    handlers.reset();
    EXPECT_EQ(Only(pending), "-3 ERR_ABORTED");
    CefEngineThreads::RunPendingTasks(TID_UI);
    EXPECT_EQ(pending->answers.size(), 1u);
}

TEST_F(UrlRequestTest, OtherTextsAndPagesAreDeclined) {
    CefRefPtr<RecordingCallback> callback = new RecordingCallback;
    CefMessageRouterBrowserSide::Handler& handler = handlers->only();
    // The prefix must be exactly "URLRequestTest:"; "URLRequest:" is declined.
    EXPECT_FALSE(handler.OnQuery(new FakeBrowser(1), new FakeFrame(kUrlRequestPage), 1, "URLRequest:http://host/",
                                 false, callback.get()));
    EXPECT_FALSE(handler.OnQuery(new FakeBrowser(1), new FakeFrame("http://tests/binding"), 1,
                                 "URLRequestTest:http://host/", false, callback.get()));
    CefEngineThreads::RunPendingTasks(TID_UI);
    EXPECT_TRUE(callback->answers.empty());
    // Declined queries never reach the responder.
    EXPECT_TRUE(seen.empty());

    // A frame that cannot make requests gets an answer all the same.
    CefRefPtr<RecordingCallback> unmade = new RecordingCallback;
    EXPECT_TRUE(handler.OnQuery(new FakeBrowser(1), new NoRequestFrame(kUrlRequestPage), 1,
                                "URLRequestTest:http://host/", false, unmade.get()));
    // ERR_FAILED arrives synchronously, with no task run.
    EXPECT_EQ(Only(unmade), "-2 ERR_FAILED");
}

}  // namespace
