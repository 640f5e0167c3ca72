// Request-context preferences, the media router stand-in, URL requests served
// by a test responder, tracing, and the stream and response-filter helpers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/engine/CefMediaRouter.h"
#include "platform/engine/CefParser.h"
#include "platform/engine/CefRequestContext.h"
#include "platform/engine/CefResponseFilter.h"
#include "platform/engine/CefStreamReader.h"
#include "platform/engine/CefTask.h"
#include "platform/engine/CefTrace.h"
#include "platform/engine/CefURLRequest.h"

namespace {

CefRefPtr<CefValue> Value(const std::string& json) {
    return CefParseJSON(json, JSON_PARSER_RFC);
}

std::string Json(CefRefPtr<CefValue> value) {
    return CefWriteJSON(value, JSON_WRITER_DEFAULT).ToString();
}

// Wraps the dictionary in a CefValue because the writer takes a CefValue.
std::string Json(CefRefPtr<CefDictionaryValue> dict) {
    CefRefPtr<CefValue> value = CefValue::Create();
    value->SetDictionary(dict);
    return Json(value);
}

CefRefPtr<CefRequestContext> FreshContext() {
    CefRequestContextSettings settings;
    return CefRequestContext::CreateContext(settings, nullptr);
}

TEST(CefRequestContextPreferences, GetSetAndTheirErrors) {
    CefRefPtr<CefRequestContext> context = FreshContext();
    EXPECT_TRUE(context->HasPreference("browser.enable_spellchecking"));
    EXPECT_FALSE(context->HasPreference("no.such.pref"));
    EXPECT_EQ(nullptr, context->GetPreference("no.such.pref").get());
    EXPECT_EQ("true", Json(context->GetPreference("browser.enable_spellchecking")));

    // The rows run in table order, so a later row sees what earlier rows stored, and the error
    // must be empty exactly when ok is true.
    struct Case {
        const char* name;
        const char* value;
        bool ok;
        const char* error;
    } cases[] = {
        {"browser.enable_spellchecking", "false", true, ""},
        {"browser.enable_spellchecking", "\"yes\"", false, "Wrong type for preference"},
        {"webkit.webprefs.default_font_size", "20", true, ""},
        {"webkit.webprefs.default_font_size", "20.5", false, "Wrong type for preference"},
        {"profile.default_zoom_level", "2", true, ""},  // an int is taken for a double
        {"proxy", "{\"mode\":\"direct\"}", true, ""},
        {"proxy", "\"direct\"", false, "Wrong type for preference"},
        {"no.such.pref", "1", false, "Trying to modify an unregistered preference"},
        {"profile.managed_user_id", "\"x\"", false,
         "Trying to modify a preference that is not user modifiable"},
    };
    for (const Case& c : cases) {
        // A new CefString for each row keeps one row's error text from being checked against the
        // next row.
        CefString error;
        EXPECT_EQ(c.ok, context->SetPreference(c.name, Value(c.value), error)) << c.name << " " << c.value;
        // The message is compared word for word, so changing the wording breaks these rows.
        EXPECT_EQ(c.error, error.ToString()) << c.name << " " << c.value;
    }
    EXPECT_FALSE(context->CanSetPreference("profile.managed_user_id"));
    EXPECT_TRUE(context->CanSetPreference("proxy"));
    EXPECT_EQ("false", Json(context->GetPreference("browser.enable_spellchecking")));
    // The int 2 stored into a double preference reads back as 2.0.
    EXPECT_EQ("2.0", Json(context->GetPreference("profile.default_zoom_level")));

    // Only changed values without defaults, nested at the dots; a copy is handed out.
    EXPECT_EQ(R"({"browser":{"enable_spellchecking":false},"profile":{"default_zoom_level":2.0},)"
              R"("proxy":{"mode":"direct"},"webkit":{"webprefs":{"default_font_size":20}}})",
              Json(context->GetAllPreferences(false)));
    context->GetAllPreferences(false)->SetInt("proxy", 1);
    EXPECT_EQ(R"({"mode":"direct"})", Json(context->GetPreference("proxy")));
    // With true, untouched defaults are included as well, such as minimum_font_size 0 and
    // accept_languages "en-US,en".
    CefRefPtr<CefDictionaryValue> all = context->GetAllPreferences(true);
    EXPECT_EQ(0, all->GetDictionary("webkit")->GetDictionary("webprefs")->GetInt("minimum_font_size"));
    EXPECT_EQ("en-US,en", all->GetDictionary("intl")->GetString("accept_languages").ToString());

    // A null value restores the default; contexts sharing storage share values.
    CefString error;
    EXPECT_TRUE(context->SetPreference("proxy", nullptr, error));
    EXPECT_EQ(R"({"mode":"system"})", Json(context->GetPreference("proxy")));
    // A context made from another one reads the same storage and so sees the 20 set above, while a
    // fresh context still answers 16.
    CefRefPtr<CefRequestContext> sharing = CefRequestContext::CreateContext(context, nullptr);
    EXPECT_EQ("20", Json(sharing->GetPreference("webkit.webprefs.default_font_size")));
    EXPECT_EQ("16", Json(FreshContext()->GetPreference("webkit.webprefs.default_font_size")));
}

// Records what the media router reports.
class RecordingObserver : public CefMediaObserver {
public:
    void OnSinks(const std::vector<CefRefPtr<CefMediaSink>>& sinks) override {
        std::string line = "sinks";
        for (auto& sink : sinks) line += " " + sink->GetId().ToString();
        log.push_back(line);
    }
    void OnRoutes(const std::vector<CefRefPtr<CefMediaRoute>>& routes) override {
        std::string line = "routes";
        for (auto& route : routes) line += " " + route->GetId().ToString();
        log.push_back(line);
    }
    void OnRouteStateChanged(CefRefPtr<CefMediaRoute> route,
                             cef_media_route_connection_state_t state) override {
        log.push_back("state " + route->GetId().ToString() + " " + std::to_string(state));
    }
    void OnRouteMessageReceived(CefRefPtr<CefMediaRoute> route, const void* message, size_t size) override {
        log.push_back("message " + route->GetId().ToString() + " " +
                      std::string(static_cast<const char*>(message), size));
    }
    // Each callback appends one line: "sinks" or "routes" followed by ids, "state <id> <number>"
    // or "message <id> <text>". The tests compare the whole log, so both order and count matter.
    std::vector<std::string> log;
    IMPLEMENT_REFCOUNTING(RecordingObserver);
};

class RouteCallback : public CefMediaRouteCreateCallback {
public:
    void OnMediaRouteCreateFinished(cef_media_route_create_result_t result, const CefString& error,
                                    CefRefPtr<CefMediaRoute> made) override {
        this->result = result;
        this->error = error.ToString();
        route = made;
    }
    // -1 means no answer has arrived yet, so a reported result can be told apart from none.
    int result = -1;
    std::string error;
    CefRefPtr<CefMediaRoute> route;
    IMPLEMENT_REFCOUNTING(RouteCallback);
};

// Appends one "ip:port" entry per answer, so the number of entries is the number of answers.
class InfoCallback : public CefMediaSinkDeviceInfoCallback {
public:
    void OnMediaSinkDeviceInfo(const CefMediaSinkDeviceInfo& info) override {
        answers.push_back(info.ip_address.ToString() + ":" + std::to_string(info.port));
    }
    std::vector<std::string> answers;
    IMPLEMENT_REFCOUNTING(InfoCallback);
};

TEST(CefMediaRouterStandIn, SinksRoutesMessagesAndRegistrations) {
    // Reset clears the router state shared across tests, so observer counts and the sent-message
    // log start empty. It runs again at the end so no later test inherits this one's routes.
    CefMediaRouterStandIn::Reset();
    CefRefPtr<CefMediaRouter> router = FreshContext()->GetMediaRouter(nullptr);
    // The router got from a context is the same object as the global one.
    EXPECT_EQ(router, CefMediaRouter::GetGlobalMediaRouter(nullptr));
    CefRefPtr<RecordingObserver> observer = new RecordingObserver();
    CefRefPtr<CefRegistration> registration = router->AddObserver(observer);
    EXPECT_EQ(1u, CefMediaRouterStandIn::ObserverCount());

    CefMediaSinkDeviceInfo info;
    info.ip_address = "10.0.0.7";
    info.port = 8009;
    CefRefPtr<CefMediaSink> cast =
        CefMediaRouterStandIn::MakeSink(CefMediaSink::kCast, "c1", "Cast", "desk", CEF_MSIT_CAST, info);
    CefRefPtr<CefMediaSink> dial =
        CefMediaRouterStandIn::MakeSink(CefMediaSink::kDial, "d1", "Dial", "", CEF_MSIT_GENERIC, {});
    CefMediaRouterStandIn::SetSinks({cast, dial});
    router->NotifyCurrentSinks();
    // Two identical lines: one from SetSinks itself, and one from the explicit NotifyCurrentSinks.
    EXPECT_EQ((std::vector<std::string>{"sinks c1 d1", "sinks c1 d1"}), observer->log);

    // Device information at once, or held until the stand-in releases it.
    CefRefPtr<InfoCallback> infos = new InfoCallback();
    cast->GetDeviceInfo(infos);
    CefMediaRouterStandIn::SetDeviceInfoDeferred(true);
    cast->GetDeviceInfo(infos);
    // The first call was answered at once, while the second, made after deferral was turned on, is
    // held. AnswerDeferredDeviceInfo then releases exactly that one.
    EXPECT_EQ(1u, infos->answers.size());
    EXPECT_EQ(1u, CefMediaRouterStandIn::AnswerDeferredDeviceInfo());
    EXPECT_EQ((std::vector<std::string>{"10.0.0.7:8009", "10.0.0.7:8009"}), infos->answers);

    // GetSource refuses an http URL here and accepts a "cast:" one, which it reports as a cast
    // source.
    EXPECT_EQ(nullptr, router->GetSource("http://x").get());
    CefRefPtr<CefMediaSource> source = router->GetSource("cast:app?x=1");
    ASSERT_TRUE(source);
    EXPECT_TRUE(source->IsCastSource());

    observer->log.clear();
    CefRefPtr<RouteCallback> mismatch = new RouteCallback();
    router->CreateRoute(source, dial, mismatch);  // a cast source cannot go to a DIAL sink
    EXPECT_EQ(CEF_MRCR_NO_SUPPORTED_PROVIDER, mismatch->result);
    EXPECT_EQ(nullptr, mismatch->route.get());
    // The failure applies to one create only: the next CreateRoute reports "boom" with no route
    // and sends no routes line, while the create after it succeeds.
    CefMediaRouterStandIn::FailNextRouteCreate(CEF_MRCR_UNKNOWN_ERROR, "boom");
    CefRefPtr<RouteCallback> failed = new RouteCallback();
    router->CreateRoute(source, cast, failed);
    EXPECT_EQ(0, failed->result);
    EXPECT_EQ("boom", failed->error);
    EXPECT_TRUE(observer->log.empty());

    CefRefPtr<RouteCallback> made = new RouteCallback();
    router->CreateRoute(source, cast, made);
    ASSERT_EQ(CEF_MRCR_OK, made->result);
    const std::string id = made->route->GetId().ToString();
    made->route->SendRouteMessage("hi", 2);
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{id, "hi"}}),
              CefMediaRouterStandIn::SentMessages());
    CefMediaRouterStandIn::ReceiveRouteMessage(made->route, "yo");
    made->route->Terminate();
    made->route->Terminate();                  // once only
    made->route->SendRouteMessage("late", 4);  // not recorded once ended
    // The expected order is the new route announced, the received message, one state change from
    // the first Terminate, and an empty routes line once the ended route is dropped. "late" is not
    // added to the sent messages.
    EXPECT_EQ(
        (std::vector<std::string>{"routes " + id, "message " + id + " yo", "state " + id + " 4", "routes"}),
        observer->log);
    EXPECT_EQ(1u, CefMediaRouterStandIn::SentMessages().size());

    registration = nullptr;  // unregisters
    EXPECT_EQ(0u, CefMediaRouterStandIn::ObserverCount());
    CefMediaRouterStandIn::SetSinks({});
    // The unregistered observer gets nothing from this SetSinks, so its last line is still the
    // earlier "routes".
    EXPECT_EQ("routes", observer->log.back());
    CefMediaRouterStandIn::Reset();
}

