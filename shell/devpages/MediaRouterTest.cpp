/*
 * Serves the media router test page: a persistent subscribe query gets a MediaObserver registered
 * on the browser's media router, and every sink, route, state change and route message that the
 * router reports is pushed back through that same query callback as {"name", "payload"} JSON.
 * Later createRoute, terminateRoute and sendMessage queries from the same browser look up the
 * subscription and act through its observer, which resolves ids against the sinks and routes of
 * the latest reports. Handler owns one SubscriptionState per browser id; cancelling the subscribe
 * query or destroying the Handler drops the registration and then the observer. A sink report is
 * held back until every sink's device information has arrived, and a newer report discards answers
 * still due for an older one.
 */
#include "shell/devpages/MediaRouterTest.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/CefMediaRouter.h"
#include "platform/engine/CefParser.h"
#include "platform/engine/CefValues.h"
#include "shell/devpages/TestRunner.h"

namespace client {
namespace media_router_test {

namespace {

// Queries are handled only from frames whose URL IsTestURL matches against this path; returning
// false for others leaves them to the router's other handlers.
const char kTestUrlPath[] = "/media_router";

// Message names.
const char kNameKey[] = "name";
const char kNameValueSubscribe[] = "subscribe";
const char kNameValueCreateRoute[] = "createRoute";
const char kNameValueTerminateRoute[] = "terminateRoute";
const char kNameValueSendMessage[] = "sendMessage";

// Message keys.
const char kSourceKey[] = "source_urn";
const char kSinkKey[] = "sink_id";
const char kRouteKey[] = "route_id";
const char kMessageKey[] = "message";
const char kPayloadKey[] = "payload";
const char kSuccessKey[] = "success";

typedef CefRefPtr<CefMessageRouterBrowserSide::Callback> QueryCallback;

// Every success answer is a JSON object: the dictionary is wrapped in a CefValue so that
// CefWriteJSON can serialise it.
void SendSuccess(QueryCallback callback, CefRefPtr<CefDictionaryValue> result) {
    CefRefPtr<CefValue> value = CefValue::Create();
    value->SetDictionary(result);
    callback->Success(CefWriteJSON(value, JSON_WRITER_DEFAULT));
}

void SendFailure(QueryCallback callback, int error_code, const std::string& error_message) {
    callback->Failure(error_code, error_message);
}

// Acknowledges commands that finish at once by answering {"success": true}.
void SendSuccessACK(QueryCallback callback) {
    CefRefPtr<CefDictionaryValue> result = CefDictionaryValue::Create();
    result->SetBool(kSuccessKey, true);
    SendSuccess(callback, result);
}

// Checks that `key` exists and holds a string; otherwise it answers the query with failure code 1
// and returns false, so callers only need to return.
bool VerifyKey(CefRefPtr<CefDictionaryValue> dictionary, const char* key, QueryCallback callback) {
    if (!dictionary->HasKey(key) || dictionary->GetType(key) != VTYPE_STRING) {
        SendFailure(callback, 1, std::string("Missing or incorrectly formatted message key: ") + key);
        return false;
    }
    return true;
}

// Answers a "createRoute" query once the media router has made the route.
class MediaRouteCreateCallback : public CefMediaRouteCreateCallback {
public:
    // Holds the createRoute query until the media router reports the outcome; OnQuery does not
    // answer that query when CreateRoute succeeds.
    explicit MediaRouteCreateCallback(QueryCallback create_callback) : create_callback_(create_callback) {}

    void OnMediaRouteCreateFinished(cef_media_route_create_result_t result, const CefString& error,
                                    CefRefPtr<CefMediaRoute> route) override {
        if (!create_callback_) return;  // answered before
        // Only a CEF_MRCR_OK result that comes with a route yields the route id. Any other result
        // fails with the result's enum value plus 2 as its code, which keeps non-negative results
        // apart from the codes 1 and 2 used for request errors.
        if (result == CEF_MRCR_OK && route) {
            CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
            dict->SetString(kRouteKey, route->GetId());
            SendSuccess(create_callback_, dict);
        } else {
            // A success without a route cannot be answered with one.
            SendFailure(create_callback_, static_cast<int>(result) + 2, error.ToString());
        }
        create_callback_ = nullptr;
    }

private:
    QueryCallback create_callback_;

    IMPLEMENT_REFCOUNTING(MediaRouteCreateCallback);
};

// Watches the media router for one browser's subscription and pushes what
// it reports to the page.
class MediaObserver : public CefMediaObserver {
public:
    typedef std::vector<CefRefPtr<CefMediaSink>> MediaSinkVector;
    typedef std::vector<CefRefPtr<CefMediaRoute>> MediaRouteVector;

