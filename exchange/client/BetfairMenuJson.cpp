/*
 * Appends one JSON string member, with its value escaped, for the menu and card replies.
 */
#include "exchange/client/BetfairMenuJson.h"

#include "foundation/vornText.h"

void appendMenuJsonMember(std::string& out, const char* key, std::string_view value) {
    // Starts with a comma, so it can only follow a member already written.
    out += ", \"";
    out += key;
    out += "\": \"";
    vornJSONEscapeAppend(out, value);
    out += '"';
}
