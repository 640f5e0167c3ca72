// The session with the exchange's identity service (login, keep-alive, web-login
// adoption, logout), the freshness rule, the header recipe and URL prefixes, and
// the one REST exchange that every account and betting call goes through.
#include <memory>
#include <mutex>
#include <string>

#include "exchange/client/BetfairErrorWord.h"
#include "exchange/client/BetfairNG.h"
#include "foundation/vornClock.h"
#include "foundation/vornHTTPRequest.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"
#include "trading/ledger/BetfairLedger.h"

namespace {

// A session is fresh for this long after its last successful login, adoption or
// keep-alive; a keep-alive is not sent sooner than kKeepAliveSeconds after one.
constexpr int64_t kFreshSeconds = 1200;
constexpr int64_t kKeepAliveSeconds = 600;
constexpr int kIdentityTimeoutSeconds = 15;

// The members "token", "status" and "error" of an identity reply; a member
// that is missing is not present (a member given twice keeps the later value).
struct IdentityReply {
    bool hasToken = false, hasStatus = false, hasError = false;
    std::string token, status, error;

    explicit IdentityReply(vornXMLNode* root) {
        for (vornXMLNodeIterator it(root); it.cell; it++) {
            const vornQuickString& name = it.first();
            if (name.compare("token") == 0) {
                hasToken = true;
                token = it.second()->getValue();
            } else if (name.compare("status") == 0) {
                hasStatus = true;
                status = it.second()->getValue();
            } else if (name.compare("error") == 0) {
                hasError = true;
                error = it.second()->getValue();
            }
        }
    }
};

}  // namespace

// ---- header recipe and URLs -------------------------------------------------------

void BetfairNG::prepareHeader(vornHTTPRequest* request) {
    prepareHeader(request, true);
}

void BetfairNG::prepareHeader(vornHTTPRequest* request, bool withSession) {
    if (!request) return;
    bool session = false;
    std::string sessionTokenCopy;
    if (withSession) {
        std::lock_guard<VORNRecursiveMutex> held(sessionLock);
        session = loggedIn;
        sessionTokenCopy = token;
    }
    request->clear();
    request->expectJSON = true;
    request->addRequestHeader("Accept", "application/json");
    request->addRequestHeader("X-Application", applicationKey);
    request->addRequestHeader("Accept-Charset", "UTF-8");
    if (session) {
        request->addRequestHeader("Content-Type", "application/json");
        request->addRequestHeader("X-Authentication", sessionTokenCopy);
        request->addRequestHeader("Accept-Encoding", "gzip");
    } else {
        request->addRequestHeader("Content-Type", "application/x-www-form-urlencoded");
    }
}

std::string BetfairNG::getUrlPrefix(int /*connection*/, bool betting) const {
    return apiBaseUrls.front() + (betting ? bettingPaths.front() : accountPaths.front());
}

std::unique_ptr<vornHTTPRequest> BetfairNG::restCall(const std::string& url, const std::string& body,
                                                     int timeoutSeconds, bool& replyOk,
                                                     std::chrono::steady_clock::time_point deadline) {
    std::unique_ptr<vornHTTPRequest> request =
        postJSON(url, body, timeoutSeconds > 0 ? timeoutSeconds * 1000 : 0, true, replyOk, false, deadline);
    judgeReply(request.get(), replyOk);
    return request;
}

void BetfairNG::judgeReply(vornHTTPRequest* request, bool& replyOk) {
    if (!request || !replyOk || request->replyFault.empty()) return;
    replyOk = false;
    request->errorDetail = request->replyFault;
}

std::unique_ptr<vornHTTPRequest> BetfairNG::postJSON(const std::string& url, const std::string& body,
                                                     int timeoutMs, bool repeatable, bool& transportOk,
                                                     bool freshConnection,
                                                     std::chrono::steady_clock::time_point deadline) {
    transportOk = false;
    std::unique_ptr<vornHTTPRequest> request(getConnection(0));
    if (!request) return request;
    const std::string sentToken = sessionToken();
    prepareHeader(request.get());
    request->setJSONParameter(body);
    request->repeatable = repeatable;
    request->freshConnection = freshConnection;
    request->socket.setTimeoutMillis(timeoutMs);
    request->deadline = deadline;
    transportOk = request->invokeRequest(url, vornHTTPRequest::METHOD_POST, nullptr);
    if (refusedForSession(BetfairErrorWord(request->response.root))) sessionRefused(sentToken);
    return request;
}

