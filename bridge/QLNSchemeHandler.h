// QLNSchemeHandler: the request handler of the internal host, the one host the
// pages are served from and the only way they reach the back end. The engine
// makes one handler per request (through ClientSchemeHandlerFactory, registered
// for "https" and the internal host) and calls Open, GetResponseHeaders, then
// Read until it returns false. Open does all the work at once:
//
//   - a URL that holds the API prefix goes to the dispatcher (processAPI), which
//     picks the operation from its table, reads path segments or form fields,
//     calls the exchange client and leaves a JSON reply ("application/json");
//   - any other URL of the host is a static file below the resources folder,
//     typed by the MIME table (QuillonResources/mime.xml). A path that is
//     absolute, holds "..", or does not resolve to a regular file inside the
//     resources folder is not served; it gets the fallback page, as a missing
//     file does;
//   - any other URL is refused (Open answers false and the engine cancels it).
//
// Every reply has status 200; the request interface tells success and failure
// by "respCode" and "respMsg" only. The handler's sources:
//   QLNSchemeHandler.cpp        factory, registration, Open, headers, reads,
//                               static files and the MIME table
//   QLNSchemeHandlerParams.cpp  path segments, form fields, form checks
//   QLNSchemeHandlerAPI.cpp     the dispatcher and its table of operations
//   QLNSchemeHandlerLogin.cpp   the login operation and its error table
//
// Threads: a handler is used by one engine thread at a time. The exchange
// client locks its own state; the MIME table's first fill and the operations
// that use the settings object (which has no lock) are serialised by locks of
// the bridge, so several requests may be open at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine/CefBase.h"
#include "platform/engine/CefBrowser.h"
#include "platform/engine/CefCallback.h"
#include "platform/engine/CefRequest.h"
#include "platform/engine/CefResourceHandler.h"
#include "platform/engine/CefResponse.h"
#include "platform/engine/CefSchemeHandlerFactory.h"

namespace client {

// One form field of a request body, both parts decoded.
struct QLNKeyValue {
    std::string key;
    std::string value;
};

class QLNSchemeHandler : public CefResourceHandler {
public:
    // The internal host, and the prefixes every URL of it and of its request
    // interface begin with.
    static constexpr const char* kInternalHost = "quillon.internal";
    static constexpr const char* kHostPrefix = "https://quillon.internal";
    static constexpr const char* kApiPrefix = "https://quillon.internal/api/";

    // Registers the factory for "https" and the internal host (once, after the
    // engine has started).
    static void RegisterQLNSchemeHandlers();

    QLNSchemeHandler() = default;
    QLNSchemeHandler(const QLNSchemeHandler&) = delete;
    QLNSchemeHandler& operator=(const QLNSchemeHandler&) = delete;

    // ---- the engine's calls (QLNSchemeHandler.cpp) ------------------------------
    bool Open(CefRefPtr<CefRequest> request, bool& handleRequest, CefRefPtr<CefCallback> callback) override;
    void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& responseLength,
                            CefString& redirectUrl) override;
    bool Read(void* dataOut, int bytesToRead, int& bytesRead,
              CefRefPtr<CefResourceReadCallback> callback) override;
    void Cancel() override;

    // The reply and its MIME type as Open left them.
    const std::string& reply() const { return reply_; }
    const std::string& mimeType() const { return mimeType_; }

    // ---- static files (QLNSchemeHandler.cpp) ------------------------------------
    // The text after the last "." of the URL's last "/"-piece; empty when that
    // piece has no ".". Writes the diagnostic lines to standard output.
    static std::string getExtensionFromPath(const std::string& url);
    // The MIME type of an extension, "text/plain" when the table has none; loads
    // the table first while it is empty.
    static std::string getMimeTypeFromExtension(const std::string& extension);
    // True when `path` (relative to the resources folder, as taken from a URL)
    // names a regular file inside the resources folder: not empty, not absolute,
    // no "..", no zero byte, and its resolved location (links followed) lies
    // inside the resolved resources folder.
    static bool isServablePath(const std::string& path);
    // The page served when a static file is not found, with the request dump
    // HTML-escaped.
    static std::string fallbackPage(CefRefPtr<CefRequest> request);

    // ---- parameters (QLNSchemeHandlerParams.cpp) --------------------------------
    // The URL without as many leading characters as the API prefix has, split at
    // every "/" (empty pieces kept, nothing decoded).
    static std::vector<std::string> getParamsFromUrl(const std::string& url);
    // Appends the body's form fields: bytes elements split at "&" and "=", every
    // part decoded ("+" a blank, "%XX" a byte, the text ends at a decoded zero
    // byte); a file element gives the field "file" with its file name.
    static void getPostData(CefRefPtr<CefRequest> request, std::vector<QLNKeyValue>& fields);
    // Exactly one field, keyed `key`.
    static bool hasOneField(const std::vector<QLNKeyValue>& fields, const char* key);
    // Exactly two fields, keyed `first` and `second` in this order.
    static bool hasFields(const std::vector<QLNKeyValue>& fields, const char* first, const char* second);

    // ---- the request interface (QLNSchemeHandlerAPI.cpp) ------------------------
    // Answers a URL of the request interface: sets the reply and the MIME type.
    void processAPI(const std::string& url, CefRefPtr<CefRequest> request);

    // ---- login (QLNSchemeHandlerLogin.cpp) --------------------------------------
    // The login operation: sets the reply and the MIME type. User name,
    // password and one-time code are path segments 1 to 3, each percent-decoded
    // once; a malformed escape gets the -1001 reply "Invalid parameters sent to
    // login" and no identity call.
    void loginBetfair(const std::string& url);
    // The user message for an identity service status and error code; empty when
    // the table has none.
    static std::string loginErrorMessage(const std::string& status, const std::string& error);

private:
    ~QLNSchemeHandler() override = default;

    std::string reply_;  // any bytes (a file's content included)
    std::string mimeType_;
    size_t offset_ = 0;  // reply bytes already handed to the engine
    IMPLEMENT_REFCOUNTING(QLNSchemeHandler);
};

// The engine's factory for the internal host: a new handler for every request.
class ClientSchemeHandlerFactory : public CefSchemeHandlerFactory {
public:
    ClientSchemeHandlerFactory() = default;
    CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                         const CefString& schemeName, CefRefPtr<CefRequest> request) override;

private:
    ~ClientSchemeHandlerFactory() override = default;
    IMPLEMENT_REFCOUNTING(ClientSchemeHandlerFactory);
};

}  // namespace client
