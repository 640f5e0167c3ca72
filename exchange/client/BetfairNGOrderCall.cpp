// The one exchange call of every request that changes orders (placeOrders,
// cancelOrders, updateOrders, replaceOrders): such a request reaches the
// exchange at most once, except where the exchange itself refuses a repeat.
// The request client (vornHTTPRequest, not repeatable) sends it again only when
// none of it was written. Once written, a placeOrders whose connection the
// server closed before any reply byte (a front end that dropped it, perhaps
// without passing it on) is sent once more over a new connection when it
// carries a customerRef and its first send began less than kResendWithinMs
// ago on the steady count: the exchange refuses a repeat of a customerRef within 60 s
// (DUPLICATE_TRANSACTION), so at most one copy is placed; such a refusal means
// the first copy arrived, and the outcome stays unknown for the order stream to
// settle. Cancels, updates and replaces are never resent: a repeat would not add
// exposure, but its answer (BET_TAKEN_OR_LAPSED, NO_ACTION_REQUIRED) could not
// tell whether the first copy worked or the bet had gone, and a market-wide
// cancel or a size reduction repeated would act twice.
#include <memory>
#include <string>

#include "exchange/client/BetfairNG.h"
#include "foundation/vornClock.h"
#include "foundation/vornHTTPRequest.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"

namespace {

// Milliseconds of the steady count from the first send within which a
// placement may be resent (a step of the wall clock moves nothing): a third of the exchange's 60 s window, so
// the second copy's connect and write (bounded by its own time-out) still land well inside it.
constexpr int64_t kResendWithinMs = 20 * 1000;

bool endsWith(const std::string& text, const char* suffix) {
    const std::string tail(suffix);
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A placement the exchange de-duplicates: placeOrders with a customerRef.
bool deDuplicated(const std::string& url, const std::string& body) {
    if (!endsWith(url, "/placeOrders/")) return false;
    vornXMLDoc document;
    document.parseJSONFromCString(body.c_str(), long(body.size()));
    return document.root && !document.root->find("customerRef")->getValue().empty();
}

}  // namespace

std::unique_ptr<vornHTTPRequest> BetfairNG::orderCall(const std::string& url, const std::string& body,
                                                      int timeoutSeconds, bool& transportOk) {
    const int overrideMs = orderCallTimeoutMs.load();
    const int timeoutMs = overrideMs > 0 ? overrideMs : timeoutSeconds * 1000;
    const int64_t firstSentMs = vornClock::elapsedMs();
    std::unique_ptr<vornHTTPRequest> first = postJSON(url, body, timeoutMs, false, transportOk);
    if (transportOk || !first || !first->closedBeforeReply || !deDuplicated(url, body)) return first;
    if (vornClock::elapsedMs() - firstSentMs >= kResendWithinMs) return first;

    bool secondOk = false;
    std::unique_ptr<vornHTTPRequest> second = postJSON(url, body, timeoutMs, false, secondOk, true);
    // A copy whose bytes were written was sent again, answered or not: the
    // messages must not say it was not.
    first->sentAgain = second != nullptr && (secondOk || second->outcomeUnknown);
    if (!second || !secondOk) return first;  // the first copy's outcome is still the question
    vornXMLNode* root = second->response.root;
    if (root && root->find("errorCode")->getValue() == "DUPLICATE_TRANSACTION") {
        first->copyRefusedAsRepeat = true;
        return first;  // the first copy arrived: what became of it is for the order stream to tell
    }
    messageLog.addMessage("Order Call Resent",
                          "Betfair's server closed the connection without answering a placement; it was "
                          "sent once more on a new connection with the same customerRef, which Betfair "
                          "places at most once.",
                          "blue");
    transportOk = true;
    return second;
}
