#include "platform/engine/CefResponseFilter.h"

#include <algorithm>
#include <vector>

namespace {
constexpr size_t kMaxFilteredSize = size_t(256) << 20;
}  // namespace

bool CefRunResponseFilter(CefRefPtr<CefResponseFilter> filter, const std::string& body, size_t chunk_size,
                          size_t buffer_size, std::string& filtered) {
    filtered.clear();
    if (!filter || chunk_size == 0 || buffer_size == 0 || !filter->InitFilter()) return false;
    std::vector<char> input;
    std::vector<char> output(buffer_size);
    size_t offset = 0;
    // Bounded: each call either consumes input or is one of the end calls.
    size_t stalls = 0;
    for (;;) {
        const size_t size = std::min(chunk_size, body.size() - offset);
        input.assign(body.begin() + static_cast<std::ptrdiff_t>(offset),
                     body.begin() + static_cast<std::ptrdiff_t>(offset + size));
        size_t read = 0;
        size_t written = 0;
        const cef_response_filter_status_t status =
            filter->Filter(size ? input.data() : nullptr, size, read, output.data(), buffer_size, written);
        if (status == RESPONSE_FILTER_ERROR || read > size || written > buffer_size) return false;
        filtered.append(output.data(), written);
        offset += read;
        if (offset == body.size() && size == 0 && status == RESPONSE_FILTER_DONE) return true;
        // A call that neither reads nor writes is a stall; output is bounded so
        // a filter that writes forever cannot run the load out of memory.
        if (read == 0 && written == 0 && ++stalls > 64) return false;
        if (read > 0 || written > 0) stalls = 0;
        if (filtered.size() > kMaxFilteredSize) return false;
    }
}