// Logs body data, download progress and completion, with the request's status and error as
// integers, and declines every authentication request.
class BodyClient : public CefURLRequestClient {
public:
    void OnRequestComplete(CefRefPtr<CefURLRequest> request) override {
        log.push_back("complete " + std::to_string(request->GetRequestStatus()) + " " +
                      std::to_string(request->GetRequestError()));
    }
    void OnUploadProgress(CefRefPtr<CefURLRequest>, int64_t, int64_t) override {}
    void OnDownloadProgress(CefRefPtr<CefURLRequest>, int64_t current, int64_t total) override {
        log.push_back("progress " + std::to_string(current) + "/" + std::to_string(total));
    }
    void OnDownloadData(CefRefPtr<CefURLRequest>, const void* data, size_t size) override {
        log.push_back("data " + std::string(static_cast<const char*>(data), size));
    }
    bool GetAuthCredentials(bool, const CefString&, int, const CefString&, const CefString&,
                            CefRefPtr<CefAuthCallback>) override {
        return false;
    }
    std::vector<std::string> log;
    IMPLEMENT_REFCOUNTING(BodyClient);
};

// Builds a request that carries only the given URL.
CefRefPtr<CefRequest> Get(const std::string& url) {
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(url);
    return request;
}

TEST(CefURLRequestResponder, ReportsAfterCreateAndCancelReportsOnce) {
    // Clears tasks left queued by earlier tests, so RunPendingTasks below runs only this test's
    // work. The responder handles two URLs and returns false for all others.
    CefEngineThreads::DropPendingTasks();
    CefURLRequest::SetResponder([](CefRefPtr<CefRequest> request, CefURLRequestAnswer& answer) {
        const std::string url = request->GetURL().ToString();
        if (url == "http://served/") {
            answer.status = 404;
            answer.body = "gone";
            return true;
        }
        if (url == "http://unreachable/") {
            answer.error = ERR_NAME_NOT_RESOLVED;
            return true;
        }
        return false;
    });
    CefRefPtr<BodyClient> client = new BodyClient();
    CefRefPtr<CefURLRequest> request = CefURLRequest::Create(Get("http://served/"), client, nullptr);
    EXPECT_TRUE(client->log.empty());  // nothing during Create
    EXPECT_EQ(UR_IO_PENDING, request->GetRequestStatus());
    // Nothing is reported until the UI queue runs. It then gives the body, one progress report of
    // 4/4 (the length of "gone") and the completion, in that order. A 404 still completes with
    // error 0, so the status is found only on the response.
    CefEngineThreads::RunPendingTasks(TID_UI);
    EXPECT_EQ((std::vector<std::string>{"data gone", "progress 4/4", "complete 1 0"}), client->log);
    EXPECT_EQ(404, request->GetResponse()->GetStatus());

    CefRefPtr<BodyClient> failing = new BodyClient();
    request = CefURLRequest::Create(Get("http://unreachable/"), failing, nullptr);
    CefEngineThreads::RunPendingTasks(TID_UI);
    // The responder's error reaches the client as -105, with no data or progress before it.
    EXPECT_EQ((std::vector<std::string>{"complete 4 -105"}), failing->log);

    CefRefPtr<BodyClient> cancelled = new BodyClient();
    request = CefURLRequest::Create(Get("http://served/"), cancelled, nullptr);
    // Cancelling twice before the queue runs still gives exactly one completion and no body.
    request->Cancel();
    request->Cancel();
    CefEngineThreads::RunPendingTasks(TID_UI);
    EXPECT_EQ((std::vector<std::string>{"complete 3 -3"}), cancelled->log);

    for (const char* url : {"https://secure/", "ftp://files/x", "not a url"}) {
        CefRefPtr<BodyClient> refused = new BodyClient();
        CefURLRequest::Create(Get(url), refused, nullptr);
        CefEngineThreads::RunPendingTasks(TID_UI);
        ASSERT_EQ(1u, refused->log.size()) << url;
        EXPECT_EQ(std::string("complete 4 ") + (url[0] == 'n' ? "-300" : "-301"), refused->log[0]);
    }
    EXPECT_EQ(nullptr, CefURLRequest::Create(nullptr, client, nullptr).get());
    // Removes the responder so later tests do not get its answers.
    CefURLRequest::SetResponder(nullptr);
}

