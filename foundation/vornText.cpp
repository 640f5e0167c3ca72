/*
 * Converts between text and numbers, formats with printf rules, and encodes or decodes base64,
 * hex, percent-escaped and UTF-8 text, along with JSON and HTML escaping. The integer parsers stop
 * at the first byte they do not accept, while vornIsFloat, vornReadDecimal and vornFromBase64
 * judge the whole text. The JSON escaper takes a compile-time class for each byte from
 * kByteClasses, checks multibyte sequences with vornUTF8CharacterLength, and copies untouched runs
 * in single appends. Percent decoding is passed to vornPercentDecode with a different set of flags
 * in each wrapper.
 */
#include "foundation/vornText.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/vornPercent.h"

int AsInt(const char* text) {
    // strtol skips leading blanks, takes a sign and stops at the first non-digit, so "12ab" gives
    // 12 and "ab" gives 0; where long is wider than int the result is clamped, and "99999999999"
    // gives INT_MAX.
    if (text == nullptr) return 0;
    long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

int AsInt(const std::string& text) {
    return AsInt(text.c_str());
}

double AsDouble(const char* text) {
    return text == nullptr ? 0.0 : std::strtod(text, nullptr);
}

double AsDouble(const std::string& text) {
    return AsDouble(text.c_str());
}

std::string AsString(const char* text) {
    return text == nullptr ? std::string() : std::string(text);
}

std::string AsString(const std::string& text) {
    return text;
}

std::string AsString(char c) {
    return std::string(1, c);
}

std::string AsString(double value) {
    return vornFormat("%f", value);
}

std::string AsString(double value, int precision) {
    return vornFormat("%0.*f", precision, value);
}

namespace {

std::string integerText(long long value, int radix) {
    // A radix outside 2..36 falls back to 10; digits are written backwards from the buffer's end,
    // and 72 bytes hold 64 binary digits and a sign. -255 in radix 16 gives "-ff".
    if (radix < 2 || radix > 36) radix = 10;
    // Work on the magnitude as unsigned so the most negative value keeps all its digits.
    unsigned long long magnitude =
        value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    char digits[72];
    int at = sizeof(digits);
    do {
        digits[--at] = "0123456789abcdefghijklmnopqrstuvwxyz"[magnitude % radix];
        magnitude /= radix;
    } while (magnitude != 0);
    if (value < 0) digits[--at] = '-';
    return std::string(digits + at, sizeof(digits) - at);
}

}  // namespace

std::string AsString(int value, int radix) {
    return integerText(value, radix);
}

std::string AsString(long value, int radix) {
    return integerText(value, radix);
}

std::string vornFormat(const char* format, ...) {
    char small[128];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the full length without the terminator even when the text did not fit; a
    // negative result is an encoding error and yields an empty string.
    int needed = std::vsnprintf(small, sizeof(small), format, args);
    va_end(args);
    if (needed < 0) return std::string();
    if (needed < static_cast<int>(sizeof(small))) return std::string(small, needed);
    std::string result(needed, '\0');
    // The first pass consumed the argument list, so it is started again; needed + 1 gives
    // vsnprintf room for its terminator after the needed characters.
    va_start(args, format);
    std::vsnprintf(&result[0], needed + 1, format, args);
    va_end(args);
    return result;
}

bool vornIsFloat(const char* text) {
    // Accepts only digits, '+', '-' and '.', with at most one sign and one point, and needs at
    // least one digit; their order is not checked, so "1-2" and ".5" answer true while "1e5" and "
    // 1" answer false.
    if (text == nullptr || *text == '\0') return false;
    int signs = 0, points = 0, digits = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p >= '0' && *p <= '9') {
            ++digits;
        } else if (*p == '+' || *p == '-') {
            if (++signs > 1) return false;
        } else if (*p == '.') {
            if (++points > 1) return false;
        } else {
            return false;
        }
    }
    return digits > 0;
}

bool vornReadDecimal(std::string_view text, double& value) {
    // Accepts digits, then optionally a point followed by at least one digit, and nothing else:
    // "12.5" passes, while "12.", ".5", "-1" and "1e3" fail.
    size_t at = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == 0) return false;
    if (at < text.size() && text[at] == '.') {
        const size_t fraction = ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        if (at == fraction) return false;
    }
    // Short texts only: nothing a page sends as a number is longer.
    if (at != text.size() || text.size() > 32) return false;
    // strtod needs a zero-terminated text, which a string_view does not promise, so a copy is
    // made.
    value = std::strtod(std::string(text).c_str(), nullptr);
    return true;
}

