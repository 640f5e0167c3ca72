/*
 * Tests the general text helpers: number parsing and printing, the float check, the strict decimal
 * reader, case and trim, replacing and splitting, Base64, hex readers, three levels of percent
 * decoding, bounded unescaping, and JSON and HTML escaping. Most tests are tables of inputs with
 * exact expected outputs. Those tables pin down empty, null and out-of-range input, malformed
 * escapes and invalid UTF-8. ReplaceString is also checked against a search-from-the-start
 * reference on random subjects, and the JSON escaper against every single byte.
 */
#include "foundation/vornText.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

// AsInt reads a leading integer after spaces and stops at the first non-digit, so "3.9" gives 3
// and "abc" gives 0. Values beyond int saturate at INT_MAX or INT_MIN, and the pointer and
// std::string overloads must agree.
TEST(vornText, AsIntAndAsDouble) {
    struct Case {
        const char* text;
        int expected;
    } ints[] = {
        {"42", 42},
        {"  -12abc", -12},
        {"+7", 7},
        {"", 0},
        {"abc", 0},
        {"3.9", 3},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
    };
    for (const Case& c : ints) {
        EXPECT_EQ(AsInt(c.text), c.expected) << c.text;
        EXPECT_EQ(AsInt(std::string(c.text)), c.expected) << c.text;
    }
    EXPECT_EQ(AsInt(static_cast<const char*>(nullptr)), 0);
    // AsDouble likewise reads the leading number, exponent included, and gives 0 when there is no
    // number or the pointer is null.
    EXPECT_EQ(AsDouble(" 2.5x"), 2.5);
    EXPECT_EQ(AsDouble("1e3"), 1000.0);
    EXPECT_EQ(AsDouble(std::string("-0.25")), -0.25);
    EXPECT_EQ(AsDouble("x"), 0.0);
    EXPECT_EQ(AsDouble(static_cast<const char*>(nullptr)), 0.0);
}

// The cases cover both ends of int and long, lower-case base 16, six decimals by default or a
// given count, and a null pointer read as empty.
TEST(vornText, AsString) {
    EXPECT_EQ(AsString(-7, 10), "-7");
    EXPECT_EQ(AsString(0, 10), "0");
    EXPECT_EQ(AsString(INT_MIN, 10), "-2147483648");
    EXPECT_EQ(AsString(INT_MAX, 10), "2147483647");
    EXPECT_EQ(AsString(LONG_MIN, 10), std::to_string(LONG_MIN));
    EXPECT_EQ(AsString(255, 16), "ff");
    EXPECT_EQ(AsString(1.5), "1.500000");
    EXPECT_EQ(AsString(2.675, 2), "2.67");  // the double nearest to 2.675 lies below it
    EXPECT_EQ(AsString(3.0, 0), "3");
    EXPECT_EQ(AsString('x'), "x");
    EXPECT_EQ(AsString(static_cast<const char*>(nullptr)), "");
    EXPECT_EQ(AsString(std::string("abc")), "abc");
    EXPECT_EQ(vornFormat("%s-%d", "a", 1), "a-1");
    // vornFormat must return the whole 1000-character result.
    EXPECT_EQ(vornFormat("%s", std::string(1000, 'z').c_str()).size(), 1000u);
}

// An optional sign, digits and at most one point are accepted, and so is a trailing minus as in
// "5-". Exponents, separators, leading spaces, a lone sign or point, and null are refused.
TEST(vornText, VornIsFloat) {
    struct Case {
        const char* text;
        bool expected;
    } cases[] = {
        {"12", true},   {"-0.5", true}, {"+.5", true},    {"5-", true}, {"1.", true},
        {"1e5", false}, {"-", false},   {".", false},     {"", false},  {"1.2.3", false},
        {"+-1", false}, {" 1", false},  {"1,000", false},
    };
    for (const Case& c : cases) EXPECT_EQ(vornIsFloat(c.text), c.expected) << c.text;
    EXPECT_FALSE(vornIsFloat(nullptr));
}