    // The subscription callback belongs to a persistent query, so SendResponse can call Success on
    // it for every report until the query is cancelled.
    MediaObserver(CefRefPtr<CefMediaRouter> media_router, QueryCallback subscription_callback)
        : media_router_(media_router), subscription_callback_(subscription_callback) {}

    // Source URNs are resolved by the media router, but sink ids only against the latest sink
    // report, so a sink that onSinks has not listed is refused. On true, MediaRouteCreateCallback
    // answers the query later; on false, `error` is set and the caller answers.
    bool CreateRoute(const std::string& source_urn, const std::string& sink_id, QueryCallback callback,
                     std::string& error) {
        CefRefPtr<CefMediaSource> source = GetSource(source_urn);
        if (!source) {
            error = "Invalid source: " + source_urn;
            return false;
        }
        CefRefPtr<CefMediaSink> sink = GetSink(sink_id);
        if (!sink) {
            error = "Invalid sink: " + sink_id;
            return false;
        }
        media_router_->CreateRoute(source, sink, new MediaRouteCreateCallback(callback));
        return true;
    }

    // Route ids resolve only against the latest onRoutes report. Termination is requested and
    // acknowledged at once; any change that results reaches the page through the observer's later
    // reports.
    bool TerminateRoute(const std::string& route_id, std::string& error) {
        CefRefPtr<CefMediaRoute> route = GetRoute(route_id);
        if (!route) {
            error = "Invalid route: " + route_id;
            return false;
        }
        route->Terminate();
        return true;
    }

    // Sends the text's bytes without a terminator, so an empty text sends a zero-size message.
    bool SendRouteMessage(const std::string& route_id, const std::string& message, std::string& error) {
        CefRefPtr<CefMediaRoute> route = GetRoute(route_id);
        if (!route) {
            error = "Invalid route: " + route_id;
            return false;
        }
        route->SendRouteMessage(message.data(), message.size());
        return true;
    }

    // CefMediaObserver
    void OnSinks(const MediaSinkVector& sinks) override {
        // The sink map is rebuilt from each report, so ids from older reports stop resolving in
        // CreateRoute.
        ClearSinkInfoMap();

        // A newer report supersedes the device answers still due for an
        // older one.
        pending_sink_count_ = sinks.size();
        // The id is raised on each report and captured by every callback below. For example, a
        // second report while the first still awaits answers makes the id 2, and late answers
        // carrying 1 are dropped in OnSinkDeviceInfo.
        pending_sink_query_id_ = ++next_sink_query_id_;

        // With no sinks no answer would ever arrive, so the empty list is pushed at once.
        if (sinks.empty()) {
            SendSinksResponse();
            return;
        }

        // The lambda holds a reference to the observer, which keeps it alive while any
        // DeviceInfoCallback still holds the lambda, even after its registration has ended.
        CefRefPtr<MediaObserver> self(this);
        const int query_id = pending_sink_query_id_;
        DeviceInfoCallback::CallbackType callback = [self, query_id](const std::string& sink_id,
                                                                     const CefMediaSinkDeviceInfo& info) {
            self->OnSinkDeviceInfo(query_id, sink_id, info);
        };
        // The count covers every entry, null and duplicate ones included. For example, three sinks
        // with one null start the count at 3; the null drops it to 2, and the two device answers
        // bring it to 0, which pushes the report. A duplicate id keeps its first sink in the map,
        // but its device query still counts as one answer.
        for (const CefRefPtr<CefMediaSink>& sink : sinks) {
            if (!sink) {
                // Nothing to ask; it still counts as answered.
                CountSinkAnswer();
                continue;
            }
            const std::string sink_id = sink->GetId().ToString();
            if (sink_info_map_.find(sink_id) == sink_info_map_.end()) {
                std::unique_ptr<SinkInfo> info(new SinkInfo);
                info->sink = sink;
                sink_info_map_.emplace(sink_id, std::move(info));
            }
            sink->GetDeviceInfo(new DeviceInfoCallback(sink_id, callback));
        }
    }

