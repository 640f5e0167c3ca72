// The main context: switches read into the main URL, colours and windowless
// choices, the engine, browser and renderer settings they fill, and the
// process-wide registration.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/engine/CefEngine.h"
#include "shell/MainContextImpl.h"
#include "shell/ShellSupport.h"
#include "shell/osr/OsrRendererSettings.h"

using client::MainContextImpl;
using shell_test::commandLine;

TEST(MainContext, SwitchesBecomeTheShellSettings) {
    // Each case gives the switches and the expected main URL, the context's background colour, the
    // colour handed to the browser, the windowless flag and the frame rate.
    struct Case {
        std::vector<std::string> switches;
        const char* url;
        cef_color_t background;
        cef_color_t browserBackground;
        bool windowless;
        int frameRate;
    };
    // The main URL when --url is missing or empty.
    const char* ladder = "https://quillon.internal/QuillonResources/ladder.html";
    // Colour names match in any letter case, and an unknown name keeps opaque white. A frame rate
    // that does not parse or is negative stays at 30. Windowless transparent painting makes the
    // browser colour 0 while the context still reports the colour given.
    const Case cases[] = {
        {{}, ladder, 0xFFFFFFFF, 0xFFFFFFFF, false, 30},
        {{"--url="}, ladder, 0xFFFFFFFF, 0xFFFFFFFF, false, 30},
        {{"--url=https://quillon.internal/QuillonResources/menu.html"},
         "https://quillon.internal/QuillonResources/menu.html",
         0xFFFFFFFF,
         0xFFFFFFFF,
         false,
         30},
        // A path is a page on the program's own host.
        {{"--url=QuillonResources/menu.html"},
         "https://quillon.internal/QuillonResources/menu.html",
         0xFFFFFFFF,
         0xFFFFFFFF,
         false,
         30},
        {{"--background-color=red"}, ladder, 0xFFFF0000, 0xFFFF0000, false, 30},
        {{"--background-color=RED"}, ladder, 0xFFFF0000, 0xFFFF0000, false, 30},
        {{"--background-color=Black"}, ladder, 0xFF000000, 0xFF000000, false, 30},
        {{"--background-color=blue"}, ladder, 0xFF0000FF, 0xFF0000FF, false, 30},
        {{"--background-color=green"}, ladder, 0xFF00FF00, 0xFF00FF00, false, 30},
        {{"--background-color=purple"}, ladder, 0xFFFFFFFF, 0xFFFFFFFF, false, 30},
        // The frame rate and transparent painting count only with windowless rendering.
        {{"--off-screen-frame-rate=60", "--transparent-painting-enabled"},
         ladder,
         0xFFFFFFFF,
         0xFFFFFFFF,
         false,
         30},
        {{"--off-screen-rendering-enabled", "--off-screen-frame-rate=60"},
         ladder,
         0xFFFFFFFF,
         0xFFFFFFFF,
         true,
         60},
        {{"--off-screen-rendering-enabled", "--off-screen-frame-rate=fast"},
         ladder,
         0xFFFFFFFF,
         0xFFFFFFFF,
         true,
         30},
        {{"--off-screen-rendering-enabled", "--off-screen-frame-rate=-5"},
         ladder,
         0xFFFFFFFF,
         0xFFFFFFFF,
         true,
         30},
        {{"--off-screen-rendering-enabled", "--transparent-painting-enabled", "--background-color=red"},
         ladder,
         0xFFFF0000,
         0,
         true,
         30},
    };
    for (const Case& test : cases) {
        // The context is built inside the loop, so each one is destroyed at the end of its
        // iteration before the next is made.
        MainContextImpl context(commandLine(test.switches), true);
        // Failures are labelled by the first switch only, so the four cases that start with
        // --off-screen-rendering-enabled share a label.
        const std::string label = test.switches.empty() ? "(none)" : test.switches[0];
        EXPECT_EQ(context.GetMainURL(), test.url) << label;
        EXPECT_EQ(context.GetBackgroundColor(), test.background) << label;
        EXPECT_EQ(context.browser_background_color(), test.browserBackground) << label;
        EXPECT_EQ(context.UseWindowlessRendering(), test.windowless) << label;
        EXPECT_EQ(context.windowless_frame_rate(), test.frameRate) << label;
        // No switch in these cases turns views on.
        EXPECT_FALSE(context.UseViews());
    }
}

