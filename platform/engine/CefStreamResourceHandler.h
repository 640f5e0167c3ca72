// A resource handler that answers a request from a stream: status, status
// text, MIME type and extra headers as given, the body read from the stream in
// the engine's Read steps. Made per request (by resource-manager providers and
// scheme handlers) and freed when the engine drops it.
//
// The body length is not known in advance (-1), except that the stream is
// measured by seeking to its end when it can seek; a null stream answers the
// status with an empty body.
//
// Threads: the engine calls it on its IO thread, one call at a time.
#pragma once

#include <cstdint>
#include <map>

#include "platform/engine/CefResourceHandler.h"
#include "platform/engine/CefResponse.h"
#include "platform/engine/CefStreamReader.h"
#include "platform/engine/CefString.h"

class CefStreamResourceHandler : public CefResourceHandler {
public:
    typedef std::multimap<CefString, CefString> HeaderMap;

    // Status 200 "OK".
    CefStreamResourceHandler(const CefString& mime_type, CefRefPtr<CefStreamReader> stream);
    CefStreamResourceHandler(int status_code, const CefString& status_text, const CefString& mime_type,
                             HeaderMap header_map, CefRefPtr<CefStreamReader> stream);

    bool Open(CefRefPtr<CefRequest> request, bool& handle_request, CefRefPtr<CefCallback> callback) override;
    void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                            CefString& redirectUrl) override;
    bool Read(void* data_out, int bytes_to_read, int& bytes_read,
              CefRefPtr<CefResourceReadCallback> callback) override;
    void Cancel() override {}

private:
    ~CefStreamResourceHandler() override = default;

    const int status_code_;
    const CefString status_text_;
    const CefString mime_type_;
    const HeaderMap header_map_;
    const CefRefPtr<CefStreamReader> stream_;
    IMPLEMENT_REFCOUNTING(CefStreamResourceHandler);
};
