/*
 * Checks whether a text is exactly one JSON value, with only blanks, tabs, CR or LF around it, and
 * reports where the check stopped when it is not. Scanner reads the text once by recursive descent
 * and builds nothing: each routine starts at `at`, moves it past what it accepts and answers false
 * where the input breaks the grammar. On the way it notes whether any array element is an empty
 * object.
 */
#include "foundation/vornJSONCheck.h"

#include "foundation/vornText.h"

namespace {

class Scanner {
public:
    explicit Scanner(std::string_view text) : s(text) {}

    bool document() {
        space();
        if (!value(0)) return false;
        // Anything left after the value fails: for "1 2" the scan stops at offset 2.
        space();
        return at == s.size();
    }

    size_t offset() const { return at; }
    bool sawEmptyObjectElement() const { return emptyObjectElement; }

private:
    bool more() const { return at < s.size(); }
    char peek() const { return s[at]; }

    void space() {
        while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++at;
    }

    bool word(std::string_view w) {
        if (s.substr(at, w.size()) != w) return false;
        at += w.size();
        return true;
    }

    bool value(int depth) {
        // The top value has depth 0 and each enclosing object or array adds one, so nesting deeper
        // than kMaxDepth fails, as does running out of text where a value should start.
        if (depth > vornJSONCheck::kMaxDepth || !more()) return false;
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
                // Any other first byte goes to number(), which refuses it unless it is "-" or a
                // digit.
                return number();
        }
    }

    // The members of an object or the elements of an array, after the opening
    // bracket, up to and including `close`.
    bool members(int depth, char close, bool keyed) {
        ++at;
        space();
        // An empty container is accepted only right after its opening bracket, so a trailing comma
        // fails: in "[1,]" the "]" reaches number() and is refused.
        if (more() && peek() == close) return ++at, true;
        for (;;) {
            space();
            if (keyed) {
                if (!more() || peek() != '"' || !string()) return false;
                space();
                if (!more() || peek() != ':') return false;
                ++at;
                space();
            }
            // Checked before value() moves `at`, and only for array elements: "[{}]" sets the
            // flag, while {"a":{}} does not.
            if (!keyed && more() && peek() == '{' && isEmptyObjectAt(at)) emptyObjectElement = true;
            if (!value(depth + 1)) return false;
            space();
            if (!more()) return false;
            if (peek() == ',') {
                ++at;
                continue;
            }
            if (peek() == close) return ++at, true;
            return false;
        }
    }

    // Whether the object opening at `from` closes before any member.
    bool isEmptyObjectAt(size_t from) const {
        size_t next = from + 1;
        while (next < s.size() && (s[next] == ' ' || s[next] == '\t' || s[next] == '\n' || s[next] == '\r')) ++next;
        return next < s.size() && s[next] == '}';
    }

    bool object(int depth) { return members(depth, '}', true); }
    bool array(int depth) { return members(depth, ']', false); }

    static bool isHex(char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }

    bool string() {
        ++at;  // the opening quote
        while (more()) {
            const unsigned char c = static_cast<unsigned char>(peek());
            if (c == '"') return ++at, true;
            // Raw control bytes are refused. A byte from 0x80 up must start a UTF-8 character that
            // vornUTF8CharacterLength accepts (0 means it does not).
            if (c < 0x20) return false;
            if (c >= 0x80) {
                const size_t length = vornUTF8CharacterLength(s, at);
                if (length == 0) return false;
                at += length;
                continue;
            }
            ++at;
            if (c != '\\') continue;
            if (!more()) return false;
            const char e = s[at++];
            if (e == 'u') {
                for (int i = 0; i < 4; ++i, ++at)
                    if (!more() || !isHex(peek())) return false;
            } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' &&
                       e != 't') {
                // Step back so the reported offset points at the bad escape letter, e.g. the "x"
                // in "\x".
                --at;
                return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }

    bool digits() {
        const size_t start = at;
        while (more() && peek() >= '0' && peek() <= '9') ++at;
        return at > start;
    }

    bool number() {
        if (more() && peek() == '-') ++at;
        if (!more()) return false;
        if (peek() == '0') {
            // A leading 0 ends the integer part, so in "01" the scan stops at offset 1, and the
            // caller then fails on the "1".
            ++at;
        } else if (!digits()) {
            return false;
        }
        if (more() && peek() == '.') {
            ++at;
            // A fraction or an exponent needs at least one digit: "1." and "1e+" fail.
            if (!digits()) return false;
        }
        if (more() && (peek() == 'e' || peek() == 'E')) {
            ++at;
            if (more() && (peek() == '+' || peek() == '-')) ++at;
            if (!digits()) return false;
        }
        return true;
    }

    const std::string_view s;
    size_t at = 0;
    bool emptyObjectElement = false;
};

}  // namespace

bool vornJSONCheck::isValue(std::string_view text, size_t* errorOffset) {
    Scanner scanner(text);
    const bool ok = scanner.document();
    // The offset is written only when the check fails.
    if (!ok && errorOffset != nullptr) *errorOffset = scanner.offset();
    return ok;
}

bool vornJSONCheck::hasEmptyObjectElement(std::string_view text) {
    Scanner scanner(text);
    // The flag counts only when the whole text is valid JSON.
    return scanner.document() && scanner.sawEmptyObjectElement();
}
