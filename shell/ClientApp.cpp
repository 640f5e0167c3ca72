/*
 * Classifies a process by its command line and registers the shell's custom schemes through the
 * developer test pages' registration.
 */
#include "shell/ClientApp.h"

#include "shell/ClientSwitches.h"
#include "shell/devpages/SchemeTest.h"

namespace client {

ClientApp::ProcessType ClientApp::GetProcessType(CefRefPtr<CefCommandLine> command_line) {
    // A null command line counts as the browser process.
    if (!command_line || !command_line->HasSwitch(kProcessType)) return BrowserProcess;
    if (command_line->GetSwitchValue(kProcessType).ToString() == kRendererProcess) return RendererProcess;
    return OtherProcess;
}

void ClientApp::OnRegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> registrar) {
    RegisterCustomSchemes(registrar, cookieable_schemes_);
}

void ClientApp::RegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> registrar,
                                      std::vector<std::string>& cookieable_schemes) {
    // The member list is passed by reference, so the test pages' registration could add to it.
    scheme_test::RegisterCustomSchemes(registrar, cookieable_schemes);
}

}  // namespace client
