// The engine's media router: cast and DIAL receivers ("sinks"), the sources
// a page can present (by URN), and the routes between them, with observers
// told of sink and route lists, route state changes and route messages.
//
// This build has no network discovery: it is a deterministic stand-in that a
// test (or a later discovery layer) feeds through CefMediaRouterStandIn. Every
// request context answers the same process-wide router. Observer calls run on
// the calling thread, synchronously, in registration order: NotifyCurrentSinks
// and NotifyCurrentRoutes report the current lists to every observer; the
// stand-in's SetSinks reports the new sink list; CreateRoute, a route's
// Terminate and the stand-in's route events report route lists, state changes
// and messages. Call everything on one thread (the engine's UI thread).
//
// Sources: a URN beginning with "cast:" is a cast source, one beginning with
// "dial:" a DIAL source; GetSource answers null for any other text. A route can
// be made only from a source to a sink of the same kind (result
// CEF_MRCR_NO_SUPPORTED_PROVIDER otherwise); its id is "route-" followed by a
// counter. A route starts CONNECTED; Terminate makes it TERMINATED (state
// change first, then the route list without it). SendRouteMessage records the
// bytes for the stand-in to read.
//
// Ownership: sinks, sources and routes are reference counted values; an
// observer stays registered while its CefRegistration lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/CefBase.h"
#include "platform/engine/CefCompletionCallback.h"
#include "platform/engine/CefRegistration.h"
#include "platform/engine/CefString.h"

enum cef_media_route_create_result_t {
    CEF_MRCR_UNKNOWN_ERROR = 0,
    CEF_MRCR_OK = 1,
    CEF_MRCR_TIMED_OUT = 2,
    CEF_MRCR_ROUTE_NOT_FOUND = 3,
    CEF_MRCR_SINK_NOT_FOUND = 4,
    CEF_MRCR_INVALID_ORIGIN = 5,
    CEF_MRCR_NO_SUPPORTED_PROVIDER = 7,
    CEF_MRCR_CANCELLED = 8,
    CEF_MRCR_ROUTE_ALREADY_EXISTS = 9,
    CEF_MRCR_ROUTE_ALREADY_TERMINATED = 11,
};

enum cef_media_route_connection_state_t {
    CEF_MRCS_UNKNOWN = 0,
    CEF_MRCS_CONNECTING,
    CEF_MRCS_CONNECTED,
    CEF_MRCS_CLOSED,
    CEF_MRCS_TERMINATED,
};

enum cef_media_sink_icon_type_t {
    CEF_MSIT_CAST = 0,
    CEF_MSIT_CAST_AUDIO_GROUP,
    CEF_MSIT_CAST_AUDIO,
    CEF_MSIT_MEETING,
    CEF_MSIT_HANGOUT,
    CEF_MSIT_EDUCATION,
    CEF_MSIT_WIRED_DISPLAY,
    CEF_MSIT_GENERIC,
};

struct CefMediaSinkDeviceInfo {
    CefString ip_address;
    int port = 0;
    CefString model_name;
};

class CefMediaSource : public CefBaseRefCounted {
public:
    CefString GetId() { return id_; }
    bool IsCastSource() { return id_.ToString().compare(0, 5, "cast:") == 0; }
    bool IsDialSource() { return id_.ToString().compare(0, 5, "dial:") == 0; }

private:
    friend class CefMediaRouter;
    explicit CefMediaSource(const CefString& id) : id_(id) {}
    ~CefMediaSource() override = default;
    const CefString id_;
    IMPLEMENT_REFCOUNTING(CefMediaSource);
};

class CefMediaSinkDeviceInfoCallback : public virtual CefBaseRefCounted {
public:
    virtual void OnMediaSinkDeviceInfo(const CefMediaSinkDeviceInfo& device_info) = 0;
};

class CefMediaSink : public CefBaseRefCounted {
public:
    enum Kind { kCast, kDial };

    CefString GetId() { return id_; }
    CefString GetName() { return name_; }
    CefString GetDescription() { return description_; }
    cef_media_sink_icon_type_t GetIconType() { return icon_type_; }
    // Answers the sink's device information through `callback`: at once, or,
    // while the stand-in defers answers, when it releases them.
    void GetDeviceInfo(CefRefPtr<CefMediaSinkDeviceInfoCallback> callback);
    bool IsCastSink() { return kind_ == kCast; }
    bool IsDialSink() { return kind_ == kDial; }
    bool IsCompatibleWith(CefRefPtr<CefMediaSource> source);

private:
    friend class CefMediaRouterStandIn;
    CefMediaSink(Kind kind, const CefString& id, const CefString& name, const CefString& description,
                 cef_media_sink_icon_type_t icon_type, const CefMediaSinkDeviceInfo& info)
        : kind_(kind), id_(id), name_(name), description_(description), icon_type_(icon_type), info_(info) {}
    ~CefMediaSink() override = default;

