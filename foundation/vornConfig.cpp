/*
 * Reads the program's connection settings and credentials from environment variables into one
 * process-wide object, with a built-in default for each. instance() builds the object on first
 * use, and its constructor runs reload(). reload() reads and filters every variable before it
 * takes the lock, then stores them all in one locked step. So the getters, usesPublicExchange()
 * and describe() each see either the whole old set or the whole new one. variables() lists the
 * same variables for help text without reading the environment.
 */
#include "foundation/vornConfig.h"

#include <cstdlib>

namespace {

// The exchange's public hosts and the built-in credentials.
constexpr const char* kDefaultIdentityUrl = "https://identitysso.betfair.com";
constexpr const char* kDefaultApiUrl = "https://api.betfair.com";
constexpr const char* kDefaultNavigationUrl =
    "https://api.betfair.com/exchange/betting/rest/v1/en/navigation/menu.json";
constexpr const char* kDefaultStreamUrl = "https://stream-api.betfair.com:443";
constexpr const char* kDefaultCloudPassword = "Kp7wRz3mX#%";
constexpr const char* kDefaultAppKey = "Zr5CnDc4UhNc1IwC";
constexpr const char* kDefaultHttpAuthUser = "plumo";
constexpr const char* kDefaultHttpAuthPassword = "plumo";

// The variable's value, or `fallback` when it is unset, empty, or holds a control
// character (a value that could break a request line or header is not used).
std::string readVariable(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    if (!value || !*value) return fallback;
    for (const char* p = value; *p; ++p) {
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) return fallback;
    }
    return value;
}

std::string withoutTrailingSlash(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

}  // namespace

const std::vector<vornConfig::Variable>& vornConfig::variables() {
    // Built once on the first call, as a function-local static that the language initializes
    // thread-safely, and returned by reference for the life of the process. The third column is
    // display text only: secret defaults appear by description, and the cloud URL's empty default
    // appears as an explanation.
    static const std::vector<Variable> kVariables = {
        {kIdentityUrlVar, "identity service (login, keep-alive, logout)", kDefaultIdentityUrl},
        {kApiUrlVar, "REST base before /exchange/...", kDefaultApiUrl},
        {kNavigationUrlVar, "the navigation menu document", kDefaultNavigationUrl},
        {kStreamUrlVar, "stream host and port", kDefaultStreamUrl},
        {kCloudUrlVar, "the publisher's cloud (version policy, incident reports)",
         "none, so the version check passes and no incident is sent"},
        {kCloudEmailVar, "the cloud's service account", "none"},
        {kCloudPasswordVar, "its password", "the built-in one"},
        {kAppKeyVar, "the exchange application key", "the built-in key"},
        {kCaFileVar, "an extra PEM file of trusted certificate authorities", "none"},
        {kHttpAuthUserVar, "the account the browsers answer proxy log-in prompts with", "the built-in test account"},
        {kHttpAuthPasswordVar, "its password", "the built-in one"},
    };
    return kVariables;
}

vornConfig* vornConfig::instance() {
    // Never destroyed: detached threads may read it while the process exits.
    static vornConfig* const config = new vornConfig;
    return config;
}

vornConfig::vornConfig() {
    reload();
}

