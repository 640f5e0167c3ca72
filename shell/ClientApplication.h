// ClientApplication: the program's application object on the windowing layer.
// It marks event dispatch for the engine (isHandlingSendEvent is true while an
// event is dispatched, and restored afterwards, also when the dispatch throws)
// and turns the system's quit request into an orderly close of every window:
// terminate does not end the process but asks the application delegate
// (ClientAppDelegate) to try to terminate. An assistive application's request
// for the enhanced interface ("AXEnhancedUserInterface") turns the key
// window's browser accessibility on (value 1) or off (any other value).
//
// As the first responder of menu actions it takes "terminate:",
// "orderFrontStandardAboutPanel:", "hide:" and "unhide:"; everything else goes
// on to the delegate.
//
// sharedApplication() makes a ClientApplication the process's shared
// application unless one exists already (then NSApp() may be of another
// class; start-up checks). Lives to the end of the process. Threads: main
// thread only.
#pragma once

#include <string>

#include "platform/ui/NSApplication.h"
#include "platform/ui/NSMenu.h"

class ClientApplication : public NSApplication, public NSActionTarget {
public:
    static NSApplication* sharedApplication();

    bool isHandlingSendEvent() const { return handlingSendEvent_; }
    void setHandlingSendEvent(bool handling) { handlingSendEvent_ = handling; }

    void sendEvent(const NSEvent& event) override;
    void terminate(void* sender) override;
    void accessibilitySetValue(int value, const std::string& attribute) override;

    bool performAction(const std::string& selector, NSMenuItem* sender) override;

protected:
    ClientApplication() = default;

private:
    bool handlingSendEvent_ = false;
};
