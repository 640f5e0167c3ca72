// The engine stand-in's UI run loop and its life in the process: start with an
// application object (command line amendment, custom schemes, cache folder,
// context-ready call on the UI thread, pump notifications) and shut-down.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/CefEngine.h"
#include "platform/engine/CefSchemeHandlerFactory.h"
#include "platform/engine/CefTask.h"

namespace {

void post(std::function<void()> work, int64_t delayMs = 0) {
    CefPostDelayedTask(TID_UI, CefCreateClosureTask(std::move(work)), delayMs);
}

void postPlatform(std::function<void()> work, int64_t delayMs = 0) {
    CefEngineThreads::PostPlatformSource(CefCreateClosureTask(std::move(work)), delayMs);
}

bool isFolder(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string tempFolder() {
    char pattern[] = "/tmp/qln-engine-XXXXXX";
    const char* made = mkdtemp(pattern);
    return made ? made : "/tmp";
}

// An application that records what the engine asks of it.
class RecordingApp : public CefApp, public CefBrowserProcessHandler {
public:
    void OnBeforeCommandLineProcessing(const CefString& process_type,
                                       CefRefPtr<CefCommandLine> command_line) override {
        processType = process_type.ToString();
        command_line->AppendSwitch("added-by-app");
        sawWritable = !command_line->IsReadOnly();
    }
    void OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> registrar) override {
        firstScheme = registrar->AddCustomScheme("client", CEF_SCHEME_OPTION_STANDARD);
        secondScheme = registrar->AddCustomScheme("client", CEF_SCHEME_OPTION_STANDARD);
    }
    CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
    void OnContextInitialized() override {
        contextReady = true;
        readyOnUI = CefCurrentlyOn(TID_UI);
        CefRefPtr<CefCommandLine> global = CefCommandLine::GetGlobalCommandLine();
        globalHasAppSwitch = global && global->HasSwitch("added-by-app") && global->HasSwitch("from-argv");
    }
    void OnScheduleMessagePumpWork(int64_t delay_ms) override { pumpRequests.push_back(delay_ms); }

    std::string processType = "unset";
    bool sawWritable = false;
    bool firstScheme = false;
    bool secondScheme = true;
    bool contextReady = false;
    bool readyOnUI = false;
    bool globalHasAppSwitch = false;
    std::vector<int64_t> pumpRequests;  // written on the posting thread (the test's)

private:
    IMPLEMENT_REFCOUNTING(RecordingApp);
};

class NullFactory : public CefSchemeHandlerFactory {
public:
    CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&,
                                         CefRefPtr<CefRequest>) override {
        return nullptr;
    }

private:
    IMPLEMENT_REFCOUNTING(NullFactory);
};

}  // namespace

TEST(CefUILoopThreads, RunsPostedWorkInDueOrderUntilQuit) {
    std::vector<std::string> order;
    std::atomic<bool> onUI{true};
    std::atomic<bool> lateRan{false};
    // The delay leaves the other thread ample time to post first, even on a loaded machine.
    post(
        [&] {
            order.push_back("late");
            lateRan = true;
        },
        300);
    post([&] {
        order.push_back("first");
        onUI = onUI && CefCurrentlyOn(TID_UI);
    });
    postPlatform([&] { order.push_back("platform"); });
    // Posted from another thread while the loop waits; the quit comes from there too.
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        post([&] { order.push_back("from other thread"); });
        while (!lateRan) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        CefEngineThreads::QuitUILoop();
    });
    CefEngineThreads::RunUILoop(CefEngineThreads::kAllSources);
    other.join();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "platform", "from other thread", "late"}));
    EXPECT_TRUE(onUI);
    EXPECT_FALSE(CefCurrentlyOn(TID_UI));  // only while the loop runs
}

TEST(CefUILoopThreads, LoopsAndSlicesTakeOnlyTheirSources) {
    int engine = 0;
    int platform = 0;
    post([&] { ++engine; });
    postPlatform([&] { ++platform; });
    postPlatform([] { CefEngineThreads::QuitUILoop(); });
    // The application's own loop runs platform sources only.
    CefEngineThreads::RunUILoop(CefEngineThreads::kPlatformSources);
    EXPECT_EQ(engine, 0);
    EXPECT_EQ(platform, 1);
    // A slice of engine work runs the engine's task, and what it posts, but no platform source.
    post([&] { post([&] { ++engine; }); });
    postPlatform([&] { ++platform; });
    EXPECT_EQ(CefEngineThreads::RunDueUIWork(CefEngineThreads::kEngineTasks), 3u);
    EXPECT_EQ(engine, 2);
    EXPECT_EQ(platform, 1);
    // One item at a time, waiting at most the time-out.
    EXPECT_TRUE(CefEngineThreads::RunUIOnce(CefEngineThreads::kPlatformSources, 1));
    EXPECT_EQ(platform, 2);
    EXPECT_FALSE(CefEngineThreads::RunUIOnce(CefEngineThreads::kAllSources, 1));
    // A quit before a loop starts does not end that loop.
    CefEngineThreads::QuitUILoop();
    postPlatform([] { CefEngineThreads::QuitUILoop(); }, 5);
    CefEngineThreads::RunUILoop(CefEngineThreads::kAllSources);
    EXPECT_EQ(CefEngineThreads::PendingTaskCount(TID_UI), 0u);
}

