// Extension and resource helpers: which paths are internal, the extension's
// popup URL, loading an internal extension through its manifest in the
// resources (file thread, then UI thread) and the errors logged on the way,
// and streams over resource files.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/engine/CefExtension.h"
#include "platform/engine/CefRequestContext.h"
#include "platform/engine/CefTask.h"
#include "shell/ExtensionUtil.h"
#include "shell/ResourceUtil.h"
#include "shell/ShellSupport.h"

using namespace client::extension_util;

namespace {

// Keeps the engine's and the shell's resources folders for the test.
class ExtensionUtilTest : public testing::Test {
protected:
    // Both resource paths are saved before being overridden, because TearDown restores from the
    // saved values. The engine's folder is pinned so the internal-path cases have a fixed prefix,
    // and the shell's folder becomes a fresh temp folder. Dropping pending tasks stops work queued
    // by an earlier test from running here.
    void SetUp() override {
        client::GetResourceDir(saved_resources_);
        CefString engine;
        CefGetPath(PK_DIR_RESOURCES, engine);
        saved_engine_ = engine.ToString();
        folder_ = shell_test::tempFolder();
        CefSetPath(PK_DIR_RESOURCES, "/engine/Resources");
        client::SetResourceDir(folder_);
        CefEngineThreads::DropPendingTasks();
    }
    void TearDown() override {
        // Tasks this test queued but never ran are discarded, so none of them runs inside a later
        // test.
        CefEngineThreads::DropPendingTasks();
        CefSetPath(PK_DIR_RESOURCES, saved_engine_);
        client::SetResourceDir(saved_resources_);
    }

    // Each parent folder of name is created in turn, so "a/b/c" makes "a" and then "a/b". mkdir on
    // a folder that already exists fails and is ignored. The file is written in binary mode.
    void Write(const std::string& name, const std::string& text) {
        std::string path = folder_;
        for (size_t start = 0, slash; (slash = name.find('/', start)) != std::string::npos;
             start = slash + 1) {
            path = folder_ + "/" + name.substr(0, slash);
            mkdir(path.c_str(), 0700);
        }
        FILE* file = std::fopen((folder_ + "/" + name).c_str(), "wb");
        // ASSERT in this void helper leaves only Write, and the calling test carries on.
        ASSERT_NE(file, nullptr);
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }

    std::string folder_;
    std::string saved_resources_;
    std::string saved_engine_;
};

// Loaded extensions hold their handler: the test ends the cycle with Forget().
class Recorder : public CefExtensionHandler {
public:
    // Clearing the stored extensions drops their references and ends the cycle with this handler.
    void Forget() { loaded.clear(); }
    void OnExtensionLoaded(CefRefPtr<CefExtension> extension) override {
        loaded.push_back(extension);
        // Records, for each load callback, whether it ran on the UI thread.
        on_ui.push_back(CefCurrentlyOn(TID_UI));
    }
    void OnExtensionLoadFailed(cef_errorcode_t result) override { failures.push_back(result); }

    std::vector<CefRefPtr<CefExtension>> loaded;
    std::vector<bool> on_ui;
    std::vector<cef_errorcode_t> failures;

private:
    IMPLEMENT_REFCOUNTING(Recorder);
};

// Only browser_action.default_popup is set, the one manifest key GetExtensionURL reads in these
// tests.
CefRefPtr<CefDictionaryValue> manifestWithPopup(const std::string& popup) {
    CefRefPtr<CefDictionaryValue> manifest = CefDictionaryValue::Create();
    CefRefPtr<CefDictionaryValue> action = CefDictionaryValue::Create();
    action->SetString("default_popup", popup);
    manifest->SetDictionary("browser_action", action);
    return manifest;
}

// Runs the file thread's and the UI thread's tasks, as the engine would.
void runEngine() {
    // Alternating the two threads four times lets a load hop between the file thread and the UI
    // thread. A chain needing more rounds would stay queued.
    for (int i = 0; i < 4; ++i) {
        CefEngineThreads::RunPendingTasks(TID_FILE_BACKGROUND);
        CefEngineThreads::RunPendingTasks(TID_UI);
    }
}

}  // namespace

