// The keyboard handler (CefKeyboardHandler): a key event before the page sees
// it (OnPreKeyEvent: true consumes it; set *is_keyboard_shortcut to have
// OnKeyEvent called after the page when the page did not take it) and after
// the page did not handle it (OnKeyEvent). Engine UI thread.
#pragma once

#include "platform/engine/CefBrowser.h"
#include "platform/engine/CefInputEvents.h"

class CefKeyboardHandler : public virtual CefBaseRefCounted {
public:
    virtual bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event,
                               CefEventHandle os_event, bool* is_keyboard_shortcut) {
        (void)browser;
        (void)event;
        (void)os_event;
        (void)is_keyboard_shortcut;
        return false;
    }
    virtual bool OnKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event,
                            CefEventHandle os_event) {
        (void)browser;
        (void)event;
        (void)os_event;
        return false;
    }
};
