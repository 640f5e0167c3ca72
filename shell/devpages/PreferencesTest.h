// client::preferences_test: the browser side of the preferences test page
// ("http://tests/preferences"). The page sends JSON objects named by "name":
//   "preferences_get"   {"include_defaults": bool}: every preference of the
//                       browser's request context, as nested JSON;
//   "preferences_set"   {"preferences": object}: applies a tree of values,
//                       converting texts to the registered types, and answers
//                       a report of what changed (failure code 1 with the
//                       report when a change was refused);
//   "preferences_state" the state of three command-line switch groups.
//
// CreateMessageHandlers adds one new handler to the set; the set's owner owns
// it. The handler keeps no state; the router calls it on the engine's UI
// thread, where the request context's preferences may be read and set.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/engine/CefMessageRouter.h"
#include "platform/engine/CefRequestContext.h"
#include "platform/engine/CefValues.h"

namespace client {
namespace preferences_test {

void CreateMessageHandlers(std::set<CefMessageRouterBrowserSide::Handler*>& handlers);

// Applies `value` under the dotted preference `name` of `context`: a
// registered name is set as one value (a text converted to the current type
// first; an equal value is no change); an unregistered name descends into an
// object's members in the dictionary's key order and fails for anything else.
// Stops at the first failure with `error` set; names changed so far stay in
// `changed_names` (and stay changed).
bool ApplyPrefs(CefRefPtr<CefRequestContext> context, const std::string& name, CefRefPtr<CefValue> value,
                std::string& error, std::vector<std::string>& changed_names);

}  // namespace preferences_test
}  // namespace client
