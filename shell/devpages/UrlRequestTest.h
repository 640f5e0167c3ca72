// client::urlrequest_test: the browser side of the URL request test page
// ("http://tests/urlrequest"). The page sends "URLRequestTest:" followed by a
// URL; the handler fetches it with a GET through the engine's URL requests and
// answers with the body (whatever the HTTP status), or fails with the
// engine's network error code and its name. One request at a time: a newer
// query, or the handler's end, aborts the pending one, whose page gets -3
// ("ERR_ABORTED").
//
// CreateMessageHandlers adds one new handler to the set; the set's owner owns
// it. Threads: the engine's UI thread, where queries arrive and the URL
// request reports back.
#pragma once

#include <set>

#include "platform/engine/CefMessageRouter.h"

namespace client {
namespace urlrequest_test {

void CreateMessageHandlers(std::set<CefMessageRouterBrowserSide::Handler*>& handlers);

}  // namespace urlrequest_test
}  // namespace client
