/*
 * Exercises the resource manager that stands between the engine's OnBeforeResourceLoad and
 * GetResourceHandler calls. Providers are asked in ascending order value, then in the order they
 * were added, and each may decline, answer with a handler, pass the request on or hold it. A held
 * request resumes the chain when its Continue is called, and the engine's callback is then
 * continued once. Stop, CancelAllRequests, removing a provider and dropping the manager each end
 * or move on what providers hold. Directory and archive providers are checked to serve only what
 * lies inside their folder or archive.
 */
#include "platform/engine/CefResourceManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/engine/CefStreamReader.h"
#include "platform/engine/CefStreamResourceHandler.h"

namespace {

// The engine's continuation callback of OnBeforeResourceLoad.
class RecordingCallback : public CefCallback {
public:
    // Counters let tests check that the engine's callback was continued or cancelled exactly once.
    void Continue() override { ++continued; }
    void Cancel() override { ++cancelled; }
    int continued = 0;
    int cancelled = 0;
    IMPLEMENT_REFCOUNTING(RecordingCallback);
};

// A provider that logs each request and answers as the test sets.
class ScriptedProvider : public CefResourceManager::Provider {
public:
    // kDecline returns false so the next provider is asked; kAnswer serves its own name as text;
    // kPassOn continues with no handler; kHold keeps the request for the test to answer later.
    enum Mode { kDecline, kAnswer, kPassOn, kHold };
    ScriptedProvider(std::string name, Mode mode, std::vector<std::string>& log)
        : name_(std::move(name)), mode_(mode), log_(log) {}
    // Logging deletion lets tests see when the manager frees a provider, and in what order against
    // its cancel notice.
    ~ScriptedProvider() override { log_.push_back(name_ + " deleted"); }

    bool OnRequest(CefRefPtr<CefResourceManager::Request> request) override {
        // The URL is logged as the provider receives it, after the manager's filter and cuts.
        log_.push_back(name_ + " " + request->url());
        switch (mode_) {
            case kDecline:
                return false;
            case kAnswer:
                request->Continue(new CefStreamResourceHandler(
                    "text/plain", CefStreamReader::CreateForData(name_.data(), name_.size())));
                return true;
            case kPassOn:
                request->Continue(nullptr);
                return true;
            case kHold:
                held = request;
                return true;
        }
        return false;
    }
    void OnRequestCanceled(CefRefPtr<CefResourceManager::Request> request) override {
        log_.push_back(name_ + " canceled " + request->url());
    }

    CefRefPtr<CefResourceManager::Request> held;

private:
    const std::string name_;
    const Mode mode_;
    std::vector<std::string>& log_;
};

// Reads a handler's whole response through the stream handler's interface.
std::string Body(CefRefPtr<CefResourceHandler> handler, std::string* mime = nullptr) {
    if (!handler) return "<none>";
    bool handle = false;
    handler->Open(CefRequest::Create(), handle, nullptr);
    CefRefPtr<CefResponse> response = CefResponse::Create();
    int64_t length = 0;
    CefString redirect;
    handler->GetResponseHeaders(response, length, redirect);
    if (mime) *mime = response->GetMimeType().ToString();
    std::string body;
    // A 7-byte buffer forces several reads for most bodies; the loop stops when Read returns
    // false, and the total must match the length the headers gave.
    char buffer[7];
    int read = 0;
    while (handler->Read(buffer, sizeof buffer, read, nullptr))
        body.append(buffer, static_cast<size_t>(read));
    EXPECT_EQ(static_cast<int64_t>(body.size()), length);
    return body;
}

CefRefPtr<CefRequest> RequestFor(const std::string& url) {
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(url);
    return request;
}

struct CefResourceManagerTest : public ::testing::Test {
    // Runs a request through the manager: the handler it chose, or null.
    CefRefPtr<CefResourceHandler> Load(const std::string& url, cef_return_value_t* rv = nullptr,
                                       CefRefPtr<RecordingCallback> callback = new RecordingCallback()) {
        CefRefPtr<CefRequest> request = RequestFor(url);
        // Browser and frame are null; the same request object is then passed to GetResourceHandler
        // to collect the handler chosen for it.
        const cef_return_value_t result = manager->OnBeforeResourceLoad(nullptr, nullptr, request, callback);
        if (rv) *rv = result;
        return manager->GetResourceHandler(nullptr, nullptr, request);
    }

