// client::MainContext: the one process-wide object that turns the command line
// into the shell's settings (main page, colours, windowless choices, engine and
// browser settings) and owns the window manager between engine start and
// engine shut-down. `main` creates it first and deletes it last; the rest of
// the shell reaches it through Get().
//
// The constructor registers the object as the process-wide context and the
// destructor clears that, so Get() answers null before and after. Threads:
// Get() and the getters may be called on any thread (their fields are fixed
// after construction); Initialize and Shutdown belong to the main thread.
#pragma once

#include <string>

#include "platform/engine/CefSettings.h"

struct OsrRendererSettings;

namespace client {

class RootWindowManager;

class MainContext {
public:
    // The process-wide context, or null.
    static MainContext* Get();

    MainContext(const MainContext&) = delete;
    MainContext& operator=(const MainContext&) = delete;

    virtual std::string GetConsoleLogPath() = 0;
    virtual std::string GetDownloadPath(const std::string& file_name) = 0;
    virtual std::string GetAppWorkingDirectory() = 0;
    virtual std::string GetMainURL() = 0;
    virtual cef_color_t GetBackgroundColor() = 0;
    virtual bool UseViews() = 0;
    virtual bool UseWindowlessRendering() = 0;
    virtual bool TouchEventsEnabled() = 0;
    virtual void PopulateSettings(CefSettings* settings) = 0;
    virtual void PopulateBrowserSettings(CefBrowserSettings* settings) = 0;
    virtual void PopulateOsrSettings(OsrRendererSettings* settings) = 0;
    virtual RootWindowManager* GetRootWindowManager() = 0;

protected:
    MainContext();
    virtual ~MainContext();
};

}  // namespace client
