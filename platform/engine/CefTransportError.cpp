/*
 * Maps one transport report to the engine's error code. The checks run in a fixed order: a failed
 * name lookup first, then any reply-reader fault, then the socket errno.
 */
#include "platform/engine/CefTransportError.h"

#include <cerrno>

cef_errorcode_t CefNetErrorOf(const CefTransportReport& report) {
    if (report.hostNotFound) return ERR_NAME_NOT_RESOLVED;
    // A fault outranks errno: a reply cut short while errno is ECONNRESET still gives
    // ERR_CONNECTION_CLOSED.
    switch (report.fault) {
        case vornHTTPReplyReader::NO_FAULT:
            break;
        case vornHTTPReplyReader::CLOSED_EMPTY:
            return ERR_EMPTY_RESPONSE;
        case vornHTTPReplyReader::CUT_SHORT:
            return ERR_CONNECTION_CLOSED;
        case vornHTTPReplyReader::HEADER_TOO_LARGE:
            return ERR_RESPONSE_HEADERS_TOO_BIG;
        case vornHTTPReplyReader::TOO_LARGE:
            return ERR_FILE_TOO_BIG;
        case vornHTTPReplyReader::BAD_CHUNK:
            return ERR_INVALID_CHUNKED_ENCODING;
        case vornHTTPReplyReader::CLOSED_IN_HEADER:
        case vornHTTPReplyReader::BAD_LENGTH:
            return ERR_INVALID_RESPONSE;
    }
    switch (report.error) {
        case 0:
            // errno 0 with a head that does not start with "HTTP/", or with no head at all, gives
            // ERR_INVALID_RESPONSE rather than success.
            return report.statusLine ? ERR_NONE : ERR_INVALID_RESPONSE;
        case ECONNREFUSED:
            return ERR_CONNECTION_REFUSED;
        case ETIMEDOUT:
            return ERR_TIMED_OUT;
        case ECONNRESET:
        case EPIPE:
            return ERR_CONNECTION_RESET;
        case ECONNABORTED:
            return ERR_CONNECTION_ABORTED;
        case EHOSTUNREACH:
        case ENETUNREACH:
            return ERR_ADDRESS_UNREACHABLE;
        case EINVAL:  // the host or port cannot be connected to
            return ERR_ADDRESS_INVALID;
        case EBADMSG:  // a gzip body that does not inflate
            return ERR_CONTENT_DECODING_FAILED;
        default:
            // Any errno not listed above, including any value the transport adds later, falls back
            // to ERR_CONNECTION_FAILED.
            return ERR_CONNECTION_FAILED;
    }
}
