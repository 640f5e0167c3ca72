/*
 * Holds the string helpers shared by the test pages: URL rewriting and checks, HTML and script
 * escaping, error-code names and data URIs. All of them are pure functions of their arguments; the
 * only shared data are the constant kTestOrigin and the constant error table.
 */
#include "shell/devpages/TestRunnerText.h"

#include <cctype>
#include <cstring>

#include "foundation/vornText.h"
#include "platform/engine/CefParser.h"

namespace client {
namespace test_runner {

// The origin prefix that RequestUrlFilter, the providers and RunRequestTest compare URLs against.
const char kTestOrigin[] = "http://tests/";

namespace {

// A text shorter than the prefix compares unequal, so it never matches.
bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// An empty string counts as all digits; IsTestOrigin checks the length itself.
bool AllDigits(const std::string& text) {
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

struct ErrorName {
    int code;
    const char* name;
};

// Searched front to back by GetErrorString; each code appears once.
const ErrorName kErrorNames[] = {
    {-501, "ERR_INSECURE_RESPONSE"},
    {-400, "ERR_CACHE_MISS"},
    {-325, "ERR_RESPONSE_HEADERS_TOO_BIG"},
    {-324, "ERR_EMPTY_RESPONSE"},
    {-323, "ERR_UNEXPECTED_PROXY_AUTH"},
    {-322, "ERR_METHOD_NOT_SUPPORTED"},
    {-321, "ERR_INVALID_CHUNKED_ENCODING"},
    {-320, "ERR_INVALID_RESPONSE"},
    {-312, "ERR_UNSAFE_PORT"},
    {-311, "ERR_UNSAFE_REDIRECT"},
    {-310, "ERR_TOO_MANY_REDIRECTS"},
    {-301, "ERR_DISALLOWED_URL_SCHEME"},
    {-300, "ERR_INVALID_URL"},
    {-219, "ERR_CERT_END"},
    {-207, "ERR_CERT_INVALID"},
    {-206, "ERR_CERT_REVOKED"},
    {-205, "ERR_CERT_UNABLE_TO_CHECK_REVOCATION"},
    {-204, "ERR_CERT_NO_REVOCATION_MECHANISM"},
    {-203, "ERR_CERT_CONTAINS_ERRORS"},
    {-202, "ERR_CERT_AUTHORITY_INVALID"},
    {-201, "ERR_CERT_DATE_INVALID"},
    {-200, "ERR_CERT_COMMON_NAME_INVALID"},
    {-114, "ERR_SSL_RENEGOTIATION_REQUESTED"},
    {-113, "ERR_SSL_VERSION_OR_CIPHER_MISMATCH"},
    {-112, "ERR_NO_SSL_VERSIONS_ENABLED"},
    {-111, "ERR_TUNNEL_CONNECTION_FAILED"},
    {-110, "ERR_SSL_CLIENT_AUTH_CERT_NEEDED"},
    {-109, "ERR_ADDRESS_UNREACHABLE"},
    {-108, "ERR_ADDRESS_INVALID"},
    {-107, "ERR_SSL_PROTOCOL_ERROR"},
    {-106, "ERR_INTERNET_DISCONNECTED"},
    {-105, "ERR_NAME_NOT_RESOLVED"},
    {-104, "ERR_CONNECTION_FAILED"},
    {-103, "ERR_CONNECTION_ABORTED"},
    {-102, "ERR_CONNECTION_REFUSED"},
    {-101, "ERR_CONNECTION_RESET"},
    {-100, "ERR_CONNECTION_CLOSED"},
    {-11, "ERR_NOT_IMPLEMENTED"},
    {-10, "ERR_ACCESS_DENIED"},
    {-9, "ERR_UNEXPECTED"},
    {-8, "ERR_FILE_TOO_BIG"},
    {-7, "ERR_TIMED_OUT"},
    {-6, "ERR_FILE_NOT_FOUND"},
    {-5, "ERR_INVALID_HANDLE"},
    {-4, "ERR_INVALID_ARGUMENT"},
    {-3, "ERR_ABORTED"},
    {-2, "ERR_FAILED"},
    {0, "ERR_NONE"},
};

}  // namespace

std::string StringReplace(const std::string& text, const std::string& from, const std::string& to) {
    // An empty pattern would match everywhere, so the text comes back unchanged.
    if (from.empty()) return text;
    std::string result;
    result.reserve(text.size());
    size_t start = 0;
    // Matches are taken left to right without overlap: "aaa" with "aa" to "b" gives "ba", because
    // the search resumes after each match.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
        result.append(text, start, at - start);
        result += to;
        start = at + from.size();
    }
    result.append(text, start, std::string::npos);
    return result;
}

std::string RequestUrlFilter(const std::string& url) {
    // URLs outside the test origin pass through untouched.
    if (!StartsWith(url, kTestOrigin)) return url;

    size_t split = url.find('?');
    // The query or fragment is split off and added back after the new extension.
    if (split == std::string::npos) split = url.find('#');
    const std::string base = url.substr(0, split);
    const std::string suffix = split == std::string::npos ? std::string() : url.substr(split);

    const size_t lastSlash = base.rfind('/');
    if (lastSlash == std::string::npos) return url;
    if (base.find('.', lastSlash) != std::string::npos) return url;
    return base + ".html" + suffix;
}

std::string EscapeHtml(const std::string& text) {
    return vornHTMLEscape(text);
}

std::string EscapeScriptString(const std::string& text) {
    // Backslashes are doubled first so the backslashes added by the later replacements are not
    // doubled again: "it's" becomes "it\'s".
    std::string escaped = StringReplace(text, "\\", "\\\\");
    escaped = StringReplace(escaped, "'", "\\'");
    escaped = StringReplace(escaped, "\r", "\\r");
    escaped = StringReplace(escaped, "\n", "\\n");
    escaped = StringReplace(escaped, "\xE2\x80\xA8", "\\u2028");
    return StringReplace(escaped, "\xE2\x80\xA9", "\\u2029");
}

bool IsTestURL(const std::string& url, const std::string& path) {
    CefURLParts parts;
    if (!CefParseURL(url, parts)) return false;
    const std::string host = parts.host.ToString();
    // Only hosts "tests" and "localhost" qualify; a URL that fails to parse is rejected.
    if (host != "tests" && host != "localhost") return false;
    return path.empty() || parts.path.ToString().compare(0, path.size(), path) == 0;
}

bool IsTestOrigin(const std::string& origin) {
    for (const char* host : {"http://tests", "http://localhost"}) {
        if (!StartsWith(origin, host)) continue;
        const std::string rest = origin.substr(std::strlen(host));
        if (rest.empty()) return true;
        if (rest[0] == ':' && rest.size() > 1 && AllDigits(rest.substr(1))) return true;
    }
    return false;
}

std::string GetErrorString(int code) {
    for (const ErrorName& entry : kErrorNames) {
        // A code not in the table, such as -1, gives "UNKNOWN".
        if (entry.code == code) return entry.name;
    }
    return "UNKNOWN";
}

std::string GetDataURI(const std::string& data, const std::string& mime_type) {
    // "hi" encodes to "aGk=", which then goes through CefURIEncode with false as its second
    // argument before it is joined after "data:<mime>;base64,".
    const std::string base64 = CefBase64Encode(data.data(), data.size()).ToString();
    return "data:" + mime_type + ";base64," + CefURIEncode(base64, false).ToString();
}

}  // namespace test_runner
}  // namespace client
