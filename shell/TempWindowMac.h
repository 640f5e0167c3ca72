// client::TempWindowMac: the hidden window whose content view parents popup
// browsers until their own top-level window exists. A borderless window of 1
// by 1 point at the origin, never shown.
//
// At most one exists at a time: it registers itself as the process-wide
// temporary window, which GetWindowHandle reads. The window manager creates it
// for the first popup and deletes it after the last root window has gone.
// Threads: main thread only.
#pragma once

#include <memory>

#include "platform/ui/NSView.h"
#include "platform/ui/NSWindow.h"

namespace client {

class TempWindowMacImpl;

class TempWindowMac {
public:
    // Ends the process with "Check failed: window_. " when the window cannot be
    // made.
    TempWindowMac();
    // Closes and releases the window; clears the process-wide pointer.
    ~TempWindowMac();
    TempWindowMac(const TempWindowMac&) = delete;
    TempWindowMac& operator=(const TempWindowMac&) = delete;

    // The content view of the process-wide temporary window; null without one.
    static std::shared_ptr<NSView> GetWindowHandle();

private:
    std::unique_ptr<TempWindowMacImpl> impl_;
};

}  // namespace client
