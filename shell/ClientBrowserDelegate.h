// ClientBrowserDelegate: the browser process's one delegate. Before the
// engine reads its command line it appends "touch-events" = "enabled" when the
// main context reports touch events enabled; once the engine runs it sets the
// test crash keys (only when crash reporting is enabled) and loads the
// certificate revocation list set named by "crl-sets-path". No state.
// Threads: main thread.
#pragma once

#include "shell/ClientAppBrowser.h"

namespace client {

class ClientBrowserDelegate : public ClientAppBrowser::Delegate {
public:
    ClientBrowserDelegate() = default;

    void OnBeforeCommandLineProcessing(CefRefPtr<ClientAppBrowser> app,
                                       CefRefPtr<CefCommandLine> command_line) override;
    void OnContextInitialized(CefRefPtr<ClientAppBrowser> app) override;

private:
    ~ClientBrowserDelegate() override = default;
    IMPLEMENT_REFCOUNTING(ClientBrowserDelegate);
};

namespace browser {

// Adds this program's delegates of the browser process.
void CreateDelegates(ClientAppBrowser::DelegateSet& delegates);

}  // namespace browser

}  // namespace client
