/*
 * Tests two JSON readers of vornXMLDoc against each other and against recorded exchange messages.
 * The lenient one is parseJSONFromCString, also reached through parseXMLFromCString for text
 * starting with a brace; the strict one, parseStrictJSON, must accept exactly what
 * vornJSONCheck::isValue accepts. Parsed trees are turned into indented text by shape(), so
 * expected trees can be written as string literals and the two readers compared line for line.
 * Error cases check errorCode, errorText, errorOffset and what the lenient reader prints,
 * capturing standard output. The last tests run documents on several threads and read live heap
 * bytes to see how much storage a thread keeps once its documents are destroyed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/vornJSONCheck.h"
#include "foundation/vornXMLDoc.h"
#include "fuzz/DocumentFuzzSupport.h"
#include "support/HeapBytes.h"
#include "support/TestPaths.h"

namespace {

// The length is passed explicitly, so the parser does not measure the text; a length of 0 makes it
// measure and copy instead, as CopiedSourceOutlivesTheCallersBuffer shows. The cast matches the
// parser's long length parameter.
bool parse(vornXMLDoc& doc, const std::string& text) {
    return doc.parseJSONFromCString(text.c_str(), static_cast<long>(text.size()));
}

// Binary mode keeps CR bytes as they are in the recordings. A file that cannot be opened yields an
// empty string, which callers catch with ASSERT_FALSE(text.empty()).
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every recorded message is looked up under the folder that test_paths::exchangeData() gives.
std::string dataFile(const char* relative) {
    return readFile(test_paths::exchangeData() + "/" + relative);
}

// The tree as text: names, raw values, array marks and nesting, one node a line.
void describe(const vornXMLNode* node, int level, std::string& out) {
    // Two spaces per nesting level, e.g. level 2 puts four spaces before "id=1.241629436"; every
    // expected tree string in this file depends on this exact layout.
    out.append(static_cast<size_t>(level) * 2, ' ');
    out += node->name.AsString();
    // "[]" marks a node made from an array element, so one JSON array shows as a run of same-named
    // siblings each marked this way.
    if (node->isArray) out += "[]";
    // A node with empty text prints no "=", so an empty object shows as its bare name and an empty
    // array as "name[]".
    if (node->text.getLength() > 0) out += "=" + node->text.AsString();
    // Attributes print after the value in list order, as "x=v @id=7 @name=n" in ArrayShapes.
    for (vornKeyValuePair* pair = node->attributes.first(); pair; pair = pair->next)
        out += " @" + pair->key.AsString() + "=" + pair->value.AsString();
    out += '\n';
    // Children form a chain of cells starting at the node's own children cell; a node without
    // children has a null element in that first cell, which ends the loop at once.
    for (const vornArray* cell = &node->children; cell && cell->element(); cell = cell->nextCell())
        describe(static_cast<const vornXMLNode*>(cell->element()), level + 1, out);
}

// A document with a null root gives an empty string instead of dereferencing it.
std::string shape(const vornXMLDoc& doc) {
    std::string out;
    if (doc.root) describe(doc.root, 0, out);
    return out;
}

TEST(vornXMLDocJson, MarketStreamChangeLine) {
    // A line of the recorded live capture (market 1.241629436), read the way the
    // market book reads it: iterate the members and pick them by name.
    const std::string line =
        R"({"op":"mcm","id":2,"clk":"ADwALwA2","pt":1743511673723,"mc":[{"id":"1.241629436","rc":[{"atb":[[5.2,139.47]],"batb":[[0,5.2,139.47]],"id":270592}]}]})";
    vornXMLDoc doc;
    ASSERT_TRUE(parse(doc, line));
    std::string op;
    long pt = 0;
    int changes = 0;
    // The iterator walks only the root's direct members until it.cell is null; "mc" holds one
    // object and so is met once, while an array of several objects would be met once per element,
    // as the runners loop in CatalogueReply relies on.
    for (vornXMLNodeIterator it(doc.root); it.cell; it++) {
        if (it.first().compare("op") == 0) {
            EXPECT_TRUE(it.second()->getValue(op));
        } else if (it.first().compare("pt") == 0) {
            EXPECT_TRUE(it.second()->getValue(pt));
        } else if (it.first().compare("mc") == 0) {
            ++changes;
        }
    }
    EXPECT_EQ(op, "mcm");
    // This timestamp needs more than 32 bits, so reading it into a long checks that no digits are
    // lost.
    EXPECT_EQ(pt, 1743511673723L);
    EXPECT_EQ(changes, 1);
    // The inner arrays of atb and batb have no member name, so each element of an inner array
    // becomes an "anon" node under the run node of that inner array.
    EXPECT_EQ(shape(doc),
              "root\n"
              "  op=mcm\n"
              "  id=2\n"
              "  clk=ADwALwA2\n"
              "  pt=1743511673723\n"
              "  mc[]\n"
              "    id=1.241629436\n"
              "    rc[]\n"
              "      atb[]\n"
              "        anon[]=5.2\n"
              "        anon[]=139.47\n"
              "      batb[]\n"
              "        anon[]=0\n"
              "        anon[]=5.2\n"
              "        anon[]=139.47\n"
              "      id=270592\n");
    // The path takes one child name per step and reaches the first atb node, whose two anon
    // children are the price and the size.
    vornXMLNode* atb = doc.root->find("mc/rc/atb");
    double price = 0, size = 0;
    // An iterator over atb starts at its first child, the price; level++ moves it to the size.
    vornXMLNodeIterator level(atb);
    EXPECT_TRUE(level.second()->getValue(price));
    level++;
    EXPECT_TRUE(level.second()->getValue(size));
    EXPECT_EQ(price, 5.2);
    EXPECT_EQ(size, 139.47);
    // 270592 has no fraction or exponent and is tagged as an integer token, while 5.2 is tagged as
    // a number token.
    EXPECT_EQ(doc.root->find("id")->tokenType, vornXMLNode::kTokenInteger);
    EXPECT_EQ(doc.root->find("mc/rc/atb/anon")->tokenType, vornXMLNode::kTokenNumber);
}

TEST(vornXMLDocJson, CatalogueReply) {
    const std::string reply = dataFile("rest/list_market_catalogue.json");
    ASSERT_FALSE(reply.empty());
    vornXMLDoc doc;
    ASSERT_TRUE(doc.parseXMLFromCString(reply.c_str(), static_cast<long>(reply.size())));  // "{" goes to JSON
    vornXMLNode* market = doc.root->find("result");
    EXPECT_EQ(market->find("marketId")->getValue(), "1.125818641");
    EXPECT_EQ(market->find("description/priceLadderDescription/type")->getValue(), "CLASSIC");
    EXPECT_EQ(market->find("event/countryCode")->getValue(), "AT");
    double matched = -1;
    EXPECT_TRUE(market->find("totalMatched")->getValue(matched));
    // totalMatched is 0 in this reply; starting from -1 shows that getValue wrote the value rather
    // than leaving the initial one.
    EXPECT_EQ(matched, 0.0);
    // The runners array is a run of "runners" siblings inside the result.
    std::vector<std::string> names;
    std::vector<long> ids;
    for (vornXMLNodeIterator it(market); it.cell; it++) {
        // Other members are skipped so names and ids stay aligned index by index with the runners.
        if (it.first().compare("runners") != 0) continue;
        names.push_back(it.second()->find("runnerName")->getValue());
        long id = 0;
        EXPECT_TRUE(it.second()->find("selectionId")->getValue(id));
        ids.push_back(id);
    }
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], "Red Bull Salzburg");
    EXPECT_EQ(names[1], "Rapid Vienna");
    EXPECT_EQ(ids[0], 3158851);
    // A bracketed index in the path picks one node out of the run of same-named runners siblings.
    EXPECT_EQ(market->find("runners[2]/metadata/runnerId")->getValue(), "46932");
}

TEST(vornXMLDocJson, ArrayShapes) {
    struct Case {
        const char* json;
        const char* tree;
    } cases[] = {
        // A top-level array: "anon" children of the root.
        {"[1,2]", "root\n  anon[]=1\n  anon[]=2\n"},
        {"[{\"id\":1},{\"id\":2}]", "root\n  anon[]\n    id=1\n  anon[]\n    id=2\n"},
        // Nested arrays: one run node per inner array, holding "anon" elements.
        {"{\"atb\":[[1.5,20],[1.6,35]]}",
         "root\n  atb[]\n    anon[]=1.5\n    anon[]=20\n  atb[]\n    anon[]=1.6\n    anon[]=35\n"},
        {"[[1,2],[3,4]]",
         "root\n  anon[]\n    anon[]=1\n    anon[]=2\n  anon[]\n    anon[]=3\n    anon[]=4\n"},
        {"{\"ids\":[\"a\",\"b\",\"c\"]}", "root\n  ids[]=a\n  ids[]=b\n  ids[]=c\n"},
        {"{\"e\":[],\"o\":{}}", "root\n  e[]\n  o\n"},
        // A member that is literally named "anon" is an ordinary member.
        {"{\"anon\":[1,2]}", "root\n  anon[]=1\n  anon[]=2\n"},
        // "@" members are attributes, "#text" the node's own value.
        {"{\"x\":{\"@id\":\"7\",\"@name\":\"n\",\"#text\":\"v\"}}", "root\n  x=v @id=7 @name=n\n"},
        // Lenient forms: no commas, an array closed by a brace.
        {"{\"a\":1 \"b\":2}", "root\n  a=1\n  b=2\n"},
        {"{\"a\":[1,2}", "root\n  a[]=1\n  a[]=2\n"},
        // A member after an object member is its sibling.
        {"{\"a\":{\"b\":1},\"c\":2}", "root\n  a\n    b=1\n  c=2\n"},
        // Text after the outer object is ignored.
        {"{\"a\":1} trailing", "root\n  a=1\n"},
    };
    // Each case gets a fresh document, so no tree from an earlier case can leak into the next
    // shape.
    for (const Case& c : cases) {
        vornXMLDoc doc;
        // errorText is printed with the case so a refusal shows the reader's own reason.
        ASSERT_TRUE(parse(doc, c.json)) << c.json << ": " << doc.errorText;
        EXPECT_EQ(shape(doc), c.tree) << c.json;
    }
    vornXMLDoc doc;
    // An "@name" attribute also sets the node's alias, and find matches aliases, so "n" and "x"
    // both reach the same node.
    ASSERT_TRUE(parse(doc, "{\"x\":{\"@name\":\"n\"}}"));
    EXPECT_EQ(doc.root->find("x")->alias.AsString(), "n");
    EXPECT_EQ(doc.root->find("n"), doc.root->find("x"));
}

TEST(vornXMLDocJson, TokensAndRawTexts) {
    vornXMLDoc doc;
    // One member per token kind: integer, plain string, strings with escapes, null, false, a
    // number with an exponent and an empty object.
    ASSERT_TRUE(parse(doc, R"({"a":1,"b":"x","c":"q\"","d":"ends\\","e":null,"f":false,"g":-1.5e3,"h":{}})"));
    struct Case {
        const char* name;
        int tokenType;
        const char* raw;
    } cases[] = {
        {"a", 7, "1"},    {"b", 3, "x"},     {"c", 4, "q\\\""},  {"d", 4, "ends\\\\"},
        {"e", 5, "null"}, {"f", 6, "false"}, {"g", 8, "-1.5e3"}, {"h", 2, ""},
    };
    for (const Case& c : cases) {
        vornXMLNode* node = doc.root->find(c.name);
        EXPECT_TRUE(node->isJSONValue) << c.name;
        EXPECT_EQ(node->tokenType, c.tokenType) << c.name;
        // text keeps the escapes as written, so the raw text of "c" is q, backslash, quote; "h",
        // an object, has no text at all.
        EXPECT_EQ(node->text.AsString(), c.raw) << c.name;
    }
    EXPECT_EQ(doc.root->find("c")->getValue(), "q\"");
    EXPECT_EQ(doc.root->find("d")->getValue(), "ends\\");
    // After a parse the root is marked modified, and kind tells the root apart from ordinary
    // elements such as the empty object "h".
    EXPECT_TRUE(doc.root->modified);
    EXPECT_EQ(doc.root->kind, vornXMLNode::kRoot);
    EXPECT_EQ(doc.root->find("h")->kind, vornXMLNode::kElement);
}

TEST(vornXMLDocJson, Failures) {
    struct Case {
        const char* json;
        int code;
        const char* description;
    } cases[] = {
        {"   ", 10, "JSON malformed"},
        {"x{}", 10, "JSON malformed"},
        {"{\"a\" :1}", 10, "Value not named"},  // a key needs its colon right after the quote
        {"{\"a\":1 5}", 10, "Element already has a value"},
        {"{5}", 10, "Value not named"},
        {"{\"a\":tru}", 10, "JSON Malformed"},
        {"{\"a\":+1}", 10, "JSON Malformed"},
        {"{\"x\":{\"#text\":\"a\",\"#text\":\"b\"}}", 10, "Element already has a value"},
    };
    // Descriptions are compared exactly, case included: "JSON malformed" and "JSON Malformed" are
    // two different texts that the reader gives for different cases.
    for (const Case& c : cases) {
        vornXMLDoc doc;
        // The lenient reader prints an error report on failure (see
        // FailurePrintsLocationButNotTheSource); capturing it keeps the report out of the test
        // log.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(parse(doc, c.json)) << c.json;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(doc.errorCode, c.code) << c.json;
        EXPECT_EQ(doc.errorText, c.description) << c.json;
    }
    vornXMLDoc doc;
    // A null or empty source fails with errorCode left at 0, while a negative length fails with
    // code 2 and its own description.
    EXPECT_FALSE(doc.parseJSONFromCString(nullptr, 0));
    EXPECT_EQ(doc.errorCode, 0);
    EXPECT_FALSE(doc.parseJSONFromCString("", 0));
    EXPECT_EQ(doc.errorCode, 0);
    EXPECT_FALSE(doc.parseJSONFromCString("{}", -2));
    EXPECT_EQ(doc.errorCode, 2);
    EXPECT_EQ(doc.errorText, "Source length must be positive");
    // The same document parses again after a failure; "{}" gives a root whose first children cell
    // is empty.
    EXPECT_TRUE(parse(doc, "{}"));
    EXPECT_EQ(doc.root->children.element(), nullptr);
}

TEST(vornXMLDocJson, FailurePrintsLocationButNotTheSource) {
    vornXMLDoc doc;
    testing::internal::CaptureStdout();
    // The value 5 has no name, and the message spans three lines with a session value on the
    // second.
    EXPECT_FALSE(parse(doc, "{\"op\":\"auth\",\n\"session\":\"SECRET-TOKEN\",\n 5}"));
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(doc.errorLine, 3);
    EXPECT_EQ(doc.errorColumn, 3);
    EXPECT_EQ(printed,
              "Error Code:  10\nError String:PARSE_JSON_MALFORMED\nError Line:  3\nError Col:   3\n"
              "Error Offset:42\nDescription: Element already has a value\n");
    // The report gives only the position and the reason, so the session value in the parsed text
    // never reaches standard output.
    EXPECT_EQ(printed.find("SECRET"), std::string::npos);
}

TEST(vornXMLDocJson, WriterFollowsTheTree) {
    struct Case {
        const char* json;
        const char* written;
    } cases[] = {
        {"[1,2]", "{\"anon\":[1,2]}"},
        {R"({"marketId":"1.234","name":"abc","flag":true,"n":null})",
         R"({"marketId":1.234,"name":"abc","flag":true,"n":null})"},
        {R"({"e":[],"s":[""],"o":{},"one":["x"]})", R"({"e":[],"s":[],"o":{},"one":["x"]})"},
        {R"({"x":{"@id":"7","#text":"v"}})", R"({"x":{"id":7,"x":"v"}})"},
        {R"({"x":{"@a":"1","b":2}})", R"({"x":{"a":1,"b":2}})"},
        {R"({"q":"say \"hi\"\n","u":"\u00e9"})", R"({"q":"say \"hi\"\n","u":"\u00e9"})"},
        {R"({"atb":[[1.5,20]]})", R"({"atb":[{"anon":[1.5,20]}]})"},
        {R"({"bad":1-2,"odd":1.2.3})", R"({"bad":"1-2","odd":"1.2.3"})"},
    };
    for (const Case& c : cases) {
        vornXMLDoc doc;
        ASSERT_TRUE(parse(doc, c.json)) << c.json;
        // The writer follows the tree, not the source: the quoted "1.234" is written as a bare
        // number, an array holding one empty string becomes [], "@id" becomes the plain member id
        // and "#text" a member named like its node, an inner array becomes an object with an
        // "anon" member, and the bare tokens 1-2 and 1.2.3 are written as strings.
        EXPECT_EQ(doc.AsJSON(), c.written) << c.json;
    }
    // A document that was never parsed writes an empty object.
    EXPECT_EQ(vornXMLDoc().AsJSON(), "{}");
}

// Parses `text`, writes it back as JSON, parses that, and expects the same tree.
void expectRoundTrip(const std::string& text, const std::string& where) {
    // Shapes are compared rather than texts, so the writer's changes such as unquoted numbers pass
    // as long as the written text reads back into the same tree.
    vornXMLDoc first;
    ASSERT_TRUE(parse(first, text)) << where;
    std::string written = first.AsJSON();
    vornXMLDoc second;
    ASSERT_TRUE(parse(second, written)) << where << "\n" << written;
    EXPECT_EQ(shape(second), shape(first)) << where;
}

TEST(vornXMLDocJson, RecordedMessagesReadBackAfterWriting) {
    const char* files[] = {
        "rest/cancel_orders.json",
        "rest/list_current_orders.json",
        "rest/list_market_book.json",
        "rest/list_market_catalogue.json",
        "rest/place_orders.json",
        "rest/replace_orders.json",
        "rest/list_event_types.json",
        "stream/streaming_market_definition.json",
        "stream/streaming_mcm_RESUB_DELTA.json",
        "stream/streaming_mcm_SUB_IMAGE.json",
        "stream/streaming_ocm_FULL_IMAGE.json",
        "stream/streaming_rcm.json",
        "stream/streaming_mcm_SUB_IMAGE_no_market_def.json",
    };
    // Each REST reply and stream message file is one JSON text, read and round-tripped whole.
    for (const char* file : files) {
        std::string text = dataFile(file);
        ASSERT_FALSE(text.empty()) << file;
        expectRoundTrip(text, file);
    }
    // Every message of the recordings of stream traffic.
    for (const char* file : {"replay/live-capture-1.241629436.txt", "replay/1.197931750",
                             "replay/ORDER-1.177596575", "replay/BASIC-1.132153978"}) {
        std::istringstream lines(dataFile(file));
        std::string line;
        int count = 0;
        while (std::getline(lines, line)) {
            // A lone "\r" is the blank line of a file with CRLF endings, left over after getline
            // drops the "\n".
            if (line.empty() || line == "\r") continue;
            expectRoundTrip(line, std::string(file) + " line " + std::to_string(++count));
            // The first broken line ends the whole test, so one bad recording does not flood the
            // output with thousands of failures; the remaining files are then not checked.
            if (HasFailure()) return;
        }
        EXPECT_GT(count, 0) << file;
    }
}

TEST(vornXMLDocJson, CopiedSourceOutlivesTheCallersBuffer) {
    vornXMLDoc doc;
    {
        std::string text = R"({"a":"value"})";
        ASSERT_TRUE(doc.parseJSONFromCString(text.c_str(), 0));  // measured and copied
        // Overwriting the caller's string before it is destroyed shows the tree reads from the
        // document's own copy, not from this buffer.
        text.assign(text.size(), 'x');
    }
    EXPECT_EQ(doc.root->find("a")->getValue(), "value");
    // A second parse replaces the first.
    ASSERT_TRUE(parse(doc, "[7]"));
    EXPECT_EQ(shape(doc), "root\n  anon[]=7\n");
}

TEST(vornXMLDocJson, HostileTextsStayInsideTheSource) {
    // Each prefix of texts with strings, escapes and nesting is parsed from an
    // allocation of exactly its length; the sanitizer build sees any read beyond.
    const std::string texts[] = {
        R"({"a":"x\"y\\","u":"\u00e9\ud83d\ude00","n":[[1,-2.5e3],[true,null]],"o":{"@id":"7","#text":"v"},"z":"\)",
        R"([{"k":"v"},{"k":"w\u12"}])",
    };
    // Every cut of each text, one byte up to its whole length, goes through parse, writer and
    // lookup; whether a cut parses is not checked, only that no step reads past the allocation.
    for (const std::string& full : texts) {
        for (size_t n = 1; n <= full.size(); ++n) {
            std::unique_ptr<char[]> exact(new char[n]);
            std::memcpy(exact.get(), full.data(), n);
            vornXMLDoc doc;
            testing::internal::CaptureStdout();
            doc.parseJSONFromCString(exact.get(), static_cast<long>(n));
            testing::internal::GetCapturedStdout();
            doc.AsJSON();
            // The writer and a lookup then run over whatever partial tree each cut left behind.
            if (doc.root) doc.root->find("//u")->getValue();
        }
    }
    vornXMLDoc doc;
    // An unterminated string ends the text; a trailing backslash does not escape the end.
    ASSERT_TRUE(parse(doc, "{\"a\":\"open"));
    // The parse still succeeds, and the unterminated value reads as empty rather than as the text
    // up to the end.
    EXPECT_EQ(doc.root->find("a")->getValue(), "");
    ASSERT_TRUE(parse(doc, "{\"a\":\"x\\"));
    EXPECT_EQ(doc.root->find("a")->getValue(), "");
    // An embedded zero byte ends the text.
    const char withZero[] = "{\"a\":1}\0{\"b\":2}";
    // sizeof minus 1 drops only the array's final terminator, so the length still covers the
    // embedded zero and the second object; the reader stops at the zero and "b" is never seen, and
    // find returns the not-found node rather than null.
    ASSERT_TRUE(doc.parseJSONFromCString(withZero, sizeof(withZero) - 1));
    EXPECT_TRUE(doc.root->find("b")->notFound());
}

TEST(vornXMLDocJson, DeepNestingIsBounded) {
    vornXMLDoc doc;
    // One open object and kMaxDepth - 2 open arrays, left unclosed, are still accepted by the
    // lenient reader.
    std::string ok = "{\"a\":" + std::string(vornXMLDoc::kMaxDepth - 2, '[') + "1";
    EXPECT_TRUE(parse(doc, ok)) << doc.errorText;
    for (const char open : {'[', '{'}) {
        // 200000 openers are far past the limit; the reader must refuse with
        // PARSE_NESTING_TOO_DEEP instead of following them all.
        std::string tooDeep(200000, open);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(parse(doc, tooDeep));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(doc.errorCode, vornXMLDoc::PARSE_NESTING_TOO_DEEP);
        EXPECT_EQ(doc.errorText, "JSON nested deeper than 512 levels");
        doc.AsJSON();  // what was built is still safe to write
    }
    std::string members = "{";
    // Nesting through named members, each "a":{ opening one more object, reaches the same limit as
    // bare brackets.
    for (int i = 0; i < 100000; ++i) members += "\"a\":{";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(parse(doc, members));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(doc.errorCode, vornXMLDoc::PARSE_NESTING_TOO_DEEP);
}

// ---- the strict reader ------------------------------------------------------------

bool parseStrict(vornXMLDoc& doc, const std::string& text) {
    // data() and size() keep embedded zero bytes inside the length, which lets the strict reader
    // see and refuse them.
    return doc.parseStrictJSON(text.data(), text.size());
}

TEST(vornXMLDocStrictJson, AcceptsExactlyWhatTheStrictCheckAccepts) {
    // kMaxDepth + 1 nested arrays is the deepest text the check accepts; tooDeep adds one more
    // level and is refused.
    const std::string deepest =
        std::string(vornJSONCheck::kMaxDepth + 1, '[') + std::string(vornJSONCheck::kMaxDepth + 1, ']');
    const std::string tooDeep = "[" + deepest + "]";
    // 300 "@" members are valid JSON even though the strict reader keeps only the first 256 of
    // them as attributes.
    std::string manyAttributes = "{\"x\":{";
    for (int i = 0; i < 300; ++i)
        manyAttributes += (i ? ",\"@a" : "\"@a") + std::to_string(i) + "\":" + std::to_string(i);
    manyAttributes += "}}";
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {R"({"a":1})", true},
        {" {\"a\" :\t[1, 2.5e-3, -0, true, null, \"x\\u00e9\\n\", {}]}\r\n", true},
        {"7", true},
        {R"("s")", true},
        {"[]", true},
        {"-0.0E-7", true},
        {"1e+5", true},
        {R"({"x":[{"a":1},2]})", true},
        {R"({"x":{"#text":"a","#text":"b"}})", true},
        {R"({"@a":{"b":[1]},"c":2})", true},
        {"[\"\xc3\xa9\"]", true},
        {deepest, true},
        {manyAttributes, true},
        {"", false},
        {"   ", false},
        {R"({"a":1)", false},
        {R"({"op":"mcm","mc":[{"id":"1.2","rc":[{"atb":[[5.2,139.47)", false},
        {R"({"a":1}x)", false},
        {R"({"a":1} {"b":2})", false},
        {"[1]]", false},
        {R"({"a":1,})", false},
        {"[1,]", false},
        {"[,1]", false},
        {R"({"a" 1})", false},
        {R"({"a":1 "b":2})", false},
        {R"({"a":1])", false},
        {"[1}", false},
        {R"({"a"})", false},
        {R"({1:2})", false},
        {R"(["a":1])", false},
        {"01", false},
        {"1.", false},
        {"+1", false},
        {"-", false},
        {".5", false},
        {"1e", false},
        {"tru", false},
        {"nulls", false},
        {R"(["\x"])", false},
        {R"(["\u12"])", false},
        {"[\"a\x01\"]", false},
        {"[\"\xc3\"]", false},
        {"[\"\xed\xa0\x80\"]", false},
        {std::string("{\"a\":1}\0", 8), false},
        {std::string("[\"a\0\"]", 6), false},
        {tooDeep, false},
    };
    for (const Case& c : cases) {
        const std::string shown = c.text.substr(0, 60);
        // The ASSERT checks the table against vornJSONCheck first, so a wrong expectation stops
        // the test instead of being blamed on the reader.
        ASSERT_EQ(vornJSONCheck::isValue(c.text), c.valid) << shown;  // the table itself
        vornXMLDoc doc;
        testing::internal::CaptureStdout();
        EXPECT_EQ(parseStrict(doc, c.text), c.valid) << shown;
        // Unlike the lenient reader, the strict reader prints nothing, whether it accepts or
        // refuses.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << shown;
        if (c.valid) {
            EXPECT_NE(doc.root, nullptr) << shown;
        } else {
            EXPECT_NE(doc.errorCode, 0) << shown;
        }
    }
}

// Offsets count bytes from 0: 12 is the t of tru after the newline, 9 is the end of the 9-byte
// text, and 8 is the x after the space.
TEST(vornXMLDocStrictJson, RefusalsSayWhereAndWhy) {
    struct Case {
        const char* text;
        int code;
        const char* description;
        int offset;
    } cases[] = {
        {"{\"a\":1,\n\"b\":tru}", 10, "JSON Malformed", 12},
        {"{\"a\":[1,2", 10, "JSON text ends early", 9},
        {"{\"a\":1} x", 10, "Text after the JSON value", 8},
        {"[1 2]", 10, "JSON Malformed", 4},
    };
    for (const Case& c : cases) {
        vornXMLDoc doc;
        EXPECT_FALSE(parseStrict(doc, c.text)) << c.text;
        EXPECT_EQ(doc.errorCode, c.code) << c.text;
        EXPECT_EQ(doc.errorText, c.description) << c.text;
        EXPECT_EQ(doc.errorOffset, c.offset) << c.text;
    }
    vornXMLDoc doc;
    // kMaxDepth + 2 openers is one level past the deepest accepted text and is refused with the
    // nesting code.
    EXPECT_FALSE(parseStrict(doc, std::string(vornJSONCheck::kMaxDepth + 2, '[')));
    EXPECT_EQ(doc.errorCode, vornXMLDoc::PARSE_NESTING_TOO_DEEP);
    // A null source with a nonzero length is refused with SOURCE_INVALID.
    EXPECT_FALSE(doc.parseStrictJSON(nullptr, 3));
    EXPECT_EQ(doc.errorCode, vornXMLDoc::SOURCE_INVALID);
}

// Where both readers accept a text they build the same tree: every recorded
// exchange message and reply.
TEST(vornXMLDocStrictJson, BuildsTheTreeTheLenientReaderBuilds) {
    std::vector<std::string> texts;
    for (const char* file :
         {"rest/cancel_orders.json", "rest/list_current_orders.json", "rest/list_market_book.json",
          "rest/list_market_catalogue.json", "rest/place_orders.json", "rest/list_event_types.json",
          "stream/streaming_market_definition.json", "stream/streaming_mcm_SUB_IMAGE.json",
          "stream/streaming_ocm_FULL_IMAGE.json", "stream/streaming_rcm.json"})
        texts.push_back(dataFile(file));
    for (const char* file : {"replay/live-capture-1.241629436.txt", "replay/1.197931750",
                             "replay/ORDER-1.177596575", "replay/BASIC-1.132153978"}) {
        std::istringstream lines(dataFile(file));
        std::string line;
        while (std::getline(lines, line)) {
            // getline keeps the CR of a CRLF line; dropping it turns a blank line into an empty
            // one, which is skipped, because the strict reader refuses text that is only
            // whitespace.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) texts.push_back(line);
        }
    }
    // More than 8000 texts shows the recordings were actually found and read, not just a handful
    // of them.
    ASSERT_GT(texts.size(), 8000u);
    size_t index = 0;
    for (const std::string& text : texts) {
        vornXMLDoc lenient, strict;
        ASSERT_TRUE(parse(lenient, text)) << index;
        // The offset is printed so a refused recorded line can be found at once.
        ASSERT_TRUE(parseStrict(strict, text))
            << index << ": " << strict.errorText << " at " << strict.errorOffset;
        ASSERT_EQ(shape(strict), shape(lenient)) << index;
        ++index;
    }
}

// Arrays of scalars, alone and mixed with objects, arrays, spaces and every
// scalar kind: the strict reader builds every field of every node (value kind,
// flags, names) as the lenient one does, and refuses a broken array where and
// why it refuses any other malformed text.
TEST(vornXMLDocStrictJson, ArraysOfScalarsBuildTheGeneralTree) {
    const char* same[] = {
        "[1,2]",
        "[ 1 ,\n\"a\" , null,true ,false, -0.5e3,\"\\u00e9\" ]",
        R"({"atb":[[1.5,20],[1.6,35.25]],"ltp":2,"trd":[[2,5]]})",
        R"({"x":[1,{"a":1},2]})",
        R"({"x":[1,[2,3],4]})",
        R"({"x":[[1,2],[3,[4,5]],6]})",
        R"({"x":["s",[1],[],{}]})",
        R"({"x":[1,2,{}],"y":[[0,1.01,-2]]})",
        R"([[[1],2],3])",
        R"({"anon":[1,2],"b":[[1,2]]})",
    };
    for (const char* json : same) {
        const std::string text(json);
        vornXMLDoc lenient, strict;
        ASSERT_TRUE(parseStrict(strict, text)) << text << ": " << strict.errorText;
        ASSERT_TRUE(parse(lenient, text)) << text;
        // The fuzz support's shape compares the whole node, which is stricter than the local
        // shape().
        EXPECT_EQ(document_fuzz::shape(*strict.root), document_fuzz::shape(*lenient.root)) << text;
    }
    struct Refusal {
        const char* text;
        const char* description;
        int offset;
    } refusals[] = {
        {"[1,2", "JSON text ends early", 4},      {"[1,,2]", "JSON Malformed", 4},
        {"[1,2,]", "JSON Malformed", 6},          {"[1 2]", "JSON Malformed", 4},
        {"[1,tru]", "JSON Malformed", 3},         {"[1,2}", "JSON Malformed", 5},
        {"[1,-]", "JSON Malformed", 4},           {"[\"a\",\"b]", "JSON Malformed", 8},
        {"{\"a\":[1,01]}", "JSON Malformed", 10}, {"[1,2]]", "Text after the JSON value", 6},
    };
    // A broken array gets the same descriptions as any other malformed text, with the offset where
    // reading stopped.
    for (const Refusal& c : refusals) {
        vornXMLDoc doc;
        EXPECT_FALSE(parseStrict(doc, c.text)) << c.text;
        EXPECT_EQ(doc.errorText, c.description) << c.text;
        EXPECT_EQ(doc.errorOffset, c.offset) << c.text;
    }
}

// JSON that the lenient reader refuses and the strict one reads.
TEST(vornXMLDocStrictJson, ReadsJsonTheLenientReaderRefuses) {
    struct Case {
        const char* json;
        const char* shape;
    } cases[] = {
        {R"({"a" : 1, "b" :"x"})", "root\n  a=1\n  b=x\n"},
        {"7", "root=7\n"},
        {R"("s")", "root=s\n"},
        {R"({"x":[{"a":1},2,3]})", "root\n  x[]\n    a=1\n  x[]=2\n  x[]=3\n"},
        {R"({"x":{"#text":"a","#text":"b"}})", "root\n  x=b\n"},
        {R"({"@a":{"b":[1]},"c":2})", "root @a=\n  c=2\n"},
    };
    // Each case shows the strict reader's own rule: spaces before a colon are allowed, a top-level
    // scalar is the root's own value, scalars mixed with objects in one array each become an x[]
    // node, the last of two "#text" members wins, and an "@" member with an object value becomes
    // an empty attribute whose contents are dropped.
    for (const Case& c : cases) {
        vornXMLDoc doc;
        ASSERT_TRUE(parseStrict(doc, c.json)) << c.json << ": " << doc.errorText;
        EXPECT_EQ(shape(doc), c.shape) << c.json;
    }
    vornXMLDoc doc;
    EXPECT_TRUE(parseStrict(doc, "7"));
    double seven = 0;
    // A top-level scalar sits in the root itself, so getValue on the root reads it.
    EXPECT_TRUE(doc.root->getValue(seven));
    EXPECT_EQ(seven, 7);
    // Members past the 256th "@" member of one object are left out.
    std::string many = "{\"x\":{";
    for (int i = 0; i < 300; ++i)
        many += (i ? ",\"@a" : "\"@a") + std::to_string(i) + "\":" + std::to_string(i);
    many += ",\"@name\":\"n\"}}";
    ASSERT_TRUE(parseStrict(doc, many));
    vornXMLNode* x = doc.root->find("x");
    EXPECT_EQ(x->getAttribute("a255", "none"), "255");
    EXPECT_EQ(x->getAttribute("a256", "none"), "none");
    // a0 to a255 are the 256 kept attributes; "@name" comes after them, so it is dropped too and
    // the alias stays empty.
    EXPECT_EQ(x->alias.getLength(), 0);
}

}  // namespace

namespace {

// Documents on different threads share only the not-found node, the shared empty
// name and the per-thread block caches; a document may be handed to another
// thread and destroyed there.
TEST(vornXMLDocThreads, DocumentsOnSeveralThreadsShareNothingMutable) {
    const std::string line =
        R"({"op":"mcm","pt":1,"mc":[{"id":"1.2","rc":[{"atb":[[5.2,139.47]],"id":270592}]}]})";
    // Each worker leaves one document here that outlives its thread, so it is destroyed on another
    // thread.
    std::vector<std::unique_ptr<vornXMLDoc>> handedOver(4);
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // 200 parses per thread give the shared not-found node and the block caches many
            // chances to be touched at once.
            for (int i = 0; i < 200; ++i) {
                vornXMLDoc doc;
                if (!parse(doc, line)) ++failures[t];
                double price = 0;
                if (!doc.root->find("mc/rc/atb/anon")->getValue(price) || price != 5.2) ++failures[t];
                vornXMLNode* missing = doc.root->find("absent");
                // Every document returns the same not-found node; reading it on every thread must
                // give not-found and an empty value.
                if (!missing->notFound() || missing->getValue() != "") ++failures[t];
                vornXMLNodeIterator leaf(missing);
                // An iterator over the not-found node has no members, so first() gives the shared
                // empty name.
                if (leaf.first().getLength() != 0) ++failures[t];
            }
            handedOver[t] = std::make_unique<vornXMLDoc>();
            if (!parse(*handedOver[t], line)) ++failures[t];
        });
    }
    // Each thread counts into its own slot, so no counter is shared, and the slots are read only
    // after join.
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[t], 0);
    // Destroyed on this thread, built on the others.
    std::thread destroyer([&] {
        // Each handed-over document is read once more before being freed on a thread that did not
        // build it.
        for (auto& doc : handedOver) {
            EXPECT_EQ(doc->root->find("op")->getValue(), "mcm");
            doc.reset();
        }
    });
    destroyer.join();
}

// A thread keeps freed storage for its next document, but only a small amount:
// a long-lived thread that once parsed a large reply (an orders list of a busy
// day, a full market image) must not hold it for the rest of the run, while the
// next small document (a stream line) still finds its storage kept.
TEST(vornXMLDocThreads, ALargeDocumentLeavesLittleStorageBehind) {
    std::string orders = R"({"currentOrders":[)";
    // 300 orders of about twenty members each make the large reply; the order id and reference
    // vary so no two orders repeat.
    for (int i = 0; i < 300; ++i) {
        if (i) orders += ",";
        orders += R"({"betId":")" + std::to_string(400000000000 + i) +
                  R"(","marketId":"1.197931750","selectionId":44331354,"handicap":0,)"
                  R"("priceSize":{"price":3.5,"size":2},"bspLiability":0,"side":"BACK",)"
                  R"("status":"EXECUTION_COMPLETE","persistenceType":"LAPSE","orderType":"LIMIT",)"
                  R"("placedDate":"2026-12-13T17:00:00.000Z","averagePriceMatched":0,"sizeMatched":0,)"
                  R"("sizeRemaining":0,"sizeLapsed":0,"sizeCancelled":2,"sizeVoided":0,)"
                  R"("customerOrderRef":"ref)" + std::to_string(i) + R"(","customerStrategyRef":"QLN"})";
    }
    orders += R"(],"moreAvailable":false})";
    const std::string line =
        R"({"op":"mcm","pt":1,"mc":[{"id":"1.2","rc":[{"atb":[[5.2,139.47]],"id":270592}]}]})";
    // The heap is read on the worker itself, because the storage being measured is kept per
    // thread.
    size_t afterSmall = 0, afterLarge = 0, afterBoth = 0;
    bool parsed = true;
    std::thread worker([&] {
        // Each document is destroyed before the heap is read.
        auto parseOnce = [&](const std::string& text) {
            vornXMLDoc doc;
            parsed = parse(doc, text) && parsed;
        };
        parseOnce(line);
        // The baseline comes after one small document, so the storage a stream line needs is
        // already kept and counted in it.
        afterSmall = heap_test::liveHeapBytes();
        parseOnce(orders);
        afterLarge = heap_test::liveHeapBytes();
        // A second large parse, then a small one, checks that what is kept does not grow with
        // repetition and that the small document still finds its storage.
        parseOnce(orders);
        parseOnce(line);
        afterBoth = heap_test::liveHeapBytes();
    });
    worker.join();
    EXPECT_TRUE(parsed);
    // Without a readable heap count the byte checks would mean nothing, so only the parsing is
    // checked.
    if (heap_test::kHeapReadable) {
        // The orders list is about 6,600 nodes (over 700 KB of storage while parsed).
        EXPECT_LT(afterLarge, afterSmall + 200 * 1024);
        EXPECT_LT(afterBoth, afterSmall + 200 * 1024);
    }
}

// What a thread keeps goes back once it has been kept its time: a stream
// thread that parsed a burst (here a few hundred small records) and then reads
// only heartbeats gives the burst's storage back at the next heartbeat past
// that time, while one within it still reuses what is kept.
TEST(vornXMLDocThreads, KeptStorageGoesBackOnceItsTimeHasPassed) {
    if (!heap_test::kHeapReadable) GTEST_SKIP() << "the sanitizer's allocator keeps its own count";
    std::string burst = R"({"op":"ocm","oc":[)";
    for (int i = 0; i < 200; ++i) burst += std::string(i ? "," : "") + R"({"id":")" + std::to_string(i) + R"(","p":3.5})";
    burst += "]}";
    const std::string heartbeat = R"({"op":"mcm","ct":"HEARTBEAT"})";
    // The keeping time is cut to 300 ms so the test can wait past it in 400 ms; it is set back to
    // kThreadStorageMs after the join so later tests see the usual time.
    vornXMLDoc::keepThreadStorageFor(std::chrono::milliseconds(300));
    size_t afterHeartbeat = 0, afterBurst = 0, withinTime = 0, pastTime = 0;
    bool parsed = true;
    std::thread stream([&] {
        auto parseOnce = [&](const std::string& text) {
            vornXMLDoc doc;
            // parse runs before the && so every document is parsed even after an earlier failure.
            parsed = parse(doc, text) && parsed;
        };
        parseOnce(heartbeat);
        afterHeartbeat = heap_test::liveHeapBytes();
        parseOnce(burst);
        afterBurst = heap_test::liveHeapBytes();
        // This heartbeat comes within the 300 ms, so the burst's storage is still kept and the
        // heap stays high.
        parseOnce(heartbeat);
        withinTime = heap_test::liveHeapBytes();
        // The 400 ms sleep passes the 300 ms keeping time, so the next heartbeat is the one that
        // gives the burst's storage back.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        parseOnce(heartbeat);
        pastTime = heap_test::liveHeapBytes();
    });
    stream.join();
    vornXMLDoc::keepThreadStorageFor(std::chrono::milliseconds(vornXMLDoc::kThreadStorageMs));
    EXPECT_TRUE(parsed);
    // If the burst left less than 16 KB kept, the later checks would pass without showing
    // anything, so the test stops here.
    ASSERT_GT(afterBurst, afterHeartbeat + 16 * 1024) << "the burst left nothing kept: the test shows nothing";
    EXPECT_GT(withinTime, afterHeartbeat + 16 * 1024) << "storage went back within its time";
    // 4 KB over the heartbeat's baseline is the allowance for what a single heartbeat leaves kept.
    EXPECT_LT(pastTime, afterHeartbeat + 4 * 1024) << pastTime - afterHeartbeat << " bytes still kept";
}

}  // namespace