class EndClient : public CefEndTracingCallback {
public:
    void OnEndTracingComplete(const CefString& path) override { paths.push_back(path.ToString()); }
    std::vector<std::string> paths;
    IMPLEMENT_REFCOUNTING(EndClient);
};

// Ending tracing when none is running fails, and a second begin while tracing is running fails.
TEST(CefTracing, BeginEndAndTheTraceFile) {
    CefEngineThreads::DropPendingTasks();
    EXPECT_FALSE(CefEndTracing("", nullptr));  // nothing runs
    ASSERT_TRUE(CefBeginTracing("", nullptr));
    EXPECT_FALSE(CefBeginTracing("", nullptr));
    CefAddTraceEvent("test", "step \"one\"");
    // The process id keeps the file name apart from other test processes running at the same time.
    const std::string path = "/tmp/qln-trace-" + std::to_string(getpid()) + ".json";
    CefRefPtr<EndClient> client = new EndClient();
    ASSERT_TRUE(CefEndTracing(path, client));
    EXPECT_FALSE(CefIsTracing());
    EXPECT_TRUE(client->paths.empty());  // told on the UI thread
    CefEngineThreads::RunPendingTasks(TID_UI);
    ASSERT_EQ((std::vector<std::string>{path}), client->paths);
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    CefRefPtr<CefValue> trace = CefParseJSON(text.str(), JSON_PARSER_RFC);
    ASSERT_TRUE(trace) << text.str();
    CefRefPtr<CefListValue> events = trace->GetDictionary()->GetList("traceEvents");
    // The file parses as JSON with a traceEvents list of three entries. The event added above is
    // at index 1, with its quotes kept.
    ASSERT_EQ(3u, events->GetSize());
    EXPECT_EQ("step \"one\"", events->GetDictionary(1)->GetString("name").ToString());
    std::remove(path.c_str());

    // A file that cannot be written is reported with an empty path.
    ASSERT_TRUE(CefBeginTracing("", nullptr));
    ASSERT_TRUE(CefEndTracing("/nonexistent-folder/trace.json", client));
    CefEngineThreads::RunPendingTasks(TID_UI);
    // back() is the answer to the second end, which reports the unwritable file with an empty
    // path.
    EXPECT_EQ("", client->paths.back());
}