    const Kind kind_;
    const CefString id_;
    const CefString name_;
    const CefString description_;
    const cef_media_sink_icon_type_t icon_type_;
    const CefMediaSinkDeviceInfo info_;
    IMPLEMENT_REFCOUNTING(CefMediaSink);
};

class CefMediaRoute : public CefBaseRefCounted {
public:
    CefString GetId() { return id_; }
    CefRefPtr<CefMediaSource> GetSource() { return source_; }
    CefRefPtr<CefMediaSink> GetSink() { return sink_; }
    // Records the bytes as sent on the route (none once terminated).
    void SendRouteMessage(const void* message, size_t message_size);
    // Ends the route (nothing when it has ended already).
    void Terminate();

private:
    friend class CefMediaRouter;
    CefMediaRoute(const CefString& id, CefRefPtr<CefMediaSource> source, CefRefPtr<CefMediaSink> sink)
        : id_(id), source_(source), sink_(sink) {}
    ~CefMediaRoute() override = default;

    const CefString id_;
    const CefRefPtr<CefMediaSource> source_;
    const CefRefPtr<CefMediaSink> sink_;
    IMPLEMENT_REFCOUNTING(CefMediaRoute);
};

class CefMediaObserver : public virtual CefBaseRefCounted {
public:
    virtual void OnSinks(const std::vector<CefRefPtr<CefMediaSink>>& sinks) = 0;
    virtual void OnRoutes(const std::vector<CefRefPtr<CefMediaRoute>>& routes) = 0;
    virtual void OnRouteStateChanged(CefRefPtr<CefMediaRoute> route,
                                     cef_media_route_connection_state_t state) = 0;
    virtual void OnRouteMessageReceived(CefRefPtr<CefMediaRoute> route, const void* message,
                                        size_t message_size) = 0;
};

class CefMediaRouteCreateCallback : public virtual CefBaseRefCounted {
public:
    // `route` is null unless `result` is CEF_MRCR_OK.
    virtual void OnMediaRouteCreateFinished(cef_media_route_create_result_t result, const CefString& error,
                                            CefRefPtr<CefMediaRoute> route) = 0;
};

class CefMediaRouter : public CefBaseRefCounted {
public:
    // The process-wide router; `callback` (may be null) is told at once.
    static CefRefPtr<CefMediaRouter> GetGlobalMediaRouter(CefRefPtr<CefCompletionCallback> callback);

    // Null for a null observer.
    CefRefPtr<CefRegistration> AddObserver(CefRefPtr<CefMediaObserver> observer);
    // Null unless the URN names a cast or DIAL source.
    CefRefPtr<CefMediaSource> GetSource(const CefString& urn);
    void NotifyCurrentSinks();
    // Answers `callback` once, before the observers learn the new route list.
    void CreateRoute(CefRefPtr<CefMediaSource> source, CefRefPtr<CefMediaSink> sink,
                     CefRefPtr<CefMediaRouteCreateCallback> callback);
    void NotifyCurrentRoutes();

private:
    friend class CefMediaRoute;
    friend class CefMediaRouterStandIn;
    CefMediaRouter() = default;
    ~CefMediaRouter() override = default;
    IMPLEMENT_REFCOUNTING(CefMediaRouter);
};

// The stand-in's controls, for tests and the discovery layer.
class CefMediaRouterStandIn {
public:
    CefMediaRouterStandIn() = delete;

    static CefRefPtr<CefMediaSink> MakeSink(CefMediaSink::Kind kind, const CefString& id,
                                            const CefString& name, const CefString& description,
                                            cef_media_sink_icon_type_t icon_type,
                                            const CefMediaSinkDeviceInfo& info);
    // Replaces the sink list and reports it to every observer.
    static void SetSinks(const std::vector<CefRefPtr<CefMediaSink>>& sinks);
    // While deferred, GetDeviceInfo answers are held until
    // AnswerDeferredDeviceInfo (in request order); returns how many ran.
    static void SetDeviceInfoDeferred(bool deferred);
    static size_t AnswerDeferredDeviceInfo();
    // The next CreateRoute fails with `result` and `error` (once).
    static void FailNextRouteCreate(cef_media_route_create_result_t result, const CefString& error);
    // Tells observers that the route received `message`.
    static void ReceiveRouteMessage(CefRefPtr<CefMediaRoute> route, const std::string& message);
    // Changes a route's state and tells observers.
    static void ChangeRouteState(CefRefPtr<CefMediaRoute> route, cef_media_route_connection_state_t state);
    static std::vector<CefRefPtr<CefMediaRoute>> Routes();
    // Messages sent on routes so far: route id and bytes, in order.
    static std::vector<std::pair<std::string, std::string>> SentMessages();
    static size_t ObserverCount();
    // Forgets sinks, routes, messages, deferred answers and observers.
    static void Reset();
};
