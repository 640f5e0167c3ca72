/*
 * Tests vornHTTPRequest from its header block and body encoding up to whole exchanges with a
 * scripted fake server, over both a plain and a TLS listener. The offline tests call the header,
 * encoding, MIME and Keep-Alive helpers directly. The fixture tests script replies on the fake,
 * invoke a request, and then check two things: the object's own fields (errorCode, replyFault,
 * outcomeUnknown, response, responseText) and the fake's record of what arrived. Replies scripted
 * for one path are used in the order they were scripted, so each run of script() calls lines up
 * with the invokeRequest() calls that follow it. The later sections cover the at-most-once rule
 * for requests that must not repeat, deadlines, and the shared connection pool driven by a
 * settable clock.
 */
#include "foundation/vornHTTPRequest.h"
#include "support/TerminalCapture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_exchange/FakeExchangeTest.h"
#include "foundation/vornClock.h"
#include "foundation/vornText.h"

namespace {

// Fixture that adds a helper for queueing scripted replies on the shared fake.
class vornHTTPRequestTest : public FakeExchangeTest {
protected:
    // Wraps the path and the caller's members into one JSON object, so members must already be
    // valid, escaped JSON member text. Because an ASSERT inside a void helper returns only from
    // the helper, the calling test goes on after a failed script.
    static void script(const std::string& path, const std::string& members) {
        ASSERT_TRUE(fake->script("{\"path\": \"" + path + "\", " + members + "}"));
    }
};

// Pairs a fake listener name with the URL scheme it needs, so that the loops over
// kRequestTransports run each check once in plain and once over TLS.
struct RequestTransport {
    const char* listener;
    const char* scheme;
};
const RequestTransport kRequestTransports[] = {{"plain", "http://"}, {"tls", "https://"}};

// The form fields of a URL-encoded body, decoded.
std::vector<std::pair<std::string, std::string>> formFields(const std::string& body) {
    // Keeps the fields in body order, so the tests can check both the order and the values.
    std::vector<std::pair<std::string, std::string>> fields;
    // Each '&'-separated piece is one name=value pair; an '&' inside a value must therefore have
    // been percent-encoded to survive.
    for (const std::string& pair : SplitString(body, "&")) {
        // Only the first '=' splits the pair, so any later '=' stays in the value before it is
        // unescaped.
        const size_t equals = pair.find('=');
        // With no '=', substr(0, npos) takes the whole piece as the name and the value is empty.
        fields.emplace_back(CGIUnescape(pair.substr(0, equals)),
                            equals == std::string::npos ? "" : CGIUnescape(pair.substr(equals + 1)));
    }
    return fields;
}

}  // namespace

// ---- header block ---------------------------------------------------------

TEST(vornHTTPRequestHeaders, LinesAreSetInPlaceByWholeName) {
    // On an empty block, addRequestHeader appends one line ended by CRLF.
    vornHTTPRequest request;
    request.addRequestHeader("Accept", "text/xml");
    EXPECT_EQ(request.requestHeaders, "Accept: text/xml\r\n");

    // Assigns the block directly to set up three lines that the in-place replacement must respect.
    request.requestHeaders = "Accept-Charset: UTF-8\r\nAccept: application/json\r\nX-Last: 1\r\n";
    // Accept-Charset shares the prefix "Accept" but is left alone; only the line whose whole name
    // is Accept gets the new value, and it keeps its position between the others.
    request.addRequestHeader("Accept", "text/xml");
    EXPECT_EQ(request.requestHeaders, "Accept-Charset: UTF-8\r\nAccept: text/xml\r\nX-Last: 1\r\n")
        << "a longer name that begins with the same text is another header";
    // The match ignores case, and the replacing line takes the spelling passed in, so "X-Last: 1"
    // becomes "x-last: 2".
    request.addRequestHeader("x-last", "2");
    EXPECT_EQ(request.requestHeaders, "Accept-Charset: UTF-8\r\nAccept: text/xml\r\nx-last: 2\r\n");
}

TEST(vornHTTPRequestHeaders, NamesAndValuesCannotBreakTheBlock) {
    vornHTTPRequest request;
    // The CR and the LF each become a space, which leaves the two spaces seen in the expected
    // line, so the value cannot start a second header.
    request.addRequestHeader("X-Authentication", "token\r\nX-Injected: 1");
    // Names that are empty, contain a space or a colon, or contain CR/LF add nothing at all, so
    // the block ends up with the one valid line only.
    for (const char* badName : {"", "Bad Name", "Bad:Name", "Bad\r\nName"})
        request.addRequestHeader(badName, "v");
    EXPECT_EQ(request.requestHeaders, "X-Authentication: token  X-Injected: 1\r\n");
}

TEST(vornHTTPRequestHeaders, ValueIsEverythingAfterTheFirstColonTrimmed) {
    vornHTTPRequest request;
    // The value for Content-Type is padded with spaces on both sides, so the lookup has to trim
    // them.
    request.requestHeaders =
        "Content-Type:  application/json \r\nAuthorization: Bearer a:b\r\nAccept-Charset: UTF-8\r\n";
    // Two spaces after the colon and one trailing space are all removed.
    EXPECT_EQ(request.getRequestHeader("Content-Type"), "application/json");
    // The lookup matches the name in any case.
    EXPECT_EQ(request.getRequestHeader("content-type"), "application/json");
    // Only the first colon ends the name, so "Bearer a:b" stays whole.
    EXPECT_EQ(request.getRequestHeader("Authorization"), "Bearer a:b");
    // Whole-name matching means the Accept-Charset line is not found for Accept, and the missing
    // header reads as empty.
    EXPECT_EQ(request.getRequestHeader("Accept"), "") << "Accept-Charset is not Accept";
    // The test pins this behaviour: an empty name matches the first line of the block.
    EXPECT_EQ(request.getRequestHeader(""), "application/json") << "an empty name takes the first line";
}

// ---- query strings and bodies -------------------------------------------------

TEST(vornHTTPRequestBody, FormValuesAreEncodedForEveryFormMethod) {
    // The three methods that send form values in a query or body must all encode them the same
    // way.
    const vornHTTPRequest::methodtype methods[] = {vornHTTPRequest::METHOD_GET, vornHTTPRequest::METHOD_POST,
                                                   vornHTTPRequest::METHOD_RAW_POST};
    for (vornHTTPRequest::methodtype method : methods) {
        vornHTTPRequest request;
        request.method = method;
        request.addRequestHeader("Content-Type", "application/x-www-form-urlencoded");
        request.setParameter("username", "a&b");
        // The value carries '=', '%', '&', a space, '<', '>' and a two-byte UTF-8 sequence, so
        // every encoding rule is used at once.
        request.setParameter("password", "p=w%&x y<\xc3\xa9>");
        request.setParameter("username", "a&b2");  // replaced in place
        // Traced: the space becomes '+', '=' becomes %3D, '%' becomes %25, '&' becomes %26, '<'
        // and '>' become %3C and %3E, and each UTF-8 byte is escaped on its own (%C3%A9). The
        // pairs join with '&' in the order they were first set.
        EXPECT_EQ(request.buildQueryString(), "username=a%26b2&password=p%3Dw%25%26x+y%3C%C3%A9%3E")
            << "method " << method;
    }
}

