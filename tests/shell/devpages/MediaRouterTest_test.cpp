/*
 * Tests the media router page's message handler against a router whose sinks, routes, device
 * answers and creation failures the test controls. A browser subscribes with a persistent query;
 * the handler then adds one router observer and pushes sink, route, state and message events as
 * further successes on that query's callback. createRoute, sendMessage and terminateRoute are each
 * answered once on their own callback. Malformed requests fail with code 1 and refused ones with
 * code 2. The subscription ends when its query is cancelled or the handlers are destroyed.
 */
#include "shell/devpages/MediaRouterTest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "HandlerTestSupport.h"
#include "platform/engine/CefMediaRouter.h"

namespace {

using namespace devpages_test;

// Only this page is served; another path on the same host is declined.
const char kPage[] = "http://tests/media_router";

// Name, description and model derive from the id and the port is fixed, so SinkJson can rebuild
// the handler's text for this sink.
CefRefPtr<CefMediaSink> Sink(CefMediaSink::Kind kind, const std::string& id,
                             const std::string& ip = "10.0.0.1") {
    CefMediaSinkDeviceInfo info;
    info.ip_address = ip;
    info.port = 8009;
    info.model_name = "Model " + id;
    return CefMediaRouterStandIn::MakeSink(kind, id, "Sink " + id, "Desc " + id, CEF_MSIT_GENERIC, info);
}

// Keys appear in alphabetical order with no spaces, and the icon and port values match those Sink
// sets.
std::string SinkJson(const std::string& id, const std::string& type, const std::string& ip = "10.0.0.1") {
    return "{\"desc\":\"Desc " + id + "\",\"icon\":7,\"id\":\"" + id + "\",\"ip_address\":\"" + ip +
           "\",\"model_name\":\"Model " + id + "\",\"name\":\"Sink " + id + "\",\"port\":8009,\"type\":\"" +
           type + "\"}";
}

// SetUp clears the router's static state so no sink, route or observer leaks in from an earlier
// test. Handlers sit in a unique_ptr so a test can destroy them early and watch the subscription
// end.
class MediaRouterTest : public ::testing::Test, public DriverFixture {
protected:
    void SetUp() override {
        CefMediaRouterStandIn::Reset();
        handlers.reset(new HandlerSet);
        client::media_router_test::CreateMessageHandlers(handlers->set);
        browser = Browser(kPage);
        ASSERT_TRUE(browser);
    }
    // Handlers are destroyed before the router is reset, so their subscription ends before the
    // router state is cleared.
    void TearDown() override {
        handlers.reset();
        CefMediaRouterStandIn::Reset();
    }

    // The default id 7 differs from the subscription's id 100, so one-shot requests never share an
    // id with it.
    CefRefPtr<RecordingCallback> Send(const std::string& request, bool persistent = false,
                                      int64_t query_id = 7) {
        CefRefPtr<RecordingCallback> callback = new RecordingCallback;
        EXPECT_TRUE(Query(handlers->only(), browser, request, callback, query_id, persistent)) << request;
        return callback;
    }
    // One answer, written as "ok <text>" or "<code> <message>".
    static std::string Only(CefRefPtr<RecordingCallback> callback) {
        // A wrong answer count comes back as text, so the failed expectation shows how many
        // answers arrived.
        if (callback->answers.size() != 1) return "answers: " + std::to_string(callback->answers.size());
        const Answer& a = callback->answers[0];
        return a.success ? "ok " + a.response : std::to_string(a.code) + " " + a.message;
    }
    // Id 100 is the one the cancel test uses to end this subscription.
    CefRefPtr<RecordingCallback> Subscribe() {
        CefRefPtr<RecordingCallback> events = Send("{\"name\":\"subscribe\"}", true, 100);
        return events;
    }
    // Events arrive as successive successes on the subscription callback, so the last one is the
    // newest event.
    static std::string Last(CefRefPtr<RecordingCallback> events) {
        return events->answers.empty() ? std::string() : events->answers.back().response;
    }