    // Replaces the known routes with this report and pushes it at once. A null route leaves its
    // slot in routes_list unset, so positions still match the reported vector. A duplicate id
    // keeps its first route in the map, while both routes appear in the list.
    void OnRoutes(const MediaRouteVector& routes) override {
        route_map_.clear();

        CefRefPtr<CefDictionaryValue> payload = CefDictionaryValue::Create();
        CefRefPtr<CefListValue> routes_list = CefListValue::Create();
        routes_list->SetSize(routes.size());
        for (size_t i = 0; i < routes.size(); ++i) {
            CefRefPtr<CefMediaRoute> route = routes[i];
            if (!route) continue;
            const std::string route_id = route->GetId().ToString();
            if (route_map_.find(route_id) == route_map_.end()) route_map_.emplace(route_id, route);
            routes_list->SetDictionary(i, GetRouteValue(route));
        }
        payload->SetList("routes_list", routes_list);
        SendResponse("onRoutes", payload);
    }

    // A null route is reported with an empty route id; the state is sent as the integer value of
    // its enum.
    void OnRouteStateChanged(CefRefPtr<CefMediaRoute> route,
                             cef_media_route_connection_state_t state) override {
        CefRefPtr<CefDictionaryValue> payload = CefDictionaryValue::Create();
        payload->SetString(kRouteKey, route ? route->GetId() : CefString());
        payload->SetInt("connection_state", static_cast<int>(state));
        SendResponse("onRouteStateChanged", payload);
    }

    void OnRouteMessageReceived(CefRefPtr<CefMediaRoute> route, const void* message,
                                size_t message_size) override {
        const char* bytes = static_cast<const char*>(message);
        // A null buffer gives an empty text, whatever size is reported.
        const std::string message_str(bytes, bytes ? message_size : 0);
        CefRefPtr<CefDictionaryValue> payload = CefDictionaryValue::Create();
        payload->SetString(kRouteKey, route ? route->GetId() : CefString());
        payload->SetString(kMessageKey, message_str);
        SendResponse("onRouteMessageReceived", payload);
    }

private:
    // One entry per sink id of the latest report; device_info keeps its default until that sink's
    // answer arrives.
    struct SinkInfo {
        CefRefPtr<CefMediaSink> sink;
        CefMediaSinkDeviceInfo device_info;
    };

    // Hands one sink's device information to the observer, with the sink id
    // and the report it was asked for, once.
    class DeviceInfoCallback : public CefMediaSinkDeviceInfoCallback {
    public:
        typedef std::function<void(const std::string& sink_id, const CefMediaSinkDeviceInfo& device_info)>
            CallbackType;

        DeviceInfoCallback(const std::string& sink_id, CallbackType callback)
            : sink_id_(sink_id), callback_(std::move(callback)) {}

        void OnMediaSinkDeviceInfo(const CefMediaSinkDeviceInfo& device_info) override {
            if (!callback_) return;
            // Moving the function out and clearing the member makes a repeat call return early.
            // The captured observer reference is released when the local copy goes out of scope.
            CallbackType callback = std::move(callback_);
            callback_ = nullptr;
            callback(sink_id_, device_info);
        }

    private:
        const std::string sink_id_;
        CallbackType callback_;

        IMPLEMENT_REFCOUNTING(DeviceInfoCallback);
    };

    CefRefPtr<CefMediaSource> GetSource(const std::string& source_urn) {
        return media_router_->GetSource(source_urn);
    }

    CefRefPtr<CefMediaSink> GetSink(const std::string& sink_id) {
        auto it = sink_info_map_.find(sink_id);
        return it != sink_info_map_.end() ? it->second->sink : nullptr;
    }

    CefRefPtr<CefMediaRoute> GetRoute(const std::string& route_id) {
        auto it = route_map_.find(route_id);
        return it != route_map_.end() ? it->second : nullptr;
    }

    void ClearSinkInfoMap() { sink_info_map_.clear(); }

    void OnSinkDeviceInfo(int sink_query_id, const std::string& sink_id,
                          const CefMediaSinkDeviceInfo& device_info) {
        // Answers for a superseded report are dropped.
        if (sink_query_id != pending_sink_query_id_) return;

        // Only the address, port and model name are copied into the stored entry; the answer
        // counts whether or not the id is found.
        auto it = sink_info_map_.find(sink_id);
        if (it != sink_info_map_.end()) {
            it->second->device_info.ip_address = device_info.ip_address;
            it->second->device_info.port = device_info.port;
            it->second->device_info.model_name = device_info.model_name;
        }
        CountSinkAnswer();
    }

    // One more sink of the pending report has been answered; the report is
    // pushed once all have.
    void CountSinkAnswer() {
        // Ignores extra answers after the report has been pushed, which keeps the size_t count
        // from wrapping below zero.
        if (pending_sink_count_ == 0) return;
        if (--pending_sink_count_ == 0) SendSinksResponse();
    }

