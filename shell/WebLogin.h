// client::web_login: the addresses and rules of the exchange's web login that
// the client handler's hooks apply: the three jurisdictions' identity hosts
// and login pages, the exchange's main site (the login page's return address),
// the ladder page the browser goes back to, and how the session id is read out
// of a request's "Cookie" headers.
//
// The session id is a secret: these functions hand it only to their caller;
// nothing here prints or logs it.
//
// A URL counts as addressed to the main site only when its scheme is https and
// its host is exactly the main site host; a URL that merely contains the host
// name somewhere (another host, a path, a query, plain http) does not, so a
// cookie is only ever taken from the exchange's own site over TLS.
//
// Stateless; every function may be called on any thread.
#pragma once

#include <string>

#include "platform/engine/CefRequest.h"

namespace client {
namespace web_login {

enum class Jurisdiction { kMain, kSe, kRo };

// The exchange's main site: the login pages return there.
constexpr const char kMainSiteHost[] = "www.betfair.com";
// Identity hosts of the two further jurisdictions; the main jurisdiction's
// identity base is the configured identity service (QLN_IDENTITY_URL).
constexpr const char kSeIdentityHost[] = "identitysso.betfair.se";
constexpr const char kRoIdentityHost[] = "identitysso.betfair.ro";

// "https://" and the jurisdiction's identity host, no trailing "/".
std::string IdentityBaseURL(Jurisdiction jurisdiction);
// The identity base, "/view/login?product=", the application key, "&url=" and
// the main site's https address (unencoded).
std::string LoginPageURL(Jurisdiction jurisdiction, const std::string& application_key);
// "https://", the internal host and "/QuillonResources/ladder.html".
std::string LadderPageURL();

// True when `url` is https and its host (without user information and port,
// compared without letter case) is the main site host.
bool IsMainSiteURL(const std::string& url);

// Looks through every header named exactly "Cookie" (case-sensitive), in the
// map's order, whose value holds both "loggedIn=true;" and "ssoid="; the id is
// the text after the first "ssoid=" up to the next ";" (or the end). A later
// matching header replaces an earlier id. An empty id counts as none. True and
// `session_id` set when an id was found; otherwise false and `session_id`
// untouched.
bool SessionIdFromCookies(const CefRequest::HeaderMap& headers, std::string* session_id);

}  // namespace web_login
}  // namespace client