// Page numbers that move money are read whole: a typo is refused, never read
// by its leading digits.
TEST(vornText, ReadDecimalTakesOnlyAWholeNumber) {
    const char* whole[] = {"2", "2.5", "0.01", "1000", "007.50"};
    for (const char* text : whole) {
        double value = -1;
        // On success, value gets exactly what AsDouble reads from the same text.
        EXPECT_TRUE(vornReadDecimal(text, value)) << text;
        EXPECT_EQ(value, AsDouble(text)) << text;
    }
    // Signs, a leading or trailing point, exponents, spaces, hex, inf, nan and a 33-digit number
    // are all refused.
    const char* refused[] = {"2,5", "2abc", "2.5x", "65abc", "-5", "+1", ".5", "5.", "1e9", " 2", "2 ", "",
                             "1.2.3", "abc", "0x10", "inf", "nan", "123456789012345678901234567890123"};
    for (const char* text : refused) {
        double value = -1;
        EXPECT_FALSE(vornReadDecimal(text, value)) << text;
        // A refused text must leave value at its starting -1.
        EXPECT_EQ(value, -1) << text;
    }
}

TEST(vornText, CaseAndTrim) {
    // Only ASCII letters change case; the bytes of é and É pass through. Trim always strips the
    // front, and its flag says whether trailing whitespace, including tab, CR and LF, goes too.
    EXPECT_EQ(ToUpper("Back é 1"), "BACK é 1");
    EXPECT_EQ(ToLower("LAY É Z"), "lay É z");
    EXPECT_EQ(Trim("  x \t", false), "x \t");
    EXPECT_EQ(Trim("  x \t", true), "x");
    EXPECT_EQ(Trim(" \t", true), "");
    EXPECT_EQ(Trim("\r\n a b \n", true), "a b");
    EXPECT_EQ(Trim("", true), "");
    EXPECT_EQ(Trim("   ", false), "");
}

namespace {

// The rule as stated: search from the start again after every replacement.
std::string replaceFromStart(const std::string& find, const std::string& replacement, std::string subject) {
    size_t at;
    while ((at = subject.find(find)) != std::string::npos) subject.replace(at, find.size(), replacement);
    return subject;
}

}  // namespace

// replaceString edits subject in place and returns a reference to it. With all false only the
// first match changes, and an empty search text changes nothing.
TEST(vornText, ReplaceString) {
    struct Case {
        const char* find;
        const char* replacement;
        const char* subject;
        bool all;
        const char* expected;
    } cases[] = {
        {"  ", " ", "a    b", true, "a b"},
        {"a", "aa", "aXa", true, "aaXa"},  // the replacement contains the search text
        {",", "", "1,234,567", true, "1234567"},
        {",", "", "1,234,567", false, "1234,567"},
        {"", "x", "abc", true, "abc"},
        {"a", "b", "", true, ""},
        {"ab", "b", "aaab", true, "b"},  // each replacement makes a new occurrence to its left
        {":", " ", "08:49:37", true, "08 49 37"},
        {"x", ".", "1x234x5", true, "1.234.5"},
    };
    for (const Case& c : cases) {
        std::string subject = c.subject;
        std::string& result = replaceString(c.find, c.replacement, subject, c.all);
        EXPECT_EQ(subject, c.expected) << c.find << " in " << c.subject;
        EXPECT_EQ(&result, &subject);
    }
}

// A fixed seed keeps the run repeatable. Subjects of up to 11 characters from "ab " meet each
// pair, including pairs like "ab"→"b" where a replacement creates a new match to its left.
TEST(vornText, ReplaceAllMatchesSearchingFromTheStartEachTime) {
    std::mt19937 random(7);
    const std::string alphabet = "ab ";
    const char* finds[][2] = {{"ab", "b"}, {"  ", " "}, {"ba", "a"}, {"aa", "b"}, {"a b", "ba"}, {"b", ""}};
    for (int round = 0; round < 2000; ++round) {
        std::string subject;
        for (int i = random() % 12; i > 0; --i) subject += alphabet[random() % alphabet.size()];
        for (auto& f : finds) {
            // mine is a copy, so the reference result is computed from the unchanged subject.
            std::string mine = subject;
            replaceString(f[0], f[1], mine, true);
            ASSERT_EQ(mine, replaceFromStart(f[0], f[1], subject)) << "'" << subject << "' " << f[0];
        }
    }
}

