// The application object of the browser process: process types, the switches
// it appends to the engine's command line, its delegate, and where pump
// requests go.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/engine/CefEngine.h"
#include "shell/ClientAppBrowser.h"
#include "shell/MainContextImpl.h"
#include "shell/MainMessageLoopExternalPumpMac.h"
#include "shell/ShellSupport.h"

using client::ClientApp;
using client::ClientAppBrowser;
using shell_test::commandLine;

namespace {

// Runs OnBeforeCommandLineProcessing for `processType` on a command line built from `switches`,
// then returns only the switches the hook added. Each one is written as "name" or "name=value"
// followed by one blank. The cases below expect the empty default type to get the browser-process
// treatment.
std::string amended(std::vector<std::string> switches, const char* processType = "") {
    CefRefPtr<ClientAppBrowser> app(new ClientAppBrowser());
    CefRefPtr<CefCommandLine> line = commandLine(switches);
    app->OnBeforeCommandLineProcessing(processType, line);
    // What was appended: the switches of `after` not in `before`.
    CefCommandLine::SwitchMap all;
    // The returned text follows the iteration order of the switch map, which is sorted by name, so
    // every expected string below lists the switches alphabetically.
    line->GetSwitches(all);
    // A second, untouched line built from the same switches is the baseline. A switch the caller
    // already passed is therefore never reported as added, even if the hook changed its value.
    CefRefPtr<CefCommandLine> original = commandLine(switches);
    std::string added;
    for (const auto& entry : all) {
        if (original->HasSwitch(entry.first)) continue;
        added += entry.first.ToString();
        if (!entry.second.empty()) added += "=" + entry.second.ToString();
        added += " ";
    }
    return added;
}

}  // namespace

// Only the exact, lower-case value "renderer" yields RendererProcess, and no type switch at all
// yields BrowserProcess. A differently cased value, another process type, or a bare "--type" with
// no value all yield OtherProcess.
TEST(ClientAppBrowser, ProcessTypeFromTheTypeSwitch) {
    EXPECT_EQ(ClientApp::GetProcessType(commandLine({})), ClientApp::BrowserProcess);
    EXPECT_EQ(ClientApp::GetProcessType(commandLine({"--type=renderer"})), ClientApp::RendererProcess);
    EXPECT_EQ(ClientApp::GetProcessType(commandLine({"--type=Renderer"})), ClientApp::OtherProcess);
    EXPECT_EQ(ClientApp::GetProcessType(commandLine({"--type=gpu-process"})), ClientApp::OtherProcess);
    EXPECT_EQ(ClientApp::GetProcessType(commandLine({"--type"})), ClientApp::OtherProcess);
}

TEST(ClientAppBrowser, AppendsEngineSwitchesForTheBrowserProcessOnly) {
    struct Case {
        std::vector<std::string> switches;
        const char* added;
    };
    // A cache path suppresses the shader-cache switch. Off-screen rendering adds the two GPU-off
    // switches unless "--enable-gpu" or shared textures are also given. "--use-views" adds the
    // non-material top chrome only when no top-chrome-md value is passed. use-mock-keychain is
    // added in every browser-process case.
    const Case cases[] = {
        {{}, "disable-gpu-shader-disk-cache use-mock-keychain "},
        {{"--cache-path=/tmp/c"}, "use-mock-keychain "},
        {{"--disable-gpu-shader-disk-cache"}, "use-mock-keychain "},
        {{"--off-screen-rendering-enabled"},
         "disable-gpu disable-gpu-compositing disable-gpu-shader-disk-cache use-mock-keychain "},
        {{"--off-screen-rendering-enabled", "--enable-gpu"},
         "disable-gpu-shader-disk-cache use-mock-keychain "},
        {{"--off-screen-rendering-enabled", "--shared-texture-enabled"},
         "disable-gpu-shader-disk-cache use-mock-keychain "},
        {{"--use-views"}, "disable-gpu-shader-disk-cache top-chrome-md=non-material use-mock-keychain "},
        {{"--use-views", "--top-chrome-md=material"}, "disable-gpu-shader-disk-cache use-mock-keychain "},
    };
    // The streamed switch count is only there to tell the failing case apart in the test output.
    for (const Case& test : cases) EXPECT_EQ(amended(test.switches), test.added) << test.switches.size();
    // Renderer and GPU processes get nothing appended, even when off-screen rendering is
    // requested.
    EXPECT_EQ(amended({}, "renderer"), "");
    EXPECT_EQ(amended({"--off-screen-rendering-enabled"}, "gpu-process"), "");
}

