#include "foundation/vornXMLNode.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/vornXMLDoc.h"

namespace {

// A document parsed from XML (or JSON when the text begins with "{").
struct Parsed {
    explicit Parsed(const std::string& text) {
        ok = doc.parseXMLFromCString(text.c_str(), static_cast<long>(text.size()));
    }
    vornXMLNode* at(const char* path) { return doc.root->find(path); }
    vornXMLDoc doc;
    bool ok = false;
};

TEST(vornXMLNode, NotFoundNodeAnswersEveryLookupAndRefusesEveryGetter) {
    Parsed p("{\"a\":1}");
    ASSERT_TRUE(p.ok);
    vornXMLNode* missing = p.at("absent");
    EXPECT_EQ(missing, vornXMLNode::nodeNotFound);
    EXPECT_EQ(missing, vornXMLNode::returnNotFound());
    EXPECT_TRUE(missing->notFound());
    EXPECT_FALSE(p.doc.root->notFound());
    EXPECT_TRUE(missing->find("a")->notFound());  // chained lookups stay on it

    double d = 7.0;
    EXPECT_FALSE(missing->getValue(d));
    EXPECT_EQ(d, 0.0);
    std::string s = "old";
    EXPECT_FALSE(missing->getValue(s, true));
    EXPECT_EQ(s, "");
    bool b = true;
    EXPECT_FALSE(missing->getValue(b));
    EXPECT_FALSE(b);
    int i = 3;
    long l = 3;
    EXPECT_FALSE(missing->getValue(i));
    EXPECT_FALSE(missing->getValue(l));
    EXPECT_EQ(i, 0);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(missing->getValue(), "");
    EXPECT_EQ(missing->getAttribute("name", "x"), "x");
    EXPECT_FALSE(missing->setValue("v"));
    EXPECT_EQ(missing->text.getLength(), 0);

    vornXMLNodeIterator it(missing);
    EXPECT_EQ(it.cell, nullptr);
    EXPECT_EQ(it.first().getLength(), 0);
    EXPECT_EQ(it.second(), nullptr);
}

TEST(vornXMLNode, GettersOnJsonValues) {
    Parsed p(
        R"({"d":1.5,"s":"2.5","f":false,"t":true,"one":1,"i":"42abc","big":12345678901,"neg":-7,"n":null})");
    ASSERT_TRUE(p.ok);
    double d = 0;
    EXPECT_TRUE(p.at("d")->getValue(d));
    EXPECT_EQ(d, 1.5);
    EXPECT_TRUE(p.at("s")->getValue(d));  // a quoted number reads the same way
    EXPECT_EQ(d, 2.5);

    bool b = true;
    EXPECT_TRUE(p.at("f")->getValue(b));
    EXPECT_FALSE(b);
    EXPECT_TRUE(p.at("t")->getValue(b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(p.at("one")->getValue(b));
    EXPECT_TRUE(b);

    int i = 0;
    EXPECT_TRUE(p.at("i")->getValue(i));  // the leading integer
    EXPECT_EQ(i, 42);
    EXPECT_TRUE(p.at("neg")->getValue(i));
    EXPECT_EQ(i, -7);
    long l = 0;
    EXPECT_TRUE(p.at("big")->getValue(l));
    EXPECT_EQ(l, 12345678901L);

    std::string s;
    EXPECT_TRUE(p.at("n")->getValue(s));
    EXPECT_EQ(s, "null");
    EXPECT_EQ(p.at("s")->getValue(), "2.5");
}

// Numbers are read in place; every value text, plain or not, reads as the C
// library's conversions read it (its text copied and zero-terminated).
TEST(vornXMLNode, NumbersReadAsTheCConversionsReadThem) {
    const char* texts[] = {
        "0",
        "-0",
        "5.2",
        "139.47",
        "1.241629436",
        "0.1",
        "1e-310",
        "2.4e-324",
        "1e-400",
        "1e309",
        "-1e309",
        "1.7976931348623157e308",
        "1.",
        "1e",
        "1.5e+",
        "-",
        "--1",
        "12abc",
        "007",
        "9223372036854775807",
        "9223372036854775808",
        "-9223372036854775809",
        "123456789012345678901234567890",
        "0x1p3",
        "-0x10",
        " 42",
        "+7",
        "inf",
        "-nan",
        ".5",
        "-.5",
        "2147483648",
        "-2147483649",
        "1.5.2",
        "1-2",
    };
    for (const char* text : texts) {
        Parsed p(std::string("{\"v\":\"") + text + "\"}");
        ASSERT_TRUE(p.ok) << text;
        vornXMLNode* node = p.at("v");
        double d = 0;
        EXPECT_TRUE(node->getValue(d)) << text;
        const double expected = std::strtod(text, nullptr);
        EXPECT_TRUE(std::memcmp(&d, &expected, sizeof d) == 0 || (d != d && expected != expected))
            << text << ": " << d << " against " << expected;
        long l = 0;
        EXPECT_TRUE(node->getValue(l)) << text;
        EXPECT_EQ(l, std::strtol(text, nullptr, 10)) << text;
        int i = 0;
        EXPECT_TRUE(node->getValue(i)) << text;
        const long wide = std::strtol(text, nullptr, 10);
        EXPECT_EQ(i, wide > INT_MAX ? INT_MAX : (wide < INT_MIN ? INT_MIN : static_cast<int>(wide))) << text;
    }
}

// Short decimals take a quicker conversion than long ones: on both sides of
// the 15-digit bound, every point position and both signs, the value must be
// the C conversion's to the last bit.
TEST(vornXMLNode, DecimalsOfEveryLengthReadExactly) {
    std::mt19937_64 random(14);
    std::vector<std::string> texts = {"999999999999999",   "9999999999999999",  "0.000000000000001",  "-0.0",
                                      "1.000000000000000", "123456789012345.6", "0.30000000000000004"};
    for (int round = 0; round < 20000; ++round) {
        const int length = 1 + static_cast<int>(random() % 18);
        std::string digits;
        for (int i = 0; i < length; ++i) digits += static_cast<char>('0' + random() % 10);
        const size_t point = random() % (digits.size() + 1);
        if (point > 0 && point < digits.size()) digits.insert(point, ".");
        texts.push_back((random() % 2 ? "-" : "") + digits);
    }
    for (const std::string& text : texts) {
        Parsed p("{\"v\":\"" + text + "\"}");  // quoted: leading zeros are kept
        ASSERT_TRUE(p.ok) << text;
        double d = 0;
        EXPECT_TRUE(p.at("v")->getValue(d)) << text;
        const double expected = std::strtod(text.c_str(), nullptr);
        EXPECT_EQ(std::memcmp(&d, &expected, sizeof d), 0) << text << ": " << d << " against " << expected;
    }
}

TEST(vornXMLNode, SchemaTypesDecideWhichGettersAnswer) {
    Parsed p(
        "<r xmlns:xsi=\"x\">"
        "<i xsi:type=\"xsd:int\">7</i>"
        "<bo xsi:type=\"xsd:boolean\" value=\"true\"/>"
        "<l value=\"42\"/>"
        "<dt xsi:type=\"xsd:dateTime\">2024-03-05T10:20:30</dt>"
        "<e xsi:type=\"ns:StatusEnum\">ACTIVE</e>"
        "<s xsi:type=\"xsd:string\">x</s>"
        "<o xsi:type=\"ns:Other\">5</o>"
        "<d xsi:type=\"xsd:double\">0.25</d>"
        "<empty/>"
        "</r>");
    ASSERT_TRUE(p.ok) << p.doc.errorText;
    EXPECT_EQ(p.at("o")->type.AsString(), "=Other");
    EXPECT_EQ(p.at("e")->type.AsString(), "StatusEnum");

    std::string s = "keep?";
    EXPECT_FALSE(p.at("i")->getValue(s));  // typed int is not a string...
    EXPECT_EQ(s, "");
    EXPECT_TRUE(p.at("i")->getValue(s, true));  // ...unless forced
    EXPECT_EQ(s, "7");
    EXPECT_TRUE(p.at("s")->getValue(s));
    EXPECT_EQ(s, "x");
    EXPECT_FALSE(p.at("o")->getValue(s));
    EXPECT_FALSE(p.at("empty")->getValue(s));  // no value text at all

    bool b = true;
    EXPECT_FALSE(p.at("i")->getValue(b));
    EXPECT_FALSE(b);
    EXPECT_TRUE(p.at("bo")->getValue(b));  // from the attribute "value"
    EXPECT_TRUE(b);
    b = true;
    EXPECT_TRUE(p.at("empty")->getValue(b));  // no value: true with false
    EXPECT_FALSE(b);

    long l = 0;
    EXPECT_TRUE(p.at("l")->getValue(l));
    EXPECT_EQ(l, 42);
    EXPECT_TRUE(p.at("dt")->getValue(l));
    EXPECT_EQ(l, 1709634030L);  // read as UTC
    EXPECT_TRUE(p.at("i")->getValue(l));
    EXPECT_EQ(l, 7);
    EXPECT_FALSE(p.at("d")->getValue(l));

    int i = 9;
    EXPECT_TRUE(p.at("e")->getValue(i));  // no enumeration registered: position 0
    EXPECT_EQ(i, 0);
    EXPECT_FALSE(p.at("o")->getValue(i));
    EXPECT_EQ(i, 0);

    double d = 1;
    EXPECT_TRUE(p.at("d")->getValue(d));
    EXPECT_EQ(d, 0.25);
    EXPECT_FALSE(p.at("i")->getValue(d));
    EXPECT_EQ(d, 0.0);
}

TEST(vornXMLNode, XmlValuesDecodeReferencesAndCdata) {
    struct Case {
        const char* raw;
        const char* decoded;
    } cases[] = {
        {"a&amp;b&#65;", "a&bA"},
        {"5 &lt; 6 &gt; 4", "5 < 6 > 4"},
        {"&quot;q&quot; &apos;", "\"q\" '"},
        {"x & y", "x & y"},        // no ";" within ten characters: a plain "&"
        {"&#x41;&#xA0;z", "A z"},  // hexadecimal; a no-break space becomes a space
        {"caf&#233;", "caf\xE9"},  // a decimal reference is one byte
        {"<![CDATA[a<b&amp;]]>!", "a<b&amp;!"},
    };
    for (const Case& c : cases) {
        Parsed p(std::string("<v>") + c.raw + "</v>");
        ASSERT_TRUE(p.ok) << c.raw << ": " << p.doc.errorText;
        EXPECT_EQ(p.doc.root->text.AsString(), c.raw) << "the raw value is kept encoded";
        EXPECT_EQ(p.doc.root->getValue(), c.decoded) << c.raw;
    }
    Parsed unknown("<v a=\"&nbsp;x\">&nbsp;</v>");
    ASSERT_TRUE(unknown.ok);
    EXPECT_EQ(unknown.doc.root->getValue(), "");  // an unknown reference fails decoding
    std::string s = "old";
    EXPECT_FALSE(unknown.doc.root->getValue(s));
    EXPECT_EQ(unknown.doc.root->getAttribute("a", "fallback"), "fallback");

    // The numeric getters decode text that does not begin with a digit leniently.
    Parsed minus("<v>&#45;5</v>");
    int i = 0;
    EXPECT_TRUE(minus.doc.root->getValue(i));
    EXPECT_EQ(i, -5);
}

TEST(vornXMLNode, JsonValuesDecodeEscapes) {
    Parsed p(
        R"({"e":"a\nb\u00e9\t\/","q":"say \"hi\"","s":"\ud83d\ude00","lone":"x\ud83dy","bad":"\u12G4\q"})");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.at("e")->getValue(), "a\nb\xC3\xA9\t/");
    EXPECT_EQ(p.at("q")->tokenType, vornXMLNode::kTokenEscapedString);
    EXPECT_EQ(p.at("q")->text.AsString(), "say \\\"hi\\\"");
    EXPECT_EQ(p.at("q")->getValue(), "say \"hi\"");
    EXPECT_EQ(p.at("s")->getValue(), "\xF0\x9F\x98\x80");  // a surrogate pair is one character
    EXPECT_EQ(p.at("lone")->getValue(), "xy");             // a lone surrogate gives nothing
    EXPECT_EQ(p.at("bad")->getValue(), "\\u12G4\\q");      // not escapes: kept as written
}

TEST(vornXMLNode, DecodingStaysInsideTheValue) {
    // Values are views into the source, not terminated: every prefix of a text full
    // of escapes and references is decoded from an allocation of exactly its size,
    // so the address sanitizer sees any read past the end.
    const std::string texts[] = {"ab\\u00e9\\\"c\\ud83d\\ude00\\",
                                 "a&amp;&#x4;&#12;&lt<![CDATA[x]]><![CDATA[y"};
    for (const std::string& full : texts) {
        for (size_t n = 1; n <= full.size(); ++n) {
            std::unique_ptr<char[]> exact(new char[n]);
            std::memcpy(exact.get(), full.data(), n);
            vornXMLNode node;
            node.text.assignCString(exact.get(), static_cast<int>(n));
            node.isJSONValue = true;
            node.getValue();
            node.isJSONValue = false;
            node.getValue();
            int i;
            node.getValue(i);  // the lenient numeric decoding
            node.decodeValue();
        }
    }
    vornXMLNode node;
    node.isJSONValue = true;
    node.text.assignCString("x\\", 2);
    EXPECT_EQ(node.getValue(), "x\\");  // a trailing backslash is kept
}

TEST(vornXMLNode, SetValueEncodesAndGetValueRestores) {
    Parsed p("<r><a>old</a><t xsi:type=\"xsd:int\">1</t></r>");
    ASSERT_TRUE(p.ok);
    vornXMLNode* a = p.at("a");
    a->setModifiedFlag(false);
    p.doc.root->setModifiedFlag(false);
    EXPECT_TRUE(a->setValue("a<b \"c\" & 'd'"));
    EXPECT_EQ(a->text.AsString(), "a&lt;b &quot;c&quot; &amp; &apos;d&apos;");
    EXPECT_EQ(a->getValue(), "a<b \"c\" & 'd'");
    EXPECT_TRUE(a->modified);
    EXPECT_TRUE(p.doc.root->modified);  // ancestors are marked too

    EXPECT_TRUE(a->setValue("\xC3\xA9\n"));
    EXPECT_EQ(a->text.AsString(), "&#195;&#169;&#10;");
    EXPECT_EQ(a->getValue(), "\xC3\xA9\n");

    EXPECT_FALSE(p.at("t")->setValue("2"));
    EXPECT_TRUE(p.at("t")->setValue("2", true));

    // A node read from JSON holds XML-encoded text after setValue and reads it back.
    Parsed j(R"({"name":"x"})");
    vornXMLNode* name = j.at("name");
    EXPECT_TRUE(name->setValue("<&>"));
    EXPECT_EQ(name->getValue(), "<&>");
}

TEST(vornXMLNode, FindFollowsPathsAndPredicates) {
    Parsed p(
        "<root><price>1<price>2</price></price>"
        "<runner id=\"7\">a</runner><runner id=\"8\" name=\"eight\">b</runner>"
        "<ns:x>q</ns:x><deep><inner><id>d</id></inner></deep><id>top</id></root>");
    ASSERT_TRUE(p.ok) << p.doc.errorText;
    vornXMLNode* root = p.doc.root;
    vornXMLNode* price = root->find("price");
    struct Case {
        vornXMLNode* from;
        const char* path;
        const char* value;  // null: the not-found node
    } cases[] = {
        {price, "price", "1"},       // a step naming the node itself matches it
        {root, "price/price", "1"},  // the second step names the node the first one found
        {root, "runner", "a"},
        {root, "runner[2]", "b"},
        {root, "runner[3]", nullptr},
        {root, "runner[0]", nullptr},
        {root, "runner[@id='8']", "b"},
        {root, "runner[@id=\"7\"]", "a"},
        {root, "runner[@id=7]", nullptr},
        {root, "runner[@id='9']", nullptr},
        {root, "runner[", nullptr},
        {root, "runner[2", nullptr},
        {root, "eight", "b"},  // the attribute "name" is a second name
        {root, "x", "q"},      // local name of ns:x
        {root, "ns:x", "q"},
        {root, "//id", "top"},  // the node, its children, then each subtree
        {root->find("deep"), "//id", "d"},
        {root, "deep/inner/id", "d"},
        {root->find("deep/inner"), "../../runner", "a"},
        {root->find("deep/inner/id"), "/root/runner[2]", "b"},
        {root->find("deep"), "/", nullptr},
        {root->find("deep"), "/other/x", nullptr},
        {root, "./runner", "a"},
        {root, "", nullptr},
        {root, "..", nullptr},
    };
    for (const Case& c : cases) {
        vornXMLNode* found = c.from->find(c.path);
        if (!c.value) {
            if (std::string(c.path) == "/") {
                EXPECT_EQ(found, root);
                continue;
            }
            EXPECT_TRUE(found->notFound()) << c.path;
        } else {
            ASSERT_FALSE(found->notFound()) << c.path;
            EXPECT_EQ(found->text.AsString(), c.value) << c.path;
        }
    }
    EXPECT_TRUE(root->find(nullptr)->notFound());
}

TEST(vornXMLNode, FindOnJsonClimbsToRoot) {
    Parsed p(R"({"mc":[{"id":"1.2","rc":[{"id":5},{"id":6}]}],"x":{"y":1}})");
    ASSERT_TRUE(p.ok);
    vornXMLNode* y = p.at("x/y");
    EXPECT_EQ(y->find("/root/x"), p.at("x"));
    EXPECT_EQ(y->find("/root"), p.doc.root);
    EXPECT_TRUE(y->find("/other")->notFound());
    EXPECT_EQ(p.at("mc/rc[2]/id")->getValue(), "6");
    EXPECT_EQ(p.at("//rc")->find("id")->getValue(), "5");
}

TEST(vornXMLNode, IteratorWalksChildrenInOrder) {
    Parsed p(R"({"a":1,"b":[2,3],"c":{"d":4}})");
    ASSERT_TRUE(p.ok);
    std::vector<std::string> names, values;
    std::vector<int> indexes;
    vornXMLNodeIterator it(p.doc.root);
    for (; it.cell; it++) {
        names.push_back(it.first().AsString());
        values.push_back(it.second()->getValue());
        indexes.push_back(it.index);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "b", "c"}));
    EXPECT_EQ(values, (std::vector<std::string>{"1", "2", "3", ""}));
    EXPECT_EQ(indexes, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_FALSE(it++);  // exhausted stays exhausted
    EXPECT_EQ(it.first().getLength(), 0);
    EXPECT_EQ(it.second(), nullptr);

    vornXMLNodeIterator leaf(p.at("a"));
    EXPECT_EQ(leaf.cell, nullptr);
    EXPECT_EQ(leaf.second(), nullptr);
    vornXMLNodeIterator none(nullptr);
    EXPECT_EQ(none.cell, nullptr);

    vornXMLNodeIterator one(p.at("c"));
    ASSERT_NE(one.cell, nullptr);
    EXPECT_EQ(one.first().compare("d"), 0);
    EXPECT_FALSE(one++);
    EXPECT_EQ(one.cell, nullptr);
}

TEST(vornXMLNode, NameMatchingStripsPrefixesOnlyWhenAsked) {
    vornXMLNode node;
    node.name = "a:b:c";
    vornQuickString bc("b:c"), c("c"), b("b"), whole("a:b:c");
    EXPECT_TRUE(node.nodeNameEquals(whole, false));
    EXPECT_FALSE(node.nodeNameEquals(c, false));
    EXPECT_TRUE(node.nodeNameEquals(bc, true));
    EXPECT_TRUE(node.nodeNameEquals(c, true));
    EXPECT_FALSE(node.nodeNameEquals(b, true));
    node.alias = "ns:other";
    vornQuickString other("other");
    EXPECT_TRUE(node.nodeNameEquals(other, true));
    // Only a whole part after a colon is a local name, not any ending.
    vornXMLNode plain;
    plain.name = "ab:bc";
    EXPECT_FALSE(plain.nodeNameEquals(c, true));
    EXPECT_FALSE(plain.nodeNameEquals(b, true));
    // A name of the same length differs in its last byte; an empty local name
    // follows a trailing colon.
    vornQuickString sameLength("ab:bd"), empty("");
    EXPECT_FALSE(plain.nodeNameEquals(sameLength, true));
    EXPECT_FALSE(node.nodeNameEquals(empty, true));
    node.alias = "ns:";
    EXPECT_TRUE(node.nodeNameEquals(empty, true));
    EXPECT_FALSE(node.nodeNameEquals(empty, false));
}

TEST(vornXMLNode, Utf16ToUtf8) {
    struct Case {
        std::wstring units;
        std::string bytes;
    } cases[] = {
        {L"A", "A"},
        {std::wstring(1, wchar_t(0xE9)), "\xC3\xA9"},
        {std::wstring(1, wchar_t(0x20AC)), "\xE2\x82\xAC"},
        {std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, "\xF0\x9F\x98\x80"},
        {std::wstring{wchar_t(0xD83D), L'x'}, "x"},  // unpaired high surrogate: nothing
        {std::wstring(1, wchar_t(0xDE00)), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(UTF16toUTF8(c.units), c.bytes);
}

TEST(vornXMLNode, JsonValueTextQuotesWhatIsNotANumber) {
    struct Case {
        const char* text;
        bool quote;
        const char* json;
    } cases[] = {
        {"123", true, "123"},
        {"1.234", true, "1.234"},  // market ids come out as numbers
        {"-0.5", true, "-0.5"},
        {"abc", true, "\"abc\""},
        {"abc", false, "abc"},
        {"", true, "\"\""},
        // Texts vornIsFloat accepts but JSON does not stay strings.
        {"+5", true, "\"+5\""},
        {"007", true, "\"007\""},
        {"1-2", true, "\"1-2\""},
        {".5", true, "\".5\""},
        // Valid escapes pass; raw quotes, stray backslashes and control bytes are escaped.
        {"a\\\"b", true, "\"a\\\"b\""},
        {"a\"b", true, "\"a\\\"b\""},
        {"a\\qb", true, "\"a\\\\qb\""},
        {"x\\u00e9\n", true, "\"x\\u00e9\\n\""},
        {"end\\", true, "\"end\\\\\""},
    };
    for (const Case& c : cases) EXPECT_EQ(AsJSONValue(c.text, c.quote), c.json) << c.text;
}

TEST(vornXMLNode, EnumRegistryIsEmpty) {
    vornQuickString type("StatusEnum");
    EXPECT_EQ(vornSoapEnums::instance(), vornSoapEnums::instance());
    EXPECT_EQ(vornSoapEnums::instance()->stringToEnum("", type, "ACTIVE"), 0);
}

}  // namespace
