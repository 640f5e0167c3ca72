// The program's one configuration reader: where the exchange, its stream and the
// publisher's cloud are reached, the built-in credentials, and the extra trusted
// certificate authorities of TLS connections.
//
// Every value comes from one environment variable, read once on first use of
// instance(); a variable that is unset or empty gives the built-in default (the
// exchange's public hosts and the documented key and password). Tests set the
// variables and call reload() to aim the program at a local fake exchange.
//
// Secrets (the application key and the cloud and log-in-prompt passwords) are returned to the code
// that sends them and never printed: describe() shows "***" in their place.
//
// Threads: any thread may read; values are copied out under the object's lock,
// so a reload() on one thread never tears a value read on another.
#pragma once

#include <mutex>
#include <string>
#include <vector>

class vornConfig {
public:
    // Environment variable names.
    static constexpr const char* kIdentityUrlVar = "QLN_IDENTITY_URL";
    static constexpr const char* kApiUrlVar = "QLN_API_URL";
    static constexpr const char* kNavigationUrlVar = "QLN_NAVIGATION_URL";
    static constexpr const char* kStreamUrlVar = "QLN_STREAM_URL";
    static constexpr const char* kCloudUrlVar = "QLN_CLOUD_URL";
    static constexpr const char* kCloudEmailVar = "QLN_CLOUD_EMAIL";
    static constexpr const char* kCloudPasswordVar = "QLN_CLOUD_PASSWORD";
    static constexpr const char* kAppKeyVar = "QLN_APP_KEY";
    static constexpr const char* kCaFileVar = "QLN_CA_FILE";
    static constexpr const char* kHttpAuthUserVar = "QLN_HTTP_AUTH_USER";
    static constexpr const char* kHttpAuthPasswordVar = "QLN_HTTP_AUTH_PASSWORD";

    // A variable as --help lists it: its name, what it sets, and its default as
    // shown (a built-in secret is named, never shown).
    struct Variable {
        const char* name;
        const char* meaning;
        const char* shownDefault;
    };
    // Every variable, in describe()'s order. Static storage.
    static const std::vector<Variable>& variables();

    // The process-wide configuration, read from the environment on first use.
    // Never null; never destroyed, so threads still running at exit may read it.
    static vornConfig* instance();

    vornConfig(const vornConfig&) = delete;
    vornConfig& operator=(const vornConfig&) = delete;

    // Reads every variable again.
    void reload();

    // Identity service base: login and keep-alive, and logout of the default
    // jurisdiction. No trailing "/".
    std::string identityUrl() const;
    // Base of the REST interfaces that the betting and account paths follow. No trailing "/".
    std::string apiUrl() const;
    // Full URL of the navigation menu document.
    std::string navigationUrl() const;
    // Stream endpoint: scheme, host and port.
    std::string streamUrl() const;
    // Publisher's cloud service base (no trailing "/"); empty when not configured.
    std::string cloudUrl() const;
    // The cloud service account; empty when not configured.
    std::string cloudEmail() const;
    std::string cloudPassword() const;
    // The exchange application key.
    std::string appKey() const;
    // PEM file of extra trusted certificate authorities; empty for none.
    std::string caFile() const;
    // The account the browsers answer proxy and test-host log-in prompts with.
    std::string httpAuthUser() const;
    std::string httpAuthPassword() const;

    // Whether the identity service, the REST interfaces and the stream are the
    // exchange's public hosts (none of their variables names another).
    bool usesPublicExchange() const;

    // One "NAME=value" line per variable, secrets shown as "***", for diagnostics.
    std::string describe() const;

private:
    vornConfig();

    mutable std::mutex mutex;
    std::string identity;
    std::string api;
    std::string navigation;
    std::string stream;
    std::string cloud;
    std::string cloudAccount;
    std::string cloudSecret;
    std::string applicationKey;
    std::string trustedCaFile;
    std::string authUser;
    std::string authSecret;
};
