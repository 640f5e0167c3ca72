// Header look-up and replacement shared by requests and responses: names match
// without regard to case. The callers hold their own object's lock.
#pragma once

#include <strings.h>

#include <map>

#include "platform/engine/CefString.h"

namespace cef_header_map {

typedef std::multimap<CefString, CefString> HeaderMap;

inline bool sameName(const CefString& a, const CefString& b) {
    return a.length() == b.length() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The first value stored under `name`, or an empty text.
inline CefString find(const HeaderMap& headers, const CefString& name) {
    for (const auto& header : headers) {
        if (sameName(header.first, name)) return header.second;
    }
    return CefString();
}

// Adds `name: value`. With `overwrite` every value stored under the name goes
// first (and with `emptyRemoves` an empty value only removes); without it an
// existing name is left as it is.
inline void set(HeaderMap& headers, const CefString& name, const CefString& value, bool overwrite,
                bool emptyRemoves) {
    for (auto it = headers.begin(); it != headers.end();) {
        if (!sameName(it->first, name)) {
            ++it;
            continue;
        }
        if (!overwrite) return;
        it = headers.erase(it);
    }
    if (overwrite && emptyRemoves && value.empty()) return;
    headers.emplace(name, value);
}

}  // namespace cef_header_map
