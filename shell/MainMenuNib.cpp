/*
 * Builds the program's main menu in code and registers that builder as the main bundle's
 * "MainMenu" nib. buildMainMenu makes four top-level items, each with an empty action and a
 * submenu: the application menu, Edit, Tests and Window. Tests is filled from kTestsItems and
 * tagged kTestsMenuTag. RegisterMainMenuNib only stores the builder; the menu is built and set
 * only when the nib is loaded.
 */
#include "shell/MainMenuNib.h"

#include <memory>

#include "platform/ui/NSApplication.h"
#include "platform/ui/NSBundle.h"
#include "platform/ui/NSMenu.h"

namespace client {

namespace {

// One menu item: its title, the action selector it sends along the responder chain with no target,
// and its key equivalent. Every Tests entry leaves the key equivalent empty.
struct Entry {
    const char* title;
    const char* action;
    const char* key;
};

// The Tests menu in the order it shows.
const Entry kTestsItems[] = {
    {"Get Source", "menuTestsGetSource:", ""},
    {"Get Text", "menuTestsGetText:", ""},
    {"Popup Window", "menuTestsWindowPopup:", ""},
    {"New Window", "menuTestsWindowNew:", ""},
    {"Request", "menuTestsRequest:", ""},
    {"Plugin Info", "menuTestsPluginInfo:", ""},
    {"Zoom In", "menuTestsZoomIn:", ""},
    {"Zoom Out", "menuTestsZoomOut:", ""},
    {"Zoom Reset", "menuTestsZoomReset:", ""},
    {"Set FPS", "menuTestsSetFPS:", ""},
    {"Set Scale Factor", "menuTestsSetScaleFactor:", ""},
    {"Begin Tracing", "menuTestsTracingBegin:", ""},
    {"End Tracing", "menuTestsTracingEnd:", ""},
    {"Print", "menuTestsPrint:", ""},
    {"Print to PDF", "menuTestsPrintToPdf:", ""},
    {"Mute Audio", "menuTestsMuteAudio:", ""},
    {"Unmute Audio", "menuTestsUnmuteAudio:", ""},
    {"Other Tests", "menuTestsOtherTests:", ""},
};

// Makes a whole new menu tree on each call, and nothing here keeps another reference to it. Each
// top-level item has an empty action; it only opens its submenu.
std::shared_ptr<NSMenu> buildMainMenu() {
    std::shared_ptr<NSMenu> main_menu = std::make_shared<NSMenu>("MainMenu");

    std::shared_ptr<NSMenu> app_menu = std::make_shared<NSMenu>("Quillon");
    app_menu->addItemWithTitle("About Quillon", "orderFrontStandardAboutPanel:", "");
    app_menu->addItem(NSMenuItem::separatorItem());
    app_menu->addItemWithTitle("Hide Quillon", "hide:", "h");
    app_menu->addItem(NSMenuItem::separatorItem());
    app_menu->addItemWithTitle("Quit Quillon", "terminate:", "q");
    // addItemWithTitle returns the new item so its submenu can be attached. The top-level item's
    // title is what shows in the menu bar.
    main_menu->addItemWithTitle("Quillon", "", "")->setSubmenu(app_menu);

    std::shared_ptr<NSMenu> edit_menu = std::make_shared<NSMenu>("Edit");
    edit_menu->addItemWithTitle("Undo", "undo:", "z");
    edit_menu->addItemWithTitle("Redo", "redo:", "Z");
    edit_menu->addItem(NSMenuItem::separatorItem());
    edit_menu->addItemWithTitle("Cut", "cut:", "x");
    edit_menu->addItemWithTitle("Copy", "copy:", "c");
    edit_menu->addItemWithTitle("Paste", "paste:", "v");
    edit_menu->addItemWithTitle("Select All", "selectAll:", "a");
    main_menu->addItemWithTitle("Edit", "", "")->setSubmenu(edit_menu);

    std::shared_ptr<NSMenu> tests_menu = std::make_shared<NSMenu>("Tests");
    // Items are appended in array order, so the Tests submenu shows all eighteen entries exactly
    // as kTestsItems lists them.
    for (const Entry& entry : kTestsItems) tests_menu->addItemWithTitle(entry.title, entry.action, entry.key);
    NSMenuItem* tests_item = main_menu->addItemWithTitle("Tests", "", "");
    // The rest of the program relies on this tag (kTestsMenuTag, 8) to find the item, not on its
    // position or title.
    tests_item->setTag(kTestsMenuTag);
    tests_item->setSubmenu(tests_menu);

    std::shared_ptr<NSMenu> window_menu = std::make_shared<NSMenu>("Window");
    window_menu->addItemWithTitle("Minimize", "performMiniaturize:", "m");
    window_menu->addItemWithTitle("Close", "performClose:", "w");
    main_menu->addItemWithTitle("Window", "", "")->setSubmenu(window_menu);
    return main_menu;
}

}  // namespace

void RegisterMainMenuNib() {
    // The builder runs when the nib is loaded, not here. Its owner argument is ignored, and with
    // no application object it sets nothing.
    NSBundle::mainBundle()->registerNib("MainMenu", [](void* /*owner*/) {
        // The nib's only top-level object: the application's main menu.
        if (NSApplication* application = NSApp()) application->setMainMenu(buildMainMenu());
    });
}

}  // namespace client
