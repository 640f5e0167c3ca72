// The application's side of the engine: the application object handed to
// CefInitialize (CefApp), its browser-process handler (CefBrowserProcessHandler)
// and the registrar through which it declares custom schemes
// (CefSchemeRegistrar).
//
// The engine holds a reference to the application object from CefInitialize to
// CefShutdown. Call order and threads:
//   OnBeforeCommandLineProcessing  in CefInitialize, before the engine reads
//                                  its command line (process type "" for the
//                                  browser process)
//   OnRegisterCustomSchemes        in CefInitialize; the registrar is valid
//                                  only during the call
//   OnContextInitialized           on the UI thread once the engine runs
//   OnScheduleMessagePumpWork      with an external message pump: from any
//                                  thread, whenever engine work is waiting
//                                  (delay in ms; 0: now)
// Both interfaces inherit the count virtually, so one object may implement
// both (one count).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/engine/CefBase.h"
#include "platform/engine/CefCommandLine.h"
#include "platform/engine/CefString.h"

template <class T>
using CefRawPtr = T*;

// Options of a custom scheme (bit flags).
enum cef_scheme_options_t {
    CEF_SCHEME_OPTION_NONE = 0,
    CEF_SCHEME_OPTION_STANDARD = 1 << 0,
    CEF_SCHEME_OPTION_LOCAL = 1 << 1,
    CEF_SCHEME_OPTION_DISPLAY_ISOLATED = 1 << 2,
    CEF_SCHEME_OPTION_SECURE = 1 << 3,
    CEF_SCHEME_OPTION_CORS_ENABLED = 1 << 4,
    CEF_SCHEME_OPTION_CSP_BYPASSING = 1 << 5,
    CEF_SCHEME_OPTION_FETCH_ENABLED = 1 << 6,
};

class CefSchemeRegistrar {
public:
    // Declares a custom scheme with its options; false for an empty name or a
    // name declared before.
    bool AddCustomScheme(const CefString& scheme_name, int options);
    // The schemes declared so far, with their options.
    const std::map<std::string, int>& schemes() const { return schemes_; }

private:
    std::map<std::string, int> schemes_;
};

// The print handler of the browser process; this engine prints nothing, so an
// application has none to give.
class CefPrintHandler : public virtual CefBaseRefCounted {};

class CefBrowserProcessHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnContextInitialized() {}
    virtual void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> command_line) { (void)command_line; }
    virtual void OnScheduleMessagePumpWork(int64_t delay_ms) { (void)delay_ms; }
    virtual CefRefPtr<CefPrintHandler> GetPrintHandler() { return nullptr; }
};

class CefApp : public virtual CefBaseRefCounted {
public:
    virtual void OnBeforeCommandLineProcessing(const CefString& process_type,
                                               CefRefPtr<CefCommandLine> command_line) {
        (void)process_type;
        (void)command_line;
    }
    virtual void OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> registrar) { (void)registrar; }
    virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
};
