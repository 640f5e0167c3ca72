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
    transportOk = false;
    std::unique_ptr<vornHTTPRequest> request(getConnection(0));
    if (!request) return request;
    prepareHeader(request.get());
    request->setJSONParameter(body);
    request->repeatable = false;
    const int overrideMs = orderCallTimeoutMs.load();
    request->socket.setTimeoutMillis(overrideMs > 0 ? overrideMs : timeoutSeconds * 1000);
    transportOk = request->invokeRequest(url, vornHTTPRequest::METHOD_POST, nullptr);
    return request;
}
