// NSApplication: the process's application object in the headless windowing
// layer, in AppKit's shape: one shared instance (NSApp()), a delegate, the run
// loop of the main thread, the windows and the key window, termination, event
// dispatch, and work performed on the main thread.
//
// The main thread's run loop is the engine's UI queue (platform/engine
// CefTask.h): performOnMainThread and timers post "platform sources" to it.
// run() runs those sources until stop(); the engine's own loop
// (CefRunMessageLoop) runs them together with the engine's tasks, so stop()
// ends whichever loop is running, as on AppKit where the engine's loop is the
// application's.
//
// Quit from outside: installTerminationSignals() makes SIGINT and SIGTERM act
// like the Quit menu item: terminate(nullptr) is performed on the main thread
// (the signal handler only writes to a pipe; a watcher thread does the rest).
// The same signal again within a second is the same request (a kill of a
// process group, or `timeout`, delivers it twice) and is dropped; a later one,
// or another signal, ends the process at once with status 128 + its number,
// for a shut-down that hangs. removeTerminationSignals() gives the signals back
// to their earlier handlers only when none asked the quit; after a signal's
// request the rule above holds to the end of the process, as the quit goes on.
// While they are installed, SIGUSR1 asks for a status report instead: the
// watcher thread runs the one set with setStatusReport (a program's figures on
// its terminal); it never asks the quit, however often it comes.
//
// The subclass of a program makes its instance the shared one through
// installSharedApplication (before anyone asks for NSApp()); the instance then
// lives to the end of the process. The delegate is not owned. Threads: main
// thread only, except performOnMainThread and the signal functions.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/NSEvent.h"
#include "platform/ui/NSWindow.h"

class NSApplication;
class NSActionTarget;
class NSMenu;
class NSMenuItem;

enum NSApplicationTerminateReply {
    NSTerminateCancel = 0,
    NSTerminateNow = 1,
    NSTerminateLater = 2,
};

class NSApplicationDelegate {
public:
    virtual ~NSApplicationDelegate() = default;
    virtual NSApplicationTerminateReply applicationShouldTerminate(NSApplication* sender) {
        (void)sender;
        return NSTerminateNow;
    }
    virtual void applicationWillTerminate(NSApplication* sender) { (void)sender; }
};

class NSApplication {
public:
    // The shared application; made (as a plain NSApplication) on first use.
    static NSApplication* sharedApplication();
    virtual ~NSApplication() = default;
    NSApplication(const NSApplication&) = delete;
    NSApplication& operator=(const NSApplication&) = delete;

    NSApplicationDelegate* delegate() const { return delegate_; }
    void setDelegate(NSApplicationDelegate* delegate) { delegate_ = delegate; }

    // Runs the main thread's platform sources until stop().
    virtual void run();
    virtual void stop(void* sender);
    bool isRunning() const { return running_; }
    // Asks the delegate; on NSTerminateNow tells it applicationWillTerminate
    // and ends the process with status 0, as AppKit does.
    virtual void terminate(void* sender);
    // Dispatches an event: an application-defined event runs its action.
    virtual void sendEvent(const NSEvent& event);

    std::vector<std::shared_ptr<NSWindow>> windows() const;
    NSWindow* keyWindow() const;

    // performSelectorOnMainThread:withObject:waitUntilDone:NO: `work` runs on the
    // main thread once its run loop turns. Any thread.
    static void performOnMainThread(std::function<void()> work);
    // True on the thread that runs the main run loop.
    static bool isMainThread();

    // See above. install answers false when the pipe or a handler cannot be set
    // up (or they are already installed).
    static bool installTerminationSignals();
    static void removeTerminationSignals();
    // What SIGUSR1 runs, on the signals' watcher thread; empty for nothing.
    // Any thread.
    static void setStatusReport(std::function<void()> report);

    // ---- menus, actions, panels and accessibility -------------------------------
    // The main menu (NSMenu.h); null until one is set. Kept for the process.
    NSMenu* mainMenu() const;
    void setMainMenu(std::shared_ptr<NSMenu> menu);
    // Sends `action` to `target`, or without one to the application and then to
    // its delegate when they are NSActionTargets; true when one handled it.
    bool sendAction(const std::string& action, NSActionTarget* target, NSMenuItem* sender);
    // The standard about panel; headless, it only counts how often it was shown.
    virtual void orderFrontStandardAboutPanel(void* sender) {
        (void)sender;
        ++aboutPanelCount_;
    }
    int aboutPanelCount() const { return aboutPanelCount_; }
    // An assistive application sets an accessibility attribute of the
    // application (AXEnhancedUserInterface, say) to a number value.
    virtual void accessibilitySetValue(int value, const std::string& attribute) {
        (void)value;
        (void)attribute;
    }
    // Hides or shows every window of the application; the default notification
    // centre then posts NSApplicationDidHideNotification or
    // NSApplicationDidUnhideNotification with the application as object.
    // Nothing happens when the application already is in that state.
    void hide(void* sender);
    void unhide(void* sender);
    bool isHidden() const;

protected:
    NSApplication() = default;
    // Makes `application` the shared instance unless one exists; returns the
    // shared instance either way.
    static NSApplication* installSharedApplication(std::unique_ptr<NSApplication> application);

private:
    NSApplicationDelegate* delegate_ = nullptr;
    bool running_ = false;
    int aboutPanelCount_ = 0;
};

extern const char* const NSApplicationDidHideNotification;
extern const char* const NSApplicationDidUnhideNotification;

// The shared application (AppKit's NSApp); null before one exists.
NSApplication* NSApp();
