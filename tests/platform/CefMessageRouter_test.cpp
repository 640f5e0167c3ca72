/*
 * Tests the browser-side message router: page queries are offered to handlers in order until one
 * accepts, and the accepting handler's callback answers once or, for persistent queries, until a
 * failure. Queries end when the page cancels them, the frame navigates, the browser closes, its
 * render process ends or the handler is removed. Queries also arrive as renderer process messages.
 * The fixture turns every reply into one string in `replies`, and `PrefixHandler` writes each
 * offer and cancel into a shared `log`, so each test checks the order of events by comparing the
 * two lists.
 */
#include "platform/engine/CefMessageRouter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/CefProcessMessage.h"
#include "platform/engine/CefValues.h"
#include "support/IdentifiedBrowser.h"

namespace {

// Accepts requests that begin with its prefix; keeps their callbacks and
// writes what it saw into a shared log.
class PrefixHandler : public CefMessageRouterBrowserSide::Handler {
public:
    // `log_` is a reference, so the log must outlive the handler; both the fixture and the thread
    // test declare the log before any handler.
    PrefixHandler(std::string name, std::string prefix, std::vector<std::string>& log)
        : name_(std::move(name)), prefix_(std::move(prefix)), log_(log) {}

    bool OnQuery(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int64_t query_id, const CefString& request,
                 bool persistent, CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) override {
        log_.push_back(name_ + " offered " + request.ToString());
        // With an empty prefix every request is accepted, and a request shorter than the prefix
        // fails the compare and is declined.
        if (request.ToString().compare(0, prefix_.size(), prefix_) != 0) return false;
        // The callback and the router's id are kept so a test can answer later and match the id
        // against cancel lines.
        callbacks.push_back(callback);
        ids.push_back(query_id);
        (void)persistent;
        // Answering before returning true lets a test check that an answer given inside `OnQuery`
        // counts.
        if (answerAtOnce) callback->Success("now:" + request.ToString());
        return true;
    }
    // The logged id is the one the router passed in, which need not be the page's request number,
    // so tests compare it with `ids`.
    void OnQueryCanceled(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int64_t query_id) override {
        log_.push_back(name_ + " canceled " + std::to_string(query_id));
    }

    std::vector<CefRefPtr<CefMessageRouterBrowserSide::Callback>> callbacks;
    std::vector<int64_t> ids;
    bool answerAtOnce = false;

private:
    const std::string name_;
    const std::string prefix_;
    std::vector<std::string>& log_;
};

struct CefMessageRouterTest : public ::testing::Test {
    void SetUp() override {
        router = CefMessageRouterBrowserSide::Create(CefMessageRouterConfig());
        // Each reply becomes one line: request 9 answered "hi" gives "9 ok hi", and an unhandled
        // request 2 gives "2 fail -1 Unhandled query".
        router->SetReplySink([this](const CefMessageRouterReply& reply) {
            replies.push_back(std::to_string(reply.request_id) +
                              (reply.success ? " ok " + reply.response.ToString()
                                             : " fail " + std::to_string(reply.error_code) + " " +
                                                   reply.error_message.ToString()));
        });
    }