    void SendSinksResponse() {
        CefRefPtr<CefDictionaryValue> payload = CefDictionaryValue::Create();
        CefRefPtr<CefListValue> sinks_list = CefListValue::Create();
        // Sinks are listed in the map's key order, sorted by id rather than in the order the
        // router reported them, and each duplicate id appears once.
        sinks_list->SetSize(sink_info_map_.size());
        size_t index = 0;
        for (const auto& entry : sink_info_map_) {
            const SinkInfo& info = *entry.second;
            CefRefPtr<CefDictionaryValue> sink_dict = CefDictionaryValue::Create();
            sink_dict->SetString("id", info.sink->GetId());
            sink_dict->SetString("name", info.sink->GetName());
            sink_dict->SetString("desc", info.sink->GetDescription());
            sink_dict->SetInt("icon", static_cast<int>(info.sink->GetIconType()));
            sink_dict->SetString("ip_address", info.device_info.ip_address);
            sink_dict->SetInt("port", info.device_info.port);
            sink_dict->SetString("model_name", info.device_info.model_name);
            // Cast is checked before DIAL; a sink that is neither is labelled unknown.
            sink_dict->SetString("type", info.sink->IsCastSink()   ? "cast"
                                         : info.sink->IsDialSink() ? "dial"
                                                                   : "unknown");
            sinks_list->SetDictionary(index++, sink_dict);
        }
        payload->SetList("sinks_list", sinks_list);
        SendResponse("onSinks", payload);
    }

    // Called only with non-null routes; a route without a source or a sink gets an empty id for
    // it.
    static CefRefPtr<CefDictionaryValue> GetRouteValue(CefRefPtr<CefMediaRoute> route) {
        CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
        dict->SetString("id", route->GetId());
        CefRefPtr<CefMediaSource> source = route->GetSource();
        dict->SetString(kSourceKey, source ? source->GetId() : CefString());
        CefRefPtr<CefMediaSink> sink = route->GetSink();
        dict->SetString(kSinkKey, sink ? sink->GetId() : CefString());
        return dict;
    }

    // Every push goes through the one subscription callback, and the page tells events apart by
    // the name field.
    void SendResponse(const std::string& name, CefRefPtr<CefDictionaryValue> payload) {
        CefRefPtr<CefDictionaryValue> result = CefDictionaryValue::Create();
        result->SetString(kNameKey, name);
        result->SetDictionary(kPayloadKey, payload);
        SendSuccess(subscription_callback_, result);
    }

    const CefRefPtr<CefMediaRouter> media_router_;
    const QueryCallback subscription_callback_;

    // Report ids start at 1, and the initial pending id of -1 matches none of them; a zero pending
    // count means no report is waiting.
    int next_sink_query_id_ = 0;
    std::map<std::string, std::unique_ptr<SinkInfo>> sink_info_map_;
    int pending_sink_query_id_ = -1;
    size_t pending_sink_count_ = 0;
    // Filled only by OnRoutes, and looked up by TerminateRoute and SendRouteMessage.
    std::map<std::string, CefRefPtr<CefMediaRoute>> route_map_;

    IMPLEMENT_REFCOUNTING(MediaObserver);
};

class Handler : public CefMessageRouterBrowserSide::Handler {
public:
    Handler() = default;
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;

    ~Handler() override {
        // Each state drops its registration before its observer.
        subscription_state_map_.clear();
    }

    bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64_t query_id,
                 const CefString& request, bool persistent, QueryCallback callback) override {
        // A null browser or frame is passed on like a query from another page.
        if (!browser || !frame || !test_runner::IsTestURL(frame->GetURL(), kTestUrlPath)) return false;

        // From here on the query is claimed: every malformed request is answered with a failure
        // and true is returned.
        CefRefPtr<CefValue> request_value = CefParseJSON(request, JSON_PARSER_RFC);
        if (!request_value || request_value->GetType() != VTYPE_DICTIONARY) {
            SendFailure(callback, 1, "Incorrect message format");
            return true;
        }
        CefRefPtr<CefDictionaryValue> message = request_value->GetDictionary();
        if (!VerifyKey(message, kNameKey, callback)) return true;

        const std::string message_name = message->GetString(kNameKey).ToString();
        // Subscriptions are keyed by browser id, so all frames of one browser share one
        // subscription.
        const int browser_id = browser->GetIdentifier();

        if (message_name == kNameValueSubscribe) {
            // The observer calls Success on this callback for every report, which a one-shot query
            // would not allow.
            if (!persistent) {
                SendFailure(callback, 1, "Subscriptions must be persistent");
                return true;
            }
            if (subscription_state_map_.count(browser_id) != 0) {
                SendFailure(callback, 2, "Browser is already subscribed");
                return true;
            }
            CefRefPtr<CefMediaRouter> media_router = GetMediaRouter(browser);
            if (!media_router) {
                // No request context to route through: no subscription.
                SendFailure(callback, 2, "No media router available");
                return true;
            }
            std::unique_ptr<SubscriptionState> state(new SubscriptionState);
            // The query id is kept so that OnQueryCanceled ends the subscription only when this
            // subscribe query is cancelled.
            state->query_id = query_id;
            state->observer = new MediaObserver(media_router, callback);
            // The registration keeps the observer attached; SubscriptionState releases the
            // registration first.
            state->registration = media_router->AddObserver(state->observer);
            subscription_state_map_.emplace(browser_id, std::move(state));

            // The page gets the current state at once.
            media_router->NotifyCurrentSinks();
            media_router->NotifyCurrentRoutes();
            return true;
        }

        // Every other message needs the browser's subscription, because sink and route ids resolve
        // only against its observer's reports.
        auto it = subscription_state_map_.find(browser_id);
        if (it == subscription_state_map_.end()) {
            SendFailure(callback, 2, "Browser is not currently subscribed");
            return true;
        }
        CefRefPtr<MediaObserver> observer = it->second->observer;

        std::string error;
        if (message_name == kNameValueCreateRoute) {
            if (!VerifyKey(message, kSourceKey, callback) || !VerifyKey(message, kSinkKey, callback))
                return true;
            if (!observer->CreateRoute(message->GetString(kSourceKey), message->GetString(kSinkKey), callback,
                                       error))
                SendFailure(callback, 2, error);
            return true;
        }
        if (message_name == kNameValueTerminateRoute) {
            if (!VerifyKey(message, kRouteKey, callback)) return true;
            if (observer->TerminateRoute(message->GetString(kRouteKey), error))
                SendSuccessACK(callback);
            else
                SendFailure(callback, 2, error);
            return true;
        }
        if (message_name == kNameValueSendMessage) {
            if (!VerifyKey(message, kRouteKey, callback) || !VerifyKey(message, kMessageKey, callback))
                return true;
            if (observer->SendRouteMessage(message->GetString(kRouteKey), message->GetString(kMessageKey),
                                           error))
                SendSuccessACK(callback);
            else
                SendFailure(callback, 2, error);
            return true;
        }

        // A known page with an unknown name is still left to other handlers.
        return false;
    }

    // Only cancelling the stored subscribe query erases the state. Cancelling a pending
    // createRoute leaves the subscription in place, and that query's MediaRouteCreateCallback
    // keeps its callback.
    void OnQueryCanceled(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> /*frame*/,
                         int64_t query_id) override {
        if (!browser) return;
        auto it = subscription_state_map_.find(browser->GetIdentifier());
        if (it != subscription_state_map_.end() && it->second->query_id == query_id)
            subscription_state_map_.erase(it);
    }

private:
    struct SubscriptionState {
        ~SubscriptionState() {
            // Ends the observer's registration before letting go of it.
            registration = nullptr;
            observer = nullptr;
        }

        int64_t query_id = 0;
        CefRefPtr<MediaObserver> observer;
        CefRefPtr<CefRegistration> registration;
    };

    // A missing host or request context yields null, which the subscribe branch refuses; no
    // completion callback is passed to GetMediaRouter.
    static CefRefPtr<CefMediaRouter> GetMediaRouter(CefRefPtr<CefBrowser> browser) {
        CefRefPtr<CefBrowserHost> host = browser->GetHost();
        CefRefPtr<CefRequestContext> context = host ? host->GetRequestContext() : nullptr;
        return context ? context->GetMediaRouter(nullptr) : nullptr;
    }

    // Owns each browser's subscription; erasing an entry runs SubscriptionState's destructor.
    std::map<int, std::unique_ptr<SubscriptionState>> subscription_state_map_;
};

}  // namespace

// Allocates one Handler with new; the set's owner takes the pointer over.
void CreateMessageHandlers(std::set<CefMessageRouterBrowserSide::Handler*>& handlers) {
    handlers.insert(new Handler());
}

}  // namespace media_router_test
}  // namespace client
