/*
 * The encoder walks the bytes and, under the rule, keeps each one, writes "+" for a space, or
 * writes a "%XX" escape. The decoder walks by index and handles NUL bytes, "+", and "%XX" escapes
 * according to the flags.
 */
#include "foundation/vornPercent.h"

#include "foundation/vornText.h"

void vornPercentEncodeAppend(std::string& out, std::string_view text, const vornPercentRule& rule) {
    static const char kHex[] = "0123456789ABCDEF";
    // Reserves room for the unescaped size; each escape grows the output by two more bytes.
    out.reserve(out.size() + text.size());
    for (char byte : text) {
        const unsigned char c = static_cast<unsigned char>(byte);
        if (rule.keep.keeps(c)) {
            out += byte;
        } else if (c == ' ' && rule.spaceAsPlus) {
            out += '+';
        } else {
            // The high nibble comes first: byte 0x2F becomes "%2F".
            const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 15]};
            out.append(escaped, 3);
        }
    }
}

std::string vornPercentEncode(std::string_view text, const vornPercentRule& rule) {
    std::string out;
    vornPercentEncodeAppend(out, text, rule);
    return out;
}

bool vornPercentDecode(std::string_view text, std::string& out, unsigned flags) {
    out.clear();
    out.reserve(text.size());
    const size_t size = text.size();
    for (size_t i = 0; i < size; ++i) {
        const char c = text[i];
        // A raw NUL is checked first: with kPercentNulEnds, "a\0b" decodes to "a".
        if (c == '\0' && (flags & kPercentNulEnds)) return true;
        if (c == '+' && (flags & kPercentPlusIsSpace)) {
            out += ' ';
            continue;
        }
        if (c != '%') {
            out += c;
            continue;
        }
        // The test i + 2 < size makes sure both digits exist. For "%4" at the end, the "%" is kept
        // and the "4" is copied on the next pass.
        const unsigned char high = i + 2 < size ? HexToNibble(text[i + 1]) : 255;
        const unsigned char low = high != 255 ? HexToNibble(text[i + 2]) : 255;
        if (low == 255) {
            if (flags & kPercentStrict) return false;
            out += c;
            continue;
        }
        // "%41" gives 4 * 16 + 1 = 65, which is "A".
        const char decoded = static_cast<char>(high * 16 + low);
        if (decoded == '\0') {
            if (flags & kPercentNulFails) return false;
            // With neither NUL flag set, a decoded NUL is appended like any other byte.
            if (flags & kPercentNulEnds) return true;
        }
        out += decoded;
        // Skips the two digits; the loop's increment then moves past the "%".
        i += 2;
    }
    return true;
}
