// client::media_router_test: the browser side of the media router test page
// ("http://tests/media_router"). The page subscribes once per browser with a
// persistent "subscribe" query, on which the sinks, routes, route states and
// route messages that the engine's media router reports are pushed as
// {"name": event, "payload": {...}}; further JSON queries create a route from
// a source URN to a sink ("createRoute"), end one ("terminateRoute") and send
// a text message over one ("sendMessage").
//
// CreateMessageHandlers adds one new handler to the set; the set's owner owns
// it. The handler owns one subscription per browser (its media observer and
// the observer's registration), ended when the subscribe query is cancelled or
// the handler is destroyed. Threads: the engine's UI thread only, where the
// router delivers queries and the media router its notifications.
#pragma once

#include <set>

#include "platform/engine/CefMessageRouter.h"

namespace client {
namespace media_router_test {

void CreateMessageHandlers(std::set<CefMessageRouterBrowserSide::Handler*>& handlers);

}  // namespace media_router_test
}  // namespace client