    // Providers keep a reference to this log, so it is declared before the manager and so
    // destroyed after it.
    std::vector<std::string> log;  // outlives the manager, whose providers write to it
    CefRefPtr<CefResourceManager> manager = new CefResourceManager();
};

TEST_F(CefResourceManagerTest, AsksProvidersByOrderThenByAddingAndFallsThrough) {
    // Added first but with order 100, "late" is asked after both order-0 providers, which are
    // asked in the order they were added.
    manager->AddProvider(new ScriptedProvider("late", ScriptedProvider::kAnswer, log), 100, "");
    manager->AddProvider(new ScriptedProvider("first", ScriptedProvider::kDecline, log), 0, "");
    manager->AddProvider(new ScriptedProvider("second", ScriptedProvider::kPassOn, log), 0, "");
    manager->SetUrlFilter([](const std::string& url) { return url + "/x"; });

    cef_return_value_t rv = RV_CANCEL;
    EXPECT_EQ("late", Body(Load("http://tests/a?q=1#f", &rv)));
    EXPECT_EQ(RV_CONTINUE, rv);  // decided at once: no wait for the callback
    // The filter runs on the whole URL, then query and fragment are cut.
    EXPECT_EQ(
        (std::vector<std::string>{"first http://tests/a", "second http://tests/a", "late http://tests/a"}),
        log);
}

TEST_F(CefResourceManagerTest, LaterAnswersContinueTheEngineCallbackAndRemovedProvidersPassOn) {
    // The raw pointer is usable only while the manager still owns the provider; RemoveProviders
    // below deletes it.
    auto* holder = new ScriptedProvider("holder", ScriptedProvider::kHold, log);
    manager->AddProvider(holder, 0, "mine");
    manager->AddContentProvider("http://tests/page", "content", "text/plain", 10, "");

    CefRefPtr<RecordingCallback> callback = new RecordingCallback();
    CefRefPtr<CefRequest> request = RequestFor("http://tests/page");
    // The holder keeps the request, so the engine is told to wait for the callback and one request
    // is pending.
    EXPECT_EQ(RV_CONTINUE_ASYNC, manager->OnBeforeResourceLoad(nullptr, nullptr, request, callback));
    EXPECT_EQ(1u, manager->PendingRequestCount());
    EXPECT_EQ(0, callback->continued);

    // The holder passes it on: the content provider answers, the callback runs once.
    holder->held->Continue(nullptr);
    EXPECT_EQ(1, callback->continued);
    EXPECT_EQ("content", Body(manager->GetResourceHandler(nullptr, nullptr, request)));
    EXPECT_EQ(nullptr, manager->GetResourceHandler(nullptr, nullptr, request).get());  // handed out once
    holder->held->Continue(nullptr);  // a stray second answer changes nothing
    EXPECT_EQ(1, callback->continued);

    // A removed provider is told, and its request moves on.
    CefRefPtr<RecordingCallback> second = new RecordingCallback();
    CefRefPtr<CefRequest> again = RequestFor("http://tests/page");
    EXPECT_EQ(RV_CONTINUE_ASYNC, manager->OnBeforeResourceLoad(nullptr, nullptr, again, second));
    // Removing the "mine" group tells the holder its request is cancelled, deletes it, and passes
    // the request on to the content provider.
    manager->RemoveProviders("mine");
    EXPECT_EQ("holder deleted", log.back());
    EXPECT_EQ("holder canceled http://tests/page", log[log.size() - 2]);
    EXPECT_EQ(1, second->continued);
    EXPECT_EQ("content", Body(manager->GetResourceHandler(nullptr, nullptr, again)));
}

TEST_F(CefResourceManagerTest, StopAndCancelAllLeaveTheRequestToTheEngine) {
    auto* holder = new ScriptedProvider("holder", ScriptedProvider::kHold, log);
    manager->AddProvider(holder, 0, "");
    manager->AddContentProvider("http://tests/page", "content", "text/plain", 10, "");

    CefRefPtr<RecordingCallback> callback = new RecordingCallback();
    CefRefPtr<CefRequest> request = RequestFor("http://tests/page");
    manager->OnBeforeResourceLoad(nullptr, nullptr, request, callback);
    // Stop continues the engine's callback but chooses no handler, so the content provider is
    // never asked.
    holder->held->Stop();  // no later provider is asked
    EXPECT_EQ(1, callback->continued);
    EXPECT_EQ(nullptr, manager->GetResourceHandler(nullptr, nullptr, request).get());

    CefRefPtr<RecordingCallback> cancelled = new RecordingCallback();
    // The holder now holds this second request in place of the first.
    manager->OnBeforeResourceLoad(nullptr, nullptr, RequestFor("http://tests/other"), cancelled);
    // Cancelling everything cancels the engine's callback rather than continuing it, and tells the
    // holder.
    manager->CancelAllRequests();
    EXPECT_EQ(1, cancelled->cancelled);
    EXPECT_EQ(0, cancelled->continued);
    EXPECT_EQ("holder canceled http://tests/other", log.back());
    holder->held->Continue(nullptr);  // too late: nothing happens
    EXPECT_EQ(0, cancelled->continued);

    // No provider at all: the engine loads normally.
    manager->RemoveAllProviders();
    EXPECT_EQ("holder deleted", log.back());
    cef_return_value_t rv = RV_CANCEL;
    EXPECT_EQ(nullptr, Load("http://elsewhere/", &rv).get());
    EXPECT_EQ(RV_CONTINUE, rv);
}

TEST_F(CefResourceManagerTest, DirectoryAndArchiveProvidersStayInsideTheirFiles) {
    // The folder holds a site root with a nested folder whose name has a space, a file outside
    // that root, and a link inside the root pointing at that outside file.
    char folder[] = "/tmp/qln-rm-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    const std::string root = folder;
    mkdir((root + "/site").c_str(), 0700);
    mkdir((root + "/site/sub dir").c_str(), 0700);
    std::ofstream(root + "/site/index.html") << "<p>index</p>";
    std::ofstream(root + "/site/sub dir/data.json") << "{}";
    std::ofstream(root + "/secret.txt") << "secret";
    symlink((root + "/secret.txt").c_str(), (root + "/site/link.txt").c_str());

    // A stored-entry zip archive with one file "a/b.txt" holding "zip!".
    const std::string name = "a/b.txt", data = "zip!";
    // le16 and le32 write a value's low byte first.
    auto le16 = [](uint32_t v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; };
    auto le32 = [&](uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); };
    std::string zip = le32(0x04034b50) + le16(10) + le16(0) + le16(0) + le32(0) + le32(0) + le32(4) +
                      le32(4) + le16(uint32_t(name.size())) + le16(0) + name + data;
    // The offset of the central record is the archive length before it, and centralSize is what it
    // adds; the final record stores both.
    const uint32_t central = uint32_t(zip.size());
    zip += le32(0x02014b50) + le16(20) + le16(10) + le16(0) + le16(0) + le32(0) + le32(0) + le32(4) +
           le32(4) + le16(uint32_t(name.size())) + le16(0) + le16(0) + le16(0) + le16(0) + le32(0) + le32(0) +
           name;
    const uint32_t centralSize = uint32_t(zip.size()) - central;
    zip += le32(0x06054b50) + le16(0) + le16(0) + le16(1) + le16(1) + le32(centralSize) + le32(central) +
           le16(0);
    std::ofstream(root + "/pack.zip", std::ios::binary) << zip;

