// The internal host's static files, requested the way the engine drives the
// handler (factory, Open, headers, reads of at most the engine's buffer): MIME
// types from the MIME file, the pieces a reply is read in, query strings that
// are ignored, paths that are not served (absolute, "..", links out of the
// folder, folders, undecoded names) and the fixed not-found page, a file that
// cannot be opened for want of descriptors, a link swapped while files are
// served, and what the static path prints.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/BridgeSupport.h"
#include "foundation/vornConfig.h"
#include "foundation/vornMimeTable.h"
#include "bridge/QLNSchemeHandler.h"

using bridge_test::get;
using bridge_test::url;
using client::QLNSchemeHandler;

namespace {

class QLNStaticFiles : public ::testing::Test {
protected:
    void SetUp() override { bridge_test::useTestResources(); }
};

void expectNotFound(const CefLoadResult& result, const std::string& what) {
    ASSERT_EQ(result.outcome, CefLoadResult::kComplete) << what;
    EXPECT_EQ(result.status, 404) << what;
    EXPECT_EQ(result.mimeType, "text/html") << what;
    EXPECT_EQ(result.body, QLNSchemeHandler::kNotFoundPage) << what;
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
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
        // The query and the fragment are not part of the file's name.
        {"QuillonResources/ladder.html?tab=2", "<html>ladder</html>", "text/html"},
        {"QuillonResources/data.csv?a=b.c/d#e", "a,b\n", "text/csv"},
        {"QuillonResources/data.csv#x.y", "a,b\n", "text/csv"},
        {"QuillonResources/v1.2/README?x.js", "no extension", "text/plain"},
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

// Readers that hold a file at the same time share one copy of it, which a load
// that moves its body through hands over as it is; a changed file is read
// afresh (the holders of the old copy keep theirs); a copy no one holds is freed.
TEST_F(QLNStaticFiles, ReadersOfAFileShareOneCopyUntilItChanges) {
    const std::string path = bridge_test::resources() + "/QuillonResources/shared.txt";
    bridge_test::writeFile(path, "first");
    const std::shared_ptr<const std::string> first = QLNSchemeHandler::loadStaticFile("QuillonResources/shared.txt");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(*first, "first");
    EXPECT_EQ(QLNSchemeHandler::loadStaticFile("QuillonResources/shared.txt"), first);
    QLNSchemeHandler::RegisterQLNSchemeHandlers();
    CefResourceLoad::Options options;
    options.handOverBody = true;
    std::shared_ptr<const std::string> handed;
    options.onEnd = [&handed](CefLoadResult& result) { handed = result.sharedBody; };
    EXPECT_EQ(CefResourceLoad::Run(bridge_test::request(url("QuillonResources/shared.txt")), options).status, 200);
    EXPECT_EQ(handed, first);

    bridge_test::writeFile(path, "second, longer");
    std::shared_ptr<const std::string> second = QLNSchemeHandler::loadStaticFile("QuillonResources/shared.txt");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(*second, "second, longer");
    EXPECT_EQ(*first, "first");
    const std::weak_ptr<const std::string> unheld = second;
    handed.reset();
    second.reset();
    EXPECT_TRUE(unheld.expired());
    std::remove(path.c_str());
}

TEST_F(QLNStaticFiles, PathsOutsideTheFolderOrNotFilesAreNotFound) {
    const char* const paths[] = {
        "QuillonResources/missing.js",
        "QuillonResources/missing.js?x=1",
        "QuillonResources/a%20b.html",  // nothing is decoded
        "QuillonResources/../outside.txt",
        "QuillonResources/%2e%2e/outside.txt",
        "../outside.txt",
        "QuillonResources/v1.2/..",
        "QuillonResources/escape.txt",  // a link that leads out of the folder
        "/etc/passwd",                  // absolute
        "QuillonResources/folder.d",    // a folder
        "QuillonResources",
        "",
        "?QuillonResources/ladder.html",
    };
    for (const char* path : paths) {
        const CefLoadResult result = get(url(path));
        expectNotFound(result, path);
        EXPECT_EQ(result.body.find("secret outside"), std::string::npos) << path;
    }
    // The host alone, without a "/".
    expectNotFound(get(QLNSchemeHandler::kHostPrefix), "host");

    EXPECT_EQ(QLNSchemeHandler::loadStaticFile(std::string("QuillonResources/ladder.html\0x", 30)), nullptr);
    EXPECT_EQ(QLNSchemeHandler::loadStaticFile("QuillonResources/escape.txt"), nullptr);
    const std::shared_ptr<const std::string> content = QLNSchemeHandler::loadStaticFile("QuillonResources/inside.html");
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(*content, "<html>ladder</html>");
}

// With every descriptor of the process taken, an existing file cannot be
// opened: that is the program's trouble, told as such (503), never "not found".
TEST_F(QLNStaticFiles, AFileThatCannotBeOpenedForWantOfDescriptorsIsUnavailableNotMissing) {
    ASSERT_EQ(get(url("QuillonResources/ladder.html")).status, 200);  // the MIME table is read
    rlimit old = {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit few = old;
    few.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
    std::vector<int> taken;
    for (int fd; (fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0)) >= 0;) taken.push_back(fd);
    const CefLoadResult starved = get(url("QuillonResources/ladder.html"));
    const CefLoadResult missing = get(url("QuillonResources/missing.js"));
    for (int fd : taken) close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    ASSERT_EQ(starved.outcome, CefLoadResult::kComplete);
    EXPECT_EQ(starved.status, 503);
    EXPECT_EQ(starved.body, QLNSchemeHandler::kBusyPage);
    EXPECT_EQ(missing.status, 404);  // known to be missing without opening anything
    EXPECT_EQ(get(url("QuillonResources/ladder.html")).status, 200);
}

TEST_F(QLNStaticFiles, NotFoundPageReflectsNothingOfTheRequest) {
    CefRefPtr<CefRequest> request =
        bridge_test::request(url("QuillonResources/nothing.html?token=QUERYSECRET"), nullptr);
    request->SetMethod("POST");
    request->SetHeaderMap({{"Cookie", "session=COOKIESECRET"}, {"Authorization", "Bearer AUTHSECRET"}});
    CefRefPtr<CefPostData> data = CefPostData::Create();
    CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
    element->SetToBytes(26, "password=BODYSECRET<b>&x=1");
    data->AddElement(element);
    request->SetPostData(data);

    const CefLoadResult result = bridge_test::load(request);
    expectNotFound(result, "post");
    for (const char* secret : {"QUERYSECRET", "COOKIESECRET", "AUTHSECRET", "BODYSECRET", "nothing.html"})
        EXPECT_EQ(result.body.find(secret), std::string::npos) << secret;
}

// A link inside the folder is switched, again and again, between a file inside
// and one outside while it is requested: every reply is the inside file or
// "not found", never the outside file's content, whichever moment the switch
// falls on.
TEST_F(QLNStaticFiles, LinkSwappedWhileServedNeverLeadsOutside) {
    const std::string q = bridge_test::resources() + "/QuillonResources/race";
    std::filesystem::create_directories(q);
    const std::string inside = bridge_test::resources() + "/QuillonResources/ladder.html";
    const std::string outside = bridge_test::root() + "/outside.txt";
    ASSERT_EQ(symlink(inside.c_str(), (q + "/swap.html").c_str()), 0);

    std::atomic<bool> stop(false);
    std::thread swapper([&] {
        for (unsigned i = 0; !stop.load(); ++i) {
            const std::string next = q + "/next.html";
            unlink(next.c_str());
            if (symlink(i % 2 ? outside.c_str() : inside.c_str(), next.c_str()) == 0)
                rename(next.c_str(), (q + "/swap.html").c_str());
        }
    });
    int leaked = 0;
    testing::internal::CaptureStdout();  // the diagnostic lines of every request
    for (int i = 0; i < 3000 && leaked == 0; ++i) {
        const CefLoadResult result = get(url("QuillonResources/race/swap.html"));
        if (result.body.find("secret outside") != std::string::npos) ++leaked;
    }
    testing::internal::GetCapturedStdout();
    stop.store(true);
    swapper.join();
    EXPECT_EQ(leaked, 0) << "the outside file was served";
    // Once the link rests inside, it is served.
    unlink((q + "/swap.html").c_str());
    ASSERT_EQ(symlink(inside.c_str(), (q + "/swap.html").c_str()), 0);
    EXPECT_EQ(get(url("QuillonResources/race/swap.html")).body, "<html>ladder</html>");
    std::filesystem::remove_all(q);
}

TEST_F(QLNStaticFiles, DiagnosticLinesShowTheUrlOnceWithoutItsQuery) {
    testing::internal::CaptureStdout();
    const CefLoadResult result = get(url("QuillonResources/ladder.html?password=hunter2#frag"));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(printed.find("hunter2"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("frag"), std::string::npos) << printed;
    EXPECT_EQ(occurrences(printed, "QuillonResources/ladder.html"), 1u) << printed;
    EXPECT_NE(printed.find("(" + url("QuillonResources/ladder.html") + ")"), std::string::npos) << printed;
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

TEST(vornMimeTable, EntriesByGlobLaterOnesWin) {
    vornMimeTable table;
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

    vornMimeTable broken;
    EXPECT_EQ(broken.loadFromXml("<types><mime-type type=\"a/b\"><glob pattern=\"*.x\"></types"), 0u);
    EXPECT_EQ(broken.loadFromXml(""), 0u);
    EXPECT_TRUE(broken.empty());
}

// Without the ladder page the pages are not installed: a page of
// QuillonResources that is not found says so (a fixed page, still 404); any
// other file that is not found, and every page once the ladder is there, gets
// the plain not-found page.
TEST_F(QLNStaticFiles, AMissingPageSaysThePagesAreNotInstalled) {
    const std::string bare = bridge_test::root() + "/bare";
    std::filesystem::create_directories(bare + "/QuillonResources");
    client::SetResourceDir(bare);
    EXPECT_FALSE(QLNSchemeHandler::pagesInstalled());
    for (const char* path : {"QuillonResources/ladder.html?qln_key=1", "QuillonResources/grid.html"}) {
        const CefLoadResult result = get(url(path));
        EXPECT_EQ(result.status, 404) << path;
        EXPECT_EQ(result.body, QLNSchemeHandler::pagesMissingPage()) << path;
    }
    expectNotFound(get(url("QuillonResources/ladder.css")), "not a page");
    expectNotFound(get(url("ladder.html")), "outside QuillonResources");
    EXPECT_NE(QLNSchemeHandler::pagesMissingAdvice().find(bare + "/QuillonResources/"), std::string::npos);

    bridge_test::useTestResources();
    EXPECT_TRUE(QLNSchemeHandler::pagesInstalled());
    expectNotFound(get(url("QuillonResources/grid.html")), "installed");
    std::filesystem::remove_all(bare);
}

// The page and the start text point to scripts/try.sh (the program against a
// local fake exchange) only at the public exchange: a program already pointed
// elsewhere (try.sh itself does that) is not told to run the command that
// started it; both name the README's section on trying the interface.
TEST_F(QLNStaticFiles, TheAdviceToTryTheFakeExchangeIsGivenOnlyAtThePublicExchange) {
    const struct {
        const char* variable;
        const char* value;  // nullptr: unset
        bool advisesTry;
    } cases[] = {
        {vornConfig::kApiUrlVar, nullptr, true},
        {vornConfig::kApiUrlVar, "https://localhost:40123", false},
        {vornConfig::kIdentityUrlVar, "https://localhost:40123", false},
        {vornConfig::kStreamUrlVar, "https://localhost:40124", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + (c.value ? c.value : "(unset)"));
        for (const char* each : {vornConfig::kApiUrlVar, vornConfig::kIdentityUrlVar, vornConfig::kStreamUrlVar})
            unsetenv(each);
        if (c.value) setenv(c.variable, c.value, 1);
        vornConfig::instance()->reload();
        for (const std::string& text : {QLNSchemeHandler::pagesMissingAdvice(), QLNSchemeHandler::pagesMissingPage()}) {
            EXPECT_EQ(text.find("scripts/try.sh") != std::string::npos, c.advisesTry) << text;
            EXPECT_NE(text.find("\"Trying it without the pages\""), std::string::npos) << text;
        }
        unsetenv(c.variable);
        vornConfig::instance()->reload();
    }
}
