// The two replies of the exchange's stream protocol that the stream clients read
// during set-up: the connection message the exchange sends first on every new
// connection, and the status message that answers an authentication or
// subscription request.
//
// Readers take either one line of text or an iterator over the members of an
// already parsed object. A text is read only when it is one JSON object (its
// first byte "{") that parses completely; every other member is skipped. A
// reader answers true when the object had at least one member, whatever its
// names, so any readable message counts as a reply; callers decide by `op`,
// `id` and `statusCode`. Values are copied out, so a record outlives the document.
//
// Plain value records; no locks.
#pragma once

#include <cstdint>
#include <string>

class vornXMLNodeIterator;

struct BetfairStreamConnection {
    std::string op;
    std::string connectionId;

    bool fromJsonStreamConnection(const std::string& text);
    // Empties both fields, then reads "op" and "connectionId".
    bool fromJsonStreamConnection(vornXMLNodeIterator& it);
};

struct BetfairStreamStatus {
    std::string op;
    int32_t id = 0;
    std::string statusCode;
    std::string errorCode;
    std::string errorMessage;
    std::string connectionId;
    bool connectionClosed = false;

    bool fromJsonStreamStatus(const std::string& text);
    // Empties every field, then reads "op", "id", "statusCode", "errorCode",
    // "errorMessage", "connectionId" and "connectionClosed".
    bool fromJsonStreamStatus(vornXMLNodeIterator& it);
    // The request succeeded: `statusCode` is exactly "SUCCESS".
    bool succeeded() const { return statusCode == "SUCCESS"; }
};