TEST(vornHTTPRequestBody, BodyByMethodAndContentType) {
    vornHTTPRequest request;
    // Both a JSON text and a form parameter are set, so which one is sent depends only on the
    // method and the Content-Type.
    request.setJSONParameter("{\"filter\": {}}");
    request.setParameter("a", "1");
    request.method = vornHTTPRequest::METHOD_POST;
    request.addRequestHeader("Content-Type", "application/json");
    EXPECT_EQ(request.buildQueryString(), "{\"filter\": {}}");
    // Calling addRequestHeader again replaces the earlier Content-Type line rather than adding a
    // second one.
    request.addRequestHeader("Content-Type", "application/json; charset=UTF-8");
    EXPECT_EQ(request.buildQueryString(), "a=1") << "only exactly application/json sends the JSON text";
    // HEAD sends no body, whatever parameters are set.
    request.method = vornHTTPRequest::METHOD_HEAD;
    EXPECT_EQ(request.buildQueryString(), "");
    // The XML method writes each parameter as an element; only that fragment is checked, so the
    // wrapping around it is not pinned down.
    request.method = vornHTTPRequest::METHOD_XML;
    EXPECT_NE(request.buildQueryString().find("<a>1</a>"), std::string::npos) << request.buildQueryString();

    // A request with no parameters and no JSON builds an empty string.
    vornHTTPRequest empty;
    EXPECT_EQ(empty.buildQueryString(), "");
}

TEST(vornHTTPRequestBody, TypedParameters) {
    vornHTTPRequest request;
    request.method = vornHTTPRequest::METHOD_POST;
    // setParameter returns the parameter's node, so a caller can change how that one value is
    // sent.
    vornXMLNode* encoded = request.setParameter("pre", "a%20b");
    ASSERT_NE(encoded, nullptr);
    // A parameter typed ENCODED is sent exactly as given, so "a%20b" is not escaped again. The
    // untyped "c d" next to it still has its space turned into '+'.
    encoded->type = "ENCODED";
    request.setParameter("plain", "c d");
    EXPECT_EQ(request.buildQueryString(), "pre=a%20b&plain=c+d");
}

TEST(vornHTTPRequestBody, URIencodeKeepsOnlyTheSafeCharacters) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"azAZ09_$-.!*'(),", "azAZ09_$-.!*'(),"}, {"a b", "a+b"}, {"/=&%+?#", "%2F%3D%26%25%2B%3F%23"},
        {"\r\n\x01\x7f\xff", "%0D%0A%01%7F%FF"},  {"", ""},
    };
    // Letters, digits and _$-.!*'(), pass through unchanged, and a space becomes '+'. Every other
    // byte, including control bytes, 0x7F and bytes above 0x7F, becomes '%' plus two upper-case
    // hex digits.
    for (const Case& c : cases) EXPECT_EQ(vornHTTPRequest::URIencode(c.in), c.out) << c.in;
    // A null pointer gives an empty string rather than failing.
    EXPECT_EQ(vornHTTPRequest::URIencode(nullptr), "");
}

TEST(vornHTTPRequestBody, MimeTypeByExtension) {
    struct Case {
        const char* name;
        const char* type;
    } cases[] = {
        {"a.png", "image/png"},       {"b.JPG", "image/jpeg"}, {"c.tar.jpeg", "image/jpeg"},
        {"d.mov", "video/quicktime"}, {"png", "image/png"},    {"e.txt", "text/plain"},
        {"f.nosuch", "application/octet-stream"}, {"", "application/octet-stream"}};
    // The type is looked up from the text after the last dot, ignoring case ("b.JPG"), and only
    // the last extension counts ("c.tar.jpeg"). A name with no dot is taken as the extension
    // itself ("png"), and an unknown or empty name falls back to application/octet-stream.
    for (const Case& c : cases) EXPECT_EQ(vornHTTPRequest::mimeTypeFromExtension(c.name), c.type) << c.name;
}

TEST(vornHTTPRequestBody, MultipartBody) {
    // The file's base name becomes the part's filename, and its .png ending gives the part's
    // Content-Type.
    const std::string path = testing::TempDir() + "qln_attachment.png";
    {
        // The inner scope closes the stream, so the bytes are on disk before the request reads the
        // file.
        std::ofstream file(path, std::ios::binary);
        file << "PNGDATA";
    }
    vornHTTPRequest request;
    request.multipart = true;
    request.method = vornHTTPRequest::METHOD_RAW_POST;
    request.setParameter("note", "hi");
    // The value is the path to the file; the attribute set below makes the request read that file
    // and send its contents and base name, while "note" is sent as plain text.
    vornXMLNode* attachment = request.setParameter("file", path);
    ASSERT_NE(attachment, nullptr);
    vornQuickString key("isAttachment"), yes("1");
    attachment->attributes.updateOrAddKeyValuePair(key, yes);
    // Each part is introduced by CRLF, "--" and the boundary, then a Content-Disposition line, a
    // blank line and the content; the attachment part adds a filename and a Content-Type line. The
    // body ends with another boundary line.
    EXPECT_EQ(
        request.buildQueryString(),
        "\r\n--0xhTmLbOuNdArY\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhi"
        "\r\n--0xhTmLbOuNdArY\r\nContent-Disposition: form-data; name=\"file\"; "
        "filename=\"qln_attachment.png\"\r\nContent-Type: image/png\r\n\r\nPNGDATA\r\n--0xhTmLbOuNdArY\r\n");
    // Building the multipart body changes the request's method as a side effect.
    EXPECT_EQ(request.method, vornHTTPRequest::METHOD_POST);
    // Deleting the file means the next call finds the attachment path missing.
    std::remove(path.c_str());

    // A file that cannot be read fails the request instead of sending other content.
    EXPECT_FALSE(request.invokeRequest("http://localhost:1/upload"));
    // Port 1 would also refuse the connection, so ENOENT shows that the missing file stopped the
    // call first.
    EXPECT_EQ(request.errorCode, ENOENT);
}

// ---- exchanges with the fake exchange -------------------------------------------

TEST_F(vornHTTPRequestTest, FormPostArrivesAsItsFieldsIntact) {
    // The password holds '&', '=', '%', a space and '+', each of which would split or change the
    // form fields if it were sent unencoded.
    const std::string password = "pa&ss=w%rd +x";
    for (const RequestTransport& t : kRequestTransports) {
        SCOPED_TRACE(t.listener);
        // Clearing the fake's record for each transport makes requests() count only this loop
        // pass.
        fake->clear();
        vornHTTPRequest request;
        request.clear();
        request.addRequestHeader("Content-Type", "application/x-www-form-urlencoded");
        request.setParameter("username", "user@example.com");
        request.setParameter("password", password);
        // A RAW_POST with a form Content-Type sends the parameters as the URL-encoded body.
        ASSERT_TRUE(
            request.invokeRequest(url(t.listener, t.scheme) + "/api/login", vornHTTPRequest::METHOD_RAW_POST))
            << request.errorDetail;
        const auto requests = fake->requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].target, "/api/login");
        // The announced Content-Length must equal the number of body bytes the fake actually
        // received.
        EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(requests[0].body.size()));
        // Decoding the received body must give back both fields exactly, in the order they were
        // set.
        const auto fields = formFields(requests[0].body);
        ASSERT_EQ(fields.size(), 2u) << requests[0].body;
        EXPECT_EQ(fields[0], std::make_pair(std::string("username"), std::string("user@example.com")));
        EXPECT_EQ(fields[1], std::make_pair(std::string("password"), password));
    }
}

