// Text helpers of the test origin's pages that need no engine object: the
// test origin's URL filter, plain replacement, HTML and script-string
// escaping, the test-URL and test-origin checks, the names of the engine's
// network error codes and data URIs.
//
// Pure functions of their arguments: no state, any thread. Returned texts are
// fresh copies.
#pragma once

#include <string>

namespace client {
namespace test_runner {

// The test origin: every page of the developer harness lives below it.
extern const char kTestOrigin[];  // "http://tests/"

// A copy of `text` with every occurrence of `from` replaced by `to`, scanning
// left to right and going on behind each inserted text (inserted text is never
// searched again). An empty `from` replaces nothing.
std::string StringReplace(const std::string& text, const std::string& from, const std::string& to);

// The resource manager's URL filter for the test origin: a URL of the origin
// whose last path part has no "." gets ".html" appended to that part (before
// any "?query" or "#fragment"); every other URL comes back unchanged.
std::string RequestUrlFilter(const std::string& url);

// `text` made safe as HTML element content or a double-quoted attribute:
// "&", "<", ">", "\"" and "'" become character references.
std::string EscapeHtml(const std::string& text);

// `text` made safe inside a single-quoted script string: backslash and single
// quote get a backslash, and line breaks (CR, LF, U+2028, U+2029) become
// escape sequences, so any text reaches the page as it was.
std::string EscapeScriptString(const std::string& text);

// True when `url`, split by the engine's URL parser, has the host "tests" or
// "localhost" (any scheme and port) and its path begins with `path` (always,
// for an empty `path`).
bool IsTestURL(const std::string& url, const std::string& path);

// True when an Origin header value names the test origin's host or localhost
// exactly, with an optional port ("http://tests", "http://localhost:8080").
bool IsTestOrigin(const std::string& origin);

// The engine's name of a network error code ("ERR_FAILED" for -2), or
// "UNKNOWN" for a code outside the table.
std::string GetErrorString(int code);

// "data:" mime_type ";base64," and the Base64 text of `data`, URI-encoded by
// the engine's encoder.
std::string GetDataURI(const std::string& data, const std::string& mime_type);

}  // namespace test_runner
}  // namespace client
