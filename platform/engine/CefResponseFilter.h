// A filter the engine runs over a response body as it arrives (the client
// handler's GetResourceResponseFilter hands one per response). InitFilter is
// called once before the first chunk; false drops the filter. Filter is then
// called for each chunk and once more with no input at the end, until it
// answers RESPONSE_FILTER_DONE on empty input.
//
// Filter(data_in, data_in_size, data_in_read, data_out, data_out_size,
// data_out_written): the filter reads up to data_in_size bytes (data_in is
// null when the size is 0) and writes at most data_out_size bytes; it sets both
// counts. RESPONSE_FILTER_NEED_MORE_DATA asks for more input (or, with
// unread input or full output, for another call); RESPONSE_FILTER_DONE says
// the output is complete for what was given; RESPONSE_FILTER_ERROR fails the
// load.
//
// Threads: created and called on the engine's IO thread, one response at a
// time; the count is atomic.
#pragma once

#include <cstddef>
#include <string>

#include "platform/engine/CefBase.h"

enum cef_response_filter_status_t {
    RESPONSE_FILTER_NEED_MORE_DATA = 0,
    RESPONSE_FILTER_DONE,
    RESPONSE_FILTER_ERROR,
};

class CefResponseFilter : public virtual CefBaseRefCounted {
public:
    virtual bool InitFilter() = 0;
    virtual cef_response_filter_status_t Filter(void* data_in, size_t data_in_size, size_t& data_in_read,
                                                void* data_out, size_t data_out_size,
                                                size_t& data_out_written) = 0;
};

// Runs `filter` over `body` as the engine would: InitFilter, then chunks of at
// most `chunk_size` input bytes into an output buffer of `buffer_size`, then
// empty-input calls until DONE. Answers false when InitFilter refused, the
// filter failed, consumed more than it was given, wrote more than the buffer,
// made 64 calls in a row that neither read nor wrote, or wrote more than
// 256 MiB; `filtered` then holds what was written so far.
bool CefRunResponseFilter(CefRefPtr<CefResponseFilter> filter, const std::string& body, size_t chunk_size,
                          size_t buffer_size, std::string& filtered);
