#include "exchange/client/QLNCloud.h"

#include <memory>
#include <new>
#include <vector>

#include "foundation/vornClock.h"
#include "foundation/vornConfig.h"
#include "foundation/vornHTTPRequest.h"
#include "foundation/vornPercent.h"
#include "foundation/vornText.h"
#include "foundation/vornXMLNode.h"

namespace {

constexpr int kCloudTimeoutSeconds = 15;
constexpr int kHttpUnauthorized = 401;

// The process-wide version verdict: fixed by the first readable policy reply.
struct VersionVerdict {
    std::mutex mutex;
    bool checked = false;
    bool valid = false;
};

VersionVerdict& verdict() {
    static VersionVerdict* shared = new VersionVerdict();  // never destroyed: threads may outlive main
    return *shared;
}

bool contains(const std::vector<std::string>& list, const std::string& text) {
    for (const std::string& entry : list) {
        if (entry == text) return true;
    }
    return false;
}

}  // namespace

QLNCloud::QLNCloud()
    : endpoint(vornConfig::instance()->cloudUrl()),
      email(vornConfig::instance()->cloudEmail()),
      password(vornConfig::instance()->cloudPassword()) {}

std::string QLNCloud::encodePathSegment(const std::string& text) {
    // A segment of dots only would name this folder or its parent: its dots are escaped.
    const bool onlyDots = !text.empty() && text.find_first_not_of('.') == std::string::npos;
    return vornPercentEncode(text, onlyDots ? vornPercentRules::kPathSegmentNoDot : vornPercentRules::kPathSegment);
}

void QLNCloud::prepareHeader(vornHTTPRequest& request, const std::string* token) const {
    request.clear();
    request.expectJSON = true;
    request.addRequestHeader("Accept", "application/json");
    request.addRequestHeader("Accept-Charset", "UTF-8");
    request.addRequestHeader("Content-Type", "application/json");
    if (token) request.addRequestHeader("Authorization", "Bearer " + *token);
}

int QLNCloud::login() {
    // Status and error change only when the outcome is known, so a thread that
    // reads them meanwhile sees the last login's result, never a blank.
    auto fail = [this](const std::string& text, bool dropLogin) {
        std::lock_guard<std::mutex> guard(fieldsLock);
        cloudStatus = "FAIL";
        cloudError = text;
        if (dropLogin) cloudLoggedIn = false;
        cloudLoginTime = 0;
        return -1;
    };
    if (endpoint.empty()) return fail("No cloud service is configured.", true);

    std::unique_ptr<vornHTTPRequest> request(new (std::nothrow) vornHTTPRequest());
    if (!request) return fail("No request object.", false);
    prepareHeader(*request, nullptr);
    std::string body = "{\"email\": \"";
    vornJSONEscapeAppend(body, email);
    body += "\", \"password\": \"";
    vornJSONEscapeAppend(body, password);
    body += "\"}";
    request->setJSONParameter(body);
    request->socket.setTimeout(kCloudTimeoutSeconds);
    if (!request->invokeRequest(endpoint + "/account/login", vornHTTPRequest::METHOD_RAW_POST, nullptr)) {
        // A transport failure leaves the login flag as it was; the zeroed time
        // makes the next use log in again.
        return fail(request->errorDetail, false);
    }
    vornXMLNode* root = request->response.root;
    if (!root) return fail("No rnode", true);

    std::string token;
    for (vornXMLNodeIterator it(root); it.cell; it++) {
        if (it.first().compare("accessToken") == 0) token = it.second()->getValue();
    }
    if (token.empty() || !request->replyFault.empty()) {
        // A reply without a token, or one that is not a 2xx JSON answer, is a
        // refused login, whatever token an earlier login left: the service is
        // asked again at the next use.
        return fail("The cloud login was refused (HTTP " + AsString(request->socket.httpStatus, 10) + ").",
                    true);
    }
    std::lock_guard<std::mutex> guard(fieldsLock);
    accessToken = token;
    cloudStatus = "SUCCESS";
    cloudError.clear();
    cloudLoggedIn = true;
    cloudLoginTime = vornClock::now();
    return 0;
}