// Empty pieces are kept: a trailing or lone separator yields an empty piece, and empty input gives
// one empty piece. An empty separator leaves the text whole.
TEST(vornText, SplitString) {
    struct Case {
        const char* text;
        const char* separator;
        std::vector<std::string> pieces;
    } cases[] = {
        {"", ",", {""}},
        {",", ",", {"", ""}},
        {"a,b,", ",", {"a", "b", ""}},
        {"a::b", "::", {"a", "b"}},
        {"abc", ",", {"abc"}},
        {"1.2.3", ".", {"1", "2", "3"}},
        {"abc", "", {"abc"}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitString(c.text, c.separator), c.pieces) << c.text;
}

// One or two '=' pad the output when the input length is not a multiple of 3.
TEST(vornText, Base64) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"abc", "YWJj"},
        {"ab", "YWI="},
        {"a", "YQ=="},
    };
    for (const Case& c : cases) EXPECT_EQ(vornToBase64(c.in), c.out) << c.in;
    // These three bytes check the '/' symbol of the alphabet and that a NUL byte is encoded rather
    // than ending the input.
    EXPECT_EQ(vornToBase64(std::string("\xff\xfe\x00", 3)), "//4A");

    unsigned char out[8];
    std::memset(out, '#', sizeof(out));
    const unsigned char data[] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(vornEncodeBase64(data, 4, out, 7), 0);  // needs 8: nothing written
    EXPECT_EQ(out[0], '#');
    EXPECT_EQ(vornEncodeBase64(data, 4, out, 8), 8);  // exactly the room, no NUL
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 8), "YWJjZA==");
    unsigned char terminated[6];
    // With room left after the 4 characters a NUL is written, yet the return value stays 4.
    EXPECT_EQ(vornEncodeBase64(data, 3, terminated, 6), 4);
    EXPECT_STREQ(reinterpret_cast<char*>(terminated), "YWJj");
}

TEST(vornText, HexReaders) {
    // Either case of a hex digit maps to 0..15, and any other byte maps to 255.
    EXPECT_EQ(HexToNibble('0'), 0);
    EXPECT_EQ(HexToNibble('9'), 9);
    EXPECT_EQ(HexToNibble('a'), 10);
    EXPECT_EQ(HexToNibble('F'), 15);
    EXPECT_EQ(HexToNibble('g'), 255);
    EXPECT_EQ(HexToNibble('\0'), 255);

    // AsIntFromHex reads leading hex digits and stops at the first other byte, here ';'. A value
    // past 32 bits stays at 0xFFFFFFFF.
    EXPECT_EQ(AsIntFromHex("1A3f"), 0x1A3Fu);
    EXPECT_EQ(AsIntFromHex(""), 0u);
    EXPECT_EQ(AsIntFromHex("ffffffff"), 0xFFFFFFFFu);
    EXPECT_EQ(AsIntFromHex("100000000"), 0xFFFFFFFFu);  // too large: not wrapped to 0
    EXPECT_EQ(AsIntFromHex("1f;ext"), 0x1Fu);

    // The text is read in the given base, and empty text gives 0.
    EXPECT_EQ(stringToBaseInteger("ff", 16), 255u);
    EXPECT_EQ(stringToBaseInteger("7FFFffff", 16), 0x7FFFFFFFu);
    EXPECT_EQ(stringToBaseInteger("", 16), 0u);

    // Each pair of hex digits becomes one byte and a lone final digit is dropped. Length 0 means
    // reading up to the NUL, a nonzero length bounds the digits read, and a NUL inside that bound
    // ends reading. Invalid digits such as "zz" still produce a byte, here 0.
    struct Case {
        const char* text;
        int length;
        std::string bytes;
    } cases[] = {
        {"4a3", 0, "\x4a"},
        {"4A", 0, "\x4a"},
        {"A0", 0, "\xa0"},
        {"4", 0, ""},
        {"", 0, ""},
        {"4a3b", 2, "\x4a"},
        {"zz", 0, std::string(1, '\0')},
        {"4a\0"
         "3b",
         5, "\x4a"},
    };
    for (const Case& c : cases) EXPECT_EQ(vornFromHex(c.text, c.length), c.bytes) << c.text;
    // A null pointer gives an empty result.
    EXPECT_EQ(vornFromHex(nullptr, 0), "");
}

