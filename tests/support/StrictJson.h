// Test helper: a strict JSON validator (RFC 8259), independent of the program's
// own reader, so that a reply the pages would fail to parse fails the test.
// Accepts exactly one value with optional white space around it; strings may
// not hold raw control characters and must be valid UTF-8; escapes and numbers
// follow the grammar. Nesting is limited to 1000 levels.
#pragma once

#include <cstddef>
#include <string>

namespace strict_json {

class Validator {
public:
    explicit Validator(const std::string& text) : s(text) {}

    bool run(std::string* why) {
        skipSpace();
        const bool ok = value(0) && (skipSpace(), at == s.size());
        if (!ok && why) *why = "invalid JSON near offset " + std::to_string(at) + ": " + s.substr(at, 40);
        return ok;
    }

private:
    void skipSpace() {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r')) ++at;
    }
    bool literal(const char* word) {
        const std::string w(word);
        if (s.compare(at, w.size(), w) != 0) return false;
        at += w.size();
        return true;
    }
    bool value(int depth) {
        if (depth > 1000 || at >= s.size()) return false;
        switch (s[at]) {
            case '{':
                return object(depth);
            case '[':
                return array(depth);
            case '"':
                return string();
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case 'n':
                return literal("null");
            default:
                return number();
        }
    }
    bool object(int depth) {
        ++at;
        skipSpace();
        if (at < s.size() && s[at] == '}') return ++at, true;
        for (;;) {
            skipSpace();
            if (at >= s.size() || s[at] != '"' || !string()) return false;
            skipSpace();
            if (at >= s.size() || s[at] != ':') return false;
            ++at;
            skipSpace();
            if (!value(depth + 1)) return false;
            skipSpace();
            if (at < s.size() && s[at] == ',') {
                ++at;
                continue;
            }
            if (at < s.size() && s[at] == '}') return ++at, true;
            return false;
        }
    }
    bool array(int depth) {
        ++at;
        skipSpace();
        if (at < s.size() && s[at] == ']') return ++at, true;
        for (;;) {
            skipSpace();
            if (!value(depth + 1)) return false;
            skipSpace();
            if (at < s.size() && s[at] == ',') {
                ++at;
                continue;
            }
            if (at < s.size() && s[at] == ']') return ++at, true;
            return false;
        }
    }
    static bool isHex(char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }
    bool string() {
        ++at;
        while (at < s.size()) {
            const unsigned char c = static_cast<unsigned char>(s[at]);
            if (c == '"') return ++at, true;
            if (c < 0x20) return false;
            if (c == '\\') {
                if (++at >= s.size()) return false;
                const char e = s[at];
                if (e == 'u') {
                    for (int i = 1; i <= 4; ++i) {
                        if (at + i >= s.size() || !isHex(s[at + i])) return false;
                    }
                    at += 5;
                } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' ||
                           e == 'r' || e == 't') {
                    ++at;
                } else {
                    return false;
                }
                continue;
            }
            if (c < 0x80) {
                ++at;
                continue;
            }
            // UTF-8: lead byte, then continuation bytes.
            int extra = c >= 0xf0 && c <= 0xf4 ? 3 : c >= 0xe0 ? 2 : c >= 0xc2 && c <= 0xdf ? 1 : -1;
            if (extra < 0 || c > 0xf4) return false;
            for (int i = 1; i <= extra; ++i) {
                if (at + i >= s.size() || (static_cast<unsigned char>(s[at + i]) & 0xc0) != 0x80)
                    return false;
            }
            at += extra + 1;
        }
        return false;
    }
    bool digits() {
        const size_t from = at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
        return at > from;
    }
    bool number() {
        if (at < s.size() && s[at] == '-') ++at;
        if (at < s.size() && s[at] == '0') {
            ++at;
        } else if (!digits()) {
            return false;
        }
        if (at < s.size() && s[at] == '.') {
            ++at;
            if (!digits()) return false;
        }
        if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
            ++at;
            if (at < s.size() && (s[at] == '+' || s[at] == '-')) ++at;
            if (!digits()) return false;
        }
        return true;
    }

    const std::string& s;
    size_t at = 0;
};

// True when `text` is one valid JSON value; otherwise false with the place in `why`.
inline bool isValid(const std::string& text, std::string* why = nullptr) {
    return Validator(text).run(why);
}

}  // namespace strict_json