TEST(CefUILoopThreads, ObserverHearsEngineTasksForTheUIThreadOnly) {
    std::vector<int64_t> heard;
    std::mutex lock;
    CefEngineThreads::SetUIPostObserver([&](int64_t delay) {
        std::lock_guard<std::mutex> guard(lock);
        heard.push_back(delay);
    });
    post([] {});
    post([] {}, 25);
    postPlatform([] {});
    CefPostTask(TID_IO, CefCreateClosureTask([] {}));
    std::thread other([] { post([] {}, 7); });
    other.join();
    CefEngineThreads::SetUIPostObserver(nullptr);
    post([] {});
    EXPECT_EQ(heard, (std::vector<int64_t>{0, 25, 7}));
    CefEngineThreads::DropPendingTasks();
}

TEST(CefEngineLifeThreads, StartAmendsTheCommandLineAndShutDownUndoesIt) {
    const std::string cache = tempFolder() + "/nested/cache";
    char program[] = "prog";
    char fromArgv[] = "--from-argv";
    char* argv[] = {program, fromArgv};
    CefRefPtr<RecordingApp> app(new RecordingApp());
    CefSettings settings;
    settings.cache_path = cache;
    settings.external_message_pump = 1;
    CefRegisterSchemeHandlerFactory("https", "x.test", new NullFactory());

    ASSERT_TRUE(CefInitialize(CefMainArgs(2, argv), settings, app.get(), nullptr));
    EXPECT_TRUE(CefIsInitialized());
    EXPECT_EQ(app->processType, "");
    EXPECT_TRUE(app->sawWritable);
    EXPECT_TRUE(app->firstScheme);
    EXPECT_FALSE(app->secondScheme);  // a scheme is declared once
    EXPECT_TRUE(app->contextReady);
    EXPECT_TRUE(app->readyOnUI);
    EXPECT_TRUE(app->globalHasAppSwitch);
    EXPECT_TRUE(isFolder(cache));
    EXPECT_TRUE(CefCurrentlyOn(TID_UI));  // the starting thread is the UI thread
    EXPECT_EQ(CefGetInitializedSettings().cache_path.ToString(), cache);
    CefRefPtr<CefCommandLine> global = CefCommandLine::GetGlobalCommandLine();
    ASSERT_TRUE(global);
    EXPECT_TRUE(global->IsReadOnly());
    EXPECT_FALSE(CefInitialize(CefMainArgs(2, argv), settings, app.get(), nullptr));  // once only

    // With an external pump, each engine task for the UI thread asks for work.
    post([] {}, 12);
    EXPECT_EQ(app->pumpRequests, (std::vector<int64_t>{12}));
    // The IO thread runs by itself.
    std::atomic<bool> ranOnIO{false};
    CefPostTask(TID_IO, CefCreateClosureTask([&] { ranOnIO = CefCurrentlyOn(TID_IO); }));
    for (int i = 0; i < 200 && !ranOnIO; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(ranOnIO);

    CefShutdown();
    EXPECT_FALSE(CefIsInitialized());
    EXPECT_FALSE(CefCurrentlyOn(TID_UI));
    EXPECT_FALSE(CefCommandLine::GetGlobalCommandLine());
    EXPECT_EQ(CefEngineThreads::PendingTaskCount(TID_UI), 0u);
    std::string scheme;
    EXPECT_FALSE(CefFindSchemeHandlerFactory("https://x.test/", scheme));
    post([] {});
    EXPECT_EQ(app->pumpRequests.size(), 1u);  // no pump requests after shut-down
    CefEngineThreads::DropPendingTasks();
}

TEST(CefEngineLifeThreads, RefusesAMultiThreadedLoopAndToleratesAnUnusableCacheFolder) {
    CefSettings settings;
    settings.multi_threaded_message_loop = 1;
    EXPECT_FALSE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
    EXPECT_FALSE(CefIsInitialized());

    // A cache folder below a file cannot be made: the engine starts in memory.
    const std::string file = tempFolder() + "/file";
    FILE* made = std::fopen(file.c_str(), "w");
    ASSERT_NE(made, nullptr);
    std::fclose(made);
    CefSettings blocked;
    blocked.cache_path = file + "/cache";
    testing::internal::CaptureStderr();
    ASSERT_TRUE(CefInitialize(CefMainArgs(), blocked, nullptr, nullptr));
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_NE(warning.find("cannot create the cache folder"), std::string::npos);
    CefShutdown();
}
