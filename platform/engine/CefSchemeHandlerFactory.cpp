#include "platform/engine/CefSchemeHandlerFactory.h"

#include <map>
#include <mutex>
#include <utility>

namespace {

std::string lowerCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Registrations by (scheme, host); host "" stands for the whole scheme. Never
// destroyed, so a request that ends while the process exits finds it intact.
struct Registry {
    std::mutex lock;
    std::map<std::pair<std::string, std::string>, CefRefPtr<CefSchemeHandlerFactory>> factories;
};

Registry& registry() {
    static Registry* instance = new Registry();
    return *instance;
}

// Splits "scheme://[user@]host[:port][/...]" into its scheme and host, both in
// lower case. False when the URL has no "://" or an empty scheme.
bool schemeAndHost(const std::string& url, std::string& scheme, std::string& host) {
    const size_t separator = url.find("://");
    if (separator == std::string::npos || separator == 0) return false;
    scheme = lowerCase(url.substr(0, separator));
    const size_t start = separator + 3;
    size_t end = url.find_first_of("/?#", start);
    if (end == std::string::npos) end = url.size();
    std::string authority = url.substr(start, end - start);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    // A port follows the last ":" unless that colon lies inside an IPv6 literal.
    const size_t colon = authority.rfind(':');
    const size_t bracket = authority.rfind(']');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket))
        authority.erase(colon);
    host = lowerCase(authority);
    return true;
}

}  // namespace

bool CefRegisterSchemeHandlerFactory(const CefString& scheme_name, const CefString& domain_name,
                                     CefRefPtr<CefSchemeHandlerFactory> factory) {
    if (scheme_name.empty()) return false;
    auto key = std::make_pair(lowerCase(scheme_name.ToString()), lowerCase(domain_name.ToString()));
    CefRefPtr<CefSchemeHandlerFactory> replaced;
    Registry& all = registry();
    {
        std::lock_guard<std::mutex> guard(all.lock);
        auto found = all.factories.find(key);
        if (found != all.factories.end()) {
            replaced = found->second;
            all.factories.erase(found);
        }
        if (factory) all.factories.emplace(key, factory);
    }
    // `replaced` is released here, outside the lock.
    return true;
}

bool CefClearSchemeHandlerFactories() {
    std::map<std::pair<std::string, std::string>, CefRefPtr<CefSchemeHandlerFactory>> removed;
    Registry& all = registry();
    {
        std::lock_guard<std::mutex> guard(all.lock);
        removed.swap(all.factories);
    }
    return true;
}

CefRefPtr<CefSchemeHandlerFactory> CefFindSchemeHandlerFactory(const std::string& url, std::string& scheme) {
    std::string host;
    scheme.clear();
    if (!schemeAndHost(url, scheme, host)) return nullptr;
    Registry& all = registry();
    std::lock_guard<std::mutex> guard(all.lock);
    auto found = all.factories.find(std::make_pair(scheme, host));
    if (found == all.factories.end()) found = all.factories.find(std::make_pair(scheme, std::string()));
    return found == all.factories.end() ? nullptr : found->second;
}
