/*
 * Exercises the engine's value tree and its text codecs through their public calls. It covers
 * containers that copy on set, the neutral answers of getters asked for the wrong type, read-only
 * trees and binary blobs. It then tests the strict JSON reader and compact writer, and finally the
 * URL splitter, MIME lookup, URI escaping and base64. Parse always uses the RFC reader and Write
 * the default writer, so the JSON tests can compare exact strings. Each test builds its own
 * values, so no state is shared between tests.
 */
#include "platform/engine/CefValues.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/engine/CefParser.h"

namespace {

// Returns a null pointer for text that does not parse, which is why callers ASSERT on the result
// before dereferencing it.
CefRefPtr<CefValue> Parse(const std::string& text) {
    return CefParseJSON(text, JSON_PARSER_RFC);
}

std::string Write(CefRefPtr<CefValue> value) {
    return CefWriteJSON(value, JSON_WRITER_DEFAULT).ToString();
}

// The list held one int when it was set, so the dictionary's copy stays at size 1 while the
// original grows to 2.
TEST(CefValues, SettersCopySoLaterChangesDoNotLeakIn) {
    CefRefPtr<CefListValue> list = CefListValue::Create();
    list->SetInt(0, 1);
    CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
    dict->SetList("l", list);
    list->SetInt(1, 2);  // the dictionary holds its own copy
    EXPECT_EQ(1u, dict->GetList("l")->GetSize());

    // A child got from the container is the container's own: changes show.
    dict->GetList("l")->SetString(1, "x");
    // The copy had size 1, so SetString at index 1 appends. Reading it back through a second
    // GetList shows that both calls reach the same stored list.
    EXPECT_EQ("x", dict->GetList("l")->GetString(1).ToString());

    // A dictionary set into itself is a copy, not a cycle.
    dict->SetDictionary("self", dict);
    // The copy is taken before "self" is added, so it has "l" but not "self"; a cycle would make
    // HasKey("self") true.
    EXPECT_TRUE(dict->GetDictionary("self")->HasKey("l"));
    EXPECT_FALSE(dict->GetDictionary("self")->HasKey("self"));
}

// An int reads as a double (7 gives 7.0), but a double does not read as an int (2.5 gives 0).
// Missing keys and wrong container types answer VTYPE_INVALID, null or an empty string.
TEST(CefValues, GettersOfTheWrongTypeAnswerNeutralValues) {
    CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
    dict->SetDouble("d", 2.5);
    dict->SetInt("i", 7);
    dict->SetString("s", "text");
    EXPECT_EQ(0, dict->GetInt("d"));
    EXPECT_DOUBLE_EQ(7.0, dict->GetDouble("i"));
    EXPECT_FALSE(dict->GetBool("s"));
    EXPECT_EQ(VTYPE_INVALID, dict->GetType("missing"));
    EXPECT_EQ(nullptr, dict->GetDictionary("s").get());
    EXPECT_EQ("", dict->GetString("missing").ToString());

    CefRefPtr<CefListValue> list = CefListValue::Create();
    EXPECT_TRUE(list->SetBool(3, true));  // grows with nulls
    // Setting index 3 of an empty list fills indexes 0 to 2 with nulls, so the size is 4 and index
    // 4 is past the end.
    EXPECT_EQ(4u, list->GetSize());
    EXPECT_EQ(VTYPE_NULL, list->GetType(0));
    EXPECT_EQ(VTYPE_INVALID, list->GetType(4));
    EXPECT_FALSE(list->SetSize(size_t(1) << 40));  // refused, nothing allocated
    // Removing index 0 shifts each later entry down by one, so the bool set at index 3 is now read
    // at index 2.
    EXPECT_TRUE(list->Remove(0));
    EXPECT_TRUE(list->GetBool(2));
}

// SetReadOnly covers the whole tree, so a dictionary and a list reached through it refuse writes
// and keep their values. Copy gives a writable tree that compares equal until it is changed.
TEST(CefValues, ReadOnlyTreesRefuseChangesAndCopiesAreWritable) {
    CefRefPtr<CefValue> value = Parse(R"({"a":{"b":[1,2]}})");
    ASSERT_TRUE(value);
    value->SetReadOnly();
    CefRefPtr<CefDictionaryValue> inner = value->GetDictionary()->GetDictionary("a");
    EXPECT_FALSE(inner->SetInt("c", 1));
    EXPECT_FALSE(inner->GetList("b")->SetInt(0, 9));
    EXPECT_FALSE(value->SetNull());
    EXPECT_EQ(1, inner->GetList("b")->GetInt(0));

    CefRefPtr<CefValue> copy = value->Copy();
    EXPECT_TRUE(copy->IsEqual(value));
    EXPECT_TRUE(copy->GetDictionary()->GetDictionary("a")->SetInt("c", 1));
    EXPECT_FALSE(copy->IsEqual(value));
}

// The bytes include a zero, so the length comes from sizeof (4). Reading from offset 2 into an
// 8-byte buffer copies only the 2 bytes left, and offset 4 equals the size, so nothing is copied.
TEST(CefValues, BinaryValuesCopyAndReadFromAnOffset) {
    const char bytes[] = {'a', 'b', '\0', 'c'};
    CefRefPtr<CefBinaryValue> binary = CefBinaryValue::Create(bytes, sizeof bytes);
    char out[8] = {};
    EXPECT_EQ(2u, binary->GetData(out, sizeof out, 2));
    EXPECT_EQ('\0', out[0]);
    EXPECT_EQ('c', out[1]);
    EXPECT_EQ(0u, binary->GetData(out, sizeof out, 4));
    EXPECT_TRUE(binary->IsEqual(binary->Copy()));
    CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
    dict->SetBinary("b", binary);
    EXPECT_EQ(4u, dict->GetBinary("b")->GetSize());
}

TEST(CefValuesJSON, RoundTripsThroughTheCompactWriter) {
    const std::string text = R"({"a":[true,false,null,1,-2,2.5,1.0,"x\"y\\z\n"],"b":{},"c":[],"d":"\u00e9"})";
    CefRefPtr<CefValue> value = Parse(text);
    ASSERT_TRUE(value);
    EXPECT_EQ(VTYPE_INT, value->GetDictionary()->GetList("a")->GetType(3));
    EXPECT_EQ(VTYPE_DOUBLE, value->GetDictionary()->GetList("a")->GetType(6));
    const std::string written = Write(value);
    EXPECT_EQ(R"({"a":[true,false,null,1,-2,2.5,1.0,"x\"y\\z\n"],"b":{},"c":[],"d":"é"})", written);
    EXPECT_TRUE(Parse(written)->IsEqual(value));
}

