/*
 * Implements a media router that keeps all its sinks, routes, observers, sent messages and queued
 * device-info answers in one mutex-guarded State. Every operation copies what it needs under the
 * lock, releases the lock, and only then calls observers or callbacks, so those callbacks may call
 * back into the router. CefMediaRouterStandIn methods drive that state from outside: they set
 * sinks, hold back and later release device-info answers, force the next route creation to fail,
 * inject route messages and state changes, inspect routes, sent messages and observers, and clear
 * everything with Reset.
 */
#include "platform/engine/CefMediaRouter.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>

namespace {

// Declared ahead because State stores raw registration pointers as the keys of its observer
// entries.
class ObserverRegistration;

// The stand-in's whole state. Lists are copied out under the lock and
// observers called outside it, so an observer may call back into the router.
struct State {
    std::mutex lock;
    CefRefPtr<CefMediaRouter> router;
    std::vector<CefRefPtr<CefMediaSink>> sinks;
    std::vector<CefRefPtr<CefMediaRoute>> routes;
    // The registration pointer identifies an entry, so one registration's destructor removes
    // exactly its own observer, even when the same observer was added twice.
    std::vector<std::pair<ObserverRegistration*, CefRefPtr<CefMediaObserver>>> observers;
    // Each entry is a route id and the message bytes, in the order they were sent.
    std::vector<std::pair<std::string, std::string>> sent;
    bool deferDeviceInfo = false;
    std::deque<std::pair<CefRefPtr<CefMediaSinkDeviceInfoCallback>, CefMediaSinkDeviceInfo>> deferred;
    // A one-shot failure: the next CreateRoute consumes it and reports failResult and failError.
    bool failNext = false;
    cef_media_route_create_result_t failResult = CEF_MRCR_UNKNOWN_ERROR;
    std::string failError;
    // Incremented before use, so the first route after start or Reset is "route-1".
    uint64_t nextRoute = 0;
};

State& routerState() {
    static State* instance = new State();
    return *instance;
}

// Returns a snapshot. Observers added or removed while the snapshot is being walked do not change
// that walk.
std::vector<CefRefPtr<CefMediaObserver>> Observers() {
    std::lock_guard<std::mutex> guard(routerState().lock);
    std::vector<CefRefPtr<CefMediaObserver>> all;
    for (auto& entry : routerState().observers) all.push_back(entry.second);
    return all;
}

// Dropping it unregisters the observer.
class ObserverRegistration : public CefRegistration {
public:
    // Runs when the last reference to the registration goes away. Removing the entry under the
    // lock stops all later notifications to that observer.
    ~ObserverRegistration() override {
        std::lock_guard<std::mutex> guard(routerState().lock);
        auto& all = routerState().observers;
        all.erase(std::remove_if(all.begin(), all.end(), [this](const auto& e) { return e.first == this; }),
                  all.end());
    }
    IMPLEMENT_REFCOUNTING(ObserverRegistration);
};

}  // namespace

// ---- sinks and routes -----------------------------------------------------------

void CefMediaSink::GetDeviceInfo(CefRefPtr<CefMediaSinkDeviceInfoCallback> callback) {
    if (!callback) return;
    {
        std::lock_guard<std::mutex> guard(routerState().lock);
        // The sink's info is captured now; AnswerDeferredDeviceInfo later delivers this captured
        // value.
        if (routerState().deferDeviceInfo) {
            routerState().deferred.emplace_back(callback, info_);
            return;
        }
    }
    // Called outside the lock, so the callback may use the router again.
    callback->OnMediaSinkDeviceInfo(info_);
}

bool CefMediaSink::IsCompatibleWith(CefRefPtr<CefMediaSource> source) {
    if (!source) return false;
    // Cast sinks pair only with cast sources and DIAL sinks only with DIAL sources. A null source
    // is never compatible.
    return (IsCastSink() && source->IsCastSource()) || (IsDialSink() && source->IsDialSource());
}

void CefMediaRoute::SendRouteMessage(const void* message, size_t message_size) {
    std::lock_guard<std::mutex> guard(routerState().lock);
    auto& routes = routerState().routes;
    // Routes that were terminated or cleared by Reset record nothing. A null message with a
    // non-zero size is recorded as an empty string.
    if (std::find(routes.begin(), routes.end(), CefRefPtr<CefMediaRoute>(this)) == routes.end()) return;
    routerState().sent.emplace_back(id_.ToString(),
                              std::string(static_cast<const char*>(message), message ? message_size : 0));
}

