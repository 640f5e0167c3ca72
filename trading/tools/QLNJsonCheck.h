// QLNJsonCheck: a strict test (RFC 8259) of whether a text is one complete JSON
// value, for texts the program inserts into page JSON unchanged (the stored
// tools document): the document tree's reader is lenient by design and cannot
// answer that. Surrounding white space is allowed; strings may not hold raw
// control characters; nesting deeper than kMaxDepth is refused.
//
// Stateless; any thread. Runs in time linear in the text's length.
#pragma once

#include <string_view>

class QLNJsonCheck {
public:
    static constexpr int kMaxDepth = 256;

    QLNJsonCheck() = delete;

    static bool isValue(std::string_view text);
};