TEST_F(vornHTTPRequestTest, JsonPostCarriesItsLengthInBytes) {
    // The é is two bytes, so the text is 16 characters but 17 bytes, and json.size() is 17.
    const std::string json = "{\"name\": \"caf\xc3\xa9\"}";
    vornHTTPRequest request;
    request.addRequestHeader("Content-Type", "application/json");
    request.setJSONParameter(json);
    ASSERT_TRUE(request.invokeRequest(url("tls", "https://") + "/rest/x/", vornHTTPRequest::METHOD_POST));
    const auto requests = fake->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, json);
    // Content-Length counts bytes, so the expected value is 17, not 16.
    EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(json.size()));
    // The expected Host header is the bare host name, with no port.
    EXPECT_EQ(requests[0].header("Host"), "localhost");
}

TEST_F(vornHTTPRequestTest, UrlIsSplitIntoEndpointAndPath) {
    vornHTTPRequest request;
    // A query already in the URL is sent as part of the request target.
    ASSERT_TRUE(request.invokeRequest(url("tls", "https://") + "/api/x?y=1", vornHTTPRequest::METHOD_GET));
    // A URL with no path is sent with "/" as its target.
    ASSERT_TRUE(request.invokeRequest(url("tls", "https://"), vornHTTPRequest::METHOD_GET));
    // On a GET, parameters are sent as a query instead of a body; "1 2" is encoded as "1+2".
    request.setParameter("a", "1 2");
    ASSERT_TRUE(request.invokeRequest(url("plain", "http://") + "/q", vornHTTPRequest::METHOD_GET));
    // request.url is updated to the full address that was sent, including the added query.
    EXPECT_EQ(request.url, url("plain", "http://") + "/q?a=1+2");
    // When the URL already has a query, the parameters are joined to it with '&', so the target
    // keeps a single '?'.
    ASSERT_TRUE(request.invokeRequest(url("plain", "http://") + "/q?b=2", vornHTTPRequest::METHOD_GET));
    EXPECT_EQ(request.url, url("plain", "http://") + "/q?b=2&a=1+2");
    const auto requests = fake->requests();
    // Four calls on one object give four requests, recorded in the order they were sent.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].target, "/api/x?y=1");
    EXPECT_EQ(requests[1].target, "/");
    EXPECT_EQ(requests[2].target, "/q?a=1+2");
    EXPECT_EQ(requests[3].target, "/q?b=2&a=1+2") << "one \"?\" only";
}

TEST_F(vornHTTPRequestTest, GetLineHidesQueryValues) {
    vornHTTPRequest request;
    // A parameter value that must not appear in the printed line.
    request.setParameter("session", "SECRET-TOKEN");
    // Captures stdout so the printed request line can be searched.
    testing::internal::CaptureStdout();
    request.invokeRequest(url("plain", "http://") + "/menu?key=OTHER-SECRET", vornHTTPRequest::METHOD_GET);
    const std::string printed = testing::internal::GetCapturedStdout();
    // Neither the value from the URL's query nor the value from the parameter may be printed.
    EXPECT_EQ(printed.find("SECRET"), std::string::npos) << printed;
    // Each query value is printed as "***" with its name kept, URL values first and then
    // parameters, so both values are hidden.
    EXPECT_NE(printed.find(url("plain", "http://") + "/menu?key=***&session=***\n"), std::string::npos)
        << printed;
}

// At the info level (--verbose) each request is one line: the method and the
// address without its query, then the status, size and time, or the failure.
TEST_F(vornHTTPRequestTest, EachRequestIsOneInfoLine) {
    // Separate objects keep each call's status, response text and error detail readable for
    // building the expected lines.
    vornHTTPRequest answered;
    vornHTTPRequest refused;
    // Captures everything logged at the info level and above while the object is alive.
    TerminalCapture terminal(vornLog::Level::kInfo);
    ASSERT_TRUE(answered.invokeRequest(url("tls", "https://") + "/api/x?key=SECRET", vornHTTPRequest::METHOD_GET));
    // Nothing listens on port 1 of the loopback address, so the POST fails at connect.
    EXPECT_FALSE(refused.invokeRequest("http://127.0.0.1:1/api/y", vornHTTPRequest::METHOD_POST));
    const std::string shown = terminal.text();
    // The info line drops the query, so the key's value never appears.
    EXPECT_EQ(shown.find("SECRET"), std::string::npos) << shown;
    // The time varies from run to run, so only the text up to " bytes in " is matched.
    const std::string first = "GET " + url("tls", "https://") + "/api/x: HTTP " +
                              std::to_string(answered.socket.httpStatus) + ", " +
                              std::to_string(answered.responseText.size()) + " bytes in ";
    EXPECT_NE(shown.find(first), std::string::npos) << shown;
    // The failure line follows straight after the first line's " ms" and reports the time spent
    // before it failed.
    EXPECT_NE(shown.find(" ms\nPOST http://127.0.0.1:1/api/y: failed after "), std::string::npos) << shown;
    // The failure line ends with the object's errorDetail.
    EXPECT_NE(shown.find(" ms: " + refused.errorDetail + "\n"), std::string::npos) << shown;
    EXPECT_NE(refused.errorDetail.find("Connection refused"), std::string::npos) << refused.errorDetail;
}