std::string ToUpper(const std::string& text) {
    // Only ASCII letters change; every other byte, UTF-8 included, is kept.
    std::string result(text);
    for (char& c : result)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return result;
}

std::string ToLower(const std::string& text) {
    std::string result(text);
    for (char& c : result)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return result;
}

std::string Trim(const std::string& text, bool allWhiteSpace) {
    // Strips spaces only, or also tab, CR and LF; a text made of nothing but those gives an empty
    // string.
    const char* blanks = allWhiteSpace ? " \t\r\n" : " ";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::string& replaceString(const std::string& find, const std::string& replacement, std::string& subject,
                           bool all) {
    if (subject.empty() || find.empty()) return subject;
    size_t at = subject.find(find);
    if (at == std::string::npos) return subject;
    subject.replace(at, find.size(), replacement);
    // If the replacement contains `find`, the resumed search would keep finding it inside the
    // replacement, so only the first occurrence is replaced: "aXa" with "a" → "aa" gives "aaXa".
    if (!all || replacement.find(find) != std::string::npos) return subject;
    // Searching again from the start would find nothing before at - find.size() + 1:
    // the text before `at` held no occurrence and is unchanged, so a new one must
    // overlap the replacement. Starting there gives the same result without rescanning.
    for (;;) {
        // "aabb" with "ab" → "a" first gives "aab" at 1, searches again from 0, finds the new "ab"
        // at 1 and ends with "aa".
        size_t from = at >= find.size() ? at - find.size() + 1 : 0;
        at = subject.find(find, from);
        if (at == std::string::npos) return subject;
        subject.replace(at, find.size(), replacement);
    }
}

std::vector<std::string> SplitString(const std::string& text, const std::string& separator) {
    std::vector<std::string> pieces;
    // An empty separator makes the whole text the only piece; otherwise n separators give n + 1
    // pieces with empty ones kept, so "a,,b" on "," gives "a", "", "b", and "" gives one empty
    // piece.
    if (separator.empty()) {
        pieces.push_back(text);
        return pieces;
    }
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + separator.size())
        pieces.push_back(text.substr(start, at - start));
    pieces.push_back(text.substr(start));
    return pieces;
}

int vornEncodeBase64(const unsigned char* data, int length, unsigned char* out, int outSize) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Null input or output, or no bytes, writes an empty string when there is room and returns 0.
    if (data == nullptr || out == nullptr || length <= 0) {
        if (out != nullptr && outSize > 0) out[0] = '\0';
        return 0;
    }
    // 4 * ceil(length / 3) symbols, computed in long long so a large length cannot overflow int;
    // too little room returns 0 and writes nothing.
    long long needed = 4LL * ((length + 2LL) / 3);
    if (needed > outSize) return 0;
    unsigned char* o = out;
    int i = 0;
    // Each full group packs three bytes into 24 bits and emits four 6-bit indices.
    for (; i + 2 < length; i += 3) {
        unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        *o++ = alphabet[(v >> 18) & 63];
        *o++ = alphabet[(v >> 12) & 63];
        *o++ = alphabet[(v >> 6) & 63];
        *o++ = alphabet[v & 63];
    }
    // One leftover byte gives two symbols and "=="; two leftover bytes give three symbols and "=".
    // A length of 5 gives 8 symbols.
    if (i < length) {
        unsigned v = data[i] << 16;
        if (i + 1 < length) v |= data[i + 1] << 8;
        *o++ = alphabet[(v >> 18) & 63];
        *o++ = alphabet[(v >> 12) & 63];
        *o++ = i + 1 < length ? alphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
    // The terminator is written only when there is room past the symbols; the return value counts
    // only the symbols.
    if (needed < outSize) *o = '\0';
    return static_cast<int>(needed);
}

std::string vornToBase64(const std::string& text) {
    if (text.empty()) return std::string();
    // The cap keeps the encoded size within int; the result is sized exactly, so the encoder
    // writes no terminator, and resize keeps the `written` symbols.
    if (text.size() > static_cast<size_t>(INT_MAX / 4 * 3 - 3)) return std::string();
    std::string result(4 * ((text.size() + 2) / 3), '\0');
    int written =
        vornEncodeBase64(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()),
                         reinterpret_cast<unsigned char*>(&result[0]), static_cast<int>(result.size()));
    result.resize(written);
    return result;
}