    CefRefPtr<CefMessageRouterBrowserSide> router;
    // Browser 1 with frame 10 is the default pair; tests make browser 2 and frame 11 to tell
    // queries apart.
    CefRefPtr<CefBrowser> browser = new IdentifiedBrowser(1);
    CefRefPtr<CefFrame> frame = new IdentifiedFrame(10);
    std::vector<std::string> log;
    std::vector<std::string> replies;
};

TEST_F(CefMessageRouterTest, OffersQueriesInHandlerOrderAndFirstGoesInFront) {
    PrefixHandler a("a", "A", log), b("b", "B", log), front("front", "F", log);
    ASSERT_TRUE(router->AddHandler(&a, false));
    ASSERT_TRUE(router->AddHandler(&b, false));
    // Adding with true puts `front` ahead of `a` and `b`, which keep the order they were added in.
    ASSERT_TRUE(router->AddHandler(&front, true));
    EXPECT_FALSE(router->AddHandler(&a, false));  // once only

    // A nonzero return means a handler accepted; "Bx" is declined by `front` and `a` and taken by
    // `b`.
    EXPECT_NE(0, router->QueryFromPage(browser, frame, 1, "Bx", false));
    EXPECT_EQ((std::vector<std::string>{"front offered Bx", "a offered Bx", "b offered Bx"}), log);
    ASSERT_EQ(1u, b.callbacks.size());
    EXPECT_EQ(1, router->GetPendingCount(browser, &b));

    // Nobody takes it: the router's own failure reaches the page.
    log.clear();
    // A return of zero means no handler accepted, yet all three were offered, as the three log
    // lines show.
    EXPECT_EQ(0, router->QueryFromPage(browser, frame, 2, "zzz", false));
    EXPECT_EQ(3u, log.size());
    EXPECT_EQ((std::vector<std::string>{"2 fail -1 Unhandled query"}), replies);
}

TEST_F(CefMessageRouterTest, NonPersistentQueriesAnswerOnceAndPersistentOnesUntilFailure) {
    PrefixHandler a("a", "", log);
    router->AddHandler(&a, false);
    router->QueryFromPage(browser, frame, 1, "one", false);
    router->QueryFromPage(browser, frame, 2, "two", true);
    ASSERT_EQ(2u, a.callbacks.size());

    a.callbacks[0]->Success("first");
    a.callbacks[0]->Success("second");   // ignored
    a.callbacks[0]->Failure(5, "late");  // ignored
    a.callbacks[1]->Success("p1");
    a.callbacks[1]->Success("p2");
    // The non-persistent query ended with its first success, so only the persistent one is still
    // pending.
    EXPECT_EQ(1, router->GetPendingCount(nullptr, nullptr));
    a.callbacks[1]->Failure(7, "done");
    a.callbacks[1]->Success("after");  // ignored
    EXPECT_EQ((std::vector<std::string>{"1 ok first", "2 ok p1", "2 ok p2", "2 fail 7 done"}), replies);
    EXPECT_EQ(0, router->GetPendingCount(nullptr, nullptr));
    // Queries that finish by answering produce no cancel line.
    EXPECT_EQ(log.end(), std::find_if(log.begin(), log.end(), [](const std::string& line) {
                  return line.find("canceled") != std::string::npos;
              }));  // answered queries are not cancelled

    // An answer given inside OnQuery counts, and only once.
    a.answerAtOnce = true;
    router->QueryFromPage(browser, frame, 3, "three", false);
    a.callbacks.back()->Success("again");
    EXPECT_EQ("3 ok now:three", replies.back());
    // Four earlier replies plus "now:three"; the later "again" adds nothing.
    EXPECT_EQ(5u, replies.size());
}

TEST_F(CefMessageRouterTest, CancelsReachTheAcceptingHandlerAndSilenceItsCallback) {
    PrefixHandler a("a", "", log);
    router->AddHandler(&a, false);
    CefRefPtr<CefBrowser> other = new IdentifiedBrowser(2);
    CefRefPtr<CefFrame> subframe = new IdentifiedFrame(11);
    router->QueryFromPage(browser, frame, 1, "q1", true);
    router->QueryFromPage(browser, subframe, 2, "q2", false);
    router->QueryFromPage(other, frame, 3, "q3", false);
    router->QueryFromPage(browser, frame, 4, "q4", false);
    log.clear();

    router->CancelFromPage(browser, frame, 1);  // the page cancels one
    // A page cancel reaches the handler that accepted query 1.
    EXPECT_EQ((std::vector<std::string>{"a canceled " + std::to_string(a.ids[0])}), log);
    a.callbacks[0]->Success("too late");
    // A callback whose query was cancelled sends no reply.
    EXPECT_TRUE(replies.empty());

    // Only q2 lives on `subframe`, so one cancel line is added, and q3 and q4 stay pending.
    router->OnBeforeBrowse(browser, subframe);  // a navigation cancels that frame's queries only
    EXPECT_EQ(2u, log.size());
    EXPECT_EQ(2, router->GetPendingCount(nullptr, nullptr));

    // Closing browser 1 cancels q4; q3 belongs to browser 2 and survives until its render process
    // ends.
    router->OnBeforeClose(browser);  // the browser's last query goes; the other browser's stays
    EXPECT_EQ(3u, log.size());
    EXPECT_EQ(1, router->GetPendingCount(other, nullptr));
    router->OnRenderProcessTerminated(other);
    EXPECT_EQ(0, router->GetPendingCount(nullptr, nullptr));

    // Removing a handler cancels its open queries.
    router->QueryFromPage(browser, frame, 5, "q5", true);
    EXPECT_TRUE(router->RemoveHandler(&a));
    EXPECT_EQ("a canceled " + std::to_string(a.ids.back()), log.back());
    EXPECT_FALSE(router->RemoveHandler(&a));
    // With no handler left, the query is unhandled and returns zero.
    EXPECT_EQ(0, router->QueryFromPage(browser, frame, 6, "q6", false));  // nobody left
}

TEST_F(CefMessageRouterTest, ProcessMessagesCarryQueriesAndCancels) {
    PrefixHandler a("a", "", log);
    router->AddHandler(&a, false);
    CefRefPtr<CefProcessMessage> query = CefProcessMessage::Create("cefQuery");
    // Argument 0 becomes the reply's request id, so 9 comes back as "9 ok hi".
    query->GetArgumentList()->SetInt(0, 9);
    query->GetArgumentList()->SetString(1, "hello");
    query->GetArgumentList()->SetBool(2, true);
    EXPECT_TRUE(router->OnProcessMessageReceived(browser, frame, PID_RENDERER, query));
    ASSERT_EQ(1u, a.callbacks.size());
    a.callbacks[0]->Success("hi");
    EXPECT_EQ("9 ok hi", replies.back());

    CefRefPtr<CefProcessMessage> cancel = CefProcessMessage::Create("cefQueryCancel");
    // The test expects a cancel carrying -1 to leave no query pending for this browser and frame.
    cancel->GetArgumentList()->SetInt(0, -1);
    EXPECT_TRUE(router->OnProcessMessageReceived(browser, frame, PID_RENDERER, cancel));
    EXPECT_EQ(0, router->GetPendingCount(nullptr, nullptr));

    // Malformed query messages are consumed without reaching a handler.
    CefRefPtr<CefProcessMessage> malformed = CefProcessMessage::Create("cefQuery");
    malformed->GetArgumentList()->SetString(0, "not an id");
    // A non-integer id is consumed (true) but reaches no handler, so the callback count stays at
    // one.
    EXPECT_TRUE(router->OnProcessMessageReceived(browser, frame, PID_RENDERER, malformed));
    EXPECT_EQ(1u, a.callbacks.size());
    // A message with any other name is left to other code (false).
    EXPECT_FALSE(
        router->OnProcessMessageReceived(browser, frame, PID_RENDERER, CefProcessMessage::Create("other")));
}

// A handler removed on another thread while it is still deciding on a query
// is never called again once RemoveHandler has returned, even if it accepts.
TEST(CefMessageRouterThreads, AHandlerRemovedDuringItsOfferIsNotCalledAfterwards) {
    CefRefPtr<CefMessageRouterBrowserSide> router =
        CefMessageRouterBrowserSide::Create(CefMessageRouterConfig());
    std::vector<std::string> log;
    struct RemovedWhileOffered : PrefixHandler {
        RemovedWhileOffered(CefRefPtr<CefMessageRouterBrowserSide> r, std::vector<std::string>& log)
            : PrefixHandler("a", "", log), router(r) {}
        bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64_t query_id,
                     const CefString& request, bool persistent,
                     CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) override {
            // The removal runs on another thread and is joined while this `OnQuery` is still
            // running, so `RemoveHandler` must return without waiting for the offer to finish, or
            // the join would never end.
            std::thread([this] { removed = router->RemoveHandler(this); }).join();
            // The handler then accepts the query even though it has already been removed.
            return PrefixHandler::OnQuery(browser, frame, query_id, request, persistent, callback);
        }
        CefRefPtr<CefMessageRouterBrowserSide> router;
        bool removed = false;
    };
    auto handler = std::make_unique<RemovedWhileOffered>(router, log);
    router->AddHandler(handler.get(), false);
    CefRefPtr<CefBrowser> browser = new IdentifiedBrowser(1);
    router->QueryFromPage(browser, new IdentifiedFrame(10), 1, "q", true);
    ASSERT_TRUE(handler->removed);
    // The acceptance after removal left no pending query tied to this handler.
    EXPECT_EQ(0, router->GetPendingCount(nullptr, handler.get()));
    CefRefPtr<CefMessageRouterBrowserSide::Callback> callback = handler->callbacks.at(0);
    handler.reset();  // its owner lets it go once it is removed
    // The handler is freed by now, so closing the browser must not call its `OnQueryCanceled`; the
    // log shows only the offer.
    router->OnBeforeClose(browser);
    callback->Success("late");  // the query is over: nothing happens
    EXPECT_EQ((std::vector<std::string>{"a offered q"}), log);
}

}  // namespace