void CefMediaRoute::Terminate() {
    // Holds this route alive through the observer calls below, even after it is erased from the
    // list that may have held the other reference.
    CefRefPtr<CefMediaRoute> self(this);
    std::vector<CefRefPtr<CefMediaRoute>> routes;
    {
        std::lock_guard<std::mutex> guard(routerState().lock);
        auto& all = routerState().routes;
        auto it = std::find(all.begin(), all.end(), self);
        if (it == all.end()) return;
        all.erase(it);
        routes = all;
    }
    // Observers hear the terminated state first, then the list of remaining routes. Terminating a
    // route that is not listed returns earlier with no calls.
    for (auto& observer : Observers()) observer->OnRouteStateChanged(self, CEF_MRCS_TERMINATED);
    for (auto& observer : Observers()) observer->OnRoutes(routes);
}

// ---- the router -----------------------------------------------------------------

CefRefPtr<CefMediaRouter> CefMediaRouter::GetGlobalMediaRouter(CefRefPtr<CefCompletionCallback> callback) {
    CefRefPtr<CefMediaRouter> router;
    {
        std::lock_guard<std::mutex> guard(routerState().lock);
        // Created once and never replaced, even by Reset, so every caller gets the same router.
        // The callback completes at once, before the router is returned.
        if (!routerState().router) routerState().router = new CefMediaRouter();
        router = routerState().router;
    }
    if (callback) callback->OnComplete();
    return router;
}

CefRefPtr<CefRegistration> CefMediaRouter::AddObserver(CefRefPtr<CefMediaObserver> observer) {
    if (!observer) return nullptr;
    // The caller must keep the returned registration; dropping it unregisters the observer. A null
    // observer gets no registration.
    CefRefPtr<ObserverRegistration> registration(new ObserverRegistration());
    std::lock_guard<std::mutex> guard(routerState().lock);
    routerState().observers.emplace_back(registration.get(), observer);
    return registration.get();
}

CefRefPtr<CefMediaSource> CefMediaRouter::GetSource(const CefString& urn) {
    const std::string text = urn.ToString();
    if ((text.compare(0, 5, "cast:") != 0 && text.compare(0, 5, "dial:") != 0) || text.size() <= 5)
        return nullptr;
    return new CefMediaSource(urn);
}

void CefMediaRouter::NotifyCurrentSinks() {
    std::vector<CefRefPtr<CefMediaSink>> sinks;
    {
        std::lock_guard<std::mutex> guard(routerState().lock);
        sinks = routerState().sinks;
    }
    for (auto& observer : Observers()) observer->OnSinks(sinks);
}

void CefMediaRouter::NotifyCurrentRoutes() {
    std::vector<CefRefPtr<CefMediaRoute>> routes;
    {
        std::lock_guard<std::mutex> guard(routerState().lock);
        routes = routerState().routes;
    }
    for (auto& observer : Observers()) observer->OnRoutes(routes);
}

void CefMediaRouter::CreateRoute(CefRefPtr<CefMediaSource> source, CefRefPtr<CefMediaSink> sink,
                                 CefRefPtr<CefMediaRouteCreateCallback> callback) {
    cef_media_route_create_result_t result = CEF_MRCR_OK;
    std::string error;
    CefRefPtr<CefMediaRoute> route;
    std::vector<CefRefPtr<CefMediaRoute>> routes;
    {
        std::lock_guard<std::mutex> guard(routerState().lock);
        State& all = routerState();
        const bool known = sink && std::find(all.sinks.begin(), all.sinks.end(), sink) != all.sinks.end();
        // The injected failure is checked first, so it is consumed even when the source or sink is
        // also bad. After that come a null source, an unlisted sink, then incompatibility. For
        // example, a listed cast sink with a "dial:" source yields CEF_MRCR_NO_SUPPORTED_PROVIDER.
        if (all.failNext) {
            all.failNext = false;
            result = all.failResult;
            error = all.failError;
        } else if (!source) {
            result = CEF_MRCR_UNKNOWN_ERROR;
            error = "Invalid source";
        } else if (!known) {
            result = CEF_MRCR_SINK_NOT_FOUND;
            error = "Sink not found";
        } else if (!sink->IsCompatibleWith(source)) {
            result = CEF_MRCR_NO_SUPPORTED_PROVIDER;
            error = "No provider supports the source for the sink";
        } else {
            route = new CefMediaRoute("route-" + std::to_string(++all.nextRoute), source, sink);
            all.routes.push_back(route);
            routes = all.routes;
        }
    }
    // The callback always hears the result, with a null route on failure, before observers see the
    // new route list. Observers are told only when a route was created.
    if (callback) callback->OnMediaRouteCreateFinished(result, error, route);
    if (route) {
        for (auto& observer : Observers()) observer->OnRoutes(routes);
    }
}

