// client::ClientApp: the engine application object of the shell (the base of
// ClientAppBrowser). It keeps the list of cookieable schemes, which nothing
// fills, so the engine's default cookieable schemes apply, and declares the
// shell's custom schemes to the engine.
//
// GetProcessType reads the engine's "type" switch: absent, the browser
// process; exactly "renderer", a renderer; anything else, an other process.
// Only the browser process gets an application object.
//
// Reference counted by the engine's contract (the most derived class counts).
// Threads: the engine calls it during start-up on the main thread.
#pragma once

#include <string>
#include <vector>

#include "platform/engine/CefApp.h"
#include "platform/engine/CefCommandLine.h"

namespace client {

class ClientApp : public CefApp {
public:
    enum ProcessType {
        BrowserProcess,
        RendererProcess,
        OtherProcess,
    };

    ClientApp() = default;

    static ProcessType GetProcessType(CefRefPtr<CefCommandLine> command_line);

    void OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> registrar) override;

protected:
    // The shell's custom schemes: the developer test pages' "client" scheme.
    // `cookieable_schemes` is left untouched.
    static void RegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> registrar,
                                      std::vector<std::string>& cookieable_schemes);

    std::vector<std::string> cookieable_schemes_;
};

}  // namespace client
