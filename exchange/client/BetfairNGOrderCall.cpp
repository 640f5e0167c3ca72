// The one exchange call of every request that changes orders (placeOrders,
// cancelOrders, updateOrders, replaceOrders): such a request reaches the
// exchange at most once. The rules live in the request client (vornHTTPRequest,
// not repeatable); this source sets them up and applies the client's time-out
// setting for order calls.
#include <memory>
#include <string>

#include "exchange/client/BetfairNG.h"
#include "foundation/vornHTTPRequest.h"

std::unique_ptr<vornHTTPRequest> BetfairNG::orderCall(const std::string& url, const std::string& body,
                                                      int timeoutSeconds, bool& transportOk) {
    const int overrideMs = orderCallTimeoutMs.load();
    return postJSON(url, body, overrideMs > 0 ? overrideMs : timeoutSeconds * 1000, false, transportOk);
}