// '+' becomes a space and %XX becomes its byte in either case, while a decoded %00 ends the
// output. In "%%41" the first '%' has no hex digits after it and stays, then %41 gives 'A'.
TEST(vornText, CGIUnescape) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a+b%41", "a bA"},
        {"x%00y", "x"},
        {"%7e%7E", "~~"},
        {"a%26b%3Dc", "a&b=c"},
        // A "%" without two hexadecimal digits after it stays as it is.
        {"%", "%"},
        {"a%", "a%"},
        {"a%4", "a%4"},
        {"%zz", "%zz"},
        {"%4g", "%4g"},
        {"%%41", "%A"},
        {"100%", "100%"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(CGIUnescape(c.in), c.out) << c.in;
}

// Unlike CGIUnescape, this keeps '+' as written and decodes only once, so "%2541" gives "%41". It
// decodes '/', '?' and '#' and passes high bytes through. It refuses any '%' without two hex
// digits after it, and a decoded NUL.
TEST(vornText, PercentDecodeSegmentIsStrictAndDecodesOnce) {
    const std::pair<const char*, const char*> decoded[] = {
        {"pa%26ss%3Dword%201", "pa&ss=word 1"},
        {"a+b", "a+b"},
        {"%2541", "%41"},
        {"%7e%7E", "~~"},
        {"%2F%3F%23", "/?#"},
        {"", ""},
        {"\xe2\x82\xac", "\xe2\x82\xac"},
    };
    for (const auto& c : decoded) {
        // out starts non-empty to show that a success replaces its contents rather than appending
        // to them.
        std::string out = "stale";
        EXPECT_TRUE(vornPercentDecodeSegment(c.first, out)) << c.first;
        EXPECT_EQ(out, c.second) << c.first;
    }
    for (const char* refused : {"%", "a%", "a%4", "%zz", "%4g", "%%41", "100%", "x%00y", "%-1"}) {
        std::string out;
        EXPECT_FALSE(vornPercentDecodeSegment(refused, out)) << refused;
    }
}

TEST(vornText, UnescapeValueBoundsItsOutput) {
    char out[16];
    // '+' and %XX are decoded into the caller's buffer, and the return value is the number of
    // bytes written before the NUL.
    EXPECT_EQ(unescapeValue("a+b%41", out, sizeof(out)), 4);
    EXPECT_STREQ(out, "a bA");

    // At most outSize - 2 bytes, then a NUL; the rest of the buffer is cleared.
    std::memset(out, '#', sizeof(out));
    // With outSize 6 it writes 4 bytes and a NUL, clears out[5], and leaves out[6] untouched.
    EXPECT_EQ(unescapeValue("abcdefgh", out, 6), 4);
    EXPECT_STREQ(out, "abcd");
    EXPECT_EQ(out[5], '\0');
    EXPECT_EQ(out[6], '#');

    std::memset(out, '#', sizeof(out));
    // With outSize 2 no text fits: both bytes are cleared and 0 is returned.
    EXPECT_EQ(unescapeValue("abc", out, 2), 0);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(out[1], '\0');
    EXPECT_EQ(out[2], '#');

    // A null input or a null output buffer gives 0.
    EXPECT_EQ(unescapeValue(nullptr, out, sizeof(out)), 0);
    EXPECT_EQ(unescapeValue("abc", nullptr, 4), 0);

    // The input ends right after "%" and after "%4": the decoder must stop at the NUL.
    // Heap copies of the exact length let the address sanitizer see any read beyond.
    for (const char* text : {"%", "x%4", "%A"}) {
        std::vector<char> exact(text, text + std::strlen(text) + 1);
        EXPECT_EQ(unescapeValue(exact.data(), out, sizeof(out)), static_cast<int>(std::strlen(text)));
        EXPECT_STREQ(out, text);
    }
}

