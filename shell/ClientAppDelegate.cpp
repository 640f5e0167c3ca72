#include "shell/ClientAppDelegate.h"

#include "shell/MainContext.h"
#include "shell/MainMessageLoop.h"
#include "shell/RootWindow.h"
#include "shell/RootWindowManager.h"

ClientAppDelegate::ClientAppDelegate(bool with_controls, bool with_osr)
    : with_controls_(with_controls), with_osr_(with_osr) {}

ClientAppDelegate::~ClientAppDelegate() {
    NSApplication* application = NSApp();
    if (application && application->delegate() == this) application->setDelegate(nullptr);
}

void ClientAppDelegate::createApplication() {
    NSApplication::sharedApplication()->setDelegate(this);

    client::RootWindowConfig config;
    config.with_controls = with_controls_;
    config.with_osr = with_osr_;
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
    manager->CloseAllWindows(false);
}

NSApplicationTerminateReply ClientAppDelegate::applicationShouldTerminate(NSApplication* /*sender*/) {
    return NSTerminateNow;
}
