// client::binding_test: the browser side of the binding test page
// ("http://tests/binding"). The page sends "BindingTest:" followed by a text
// and gets the text back reversed byte by byte.
//
// CreateMessageHandlers adds one new handler to the set; the set's owner owns
// it. The handler keeps no state; the message router calls it on the engine's
// UI thread.
#pragma once

#include <set>

#include "platform/engine/CefMessageRouter.h"

namespace client {
namespace binding_test {

void CreateMessageHandlers(std::set<CefMessageRouterBrowserSide::Handler*>& handlers);

}  // namespace binding_test
}  // namespace client
