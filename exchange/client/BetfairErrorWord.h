// The exchange's error word of a refused REST call: the "errorCode" inside the
// exception object of the reply's "detail" (APINGException for the betting
// interface, AccountAPINGException for the account interface), as in
// {"faultcode": ..., "detail": {"APINGException": {"errorCode": "NO_SESSION"}}}.
#pragma once

#include <string>

class vornXMLNode;

// The word, or the empty text when `root` is null or carries none.
std::string BetfairErrorWord(vornXMLNode* root);