// The size on the info line is the body as it arrived (for gzip the compressed
// bytes, the exchange's usual encoding), with the inflated size beside it: a
// gzip reply is never shown as 0 bytes, whatever its framing or content.
TEST_F(vornHTTPRequestTest, InfoLineCountsTheBodyAsReceived) {
    // The JSON member scripts a body of {"text": "..."} holding 5000 'a' characters.
    const std::string json = "\"json\": {\"text\": \"" + std::string(5000, 'a') + "\"}";
    // Worked value: {"text": ""} is 12 characters, plus 5000 gives 5012, which is the inflated
    // size the line must show.
    const std::string inflated = std::to_string(std::string("{\"text\": \"\"}").size() + 5000);
    // Four replies for four calls in order: 300 plain bytes, gzipped JSON, the same JSON gzipped
    // with chunked framing, and 4000 gzipped 'w' characters.
    script("/sized", "\"body\": \"" + std::string(300, 'x') + "\"");
    script("/sized", json + ", \"gzip\": true");
    script("/sized", json + ", \"gzip\": true, \"framing\": \"chunked\", \"chunks\": [7, 11]");
    script("/sized", "\"body\": \"" + std::string(4000, 'w') + "\", \"gzip\": true");

    vornHTTPRequest request;
    // Without this flag responseHeaderMap is not filled, and the compressed Content-Length below
    // could not be read.
    request.captureResponseHeaders = true;
    TerminalCapture terminal(vornLog::Level::kInfo);
    const std::string target = url("tls", "https://") + "/sized";
    ASSERT_TRUE(request.invokeRequest(target, vornHTTPRequest::METHOD_GET)) << request.errorDetail;
    ASSERT_TRUE(request.invokeRequest(target, vornHTTPRequest::METHOD_GET)) << request.errorDetail;
    // The compressed size as the server announced it; the same bytes come chunked next.
    const std::string compressed = Trim(request.responseHeaderMap["Content-Length"], true);
    ASSERT_FALSE(compressed.empty());
    // The reply must really be compressed, so the byte count on the line can differ from the
    // inflated count.
    EXPECT_LT(std::stoi(compressed), 200) << "5000 repeated bytes compress well";
    ASSERT_TRUE(request.invokeRequest(target, vornHTTPRequest::METHOD_GET)) << request.errorDetail;
    ASSERT_TRUE(request.invokeRequest(target, vornHTTPRequest::METHOD_GET)) << request.errorDetail;
    // This is the Content-Length of the fourth reply, the gzipped 4000 'w' characters.
    const std::string wordsCompressed = Trim(request.responseHeaderMap["Content-Length"], true);

    // Each request's line up to its time.
    std::vector<std::string> lines;
    // Keeps only the request lines and cuts each at its last " in ", so the changing time is
    // dropped before comparing.
    for (const std::string& shown : SplitString(terminal.text(), "\n")) {
        if (shown.compare(0, 4, "GET ") == 0) lines.push_back(shown.substr(0, shown.rfind(" in ")));
    }
    const std::string head = "GET " + target + ": HTTP 200, ";
    const std::string gzipJson = head + compressed + " bytes (gzip, " + inflated + " inflated)";
    // The chunked third reply carries the same compressed bytes as the second, so both lines must
    // show the same count and the same inflated size.
    EXPECT_EQ(lines, (std::vector<std::string>{head + "300 bytes", gzipJson, gzipJson,
                                                head + wordsCompressed + " bytes (gzip, 4000 inflated)"}));
}

TEST_F(vornHTTPRequestTest, ReplyIsParsedByItsFirstByte) {
    // A JSON body sent with status 400.
    script("/r", "\"body\": \"{\\\"marketId\\\": \\\"1.23\\\", \\\"total\\\": 5}\", \"status\": 400");
    script("/r", "\"body\": \"<reply><code>7</code></reply>\"");
    // A gzipped JSON array; the next two replies are plain words, one gzipped and one not.
    script("/r", "\"body\": \"[1, 2]\", \"gzip\": true");
    script("/r", "\"body\": \"plain words\", \"gzip\": true");
    script("/r", "\"body\": \"plain words\"");

    vornHTTPRequest request;
    const std::string target = url("tls", "https://") + "/r";
    // A reply with an error status still counts as a successful exchange, so the call returns
    // true.
    ASSERT_TRUE(request.invokeRequest(target, vornHTTPRequest::METHOD_GET)) << "a 400 reply is an exchange";
    EXPECT_EQ(request.socket.httpStatus, 400);
    ASSERT_NE(request.response.root, nullptr);
    // The JSON body is parsed into request.response whatever the status.
    EXPECT_EQ(request.response.root->find("marketId")->getValue(), "1.23");

    ASSERT_TRUE(request.invokeRequest(target, vornHTTPRequest::METHOD_GET));
    ASSERT_NE(request.response.root, nullptr);
    EXPECT_EQ(request.response.root->find("code")->getValue(), "7");

    // A document passed by the caller receives the parse in place of request.response.
    vornXMLDoc own;
    ASSERT_TRUE(request.invokeRequest(target, vornHTTPRequest::METHOD_GET, &own));
    ASSERT_NE(own.root, nullptr);
    int count = 0;
    // The inflated array [1, 2] yields two nodes.
    for (vornXMLNodeIterator it(own.root); it.cell; it++) ++count;
    EXPECT_EQ(count, 2);
    // A body that was parsed into a document leaves responseText empty.
    EXPECT_EQ(request.responseText, "");
    EXPECT_EQ(request.socket.inflatedData, nullptr) << "the inflated array is freed once parsed";
    EXPECT_EQ(request.socket.inflatedLength, 0u);

    // Once inflated, a gzipped body that is neither XML nor JSON is kept as text in responseText.
    ASSERT_TRUE(request.invokeRequest(target, vornHTTPRequest::METHOD_GET, &own));
    EXPECT_EQ(request.responseText, "plain words");
    ASSERT_TRUE(request.invokeRequest(target, vornHTTPRequest::METHOD_GET, &own));
    EXPECT_EQ(request.responseText, "plain words");
    // The caller's document still holds the array parsed from the earlier call.
    EXPECT_NE(own.root, nullptr) << "a reply that is neither XML nor JSON leaves the document alone";
    EXPECT_EQ(request.errorCode, 0);
}

// A complete reply is judged by its status and, for a JSON call, by its body: a
// front end's HTML page is never taken for a document, whatever its status.
TEST_F(vornHTTPRequestTest, ReplyFaultJudgesStatusAndBody) {
    struct Case {
        const char* members;
        const char* fault;
        bool document;  // a JSON document was parsed (a refusal stays readable)
    };
    // The cases show that any status outside 2xx is a fault, even one whose body is JSON (400 and
    // 302). A 2xx reply is a fault only when its body is not JSON, and that includes an empty
    // body.
    const Case cases[] = {
        {"\"status\": 503, \"content_type\": \"text/html\", \"body\": \"<html><body>busy</body></html>\"",
         "HTTP 503", false},
        {"\"status\": 200, \"content_type\": \"text/html\", \"body\": \"<html><body>hi</body></html>\"",
         "HTTP 200: the reply is not JSON", false},
        {"\"status\": 200, \"body\": \"<html>\", \"gzip\": true", "HTTP 200: the reply is not JSON", false},
        {"\"status\": 200, \"body\": \"plain words\"", "HTTP 200: the reply is not JSON", false},
        {"\"status\": 200, \"body\": \"\"", "HTTP 200: the reply is not JSON", false},
        {"\"status\": 400, \"json\": {\"detail\": {\"APINGException\": {\"errorCode\": \"X\"}}}", "HTTP 400",
         true},
        {"\"status\": 302, \"json\": {}", "HTTP 302", true},
        {"\"status\": 200, \"json\": {\"a\": 1}", "", true},
        {"\"status\": 204, \"json\": []", "", true},
        {"\"status\": 200, \"json\": {\"a\": 1}, \"gzip\": true", "", true},
    };
    vornHTTPRequest request;
    // With expectJSON set, the body decides the fault for a 2xx reply and decides whether any
    // document is kept.
    request.expectJSON = true;
    const std::string target = url("tls", "https://") + "/j";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        script("/j", c.members);
        // Seeds a document before each call, so each case shows whether the reply replaced it or
        // cleared it.
        request.response.parseJSONFromCString("{\"left\": 1}", 0);  // an earlier call's document
        // Every case here is a completed exchange, so the call returns true even when replyFault
        // is set.
        ASSERT_TRUE(request.invokeRequest(target, vornHTTPRequest::METHOD_GET)) << "the transport worked";
        EXPECT_EQ(request.replyFault, c.fault);
        // A JSON body, parsed whatever its status, leaves a document; an HTML, plain or empty body
        // leaves none, so the seeded document is cleared.
        EXPECT_EQ(request.response.root != nullptr, c.document);
        EXPECT_EQ(request.errorCode, 0);
    }

    // Without expectJSON an XML body is still a document, and only the status judges it.
    vornHTTPRequest plain;
    // Without expectJSON, an XML body sent with status 503 is parsed, and the fault comes from the
    // status alone.
    script("/j", "\"status\": 503, \"body\": \"<reply>busy</reply>\"");
    ASSERT_TRUE(plain.invokeRequest(target, vornHTTPRequest::METHOD_GET));
    EXPECT_EQ(plain.replyFault, "HTTP 503");
    ASSERT_NE(plain.response.root, nullptr);
    script("/j", "\"body\": \"<reply>fine</reply>\"");
    ASSERT_TRUE(plain.invokeRequest(target, vornHTTPRequest::METHOD_GET));
    EXPECT_EQ(plain.replyFault, "");

    // A transport failure is not a reply fault.
    script("/j", "\"action\": \"drop\", \"times\": 2");
    // Both attempts are dropped, so the call fails at the transport level.
    EXPECT_FALSE(request.invokeRequest(target, vornHTTPRequest::METHOD_GET));
    // A failed transport leaves replyFault empty and sets errorCode instead, so callers can tell
    // the two kinds of failure apart.
    EXPECT_EQ(request.replyFault, "");
    EXPECT_NE(request.errorCode, 0);
}

