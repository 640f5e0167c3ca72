// Free functions that turn numbers and encoded texts into text and back, and the
// one JSON string escaper of the program.
//
// None of them keeps state or locks; all may be called from any thread. Each
// returns a new std::string (or writes only into the caller's buffer), never a
// pointer into shared storage. Text is bytes: letters are changed as ASCII only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ---- Numbers and texts -------------------------------------------------------

// The leading decimal integer of the text (leading white space and a sign allowed,
// reading stops at the first other character); 0 for an empty or null text or one
// that does not begin with a number. Values beyond int are clamped to its range.
int AsInt(const std::string& text);
int AsInt(const char* text);

// The leading decimal number of the text (standard text to double conversion);
// 0 for a null text or one that does not begin with a number.
double AsDouble(const char* text);
double AsDouble(const std::string& text);

// A copy of the text; the empty text for a null pointer.
std::string AsString(const char* text);
std::string AsString(const std::string& text);
// A one-character text.
std::string AsString(char c);
// The value with "%f" (six decimals).
std::string AsString(double value);
// The value with "%0.*f" and `precision` decimals.
std::string AsString(double value, int precision);
// The value in `radix` (2 to 36, lower-case digits; any other radix means 10),
// "-" before negatives and "0" for zero. Every caller passes 10.
std::string AsString(int value, int radix);
std::string AsString(long value, int radix);

// printf into a std::string of whatever length the result needs.
std::string vornFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True for a plain decimal number: not empty, only digits, at most one "+" or "-"
// (anywhere), at most one ".", and at least one digit ("12", "-0.5", "+.5" yes;
// "1e5", "-", "." and "" no). False for a null text.
bool vornIsFloat(const char* text);

// Reads `text` whole as a plain unsigned decimal number: digits, optionally one
// "." followed by digits ("2", "2.5", "0.01" yes; "2,5", "2abc", "2.5x", "-5",
// "+1", ".5", "5.", "1e9", " 2" and "" no). False, `value` untouched, otherwise.
// Page inputs that move money are read with it, so a typo is refused rather
// than read by its leading digits.
bool vornReadDecimal(std::string_view text, double& value);

std::string ToUpper(const std::string& text);
std::string ToLower(const std::string& text);

// The text without leading and trailing spaces; with `allWhiteSpace` also without
// tabs, carriage returns and line feeds.
std::string Trim(const std::string& text, bool allWhiteSpace);

// Replaces `find` by `replacement` in `subject` and returns `subject`. An empty
// subject or `find` changes nothing. With `all`, and when `replacement` does not
// itself contain `find`, replacing goes on until no occurrence is left (so "  " to
// " " collapses any run of spaces); otherwise only the first occurrence changes.
std::string& replaceString(const std::string& find, const std::string& replacement, std::string& subject,
                           bool all);

// The pieces of `text` between occurrences of `separator`; always at least one
// element ("" gives {""}, "a,b," gives {"a", "b", ""}). An empty separator gives
// the whole text as the one element.
std::vector<std::string> SplitString(const std::string& text, const std::string& separator);

// ---- Encodings ---------------------------------------------------------------

// Writes the base64 text (RFC 4648 alphabet, "=" padding, no line breaks) of
// `length` bytes to `out` and returns the number of characters, 4 * ceil(length/3).
// A NUL follows when `outSize` leaves room for it. When `outSize` is smaller than
// the encoding, nothing is written and 0 is returned.
int vornEncodeBase64(const unsigned char* data, int length, unsigned char* out, int outSize);
// The base64 text of the string's bytes ("abc" gives "YWJj", "a" gives "YQ==").
std::string vornToBase64(const std::string& text);
// Decodes base64 text (RFC 4648 alphabet; blanks and line ends skipped; at most
// two "=" at the end) into `out`. False, with `out` unspecified, for any other
// character, data after the padding, or a final group of a single character.
bool vornFromBase64(std::string_view text, std::string& out);

