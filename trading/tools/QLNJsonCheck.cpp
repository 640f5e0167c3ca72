/*
 * Checks JSON text by recursive descent: Scanner moves one cursor through the text, and each of
 * value, object, array, string and number consumes its own grammar and answers false at the first
 * mismatch. The nesting depth is passed down so that input nested deeper than kMaxDepth is
 * refused.
 */
#include "trading/tools/QLNJsonCheck.h"

#include <cstddef>

namespace {

class Scanner {
public:
    explicit Scanner(std::string_view text) : s(text) {}

    bool document() {
        space();
        if (!value(0)) return false;
        space();
        // Text left after the value, such as a second value, fails here.
        return at == s.size();
    }

private:
    bool more() const { return at < s.size(); }
    char peek() const { return s[at]; }

    void space() {
        while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++at;
    }

    bool word(std::string_view w) {
        // substr stops at the text's end, so a short tail such as "tru" fails the compare.
        if (s.substr(at, w.size()) != w) return false;
        at += w.size();
        return true;
    }

    bool value(int depth) {
        // The outermost value has depth 0 and each container's members one more, so 257 nested
        // arrays pass and a 258th is refused.
        if (depth > QLNJsonCheck::kMaxDepth || !more()) return false;
        switch (peek()) {
            case '{':
                return object(depth);
            case '[':
                return array(depth);
            case '"':
                return string();
            case 't':
                return word("true");
            case 'f':
                return word("false");
            case 'n':
                return word("null");
            default:
                // Any other first character goes to number, which refuses it unless it is a digit
                // or '-'.
                return number();
        }
    }

    bool object(int depth) {
        ++at;
        space();
        if (more() && peek() == '}') return ++at, true;
        for (;;) {
            space();
            // Keys must be strings, which also refuses a trailing comma, as in {"a":1,}.
            if (!more() || peek() != '"' || !string()) return false;
            space();
            if (!more() || peek() != ':') return false;
            ++at;
            space();
            if (!value(depth + 1)) return false;
            space();
            if (!more()) return false;
            if (peek() == ',') {
                ++at;
                continue;
            }
            if (peek() == '}') return ++at, true;
            return false;
        }
    }

    bool array(int depth) {
        ++at;
        space();
        if (more() && peek() == ']') return ++at, true;
        for (;;) {
            space();
            // A trailing comma, as in [1,], reaches here at ']' and fails in number.
            if (!value(depth + 1)) return false;
            space();
            if (!more()) return false;
            if (peek() == ',') {
                ++at;
                continue;
            }
            if (peek() == ']') return ++at, true;
            return false;
        }
    }

    static bool isHex(char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }

    bool string() {
        ++at;  // the opening quote
        while (more()) {
            unsigned char c = static_cast<unsigned char>(s[at++]);
            if (c == '"') return true;
            // Raw control characters are refused; bytes from 0x80 up pass unchecked.
            if (c < 0x20) return false;
            if (c != '\\') continue;
            if (!more()) return false;
            char e = s[at++];
            if (e == 'u') {
                for (int i = 0; i < 4; ++i)
                    if (!more() || !isHex(s[at++])) return false;
            } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' &&
                       e != 't') {
                return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }

    bool digits() {
        size_t start = at;
        while (more() && peek() >= '0' && peek() <= '9') ++at;
        return at > start;
    }

    bool number() {
        if (more() && peek() == '-') ++at;
        if (!more()) return false;
        if (peek() == '0') {
            ++at;
        } else if (!digits()) {
            return false;
        }
        if (more() && peek() == '.') {
            ++at;
            if (!digits()) return false;
        }
        if (more() && (peek() == 'e' || peek() == 'E')) {
            ++at;
            if (more() && (peek() == '+' || peek() == '-')) ++at;
            if (!digits()) return false;
        }
        return true;
    }

    std::string_view s;
    size_t at = 0;
};

}  // namespace

bool QLNJsonCheck::isValue(std::string_view text) {
    return Scanner(text).document();
}
