// The engine's response as a resource handler fills it in GetResponseHeaders:
// status code and text, MIME type, charset, header map, and an error code for a
// failed load.
//
// Made with Create(), held through CefRefPtr, freed with its last reference.
// Getters return copies. Threads: every member takes the object's own lock.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/engine/CefBase.h"
#include "platform/engine/CefString.h"

// Network error codes a handler may report (0 means none).
enum cef_errorcode_t {
    ERR_NONE = 0,
    ERR_FAILED = -2,
    ERR_ABORTED = -3,
    ERR_NOT_IMPLEMENTED = -11,
    ERR_FILE_NOT_FOUND = -6,
    // The other codes the engine reports to load and request handlers.
    ERR_INSECURE_RESPONSE = -501,
    ERR_CACHE_MISS = -400,
    ERR_CONTENT_DECODING_FAILED = -330,
    ERR_RESPONSE_HEADERS_TOO_BIG = -325,
    ERR_EMPTY_RESPONSE = -324,
    ERR_UNEXPECTED_PROXY_AUTH = -323,
    ERR_METHOD_NOT_SUPPORTED = -322,
    ERR_INVALID_CHUNKED_ENCODING = -321,
    ERR_INVALID_RESPONSE = -320,
    ERR_UNSAFE_PORT = -312,
    ERR_UNSAFE_REDIRECT = -311,
    ERR_TOO_MANY_REDIRECTS = -310,
    ERR_UNKNOWN_URL_SCHEME = -302,
    ERR_DISALLOWED_URL_SCHEME = -301,
    ERR_INVALID_URL = -300,
    ERR_CERT_END = -219,
    ERR_CERT_INVALID = -207,
    ERR_CERT_REVOKED = -206,
    ERR_CERT_UNABLE_TO_CHECK_REVOCATION = -205,
    ERR_CERT_NO_REVOCATION_MECHANISM = -204,
    ERR_CERT_CONTAINS_ERRORS = -203,
    ERR_CERT_AUTHORITY_INVALID = -202,
    ERR_CERT_DATE_INVALID = -201,
    ERR_CERT_COMMON_NAME_INVALID = -200,
    ERR_SSL_RENEGOTIATION_REQUESTED = -114,
    ERR_SSL_VERSION_OR_CIPHER_MISMATCH = -113,
    ERR_NO_SSL_VERSIONS_ENABLED = -112,
    ERR_TUNNEL_CONNECTION_FAILED = -111,
    ERR_SSL_CLIENT_AUTH_CERT_NEEDED = -110,
    ERR_ADDRESS_UNREACHABLE = -109,
    ERR_ADDRESS_INVALID = -108,
    ERR_SSL_PROTOCOL_ERROR = -107,
    ERR_INTERNET_DISCONNECTED = -106,
    ERR_NAME_NOT_RESOLVED = -105,
    ERR_CONNECTION_FAILED = -104,
    ERR_CONNECTION_ABORTED = -103,
    ERR_CONNECTION_REFUSED = -102,
    ERR_CONNECTION_RESET = -101,
    ERR_CONNECTION_CLOSED = -100,
    ERR_ACCESS_DENIED = -10,
    ERR_UNEXPECTED = -9,
    ERR_FILE_TOO_BIG = -8,
    ERR_TIMED_OUT = -7,
    ERR_INVALID_HANDLE = -5,
    ERR_INVALID_ARGUMENT = -4,
};

class CefResponse : public CefBaseRefCounted {
public:
    typedef std::multimap<CefString, CefString> HeaderMap;

    // A new response: status 0, empty texts, no headers, no error.
    static CefRefPtr<CefResponse> Create();

    int GetStatus();
    void SetStatus(int status);
    CefString GetStatusText();
    void SetStatusText(const CefString& statusText);
    CefString GetMimeType();
    void SetMimeType(const CefString& mimeType);
    CefString GetCharset();
    void SetCharset(const CefString& charset);
    cef_errorcode_t GetError();
    void SetError(cef_errorcode_t error);

    void GetHeaderMap(HeaderMap& headerMap);
    void SetHeaderMap(const HeaderMap& headerMap);
    // The first value of a header, its name compared without letter case; empty
    // when absent.
    CefString GetHeaderByName(const CefString& name);
    // Sets a header; an existing one (any letter case) keeps its value unless
    // `overwrite`.
    void SetHeaderByName(const CefString& name, const CefString& value, bool overwrite);

private:
    CefResponse() = default;
    ~CefResponse() override = default;

    std::mutex lock;
    int status_ = 0;
    std::string statusText_;
    std::string mimeType_;
    std::string charset_;
    cef_errorcode_t error_ = ERR_NONE;
    HeaderMap headers_;
    IMPLEMENT_REFCOUNTING(CefResponse);
};
