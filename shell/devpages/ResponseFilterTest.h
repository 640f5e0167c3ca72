// client::response_filter_test: the response filters of the developer
// harness and the choice of filter per response.
//
// FindReplaceResponseFilter rewrites the response-filter test page: every
// "REPLACE_THIS_STRING" becomes the running number, ". " and "This is the
// replaced string!". A marker split across chunks is still found; output that
// does not fit the engine's buffer waits in an overflow and goes out first on
// the next call. At the end of the input (a call with no input bytes) a
// pending partial match is written out as it stood, so no byte of the
// response is lost.
//
// PassThruResponseFilter copies the response unchanged; it consumes only as
// much input as fits the output buffer, so the engine offers the rest again.
//
// Filters are reference counted; the engine creates and calls each on its IO
// thread for one response at a time, so they take no locks.
#pragma once

#include <cstddef>
#include <string>

#include "platform/engine/CefBase.h"
#include "platform/engine/CefBrowser.h"
#include "platform/engine/CefCommandLine.h"
#include "platform/engine/CefRequest.h"
#include "platform/engine/CefResponse.h"
#include "platform/engine/CefResponseFilter.h"

namespace client {
namespace response_filter_test {

class FindReplaceResponseFilter : public CefResponseFilter {
public:
    static constexpr char kFindString[] = "REPLACE_THIS_STRING";
    static constexpr char kReplaceString[] = "This is the replaced string!";

    FindReplaceResponseFilter() = default;
    FindReplaceResponseFilter(const FindReplaceResponseFilter&) = delete;
    FindReplaceResponseFilter& operator=(const FindReplaceResponseFilter&) = delete;

    bool InitFilter() override;
    cef_response_filter_status_t Filter(void* data_in, size_t data_in_size, size_t& data_in_read,
                                        void* data_out, size_t data_out_size,
                                        size_t& data_out_written) override;

    size_t replace_count() const { return replace_count_; }

private:
    // Copies as much of `data` as fits behind the bytes written so far and
    // keeps the rest in the overflow.
    void Write(const char* data, size_t size, char*& data_out, size_t data_out_size,
               size_t& data_out_written);

    size_t find_match_offset_ = 0;
    size_t overflow_reserve_ = 0;
    std::string overflow_;
    size_t replace_count_ = 0;

    IMPLEMENT_REFCOUNTING(FindReplaceResponseFilter);
};

class PassThruResponseFilter : public CefResponseFilter {
public:
    PassThruResponseFilter() = default;
    PassThruResponseFilter(const PassThruResponseFilter&) = delete;
    PassThruResponseFilter& operator=(const PassThruResponseFilter&) = delete;

    bool InitFilter() override;
    cef_response_filter_status_t Filter(void* data_in, size_t data_in_size, size_t& data_in_read,
                                        void* data_out, size_t data_out_size,
                                        size_t& data_out_written) override;

    IMPLEMENT_REFCOUNTING(PassThruResponseFilter);
};

// The filter for a response to `url` given the switches of `command_line`
// (null: no switches): see GetResourceResponseFilter.
CefRefPtr<CefResponseFilter> ChooseResponseFilter(const std::string& url,
                                                  CefRefPtr<CefCommandLine> command_line);

// The find-and-replace filter for the response-filter test page; else, when
// the global command line has "filter-url", the pass-through filter for a
// request URL that begins with its value (every URL when the value is empty);
// else none. Only the request is read. IO thread.
CefRefPtr<CefResponseFilter> GetResourceResponseFilter(CefRefPtr<CefBrowser> browser,
                                                       CefRefPtr<CefFrame> frame,
                                                       CefRefPtr<CefRequest> request,
                                                       CefRefPtr<CefResponse> response);

}  // namespace response_filter_test
}  // namespace client
