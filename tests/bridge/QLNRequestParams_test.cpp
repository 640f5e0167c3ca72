// The request interface's parameter readers and reply envelope: path segments
// (nothing decoded, empty pieces kept), form fields (split at "&" and "=", each
// part decoded, file elements), the form checks, hostile bodies, and the
// envelope's exact texts, which stay valid JSON whatever they carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "bridge/BridgeSupport.h"
#include "bridge/QLNReplyEnvelope.h"
#include "bridge/QLNSchemeHandler.h"
#include "support/StrictJson.h"

using bridge_test::api;
using client::QLNKeyValue;
using client::QLNSchemeHandler;

namespace {

using Segments = std::vector<std::string>;

// Builds a request addressed to api("x") that carries body, and collects whatever fields
// getPostData reads from it into a fresh vector.
std::vector<QLNKeyValue> formOf(const std::string& body) {
    std::vector<QLNKeyValue> fields;
    QLNSchemeHandler::getPostData(bridge_test::request(api("x"), &body), fields);
    return fields;
}

// Joins each key and value with "|" so that a case compares as a list of strings: a field with an
// empty key shows as "|v", and one with an empty value as "k|".
std::vector<std::string> flat(const std::vector<QLNKeyValue>& fields) {
    std::vector<std::string> out;
    for (const QLNKeyValue& field : fields) out.push_back(field.key + "|" + field.value);
    return out;
}

}  // namespace

// Percent escapes and "+" stay as sent, the query is not cut off, and each slash makes a piece
// even when nothing follows it. So "login/a%2Fb/p+w//" gives five segments, the last two empty,
// and a URL shorter than the API prefix gives one empty segment.
TEST(QLNRequestParams, PathSegmentsAreNotDecodedOrCut) {
    struct Case {
        std::string url;
        Segments segments;
    } cases[] = {
        {api("market/settings/get/1x2345"), {"market", "settings", "get", "1x2345"}},
        {api("menuOpenMarket/1x2345?x=1"), {"menuOpenMarket", "1x2345?x=1"}},
        {api("logout/"), {"logout", ""}},
        {api("login/a%2Fb/p+w//"), {"login", "a%2Fb", "p+w", "", ""}},
        {api(""), {""}},
        {"https://short", {""}},
    };
    for (const Case& c : cases) EXPECT_EQ(QLNSchemeHandler::getParamsFromUrl(c.url), c.segments) << c.url;
}

// For "bets=a%3Db=c" the split at "=" gives bets, a%3Db and c, so the value a%3Db decodes to "a=b"
// and "c" is dropped. Escapes that are not valid, such as "%zz" or a trailing "%4", are kept as
// written.
TEST(QLNRequestParams, FormFieldsSplitThenDecoded) {
    struct Case {
        std::string body;
        std::vector<std::string> fields;
    } cases[] = {
        {"bets=a%3Db=c", {"bets|a=b"}},  // decoded after splitting; a second "=" cuts the value
        {"bets", {"bets|"}},
        {"a=1&b=2+3&c=%41%zz%4", {"a|1", "b|2 3", "c|A%zz%4"}},
        {"x=%00y&%00=v", {"x|", "|v"}},  // a decoded zero byte ends the text
        {"&&", {"|", "|", "|"}},
        {"=v&k=", {"|v", "k|"}},
        {"%26=%3D&name=O%27Brien", {"&|=", "name|O'Brien"}},
    };
    for (const Case& c : cases) EXPECT_EQ(flat(formOf(c.body)), c.fields) << c.body;
}

// A request without a body and a null request both add nothing. Then the elements are read in
// order: the empty byte element and the element with no type add nothing, the byte element is
// split into fields, and the file element becomes a field named "file" whose value is the path.
TEST(QLNRequestParams, ElementsInOrderFilesByNameNothingForEmpty) {
    CefRefPtr<CefRequest> request = CefRequest::Create();
    std::vector<QLNKeyValue> fields;
    QLNSchemeHandler::getPostData(request, fields);  // no body
    QLNSchemeHandler::getPostData(nullptr, fields);
    EXPECT_TRUE(fields.empty());

    CefRefPtr<CefPostData> data = CefPostData::Create();
    CefRefPtr<CefPostDataElement> empty = CefPostDataElement::Create();
    empty->SetToBytes(0, "");
    CefRefPtr<CefPostDataElement> bytes = CefPostDataElement::Create();
    bytes->SetToBytes(7, "a=1&b=2");
    CefRefPtr<CefPostDataElement> file = CefPostDataElement::Create();
    file->SetToFile("/home/u/My File.txt");
    data->AddElement(empty);
    data->AddElement(bytes);
    data->AddElement(CefPostDataElement::Create());
    data->AddElement(file);
    request->SetPostData(data);
    fields.push_back(QLNKeyValue{"kept", "before"});  // appended to, not cleared
    QLNSchemeHandler::getPostData(request, fields);
    EXPECT_EQ(flat(fields),
              (std::vector<std::string>{"kept|before", "a|1", "b|2", "file|/home/u/My File.txt"}));
}