// "a" comes out before "z" even though "z" was set first. The default writer fails on a binary
// value, OMIT_BINARY_VALUES drops it, and adding OMIT_DOUBLE_TYPE_PRESERVATION writes 3.0 as 3.
TEST(CefValuesJSON, WriterOptionsAndEscapes) {
    CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
    dict->SetDouble("z", 3.0);
    // The explicit length 5 keeps every byte of the literal in the string.
    dict->SetString("a", std::string("\x01<\xe2\x80\xa8", 5));
    const char raw[] = "xy";
    dict->SetBinary("bin", CefBinaryValue::Create(raw, 2));
    CefRefPtr<CefValue> value = CefValue::Create();
    value->SetDictionary(dict);
    EXPECT_EQ("", Write(value));  // binary cannot be written
    EXPECT_EQ(R"({"a":"\u0001<\u2028","z":3.0})",
              CefWriteJSON(value, JSON_WRITER_OMIT_BINARY_VALUES).ToString());
    EXPECT_EQ(R"({"a":"\u0001<\u2028","z":3})",
              CefWriteJSON(value, cef_json_writer_options_t(JSON_WRITER_OMIT_BINARY_VALUES |
                                                            JSON_WRITER_OMIT_DOUBLE_TYPE_PRESERVATION))
                  .ToString());
    EXPECT_EQ("", CefWriteJSON(nullptr, JSON_WRITER_DEFAULT).ToString());

    // A string the reader took with bytes that are not UTF-8 reads back equal.
    CefRefPtr<CefValue> raw8 = CefParseJSON("[\"te\xff\xfes\x7f\"]", JSON_PARSER_RFC);
    ASSERT_TRUE(raw8);
    const CefString written = CefWriteJSON(raw8, JSON_WRITER_DEFAULT);
    EXPECT_EQ(written.ToString(), "[\"te\xff\xfes\\u007f\"]");
    CefRefPtr<CefValue> again = CefParseJSON(written, JSON_PARSER_RFC);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->IsEqual(raw8));
}

