// The internal host's static files, requested the way the engine drives the
// handler (factory, Open, headers, reads of at most the engine's buffer): MIME
// types from the MIME file, the pieces a reply is read in, paths that are not
// served (absolute, "..", links out of the folder, folders, undecoded names,
// query strings) and the fallback page with its escaped request dump.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/BridgeSupport.h"
#include "bridge/QLNMimeTable.h"
#include "bridge/QLNRequestDump.h"
#include "bridge/QLNSchemeHandler.h"

using bridge_test::get;
using bridge_test::url;
using client::QLNSchemeHandler;

namespace {

const char* const kPageStart =
    "<html><head><title>Quillon Scheme Handler</title></head><body bgcolor=\"white\">";

class QLNStaticFiles : public ::testing::Test {
protected:
    void SetUp() override { bridge_test::useTestResources(); }
};

bool isFallbackPage(const std::string& body) {
    return body.compare(0, std::string(kPageStart).size(), kPageStart) == 0 &&
           body.find("</form></body></html>") == body.size() - 21;
}

}  // namespace

TEST_F(QLNStaticFiles, FilesAreServedWithTheirMimeTypes) {
    struct Case {
        const char* path;
        const char* body;
        const char* mimeType;
    } cases[] = {
        {"QuillonResources/ladder.html", "<html>ladder</html>", "text/html"},
        {"QuillonResources/inside.html", "<html>ladder</html>", "text/html"},  // a link that stays inside
        {"QuillonResources/data.csv", "a,b\n", "text/csv"},
        {"QuillonResources/v1.2/README", "no extension", "text/plain"},  // "." only in the folder's name
        {"QuillonResources/mime.xml", nullptr, "application/xml"},
    };
    for (const Case& c : cases) {
        const CefLoadResult result = get(url(c.path));
        ASSERT_EQ(result.outcome, CefLoadResult::kComplete) << c.path;
        EXPECT_EQ(result.status, 200) << c.path;
        EXPECT_EQ(result.mimeType, c.mimeType) << c.path;
        if (c.body) {
            EXPECT_EQ(result.body, c.body) << c.path;
        }
        EXPECT_EQ(result.responseLength, static_cast<int64_t>(result.body.size())) << c.path;
        EXPECT_TRUE(result.statusText.empty());
        EXPECT_TRUE(result.headers.empty());
        EXPECT_TRUE(result.redirectUrl.empty());
    }
}

TEST_F(QLNStaticFiles, ReplyIsReadInPiecesOfTheEnginesBuffer) {
    CefLoadResult result = get(url("QuillonResources/big.js"), 65536);
    EXPECT_EQ(result.mimeType, "text/javascript");
    EXPECT_EQ(result.responseLength, 100000);
    EXPECT_EQ(result.reads, (std::vector<std::pair<bool, int>>{{true, 65536}, {true, 34464}, {false, 0}}));
    EXPECT_EQ(result.body, bridge_test::readFile(bridge_test::resources() + "/QuillonResources/big.js"));

    result = get(url("QuillonResources/empty.css"));
    EXPECT_EQ(result.outcome, CefLoadResult::kComplete);
    EXPECT_EQ(result.mimeType, "text/css");
    EXPECT_EQ(result.responseLength, 0);
    EXPECT_EQ(result.reads, (std::vector<std::pair<bool, int>>{{false, 0}}));
}

TEST_F(QLNStaticFiles, PathsOutsideTheFolderOrNotFilesGetTheFallbackPage) {
    struct Case {
        const char* path;
        const char* mimeType;
    } cases[] = {
        {"QuillonResources/missing.js", "text/javascript"},
        {"QuillonResources/ladder.html?tab=2", "text/plain"},  // the query is not removed
        {"QuillonResources/a%20b.html", "text/html"},          // nothing is decoded
        {"QuillonResources/../outside.txt", "text/plain"},
        {"QuillonResources/%2e%2e/outside.txt", "text/plain"},
        {"../outside.txt", "text/plain"},
        {"QuillonResources/v1.2/..", "text/plain"},
        {"QuillonResources/escape.txt", "text/plain"},  // a link that leads out of the folder
        {"/etc/passwd", "text/plain"},                  // absolute
        {"QuillonResources/folder.d", "text/plain"},    // a folder
        {"QuillonResources", "text/plain"},
        {"", "text/plain"},
    };
    for (const Case& c : cases) {
        const CefLoadResult result = get(url(c.path));
        ASSERT_EQ(result.outcome, CefLoadResult::kComplete) << c.path;
        EXPECT_EQ(result.status, 200) << c.path;
        EXPECT_EQ(result.mimeType, c.mimeType) << c.path;
        EXPECT_TRUE(isFallbackPage(result.body)) << c.path << ": " << result.body.substr(0, 80);
        EXPECT_EQ(result.body.find("secret outside"), std::string::npos) << c.path;
    }
    // The host alone, without a "/".
    EXPECT_TRUE(isFallbackPage(get(QLNSchemeHandler::kHostPrefix).body));

    EXPECT_FALSE(QLNSchemeHandler::isServablePath(std::string("QuillonResources/ladder.html\0x", 30)));
    EXPECT_TRUE(QLNSchemeHandler::isServablePath("QuillonResources/ladder.html"));
}

