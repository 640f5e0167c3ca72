// The test origin through a real resource manager: the URL filter, the
// request-dump page with its cross-origin headers, the in-memory pages and
// the resources folder, in deterministic engine mode (the IO queue is run by
// the test).
#include "shell/devpages/TestOrigin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "DevpagesSupport.h"
#include "bridge/QLNResourceFiles.h"
#include "platform/engine/CefEngineDriver.h"
#include "platform/engine/CefResourceManager.h"
#include "platform/engine/CefStreamReader.h"
#include "platform/engine/CefTask.h"

namespace {

using namespace client::test_runner;

using devpages_test::LoadedResource;

// Each test gets a temporary resources folder holding other_tests.html and sub/page.html, with the
// resource dir pointed at it, and a fresh manager. TearDown restores the saved resource dir.
class TestOriginTest : public testing::Test {
protected:
    void SetUp() override {
        // Discards tasks left queued by an earlier test so they cannot run against this test's
        // manager.
        CefEngineThreads::DropPendingTasks();
        client::GetResourceDir(saved_dir_);
        char pattern[] = "/tmp/qln-devpages-XXXXXX";
        // mkdtemp replaces the trailing X's in place, which is why the pattern is a writable array
        // and not a literal.
        dir_ = mkdtemp(pattern);
        std::ofstream(dir_ + "/other_tests.html") << "<p>other</p>";
        mkdir((dir_ + "/sub").c_str(), 0700);
        std::ofstream(dir_ + "/sub/page.html") << "<p>sub</p>";
        client::SetResourceDir(dir_);
        manager_ = new CefResourceManager();
    }

    void TearDown() override {
        // The manager reference is released first, then any tasks still queued are discarded.
        manager_ = nullptr;
        CefEngineThreads::DropPendingTasks();
        client::SetResourceDir(saved_dir_);
        // Files are removed before their directories, because std::remove only removes an empty
        // directory.
        std::remove((dir_ + "/sub/page.html").c_str());
        std::remove((dir_ + "/sub").c_str());
        std::remove((dir_ + "/other_tests.html").c_str());
        std::remove(dir_.c_str());
    }

    // Set-up from a thread that is not the IO thread, as the client handler's
    // constructor does: it moves itself to the IO queue.
    void Install() {
        SetupResourceManager(manager_, &pages_);
        // Exactly one IO task proves the set-up posted itself rather than running inline; running
        // the queue then installs the providers.
        ASSERT_EQ(CefEngineThreads::PendingTaskCount(TID_IO), 1u);
        CefEngineThreads::RunPendingTasks(TID_IO);
    }

    LoadedResource Load(const std::string& url, const CefRequest::HeaderMap& headers = {}) {
        return devpages_test::Load(manager_, url, headers);
    }

    std::string saved_dir_;
    std::string dir_;
    StringResourceMap pages_;
    CefRefPtr<CefResourceManager> manager_;
};

TEST_F(TestOriginTest, RequestDumpPageShowsTheRequestEscaped) {
    Install();
    // The query holds <, > and &; the dump escapes them as "&lt;b&gt;&amp;", and the Origin header
    // is listed with a tab.
    LoadedResource answer = Load("http://tests/request?a=<b>&c", {{"Origin", "http://localhost:8080"}});
    ASSERT_TRUE(answer.handled);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.mime_type, "text/html");
    EXPECT_EQ(answer.body,
              "<html><body bgcolor=\"white\"><pre>URL: http://tests/request?a=&lt;b&gt;&amp;c\nMethod: GET"
              "\nHeaders:\n\tOrigin: http://localhost:8080</pre></body></html>");
    // localhost:8080 is a test origin, so the page carries both cross-origin headers.
    EXPECT_EQ(answer.headers.count("Access-Control-Allow-Origin"), 1u);
    EXPECT_EQ(answer.headers.find("Access-Control-Allow-Headers")->second, "My-Custom-Header");

    // The page is also reachable by its file name; nothing else on the origin
    // is the dump.
    EXPECT_TRUE(Load("http://tests/request.html").body.find("URL: http://tests/request.html") !=
                std::string::npos);
    // The filter turns "requests" into "requests.html", which is neither the dump page nor a file
    // in the folder, so no provider answers.
    EXPECT_FALSE(Load("http://tests/requests").handled);
}