TEST_F(ExtensionUtilTest, InternalPathsAreTheAppsOwnExtensionUnderTheEnginesResources) {
    struct Case {
        const char* path;
        bool internal;
    };
    // Internal means the bare extension folder name, alone or under the engine's resources folder.
    // It must match as a whole path component, so longer names, other parents, a missing slash
    // after the prefix and the empty path all fail.
    const Case cases[] = {
        {"set_page_color", true},
        {"set_page_color/", true},
        {"set_page_color/popup.html", true},
        {"/engine/Resources/set_page_color", true},
        {"/engine/Resources/set_page_color/manifest.json", true},
        {"/other/set_page_color", false},
        {"set_page_colors", false},
        {"set_page_color_extra/x", false},
        {"/engine/Resourcesset_page_color", false},
        {"", false},
    };
    for (const Case& test : cases) EXPECT_EQ(IsInternalExtension(test.path), test.internal) << test.path;
    // The engine's resources prefix and its slash are stripped, and a path outside that folder
    // comes back unchanged.
    EXPECT_EQ(GetInternalExtensionResourcePath("/engine/Resources/a/b"), "a/b");
    EXPECT_EQ(GetInternalExtensionResourcePath("/elsewhere/a"), "/elsewhere/a");
}

TEST_F(ExtensionUtilTest, TheUrlIsTheOriginAndTheBrowserActionsPopup) {
    // The URL is the chrome-extension scheme, the identifier and the popup. An empty popup, no
    // browser_action, a null manifest or a null extension each give an empty string.
    EXPECT_EQ(GetExtensionURL(CefExtension::Create("abc", "/x", manifestWithPopup("popup.html"), nullptr)),
              "chrome-extension://abc/popup.html");
    EXPECT_EQ(GetExtensionURL(CefExtension::Create("abc", "/x", manifestWithPopup(""), nullptr)), "");
    EXPECT_EQ(GetExtensionURL(CefExtension::Create("abc", "/x", CefDictionaryValue::Create(), nullptr)), "");
    EXPECT_EQ(GetExtensionURL(CefExtension::Create("abc", "/x", nullptr, nullptr)), "");
    EXPECT_EQ(GetExtensionURL(nullptr), "");
}

TEST_F(ExtensionUtilTest, AnInternalExtensionLoadsWithItsManifestFromTheResources) {
    // The manifest is read from extensions/<name>/manifest.json in the shell's resource folder,
    // not from the engine path given to LoadExtension.
    Write("extensions/set_page_color/manifest.json",
          "{\"name\": \"Set Page Color\", \"browser_action\": {\"default_popup\": \"popup.html\"}}");
    CefRefPtr<CefRequestContext> context =
        CefRequestContext::CreateContext(CefRequestContextSettings(), nullptr);
    CefRefPtr<Recorder> handler(new Recorder());
    LoadExtension(context, "/engine/Resources/set_page_color", handler.get());
    EXPECT_TRUE(handler->loaded.empty());  // nothing happens off the engine's threads
    runEngine();
    ASSERT_EQ(handler->loaded.size(), 1u);
    // The loaded callback must arrive on the UI thread after the file work.
    EXPECT_TRUE(handler->on_ui[0]);
    CefRefPtr<CefExtension> extension = handler->loaded[0];
    // The extension keeps the path as passed in, while its manifest is the one read from the
    // resources.
    EXPECT_EQ(extension->GetPath().ToString(), "/engine/Resources/set_page_color");
    EXPECT_EQ(extension->GetManifest()->GetString("name").ToString(), "Set Page Color");
    EXPECT_EQ(GetExtensionURL(extension),
              "chrome-extension://" + extension->GetIdentifier().ToString() + "/popup.html");
    handler->Forget();
}