// --url takes a path or an address on the program's own host; anything the
// printed address cannot open is refused with the reason (start-up prints it).
TEST(MainContext, PageFromSwitchTakesOwnPagesAndNamesWhyOthersAreRefused) {
    // Every accepted page must come back under this prefix, and the cases list only the part that
    // follows it.
    const std::string host = "https://quillon.internal";
    const struct {
        const char* given;
        const char* url;  // "": refused
        // Matched as a substring, so the full reason may say more.
        const char* why;  // a part of the reason
    } cases[] = {
        {"QuillonResources/ladder.html", "/QuillonResources/ladder.html", ""},
        {"/QuillonResources/ladder.html?market=1.2#top", "/QuillonResources/ladder.html?market=1.2#top", ""},
        {"ladder.html?at=12:00", "/ladder.html?at=12:00", ""},
        {"https://quillon.internal/QuillonResources/menu.html", "/QuillonResources/menu.html", ""},
        {"https://quillon.internal", "/", ""},
        {"", "", "no page given"},
        {"https://example.com/ladder.html", "", "only the program's own pages"},
        {"https://quillon.internal.example.com/", "", "only the program's own pages"},
        {"http://quillon.internal/ladder.html", "", "only the program's own pages"},
        {"javascript:alert(1)", "", "only the program's own pages"},
        {"//example.com/ladder.html", "", "names another host"},
        {"https://quillon.internal//example.com/", "", "names another host"},
        {"QuillonResources\\ladder.html", "", "backslash"},
        {"Quillon Resources/ladder.html", "", "spaces or control characters"},
    };
    // A relative path gains a leading slash, and a query and fragment are kept. The host's bare
    // address becomes "/". An address on another host or scheme is refused, and so is one whose
    // host only begins with the program's. A leading "//" that names another host, a backslash and
    // a space are refused too.
    for (const auto& c : cases) {
        std::string url, why;
        const bool taken = MainContextImpl::PageFromSwitch(c.given, url, why);
        // Whether a case should be accepted is read from its expected url being non-empty.
        EXPECT_EQ(taken, c.url[0] != '\0') << c.given;
        // A refused page must leave url empty, so a refusal never hands back part of an address.
        EXPECT_EQ(url, taken ? host + c.url : "") << c.given;
        // The reason is checked only on refusal.
        if (!taken) {
            EXPECT_NE(why.find(c.why), std::string::npos) << c.given << ": " << why;
        }
    }
}

// Only the exact lower-case value "enabled" turns touch events on. Another letter case, a switch
// with no value, or no switch leaves them off.
TEST(MainContext, TouchEventsNeedTheExactValue) {
    EXPECT_TRUE(MainContextImpl(commandLine({"--touch-events=enabled"}), true).TouchEventsEnabled());
    EXPECT_FALSE(MainContextImpl(commandLine({"--touch-events=Enabled"}), true).TouchEventsEnabled());
    EXPECT_FALSE(MainContextImpl(commandLine({"--touch-events"}), true).TouchEventsEnabled());
    EXPECT_FALSE(MainContextImpl(commandLine({}), true).TouchEventsEnabled());
}

