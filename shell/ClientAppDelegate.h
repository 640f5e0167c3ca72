// ClientAppDelegate: the application delegate. Performed on the main thread
// once the loop runs, createApplication makes it the application's delegate and
// creates the first window: the main URL, no controls, windowless rendering as
// start-up says, content 1024 by 720 points placed at x 0, y 0 (the top left
// of the main screen). Quit goes tryToTerminateApplication → the window manager
// closes every window (not forced) → after the last one the loop quits; with
// no window open the loop quits at once.
//
// The main menu (with its Tests menu) and the accessibility and test commands
// belong to the menus and test pages, which are not part of this build.
//
// Owned by `main`; it stops being the application's delegate when destroyed.
// Threads: main thread only.
#pragma once

#include "platform/ui/NSApplication.h"

class ClientAppDelegate : public NSApplicationDelegate {
public:
    static constexpr int kFirstWindowWidth = 1024;
    static constexpr int kFirstWindowHeight = 720;

    ClientAppDelegate(bool with_controls, bool with_osr);
    ~ClientAppDelegate() override;
    ClientAppDelegate(const ClientAppDelegate&) = delete;
    ClientAppDelegate& operator=(const ClientAppDelegate&) = delete;

    void createApplication();
    void tryToTerminateApplication(NSApplication* application);
    NSApplicationTerminateReply applicationShouldTerminate(NSApplication* sender) override;

private:
    const bool with_controls_;
    const bool with_osr_;
};
