// ClientApplication: the program's application object on the windowing layer.
// It marks event dispatch for the engine (isHandlingSendEvent is true while an
// event is dispatched, and restored afterwards, also when the dispatch throws)
// and turns the system's quit request into an orderly close of every window:
// terminate does not end the process but asks the application delegate
// (ClientAppDelegate) to try to terminate.
//
// sharedApplication() makes a ClientApplication the process's shared
// application unless one exists already (then NSApp() may be of another
// class; start-up checks). Lives to the end of the process. Threads: main
// thread only.
#pragma once

#include "platform/ui/NSApplication.h"

class ClientApplication : public NSApplication {
public:
    static NSApplication* sharedApplication();

    bool isHandlingSendEvent() const { return handlingSendEvent_; }
    void setHandlingSendEvent(bool handling) { handlingSendEvent_ = handling; }

    void sendEvent(const NSEvent& event) override;
    void terminate(void* sender) override;

protected:
    ClientApplication() = default;

private:
    bool handlingSendEvent_ = false;
};