TEST(MainContext, FillsEngineBrowserAndRendererSettings) {
    MainContextImpl plain(
        commandLine({"--cache-path=/tmp/c", "--external-message-pump", "--show-update-rect"}), true);
    CefSettings settings;
    plain.PopulateSettings(&settings);
    EXPECT_EQ(settings.external_message_pump, 1);
    EXPECT_EQ(settings.cache_path.ToString(), "/tmp/c");
    EXPECT_EQ(settings.windowless_rendering_enabled, 0);
    // Without windowless transparent painting the engine is given opaque white.
    EXPECT_EQ(settings.background_color, 0xFFFFFFFFu);
    OsrRendererSettings osr;
    // Preset to true to show that PopulateOsrSettings leaves a field untouched when no switch sets
    // it.
    osr.shared_texture_enabled = true;
    plain.PopulateOsrSettings(&osr);
    EXPECT_TRUE(osr.show_update_rect);
    EXPECT_TRUE(osr.shared_texture_enabled);  // left as it was
    // The renderer gets the default rate of 30 even without windowless rendering.
    EXPECT_EQ(osr.begin_frame_rate, 30);

    // The engine's multi-threaded loop keeps the pump flag as it was.
    CefSettings threaded;
    // When multi_threaded_message_loop is set before the call, external_message_pump stays 0 even
    // though its switch was given.
    threaded.multi_threaded_message_loop = 1;
    plain.PopulateSettings(&threaded);
    EXPECT_EQ(threaded.external_message_pump, 0);

    MainContextImpl windowless(
        commandLine({"--off-screen-rendering-enabled", "--transparent-painting-enabled",
                     "--external-begin-frame-enabled", "--off-screen-frame-rate=45"}),
        true);
    CefSettings engine;
    // A preset value shows that cache_path is overwritten, cleared here, when --cache-path is
    // absent.
    engine.cache_path = "kept?";
    windowless.PopulateSettings(&engine);
    EXPECT_EQ(engine.windowless_rendering_enabled, 1);
    EXPECT_EQ(engine.cache_path.ToString(), "");  // no switch: cleared
    // Transparent painting with no colour given means background 0 for the engine, the browser and
    // the renderer.
    EXPECT_EQ(engine.background_color, 0u);       // transparent painting: none given
    CefBrowserSettings browser;
    windowless.PopulateBrowserSettings(&browser);
    // The one switch value of 45 reaches both the browser's frame rate and the renderer's
    // begin-frame rate.
    EXPECT_EQ(browser.windowless_frame_rate, 45);
    EXPECT_EQ(browser.background_color, 0u);
    OsrRendererSettings renderer;
    windowless.PopulateOsrSettings(&renderer);
    EXPECT_TRUE(renderer.external_begin_frame_enabled);
    EXPECT_EQ(renderer.begin_frame_rate, 45);
    EXPECT_EQ(renderer.background_color, 0u);
    EXPECT_FALSE(renderer.show_update_rect);
}

TEST(MainContext, RegistersItselfAndReadsTheWorkingFolder) {
    // No context is registered before one is built.
    EXPECT_EQ(client::MainContext::Get(), nullptr);
    {
        // Construction registers the context and passes the Widevine path on to the engine.
        MainContextImpl context(commandLine({"--widevine-cdm-path=/opt/cdm"}), true);
        EXPECT_EQ(client::MainContext::Get(), &context);
        EXPECT_EQ(CefRegisteredWidevineCdmPath(), "/opt/cdm");
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        // These checks run only when the working folder's path is shorter than 255 bytes; the test
        // below shows that a longer path leaves the working directory empty.
        if (std::string(cwd).size() < 255) {
            EXPECT_EQ(context.GetAppWorkingDirectory(), std::string(cwd) + "/");
            EXPECT_EQ(context.GetConsoleLogPath(), std::string(cwd) + "/console.log");
        }
        // With no download folder set up here, the download path comes back empty.
        EXPECT_EQ(context.GetDownloadPath("file.txt"), "");
        EXPECT_EQ(context.GetRootWindowManager(), nullptr);  // none before the engine starts
    }
    // Destroying the context removes its registration.
    EXPECT_EQ(client::MainContext::Get(), nullptr);
}

TEST(MainContext, UnreadableWorkingFolderLeavesTheBareLogName) {
    // A working folder whose path does not fit the 255-byte buffer.
    const std::string base = shell_test::tempFolder();
    // Nested folders of 40 'd' are added, 41 bytes per level, until the path reaches 300 bytes. A
    // 20-byte base, for example, ends at 348. Results of mkdir are not checked; the chdir
    // assertion catches a failed level.
    std::string deep = base;
    while (deep.size() < 300) {
        deep += "/" + std::string(40, 'd');
        mkdir(deep.c_str(), 0700);
    }
    char previous[4096];
    // The test's own working folder is saved so it can be restored after the context reads the
    // deep one.
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    ASSERT_EQ(chdir(deep.c_str()), 0);
    MainContextImpl context(commandLine({}), true);
    // Both values are read before the folder is restored, so the test holds whether the context
    // reads the folder when it is built or when asked.
    const std::string working = context.GetAppWorkingDirectory();
    const std::string log = context.GetConsoleLogPath();
    // The folder is restored before the expectations, so a failed expectation does not leave the
    // test process in the deep folder.
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(working, "");
    // The log name falls back to a bare name, relative to whatever the current folder is.
    EXPECT_EQ(log, "console.log");
}
