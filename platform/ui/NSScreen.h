// NSScreen: the displays of the headless windowing layer. Each screen has a
// frame (its whole area in global AppKit coordinates) and a visible frame (the
// part that windows may use: without the menu bar at the top and the dock).
// The first screen is the main screen, whose frame starts at (0, 0).
//
// Headless, the layer starts with one screen of 1440 by 900 points whose
// visible frame leaves out a menu bar of 25 points at the top. Tests and
// start-up code replace the set with SetScreens (an empty set means no screen:
// mainScreen() is null).
//
// Screens are owned by the layer; a pointer from mainScreen() or screens()
// stays valid until the next SetScreens. Threads: main thread only, like
// AppKit's windowing calls.
#pragma once

#include <vector>

#include "platform/ui/NSGeometry.h"

class NSScreen {
public:
    struct Description {
        NSRect frame;
        NSRect visibleFrame;
    };

    static constexpr CGFloat kDefaultWidth = 1440;
    static constexpr CGFloat kDefaultHeight = 900;
    static constexpr CGFloat kMenuBarHeight = 25;

    // The main screen, or null when there is none.
    static NSScreen* mainScreen();
    static std::vector<NSScreen*> screens();
    // Replaces every screen; the first one given becomes the main screen.
    static void SetScreens(const std::vector<Description>& descriptions);
    // Back to the one default screen.
    static void ResetScreens();
    // The screen that holds the larger part of `rect` (the main screen when
    // none does; null without screens).
    static NSScreen* screenForRect(const NSRect& rect);

    NSRect frame() const { return description_.frame; }
    NSRect visibleFrame() const { return description_.visibleFrame; }

    explicit NSScreen(const Description& description) : description_(description) {}

private:
    Description description_;
};