void BetfairNG::sessionRefused(const std::string& sentToken) {
    bool ended = false;
    {
        std::lock_guard<VORNRecursiveMutex> guard(sessionLock);
        // A session that a login replaced meanwhile is left alone; the token
        // goes with the session, so its later refusals end nothing more.
        if (sentToken.empty() || token != sentToken) return;
        ended = loggedIn;
        loggedIn = false;
        token.clear();
        lastKeepAlive = 0;
    }
    if (!ended) return;
    // Once, where the terminal shows it too: nothing is live and no tool acts until a login.
    message("Login",
            "Betfair ended the session, so Quillon is logged out: prices and orders are not live, and no "
            "bet is placed nor any stop loss fired until you log in again.",
            "red");
    // The fired stops wait for the next login, and say so now (once each).
    ledger().closesLostSession();
}

std::unique_ptr<vornHTTPRequest> BetfairNG::identityCall(const std::string& url, bool form,
                                                         const std::string& userName,
                                                         const std::string& password, int timeoutSeconds,
                                                         bool& transportOk) {
    transportOk = false;
    std::unique_ptr<vornHTTPRequest> request(getConnection(0));
    if (!request) return request;
    if (form) {
        // The login form never carries a session and is always URL-encoded, so a
        // password holding "&" or "=" cannot add or change fields.
        prepareHeader(request.get(), false);
        request->setParameter("username", userName);
        request->setParameter("password", password);
    } else {
        prepareHeader(request.get(), true);
        request->setJSONParameter("");
    }
    if (timeoutSeconds > 0) request->socket.setTimeout(timeoutSeconds);
    transportOk = request->invokeRequest(
        url, form ? vornHTTPRequest::METHOD_RAW_POST : vornHTTPRequest::METHOD_POST, nullptr);
    judgeReply(request.get(), transportOk);
    return request;
}

// ---- session fields ---------------------------------------------------------------

namespace {

// A copy of a field, taken under `lock`.
template <typename T>
T copyUnder(VORNRecursiveMutex& lock, const T& field) {
    std::lock_guard<VORNRecursiveMutex> held(lock);
    return field;
}

}  // namespace

bool BetfairNG::sessionHeld(int64_t& lastSuccess) {
    std::lock_guard<VORNRecursiveMutex> guard(sessionLock);
    const bool held = loggedIn && !token.empty();
    lastSuccess = lastKeepAlive;
    return held;
}

std::string BetfairNG::getLoginStatus() {
    return copyUnder(sessionLock, loginStatus);
}

std::string BetfairNG::getLoginError() {
    return copyUnder(sessionLock, loginError);
}

std::string BetfairNG::getLoginFault() {
    return copyUnder(sessionLock, loginFault);
}

std::string BetfairNG::sessionToken() {
    return copyUnder(sessionLock, token);
}

bool BetfairNG::isLoggedIn() {
    return copyUnder(sessionLock, loggedIn);
}

std::string BetfairNG::getAccountId() {
    return copyUnder(sessionLock, accountId);
}

int64_t BetfairNG::getLastKeepAlive() {
    return copyUnder(sessionLock, lastKeepAlive);
}

std::string BetfairNG::getIdentityBaseUrl() {
    return copyUnder(sessionLock, identityBaseUrl);
}

void BetfairNG::setIdentityBaseUrl(const std::string& url) {
    std::lock_guard<VORNRecursiveMutex> held(sessionLock);
    identityBaseUrl = url;
}

// ---- freshness rule ---------------------------------------------------------------

bool BetfairNG::isSessionFresh() {
    int64_t lastSuccess = 0;
    if (!sessionHeld(lastSuccess)) return false;
    if (vornClock::now() - lastSuccess <= kFreshSeconds) return true;
    if (keepAlive() != 0) return false;
    return vornClock::now() - getLastKeepAlive() < kFreshSeconds;
}

// ---- login, keep-alive, logout, adoption ------------------------------------------

