/*
 * Implements two response filters and picks one per request URL. The find-and-replace filter
 * consumes each input chunk whole and matches the marker one byte at a time across calls, keeping
 * the matched length in find_match_offset_. Any output that does not fit the engine's buffer goes
 * to overflow_ through Write. The next call sends that overflow first, so output keeps its order.
 * The pass-through filter copies bytes and keeps no state. ChooseResponseFilter tries the test
 * page first, then the "filter-url" switch.
 */
#include "shell/devpages/ResponseFilterTest.h"

#include <algorithm>
#include <cstring>

#include "shell/ClientSwitches.h"
#include "shell/devpages/TestRunner.h"
#include "shell/devpages/TestRunnerText.h"

namespace client {
namespace response_filter_test {

namespace {

const char kResponseFilterPath[] = "/response_filter";
// The marker's length without its terminating NUL: 19 for "REPLACE_THIS_STRING".
constexpr size_t kFindSize = sizeof(FindReplaceResponseFilter::kFindString) - 1;
// Room kept for replacements that make the output longer than the input.
constexpr size_t kOverflowReserve = 120;

}  // namespace

// Out-of-class definitions give the constexpr arrays storage, because Filter and Write take their
// addresses.
constexpr char FindReplaceResponseFilter::kFindString[];
constexpr char FindReplaceResponseFilter::kReplaceString[];

bool FindReplaceResponseFilter::InitFilter() {
    // Sets the extra room Filter plans for when the output grows past the input.
    overflow_reserve_ = kOverflowReserve;
    return true;
}

cef_response_filter_status_t FindReplaceResponseFilter::Filter(void* data_in, size_t data_in_size,
                                                               size_t& data_in_read, void* data_out,
                                                               size_t data_out_size,
                                                               size_t& data_out_written) {
    // Every input byte counts as read at once: anything that does not fit the output is kept in
    // overflow_ instead of being offered again.
    data_in_read = data_in_size;
    data_out_written = 0;
    char* out = static_cast<char*>(data_out);

    std::string pending;
    // The old overflow is swapped into a local, so Write can refill overflow_ while the old bytes
    // are still being written ahead of the new ones.
    pending.swap(overflow_);
    // Example: 100 input bytes, 30 pending and a 200-byte buffer give an expected 250, so 50 bytes
    // are reserved in overflow_.
    const size_t expected = data_in_size + overflow_reserve_ + pending.size();
    if (data_out_size < expected) overflow_.reserve(expected - data_out_size);
    if (!pending.empty()) Write(pending.data(), pending.size(), out, data_out_size, data_out_written);

    if (data_in_size == 0) {
        // No more input: a partial match can no longer complete, so it goes
        // out as the bytes it was.
        if (find_match_offset_ > 0) {
            Write(kFindString, find_match_offset_, out, data_out_size, data_out_written);
            find_match_offset_ = 0;
        }
        // Leftover overflow asks the engine for another call, on which the swap at the top sends
        // it out first.
        return overflow_.empty() ? RESPONSE_FILTER_DONE : RESPONSE_FILTER_NEED_MORE_DATA;
    }

    const char* in = static_cast<const char*>(data_in);
    for (size_t i = 0; i < data_in_size; ++i) {
        const char byte = in[i];
        // Compares each byte with the marker character at the current match offset, so a match
        // that began in an earlier chunk carries on here.
        if (byte == kFindString[find_match_offset_]) {
            if (++find_match_offset_ == kFindSize) {
                const std::string replacement =
                    std::to_string(++replace_count_) + ". " + std::string(kReplaceString);
                Write(replacement.data(), replacement.size(), out, data_out_size, data_out_written);
                find_match_offset_ = 0;
            }
            continue;
        }
        // On a mismatch the marker prefix matched so far is written as plain bytes, then the
        // current byte is written as itself.
        if (find_match_offset_ > 0) {
            Write(kFindString, find_match_offset_, out, data_out_size, data_out_written);
            find_match_offset_ = 0;
        }
        Write(&byte, 1, out, data_out_size, data_out_written);
    }
    // A partial match at the end of the chunk asks for more data, so the marker can still complete
    // in the next chunk.
    return find_match_offset_ > 0 ? RESPONSE_FILTER_NEED_MORE_DATA : RESPONSE_FILTER_DONE;
}

void FindReplaceResponseFilter::Write(const char* data, size_t size, char*& data_out, size_t data_out_size,
                                      size_t& data_out_written) {
    // Write only adds up to data_out_size, so data_out_written never passes it, and room cannot
    // wrap around.
    const size_t room = data_out_size - data_out_written;
    const size_t now = std::min(room, size);
    if (now > 0) {
        std::memcpy(data_out, data, now);
        // The caller's output pointer moves forward by reference, so the next Write appends right
        // after these bytes.
        data_out += now;
        data_out_written += now;
    }
    if (now < size) overflow_.append(data + now, size - now);
}

bool PassThruResponseFilter::InitFilter() {
    return true;
}

cef_response_filter_status_t PassThruResponseFilter::Filter(void* data_in, size_t data_in_size,
                                                            size_t& data_in_read, void* data_out,
                                                            size_t data_out_size, size_t& data_out_written) {
    // Only as much input as fits is marked read; the engine offers the rest again on the next
    // call.
    const size_t copied = std::min(data_in_size, data_out_size);
    if (copied > 0) std::memcpy(data_out, data_in, copied);
    data_in_read = copied;
    data_out_written = copied;
    return RESPONSE_FILTER_DONE;
}

CefRefPtr<CefResponseFilter> ChooseResponseFilter(const std::string& url,
                                                  CefRefPtr<CefCommandLine> command_line) {
    // The response-filter test page always takes the find-and-replace filter, whatever the switch
    // says.
    if (test_runner::IsTestURL(url, kResponseFilterPath)) return new FindReplaceResponseFilter();
    if (command_line && command_line->HasSwitch(switches::kFilterURL)) {
        const std::string prefix = command_line->GetSwitchValue(switches::kFilterURL).ToString();
        // compare of the URL's first prefix.size() characters checks "begins with", so a URL
        // shorter than the prefix does not match; an empty value matches every URL.
        if (prefix.empty() || url.compare(0, prefix.size(), prefix) == 0) return new PassThruResponseFilter();
    }
    return nullptr;
}

CefRefPtr<CefResponseFilter> GetResourceResponseFilter(CefRefPtr<CefBrowser> /*browser*/,
                                                       CefRefPtr<CefFrame> /*frame*/,
                                                       CefRefPtr<CefRequest> request,
                                                       CefRefPtr<CefResponse> /*response*/) {
    // Without a request there is no URL to choose by, so no filter is used.
    if (!request) return nullptr;
    return ChooseResponseFilter(request->GetURL().ToString(), CefCommandLine::GetGlobalCommandLine());
}

}  // namespace response_filter_test

namespace test_runner {

// Makes the chooser available under the test_runner namespace by passing every argument straight
// through.
CefRefPtr<CefResponseFilter> GetResourceResponseFilter(CefRefPtr<CefBrowser> browser,
                                                       CefRefPtr<CefFrame> frame,
                                                       CefRefPtr<CefRequest> request,
                                                       CefRefPtr<CefResponse> response) {
    return response_filter_test::GetResourceResponseFilter(browser, frame, request, response);
}

}  // namespace test_runner
}  // namespace client
