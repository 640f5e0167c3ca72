/*
 * Checks the test runner's string helpers with no engine state: the test-origin URL filter,
 * literal replace, HTML and script-string escaping, URL and origin matching, error names and data
 * URIs. Most tests are tables of input and expected output, and each failing row prints its input.
 */
#include "shell/devpages/TestRunnerText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace client::test_runner;

TEST(TestRunnerText, UrlFilterAddsHtmlToTheLastPathPartOfTheTestOrigin) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"http://tests/other_tests", "http://tests/other_tests.html"},
        {"http://tests/request?x=1#y", "http://tests/request.html?x=1#y"},
        {"http://tests/dir.old/page", "http://tests/dir.old/page.html"},
        {"http://tests/page.htm", "http://tests/page.htm"},
        {"http://tests/", "http://tests/.html"},
        {"http://tests/a/b.c?x=/d", "http://tests/a/b.c?x=/d"},
        {"http://other/page", "http://other/page"},
        {"https://tests/page", "https://tests/page"},
        {"http://testsx/page", "http://testsx/page"},
    };
    for (const auto& c : cases) EXPECT_EQ(RequestUrlFilter(c.in), c.out) << c.in;
}

TEST(TestRunnerText, StringReplaceNeverSearchesInsertedText) {
    // Replacing one backslash with two runs in a single pass, so the result has exactly two
    // backslashes and not an endless doubling.
    EXPECT_EQ(StringReplace("a\\b", "\\", "\\\\"), "a\\\\b");
    // Every "a" becomes "aa", giving six; the search resumes after the inserted text and never
    // matches inside it.
    EXPECT_EQ(StringReplace("aaa", "a", "aa"), "aaaaaa");
    // The matches do not overlap: "xyx" is found at 0 and the search resumes at 3, so the "xyx"
    // starting at 2 is never seen and "yx" is left.
    EXPECT_EQ(StringReplace("xyxyx", "xyx", "-"), "-yx");
    // An empty search string returns the input unchanged.
    EXPECT_EQ(StringReplace("abc", "", "z"), "abc");
    EXPECT_EQ(StringReplace("", "a", "b"), "");
}

TEST(TestRunnerText, EscapingForHtmlAndScriptStrings) {
    // All five HTML specials are replaced: < > " & and the single quote as &#39;.
    EXPECT_EQ(EscapeHtml("<a href=\"x\">&'</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;");
    // A backslash followed by a quote must reach the page as those two
    // characters: each gets its own escape.
    EXPECT_EQ(EscapeScriptString("a\\'b"), "a\\\\\\'b");
    EXPECT_EQ(EscapeScriptString("line1\nline2\r"), "line1\\nline2\\r");
    EXPECT_EQ(EscapeScriptString("x\xE2\x80\xA8y"), "x\\u2028y");
}

// The host is compared exactly, ignoring case, userinfo and port, under any scheme (http, https,
// ws). The path is a prefix test, so "/bindingx" matches "/binding". An empty path or "/" matches
// a bare host, and input that does not parse as a URL gives false.
TEST(TestRunnerText, IsTestURLChecksHostExactlyAndPathByPrefix) {
    const struct {
        const char* url;
        const char* path;
        bool expected;
    } cases[] = {
        {"http://tests/binding.html", "/binding", true},
        {"http://tests/bindingx", "/binding", true},
        {"http://tests/other", "/binding", false},
        {"https://localhost:8443/binding", "/binding", true},
        {"ws://localhost/window.html?x", "/window", true},
        {"http://TESTS/binding", "/binding", true},
        {"http://tests.local/binding", "/binding", false},
        {"http://testsx/binding", "/binding", false},
        {"http://user@tests:80/dialogs", "/dialogs", true},
        {"http://tests", "", true},
        {"http://tests", "/", true},
        {"http://example.com/binding", "", false},
        {"about:blank", "", false},
        {"not a url", "", false},
        {"", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsTestURL(c.url, c.path), c.expected) << c.url << " " << c.path;
}

TEST(TestRunnerText, TestOriginAcceptsOnlyTheTwoHostsWithAnOptionalPort) {
    EXPECT_TRUE(IsTestOrigin("http://tests"));
    EXPECT_TRUE(IsTestOrigin("http://localhost:8080"));
    EXPECT_FALSE(IsTestOrigin("http://localhost.evil.example"));
    EXPECT_FALSE(IsTestOrigin("http://testsevil.example"));
    EXPECT_FALSE(IsTestOrigin("http://localhost:"));
    EXPECT_FALSE(IsTestOrigin("http://localhost:80x"));
    EXPECT_FALSE(IsTestOrigin("https://tests"));
    EXPECT_FALSE(IsTestOrigin("HTTP://TESTS"));
    EXPECT_FALSE(IsTestOrigin(""));
}

// Codes without a name map to UNKNOWN: -1, codes past the table such as -502, and positive codes.
TEST(TestRunnerText, ErrorNames) {
    EXPECT_EQ(GetErrorString(0), "ERR_NONE");
    EXPECT_EQ(GetErrorString(-1), "UNKNOWN");
    EXPECT_EQ(GetErrorString(-2), "ERR_FAILED");
    EXPECT_EQ(GetErrorString(-105), "ERR_NAME_NOT_RESOLVED");
    EXPECT_EQ(GetErrorString(-202), "ERR_CERT_AUTHORITY_INVALID");
    EXPECT_EQ(GetErrorString(-501), "ERR_INSECURE_RESPONSE");
    EXPECT_EQ(GetErrorString(-502), "UNKNOWN");
    EXPECT_EQ(GetErrorString(1), "UNKNOWN");
}

// The input is base64 encoded and then '+', '/' and '=' are percent-encoded. "<b>" encodes to
// "PGI+", giving "PGI%2B"; "a" encodes to "YQ==", giving "YQ%3D%3D"; three 0xFF bytes encode to
// "////". Empty input gives an empty payload.
TEST(TestRunnerText, DataURIIsBase64WithItsSpecialCharactersEncoded) {
    EXPECT_EQ(GetDataURI("<b>", "text/html"), "data:text/html;base64,PGI%2B");
    EXPECT_EQ(GetDataURI("a", "text/plain"), "data:text/plain;base64,YQ%3D%3D");
    EXPECT_EQ(GetDataURI(std::string("\xff\xff\xff", 3), "image/png"), "data:image/png;base64,%2F%2F%2F%2F");
    EXPECT_EQ(GetDataURI("", "text/html"), "data:text/html;base64,");
}

}  // namespace
