// CefResourceHandler: the interface of an object that answers one request of a
// custom scheme or host (see CefSchemeHandlerFactory). The engine creates one
// handler per request on its IO thread and calls it there, in this order:
//
//   Open          decide. Set handle_request and return true: answered now,
//                 go on; false: cancel the request. Leave handle_request false
//                 and return true to decide later through the callback
//                 (Continue goes on, Cancel cancels). Leave it false and return
//                 false (the default) for the older path: ProcessRequest, which
//                 returns true and later calls its callback, or false to cancel.
//   GetResponseHeaders  fill the response (status, MIME type, headers); set
//                 response_length to the body's size (-1 when unknown) or
//                 redirectUrl to redirect instead of reading.
//   Skip          only for a request that starts inside the body: skip bytes.
//                 True with bytes_skipped > 0: skipped now; true with 0: later,
//                 through the callback; false: the request fails.
//   Read          repeatedly: true with bytes_read > 0: that many bytes were
//                 copied to data_out; true with 0: the data comes later, the
//                 handler writes it to data_out (valid until then) and calls the
//                 callback; false with 0: the response is complete; false with
//                 a negative value: the request fails. The default answers
//                 ERR_NOT_IMPLEMENTED, which makes the engine use ReadResponse.
//   ReadResponse  the older read path: true with bytes_read > 0: data; true
//                 with 0: call the callback when data is ready; false: complete.
//   TakeSharedBody  asked first, in place of the reads, by a load that moves
//                 the body through (CefResourceLoad::Options::handOverBody)
//                 and skips nothing: a handler whose body is an immutable text
//                 shared with other loads (a file's one copy) hands out a
//                 reference to it and returns true, and no Read follows; false
//                 (the default): TakeBody is asked.
//   TakeBody      asked next: a handler that holds its whole body moves it
//                 into `body` and returns true, and no Read follows; false (the
//                 default): the body is read as above.
//   Cancel        the request was cancelled before it completed.
//
// Handlers are reference counted (IMPLEMENT_REFCOUNTING); the engine drops its
// reference once the request has ended, which normally frees the handler.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/engine/CefBase.h"
#include "platform/engine/CefCallback.h"
#include "platform/engine/CefRequest.h"
#include "platform/engine/CefResponse.h"
#include "platform/engine/CefString.h"

class CefResourceHandler : public CefBaseRefCounted {
public:
    virtual bool Open(CefRefPtr<CefRequest> request, bool& handle_request, CefRefPtr<CefCallback> callback) {
        (void)request;
        (void)callback;
        handle_request = false;
        return false;
    }

    virtual bool ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) {
        (void)request;
        (void)callback;
        return false;
    }

    virtual void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                                    CefString& redirectUrl) = 0;

    virtual bool Skip(int64_t bytes_to_skip, int64_t& bytes_skipped,
                      CefRefPtr<CefResourceSkipCallback> callback) {
        (void)bytes_to_skip;
        (void)callback;
        bytes_skipped = ERR_FAILED;
        return false;
    }

    virtual bool Read(void* data_out, int bytes_to_read, int& bytes_read,
                      CefRefPtr<CefResourceReadCallback> callback) {
        (void)data_out;
        (void)bytes_to_read;
        (void)callback;
        bytes_read = ERR_NOT_IMPLEMENTED;
        return false;
    }

    virtual bool ReadResponse(void* data_out, int bytes_to_read, int& bytes_read,
                              CefRefPtr<CefCallback> callback) {
        (void)data_out;
        (void)bytes_to_read;
        (void)callback;
        bytes_read = 0;
        return false;
    }

    virtual bool TakeSharedBody(std::shared_ptr<const std::string>& body) {
        (void)body;
        return false;
    }

    virtual bool TakeBody(std::string& body) {
        (void)body;
        return false;
    }

    virtual void Cancel() = 0;
};
