/*
 * Tests the percent encoder and decoder: the exact set of bytes each named rule leaves unescaped,
 * how the decode flags treat malformed escapes, '+' and NUL, and that decoding any rule's output
 * gives back its input. A kept set is measured by encoding each single byte alone and checking
 * whether it comes back unchanged. A change to a rule therefore shows up as a difference between
 * whole sets, not as a change in one sample string.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "foundation/vornPercent.h"

namespace {

// Every byte 0..255 once, to check each rule's set of kept bytes whole.
std::string allBytes() {
    std::string bytes;
    // The cast from int lets the bytes 128..255 in as well, so the string is 256 long and holds
    // byte value c at index c.
    for (int c = 0; c < 256; ++c) bytes += static_cast<char>(c);
    return bytes;
}

// The bytes a rule keeps, read from what its encoding leaves unescaped.
std::string keptBytes(const vornPercentRule& rule) {
    std::string kept;
    for (int c = 0; c < 256; ++c) {
        const std::string one(1, static_cast<char>(c));
        // A byte counts as kept only if its one-byte encoding equals itself. An escaped byte
        // becomes three characters, and a space under a plus rule becomes '+', so neither passes.
        if (vornPercentEncode(one, rule) == one) kept += one;
    }
    return kept;
}

}  // namespace

// The callers' formats depend on exactly which bytes stay: a stored settings
// file, the exchange's form bodies, the request line.
TEST(vornPercent, NamedRulesKeepExactlyTheirSets) {
    const std::string alnum = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // Sets are compared by their sorted contents, so the order in which the expected bytes are
    // listed does not matter.
    auto sorted = [](std::string s) {
        std::sort(s.begin(), s.end());
        return s;
    };
    std::string printable;
    // printable runs from 0x21 to 0x7e, so it leaves out space and DEL. The settings set then
    // drops '%', '=' and ',' and adds every high byte from 0x80 to 0xff.
    for (int c = 0x21; c < 0x7f; ++c) printable += static_cast<char>(c);
    std::string settings = printable;
    for (char c : std::string("%=,")) settings.erase(settings.find(c), 1);
    for (int c = 0x80; c < 0x100; ++c) settings += static_cast<char>(c);

    EXPECT_EQ(sorted(keptBytes(vornPercentRules::kForm)), sorted(alnum + "_$-.!*'(),"));
    EXPECT_EQ(sorted(keptBytes({vornPercentRules::kEngineURIKeep, false})), sorted(alnum + "-_.!~*'()"));
    EXPECT_EQ(sorted(keptBytes(vornPercentRules::kPathSegment)), sorted(alnum + "-_~."));
    EXPECT_EQ(sorted(keptBytes(vornPercentRules::kPathSegmentNoDot)), sorted(alnum + "-_~"));
    EXPECT_EQ(sorted(keptBytes(vornPercentRules::kRequestTarget)), sorted(printable));
    EXPECT_EQ(sorted(keptBytes(vornPercentRules::kSettingsValue)), sorted(settings));

    // Under kForm a space becomes '+' and 0xff is escaped with upper-case hex. kPathSegment
    // escapes the same space as %20.
    EXPECT_EQ(vornPercentEncode("a b\xff", vornPercentRules::kForm), "a+b%FF");
    EXPECT_EQ(vornPercentEncode("a b", vornPercentRules::kPathSegment), "a%20b");
    // The length-2 constructor keeps the leading NUL, which is escaped as %00 instead of ending
    // the input.
    EXPECT_EQ(vornPercentEncode(std::string("\0x", 2), vornPercentRules::kForm), "%00x");
}

TEST(vornPercent, DecodeFlags) {
    // Each case gives the input, the flags, whether decoding succeeds and, only on success, the
    // output. Lenient leaves "%4" and "%zz" as written while Strict refuses them. NulFails refuses
    // a decoded NUL while NulEnds stops the output before it. '+' becomes a space only under
    // PlusIsSpace.
    struct Case {
        const char* in;
        unsigned flags;
        bool ok;
        const char* out;
    } cases[] = {
        {"a%41+b%4", kPercentLenient, true, "aA+b%4"},
        {"a%41+b", kPercentPlusIsSpace, true, "aA b"},
        {"%zz%4", kPercentLenient, true, "%zz%4"},
        {"a%zz", kPercentStrict, false, ""},
        {"a%4", kPercentStrict, false, ""},
        {"a%2f%2F", kPercentStrict, true, "a//"},
        {"a%00b", kPercentNulFails, false, ""},
        {"a%00b", kPercentNulEnds, true, "a"},
        {"+%20", kPercentStrict | kPercentNulFails, true, "+ "},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(vornPercentDecode(c.in, out, c.flags), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(out, c.out) << c.in;
        }
    }
    std::string out;
    // A raw NUL in the input ends the output under kPercentNulEnds, just as a decoded %00 does.
    EXPECT_TRUE(vornPercentDecode(std::string("a\0b", 3), out, kPercentNulEnds));
    EXPECT_EQ(out, "a");
    // Lenient keeps a decoded NUL as an ordinary byte in the middle of the output.
    EXPECT_TRUE(vornPercentDecode(std::string("a%00b", 5), out, kPercentLenient));
    EXPECT_EQ(out, std::string("a\0b", 3));
}

// What any rule writes, the decoder reads back to the same bytes.
TEST(vornPercent, EncodeThenDecodeIsTheIdentity) {
    const std::string bytes = allBytes();
    for (const vornPercentRule& rule : {vornPercentRules::kForm, vornPercentRules::kPathSegment,
                                        vornPercentRules::kSettingsValue}) {
        std::string back;
        // Plus rules need kPercentPlusIsSpace to turn '+' back into a space. The other rules are
        // read back leniently, so a '+' they kept stays '+'.
        ASSERT_TRUE(vornPercentDecode(vornPercentEncode(bytes, rule), back,
                                      rule.spaceAsPlus ? kPercentPlusIsSpace : kPercentLenient));
        EXPECT_EQ(back, bytes);
    }
}
