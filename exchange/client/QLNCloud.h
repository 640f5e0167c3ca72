// QLNCloud: the exchange client's link to the publisher's cloud service: the
// cloud login with the service account, the version policy with its
// process-wide verdict, and incident reports.
//
// Endpoint and service account come from vornConfig (QLN_CLOUD_URL,
// QLN_CLOUD_EMAIL, QLN_CLOUD_PASSWORD) when the object is built. The password
// and the bearer token are secrets: they travel only in the login body and the
// "Authorization" header and are never printed, logged or put in an error text.
//
//   login            POST  <endpoint>/account/login        {"email": ..., "password": ...}
//   version policy   GET   <endpoint>/api/QLN/version/
//   incident report  POST  <endpoint>/api/QLN/subscriber/<account>/apiincidentnotify/<code>
//
// The bearer token counts for 2700 seconds (vornClock) after a successful login
// and is renewed on the next use after that. The version verdict belongs to the
// process (a replaced exchange client keeps it); it is fixed by the first policy
// reply that can be read, while a failed request or an unreadable reply fixes
// nothing, so the next check asks again.
//
// Threads: any thread may call any member; the cloud fields have their own lock,
// never held across a network call (two threads that find the token due may
// both log in; the later token wins).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

class vornHTTPRequest;

class QLNCloud {
public:
    // The running version the policy is asked about.
    static constexpr const char* kRunningVersion = "2.9.1";
    // Seconds a cloud login stays usable.
    static constexpr int64_t kTokenSeconds = 2700;

    QLNCloud();
    QLNCloud(const QLNCloud&) = delete;
    QLNCloud& operator=(const QLNCloud&) = delete;

    // Cloud login: 0 success (a fresh "accessToken" received), -1 failure (see
    // status() and error()).
    int login();
    // The version verdict: `current` receives the running version; `latest` the
    // policy's latest version when a check finds the running one is not it, else
    // empty. True when the version may be used. Without a configured cloud
    // service there is no policy to apply: true, and nothing is cached.
    bool isValidVersion(std::string& current, std::string& latest);
    // Sends one incident report for `code` under `accountId` (placed in the path
    // percent-encoded); 0 sent, -1 not sent (no cloud login). The reply is not read.
    int notifyIncident(const std::string& accountId, const std::string& code);

    // "SUCCESS" or "FAIL" of the last login (empty before the first).
    std::string status() const;
    // Error text of the last failed login (the transport's text, "No rnode" for an
    // empty reply, or the reason the reply was refused).
    std::string error() const;
    bool isLoggedIn() const;
    int64_t loginTime() const;
    bool hasAccessToken() const;
    bool isConfigured() const { return !endpoint.empty(); }

    // Forgets the process-wide verdict (tests, and a program that wants to ask again).
    static void resetVersionVerdict();
    // The text as one URL path segment: letters, digits and "-._~" stay, every
    // other byte becomes "%" and two upper-case hexadecimal digits; a segment of
    // only dots is encoded whole, so it can never mean "this" or "parent" folder.
    static std::string encodePathSegment(const std::string& text);

private:
    // Logs in when no login is held or the last is at least kTokenSeconds old;
    // true when a usable token is then held (its copy in `token`).
    bool ensureLogin(std::string& token);
    // The cloud header recipe; "Authorization" only when `token` is not null.
    void prepareHeader(vornHTTPRequest& request, const std::string* token) const;

    const std::string endpoint;  // no trailing "/"; empty when not configured
    const std::string email;
    const std::string password;  // secret

    mutable std::mutex fieldsLock;
    std::string accessToken;  // secret
    std::string cloudStatus;
    std::string cloudError;
    bool cloudLoggedIn = false;
    int64_t cloudLoginTime = 0;
};