// The fixed seed makes every run test the same bodies. Each body has one field per "&"-separated
// piece: "a&b&" has two "&" and gives three fields, and an empty body gives none.
TEST(QLNRequestParams, HostileBodiesGiveOneFieldPerPiece) {
    std::mt19937 random(20240611);
    // The explicit length of 10 keeps the "\x00" and the three bytes after it, which a constructor
    // reading a C string would stop before.
    const std::string alphabet("%&=+a0F\x00\xff\n", 10);
    for (int round = 0; round < 3000; ++round) {
        std::string body(random() % 300, ' ');
        for (char& c : body) c = alphabet[random() % alphabet.size()];
        const std::vector<QLNKeyValue> fields = formOf(body);
        const size_t pieces = body.empty() ? 0 : std::count(body.begin(), body.end(), '&') + 1;
        ASSERT_EQ(fields.size(), pieces) << round;
        for (const QLNKeyValue& field : fields) {
            EXPECT_EQ(field.key.find('\0'), std::string::npos);
            EXPECT_EQ(field.value.find('\0'), std::string::npos);
        }
    }
}

// Keys match exactly, including case. hasOneField wants exactly one field, and hasFields wants
// exactly two fields in the order named, so the one-field form fails even when both names given
// are its key.
TEST(QLNRequestParams, FormChecksNeedExactKeysCountAndOrder) {
    const std::vector<QLNKeyValue> one = {{"bets", "{}"}};
    const std::vector<QLNKeyValue> two = {{"marketId", "1.2"}, {"settings", "{}"}};
    EXPECT_TRUE(QLNSchemeHandler::hasOneField(one, "bets"));
    EXPECT_FALSE(QLNSchemeHandler::hasOneField(one, "Bets"));
    EXPECT_FALSE(QLNSchemeHandler::hasOneField({}, "bets"));
    EXPECT_FALSE(QLNSchemeHandler::hasOneField({{"bets", ""}, {"x", ""}}, "bets"));
    EXPECT_TRUE(QLNSchemeHandler::hasFields(two, "marketId", "settings"));
    EXPECT_FALSE(QLNSchemeHandler::hasFields(two, "settings", "marketId"));
    EXPECT_FALSE(QLNSchemeHandler::hasFields(one, "bets", "bets"));
}

// json() writes an empty value as null. members() appends raw text after a comma, and
// whitespace-only text adds nothing, not even the comma.
TEST(QLNReplyEnvelope, ExactTexts) {
    EXPECT_EQ(QLNReplyEnvelope::success(), "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    EXPECT_EQ(QLNReplyEnvelope::failure("Menu unavailable."),
              "{ \"respCode\": -1001, \"respMsg\": \"Menu unavailable.\" }");
    const std::string upgrade =
        "Betfair require that you download the latest version of Quillon. Please download and install now "
        "from "
        "www.quillon.app.";
    EXPECT_EQ(QLNReplyEnvelope::forcedUpgrade(), "{ \"respCode\": -1001, \"respMsg\": \"" + upgrade +
                                                     "\", \"forced\": 1, \"upgrade\": \"" + upgrade + "\" }");
    EXPECT_EQ(QLNReplyEnvelope(1).str(), "{ \"respCode\": 1 }");
    EXPECT_EQ(
        QLNReplyEnvelope(0)
            .text("respMsg", "Success")
            .json("messages", "[ { \"a\": 1 } ]")
            .json("orders", "")
            .members(" \"settings\": { } ")
            .members("  ")
            .str(),
        "{ \"respCode\": 0, \"respMsg\": \"Success\", \"messages\": [ { \"a\": 1 } ], \"orders\": null,  "
        "\"settings\": { }  }");
}

TEST(QLNReplyEnvelope, TextsAreEscapedAndMadeWellFormed) {
    const std::string hostile =
        std::string("q\"b\\s/\n\t\x01 \xff\xc3(\xe2\x82 end \xc3\xa9 \xf0\x9f\x98\x80");
    const std::string reply = QLNReplyEnvelope(0).text("ssoid", hostile).str();
    std::string why;
    EXPECT_TRUE(strict_json::isValid(reply, &why)) << why;
    EXPECT_EQ(reply,
              "{ \"respCode\": 0, \"ssoid\": \"q\\\"b\\\\s/\\n\\t\\u0001 "
              "\xef\xbf\xbd\xef\xbf\xbd(\xef\xbf\xbd\xef\xbf\xbd end "
              "\xc3\xa9 \xf0\x9f\x98\x80\" }");
}

// The first row whose path the request begins with wins, so a row listed after
// a row whose path is a prefix of its own could never be reached.
TEST(QLNDispatcherTable, NoRowIsShadowedByAnEarlierOne) {
    const std::vector<std::string> paths = QLNSchemeHandler::operationPaths();
    ASSERT_FALSE(paths.empty());
    for (size_t later = 0; later < paths.size(); ++later) {
        for (size_t earlier = 0; earlier < later; ++earlier) {
            // A compare result of 0 means the later path begins with the earlier one: "ab" listed
            // after "a" would fail here.
            EXPECT_NE(paths[later].compare(0, paths[earlier].size(), paths[earlier]), 0)
                << "\"" << paths[later] << "\" is never reached: \"" << paths[earlier] << "\" comes first";
        }
    }
}