TEST_F(vornHTTPRequestTest, OneRetryOverAFreshConnection) {
    for (const RequestTransport& t : kRequestTransports) {
        SCOPED_TRACE(t.listener);
        fake->clear();
        // Only the first attempt is dropped, so the single retry receives the second scripted
        // reply.
        script("/p", "\"action\": \"drop\"");
        script("/p", "\"body\": \"{\\\"status\\\": \\\"SUCCESS\\\"}\"");
        vornHTTPRequest request;
        request.addRequestHeader("Content-Type", "application/json");
        request.setJSONParameter("{}");
        // The call succeeds because the retry recovers from the first attempt's failure.
        ASSERT_TRUE(request.invokeRequest(url(t.listener, t.scheme) + "/p", vornHTTPRequest::METHOD_POST))
            << request.errorDetail;
        EXPECT_EQ(request.errorCode, 0);
        EXPECT_EQ(request.response.root->find("status")->getValue(), "SUCCESS");
        const auto requests = fake->requests();
        ASSERT_EQ(requests.size(), 2u);
        // The retry goes out on a new connection, not on the one that was dropped.
        EXPECT_NE(requests[0].connection, requests[1].connection);
        EXPECT_EQ(requests[1].body, "{}");
        // The retried request carries exactly one Content-Length line, so the retry does not add a
        // second one to the header block.
        EXPECT_EQ(requests[1].headerCount("Content-Length"), 1);
    }
}

TEST_F(vornHTTPRequestTest, TransportFailuresAreReportedAfterTheRetry) {
    // Opens an extra listener of kind tls-rogue; the "unknown CA" case below expects EPROTO from
    // it.
    ASSERT_GT(fake->listen("rogue", "tls-rogue"), 0);
    struct Case {
        const char* name;
        std::string url;
        std::string script;  // for both attempts
        int error;
        const char* detailPart;
    } cases[] = {
        {"cut short", url("plain", "http://") + "/f",
         "\"body\": \"{}\", \"content_length\": 50, \"times\": 2", ECONNRESET, "of 50 bytes"},
        {"no last chunk over TLS", url("tls", "https://") + "/f",
         "\"body\": \"{}\", \"framing\": \"chunked\", \"no_last_chunk\": true, \"times\": 2", ECONNRESET,
         "last chunk"},
        {"bad gzip", url("tls", "https://") + "/f",
         "\"body\": \"" + std::string(500, 'g') + "\", \"gzip\": true, \"corrupt_gzip\": true, \"times\": 2",
         EBADMSG, "not valid"},
        {"silent", url("plain", "http://") + "/f", "\"action\": \"silent\", \"times\": 2", ETIMEDOUT,
         "time-out"},
        {"unknown CA", url("rogue", "https://") + "/f", "", EPROTO, "was refused"},
        {"nothing listening", "http://localhost:1/f", "", ECONNREFUSED, "Could not connect"},
    };
    // Each case runs on a fresh object and a cleared fake, so the counts and errors from one case
    // cannot leak into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake->clear();
        // Cases without a script fail before any scripted path is reached.
        if (!c.script.empty()) script("/f", c.script);
        vornHTTPRequest request;
        // Only the silent case needs a short time-out; the others get 10 s, so a slow machine does
        // not turn them into time-outs.
        request.socket.setTimeoutMillis(c.error == ETIMEDOUT ? 100 : 10000);
        // Seeds request.response so the case can show that a failure clears it.
        request.response.parseJSONFromCString("{\"old\": 1}", 0);
        vornXMLDoc own;
        own.parseJSONFromCString("{\"kept\": 1}", 0);
        EXPECT_FALSE(request.invokeRequest(c.url, vornHTTPRequest::METHOD_GET, &own));
        // Every transport failure here gives the same errorMessage; the detail and the code tell
        // the cases apart.
        EXPECT_EQ(request.errorMessage, "Network error");
        EXPECT_EQ(request.errorCode, c.error) << request.errorDetail;
        EXPECT_NE(request.errorDetail.find(c.detailPart), std::string::npos) << request.errorDetail;
        EXPECT_EQ(request.response.root, nullptr) << "the object's own reply is cleared";
        ASSERT_NE(own.root, nullptr) << "the caller's document is left as it was";
        EXPECT_EQ(own.root->find("kept")->getValue(), "1");
        if (!c.script.empty()) {
            // Waits up to 5000 ms for the second request to arrive before the count is checked.
            fake->waitForRequests(2, 5000);  // a silent fake may read them after the client gave up
            EXPECT_EQ(fake->requests().size(), 2u) << "exactly one retry";
        }
    }
}

TEST_F(vornHTTPRequestTest, ClearKeepsTheConnection) {
    vornHTTPRequest request;
    // An unscripted /health answers "ok".
    ASSERT_TRUE(request.invokeRequest(url("tls", "https://") + "/health", vornHTTPRequest::METHOD_GET));
    EXPECT_EQ(request.responseText, "ok");
    // clear() empties the reply fields of the object.
    request.clear();
    EXPECT_EQ(request.responseText, "");
    ASSERT_TRUE(request.invokeRequest(url("tls", "https://") + "/health", vornHTTPRequest::METHOD_GET));
    const auto requests = fake->requests();
    ASSERT_EQ(requests.size(), 2u);
    // Both requests share one connection, so clear() leaves the socket open.
    EXPECT_EQ(requests[0].connection, requests[1].connection);
}

