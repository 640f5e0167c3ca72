// The application bundle's interface file "MainMenu": the main menu of the
// program. The windowing layer has no nib format, so the file is a builder
// registered in the main bundle (platform/ui/NSBundle.h) under that name.
//
// What the program relies on: a main menu whose Tests menu item has tag 8 and
// whose submenu's items send the eighteen Tests actions
// ("menuTestsGetSource:" ...); a quit item sending "terminate:"; an about item
// sending "orderFrontStandardAboutPanel:". Every item sends its action along
// the responder chain (no target): the application, then its delegate.
//
// Threads: main thread only.
#pragma once

namespace client {

// The tag of the Tests menu's item in the main menu.
constexpr long kTestsMenuTag = 8;

// Puts "MainMenu" into the main bundle (again: replaces it).
void RegisterMainMenuNib();

}  // namespace client