TEST(vornText, JSONEscape) {
    struct Case {
        std::string in;
        const char* out;
    } cases[] = {
        {"plain", "plain"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"C:\\dir", "C:\\\\dir"},
        {"a\nb\rc\td\be\ff", "a\\nb\\rc\\td\\be\\ff"},
        {std::string("nul\0x", 5), "nul\\u0000x"},
        {"\x01\x1f", "\\u0001\\u001f"},
        {"caf\xc3\xa9 \x7f /", "caf\xc3\xa9 \x7f /"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(vornJSONEscape(c.in), c.out) << c.in;

    std::string out = "{ \"k\": \"";
    // The append form adds the escaped text after what out already holds.
    vornJSONEscapeAppend(out, "x\"y");
    EXPECT_EQ(out, "{ \"k\": \"x\\\"y");

    // Every byte: the result holds no raw control character and no unescaped quote.
    for (int b = 0; b < 256; ++b) {
        std::string escaped = vornJSONEscape(std::string(1, static_cast<char>(b)));
        for (size_t i = 0; i < escaped.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(escaped[i]);
            ASSERT_GE(c, 0x20) << "byte " << b;
            if (c == '\\')
                ++i;  // the escaped character
            else
                ASSERT_NE(c, '"') << "byte " << b;
        }
    }
}

// Valid UTF-8 of two to four bytes is copied as it is. Each byte of a stray continuation, an
// invalid lead, an overlong form, a surrogate, a value past U+10FFFF or a cut-short sequence
// becomes U+FFFD. Reading resumes at the next byte, so a following ASCII byte or whole character
// survives.
TEST(vornText, JSONEscapeUTF8) {
    const std::string R = "\xEF\xBF\xBD";  // U+FFFD
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    } cases[] = {
        // Well-formed characters of every length, at the edges of their ranges.
        {"two bytes", "\xC2\x80 caf\xC3\xA9 \xDF\xBF", "\xC2\x80 caf\xC3\xA9 \xDF\xBF"},
        {"three bytes", "\xE0\xA0\x80\xE2\x82\xAC\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF",
         "\xE0\xA0\x80\xE2\x82\xAC\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"},
        {"four bytes", "\xF0\x90\x80\x80\xF0\x9F\x8F\x87\xF4\x8F\xBF\xBF",
         "\xF0\x90\x80\x80\xF0\x9F\x8F\x87\xF4\x8F\xBF\xBF"},
        {"escape beside a character", "\"\xC3\xA9\"\n", "\\\"\xC3\xA9\\\"\\n"},
        // Bytes that never start a character.
        {"stray continuation",
         "a\x80"
         "b\xBF",
         "a" + R + "b" + R},
        {"invalid lead bytes", "\xC0\xC1\xF5\xFF", R + R + R + R},
        // Overlong forms, surrogates and values past U+10FFFF: every byte replaced.
        {"overlong slash", "\xC0\xAF", R + R},
        {"overlong three bytes", "\xE0\x80\xAF", R + R + R},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", R + R + R + R},
        {"surrogate", "\xED\xA0\x80", R + R + R},
        {"past U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
        // Sequences cut short, at the end and before other text.
        {"cut at end", "x\xC3", "x" + R},
        {"cut three-byte at end", "\xE2\x82", R + R},
        {"cut before ASCII", "\xE2\x82z\"", R + R + "z\\\""},
        {"cut four-byte before a character", "\xF0\x9F\xC3\xA9", R + R + "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vornJSONEscape(c.in), c.out) << c.what;
        std::string appended = "[";
        // The append form must give the same output after text already in the string.
        vornJSONEscapeAppend(appended, c.in);
        EXPECT_EQ(appended, "[" + c.out) << c.what;
    }
}

TEST(vornText, HTMLEscape) {
    // &, <, >, the double quote and the single quote all become entities.
    EXPECT_EQ(vornHTMLEscape("<a href=\"x\">Tom & Jerry's</a>"),
              "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;");
    // Already escaped text is escaped again: the escaper never guesses.
    EXPECT_EQ(vornHTMLEscape("&amp;"), "&amp;amp;");
    // An embedded NUL passes through and does not end the text.
    EXPECT_EQ(vornHTMLEscape(std::string("a\0b", 3)), std::string("a\0b", 3));
}
