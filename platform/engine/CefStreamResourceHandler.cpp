/*
 * Answers one engine resource request from a stream, with a status, status text, MIME type and
 * headers fixed at construction. GetResponseHeaders fills the response and tries to measure the
 * remaining stream length; Read then drains the stream in chunks until it returns nothing.
 */
#include "platform/engine/CefStreamResourceHandler.h"

#include <cstdio>

CefStreamResourceHandler::CefStreamResourceHandler(const CefString& mime_type,
                                                   CefRefPtr<CefStreamReader> stream)
    : status_code_(200), status_text_("OK"), mime_type_(mime_type), stream_(stream) {}

CefStreamResourceHandler::CefStreamResourceHandler(int status_code, const CefString& status_text,
                                                   const CefString& mime_type, HeaderMap header_map,
                                                   CefRefPtr<CefStreamReader> stream)
    : status_code_(status_code),
      status_text_(status_text),
      mime_type_(mime_type),
      header_map_(std::move(header_map)),
      stream_(stream) {}

bool CefStreamResourceHandler::Open(CefRefPtr<CefRequest> request, bool& handle_request,
                                    CefRefPtr<CefCallback> callback) {
    (void)request;
    (void)callback;
    // The answer is ready at once, so the callback is never kept.
    handle_request = true;
    return true;
}

void CefStreamResourceHandler::GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                                                  CefString& redirectUrl) {
    (void)redirectUrl;
    response->SetStatus(status_code_);
    response->SetStatusText(status_text_);
    response->SetMimeType(mime_type_);
    if (!header_map_.empty()) response->SetHeaderMap(header_map_);
    // A null stream means an empty body (length 0); otherwise -1 stands until the measurement
    // below succeeds.
    response_length = stream_ ? -1 : 0;
    if (stream_) {
        // Measure what is left of the stream when it can seek.
        const int64_t start = stream_->Tell();
        if (start >= 0 && stream_->Seek(0, SEEK_END) == 0) {
            const int64_t end = stream_->Tell();
            // The stream is put back at its start before the length is trusted; for a stream at 5
            // of 20 bytes this gives 15, and if the seek back fails the length stays -1.
            if (stream_->Seek(start, SEEK_SET) == 0 && end >= start) response_length = end - start;
        }
    }
}

bool CefStreamResourceHandler::Read(void* data_out, int bytes_to_read, int& bytes_read,
                                    CefRefPtr<CefResourceReadCallback> callback) {
    (void)callback;
    bytes_read = 0;
    if (!stream_ || bytes_to_read <= 0) return false;
    // With an item size of 1 the count returned is a count of bytes.
    const size_t got = stream_->Read(data_out, 1, static_cast<size_t>(bytes_to_read));
    bytes_read = static_cast<int>(got);
    // Returning false once nothing is read ends the body.
    return got > 0;
}