    std::unique_ptr<HandlerSet> handlers;
    CefRefPtr<CefBrowser> browser;
};

// Sinks are listed sorted by id: s1 comes before s2 although they were set the other way round.
// onSinks is pushed before onRoutes.
TEST_F(MediaRouterTest, SubscribePushesTheCurrentSinksAndRoutes) {
    CefMediaRouterStandIn::SetSinks({Sink(CefMediaSink::kDial, "s2"), Sink(CefMediaSink::kCast, "s1")});
    CefRefPtr<RecordingCallback> events = Subscribe();
    ASSERT_EQ(events->answers.size(), 2u);
    EXPECT_EQ(events->answers[0].response, "{\"name\":\"onSinks\",\"payload\":{\"sinks_list\":[" +
                                               SinkJson("s1", "cast") + "," + SinkJson("s2", "dial") + "]}}");
    EXPECT_EQ(events->answers[1].response, "{\"name\":\"onRoutes\",\"payload\":{\"routes_list\":[]}}");
    EXPECT_EQ(CefMediaRouterStandIn::ObserverCount(), 1u);

    // A second subscription of the browser is refused; the first stays.
    EXPECT_EQ(Only(Send("{\"name\":\"subscribe\"}", true, 101)), "2 Browser is already subscribed");
    EXPECT_EQ(CefMediaRouterStandIn::ObserverCount(), 1u);
    // The sink change still reaches the first subscription, showing it survived the refused second
    // one.
    CefMediaRouterStandIn::SetSinks({});
    EXPECT_EQ(Last(events), "{\"name\":\"onSinks\",\"payload\":{\"sinks_list\":[]}}");
}

TEST_F(MediaRouterTest, RequestsBeforeSubscribingAndMalformedRequests) {
    // Without a subscription, route requests fail with code 2 and no observer is added.
    EXPECT_EQ(Only(Send("{\"name\":\"subscribe\"}", false)), "1 Subscriptions must be persistent");
    EXPECT_EQ(Only(Send("{\"name\":\"createRoute\",\"source_urn\":\"cast:x\",\"sink_id\":\"s1\"}")),
              "2 Browser is not currently subscribed");
    EXPECT_EQ(Only(Send("{\"name\":\"terminateRoute\",\"route_id\":\"r\"}")),
              "2 Browser is not currently subscribed");
    EXPECT_EQ(Only(Send("[1]")), "1 Incorrect message format");
    EXPECT_EQ(Only(Send("{\"name\":[]}")), "1 Missing or incorrectly formatted message key: name");
    EXPECT_EQ(CefMediaRouterStandIn::ObserverCount(), 0u);

    Subscribe();
    // Keys are checked in order, and the first missing or wrong-typed one is named.
    EXPECT_EQ(Only(Send("{\"name\":\"createRoute\"}")),
              "1 Missing or incorrectly formatted message key: source_urn");
    EXPECT_EQ(Only(Send("{\"name\":\"createRoute\",\"source_urn\":\"cast:x\"}")),
              "1 Missing or incorrectly formatted message key: sink_id");
    EXPECT_EQ(Only(Send("{\"name\":\"sendMessage\",\"message\":\"m\"}")),
              "1 Missing or incorrectly formatted message key: route_id");
    EXPECT_EQ(Only(Send("{\"name\":\"sendMessage\",\"route_id\":\"r\",\"message\":1}")),
              "1 Missing or incorrectly formatted message key: message");

    // Unknown names and foreign frames are left to other handlers.
    CefRefPtr<RecordingCallback> callback = new RecordingCallback;
    // An unknown name, or a frame on another page, returns false with no answer, leaving the query
    // to other handlers.
    EXPECT_FALSE(Query(handlers->only(), browser, "{\"name\":\"castAll\"}", callback));
    EXPECT_FALSE(Query(handlers->only(), Browser("http://tests/media"), "{\"name\":\"subscribe\"}", callback,
                       1, true));
    EXPECT_TRUE(callback->answers.empty());
}

TEST_F(MediaRouterTest, RoutesAreCreatedMessagedAndTerminated) {
    CefMediaRouterStandIn::SetSinks({Sink(CefMediaSink::kCast, "s1")});
    CefRefPtr<RecordingCallback> events = Subscribe();

    // An http: source and a sink not in the report are refused. Route ids count up from 1.
    EXPECT_EQ(Only(Send("{\"name\":\"createRoute\",\"source_urn\":\"http:x\",\"sink_id\":\"s1\"}")),
              "2 Invalid source: http:x");
    EXPECT_EQ(Only(Send("{\"name\":\"createRoute\",\"source_urn\":\"cast:x\",\"sink_id\":\"s9\"}")),
              "2 Invalid sink: s9");
    EXPECT_EQ(Only(Send("{\"name\":\"createRoute\",\"source_urn\":\"cast:x\",\"sink_id\":\"s1\"}")),
              "ok {\"route_id\":\"route-1\"}");
    // Creating a route also pushes the new route list to the subscriber.
    EXPECT_EQ(Last(events),
              "{\"name\":\"onRoutes\",\"payload\":{\"routes_list\":[{\"id\":\"route-1\",\"sink_id\":"
              "\"s1\",\"source_urn\":\"cast:x\"}]}}");

    EXPECT_EQ(Only(Send("{\"name\":\"sendMessage\",\"route_id\":\"route-1\",\"message\":\"hi\\u0000!\"}")),
              "ok {\"success\":true}");
    ASSERT_EQ(CefMediaRouterStandIn::SentMessages().size(), 1u);
    EXPECT_EQ(CefMediaRouterStandIn::SentMessages()[0].second, std::string("hi\0!", 4));

    // A message arriving on a route is pushed with that route's id.
    CefMediaRouterStandIn::ReceiveRouteMessage(CefMediaRouterStandIn::Routes()[0], "pong");
    EXPECT_EQ(
        Last(events),
        "{\"name\":\"onRouteMessageReceived\",\"payload\":{\"message\":\"pong\",\"route_id\":\"route-1\"}}");

    EXPECT_EQ(Only(Send("{\"name\":\"terminateRoute\",\"route_id\":\"route-9\"}")),
              "2 Invalid route: route-9");
    // Terminating a route pushes two events, a state change and then the emptied route list. The
    // success itself goes to the terminate query.
    const size_t before = events->answers.size();
    EXPECT_EQ(Only(Send("{\"name\":\"terminateRoute\",\"route_id\":\"route-1\"}")), "ok {\"success\":true}");
    ASSERT_EQ(events->answers.size(), before + 2);
    EXPECT_EQ(
        events->answers[before].response,
        "{\"name\":\"onRouteStateChanged\",\"payload\":{\"connection_state\":4,\"route_id\":\"route-1\"}}");
    EXPECT_EQ(Last(events), "{\"name\":\"onRoutes\",\"payload\":{\"routes_list\":[]}}");
    // A terminated route is no longer known to sendMessage.
    EXPECT_EQ(Only(Send("{\"name\":\"sendMessage\",\"route_id\":\"route-1\",\"message\":\"m\"}")),
              "2 Invalid route: route-1");

    // An injected creation failure passes its message through, and the code differs with the
    // router's result.
    CefMediaRouterStandIn::FailNextRouteCreate(CEF_MRCR_UNKNOWN_ERROR, "no route today");
    EXPECT_EQ(Only(Send("{\"name\":\"createRoute\",\"source_urn\":\"cast:x\",\"sink_id\":\"s1\"}")),
              "2 no route today");
    CefMediaRouterStandIn::FailNextRouteCreate(CEF_MRCR_TIMED_OUT, "slow");
    EXPECT_EQ(Only(Send("{\"name\":\"createRoute\",\"source_urn\":\"cast:x\",\"sink_id\":\"s1\"}")),
              "4 slow");
}

// Device answers are held back, so both sink reports are outstanding at once, and the count of 4
// covers both reports' two sinks each.
TEST_F(MediaRouterTest, SinksArePushedOnceAllDeviceAnswersOfTheLatestReportAreIn) {
    CefRefPtr<RecordingCallback> events = Subscribe();
    const size_t start = events->answers.size();
    CefMediaRouterStandIn::SetDeviceInfoDeferred(true);
    CefMediaRouterStandIn::SetSinks({Sink(CefMediaSink::kCast, "a"), Sink(CefMediaSink::kDial, "b")});
    CefMediaRouterStandIn::SetSinks(
        {Sink(CefMediaSink::kCast, "c", "10.0.0.3"), Sink(CefMediaSink::kCast, "c", "10.0.0.4")});
    // Nothing is pushed while device answers are outstanding.
    EXPECT_EQ(events->answers.size(), start);
    EXPECT_EQ(CefMediaRouterStandIn::AnswerDeferredDeviceInfo(), 4u);
    // The first report's answers are ignored; the second's two answers (one
    // id twice) give one entry, the later device answer filling it.
    ASSERT_EQ(events->answers.size(), start + 1);
    EXPECT_EQ(Last(events), "{\"name\":\"onSinks\",\"payload\":{\"sinks_list\":[" +
                                SinkJson("c", "cast", "10.0.0.4") + "]}}");
    // Deferral is switched off again so it does not carry over into later tests.
    CefMediaRouterStandIn::SetDeviceInfoDeferred(false);
}

TEST_F(MediaRouterTest, CancellingTheSubscriptionEndsIt) {
    Subscribe();
    ASSERT_EQ(CefMediaRouterStandIn::ObserverCount(), 1u);
    // Cancelling a query id other than the subscription's leaves the observer in place.
    handlers->only().OnQueryCanceled(browser, browser->GetMainFrame(), 99);  // another query
    EXPECT_EQ(CefMediaRouterStandIn::ObserverCount(), 1u);
    handlers->only().OnQueryCanceled(browser, browser->GetMainFrame(), 100);
    EXPECT_EQ(CefMediaRouterStandIn::ObserverCount(), 0u);
    // After the cancel, the browser counts as unsubscribed.
    EXPECT_EQ(Only(Send("{\"name\":\"terminateRoute\",\"route_id\":\"r\"}")),
              "2 Browser is not currently subscribed");

    // Subscribing again works; the handler's end drops the subscription.
    CefRefPtr<RecordingCallback> events = Subscribe();
    EXPECT_EQ(events->answers.size(), 2u);
    EXPECT_EQ(CefMediaRouterStandIn::ObserverCount(), 1u);
    // Destroying the handlers removes the observer without any cancel.
    handlers.reset();
    EXPECT_EQ(CefMediaRouterStandIn::ObserverCount(), 0u);
}

}  // namespace