TEST_F(vornHTTPRequestTest, CapturedCookiesFeedTheNextForm) {
    // Scripts a Set-Cookie header with a Path attribute and a header whose value itself contains
    // colons.
    script("/c",
           "\"body\": \"ok\", \"headers\": [[\"Set-Cookie\", \"csrftoken=abc123; Path=/\"], "
           "[\"X-Time\", \"10:20:30\"]]");
    vornHTTPRequest request;
    // Needed so that responseHeaderMap is filled.
    request.captureResponseHeaders = true;
    ASSERT_TRUE(request.invokeRequest(url("plain", "http://") + "/c", vornHTTPRequest::METHOD_GET));
    // The stored value keeps the space after the colon, and the value that contains colons is kept
    // whole.
    EXPECT_EQ(request.responseHeaderMap["Set-Cookie"], " csrftoken=abc123; Path=/");
    EXPECT_EQ(request.responseHeaderMap["X-Time"], " 10:20:30");
    // gCookieMutex guards the process-wide cookie map that the requests share, so even a test read
    // takes the lock.
    gCookieMutex.lock();
    const std::string stored = gUrlCookies["localhost"];
    gCookieMutex.unlock();
    // Only the name=value pair is stored for the host, followed by "; "; the Path attribute is
    // dropped.
    EXPECT_EQ(stored, "csrftoken=abc123; ");

    // The token becomes a form field from the request after the one that saw it.
    request.method = vornHTTPRequest::METHOD_POST;
    // With no method given, invokeRequest uses request.method, here POST.
    ASSERT_TRUE(request.invokeRequest(url("plain", "http://") + "/health"));
    ASSERT_TRUE(request.invokeRequest(url("plain", "http://") + "/health"));
    const auto requests = fake->requests();
    ASSERT_EQ(requests.size(), 3u);
    // Of the three requests, the third sends the stored cookie's value as the form field
    // csrfmiddlewaretoken.
    EXPECT_EQ(requests[2].body, "csrfmiddlewaretoken=abc123");
    gCookieMutex.lock();
    // Empties the shared map so later tests against localhost send no cookie.
    gUrlCookies.clear();
    gCookieMutex.unlock();
}

// Requests on several threads, each with its own object, share only the TLS
// library, the trust store, the configuration and the cookie map.
class vornHTTPRequestThreads : public FakeExchangeTest {};

