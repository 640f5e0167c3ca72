// Text values of the JSON that the menus and today's cards write for the pages.
// Menu texts come from the exchange's document unchecked: each is written by the
// program's one JSON escaper, which also turns every byte that does not belong to
// a well-formed UTF-8 character into U+FFFD, so a reply stays valid JSON whatever
// a name holds.
//
// Stateless free functions; any thread.
#pragma once

#include <string>
#include <string_view>

// The reply of a menu or card request while no menu has been indexed.
inline constexpr const char* kMenusNotAvailableReply =
    "{ \"respCode\": -1001, \"respMsg\": \"Menus not available. Attempting to reload from Betfair. "
    "Please wait ...\" }";

// Appends `, "key": "value"` with the value JSON-escaped (`key` is written as given).
void appendMenuJsonMember(std::string& out, const char* key, std::string_view value);
