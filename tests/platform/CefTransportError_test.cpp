/*
 * Checks CefNetErrorOf against a table of transport reports, one per kind of failure, each paired
 * with the engine error code it must give.
 */
#include "platform/engine/CefTransportError.h"

#include <gtest/gtest.h>

#include <cerrno>

// Every kind of transport failure gives the code a browser engine reports for it.
TEST(CefTransportError, EachFailureGivesTheEngineCode) {
    using R = vornHTTPReplyReader;
    // The fields go in order: an errno, a flag that turns EHOSTUNREACH into a name failure, a
    // fault kind, and a flag that tells HTTP from non-HTTP when there is no errno or fault. A
    // fault kind outranks the errno: ECONNRESET alone gives ERR_CONNECTION_RESET, but with
    // CLOSED_EMPTY it gives ERR_EMPTY_RESPONSE.
    const struct {
        const char* name;
        CefTransportReport report;
        cef_errorcode_t error;
    } cases[] = {
        {"a whole HTTP reply", {0, false, R::NO_FAULT, true}, ERR_NONE},
        {"a whole reply that is not HTTP", {0, false, R::NO_FAULT, false}, ERR_INVALID_RESPONSE},
        {"no address for the name", {EHOSTUNREACH, true, R::NO_FAULT, true}, ERR_NAME_NOT_RESOLVED},
        {"no route to the address", {EHOSTUNREACH, false, R::NO_FAULT, true}, ERR_ADDRESS_UNREACHABLE},
        {"no network", {ENETUNREACH, false, R::NO_FAULT, true}, ERR_ADDRESS_UNREACHABLE},
        {"refused", {ECONNREFUSED, false, R::NO_FAULT, true}, ERR_CONNECTION_REFUSED},
        {"time-out", {ETIMEDOUT, false, R::NO_FAULT, true}, ERR_TIMED_OUT},
        {"reset", {ECONNRESET, false, R::NO_FAULT, true}, ERR_CONNECTION_RESET},
        {"broken pipe", {EPIPE, false, R::NO_FAULT, true}, ERR_CONNECTION_RESET},
        {"aborted", {ECONNABORTED, false, R::NO_FAULT, true}, ERR_CONNECTION_ABORTED},
        {"an address that cannot be used", {EINVAL, false, R::NO_FAULT, true}, ERR_ADDRESS_INVALID},
        {"gzip that does not inflate", {EBADMSG, false, R::NO_FAULT, true}, ERR_CONTENT_DECODING_FAILED},
        {"any other failure", {EACCES, false, R::NO_FAULT, true}, ERR_CONNECTION_FAILED},
        {"closed before any byte", {ECONNRESET, false, R::CLOSED_EMPTY, false}, ERR_EMPTY_RESPONSE},
        {"closed within the head", {ECONNRESET, false, R::CLOSED_IN_HEADER, false}, ERR_INVALID_RESPONSE},
        {"closed within the body", {ECONNRESET, false, R::CUT_SHORT, true}, ERR_CONNECTION_CLOSED},
        {"head too big", {EMSGSIZE, false, R::HEADER_TOO_LARGE, false}, ERR_RESPONSE_HEADERS_TOO_BIG},
        {"body too big", {EMSGSIZE, false, R::TOO_LARGE, true}, ERR_FILE_TOO_BIG},
        {"bad chunk", {EPROTO, false, R::BAD_CHUNK, true}, ERR_INVALID_CHUNKED_ENCODING},
        {"bad length", {EPROTO, false, R::BAD_LENGTH, true}, ERR_INVALID_RESPONSE},
    };
    // The case name is printed with any mismatch, so a failure shows which row broke.
    for (const auto& c : cases) EXPECT_EQ(CefNetErrorOf(c.report), c.error) << c.name;
}
