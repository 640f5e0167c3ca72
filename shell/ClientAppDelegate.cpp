/*
 * Sets up the application delegate and routes menu commands to browsers. The constructor registers
 * the "MainMenu" interface if the bundle lacks it. createApplication loads that interface,
 * installs the delegate, trims the Tests menu and asks the main context's window manager for the
 * first window. keyWindowBrowser is the shared lookup behind the Tests commands and the
 * accessibility switch; it yields null at any missing link (no application, no key window, no root
 * window). Quitting depends on the window manager: open windows are closed normally, and with none
 * the main loop is stopped directly.
 */
#include "shell/ClientAppDelegate.h"

#include "platform/ui/NSBundle.h"
#include "shell/MainContext.h"
#include "shell/MainMenuNib.h"
#include "shell/MainMessageLoop.h"
#include "shell/RootWindow.h"
#include "shell/RootWindowManager.h"
#include "shell/devpages/TestRunner.h"

namespace {

// The key window's browser, or null.
CefRefPtr<CefBrowser> keyWindowBrowser() {
    // NSApp() can be null before any shared application exists, so each step of the lookup is
    // guarded.
    NSApplication* application = NSApp();
    NSWindow* key_window = application ? application->keyWindow() : nullptr;
    if (key_window == nullptr) return nullptr;
    CefRefPtr<client::RootWindow> root_window = client::RootWindow::GetForNSWindow(key_window);
    return root_window ? root_window->GetBrowser() : nullptr;
}

// Removes the first item of `menu` whose action is `action`, if any.
void removeItemWithAction(NSMenu* menu, const std::string& action) {
    // Returning right after the removal keeps the index valid: the count shrinks by one and every
    // later item moves down a place.
    for (long index = 0; index < menu->numberOfItems(); ++index) {
        if (menu->itemAtIndex(index)->action() == action) {
            menu->removeItemAtIndex(index);
            return;
        }
    }
}

}  // namespace

// Selectors match exactly, including the trailing colon, and ids rise by one per entry, so entry n
// carries 32700 + n; e.g. entry 13, "menuTestsSetFPS:", is 32713.
const ClientAppDelegate::TestsAction ClientAppDelegate::kTestsActions[18] = {
    {"menuTestsGetSource:", 32700},  {"menuTestsGetText:", 32701},   {"menuTestsOtherTests:", 32702},
    {"menuTestsPluginInfo:", 32703}, {"menuTestsWindowNew:", 32704}, {"menuTestsWindowPopup:", 32705},
    {"menuTestsPrint:", 32706},      {"menuTestsRequest:", 32707},   {"menuTestsTracingBegin:", 32708},
    {"menuTestsTracingEnd:", 32709}, {"menuTestsZoomIn:", 32710},    {"menuTestsZoomOut:", 32711},
    {"menuTestsZoomReset:", 32712},  {"menuTestsSetFPS:", 32713},    {"menuTestsSetScaleFactor:", 32714},
    {"menuTestsPrintToPdf:", 32715}, {"menuTestsMuteAudio:", 32716}, {"menuTestsUnmuteAudio:", 32717},
};

ClientAppDelegate::ClientAppDelegate(bool with_controls, bool with_osr)
    : with_controls_(with_controls), with_osr_(with_osr) {
    // The bundle carries the interface file the delegate loads.
    if (!NSBundle::mainBundle()->hasNib("MainMenu")) client::RegisterMainMenuNib();
}

// The delegate is cleared only while it still points here, so a delegate installed later is left
// alone and the application never keeps a dangling pointer to this object.
ClientAppDelegate::~ClientAppDelegate() {
    NSApplication* application = NSApp();
    if (application && application->delegate() == this) application->setDelegate(nullptr);
}

void ClientAppDelegate::createApplication() {
    // The menu interface is loaded with this object as owner before the main menu is read below.
    NSBundle::mainBundle()->loadNibNamed("MainMenu", this);
    NSApplication* application = NSApplication::sharedApplication();
    application->setDelegate(this);

    // Without windowless rendering, the frame-rate and scale-factor items are taken out of the
    // Tests submenu; a missing menu, Tests item or submenu leaves everything as it is.
    if (!with_osr_) {
        NSMenu* main_menu = application->mainMenu();
        NSMenuItem* tests_item = main_menu ? main_menu->itemWithTag(client::kTestsMenuTag) : nullptr;
        if (tests_item && tests_item->submenu()) {
            removeItemWithAction(tests_item->submenu(), "menuTestsSetFPS:");
            removeItemWithAction(tests_item->submenu(), "menuTestsSetScaleFactor:");
        }
    }

    client::RootWindowConfig config;
    config.with_controls = with_controls_;
    config.with_osr = with_osr_;
    // Origin 0,0 with the first-window constants gives a 1024 by 720 rect.
    config.bounds = CefRect(0, 0, kFirstWindowWidth, kFirstWindowHeight);

    client::MainContext* context = client::MainContext::Get();
    client::RootWindowManager* manager = context ? context->GetRootWindowManager() : nullptr;
    // The window manager keeps its own reference to the window.
    if (manager) manager->CreateRootWindow(config);
}

void ClientAppDelegate::tryToTerminateApplication(NSApplication* /*application*/) {
    client::MainContext* context = client::MainContext::Get();
    client::RootWindowManager* manager = context ? context->GetRootWindowManager() : nullptr;
    // With no window left to close (none made yet, or the engine did not
    // start), closing windows would never end the loop: end it directly.
    if (manager == nullptr || manager->window_count() == 0) {
        if (client::MainMessageLoop* loop = client::MainMessageLoop::Get()) loop->Quit();
        return;
    }
    // false means the close is not forced; the loop is not quit here but once the last window is
    // gone.
    manager->CloseAllWindows(false);
}

void ClientAppDelegate::orderFrontStandardAboutPanel(void* /*sender*/) {
    if (NSApplication* application = NSApp()) application->orderFrontStandardAboutPanel(nullptr);
}

void ClientAppDelegate::testsItemSelected(int command_id) {
    CefRefPtr<CefBrowser> browser = keyWindowBrowser();
    if (browser) client::test_runner::RunTest(browser, command_id);
}

void ClientAppDelegate::enableAccessibility(bool enable) {
    CefRefPtr<CefBrowser> browser = keyWindowBrowser();
    CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
    if (host) host->SetAccessibilityState(enable ? STATE_ENABLED : STATE_DISABLED);
}

// Answers terminate-now every time; the orderly closing of windows is driven from
// tryToTerminateApplication, not from this reply.
NSApplicationTerminateReply ClientAppDelegate::applicationShouldTerminate(NSApplication* /*sender*/) {
    return NSTerminateNow;
}

// The 18 Tests selectors are scanned first, then the about panel; false tells the caller this
// target did not take the selector. Example: "menuTestsZoomIn:" is entry 10 and runs command
// 32710.
bool ClientAppDelegate::performAction(const std::string& selector, NSMenuItem* sender) {
    for (const TestsAction& action : kTestsActions) {
        if (selector == action.selector) {
            testsItemSelected(action.command_id);
            return true;
        }
    }
    if (selector == "orderFrontStandardAboutPanel:") {
        orderFrontStandardAboutPanel(sender);
        return true;
    }
    return false;
}
