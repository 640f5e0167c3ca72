/*
 * Reads the command line once, in the constructor, into the main page, the windowless frame rate
 * and the colours. On request, the Populate methods copy these into the engine, browser and
 * windowless settings. Initialize starts the engine and only then creates the window manager.
 * Shutdown destroys the window manager before shutting the engine down, so the windows are gone
 * while the engine still runs. The destructor drops any manager that is still held.
 */
#include "shell/MainContextImpl.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/engine/CefEngine.h"
#include "shell/ClientSwitches.h"
#include "shell/RootWindowManager.h"
#include "shell/osr/OsrRendererSettings.h"

namespace client {

namespace {

// The decimal number at the start of `text`; 0 when there is none. Values
// beyond the range of int are held at its ends.
int leadingInteger(const std::string& text) {
    // strtol stops at the first non-digit, so "60fps" gives 60 and "abc" gives 0; long may be
    // wider than int, so the result is clamped.
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// Lower-cases the name so "Red" and "RED" match. Colours are ARGB with full alpha, and an unknown
// name gives 0, which the rest of this file treats as unset.
cef_color_t colorByName(std::string name) {
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (name == "black") return 0xFF000000;
    if (name == "blue") return 0xFF0000FF;
    if (name == "green") return 0xFF00FF00;
    if (name == "red") return 0xFFFF0000;
    if (name == "white") return 0xFFFFFFFF;
    return 0;
}

}  // namespace

// A null command line is replaced by an empty one, so later switch lookups need no null check.
MainContextImpl::MainContextImpl(CefRefPtr<CefCommandLine> command_line,
                                 bool terminate_when_all_windows_closed)
    : command_line_(command_line ? command_line : CefCommandLine::CreateCommandLine()),
      terminate_when_all_windows_closed_(terminate_when_all_windows_closed) {
    std::string why;
    // A missing or rejected "url" falls back to kDefaultMainURL; the reason in `why` is not used
    // here.
    if (!command_line_->HasSwitch(switches::kUrl) ||
        !PageFromSwitch(command_line_->GetSwitchValue(switches::kUrl), main_url_, why))
        main_url_ = kDefaultMainURL;

    use_windowless_rendering_ = command_line_->HasSwitch(switches::kOffScreenRenderingEnabled);

    bool transparent_painting = false;
    if (use_windowless_rendering_) {
        // The frame rate, transparency and external begin-frame switches are read only for
        // windowless rendering.
        if (command_line_->HasSwitch(switches::kOffScreenFrameRate))
            windowless_frame_rate_ =
                leadingInteger(command_line_->GetSwitchValue(switches::kOffScreenFrameRate));
        transparent_painting = command_line_->HasSwitch(switches::kTransparentPaintingEnabled);
        external_begin_frame_enabled_ = command_line_->HasSwitch(switches::kExternalBeginFrameEnabled);
    }
    // A rate that is zero, negative or unparsable, and the case without windowless rendering, all
    // give 30.
    if (windowless_frame_rate_ <= 0) windowless_frame_rate_ = 30;

    if (command_line_->HasSwitch(switches::kBackgroundColor))
        background_color_ = colorByName(command_line_->GetSwitchValue(switches::kBackgroundColor));
    // An unset or unknown colour becomes opaque white unless use_views_ is set.
    if (background_color_ == 0 && !use_views_) background_color_ = 0xFFFFFFFF;
    // With transparent painting, the browser colour stays 0, so the Populate methods leave the
    // engine's own background colour in place.
    if (!transparent_painting) browser_background_color_ = background_color_;

    const std::string cdm_path = command_line_->GetSwitchValue(switches::kWidevineCdmPath);
    // The Widevine CDM is registered only when a path is given.
    if (!cdm_path.empty()) CefRegisterWidevineCdm(cdm_path, nullptr);
}

bool MainContextImpl::PageFromSwitch(const std::string& given, std::string& url, std::string& why) {
    // The program's own host; every page accepted by this function is placed on it.
    static const std::string kHost = "https://quillon.internal";
    url.clear();
    if (given.empty()) {
        why = "no page given";
        return false;
    }
    for (const char c : given) {
        // Rejects DEL and every byte up to space, including NUL; bytes above 0x7f pass because of
        // the unsigned cast.
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) {
            why = "a page's address has no spaces or control characters";
            return false;
        }
    }
    std::string path = given;
    const size_t mark = given.find_first_of(":/?#");
    // An address on the program's own host, followed by its end or by '/', keeps only its path,
    // and the host alone becomes "/". The same host followed by a port has ':' as its first mark
    // and is rejected.
    if (given.compare(0, kHost.size(), kHost) == 0 &&
        (given.size() == kHost.size() || given[kHost.size()] == '/'))
        path = given.size() == kHost.size() ? "/" : given.substr(kHost.size());
    else if (mark != std::string::npos && given[mark] == ':')
        why =
            "the printed address opens only the program's own pages: give a path such as "
            "QuillonResources/ladder.html";
    // A path such as "//other/x" would resolve to another host, so it is refused.
    if (why.empty() && path.compare(0, 2, "//") == 0) why = "a path beginning with \"//\" names another host";
    if (why.empty() && path.find('\\') != std::string::npos)
        why = "browsers read a backslash as \"/\": write the path with \"/\"";
    if (!why.empty()) return false;
    // The path is never empty here. Example: "dir/page.html" becomes the host followed by
    // "/dir/page.html".
    url = kHost + (path[0] == '/' ? "" : "/") + path;
    return true;
}

MainContextImpl::~MainContextImpl() {
    root_window_manager_.reset();
}

std::string MainContextImpl::GetConsoleLogPath() {
    // Relies on the working directory ending in "/"; when getcwd fails the result is just
    // "console.log".
    return GetAppWorkingDirectory() + "console.log";
}

std::string MainContextImpl::GetDownloadPath(const std::string& /*file_name*/) {
    return std::string();
}

std::string MainContextImpl::GetAppWorkingDirectory() {
    char buffer[255];
    // A working directory longer than the buffer makes getcwd fail, and the result is then empty.
    if (getcwd(buffer, sizeof(buffer)) == nullptr) return std::string();
    return std::string(buffer) + "/";
}

bool MainContextImpl::TouchEventsEnabled() {
    // Only the exact value "enabled" turns touch events on.
    return command_line_->GetSwitchValue(switches::kTouchEvents).ToString() == "enabled";
}

void MainContextImpl::PopulateSettings(CefSettings* settings) {
    // The external-message-pump switch counts only when the engine is not running a multi-threaded
    // message loop.
    if (!settings->multi_threaded_message_loop)
        settings->external_message_pump = command_line_->HasSwitch(switches::kExternalMessagePump) ? 1 : 0;
    settings->cache_path = command_line_->GetSwitchValue(switches::kCachePath);
    if (use_windowless_rendering_) settings->windowless_rendering_enabled = 1;
    // A browser colour of 0 leaves the engine's default background colour in place.
    if (browser_background_color_ != 0) settings->background_color = browser_background_color_;
}

void MainContextImpl::PopulateBrowserSettings(CefBrowserSettings* settings) {
    settings->windowless_frame_rate = windowless_frame_rate_;
    if (browser_background_color_ != 0) settings->background_color = browser_background_color_;
}

void MainContextImpl::PopulateOsrSettings(OsrRendererSettings* settings) {
    settings->show_update_rect = command_line_->HasSwitch(switches::kShowUpdateRect);
    settings->external_begin_frame_enabled = external_begin_frame_enabled_;
    settings->begin_frame_rate = windowless_frame_rate_;
    if (browser_background_color_ != 0) settings->background_color = browser_background_color_;
}

bool MainContextImpl::Initialize(const CefMainArgs& args, const CefSettings& settings,
                                 CefRefPtr<CefApp> application, void* windows_sandbox_info) {
    // When the engine fails to start, no window manager is created and the context stays
    // uninitialized.
    if (!CefInitialize(args, settings, application, windows_sandbox_info)) return false;
    root_window_manager_.reset(new RootWindowManager(terminate_when_all_windows_closed_));
    initialized_ = true;
    return true;
}

void MainContextImpl::Shutdown() {
    // Moving the manager out first leaves root_window_manager_ null while the manager is
    // destroyed, and that happens before CefShutdown.
    std::unique_ptr<RootWindowManager> manager(root_window_manager_.release());
    manager.reset();
    CefShutdown();
    shutdown_ = true;
}

}  // namespace client
