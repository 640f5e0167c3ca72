/*
 * Checks that isValue accepts a text only when it holds exactly one JSON value with well-formed
 * UTF-8 in its strings, that it reports where reading stopped, and that hasEmptyObjectElement
 * finds an empty object standing as an array element.
 */
#include "foundation/vornJSONCheck.h"

#include <gtest/gtest.h>

#include <string>

TEST(vornJSONCheck, AcceptsExactlyOneJsonValue) {
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {"{}", true},
        {" { \"a\": [ 1, -2.5e+3, true, false, null, \"x\\u00e9\\n\" ] } \n", true},
        {"[]", true},
        {"\"text\"", true},
        {"0", true},
        {"", false},
        {"{", false},
        {"{} {}", false},
        {"{\"a\":1,}", false},
        {"[1,]", false},
        {"{'a':1}", false},
        {"{\"a\" 1}", false},
        {"{1: 2}", false},
        {"01", false},
        {"1.", false},
        {"-", false},
        {"1e", false},
        {"tru", false},
        {"\"a\nb\"", false},
        {"\"\\x\"", false},
        {"\"\\u12g4\"", false},
        {"\"\\u12\"", false},
        {"\"open", false},
        {"\"ends in a backslash\\", false},
        {"not json", false},
        {std::string(200, '[') + std::string(200, ']'), true},
        {std::string(300, '[') + std::string(300, ']'), false},
    };
    for (const Case& c : cases) EXPECT_EQ(vornJSONCheck::isValue(c.text), c.valid) << c.text.substr(0, 60);
}

// Non-ASCII bytes pass only inside strings and keys, and only as complete shortest-form sequences.
TEST(vornJSONCheck, StringsMustBeWellFormedUtf8) {
    struct Case {
        const char* what;
        std::string text;
        bool valid;
    } cases[] = {
        {"two, three and four bytes", "\"K\xC3\xB6ln \xE2\x82\xAC \xF0\x9F\x8F\x87\"", true},
        {"a key", "{ \"caf\xC3\xA9\": 1 }", true},
        {"stray continuation", "\"a\x80\"", false},
        {"invalid lead", "\"\xFF\"", false},
        {"overlong", "\"\xC0\xAF\"", false},
        {"overlong three bytes", "\"\xE0\x80\xAF\"", false},
        {"surrogate", "\"\xED\xA0\x80\"", false},
        {"past U+10FFFF", "\"\xF4\x90\x80\x80\"", false},
        {"cut by the quote", "\"\xE2\x82\"", false},
        {"cut by the end", "\"\xC3", false},
        {"outside a string", "[\xC3\xA9]", false},
    };
    for (const Case& c : cases) EXPECT_EQ(vornJSONCheck::isValue(c.text), c.valid) << c.what;
}

// The offset is that of the failing byte: in the first case the closing brace at 10 after the
// trailing comma, for a bad escape the byte after the backslash, and the text length when input
// ends early; on success it is left untouched.
TEST(vornJSONCheck, ReportsWhereReadingStopped) {
    struct Case {
        std::string text;
        size_t offset;
    } cases[] = {
        {"{ \"a\": 1, }", 10}, {"[1, 2] x", 7}, {"\"ab\x80\"", 3}, {"\"a\\q\"", 3}, {"[", 1},
    };
    for (const Case& c : cases) {
        size_t offset = 999;
        EXPECT_FALSE(vornJSONCheck::isValue(c.text, &offset)) << c.text;
        EXPECT_EQ(offset, c.offset) << c.text;
    }
    size_t untouched = 999;
    EXPECT_TRUE(vornJSONCheck::isValue("[1]", &untouched));
    EXPECT_EQ(untouched, 999u);
}

// Only an empty object that is itself an array element counts, at any array depth and with spaces
// between its braces; a member value, a string holding {} and text that is not one JSON value all
// give false.
TEST(vornJSONCheck, FindsEmptyObjectsAmongAnArraysElements) {
    struct Case {
        const char* text;
        bool found;
    } cases[] = {
        {"{\"bets\": [{}, {\"a\": 1}]}", true},  {"{\"bets\": [{\"a\": 1}, { }]}", true},
        {"[[{\"a\": 1}], [\n{}\n]]", true},       {"{\"bets\": [{\"a\": {}}]}", false},
        {"{\"bets\": {}}", false},                {"{\"bets\": []}", false},
        {"{\"bets\": [\"{}\"]}", false},          {"[{}", false},  // not one JSON value
    };
    for (const Case& c : cases) EXPECT_EQ(vornJSONCheck::hasEmptyObjectElement(c.text), c.found) << c.text;
}
