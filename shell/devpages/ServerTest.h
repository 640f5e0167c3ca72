// client::server_test: the browser side of the server test page
// ("http://tests/server"), which starts and stops the embedded test server
// (ServerHandler) on 127.0.0.1 and asks whether it runs. The page sends JSON
// objects with the string member "action":
//   "query"  -> {"port":..,"result":"success","status":"running"|"stopped"}
//   "start"  with "port" (8000 to 65535): answered once the server is created
//   "stop"   answered once the server is destroyed
//
// CreateMessageHandlers adds one new handler to the set; the set's owner owns
// it. The router calls it on the engine's UI thread, where the completions
// also run; a completion that arrives after the handler is gone is dropped.
#pragma once

#include <set>

#include "platform/engine/CefMessageRouter.h"

namespace client {
namespace server_test {

void CreateMessageHandlers(std::set<CefMessageRouterBrowserSide::Handler*>& handlers);

}  // namespace server_test
}  // namespace client