void vornConfig::reload() {
    // All variables are read into locals before the lock is taken, so no reader waits on getenv or
    // the filtering. Only the identity, REST and cloud bases lose trailing slashes. The navigation
    // URL is a full document address and the stream URL ends in a port, so both are kept as given.
    std::string newIdentity = withoutTrailingSlash(readVariable(kIdentityUrlVar, kDefaultIdentityUrl));
    std::string newApi = withoutTrailingSlash(readVariable(kApiUrlVar, kDefaultApiUrl));
    std::string newNavigation = readVariable(kNavigationUrlVar, kDefaultNavigationUrl);
    std::string newStream = readVariable(kStreamUrlVar, kDefaultStreamUrl);
    // An unset cloud URL or account stays empty, which the getters report as not configured.
    std::string newCloud = withoutTrailingSlash(readVariable(kCloudUrlVar, ""));
    std::string newEmail = readVariable(kCloudEmailVar, "");
    std::string newPassword = readVariable(kCloudPasswordVar, kDefaultCloudPassword);
    std::string newKey = readVariable(kAppKeyVar, kDefaultAppKey);
    std::string newCaFile = readVariable(kCaFileVar, "");
    std::string newAuthUser = readVariable(kHttpAuthUserVar, kDefaultHttpAuthUser);
    std::string newAuthPassword = readVariable(kHttpAuthPasswordVar, kDefaultHttpAuthPassword);

    // Every field changes inside this one locked section, so usesPublicExchange() and describe()
    // never mix values from two reloads.
    std::lock_guard<std::mutex> guard(mutex);
    identity = std::move(newIdentity);
    api = std::move(newApi);
    navigation = std::move(newNavigation);
    stream = std::move(newStream);
    cloud = std::move(newCloud);
    cloudAccount = std::move(newEmail);
    cloudSecret = std::move(newPassword);
    applicationKey = std::move(newKey);
    trustedCaFile = std::move(newCaFile);
    authUser = std::move(newAuthUser);
    authSecret = std::move(newAuthPassword);
}

std::string vornConfig::identityUrl() const {
    std::lock_guard<std::mutex> guard(mutex);
    return identity;
}

std::string vornConfig::apiUrl() const {
    std::lock_guard<std::mutex> guard(mutex);
    return api;
}

std::string vornConfig::navigationUrl() const {
    std::lock_guard<std::mutex> guard(mutex);
    return navigation;
}

std::string vornConfig::streamUrl() const {
    std::lock_guard<std::mutex> guard(mutex);
    return stream;
}

std::string vornConfig::cloudUrl() const {
    std::lock_guard<std::mutex> guard(mutex);
    return cloud;
}

std::string vornConfig::cloudEmail() const {
    std::lock_guard<std::mutex> guard(mutex);
    return cloudAccount;
}

std::string vornConfig::cloudPassword() const {
    std::lock_guard<std::mutex> guard(mutex);
    return cloudSecret;
}

std::string vornConfig::appKey() const {
    std::lock_guard<std::mutex> guard(mutex);
    return applicationKey;
}

std::string vornConfig::caFile() const {
    std::lock_guard<std::mutex> guard(mutex);
    return trustedCaFile;
}

std::string vornConfig::httpAuthUser() const {
    std::lock_guard<std::mutex> guard(mutex);
    return authUser;
}

std::string vornConfig::httpAuthPassword() const {
    std::lock_guard<std::mutex> guard(mutex);
    return authSecret;
}

// Compares the stored, slash-stripped values with the defaults, so a variable set to a public host
// with a trailing "/" still counts as public. The navigation URL and the credentials play no part.
bool vornConfig::usesPublicExchange() const {
    std::lock_guard<std::mutex> guard(mutex);
    return identity == kDefaultIdentityUrl && api == kDefaultApiUrl && stream == kDefaultStreamUrl;
}

std::string vornConfig::describe() const {
    std::lock_guard<std::mutex> guard(mutex);
    std::string out;
    auto line = [&out](const char* name, const std::string& value) {
        out += name;
        out += '=';
        out += value;
        out += '\n';
    };
    // An empty secret prints as nothing and any other as "***", so the output shows whether a
    // secret is set without showing its value. The built-in key and passwords are stored values
    // too, so they also print as "***".
    auto secret = [](const std::string& value) { return value.empty() ? std::string() : std::string("***"); };
    line(kIdentityUrlVar, identity);
    line(kApiUrlVar, api);
    line(kNavigationUrlVar, navigation);
    line(kStreamUrlVar, stream);
    line(kCloudUrlVar, cloud);
    line(kCloudEmailVar, cloudAccount);
    line(kCloudPasswordVar, secret(cloudSecret));
    line(kAppKeyVar, secret(applicationKey));
    line(kCaFileVar, trustedCaFile);
    line(kHttpAuthUserVar, authUser);
    line(kHttpAuthPasswordVar, secret(authSecret));
    return out;
}
