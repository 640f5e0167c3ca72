// The one exchange call of every request that changes orders (placeOrders,
// cancelOrders, updateOrders, replaceOrders): such a request reaches the
// exchange at most once, except where a second copy provably changes nothing.
// The request client (vornHTTPRequest, not repeatable) sends it again only when
// none of it was written. Once written, a request whose connection the server
// closed before any reply byte (a front end that dropped it, perhaps without
// passing it on) is sent once more over a new connection when:
//   - placeOrders carries a customerRef and its first send began less than
//     kResendWithinSeconds ago: the exchange refuses a repeat of a customerRef
//     within 60 s (DUPLICATE_TRANSACTION), so at most one copy is placed; such
//     a refusal means the first copy arrived, and the outcome stays unknown;
//   - cancelOrders names every bet by id and cancels it whole: cancelling a bet
//     already cancelled changes nothing (the exchange answers
//     BET_TAKEN_OR_LAPSED for it);
//   - updateOrders: setting a persistence type again changes nothing.
// Never resent: a cancel of a whole market (a repeat would also cancel bets
// placed since), a size reduction (a repeat reduces again), replaceOrders and
// placeOrders without a customerRef.
#include <memory>
#include <string>

#include "exchange/client/BetfairNG.h"
#include "foundation/vornClock.h"
#include "foundation/vornHTTPRequest.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"

namespace {

// Seconds of vornClock from the first send within which a placement may be
// resent: a third of the exchange's 60 s window, so the second copy's connect
// and write (bounded by its own time-out) still land well inside it.
constexpr int64_t kResendWithinSeconds = 20;

bool endsWith(const std::string& text, const char* suffix) {
    const std::string tail(suffix);
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// True when every cancel instruction names a bet and cancels it whole.
bool cancelsListedBetsWhole(vornXMLNode* root) {
    vornXMLNode* list = root->find("instructions");
    if (list->notFound()) return false;
    int count = 0;
    for (vornXMLNodeIterator it(list); it.cell; it++) {
        vornXMLNode* instruction = it.second();
        if (instruction->find("betId")->getValue().empty()) return false;
        if (!instruction->find("sizeReduction")->notFound()) return false;
        ++count;
    }
    return count > 0;
}

enum class Resend { Never, DeDuplicated, Harmless };

Resend resendRule(const std::string& url, const std::string& body) {
    const bool place = endsWith(url, "/placeOrders/");
    const bool cancel = endsWith(url, "/cancelOrders/");
    if (endsWith(url, "/updateOrders/")) return Resend::Harmless;
    if (!place && !cancel) return Resend::Never;
    vornXMLDoc document;
    document.parseJSONFromCString(body.c_str(), long(body.size()));
    if (!document.root) return Resend::Never;
    if (place) return document.root->find("customerRef")->getValue().empty() ? Resend::Never : Resend::DeDuplicated;
    return cancelsListedBetsWhole(document.root) ? Resend::Harmless : Resend::Never;
}

}  // namespace

std::unique_ptr<vornHTTPRequest> BetfairNG::orderCall(const std::string& url, const std::string& body,
                                                      int timeoutSeconds, bool& transportOk) {
    const int overrideMs = orderCallTimeoutMs.load();
    const int timeoutMs = overrideMs > 0 ? overrideMs : timeoutSeconds * 1000;
    const int64_t firstSent = vornClock::now();
    std::unique_ptr<vornHTTPRequest> first = postJSON(url, body, timeoutMs, false, transportOk);
    if (transportOk || !first || !first->closedBeforeReply) return first;
    const Resend rule = resendRule(url, body);
    if (rule == Resend::Never) return first;
    if (rule == Resend::DeDuplicated && vornClock::now() - firstSent >= kResendWithinSeconds) return first;

    bool secondOk = false;
    std::unique_ptr<vornHTTPRequest> second = postJSON(url, body, timeoutMs, false, secondOk, true);
    if (!second || !secondOk) return first;  // the first copy's outcome is still the question
    vornXMLNode* root = second->response.root;
    if (rule == Resend::DeDuplicated && root && root->find("errorCode")->getValue() == "DUPLICATE_TRANSACTION")
        return first;  // the first copy arrived: what became of it is for the order stream to tell
    messageLog.addMessage("Order Call Resent",
                          "Betfair's server closed the connection without answering an order request; it "
                          "was sent once more on a new connection, as a repeat there changes nothing.",
                          "blue");
    transportOk = true;
    return second;
}