    manager->AddDirectoryProvider("http://tests/", root + "/site", 100, "");
    manager->AddArchiveProvider("http://zip/", root + "/pack.zip", "", 100, "");

    std::string mime;
    // The query is cut before the file is looked up, and the MIME type follows the file's
    // extension.
    EXPECT_EQ("<p>index</p>", Body(Load("http://tests/index.html?x"), &mime));
    EXPECT_EQ("text/html", mime);
    // "%20" is decoded to the space in the folder's name.
    EXPECT_EQ("{}", Body(Load("http://tests/sub%20dir/data.json"), &mime));
    EXPECT_EQ("application/json", mime);
    EXPECT_EQ("zip!", Body(Load("http://zip/a/b.txt"), &mime));
    EXPECT_EQ("text/plain", mime);
    // Each must yield no handler: parent steps, plain or percent-encoded, the link leading
    // outside, the root itself, a doubled slash, a missing file, a folder, an encoded NUL byte, a
    // missing archive entry and the archive's root.
    for (const char* outside :
         {"http://tests/../secret.txt", "http://tests/sub%20dir/../../secret.txt",
          "http://tests/%2e%2e/secret.txt", "http://tests/link.txt", "http://tests/",
          "http://tests//etc/passwd", "http://tests/missing.html", "http://tests/sub%20dir",
          "http://tests/a%00b", "http://zip/a/missing", "http://zip/"}) {
        EXPECT_EQ(nullptr, Load(outside).get()) << outside;
    }

    // Files and the link go before the folders, since rmdir removes only empty folders.
    unlink((root + "/site/link.txt").c_str());
    unlink((root + "/site/index.html").c_str());
    unlink((root + "/site/sub dir/data.json").c_str());
    unlink((root + "/secret.txt").c_str());
    unlink((root + "/pack.zip").c_str());
    rmdir((root + "/site/sub dir").c_str());
    rmdir((root + "/site").c_str());
    rmdir(root.c_str());
}

TEST_F(CefResourceManagerTest, TheManagerGoingCancelsWhatProvidersHold) {
    auto* holder = new ScriptedProvider("holder", ScriptedProvider::kHold, log);
    manager->AddProvider(holder, 0, "");
    CefRefPtr<RecordingCallback> callback = new RecordingCallback();
    manager->OnBeforeResourceLoad(nullptr, nullptr, RequestFor("http://tests/x"), callback);
    // The test keeps its own reference, so the request survives the manager.
    CefRefPtr<CefResourceManager::Request> held = holder->held;
    manager = nullptr;  // the last reference: deleted now (deterministic mode)
    // Dropping the manager cancels the engine's callback for what the holder still held, then
    // deletes the holder.
    EXPECT_EQ(1, callback->cancelled);
    EXPECT_EQ("holder deleted", log.back());
    held->Continue(nullptr);  // the request outlives the manager harmlessly
    EXPECT_EQ(0, callback->continued);
}

}  // namespace
