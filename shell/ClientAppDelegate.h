// ClientAppDelegate: the application delegate. Performed on the main thread
// once the loop runs, createApplication loads the interface file "MainMenu"
// (shell/MainMenuNib.h), makes itself the application's delegate, removes the
// Tests menu's frame-rate and scale-factor items unless browsers render
// windowless, and creates the first window: the main URL, no controls,
// windowless rendering as start-up says, content 1024 by 720 points placed at
// x 0, y 0 (the top left of the main screen).
//
// Quit goes tryToTerminateApplication → the window manager closes every window
// (not forced) → after the last one the loop quits; with no window open the
// loop quits at once. The Tests menu's eighteen actions become command ids
// 32700 to 32717 for the test runner, run on the key window's browser
// (nothing without a key window, root window or browser); the accessibility
// switch acts on the same browser.
//
// Owned by `main`; it stops being the application's delegate when destroyed.
// Threads: main thread only.
#pragma once

#include <string>

#include "platform/ui/NSApplication.h"
#include "platform/ui/NSMenu.h"

class ClientAppDelegate : public NSApplicationDelegate, public NSActionTarget {
public:
    static constexpr int kFirstWindowWidth = 1024;
    static constexpr int kFirstWindowHeight = 720;

    // The Tests menu's actions and their command ids, in id order (32700 on).
    struct TestsAction {
        const char* selector;
        int command_id;
    };
    static const TestsAction kTestsActions[18];

    ClientAppDelegate(bool with_controls, bool with_osr);
    ~ClientAppDelegate() override;
    ClientAppDelegate(const ClientAppDelegate&) = delete;
    ClientAppDelegate& operator=(const ClientAppDelegate&) = delete;

    void createApplication();
    void tryToTerminateApplication(NSApplication* application);
    void orderFrontStandardAboutPanel(void* sender);
    // Runs the test command on the key window's browser.
    void testsItemSelected(int command_id);
    // Accessibility of the key window's browser on (true) or off.
    void enableAccessibility(bool enable);
    NSApplicationTerminateReply applicationShouldTerminate(NSApplication* sender) override;

    // The Tests actions ("menuTestsGetSource:" ...) and the about panel.
    bool performAction(const std::string& selector, NSMenuItem* sender) override;

private:
    const bool with_controls_;
    const bool with_osr_;
};
