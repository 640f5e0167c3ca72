// vornJSONCheck: a strict test (RFC 8259) of whether a text is exactly one
// complete JSON value. The document tree's reader is lenient by design (a
// truncated text parses as far as it goes) and cannot answer that; this can, for
// texts the program inserts into page JSON unchanged or must read only when whole.
//
// Surrounding white space is allowed; strings may not hold raw control characters
// and must be well-formed UTF-8; escapes and numbers follow the grammar; nesting
// deeper than kMaxDepth is refused.
//
// Stateless; any thread. Runs in time linear in the text's length.
#pragma once

#include <cstddef>
#include <string_view>

class vornJSONCheck {
public:
    static constexpr int kMaxDepth = 256;

    vornJSONCheck() = delete;

    // True when `text` is one JSON value as above. On false, `errorOffset` (when
    // given) receives the offset at which reading stopped.
    static bool isValue(std::string_view text, size_t* errorOffset = nullptr);

    // True when `text` is one JSON value as above and one of its arrays has an
    // empty object as an element. The document tree reads such an element into
    // its neighbour or leaves it out, so a reader of a list of items that must
    // see every item refuses these texts up front.
    static bool hasEmptyObjectElement(std::string_view text);
};
