// Test helper: the program's strict JSON check (vornJSONCheck: exactly one value,
// well-formed UTF-8, escapes and numbers by the grammar) with a readable reason
// for a failed expectation, so that a reply the pages would fail to parse fails
// the test and shows where.
#pragma once

#include <cstddef>
#include <string>

#include "foundation/vornJSONCheck.h"

namespace strict_json {

class Validator {
public:
    explicit Validator(const std::string& text) : s(text) {}

    // True when the text is one valid JSON value; otherwise false with the place
    // and the text from there in `why`.
    bool run(std::string* why) {
        size_t at = 0;
        const bool ok = vornJSONCheck::isValue(s, &at);
        if (!ok && why) *why = "invalid JSON near offset " + std::to_string(at) + ": " + s.substr(at, 40);
        return ok;
    }

private:
    const std::string& s;
};

// True when `text` is one valid JSON value; otherwise false with the place in `why`.
inline bool isValid(const std::string& text, std::string* why = nullptr) {
    return Validator(text).run(why);
}

}  // namespace strict_json
