// Text values of the JSON that the menus and today's cards write for the pages.
// Menu texts come from the exchange's document unchecked: each is written as
// valid UTF-8 (every byte that does not belong to a well-formed character
// becomes U+FFFD) and then JSON-escaped by the program's one escaper, so a reply
// stays valid JSON whatever a name holds.
//
// Stateless free functions; any thread.
#pragma once

#include <string>
#include <string_view>

// The reply of a menu or card request while no menu has been indexed.
inline constexpr const char* kMenusNotAvailableReply =
    "{ \"respCode\": -1001, \"respMsg\": \"Menus not available. Attempting to reload from Betfair. "
    "Please wait ...\" }";

// Appends `text` as the inside of a JSON string.
void appendMenuJsonText(std::string& out, std::string_view text);
// Appends `, "key": "value"` with the value as above (`key` is written as given).
void appendMenuJsonMember(std::string& out, const char* key, std::string_view value);
// `text` with every byte outside a well-formed UTF-8 character replaced by U+FFFD.
std::string menuValidUtf8(std::string_view text);
