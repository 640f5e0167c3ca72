#include "exchange/client/DeltaPoller.h"

#include <cctype>

namespace {

constexpr size_t kLongestToken = 64;
// Browser identifiers count from 1 and stay far below this.
constexpr int64_t kNamedPages = int64_t{1} << 40;

}  // namespace

DeltaPoller DeltaPoller::named(const std::string& token) {
    if (token.empty() || token.size() > kLongestToken) return DeltaPoller();
    // FNV-1a over the token, kept to 62 bits above the browsers' range: two
    // tabs' random tokens meet about once in 2^62 pairs.
    uint64_t hash = 1469598103934665603ull;
    for (const unsigned char c : token) {
        if (!std::isalnum(c) && c != '-' && c != '_') return DeltaPoller();
        hash = (hash ^ c) * 1099511628211ull;
    }
    DeltaPoller poller;
    poller.page = kNamedPages + static_cast<int64_t>(hash >> 2);
    return poller;
}

std::string DeltaPoller::tokenOf(const std::string& url) {
    const size_t query = url.find('?');
    if (query == std::string::npos) return std::string();
    const size_t end = url.find('#', query);
    const std::string text = url.substr(query + 1, end == std::string::npos ? std::string::npos : end - query - 1);
    size_t from = 0;
    while (from <= text.size()) {
        size_t to = text.find('&', from);
        if (to == std::string::npos) to = text.size();
        if (text.compare(from, 5, "page=") == 0 && to >= from + 5) return text.substr(from + 5, to - from - 5);
        from = to + 1;
    }
    return std::string();
}
