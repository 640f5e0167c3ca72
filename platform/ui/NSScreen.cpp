/*
 * Keeps the screen list in a process-lifetime vector that starts with one default screen. It picks
 * a screen for a rectangle by the area the rectangle shares with each screen.
 */
#include "platform/ui/NSScreen.h"

#include <algorithm>
#include <memory>

namespace {

std::vector<std::unique_ptr<NSScreen>>& all() {
    // The default screen is 1440 by 900, with a visible frame 875 points high; the 25-point menu
    // bar is cut from the top because y grows upwards.
    static std::vector<std::unique_ptr<NSScreen>>* screens = [] {
        auto* made = new std::vector<std::unique_ptr<NSScreen>>();
        made->push_back(std::make_unique<NSScreen>(NSScreen::Description{
            NSMakeRect(0, 0, NSScreen::kDefaultWidth, NSScreen::kDefaultHeight),
            NSMakeRect(0, 0, NSScreen::kDefaultWidth, NSScreen::kDefaultHeight - NSScreen::kMenuBarHeight)}));
        return made;
    }();
    return *screens;
}

CGFloat overlap(const NSRect& a, const NSRect& b) {
    const CGFloat width = std::min(NSMaxX(a), NSMaxX(b)) - std::max(NSMinX(a), NSMinX(b));
    const CGFloat height = std::min(NSMaxY(a), NSMaxY(b)) - std::max(NSMinY(a), NSMinY(b));
    // Disjoint or edge-touching rectangles share no area and answer 0.
    return width > 0 && height > 0 ? width * height : 0;
}

}  // namespace

NSScreen* NSScreen::mainScreen() {
    return all().empty() ? nullptr : all().front().get();
}

std::vector<NSScreen*> NSScreen::screens() {
    std::vector<NSScreen*> list;
    for (auto& screen : all()) list.push_back(screen.get());
    return list;
}

void NSScreen::SetScreens(const std::vector<Description>& descriptions) {
    // Destroys every earlier screen, so pointers from mainScreen() or screens() dangle after this.
    all().clear();
    for (const Description& description : descriptions)
        all().push_back(std::make_unique<NSScreen>(description));
}

void NSScreen::ResetScreens() {
    SetScreens({Description{NSMakeRect(0, 0, kDefaultWidth, kDefaultHeight),
                            NSMakeRect(0, 0, kDefaultWidth, kDefaultHeight - kMenuBarHeight)}});
}

NSScreen* NSScreen::screenForRect(const NSRect& rect) {
    NSScreen* best = nullptr;
    CGFloat bestArea = 0;
    for (auto& screen : all()) {
        const CGFloat area = overlap(rect, screen->frame());
        // Only a strictly larger area wins, so a tie goes to the earlier screen. Example: a 100 by
        // 100 rect at x 1400 shares 4000 with the default screen and 6000 with a screen starting
        // at x 1440, so the second screen wins.
        if (area > bestArea) {
            best = screen.get();
            bestArea = area;
        }
    }
    return best ? best : mainScreen();
}