TEST_F(vornHTTPRequestThreads, ParallelRequestsOnOwnObjects) {
    constexpr int kThreads = 4;
    constexpr int kEach = 5;
    std::vector<std::thread> threads;
    std::vector<int> successes(kThreads, 0);
    // Every thread makes its own request objects, so the threads share only the state that the
    // objects keep in common.
    for (int i = 0; i < kThreads; ++i) {
        // i is copied into each thread; each thread writes only its own slot of successes, so the
        // vector needs no lock.
        threads.emplace_back([i, &successes] {
            for (int n = 0; n < kEach; ++n) {
                vornHTTPRequest request;
                request.clear();
                request.addRequestHeader("Content-Type", "application/x-www-form-urlencoded");
                request.setParameter("thread", std::to_string(i));
                // The /echo reply is checked against the thread's own form body, which would show
                // any crossing of replies between threads.
                if (request.invokeRequest(fake->url("tls", "https://") + "/echo",
                                          vornHTTPRequest::METHOD_POST) &&
                    request.responseText == "thread=" + std::to_string(i)) {
                    ++successes[i];
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(successes[i], kEach) << "thread " << i;
    // All 20 requests (4 threads times 5) reach the fake.
    EXPECT_EQ(fake->requests().size(), size_t(kThreads * kEach));
}

// ---- requests that must reach the server at most once ---------------------------

// The fake's counts of accepted connections and TLS handshakes on a listener.
struct ConnectionCounts {
    // Zero is kept when the fake's reply has no document.
    int accepted = 0;
    int handshakes = 0;
    int idle = 0;
};
// Asks the fake for its counts over a plain connection; that connection is counted under "plain",
// so callers read other listeners only.
ConnectionCounts connectionCounts(FakeExchange& fake, const std::string& listener) {
    vornHTTPRequest request;
    EXPECT_TRUE(request.invokeRequest(fake.url("plain", "http://") + "/_fake/connections",
                                      vornHTTPRequest::METHOD_GET));
    ConnectionCounts counts;
    // A failed parse leaves every count at zero.
    if (!request.response.root) return counts;
    // Each count sits under a path made of the counter's name and the listener name.
    request.response.root->find(("accepted/" + listener).c_str())->getValue(counts.accepted);
    request.response.root->find(("handshakes/" + listener).c_str())->getValue(counts.handshakes);
    request.response.root->find(("idle/" + listener).c_str())->getValue(counts.idle);
    return counts;
}

TEST_F(vornHTTPRequestTest, WrittenRequestThatMustNotRepeatIsNeverSentAgain) {
    struct Case {
        const char* name;
        const char* script;  // offered for two attempts
        int error;
        // Drop and reset close the connection before any byte of the reply; silent sends nothing,
        // and cut short sends part of a reply.
        bool closedBeforeReply;  // closed by the server before any reply byte
    } cases[] = {
        {"silent", "\"action\": \"silent\", \"times\": 2", ETIMEDOUT, false},
        {"dropped", "\"action\": \"drop\", \"times\": 2", ECONNRESET, true},
        {"reset", "\"action\": \"reset\", \"times\": 2", ECONNRESET, true},
        {"cut short", "\"body\": \"{}\", \"content_length\": 50, \"times\": 2", ECONNRESET, false},
    };
    for (const RequestTransport& t : kRequestTransports) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(t.listener) + " " + c.name);
            fake->clear();
            script("/o", c.script);
            vornHTTPRequest request;
            // Marks the request as one that must not be repeated, as an order placement would be.
            request.repeatable = false;
            // The silent case waits 500 ms at most; the others have time to finish.
            request.socket.setTimeoutMillis(c.error == ETIMEDOUT ? 500 : 10000);
            request.addRequestHeader("Content-Type", "application/json");
            request.setJSONParameter("{\"order\": 1}");
            EXPECT_FALSE(
                request.invokeRequest(url(t.listener, t.scheme) + "/o", vornHTTPRequest::METHOD_POST));
            // Each fault maps to its own errno value, as in the case table.
            EXPECT_EQ(request.errorCode, c.error) << request.errorDetail;
            // The request was written before it failed, so whether the server acted on it is
            // unknown.
            EXPECT_TRUE(request.outcomeUnknown);
            // closedBeforeReply separates a close with no reply bytes at all from a time-out or a
            // partly received reply.
            EXPECT_EQ(request.closedBeforeReply, c.closedBeforeReply);
            // The fake may read what was written after the client gave up on it.
            fake->waitForRequests(1, 5000);
            // The non-repeatable request is never retried, whatever the fault was.
            EXPECT_EQ(fake->requests().size(), 1u) << "sent once, whatever became of it";

            // A repeatable request with the same fault is tried twice, and its outcome is no question.
            fake->clear();
            script("/o", c.script);
            // A GET is repeatable by default.
            vornHTTPRequest read;
            read.socket.setTimeoutMillis(c.error == ETIMEDOUT ? 500 : 10000);
            EXPECT_FALSE(read.invokeRequest(url(t.listener, t.scheme) + "/o", vornHTTPRequest::METHOD_GET));
            // A repeatable request is never reported with an unknown outcome, even when it was
            // written.
            EXPECT_FALSE(read.outcomeUnknown);
            fake->waitForRequests(2, 5000);
            // Both scripted attempts are used: one retry was made.
            EXPECT_EQ(fake->requests().size(), 2u);
        }
    }
}

TEST_F(vornHTTPRequestTest, RequestThatNeverLeftMayBeSentAgain) {
    ASSERT_GT(fake->listen("rogue-once", "tls-rogue"), 0);
    // The listener's accepted count before this call, so only the new connections are counted.
    const int before = connectionCounts(*fake, "rogue-once").accepted;
    vornHTTPRequest request;
    request.repeatable = false;
    request.addRequestHeader("Content-Type", "application/json");
    request.setJSONParameter("{}");
    // The POST fails during the TLS handshake on the rogue-once listener.
    EXPECT_FALSE(request.invokeRequest(url("rogue-once", "https://") + "/o", vornHTTPRequest::METHOD_POST));
    EXPECT_EQ(request.errorCode, EPROTO) << request.errorDetail;
    EXPECT_FALSE(request.outcomeUnknown) << "the handshake failed: nothing was written";
    // Two more accepted connections: because nothing was written, the retry is allowed even though
    // repeatable is false.
    EXPECT_EQ(connectionCounts(*fake, "rogue-once").accepted, before + 2)
        << "tried again on a fresh connection";
    // The handshake never completed, so no request from the rogue listener was recorded.
    for (const FakeRequest& each : fake->requests()) EXPECT_NE(each.listener, "rogue-once");
}

TEST_F(vornHTTPRequestTest, TheTimeOutBoundsTheWholeReplyNotEachRead) {
    // A reply that trickles in, one byte every 40 ms for about two seconds: every
    // read gets data, but the exchange as a whole outlasts its time-out.
    script("/slow", "\"body\": \"" + std::string(40, 'x') + "\", \"split_every\": 1, \"pause_ms\": 40");
    vornHTTPRequest request;
    request.repeatable = false;
    // Each byte arrives within 40 ms, well inside 300 ms, so only a limit on the whole reply can
    // end the wait.
    request.socket.setTimeoutMillis(300);
    EXPECT_FALSE(request.invokeRequest(url("plain", "http://") + "/slow", vornHTTPRequest::METHOD_GET));
    EXPECT_EQ(request.errorCode, ETIMEDOUT) << request.errorDetail;
    // Part of the exchange was completed before the time-out, so the outcome of this
    // non-repeatable GET is unknown.
    EXPECT_TRUE(request.outcomeUnknown);
    // The request reached the fake exactly once.
    EXPECT_EQ(fake->waitForRequests(1, 5000), 1);
}

// A deadline bounds the call as a whole: a server that never answers holds it
// only until then (not for the socket's own time-out, nor again for a retry),
// and a call whose deadline has passed sends nothing.
TEST_F(vornHTTPRequestTest, ADeadlineBoundsTheCallRetryIncluded) {
    // A silent reply for every request on the path, the retry included.
    script("/hang", "\"action\": \"silent\", \"times\": -1");
    vornHTTPRequest request;
    // The socket's time-out is far longer than the 300 ms deadline, so a quick failure shows that
    // the deadline governed the call.
    request.socket.setTimeoutMillis(10000);
    const auto start = std::chrono::steady_clock::now();
    request.deadline = start + std::chrono::milliseconds(300);
    EXPECT_FALSE(request.invokeRequest(url("plain", "http://") + "/hang", vornHTTPRequest::METHOD_GET));
    const auto took = std::chrono::steady_clock::now() - start;
    // The 3000 ms bound is loose so that a loaded machine does not fail the test, yet it stays
    // well under the 10 s time-out.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 3000);
    EXPECT_EQ(request.errorCode, ETIMEDOUT) << request.errorDetail;
    // The deadline limits this one call without changing the socket's own setting.
    EXPECT_EQ(request.socket.getTimeoutMillis(), 10000) << "the socket keeps its own time-out";
    // The fake records the first request in its own time (slow on a loaded machine); then no
    // second may follow.
    EXPECT_EQ(fake->waitForRequests(1, 5000), 1);
    EXPECT_EQ(fake->waitForRequests(2, 600), 1) << "no retry after the deadline";

    fake->clear();
    // A deadline of "now" has already passed by the time the call starts.
    request.deadline = std::chrono::steady_clock::now();
    EXPECT_FALSE(request.invokeRequest(url("plain", "http://") + "/hang", vornHTTPRequest::METHOD_GET));
    EXPECT_EQ(request.errorCode, ETIMEDOUT);
    // A call whose deadline has passed sends no request.
    EXPECT_EQ(fake->waitForRequests(1, 300), 0) << "nothing sent";
}

// ---- the connection pool ---------------------------------------------------------

TEST_F(vornHTTPRequestTest, PooledRequestsShareOneConnection) {
    // A shared_ptr, so the pool outlives each request object that borrows it.
    auto pool = std::make_shared<vornConnectionPool>();
    for (int i = 0; i < 5; ++i) {
        vornHTTPRequest request;  // each call its own object, as the exchange client does
        request.connectionPool = pool;
        ASSERT_TRUE(request.invokeRequest(url("tls", "https://") + "/health", vornHTTPRequest::METHOD_GET));
        EXPECT_EQ(request.responseText, "ok");
        // After each call the socket is handed back to the pool, so the object no longer holds the
        // descriptor.
        EXPECT_EQ(request.socket.getFd(), -1) << "the connection went back to the pool";
    }
    const auto requests = fake->requests();
    ASSERT_EQ(requests.size(), 5u);
    for (const FakeRequest& each : requests) EXPECT_EQ(each.connection, requests[0].connection);
    // The first of five calls opens the connection and the other four reuse it: 4.
    EXPECT_EQ(pool->reuseCount(), 4u);
    // The connection is kept idle in the pool after the last call.
    EXPECT_EQ(pool->idleCount(), 1u);

    // A reply that closes its connection leaves nothing to keep.
    script("/health", "\"body\": \"bye\", \"keep_alive\": false");
    {
        // The reply sent with keep_alive false closes its connection, so nothing goes back to the
        // pool.
        vornHTTPRequest request;
        request.connectionPool = pool;
        ASSERT_TRUE(request.invokeRequest(url("tls", "https://") + "/health", vornHTTPRequest::METHOD_GET));
        EXPECT_EQ(request.responseText, "bye");
    }
    EXPECT_EQ(pool->idleCount(), 0u);
    // After close(), the pool still lends out connections but keeps none that are handed back.
    pool->close();
    {
        vornHTTPRequest request;
        request.connectionPool = pool;
        ASSERT_TRUE(request.invokeRequest(url("tls", "https://") + "/health", vornHTTPRequest::METHOD_GET));
    }
    EXPECT_EQ(pool->idleCount(), 0u) << "a closed pool keeps nothing handed back";
}

TEST(vornHTTPRequestKeepAlive, TheServersTimeIsReadFromItsKeepAliveLine) {
    const struct {
        const char* headers;
        int64_t seconds;
    } cases[] = {
        {"Content-Type: text/plain\r\nKeep-Alive: timeout=5, max=100\r\n", 5},
        {"keep-alive:max=3 ,Timeout = 12\r\n", 12},
        {"Keep-Alive: max=100\r\n", 0},
        {"Keep-Alive: timeout=-4\r\n", 0},
        {"Keep-Alive: timeout=5s\r\n", 0},
        {"Keep-Alive: timeout=99999999999999999999\r\n", 0},
        {"Connection: keep-alive\r\n", 0},
        {"", 0},
    };
    // The name and the parameter names are matched ignoring case, spaces around '=' and ',' are
    // allowed, and the parameters may come in any order. Only timeout counts. A negative,
    // suffixed, overflowing or absent value gives 0, as does a header with no Keep-Alive line.
    for (const auto& c : cases) EXPECT_EQ(vornHTTPRequest::keepAliveSeconds(c.headers), c.seconds) << c.headers;
}

TEST_F(vornHTTPRequestTest, OrdersUseAKeptConnectionOnlyWellInsideTheServersKeepAliveTime) {
    // The server keeps idle connections 5 s; an order needs two seconds in hand.
    script("/ka", "\"body\": \"{}\", \"headers\": [[\"Keep-Alive\", \"timeout=5\"]], \"times\": -1");
    auto pool = std::make_shared<vornConnectionPool>();
    // order selects a non-repeatable POST; otherwise the call is a repeatable GET with the same
    // body.
    auto call = [&](bool order) {
        vornHTTPRequest request;
        request.connectionPool = pool;
        request.repeatable = !order;
        request.addRequestHeader("Content-Type", "application/json");
        request.setJSONParameter("{}");
        EXPECT_TRUE(request.invokeRequest(url("tls", "https://") + "/ka",
                                          order ? vornHTTPRequest::METHOD_POST : vornHTTPRequest::METHOD_GET));
    };
    // Fixing the clock makes each idle time an exact number of seconds.
    vornClock::setNow(1000000);
    call(false);  // connection A, idle from 1000000
    vornClock::advance(2);
    // Idle 2 s against the server's 5 s leaves 3 s, more than the two the order needs, so
    // connection A is reused.
    call(true);  // idle 2 s: A again, idle from 1000002
    vornClock::advance(3);
    // Idle 3 s leaves only 2 s, not more than two in hand, so the order opens B and A stays idle.
    call(true);  // idle 3 s: too near the server's 5; connection B
    vornClock::advance(4);
    call(false);  // B, idle 4 s, serves a read; A, idle 7 s, is closed
    // Real time is restored before any ASSERT can return early and leave the clock fixed for later
    // tests.
    vornClock::useRealTime();
    const std::vector<FakeRequest> sent = fake->requests();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[1].connection, sent[0].connection);
    EXPECT_NE(sent[2].connection, sent[0].connection);
    EXPECT_EQ(sent[3].connection, sent[2].connection);
    // A, idle 7 s, is past the server's 5 s and is closed; only B remains idle.
    EXPECT_EQ(pool->idleCount(), 1u) << "the connection past the server's time was closed";
}

// A connection idle past the pool's time is closed at the pool's next use,
// whatever endpoint that use is for: one to a host the program stopped calling
// (the identity service after a login, the extra connections of a burst of
// bets) kept its socket and TLS state until a call to its own host came.
TEST_F(vornHTTPRequestTest, AConnectionIdlePastItsTimeIsClosedWhateverEndpointComesNext) {
    auto pool = std::make_shared<vornConnectionPool>();
    auto get = [&](const RequestTransport& t) {
        vornHTTPRequest request;
        request.connectionPool = pool;
        EXPECT_TRUE(request.invokeRequest(url(t.listener, t.scheme) + "/health", vornHTTPRequest::METHOD_GET));
    };
    vornClock::setNow(1000000);
    get(kRequestTransports[1]);
    // One second short of the pool's idle time, the TLS connection is still kept when the plain
    // call returns its own connection.
    vornClock::advance(pool->idleSeconds() - 1);
    get(kRequestTransports[0]);
    const size_t bothKept = pool->idleCount();
    // Another second brings the TLS connection's idle time to exactly idleSeconds, and the next
    // plain call closes it even though that call uses a different endpoint.
    vornClock::advance(1);
    get(kRequestTransports[0]);  // the TLS connection's time is up
    const size_t afterItsTime = pool->idleCount();
    // Both counts were read before this line, so the checks below run with real time restored.
    vornClock::useRealTime();
    EXPECT_EQ(bothKept, 2u);
    EXPECT_EQ(afterItsTime, 1u) << "the TLS connection idle past its time stayed open";
}

TEST_F(vornHTTPRequestThreads, OnePoolSharedByThreadsStaysWithinItsBounds) {
    constexpr int kThreads = 6;
    constexpr int kEach = 6;
    // Allows at most two idle connections for each endpoint.
    vornConnectionPool::Limits limits;
    limits.maxIdlePerEndpoint = 2;
    auto pool = std::make_shared<vornConnectionPool>(limits);
    std::vector<std::thread> threads;
    std::vector<int> successes(kThreads, 0);
    for (int i = 0; i < kThreads; ++i) {
        // Each thread holds its own copy of the shared_ptr, keeping the pool alive while it runs.
        threads.emplace_back([i, &successes, pool] {
            for (int n = 0; n < kEach; ++n) {
                vornHTTPRequest request;
                request.connectionPool = pool;
                // Alternates repeatable and non-repeatable calls, so both borrowing paths run at
                // the same time.
                request.repeatable = n % 2 == 0;
                request.addRequestHeader("Content-Type", "application/x-www-form-urlencoded");
                request.setParameter("thread", std::to_string(i));
                if (request.invokeRequest(fake->url("tls", "https://") + "/echo",
                                          vornHTTPRequest::METHOD_POST) &&
                    request.responseText == "thread=" + std::to_string(i)) {
                    ++successes[i];
                }
                // Thread 0 empties the idle connections halfway through while the other threads
                // are still borrowing and returning them.
                if (n == kEach / 2 && i == 0) pool->closeIdle();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(successes[i], kEach) << "thread " << i;
    EXPECT_EQ(fake->requests().size(), size_t(kThreads * kEach));
    // All the calls go to one endpoint, so no more than the limit of two may be idle.
    EXPECT_LE(pool->idleCount(), 2u);
    // At least one connection was reused despite the mid-run closeIdle().
    EXPECT_GT(pool->reuseCount(), 0u);
    pool->close();
    // A closed pool holds no idle connection.
    EXPECT_EQ(pool->idleCount(), 0u);
}