TEST_F(QLNStaticFiles, FallbackPageShowsTheRequestEscaped) {
    const std::string body = "field1=<script>alert(1)</script>&x=\"'";
    const CefLoadResult result = bridge_test::post(url("QuillonResources/nothing.html"), body);
    ASSERT_TRUE(isFallbackPage(result.body));
    const std::string dump =
        "URL: " + url("QuillonResources/nothing.html") +
        "\nMethod: POST\nPost Data:\n\tBytes: field1=&lt;script&gt;alert(1)&lt;/script&gt;&amp;"
        "x=&quot;&#39;";
    EXPECT_NE(result.body.find("<pre>" + dump + "</pre>"), std::string::npos) << result.body;
    EXPECT_EQ(result.body.find("<script>"), std::string::npos);
}

TEST(QLNRequestDump, UrlMethodHeadersAndEveryKindOfElement) {
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL("https://quillon.internal/x");
    EXPECT_EQ(client::test_runner::DumpRequestContents(request),
              "URL: https://quillon.internal/x\nMethod: GET");

    request->SetMethod("POST");
    request->SetHeaderMap({{"b", "2"}, {"A", "1"}, {"b", "3"}});
    CefRefPtr<CefPostData> data = CefPostData::Create();
    for (int kind = 0; kind < 4; ++kind) {
        CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
        if (kind == 0) element->SetToBytes(3, "a=b");
        if (kind == 1) element->SetToBytes(0, "");
        if (kind == 2) element->SetToFile("/tmp/f.txt");
        data->AddElement(element);  // kind 3 stays empty
    }
    request->SetPostData(data);
    EXPECT_EQ(client::test_runner::DumpRequestContents(request),
              "URL: https://quillon.internal/x\nMethod: POST\nHeaders:\n\tA: 1\n\tb: 2\n\tb: 3"
              "\nPost Data:\n\tBytes: a=b\n\tBytes: (empty)\n\tFile: /tmp/f.txt");
    EXPECT_EQ(client::test_runner::DumpRequestContents(nullptr), "");
}

TEST(QLNSchemeHandler, OpenRefusesOtherHostsAndReadStopsAtTheEnd) {
    CefRefPtr<QLNSchemeHandler> handler(new QLNSchemeHandler());
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL("https://example.com/QuillonResources/ladder.html");
    bool handle = false;
    EXPECT_FALSE(handler->Open(request, handle, nullptr));
    EXPECT_TRUE(handle);

    // A handler whose reply is empty (the refused request) ends at the first read.
    char buffer[8];
    int bytesRead = -1;
    EXPECT_FALSE(handler->Read(buffer, sizeof buffer, bytesRead, nullptr));
    EXPECT_EQ(bytesRead, 0);
}

TEST(QLNMimeTable, EntriesByGlobLaterOnesWin) {
    QLNMimeTable table;
    const size_t count = table.loadFromXml(
        "<?xml version=\"1.0\"?>\n<types>\n"
        "  <mime-type type=\"text/plain\"><glob pattern=\"*.csv\"/><glob pattern=\"*.txt\"/></mime-type>\n"
        "  <mime-type type=\"text/csv\"><glob pattern=\"*.csv\"/><comment>later wins</comment></mime-type>\n"
        "  <mime-type type=\"text/x-make\"><glob pattern=\"Makefile\"/></mime-type>\n"
        "  <mime-type><glob pattern=\"*.none\"/></mime-type>\n"
        "  <mime-type type=\"\"><glob pattern=\"*.empty\"/></mime-type>\n"
        "  <mime-type type=\"a/b\"><glob/><glob pattern=\"\"/><glob pattern=\"*\"/></mime-type>\n"
        "  <other type=\"x/y\"><glob pattern=\"*.other\"/></other>\n"
        "  <mime-type type=\"image/png\"><sub><glob pattern=\"*.deep\"/></sub><glob "
        "pattern=\"*.png\"/></mime-type>\n"
        "</types>");
    EXPECT_EQ(count, 5u);  // csv twice, txt, Makefile, png
    EXPECT_EQ(table.size(), 4u);
    std::string type;
    const std::pair<const char*, const char*> found[] = {
        {"csv", "text/csv"}, {"txt", "text/plain"}, {"Makefile", "text/x-make"}, {"png", "image/png"}};
    for (const auto& entry : found) {
        EXPECT_TRUE(table.find(entry.first, type)) << entry.first;
        EXPECT_EQ(type, entry.second);
    }
    for (const char* missing : {"none", "empty", "", "other", "deep", "CSV"})
        EXPECT_FALSE(table.find(missing, type)) << missing;

    QLNMimeTable broken;
    EXPECT_EQ(broken.loadFromXml("<types><mime-type type=\"a/b\"><glob pattern=\"*.x\"></types"), 0u);
    EXPECT_EQ(broken.loadFromXml(""), 0u);
    EXPECT_TRUE(broken.empty());
}