TEST(CefStreams, DataAndFileReadersSeekWithinBounds) {
    CefRefPtr<CefStreamReader> data = CefStreamReader::CreateForData("abcdef", 6);
    char buffer[8] = {};
    // Read counts whole items, so two items of 2 bytes move 4 bytes and return 2. Seeking 1 past
    // the end or 5 back from position 4 fails with -1.
    EXPECT_EQ(2u, data->Read(buffer, 2, 2));  // whole items only
    EXPECT_EQ(4, data->Tell());
    EXPECT_EQ(-1, data->Seek(1, SEEK_END));
    EXPECT_EQ(-1, data->Seek(-5, SEEK_CUR));
    EXPECT_EQ(0, data->Seek(-1, SEEK_END));
    // One byte back from the end is position 5, so a read of up to 8 items gets only 'f' and Eof
    // turns true.
    EXPECT_EQ(1u, data->Read(buffer, 1, 8));
    EXPECT_EQ('f', buffer[0]);
    EXPECT_NE(0, data->Eof());

    const std::string path = "/tmp/qln-stream-" + std::to_string(getpid());
    std::ofstream(path) << "file body";
    CefRefPtr<CefStreamReader> file = CefStreamReader::CreateForFile(path);
    ASSERT_TRUE(file);
    // The end is 9, the length of "file body", and seeking past it fails. Reading from 5 gets the
    // 4 bytes "body" even though 8 were asked for.
    EXPECT_EQ(0, file->Seek(0, SEEK_END));
    EXPECT_EQ(9, file->Tell());
    EXPECT_EQ(-1, file->Seek(1, SEEK_CUR));
    EXPECT_EQ(0, file->Seek(5, SEEK_SET));
    EXPECT_EQ(4u, file->Read(buffer, 1, 8));
    EXPECT_EQ("body", std::string(buffer, 4));
    std::remove(path.c_str());
    EXPECT_EQ(nullptr, CefStreamReader::CreateForFile("/tmp").get());  // not a regular file
    // The file was removed just above, so opening it again gives null, as a directory does.
    EXPECT_EQ(nullptr, CefStreamReader::CreateForFile(path).get());
}