TEST(ClientAppBrowser, DelegateTurnsOnTouchEventsFromTheMainContext) {
    {
        // The switch is read from the live main context, not from the amended line, so the context
        // must outlive the call; the value "enabled" is passed through as given.
        client::MainContextImpl context(commandLine({"--touch-events=enabled"}), true);
        EXPECT_EQ(amended({}), "disable-gpu-shader-disk-cache touch-events=enabled use-mock-keychain ");
    }
    {
        // Any other value, here "on", adds no touch-events switch at all.
        client::MainContextImpl context(commandLine({"--touch-events=on"}), true);
        EXPECT_EQ(amended({}), "disable-gpu-shader-disk-cache use-mock-keychain ");
    }
    CefRefPtr<ClientAppBrowser> app(new ClientAppBrowser());
    // Exactly one delegate is registered at construction.
    EXPECT_EQ(app->delegates().size(), 1u);
    // The app object serves as its own browser-process handler.
    EXPECT_EQ(app->GetBrowserProcessHandler().get(), static_cast<CefBrowserProcessHandler*>(app.get()));
    EXPECT_EQ(app->GetPrintHandler(), nullptr);
    // Nothing fills the cookieable list, so the engine's defaults stay.
    std::vector<std::string> schemes = {"given"};
    bool includeDefaults = false;
    app->GetCookieableSchemes(schemes, includeDefaults);
    EXPECT_EQ(schemes, std::vector<std::string>{"given"});
    EXPECT_FALSE(includeDefaults);
    // Child processes get the command line unchanged.
    CefRefPtr<CefCommandLine> child = commandLine({"--a"});
    app->OnBeforeChildProcessLaunch(child);
    // The expected text starts with the program name that commandLine puts first, followed by the
    // one switch, unchanged.
    EXPECT_EQ(child->GetCommandLineString().ToString(), "quillon --a");
}

TEST(ClientAppBrowser, PumpRequestsReachTheExternalPumpWhenThereIsOne) {
    CefRefPtr<ClientAppBrowser> app(new ClientAppBrowser());
    // With no external pump alive, the request is dropped rather than queued, so the UI queue
    // stays empty.
    app->OnScheduleMessagePumpWork(5);  // no pump: nothing happens
    EXPECT_EQ(CefEngineThreads::PendingTaskCount(TID_UI), 0u);
    {
        client::MainMessageLoopExternalPumpMac pump;
        // 30 ms (under the pump's 33 ms cap): long enough that the timer is not
        // yet due when checked on a loaded machine, where 5 ms at times was.
        app->OnScheduleMessagePumpWork(30);
        // The request is performed on the main thread, where it starts a 30 ms timer.
        EXPECT_FALSE(pump.IsTimerPending());
        // Running the due UI work of the platform sources performs exactly the one posted request;
        // the return value counts the tasks run.
        EXPECT_EQ(CefEngineThreads::RunDueUIWork(CefEngineThreads::kPlatformSources), 1u);
        EXPECT_TRUE(pump.IsTimerPending());
        // The delay arrives in milliseconds and the timer keeps seconds: 30 becomes 0.030.
        EXPECT_DOUBLE_EQ(pump.TimerInterval(), 0.030);
    }
    // Clears whatever the pump's teardown left on the queues, so later tests start with none
    // pending.
    CefEngineThreads::DropPendingTasks();
}

// Starts the real engine with the app object, so the switch hook runs against the global command
// line and the CRL path switch is honoured.
TEST(ClientAppBrowserThreads, EngineStartWithTheApplicationObject) {
    char program[] = "quillon";
    char offScreen[] = "--off-screen-rendering-enabled";
    char crl[] = "--crl-sets-path=/tmp/crlset";
    char* argv[] = {program, offScreen, crl};
    CefRefPtr<ClientAppBrowser> app(new ClientAppBrowser());
    // The argv count 3 must match the three entries; the hook sees off-screen rendering here, so
    // the GPU-off switches are expected globally.
    ASSERT_TRUE(CefInitialize(CefMainArgs(3, argv), CefSettings(), app.get(), nullptr));
    CefRefPtr<CefCommandLine> global = CefCommandLine::GetGlobalCommandLine();
    const bool keychain = global->HasSwitch("use-mock-keychain");
    const bool noGpu = global->HasSwitch("disable-gpu") && global->HasSwitch("disable-gpu-compositing");
    const std::string loaded = CefLoadedCRLSetsFile();
    // All values are read before CefShutdown and checked only after it, so a failing expectation
    // cannot skip the shutdown.
    CefShutdown();
    EXPECT_TRUE(keychain);
    EXPECT_TRUE(noGpu);
    EXPECT_EQ(loaded, "/tmp/crlset");
}
