/*
 * Implements the application subclass. sendEvent flags dispatch while the base class handles an
 * event. terminate and the accessibility setter hand off to a ClientAppDelegate only when that is
 * the installed delegate. performAction maps four standard selectors onto the matching methods.
 */
#include "shell/ClientApplication.h"

#include <memory>

#include "shell/ClientAppDelegate.h"

NSApplication* ClientApplication::sharedApplication() {
    // Any existing shared application is returned as it is; only the first call installs a
    // ClientApplication.
    if (NSApplication* existing = NSApp()) return existing;
    return installSharedApplication(std::unique_ptr<NSApplication>(new ClientApplication()));
}

void ClientApplication::sendEvent(const NSEvent& event) {
    // The guard restores the previous flag on scope exit, so a nested dispatch keeps the outer
    // true and an exception still restores it.
    struct Restore {
        ClientApplication* application;
        bool previous;
        ~Restore() { application->setHandlingSendEvent(previous); }
    } restore{this, isHandlingSendEvent()};
    setHandlingSendEvent(true);
    NSApplication::sendEvent(event);
}

void ClientApplication::terminate(void* /*sender*/) {
    // With any other delegate, or none, a quit request does nothing here.
    if (auto* delegate = dynamic_cast<ClientAppDelegate*>(this->delegate()))
        delegate->tryToTerminateApplication(this);
}

void ClientApplication::accessibilitySetValue(int value, const std::string& attribute) {
    if (attribute == "AXEnhancedUserInterface") {
        if (auto* delegate = dynamic_cast<ClientAppDelegate*>(this->delegate()))
            delegate->enableAccessibility(value == 1);
    }
    NSApplication::accessibilitySetValue(value, attribute);
}

bool ClientApplication::performAction(const std::string& selector, NSMenuItem* sender) {
    if (selector == "terminate:") {
        terminate(sender);
        return true;
    }
    if (selector == "orderFrontStandardAboutPanel:") {
        orderFrontStandardAboutPanel(sender);
        return true;
    }
    if (selector == "hide:") {
        hide(sender);
        return true;
    }
    if (selector == "unhide:") {
        unhide(sender);
        return true;
    }
    return false;
}