// Upper-cases, one byte out per byte in.
class UpperFilter : public CefResponseFilter {
public:
    bool InitFilter() override { return true; }
    cef_response_filter_status_t Filter(void* in, size_t in_size, size_t& read, void* out, size_t out_size,
                                        size_t& written) override {
        // Reads and writes the same count, the smaller of the input chunk and the output space,
        // and reports DONE after every call.
        read = written = std::min(in_size, out_size);
        for (size_t i = 0; i < written; ++i)
            static_cast<char*>(out)[i] = static_cast<char>(toupper(static_cast<char*>(in)[i]));
        return RESPONSE_FILTER_DONE;
    }
    IMPLEMENT_REFCOUNTING(UpperFilter);
};

// Never finishes and never writes.
class StuckFilter : public CefResponseFilter {
public:
    bool InitFilter() override { return true; }
    cef_response_filter_status_t Filter(void*, size_t, size_t& read, void*, size_t,
                                        size_t& written) override {
        read = written = 0;
        return RESPONSE_FILTER_NEED_MORE_DATA;
    }
    IMPLEMENT_REFCOUNTING(StuckFilter);
};

// A filter that never reports DONE and never writes makes the runner return false rather than loop
// forever, and a null filter also gives false.
TEST(CefResponseFilterRun, FeedsChunksAndStopsAFilterThatNeverFinishes) {
    std::string out;
    EXPECT_TRUE(CefRunResponseFilter(new UpperFilter(), "hello world", 4, 3, out));
    EXPECT_EQ("HELLO WORLD", out);
    EXPECT_FALSE(CefRunResponseFilter(new StuckFilter(), "abc", 4, 3, out));
    EXPECT_FALSE(CefRunResponseFilter(nullptr, "abc", 4, 3, out));
}

}  // namespace
