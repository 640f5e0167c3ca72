/*
 * Implements the browser-process delegate. One hook adds the touch-events switch to the command
 * line; another, once the engine is up, sets the crash keys and loads a revocation-list file. A
 * factory adds one such delegate to the application's set.
 */
#include "shell/ClientBrowserDelegate.h"

#include "platform/engine/CefEngine.h"
#include "shell/ClientSwitches.h"
#include "shell/MainContext.h"

namespace client {

void ClientBrowserDelegate::OnBeforeCommandLineProcessing(CefRefPtr<ClientAppBrowser> /*app*/,
                                                          CefRefPtr<CefCommandLine> command_line) {
    MainContext* context = MainContext::Get();
    if (context && context->TouchEventsEnabled())
        command_line->AppendSwitchWithValue(switches::kTouchEvents, "enabled");
}

void ClientBrowserDelegate::OnContextInitialized(CefRefPtr<ClientAppBrowser> /*app*/) {
    if (CefCrashReportingEnabled()) {
        CefSetCrashKeyValue("testkey_small1", "value1_small_browser");
        CefSetCrashKeyValue("testkey_small2", "value2_small_browser");
        CefSetCrashKeyValue("testkey_medium1", "value1_medium_browser");
        CefSetCrashKeyValue("testkey_medium2", "value2_medium_browser");
        CefSetCrashKeyValue("testkey_large1", "value1_large_browser");
        CefSetCrashKeyValue("testkey_large2", "value2_large_browser");
    }
    CefRefPtr<CefCommandLine> command_line = CefCommandLine::GetGlobalCommandLine();
    // A missing global command line or an absent switch gives an empty path, and then nothing is
    // loaded.
    const std::string crl_sets_path =
        command_line ? command_line->GetSwitchValue(switches::kCRLSetsPath).ToString() : "";
    if (!crl_sets_path.empty()) CefLoadCRLSetsFile(crl_sets_path);
}

namespace browser {

void CreateDelegates(ClientAppBrowser::DelegateSet& delegates) {
    // The set's reference-counted pointer keeps the new delegate alive as long as the application
    // keeps the set.
    delegates.insert(new ClientBrowserDelegate());
}

}  // namespace browser

}  // namespace client