// Calls GetDumpPage directly with no manager. The header name matches in any case, but the value
// must be an exact test origin; lookalike hosts, https, an uppercase scheme, an empty value and
// other header names get no headers.
TEST_F(TestOriginTest, DumpPageCrossOriginHeadersOnlyForTheTwoTestHosts) {
    const struct {
        const char* name;
        const char* value;
        bool allowed;
    } cases[] = {
        {"Origin", "http://localhost:8080", true},     {"origin", "http://tests", true},
        {"ORIGIN", "http://localhost", true},          {"Origin", "http://localhost.evil.example", false},
        {"Origin", "http://testsuite.example", false}, {"Origin", "HTTP://TESTS", false},
        {"Origin", "https://example.com", false},      {"Origin", "", false},
        {"X-Origin", "http://tests", false},
    };
    for (const auto& c : cases) {
        CefRefPtr<CefRequest> request = CefRequest::Create();
        request->SetURL("http://tests/request");
        request->SetHeaderMap({{c.name, c.value}});
        CefResponse::HeaderMap headers;
        GetDumpPage(request, headers);
        if (c.allowed) {
            // An allowed origin yields exactly two headers: Allow-Origin echoing the request's
            // value, and Allow-Headers.
            ASSERT_EQ(headers.size(), 2u) << c.name << ": " << c.value;
            EXPECT_EQ(headers.find("Access-Control-Allow-Origin")->second, c.value);
        } else {
            EXPECT_TRUE(headers.empty()) << c.name << ": " << c.value;
        }
    }
}

TEST_F(TestOriginTest, InMemoryPagesAndTheResourcesFolder) {
    Install();
    // Before anything is stored, a known in-memory page answers with the placeholder body rather
    // than going unhandled.
    EXPECT_EQ(Load("http://tests/get_source.html").body, "<html><body>No data available</body></html>");
    pages_["get_source.html"] = "<p>source</p>";
    pages_["get_text.html"] = "<p>text</p>";
    // The folder's file still answers other_tests below, so an entry with this name is not served
    // from memory.
    pages_["other_tests.html"] = "<p>never served from memory</p>";
    LoadedResource source = Load("http://tests/get_source.html");
    EXPECT_EQ(source.status, 200);
    EXPECT_EQ(source.body, "<p>source</p>");
    // In-memory pages carry no cross-origin headers, unlike the dump page.
    EXPECT_TRUE(source.headers.empty());
    // The filter adds ".html" to a last path part without a dot.
    EXPECT_EQ(Load("http://tests/get_text?x=1").body, "<p>text</p>");
    EXPECT_EQ(Load("http://tests/plugin_info.html").body, "<html><body>No data available</body></html>");

    // Files of the resources folder come after the two providers.
    EXPECT_EQ(Load("http://tests/other_tests").body, "<p>other</p>");
    EXPECT_EQ(Load("http://tests/sub/page").body, "<p>sub</p>");
    // A path that climbs out of the resources folder is not served.
    EXPECT_FALSE(Load("http://tests/sub/../../etc/passwd").handled);
    EXPECT_FALSE(Load("http://tests/missing.html").handled);
    // The same page name under another host is not handled by any provider.
    EXPECT_FALSE(Load("http://other/get_source.html").handled);
}

// A null request still gives a full page with an empty pre, and GetDumpResponse wraps that same
// text in a stream. The 128-byte buffer is larger than that page, so a single Read returns all of
// it.
TEST(TestOriginDumpPage, NullRequestGivesAnEmptyPre) {
    CefResponse::HeaderMap headers;
    EXPECT_EQ(GetDumpPage(nullptr, headers), "<html><body bgcolor=\"white\"><pre></pre></body></html>");
    CefRefPtr<CefStreamReader> stream = GetDumpResponse(nullptr, headers);
    ASSERT_TRUE(stream);
    char buffer[128] = {};
    const size_t read = stream->Read(buffer, 1, sizeof(buffer));
    EXPECT_EQ(std::string(buffer, read), "<html><body bgcolor=\"white\"><pre></pre></body></html>");
}

}  // namespace
