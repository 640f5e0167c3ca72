// The plain-text dump of an engine request (URL, method, headers, post data),
// shown by the developer test pages' request-dump page only. It shows cookies,
// authorization headers and form bodies as they are, so no page of the
// internal host uses it.
//
// A pure function of the request: no state, any thread. The text is raw (no
// escaping); a caller that puts it into HTML escapes it there.
#pragma once

#include <string>

#include "platform/engine/CefRequest.h"

namespace client {
namespace test_runner {

// "URL: " url, "\nMethod: " method, then "\nHeaders:" and "\n\t" name ": "
// value per header (in the header map's order) when there are headers, then
// "\nPost Data:" and per element "\n\tBytes: " the bytes (or "(empty)") or
// "\n\tFile: " the file name when the request has post data with elements.
// No trailing line feed. A null request gives the empty text.
std::string DumpRequestContents(CefRefPtr<CefRequest> request);

}  // namespace test_runner
}  // namespace client
