// Scheme-handler factories: the objects that the engine asks for a resource
// handler (CefResourceHandler) for each request of a scheme, or of one host
// (domain) of a scheme, and the process-wide registry they are kept in.
//
// A registration holds a reference to its factory until it is replaced or
// cleared. Lookup is by the URL's scheme and host, both compared without letter
// case; a registration for a host wins over one for the whole scheme (empty
// domain).
//
// Threads: the registry takes its own lock; registering and lookup may happen
// on any thread. The engine calls Create on its IO thread, except for a load
// that may run where it starts (AnswersAtOnce, CefResourceLoad::Options).
#pragma once

#include <string>

#include "platform/engine/CefBase.h"
#include "platform/engine/CefBrowser.h"
#include "platform/engine/CefRequest.h"
#include "platform/engine/CefResourceHandler.h"
#include "platform/engine/CefString.h"

class CefSchemeHandlerFactory : public CefBaseRefCounted {
public:
    // A new handler for `request`, or null to leave the request unhandled.
    // `browser` and `frame` are null for requests without a browser.
    virtual CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                 const CefString& scheme_name,
                                                 CefRefPtr<CefRequest> request) = 0;
    // True when the handler for `request` answers in Open from memory alone
    // (no disk, network or other thread, only short locks that no such wait
    // holds) and reads synchronously: its load may then run wholly on the
    // thread that starts it. Any thread; the default is false.
    virtual bool AnswersAtOnce(CefRefPtr<CefRequest> /*request*/) { return false; }
};

// Registers `factory` for the scheme and, when `domain_name` is not empty, only
// for that host; replaces an earlier registration of the same pair. A null
// factory removes the registration. False for an empty scheme name.
bool CefRegisterSchemeHandlerFactory(const CefString& scheme_name, const CefString& domain_name,
                                     CefRefPtr<CefSchemeHandlerFactory> factory);
// Removes every registration.
bool CefClearSchemeHandlerFactories();

// The factory registered for `url` (its scheme and host), or null. Also gives
// the URL's scheme in lower case. Used by the engine's loader.
CefRefPtr<CefSchemeHandlerFactory> CefFindSchemeHandlerFactory(const std::string& url, std::string& scheme);