TEST_F(ExtensionUtilTest, ManifestProblemsAreLoggedAndTheLoadGoesOnWithoutOne) {
    struct Case {
        const char* contents;  // null: no file
        const char* log;
    };
    // A missing file and an empty file log the same load failure. Non-dictionary or malformed JSON
    // logs a parse failure with the parser's message appended. For truncated JSON only the prefix
    // is checked.
    const Case cases[] = {
        {nullptr, "Failed to load manifest from extensions/set_page_color/manifest.json"},
        {"", "Failed to load manifest from extensions/set_page_color/manifest.json"},
        {"[1, 2]",
         "Failed to parse manifest from extensions/set_page_color/manifest.json; "
         "Incorrectly formatted dictionary contents."},
        {"{\"a\": ", "Failed to parse manifest from extensions/set_page_color/manifest.json; "},
    };
    for (const Case& test : cases) {
        // Removes the previous case's file so the null case really has none. Removing a missing
        // file just fails.
        std::remove((folder_ + "/extensions/set_page_color/manifest.json").c_str());
        if (test.contents) Write("extensions/set_page_color/manifest.json", test.contents);
        CefRefPtr<CefRequestContext> context =
            CefRequestContext::CreateContext(CefRequestContextSettings(), nullptr);
        CefRefPtr<Recorder> handler(new Recorder());
        // Stderr is captured across both the call and the task run, since the log may be written
        // from either thread.
        testing::internal::CaptureStderr();
        LoadExtension(context, "set_page_color", handler.get());
        runEngine();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(test.log), std::string::npos) << log;
        // The engine then looks in the extension's own folder, which has none.
        EXPECT_TRUE(handler->loaded.empty());
        EXPECT_EQ(handler->failures, std::vector<cef_errorcode_t>{ERR_FILE_NOT_FOUND});
    }
}

TEST_F(ExtensionUtilTest, OtherExtensionsLoadFromTheirFolder) {
    // This folder lies outside extensions/, so the extension is not internal and loads from its
    // own folder.
    Write("outside/manifest.json", "{\"browser_action\": {\"default_popup\": \"p.html\"}}");
    CefRefPtr<CefRequestContext> context =
        CefRequestContext::CreateContext(CefRequestContextSettings(), nullptr);
    CefRefPtr<Recorder> handler(new Recorder());
    LoadExtension(context, folder_ + "/outside", handler.get());
    runEngine();
    ASSERT_EQ(handler->loaded.size(), 1u);
    // The identifier is the one the engine derives from the folder path.
    EXPECT_EQ(GetExtensionURL(handler->loaded[0]),
              "chrome-extension://" + CefExtension::IdentifierForPath(folder_ + "/outside") + "/p.html");
    handler->Forget();
}

TEST_F(ExtensionUtilTest, ResourceReadersAndMissingFiles) {
    Write("data.txt", "some bytes");
    // With an element size of 1, Read returns the byte count, 10 here. The zeroed buffer keeps the
    // text terminated.
    CefRefPtr<CefStreamReader> reader = client::GetBinaryResourceReader("data.txt");
    ASSERT_TRUE(reader);
    char buffer[32] = {};
    EXPECT_EQ(reader->Read(buffer, 1, sizeof(buffer)), 10u);
    EXPECT_EQ(std::string(buffer), "some bytes");
    EXPECT_FALSE(client::GetBinaryResourceReader("missing.txt"));

    std::string data = "kept";
    // On failure the output is left untouched, and on success the file's bytes are appended rather
    // than replacing the output.
    EXPECT_FALSE(client::LoadBinaryResource("missing.txt", data));
    EXPECT_EQ(data, "kept");
    EXPECT_TRUE(client::LoadBinaryResource("data.txt", data));
    EXPECT_EQ(data, "keptsome bytes");
}
