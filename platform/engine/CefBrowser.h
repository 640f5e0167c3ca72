// The browser and frame that a request belongs to. The request handler of the
// internal host receives them from the engine and does not use them; requests
// that the engine loads without a browser (and every request of this build's
// resource loader) pass null.
//
// A browser has a process-wide identifier, unique among live browsers, which
// the shell's window manager finds windows by.
#pragma once

#include "platform/engine/CefBase.h"

class CefBrowser : public CefBaseRefCounted {
public:
    virtual int GetIdentifier() = 0;
    // True when `that` is the same browser.
    virtual bool IsSame(CefRefPtr<CefBrowser> that) { return that.get() == this; }
};

class CefFrame : public CefBaseRefCounted {};