int BetfairNG::login(const std::string& userName, const std::string& password, const std::string& code) {
    int64_t lastSuccess = 0;
    if (sessionHeld(lastSuccess)) {
        if (vornClock::now() - lastSuccess <= kFreshSeconds) return 0;
        if (keepAlive() == 0 && vornClock::now() - getLastKeepAlive() < kFreshSeconds) return 0;
    }

    bool transportOk = false;
    std::unique_ptr<vornHTTPRequest> request =
        identityCall(getIdentityBaseUrl() + "/api/login", true, userName, password + code,
                     kIdentityTimeoutSeconds, transportOk);
    std::unique_lock<VORNRecursiveMutex> held(sessionLock);
    if (!request || !transportOk) {
        loginStatus = "FAIL";
        loginError = request ? request->errorDetail : std::string("No request object.");
        loginFault = loginError;
        return -1;
    }
    vornXMLNode* root = request->response.root;
    if (!root) {
        loginStatus = "FAIL";
        loginError = "Empty response from BF to login request.";
        loginFault = "The login service sent an empty reply.";
        return -1;
    }
    loginFault.clear();
    const IdentityReply reply(root);
    if (reply.hasToken) token = reply.token;
    if (reply.hasError) loginError = reply.error;
    if (reply.hasStatus) loginStatus = reply.status;
    // Success needs this reply's own token and status, not values left from before.
    if (!reply.token.empty() && reply.status == "SUCCESS") {
        loggedIn = true;
        lastKeepAlive = vornClock::now();
        const bool anotherAccount = accountId != userName;
        accountId = userName;
        held.unlock();
        // A session that ended leaves the client to the next login: another
        // account's reads its own details (currency, locale, rate).
        if (anotherAccount) forgetAccountDetails();
        ledger().resumeCloseDuties();
        return 0;
    }
    loggedIn = false;
    return -1;
}

int BetfairNG::keepAlive() {
    int64_t lastSuccess = 0;
    const bool held = sessionHeld(lastSuccess);
    if (vornClock::now() - lastSuccess < kKeepAliveSeconds) return 0;
    if (!held) return -1;

    const std::string sentToken = sessionToken();
    bool transportOk = false;
    std::unique_ptr<vornHTTPRequest> request =
        identityCall(getIdentityBaseUrl() + "/api/keepAlive", false, "", "", 0, transportOk);
    if (!request || !transportOk || !request->response.root) return -1;

    const IdentityReply reply(request->response.root);
    int result = -1;
    {
        std::lock_guard<VORNRecursiveMutex> guard(sessionLock);
        if (reply.hasStatus) loginStatus = reply.status;
        if (reply.hasError) loginError = reply.error;
        if (reply.status == "SUCCESS") {
            lastKeepAlive = vornClock::now();
            result = 0;
        }
    }
    // The exchange no longer knows this session: it is over.
    if (reply.status != "SUCCESS" && reply.error == "NO_SESSION") sessionRefused(sentToken);
    return result;
}

int BetfairNG::logout(bool namesWaitingCloses) {
    bool ended = false;
    {
        std::lock_guard<VORNRecursiveMutex> held(sessionLock);
        if (!loggedIn || token.empty()) {
            loggedIn = false;
            token.clear();
            ended = true;
        }
    }
    if (ended) {
        if (namesWaitingCloses) ledger().sayDutiesWaiting();
        return 0;
    }

    bool transportOk = false;
    std::unique_ptr<vornHTTPRequest> request =
        identityCall(defaultIdentityUrl + "/api/logout", false, "", "", kIdentityTimeoutSeconds, transportOk);
    // The kept-alive connections end with the session.
    connectionPool->closeIdle();
    std::unique_lock<VORNRecursiveMutex> held(sessionLock);
    if (!request || !transportOk) {
        loginStatus = "FAIL";
        loginError = request ? request->errorDetail : std::string("No request object.");
        return -1;
    }
    if (!request->response.root) {
        loginStatus = "FAIL";
        loginError = "Empty response from BF to logout request.";
        return -1;
    }
    // The reply's "token" is not taken: the session kept after a refused logout
    // is the one the client holds, not whatever text the reply carried.
    const IdentityReply reply(request->response.root);
    if (reply.hasError) loginError = reply.error;
    if (reply.hasStatus) loginStatus = reply.status;
    lastKeepAlive = 0;
    int result = 0;
    bool stopStreams = false;
    if (reply.status == "SUCCESS") {
        loggedIn = false;
        token.clear();
        stopStreams = true;
    } else if (reply.status == "FAIL") {
        if (reply.error == "INTERNAL_ERROR" || reply.error == "INPUT_VALIDATION_ERROR") {
            result = -1;
        } else {
            loggedIn = false;
            token.clear();
        }
    }
    held.unlock();
    if (namesWaitingCloses && !isLoggedIn()) ledger().sayDutiesWaiting();
    if (stopStreams) {
        shutdown();
        // shutdown() also tells both stream loops of the stream holder to stop.
    }
    return result;
}

int BetfairNG::processWebLogin(const std::string& sessionTokenText) {
    std::lock_guard<VORNRecursiveMutex> held(sessionLock);
    token = sessionTokenText;
    loginStatus = "SUCCESS";
    loggedIn = true;
    lastKeepAlive = vornClock::now();
    return 0;
}