bool vornFromBase64(std::string_view text, std::string& out) {
    // `out` is cleared first, so a failed decode leaves behind the bytes decoded before the
    // failure.
    out.clear();
    out.reserve(text.size() / 4 * 3);
    uint32_t accumulator = 0;
    int bits = 0;
    int padding = 0;
    for (char byte : text) {
        const unsigned char c = static_cast<unsigned char>(byte);
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
        int value;
        if (c >= 'A' && c <= 'Z') {
            value = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            value = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            value = c - '0' + 52;
        } else if (c == '+') {
            value = 62;
        } else if (c == '/') {
            value = 63;
        } else if (c == '=') {
            ++padding;
            continue;
        } else {
            return false;
        }
        if (padding) return false;  // data after the padding
        // Six bits are added per symbol, and a byte is taken whenever eight are pending; bits
        // above the pending ones fall off the 32-bit accumulator and are never read again.
        accumulator = (accumulator << 6) | static_cast<uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((accumulator >> bits) & 0xFF);
        }
    }
    // At most two '=' and fewer than six leftover bits are allowed, and padding is not required:
    // "QQ==" and "QQ" both give "A", with the second Q leaving 4 bits.
    return padding <= 2 && bits < 6;
}

unsigned char HexToNibble(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
    return 255;
}

uint32_t AsIntFromHex(const std::string& text) {
    // The 64-bit accumulator lets the clamp to UINT32_MAX happen before overflow; reading stops at
    // the first non-hex byte, so "1ff" gives 511 and "0x1f" gives 0.
    uint64_t value = 0;
    for (char c : text) {
        unsigned char nibble = HexToNibble(c);
        if (nibble == 255) break;
        value = value * 16 + nibble;
        if (value > UINT32_MAX) return UINT32_MAX;
    }
    return static_cast<uint32_t>(value);
}

std::string vornFromHex(const char* text, int length) {
    std::string bytes;
    if (text == nullptr) return bytes;
    // A length of 0 means strlen, and a negative length means nothing is read.
    size_t size = length == 0 ? std::strlen(text) : static_cast<size_t>(length < 0 ? 0 : length);
    if (size < 2) return bytes;
    // A byte that is not a hex digit counts as 0, and an odd last character is dropped: "4g1"
    // gives the single byte 0x40.
    auto value = [](char c) -> int {
        unsigned char nibble = HexToNibble(c);
        return nibble == 255 ? 0 : nibble;
    };
    // text[i] is checked before text[i + 1] is read, so a NUL ends the reading.
    for (size_t i = 0; i + 1 < size && text[i] != '\0' && text[i + 1] != '\0'; i += 2)
        bytes.push_back(static_cast<char>(value(text[i]) * 16 + value(text[i + 1])));
    return bytes;
}

unsigned long stringToBaseInteger(const std::string& text, int radix) {
    // Falls back to 16, where integerText falls back to 10; reading stops at a byte that is not a
    // letter or digit or is too large for the radix, so "12z" in radix 16 gives 18.
    if (radix < 2 || radix > 36) radix = 16;
    unsigned long value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'z')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'Z')
            digit = c - 'A' + 10;
        else
            break;
        if (digit >= radix) break;
        value = value * radix + digit;
    }
    return value;
}

int unescapeValue(const char* text, char* out, int outSize) {
    if (text == nullptr || out == nullptr) return 0;
    if (outSize <= 0) return 0;
    // The whole buffer is zeroed first, so a buffer of 1 or 2 bytes comes back as an empty string.
    std::memset(out, 0, outSize);
    if (outSize < 3) return 0;
    std::string decoded;
    vornPercentDecode(text, decoded, kPercentPlusIsSpace);
    // At most outSize - 2 decoded bytes are copied, then a terminator: with outSize 5, a decoded
    // "hello" gives "hel" and returns 3.
    const size_t written = std::min(decoded.size(), static_cast<size_t>(outSize - 2));
    std::memcpy(out, decoded.data(), written);
    out[written] = '\0';
    return static_cast<int>(written);
}

std::string CGIUnescape(const std::string& text) {
    std::string result;
    vornPercentDecode(text, result, kPercentPlusIsSpace | kPercentNulEnds);
    return result;
}

bool vornPercentDecodeSegment(const std::string& text, std::string& out) {
    return vornPercentDecode(text, out, kPercentStrict | kPercentNulFails);
}