bool QLNCloud::ensureLogin(std::string& token) {
    bool due;
    {
        std::lock_guard<std::mutex> guard(fieldsLock);
        due = !cloudLoggedIn || vornClock::now() - cloudLoginTime >= kTokenSeconds;
    }
    if (due) login();
    std::lock_guard<std::mutex> guard(fieldsLock);
    token = accessToken;
    return cloudStatus == "SUCCESS";
}

bool QLNCloud::isValidVersion(std::string& current, std::string& latest) {
    current = kRunningVersion;
    latest.clear();
    VersionVerdict& shared = verdict();
    {
        std::lock_guard<std::mutex> guard(shared.mutex);
        if (shared.checked) return shared.valid;
    }
    if (endpoint.empty()) return true;

    std::string token;
    if (!ensureLogin(token)) {
        std::lock_guard<std::mutex> guard(shared.mutex);
        return shared.valid;
    }
    std::unique_ptr<vornHTTPRequest> request(new (std::nothrow) vornHTTPRequest());
    if (!request) return true;
    prepareHeader(*request, &token);
    if (!request->invokeRequest(endpoint + "/api/QLN/version/", vornHTTPRequest::METHOD_GET, nullptr)) {
        return true;  // no verdict: the next check asks again
    }
    if (request->socket.httpStatus == kHttpUnauthorized) {
        // The service no longer takes the token: log in afresh next time.
        std::lock_guard<std::mutex> guard(fieldsLock);
        cloudLoggedIn = false;
    }

    std::string latestVersion;
    std::vector<std::string> supported, disabled;
    for (vornXMLNodeIterator it(request->response.root); it.cell; it++) {
        const vornQuickString& name = it.first();
        if (name.compare("latestversion") == 0) {
            latestVersion = it.second()->getValue();
        } else if (name.compare("supportedversions") == 0) {
            std::string version = it.second()->getValue();
            if (!version.empty()) supported.push_back(version);
        } else if (name.compare("disabledversions") == 0) {
            std::string version = it.second()->getValue();
            if (!version.empty()) disabled.push_back(version);
        }
    }
    // An empty, unparsable or foreign reply (an error page, an error status) is
    // no policy: it fixes no verdict for the rest of the process.
    if (latestVersion.empty() || !request->replyFault.empty()) return true;

    bool valid;
    if (latestVersion == kRunningVersion) {
        valid = true;
    } else {
        latest = latestVersion;
        if (contains(disabled, kRunningVersion)) {
            valid = false;
        } else if (supported.empty()) {
            valid = false;
        } else {
            valid = contains(supported, kRunningVersion);
        }
    }
    std::lock_guard<std::mutex> guard(shared.mutex);
    shared.checked = true;
    shared.valid = valid;
    return valid;
}

int QLNCloud::notifyIncident(const std::string& accountId, const std::string& code) {
    if (endpoint.empty() || accountId.empty()) return -1;
    std::string token;
    if (!ensureLogin(token)) return -1;
    std::unique_ptr<vornHTTPRequest> request(new (std::nothrow) vornHTTPRequest());
    if (!request) return -1;
    prepareHeader(*request, &token);
    request->setJSONParameter("");
    request->socket.setTimeout(kCloudTimeoutSeconds);
    request->invokeRequest(
        endpoint + "/api/QLN/subscriber/" + encodePathSegment(accountId) + "/apiincidentnotify/" + code,
        vornHTTPRequest::METHOD_RAW_POST, nullptr);
    return 0;
}

std::string QLNCloud::status() const {
    std::lock_guard<std::mutex> guard(fieldsLock);
    return cloudStatus;
}

std::string QLNCloud::error() const {
    std::lock_guard<std::mutex> guard(fieldsLock);
    return cloudError;
}

bool QLNCloud::isLoggedIn() const {
    std::lock_guard<std::mutex> guard(fieldsLock);
    return cloudLoggedIn;
}

int64_t QLNCloud::loginTime() const {
    std::lock_guard<std::mutex> guard(fieldsLock);
    return cloudLoginTime;
}

bool QLNCloud::hasAccessToken() const {
    std::lock_guard<std::mutex> guard(fieldsLock);
    return !accessToken.empty();
}

void QLNCloud::resetVersionVerdict() {
    VersionVerdict& shared = verdict();
    std::lock_guard<std::mutex> guard(shared.mutex);
    shared.checked = false;
    shared.valid = false;
}
