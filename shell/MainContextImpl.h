// client::MainContextImpl: the main context of this program. It reads the
// switches once, at construction:
//
//   "url"                           main URL (see PageFromSwitch); absent, or a
//                                   value it refuses: the ladder page on the
//                                   internal host (kDefaultMainURL)
//   "off-screen-rendering-enabled"  windowless rendering; only then are
//                                   "off-screen-frame-rate" (decimal, default
//                                   and fallback 30), "transparent-painting-
//                                   enabled" and "external-begin-frame-enabled"
//                                   read
//   "background-color"              black, blue, green, red or white (any letter
//                                   case); anything else, or absent: white
//   "widevine-cdm-path"             registered with the engine when not empty
//
// With transparent painting the browsers get background colour 0; otherwise
// they share the window's. Initialize starts the engine and then creates the
// window manager; Shutdown deletes the manager and then shuts the engine down.
//
// Ownership: the context owns the window manager (GetRootWindowManager's
// pointer is valid until Shutdown) and keeps a reference to the command line.
// Threads: see MainContext.
#pragma once

#include <memory>
#include <string>

#include "platform/engine/CefApp.h"
#include "platform/engine/CefCommandLine.h"
#include "platform/engine/CefSettings.h"
#include "shell/MainContext.h"

namespace client {

class MainContextImpl : public MainContext {
public:
    static constexpr const char* kDefaultMainURL = "https://quillon.internal/QuillonResources/ladder.html";

    MainContextImpl(CefRefPtr<CefCommandLine> command_line, bool terminate_when_all_windows_closed);

    // The internal-host URL of the page `--url=<page>` names: a path on the
    // program's own host ("QuillonResources/ladder.html", with or without a
    // leading "/", a query and a fragment kept) or an address on that host
    // ("https://quillon.internal/..."). False, with `why` the reason, for what
    // the printed address cannot open: an empty value, another host or scheme,
    // a path that would name another host ("//host", a backslash) or holds a
    // space or control character.
    static bool PageFromSwitch(const std::string& given, std::string& url, std::string& why);
    ~MainContextImpl() override;

    std::string GetConsoleLogPath() override;
    std::string GetDownloadPath(const std::string& file_name) override;
    std::string GetAppWorkingDirectory() override;
    std::string GetMainURL() override { return main_url_; }
    cef_color_t GetBackgroundColor() override { return background_color_; }
    bool UseViews() override { return use_views_; }
    bool UseWindowlessRendering() override { return use_windowless_rendering_; }
    bool TouchEventsEnabled() override;
    void PopulateSettings(CefSettings* settings) override;
    void PopulateBrowserSettings(CefBrowserSettings* settings) override;
    void PopulateOsrSettings(OsrRendererSettings* settings) override;
    RootWindowManager* GetRootWindowManager() override { return root_window_manager_.get(); }

    // Starts the engine; on success creates the window manager. False when the
    // engine did not start (no window manager then).
    bool Initialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                    void* windows_sandbox_info);
    void Shutdown();

    // The browsers' background colour (0: transparent painting) and the
    // windowless frame rate, as read from the switches.
    cef_color_t browser_background_color() const { return browser_background_color_; }
    int windowless_frame_rate() const { return windowless_frame_rate_; }
    bool initialized() const { return initialized_; }
    bool shutdown() const { return shutdown_; }

private:
    const CefRefPtr<CefCommandLine> command_line_;
    const bool terminate_when_all_windows_closed_;
    bool initialized_ = false;
    bool shutdown_ = false;
    std::string main_url_;
    cef_color_t background_color_ = 0;
    cef_color_t browser_background_color_ = 0;
    bool use_windowless_rendering_ = false;
    int windowless_frame_rate_ = 0;
    bool use_views_ = false;
    std::unique_ptr<RootWindowManager> root_window_manager_;
    bool external_begin_frame_enabled_ = false;
};

}  // namespace client