// ---- the stand-in's controls ----------------------------------------------------

CefRefPtr<CefMediaSink> CefMediaRouterStandIn::MakeSink(CefMediaSink::Kind kind, const CefString& id,
                                                        const CefString& name, const CefString& description,
                                                        cef_media_sink_icon_type_t icon_type,
                                                        const CefMediaSinkDeviceInfo& info) {
    return new CefMediaSink(kind, id, name, description, icon_type, info);
}

void CefMediaRouterStandIn::SetSinks(const std::vector<CefRefPtr<CefMediaSink>>& sinks) {
    {
        std::lock_guard<std::mutex> guard(routerState().lock);
        // Observers receive the new list even when it is the same as before; an empty vector
        // clears all sinks.
        routerState().sinks = sinks;
    }
    for (auto& observer : Observers()) observer->OnSinks(sinks);
}

void CefMediaRouterStandIn::SetDeviceInfoDeferred(bool deferred) {
    std::lock_guard<std::mutex> guard(routerState().lock);
    // Only later GetDeviceInfo calls are affected. Turning deferral off does not release answers
    // already queued.
    routerState().deferDeviceInfo = deferred;
}

size_t CefMediaRouterStandIn::AnswerDeferredDeviceInfo() {
    std::deque<std::pair<CefRefPtr<CefMediaSinkDeviceInfoCallback>, CefMediaSinkDeviceInfo>> answers;
    {
        std::lock_guard<std::mutex> guard(routerState().lock);
        // Swapping empties the queue under the lock. A callback that asks for device info again
        // while deferral is on queues into the fresh queue, not this batch. The return value
        // counts the answers delivered.
        answers.swap(routerState().deferred);
    }
    for (auto& answer : answers) answer.first->OnMediaSinkDeviceInfo(answer.second);
    return answers.size();
}

void CefMediaRouterStandIn::FailNextRouteCreate(cef_media_route_create_result_t result,
                                                const CefString& error) {
    std::lock_guard<std::mutex> guard(routerState().lock);
    // Applies to the next CreateRoute whatever its arguments, then clears itself.
    routerState().failNext = true;
    routerState().failResult = result;
    routerState().failError = error.ToString();
}

void CefMediaRouterStandIn::ReceiveRouteMessage(CefRefPtr<CefMediaRoute> route, const std::string& message) {
    if (!route) return;
    // The route need not be listed, so messages can be delivered for a route already terminated.
    for (auto& observer : Observers())
        observer->OnRouteMessageReceived(route, message.data(), message.size());
}

void CefMediaRouterStandIn::ChangeRouteState(CefRefPtr<CefMediaRoute> route,
                                             cef_media_route_connection_state_t state) {
    if (!route) return;
    // Observers are only notified. Even CEF_MRCS_TERMINATED leaves the route in the list;
    // Terminate is what removes it.
    for (auto& observer : Observers()) observer->OnRouteStateChanged(route, state);
}

std::vector<CefRefPtr<CefMediaRoute>> CefMediaRouterStandIn::Routes() {
    std::lock_guard<std::mutex> guard(routerState().lock);
    return routerState().routes;
}

std::vector<std::pair<std::string, std::string>> CefMediaRouterStandIn::SentMessages() {
    std::lock_guard<std::mutex> guard(routerState().lock);
    return routerState().sent;
}

size_t CefMediaRouterStandIn::ObserverCount() {
    std::lock_guard<std::mutex> guard(routerState().lock);
    return routerState().observers.size();
}

void CefMediaRouterStandIn::Reset() {
    // Objects are released outside the lock (a release may run observer code).
    std::vector<CefRefPtr<CefMediaSink>> sinks;
    std::vector<CefRefPtr<CefMediaRoute>> routes;
    // Registrations outlive Reset; their destructors later find no entry and remove nothing. No
    // observer is told of the cleared sinks or routes.
    std::vector<std::pair<ObserverRegistration*, CefRefPtr<CefMediaObserver>>> observers;
    std::deque<std::pair<CefRefPtr<CefMediaSinkDeviceInfoCallback>, CefMediaSinkDeviceInfo>> deferred;
    {
        std::lock_guard<std::mutex> guard(routerState().lock);
        State& all = routerState();
        sinks.swap(all.sinks);
        routes.swap(all.routes);
        observers.swap(all.observers);
        deferred.swap(all.deferred);
        all.sent.clear();
        all.deferDeviceInfo = false;
        all.failNext = false;
        // The router object and the stored failResult and failError stay; the latter are unused
        // until FailNextRouteCreate sets failNext again.
        all.nextRoute = 0;
    }
}