// Every entry must fail and also fill in a nonempty error message. "[1,]" is accepted only with
// JSON_PARSER_ALLOW_TRAILING_COMMAS, and whitespace around a value is allowed.
TEST(CefValuesJSON, StrictReaderRefusesMalformedText) {
    const char* bad[] = {
        "",          "[1,]",      "{\"a\":1,}", "{'a':1}", "[01]",  "[1.]",      "[.5]",
        "[1e]",      "\"a\x01\"", "[\"\\x\"]",  "tru",     "[1] 2", "{\"a\" 1}", "[NaN]",
        "\"\\u12\"", "[1e999]",   "{\"a\":}",   "/*c*/1",  "[",     "\"abc",
    };
    for (const char* text : bad) {
        CefString error;
        EXPECT_FALSE(CefParseJSONAndReturnError(text, JSON_PARSER_RFC, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
    EXPECT_TRUE(CefParseJSON("[1,]", JSON_PARSER_ALLOW_TRAILING_COMMAS));
    EXPECT_TRUE(Parse(" \n[] \t"));
    // Nesting is bounded: 200 levels read, deeper is refused without a crash.
    EXPECT_TRUE(Parse(std::string(200, '[') + std::string(200, ']')));
    EXPECT_FALSE(Parse(std::string(100000, '[') + std::string(100000, ']')));
}

// 2147483647 fits a 32-bit int, one more becomes a double, and -2147483648 still fits. 1e2 reads
// as 100.0, and a surrogate pair joins into one four-byte UTF-8 character. With a repeated key,
// the last value wins, so "k" is 2.
TEST(CefValuesJSON, NumbersStringsAndDuplicateKeys) {
    CefRefPtr<CefValue> value =
        Parse(R"([2147483647, 2147483648, -2147483648, 1e2, "\ud83d\ude00", "\udc00"])");
    ASSERT_TRUE(value);
    CefRefPtr<CefListValue> list = value->GetList();
    EXPECT_EQ(VTYPE_INT, list->GetType(0));
    EXPECT_EQ(VTYPE_DOUBLE, list->GetType(1));
    EXPECT_EQ(-2147483647 - 1, list->GetInt(2));
    EXPECT_DOUBLE_EQ(100.0, list->GetDouble(3));
    EXPECT_EQ("\xf0\x9f\x98\x80", list->GetString(4).ToString());
    EXPECT_EQ("\xef\xbf\xbd", list->GetString(5).ToString());  // a lone surrogate becomes U+FFFD
    EXPECT_EQ(2, Parse(R"({"k":1,"k":2})")->GetDictionary()->GetInt("k"));
}

// Scheme and host come back lower-cased, and the origin is scheme, host and port with a trailing
// slash. A URL without a path gets "/", and "user:pw@" goes to username rather than host. For
// about:blank there is no host, and the text after the colon is the path.
TEST(CefParser, SplitsURLs) {
    CefURLParts parts;
    ASSERT_TRUE(CefParseURL("HTTP://Tests:8080/path/a.html?x=1#frag", parts));
    EXPECT_EQ("http", parts.scheme.ToString());
    EXPECT_EQ("tests", parts.host.ToString());
    EXPECT_EQ("8080", parts.port.ToString());
    EXPECT_EQ("/path/a.html", parts.path.ToString());
    EXPECT_EQ("x=1", parts.query.ToString());
    EXPECT_EQ("frag", parts.fragment.ToString());
    EXPECT_EQ("http://tests:8080/", parts.origin.ToString());

    ASSERT_TRUE(CefParseURL("http://tests", parts));
    EXPECT_EQ("/", parts.path.ToString());
    ASSERT_TRUE(CefParseURL("http://user:pw@localhost/x", parts));
    EXPECT_EQ("localhost", parts.host.ToString());
    EXPECT_EQ("user", parts.username.ToString());
    ASSERT_TRUE(CefParseURL("about:blank", parts));
    EXPECT_EQ("blank", parts.path.ToString());
    EXPECT_EQ("", parts.host.ToString());

    for (const char* bad :
         {"", "tests/x", "http://", "http:x", "1http://a/", "http://a:99999/", "http://a:1x/"}) {
        EXPECT_FALSE(CefParseURL(bad, parts)) << bad;
    }
}

// MIME lookup ignores the case of the extension and answers empty for an unknown one. Encoding
// writes upper-case %XX for space, '/' and '=', or '+' for space when the second argument is true.
// Decoding leaves malformed escapes such as "%zz" and a truncated "%4" as they are.
TEST(CefParser, MimeTypesEscapingAndBase64) {
    EXPECT_EQ("text/html", CefGetMimeType("HTML").ToString());
    EXPECT_EQ("image/png", CefGetMimeType("png").ToString());
    EXPECT_EQ("", CefGetMimeType("nosuch").ToString());
    EXPECT_EQ("a%20b%2Fc%3D", CefURIEncode("a b/c=", false).ToString());
    EXPECT_EQ("a+b", CefURIEncode("a b", true).ToString());
    EXPECT_EQ("a b/%zz%4", CefURIDecode("a%20b%2F%zz%4", true, UU_NORMAL).ToString());
    // Lengths 0 to 6 cover each remainder modulo 3, and so every padding case, and each one must
    // decode back to the same bytes.
    for (const std::string text : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
        const std::string encoded = CefBase64Encode(text.data(), text.size()).ToString();
        CefRefPtr<CefBinaryValue> decoded = CefBase64Decode(encoded);
        ASSERT_TRUE(decoded) << encoded;
        EXPECT_EQ(text, std::string(static_cast<const char*>(decoded->GetRawData()), decoded->GetSize()));
    }
    EXPECT_EQ("Zm9vYmFy", CefBase64Encode("foobar", 6).ToString());
    // A character outside the alphabet fails, and so does data after the padding.
    EXPECT_FALSE(CefBase64Decode("Zm9v!"));
    EXPECT_FALSE(CefBase64Decode("Zg==Zg"));
}

}  // namespace
