/*
 * Builds the login addresses from fixed hosts and the configured identity service, and parses URLs
 * and cookie headers, keeping no state between calls. IsMainSiteURL and SessionIdFromCookies are
 * independent checks; callers decide when and in which order to apply them.
 */
#include "shell/WebLogin.h"

#include <strings.h>

#include "bridge/QLNSchemeHandler.h"
#include "foundation/vornConfig.h"

namespace client {
namespace web_login {

std::string IdentityBaseURL(Jurisdiction jurisdiction) {
    switch (jurisdiction) {
        case Jurisdiction::kSe:
            return std::string("https://") + kSeIdentityHost;
        case Jurisdiction::kRo:
            return std::string("https://") + kRoIdentityHost;
        case Jurisdiction::kMain:
            break;
    }
    // The main jurisdiction, and any value the switch does not list, use the configured identity
    // URL; every trailing slash is removed, so a value ending in "//" loses both.
    std::string base = vornConfig::instance()->identityUrl();
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

std::string LoginPageURL(Jurisdiction jurisdiction, const std::string& application_key) {
    return IdentityBaseURL(jurisdiction) + "/view/login?product=" + application_key + "&url=https://" +
           kMainSiteHost;
}

std::string LadderPageURL() {
    return std::string("https://") + QLNSchemeHandler::kInternalHost + "/QuillonResources/ladder.html";
}

bool IsMainSiteURL(const std::string& url) {
    static const char kScheme[] = "https://";
    const size_t scheme_length = sizeof(kScheme) - 1;
    if (url.size() < scheme_length || strncasecmp(url.c_str(), kScheme, scheme_length) != 0) return false;
    // The authority ends at the first "/", "?", "#" or backslash after the scheme; with none of
    // them, the rest of the URL is the authority.
    const size_t authority_end = url.find_first_of("/?#\\", scheme_length);
    std::string host =
        url.substr(scheme_length,
                   authority_end == std::string::npos ? std::string::npos : authority_end - scheme_length);
    // For an authority "u@h:8443", the last "@" drops "u@" and the first ":" then drops ":8443",
    // leaving "h" for the comparison.
    const size_t at = host.rfind('@');
    if (at != std::string::npos) host.erase(0, at + 1);
    const size_t colon = host.find(':');
    if (colon != std::string::npos) host.erase(colon);
    const size_t wanted = sizeof(kMainSiteHost) - 1;
    // The length check first rules out hosts that only begin with the main site host, such as one
    // with a further label appended.
    return host.size() == wanted && strncasecmp(host.c_str(), kMainSiteHost, wanted) == 0;
}

bool SessionIdFromCookies(const CefRequest::HeaderMap& headers, std::string* session_id) {
    static const std::string kLoggedIn = "loggedIn=true;";
    static const std::string kSsoid = "ssoid=";
    bool found = false;
    for (const auto& header : headers) {
        if (header.first.ToString() != "Cookie") continue;
        const std::string& value = header.second.ToString();
        if (value.find(kLoggedIn) == std::string::npos) continue;
        const size_t start = value.find(kSsoid);
        if (start == std::string::npos) continue;
        const size_t id_start = start + kSsoid.size();
        // For the value "a=1; loggedIn=true; ssoid=XYZ; b=2" the id is "XYZ"; when "ssoid=" comes
        // last with no ";" after it, the id runs to the end of the value.
        const size_t end = value.find(';', id_start);
        std::string id =
            value.substr(id_start, end == std::string::npos ? std::string::npos : end - id_start);
        if (id.empty()) continue;
        *session_id = std::move(id);
        found = true;
    }
    return found;
}

}  // namespace web_login
}  // namespace client