namespace {

// What the JSON escaper does with each byte: copy it, escape it, or check the
// UTF-8 character it starts.
enum : unsigned char { kPlain = 0, kEscape = 1, kNonASCII = 2 };

struct ByteClasses {
    unsigned char of[256];
    // Built at compile time: bytes below 0x20, the quote and the backslash are escaped, bytes from
    // 0x80 on start a UTF-8 check, and the rest, 0x7f included, is plain.
    constexpr ByteClasses() : of() {
        for (int c = 0; c < 256; ++c) of[c] = c < 0x20 ? kEscape : c < 0x80 ? kPlain : kNonASCII;
        of[static_cast<unsigned char>('"')] = kEscape;
        of[static_cast<unsigned char>('\\')] = kEscape;
    }
};
constexpr ByteClasses kByteClasses;

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

size_t vornUTF8CharacterLength(std::string_view text, size_t at) {
    // Returns the length of the well-formed UTF-8 character at text[at], or 0 when it is malformed
    // or cut off; `at` must lie inside `text`. Leads 0x80–0xC1 and 0xF5 upward give 0.
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return 1;
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    // `at` is below size, so the subtraction cannot wrap.
    if (length > text.size() - at) return 0;
    const unsigned char second = static_cast<unsigned char>(text[at + 1]);
    // Only the second byte's range depends on the lead, and later bytes need only the 10xxxxxx
    // form; E0 80 80 fails here because 0x80 is below 0xA0.
    if (second < low || second > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 0;
    }
    return length;
}

void vornAppendUTF8(std::string& out, uint32_t code) {
    // Writes one to four bytes; surrogates and codes above 0x10FFFF append nothing. 0xE9 gives C3
    // A9.
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        if (code >= 0xD800 && code <= 0xDFFF) return;
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code <= 0x10FFFF) {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

namespace {

// True for U+2028 or U+2029 (three well-formed bytes) at text[at].
bool isScriptLineEnd(std::string_view text, size_t at) {
    // Reads two bytes past `at`, so the caller first confirms a three-byte character; OR-ing with
    // 1 maps 0xA8 onto 0xA9, so both line ends match.
    return static_cast<unsigned char>(text[at]) == 0xE2 && static_cast<unsigned char>(text[at + 1]) == 0x80 &&
           (static_cast<unsigned char>(text[at + 2]) | 1) == 0xA9;
}

// The escaper; `kForScript` adds the escapes of JSON that may be read as script.
template <bool kForScript>
void escapeJSONAppend(std::string& out, std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    const size_t size = text.size();
    size_t plainFrom = 0;  // start of the run copied unchanged at the next flush
    size_t i = 0;
    while (i < size) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const unsigned char kind = kByteClasses.of[c];
        if (kind == kPlain && !(kForScript && c == 0x7f)) {
            ++i;
            continue;
        }
        if (kind == kNonASCII) {
            const size_t length = vornUTF8CharacterLength(text, i);
            if (kForScript && length == 3 && isScriptLineEnd(text, i)) {
                out.append(text.data() + plainFrom, i - plainFrom);
                out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                i += 3;
                plainFrom = i;
                continue;
            }
            // Well-formed characters are copied as they are; script output also keeps a malformed
            // byte, while JSON output sends it on to the switch below, which writes U+FFFD.
            if (length != 0 || kForScript) {
                // The engine's writer keeps a string's bytes as its reader took them.
                i += length != 0 ? length : 1;
                continue;
            }
        }
        out.append(text.data() + plainFrom, i - plainFrom);
        plainFrom = ++i;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c >= 0x80) {
                    out.append(kReplacement, 3);
                } else {
                    const char escaped[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                    out.append(escaped, 6);
                }
        }
    }
    out.append(text.data() + plainFrom, size - plainFrom);
}

}  // namespace

void vornJSONEscapeAppend(std::string& out, std::string_view text) {
    escapeJSONAppend<false>(out, text);
}

void vornJSONEscapeAppendForScript(std::string& out, std::string_view text) {
    escapeJSONAppend<true>(out, text);
}

std::string vornJSONEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    vornJSONEscapeAppend(out, text);
    return out;
}

std::string vornHTMLEscape(std::string_view text) {
    // Replaces &, <, >, " and ' with entities and copies every other byte, so UTF-8 passes through
    // unchanged.
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&#39;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}