// 0-9 for '0'-'9', 10-15 for 'A'-'F' and 'a'-'f', 255 for any other character.
unsigned char HexToNibble(char c);
// The leading hexadecimal digits (either case) as an unsigned 32-bit number; reading
// stops at the first other character; 0 for an empty text. A number too large for
// 32 bits gives 0xFFFFFFFF rather than wrapping to a small value.
uint32_t AsIntFromHex(const std::string& text);
// Bytes decoded from pairs of hexadecimal digits read from the start ("4a3" gives
// the one byte 0x4A; a trailing single digit is not read; a non-digit counts 0).
// `length` 0 means up to the NUL; a length below 2 gives the empty result.
std::string vornFromHex(const char* text, int length);
// The leading digits of `text` in `radix` (2 to 36, either case; others mean 16)
// as a number; 0 for an empty text. Its caller passes 16.
unsigned long stringToBaseInteger(const std::string& text, int radix);

// URL-decodes `text` into `out` ("+" is a space, "%" and two hexadecimal digits
// one byte; a "%" not followed by two hexadecimal digits is kept as it stands) and
// returns the number of bytes written. `out` is cleared over `outSize` bytes; at
// most outSize - 2 bytes are written, then a NUL. 0 for a null text or output, and
// only the NUL when `outSize` is below 3. Never reads past the text's NUL.
int unescapeValue(const char* text, char* out, int outSize);
// The URL-decoded text, up to the first decoded NUL ("x%00y" gives "x").
std::string CGIUnescape(const std::string& text);
// Percent-decodes one URL path segment, once: "%" and two hexadecimal digits
// become that byte; every other byte stands for itself ("+" too). False, with
// `out` unspecified, when a "%" is not followed by two hexadecimal digits or an
// escape decodes to a NUL byte.
bool vornPercentDecodeSegment(const std::string& text, std::string& out);

// ---- UTF-8 -------------------------------------------------------------------

// Length (1 to 4) of the well-formed UTF-8 character that starts at text[at]
// (`at` inside the text), or 0 when the bytes there are not one: a stray
// continuation byte, an invalid lead byte, an overlong form, a surrogate, a value
// past U+10FFFF, or a sequence cut short by the end of the text.
size_t vornUTF8CharacterLength(std::string_view text, size_t at);
// Appends the UTF-8 form of one code point; nothing for a surrogate or a value
// past U+10FFFF. The program's one UTF-8 encoder.
void vornAppendUTF8(std::string& out, uint32_t codePoint);

// ---- JSON ----------------------------------------------------------------------

// The text as the inside of a JSON string: '"' and '\' get a backslash, control
// characters below 0x20 become \b \f \n \r \t or \u00XX, well-formed UTF-8 is
// copied, and every byte that is not part of a well-formed UTF-8 character (a
// stray continuation byte, an overlong form, a surrogate, a value past U+10FFFF,
// a sequence cut short) becomes U+FFFD, one replacement per byte; so whatever
// bytes a text holds, the result is valid inside a JSON string. The program's one
// JSON string escaper; plain ASCII is copied in runs.
std::string vornJSONEscape(std::string_view text);
// The same, appended to `out` (for writers that build JSON text by appending).
void vornJSONEscapeAppend(std::string& out, std::string_view text);
// The same, for JSON that may be read as script (the browser engine's JSON
// writer): U+2028 and U+2029, which end a line in script, become \u2028 and
// \u2029, and DEL becomes \u007f; bytes that are not well-formed UTF-8 are
// copied as they stand (the engine's writer keeps what its reader took).
void vornJSONEscapeAppendForScript(std::string& out, std::string_view text);

// ---- HTML ----------------------------------------------------------------------

// The text as HTML element content or a quoted attribute value: & < > " ' become
// &amp; &lt; &gt; &quot; &#39;, every other byte is copied. The program's one
// HTML escaper (error pages, request dumps, the test pages).
std::string vornHTMLEscape(std::string_view text);
