// The engine's network error code for what the foundation's HTTP transport
// (VORNSocket::httpRequest) reported about one fetch: the code a browser engine
// gives for the same failure.
//
// Pure function of its argument; any thread.
#pragma once

#include "foundation/vornHTTPReplyReader.h"
#include "platform/engine/CefResponse.h"

// What the transport said after an exchange.
struct CefTransportReport {
    int error = 0;              // VORNSocket::getLastError (0: a reply was read)
    bool hostNotFound = false;  // VORNSocket::hostNotFound
    vornHTTPReplyReader::Fault fault = vornHTTPReplyReader::NO_FAULT;  // VORNSocket::replyFault
    bool statusLine = true;  // the reply began with an HTTP status line ("HTTP/")
};

// ERR_NONE for a reply that was read whole and is HTTP.
cef_errorcode_t CefNetErrorOf(const CefTransportReport& report);
