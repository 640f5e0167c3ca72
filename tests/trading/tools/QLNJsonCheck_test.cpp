/*
 * Checks that QLNJsonCheck::isValue accepts a text only when it holds exactly one complete JSON
 * value, with whitespace around it allowed, and refuses trailing commas, single quotes, leading
 * zeros, bad escapes, raw line feeds and unclosed input.
 */
#include "trading/tools/QLNJsonCheck.h"

#include <gtest/gtest.h>

#include <string>

TEST(QLNJsonCheck, AcceptsExactlyOneJsonValue) {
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
        {"01", false},
        {"1.", false},
        {"-", false},
        {"tru", false},
        {"\"a\nb\"", false},
        {"\"\\x\"", false},
        {"\"\\u12g4\"", false},
        {"\"open", false},
        {"not json", false},
        {std::string(200, '[') + std::string(200, ']'), true},
        {std::string(300, '[') + std::string(300, ']'), false},
    };
    // The two nesting cases put the depth limit somewhere between 200 and 300 levels; a failing
    // case prints only the first 60 characters of its text.
    for (const Case& c : cases) EXPECT_EQ(QLNJsonCheck::isValue(c.text), c.valid) << c.text.substr(0, 60);
}
