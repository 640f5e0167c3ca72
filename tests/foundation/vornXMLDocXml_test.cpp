/*
 * Tests for the vornXMLDoc XML reader and writers, driven through parseXMLFromCString with a
 * length, or through the text constructor. Each test parses a literal text and then checks one of
 * these: the tree through vornXMLNodeIterator and path-style find queries, the error code, text
 * and location on malformed input, or the round trip through AsXML. Later tests cover the limits
 * on nesting depth and attribute count. A final test re-parses every prefix of one sample text to
 * show that parsing never reads past the given length.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/vornXMLDoc.h"

namespace {

bool parseXml(vornXMLDoc& doc, const std::string& text) {
    // Passes the exact positive length, so the parser works on its own copy; the in-place test
    // shows that a length of 0 makes the tree view the caller's buffer instead.
    return doc.parseXMLFromCString(text.c_str(), static_cast<long>(text.size()));
}

// One sample holding a declaration, comments, a DOCTYPE, an xmlns attribute, both quote styles, an
// attribute broken across lines, entities and CDATA; the truncation test reuses it.
const char kMimeTable[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- MIME types by file name -->\n"
    "<!DOCTYPE mime-info [ <!ELEMENT mime-info ANY> ]>\n"
    "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
    "  <mime-type type=\"text/html\">\n"
    "    <comment>HTML page</comment>\n"
    "    <glob pattern=\"*.html\"/>\n"
    "    <glob pattern='*.htm' />\n"
    "  </mime-type>\n"
    "  <!-- a comment between elements -->\n"
    "  <mime-type type=\"application/json\"\n"
    "             name=\"json\">\n"
    "    <comment>JSON &amp; more &#65;&#x42;</comment>\n"
    "    <glob pattern=\"*.json\"/>\n"
    "  </mime-type>\n"
    "  <mime-type type=\"text/x-script\"><code><![CDATA[if (a < b && c > d) {}]]></code></mime-type>\n"
    "</mime-info>\n";

TEST(vornXMLDocXml, ReadsAMimeTable) {
    vornXMLDoc doc;
    ASSERT_TRUE(parseXml(doc, kMimeTable)) << doc.getErrorDescVerbose();
    ASSERT_NE(doc.root, nullptr);
    EXPECT_EQ(doc.root->name.AsString(), "mime-info");
    EXPECT_EQ(doc.root->kind, vornXMLNode::kRoot);

    // The MIME reader's walk: each "mime-type" child's type, then its "glob" patterns.
    std::vector<std::string> seen;
    // Walks the root's children while cell is set; first() gives the child's name and second() the
    // child node.
    for (vornXMLNodeIterator type(doc.root); type.cell; type++) {
        // Only children named mime-type count; the text/x-script entry has no glob, so seen ends
        // with three entries: two for text/html and one for application/json.
        if (type.first().compare("mime-type") != 0) continue;
        std::string mime = type.second()->getAttribute("type", "");
        for (vornXMLNodeIterator glob(type.second()); glob.cell; glob++)
            if (glob.first().compare("glob") == 0)
                seen.push_back(mime + " " + glob.second()->getAttribute("pattern", ""));
    }
    EXPECT_EQ(seen,
              (std::vector<std::string>{"text/html *.html", "text/html *.htm", "application/json *.json"}));

    // find also matches a node by its name attribute, so "json" reaches the second mime-type even
    // though no element has that name.
    vornXMLNode* json = doc.root->find("json");  // found by its "name" attribute
    ASSERT_FALSE(json->notFound());
    // getValue decodes &amp; and the numeric references &#65; and &#x42;, while the raw text
    // member on the next line keeps the entities as written.
    EXPECT_EQ(json->find("comment")->getValue(), "JSON & more AB");
    EXPECT_EQ(json->find("comment")->text.AsString(), "JSON &amp; more &#65;&#x42;");
    // A leading "//" searches at any depth, and the CDATA content comes back without escaping.
    EXPECT_EQ(doc.root->find("//code")->getValue(), "if (a < b && c > d) {}");
    // The [@type='...'] predicate picks the element, and glob[2] selects the second glob, whose
    // pattern is "*.htm", so the index starts at 1.
    EXPECT_EQ(doc.root->find("mime-type[@type='text/html']/glob[2]")->getAttribute("pattern", ""), "*.htm");
    EXPECT_EQ(doc.root->getAttribute("xmlns", ""), "http://www.freedesktop.org/standards/shared-mime-info");
}

TEST(vornXMLDocXml, TextBeforeAChildIsKeptAndAnUnclosedRootIsAccepted) {
    vornXMLDoc doc;
    ASSERT_TRUE(parseXml(doc, "<a>  lead <b>x</b></a>"));
    // Leading white space is dropped but the space before "<b>" is kept, so "  lead " becomes
    // "lead ".
    EXPECT_EQ(doc.root->text.AsString(), "lead ");  // white space before "<" belongs to the value
    EXPECT_EQ(doc.root->find("b")->getValue(), "x");

    // Close tags missing at the end of the text are accepted, as are a lone "<a>" and the white
    // space before "=" on the next lines.
    ASSERT_TRUE(parseXml(doc, "<a><b>x</b>"));
    EXPECT_EQ(doc.root->find("b")->getValue(), "x");
    ASSERT_TRUE(parseXml(doc, "<a>"));
    EXPECT_TRUE(parseXml(doc, "<a x=\"1\" y ='2'/>"));  // white space before "=" is accepted
    EXPECT_EQ(doc.root->getAttribute("y", ""), "2");
}

TEST(vornXMLDocXml, MalformedTextsFailWithTheirCodeAndDescription) {
    struct Case {
        const char* text;
        int code;
        const char* description;
    } cases[] = {
        {"<?xml version=\"1.0\"", 4, "Open Tag not found"},
        {"  text", 4, "Open Tag not found"},
        {"<!-- open", 6, "Comment closing sequence is missing"},
        {"<a><b/>tail</a>", 4, "Open Tag Expected"},
        {"<a></a>x", 4, "Open Tag Expected"},
        {"<a><b></a>", 3, "Unexpected close tag for element 'a' within node 'b'"},
        {"<a></a></b>", 3, "Unexpected close tag for element 'b' without corresponding open tag node"},
        {"<a></ >", 5, "Close tag name is missing"},
        {"<a></a x>", 5, "Close tag name is missing"},
        {"<a><>", 4, "Open tag name is invalid"},
        {"<a \"b\">", 4, "Open Tag contains invalid character"},
        {"<a b=c>", 7, "Unable to parse attribute"},
        {"<a b= \"c\">", 7, "Unable to parse attribute"},
        {"<a b>", 7, "Unable to parse attribute"},
        {"<a =\"x\">", 7, "Unable to parse attribute"},  // no name: refused, not looped on
        {"<a b=\"c&x y;\">", 7, "Unable to parse attribute"},
        {"<a>1 > 0</a>", 8, "Element value not formed properly"},
        {"<a>x &a\"b; y</a>", 8, "Element value not formed properly"},
        {"<a>abc", 8, "Element value not formed properly"},
        {"<a><![CDATA[never closed</a>", 8, "CDATA closing sequence not found"},
        {"<!DOCTYPE x [ <!ELEMENT x ANY>", 11, "DOCTYPE closing sequence is missing"},
        {"<a><!-- x", 6, "Comment closing sequence is missing"},
    };
    // A fresh document for each case, so no error state carries over from the previous case.
    for (const Case& c : cases) {
        vornXMLDoc doc;
        EXPECT_FALSE(parseXml(doc, c.text)) << c.text;
        EXPECT_EQ(doc.errorCode, c.code) << c.text;
        EXPECT_EQ(doc.errorText, c.description) << c.text;
    }
}

TEST(vornXMLDocXml, SourceErrorsAndEmptyTexts) {
    vornXMLDoc doc;
    EXPECT_FALSE(doc.parseXMLFromCString(nullptr, 5));
    EXPECT_EQ(doc.errorCode, 2);
    EXPECT_EQ(doc.errorText, "Source is null");
    EXPECT_FALSE(doc.parseXMLFromCString("<a/>", -1));
    EXPECT_EQ(doc.errorCode, 2);
    EXPECT_EQ(doc.errorText, "Source length must be positive");
    // Empty text with length 0 fails without setting an error code and leaves no root.
    EXPECT_FALSE(doc.parseXMLFromCString("", 0));
    EXPECT_EQ(doc.errorCode, 0);
    EXPECT_EQ(doc.root, nullptr);

    vornXMLDoc constructed("<a>1</a>");
    ASSERT_NE(constructed.root, nullptr);
    EXPECT_EQ(constructed.root->getValue(), "1");
    // Text starting with "{" goes to the JSON reader, and its keys can then be found like
    // elements.
    vornXMLDoc json("{\"a\":2}");  // the constructor also hands "{" texts to JSON
    EXPECT_EQ(json.root->find("a")->getValue(), "2");
}

TEST(vornXMLDocXml, ErrorLocationAndVerboseTextWithoutTheSource) {
    vornXMLDoc doc;
    EXPECT_FALSE(parseXml(doc, "<a>\n  <session>SECRET-TOKEN</session>\n  </b>"));
    EXPECT_EQ(doc.errorCode, 3);
    EXPECT_EQ(doc.errorLine, 3);
    EXPECT_EQ(doc.errorColumn, 7);  // just after the offending close tag
    EXPECT_EQ(doc.errorOffset, 44);
    EXPECT_EQ(doc.getErrorDescVerbose(),
              "Error Code:  3\nError String:PARSE_UNEXPECTED_CLOSE_TAG\nError Line:  3\nError Col:   7\n"
              "Error Offset:44\nDescription: Unexpected close tag for element 'b' within node 'a'");
    // The verbose text carries only the code, its name, the location and the description, never
    // any of the parsed text.
    EXPECT_EQ(doc.getErrorDescVerbose().find("SECRET"), std::string::npos);

    EXPECT_STREQ(vornXMLDoc::errorName(10), "PARSE_JSON_MALFORMED");
    EXPECT_STREQ(vornXMLDoc::errorName(99), "Unknown");

    // Clearing resets the code and text but keeps the location.
    doc.clear();
    EXPECT_EQ(doc.errorCode, 0);
    EXPECT_EQ(doc.errorText, "");
    EXPECT_EQ(doc.errorLine, 3);
}

TEST(vornXMLDocXml, SchemaTypesFromXsiType) {
    vornXMLDoc doc;
    ASSERT_TRUE(parseXml(doc,
                      "<r><a xsi:type=\"xsd:dateTime\"/><b xsi:type=\"ns:SideEnum\"/><c xsi:type=\"ns:abc\"/>"
                      "<d xsi:type=\"ns:Record\"/><e xsi:type=\"string\"/></r>"));
    // The prefix before ":" is dropped in each case; Record and string also gain a leading "=",
    // while dateTime, SideEnum and abc do not.
    EXPECT_EQ(doc.root->find("a")->type.AsString(), "dateTime");
    EXPECT_EQ(doc.root->find("b")->type.AsString(), "SideEnum");
    EXPECT_EQ(doc.root->find("c")->type.AsString(), "abc");
    EXPECT_EQ(doc.root->find("d")->type.AsString(), "=Record");
    EXPECT_EQ(doc.root->find("e")->type.AsString(), "=string");
}

TEST(vornXMLDocXml, WritersGiveBackWhatWasRead) {
    const std::string compact =
        "<mime-info a=\"1\"><mime-type type=\"text/html\"><glob pattern=\"*.html\"/>"
        "<comment>x &amp; y<![CDATA[<z>]]></comment></mime-type><empty/></mime-info>";
    vornXMLDoc doc;
    ASSERT_TRUE(parseXml(doc, compact));
    // With no arguments, AsXML writes the same compact form, including the kept &amp; entity and
    // the CDATA section.
    EXPECT_EQ(doc.AsXML(), compact);
    EXPECT_EQ(doc.AsXML("  ", true),
              "<mime-info a=\"1\">\n"
              "  <mime-type type=\"text/html\">\n"
              "    <glob pattern=\"*.html\"/>\n"
              "    <comment>x &amp; y<![CDATA[<z>]]></comment>\n"
              "  </mime-type>\n"
              "  <empty/>\n"
              "</mime-info>\n");
    // A null indent string writes tabs; level 1 puts one tab before the element and two before its
    // children.
    EXPECT_EQ(doc.root->find("mime-type")->AsXMLIndented(nullptr, 1),
              "\t<mime-type type=\"text/html\">\n\t\t<glob pattern=\"*.html\"/>\n"
              "\t\t<comment>x &amp; y<![CDATA[<z>]]></comment>\n\t</mime-type>\n");
    // Level -1 turns indentation and line breaks off and gives the compact form.
    EXPECT_EQ(doc.root->AsXMLIndented(nullptr, -1), compact);

    // The indented form reads back to the same compact form.
    vornXMLDoc again;
    std::string indented = doc.AsXML(nullptr, true);
    ASSERT_TRUE(parseXml(again, indented));
    EXPECT_EQ(again.AsXML(), compact);
    // A document that has parsed nothing writes an empty string.
    EXPECT_EQ(vornXMLDoc().AsXML(), "");
}

TEST(vornXMLDocXml, AttributeQuotingOnOutput) {
    vornXMLDoc doc;
    ASSERT_TRUE(parseXml(doc, "<a d='say \"hi\"' s=\"it's\" both='\"x&apos;' />"));
    // Each value keeps the quote style that lets it be written unescaped, and &apos; stays as
    // read.
    EXPECT_EQ(doc.AsXML(), "<a d='say \"hi\"' s=\"it's\" both='\"x&apos;'/>");
    // A value holding both quote kinds is written with &quot;.
    vornKeyValuePair pair;
    pair.key = "both";
    pair.value = "\"x'";
    // When the value holds both quote kinds, double quotes are used and the inner double quote
    // becomes &quot;.
    EXPECT_EQ(pair.AsXML(), "both=\"&quot;x'\"");
}

TEST(vornXMLDocXml, AttributesOnSeveralLines) {
    // A closing quote followed by a line break ends the value like one followed by a space.
    vornXMLDoc doc;
    // A line break, a tab and "\r\n" each separate attributes just as a space does.
    ASSERT_TRUE(parseXml(doc, "<a b=\"1\"\n   c=\"2\"\tdd=\"3\"\r\n/>"));
    EXPECT_EQ(doc.root->getAttribute("b", ""), "1");
    EXPECT_EQ(doc.root->getAttribute("c", ""), "2");
    EXPECT_EQ(doc.root->getAttribute("dd", ""), "3");
    // A quote inside the value that is followed by other text belongs to the value.
    ASSERT_TRUE(parseXml(doc, "<a b=\"x\"y\" c=\"z\"/>"));
    EXPECT_EQ(doc.root->getAttribute("b", ""), "x\"y");
}

TEST(vornXMLDocXml, ParsingInPlaceViewsTheCallersTextCopyingDoesNot) {
    std::string text = "<a><b>value</b></a>";
    vornXMLDoc copied;
    ASSERT_TRUE(copied.parseXMLFromCString(text.c_str(), static_cast<long>(text.size())));
    vornXMLDoc inPlace;
    // A length of 0 parses in place, so the nodes point into text itself; "<a><b>" is 6 bytes, so
    // the value starts at offset 6.
    ASSERT_TRUE(inPlace.parseXMLFromCString(text.c_str(), 0));
    EXPECT_EQ(inPlace.root->find("b")->text.getData(), text.c_str() + 6);
    // The copied tree still reads "value", while the in-place tree sees the changed buffer.
    text.replace(6, 5, "VALUE");
    EXPECT_EQ(copied.root->find("b")->getValue(), "value");
    EXPECT_EQ(inPlace.root->find("b")->getValue(), "VALUE");
}

TEST(vornXMLDocXml, SecondParseReplacesTheFirstAndLaterTopElementsBecomeRoot) {
    vornXMLDoc doc;
    ASSERT_TRUE(parseXml(doc, "<a><b/><c/></a>"));
    EXPECT_EQ(doc.nodeCount(), 3u);
    // The second parse drops the first tree; of the two top-level elements, the later one, y,
    // becomes root, and nodeCount returns 2.
    ASSERT_TRUE(parseXml(doc, "<x/><y>2</y>"));
    EXPECT_EQ(doc.root->name.AsString(), "y");
    EXPECT_EQ(doc.nodeCount(), 2u);
}

TEST(vornXMLDocXml, DeepNestingIsBounded) {
    std::string ok, tooDeep;
    // kMaxDepth unclosed opening tags are still accepted, because unclosed tags at the end of the
    // text are allowed.
    for (int i = 0; i < vornXMLDoc::kMaxDepth; ++i) ok += "<a>";
    for (int i = 0; i < 100000; ++i) tooDeep += "<a>";
    vornXMLDoc doc;
    EXPECT_TRUE(parseXml(doc, ok));
    EXPECT_FALSE(parseXml(doc, tooDeep));
    EXPECT_EQ(doc.errorCode, vornXMLDoc::PARSE_NESTING_TOO_DEEP);
    EXPECT_STREQ(vornXMLDoc::errorName(doc.errorCode), "PARSE_NESTING_TOO_DEEP");
    EXPECT_EQ(doc.errorText, "Elements nested deeper than 512 levels");
    // After the depth error the partly built tree stays in the document, and writing it must still
    // work.
    doc.AsXML();  // the part that was built is still safe to write
}

TEST(vornXMLDocXml, ManyAttributesOnOneElementAreRefused) {
    std::string text = "<a";
    // 300 attributes go past the limit of 256 named in the error text.
    for (int i = 0; i < 300; ++i) text += " k" + std::to_string(i) + "=\"v\"";
    text += "/>";
    vornXMLDoc doc;
    EXPECT_FALSE(parseXml(doc, text));
    EXPECT_EQ(doc.errorCode, vornXMLDoc::PARSE_ATTRIBUTE_EXPECTED);
    EXPECT_EQ(doc.errorText, "More than 256 attributes on one element");
}

TEST(vornXMLDocXml, EveryTruncationStaysInsideTheSource) {
    // Each prefix of a text using every construct is parsed from an allocation of
    // exactly its length (parsing copies it); the sanitizer build sees any read
    // beyond. Results vary; what matters is a clean return and a writable tree.
    const std::string full = kMimeTable;
    for (size_t n = 1; n <= full.size(); ++n) {
        // The buffer has no terminator, so any read at or past index n leaves the allocation;
        // results and return values are not checked.
        std::unique_ptr<char[]> exact(new char[n]);
        std::memcpy(exact.get(), full.data(), n);
        vornXMLDoc doc;
        doc.parseXMLFromCString(exact.get(), static_cast<long>(n));
        doc.AsXML();
        doc.AsJSON();
    }
}

}  // namespace
