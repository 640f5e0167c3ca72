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
