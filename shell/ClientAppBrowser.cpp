/*
 * Browser-process application object: at construction it fills delegates_ through
 * browser::CreateDelegates. It then passes command-line processing, context start-up and child
 * launches on to each delegate after making its own changes, and hands message-pump scheduling to
 * the external pump when one exists.
 */
#include "shell/ClientAppBrowser.h"

#include "shell/ClientBrowserDelegate.h"
#include "shell/ClientSwitches.h"
#include "shell/MainMessageLoopExternalPump.h"

namespace client {

namespace {

// Comparator for delegates_: orders delegates by their raw pointer values.
bool byAddress(const CefRefPtr<ClientAppBrowser::Delegate>& a,
               const CefRefPtr<ClientAppBrowser::Delegate>& b) {
    return a.get() < b.get();
}

}  // namespace

ClientAppBrowser::ClientAppBrowser() : delegates_(byAddress) {
    CreateDelegates(delegates_);
}

void ClientAppBrowser::CreateDelegates(DelegateSet& delegates) {
    browser::CreateDelegates(delegates);
}

CefRefPtr<CefPrintHandler> ClientAppBrowser::CreatePrintHandler() {
    return nullptr;
}

void ClientAppBrowser::OnBeforeCommandLineProcessing(const CefString& process_type,
                                                     CefRefPtr<CefCommandLine> command_line) {
    // Only the browser process, which the engine marks with an empty process type, gets these
    // switches.
    if (!process_type.empty()) return;
    // Off-screen rendering without shared textures or an explicit GPU switch runs with both GPU
    // and GPU compositing disabled.
    if (command_line->HasSwitch(switches::kOffScreenRenderingEnabled) &&
        !command_line->HasSwitch(switches::kSharedTextureEnabled) &&
        !command_line->HasSwitch(switches::kEnableGPU)) {
        command_line->AppendSwitch("disable-gpu");
        command_line->AppendSwitch("disable-gpu-compositing");
    }
    if (command_line->HasSwitch(switches::kUseViews) && !command_line->HasSwitch("top-chrome-md"))
        command_line->AppendSwitchWithValue("top-chrome-md", "non-material");
    // Without a cache path the GPU shader disk cache is turned off too, unless that switch is
    // already present.
    if (!command_line->HasSwitch(switches::kCachePath) &&
        !command_line->HasSwitch("disable-gpu-shader-disk-cache"))
        command_line->AppendSwitch("disable-gpu-shader-disk-cache");
    command_line->AppendSwitch("use-mock-keychain");

    // The shell's own switches are added before the delegates run, so every delegate sees them.
    CefRefPtr<ClientAppBrowser> self(this);
    for (const CefRefPtr<Delegate>& delegate : delegates_)
        delegate->OnBeforeCommandLineProcessing(self, command_line);
}

void ClientAppBrowser::OnContextInitialized() {
    // Made before the delegates hear OnContextInitialized; this class's version answers null.
    print_handler_ = CreatePrintHandler();
    CefRefPtr<ClientAppBrowser> self(this);
    for (const CefRefPtr<Delegate>& delegate : delegates_) delegate->OnContextInitialized(self);
}

void ClientAppBrowser::OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> command_line) {
    CefRefPtr<ClientAppBrowser> self(this);
    for (const CefRefPtr<Delegate>& delegate : delegates_)
        delegate->OnBeforeChildProcessLaunch(self, command_line);
}

void ClientAppBrowser::OnScheduleMessagePumpWork(int64_t delay_ms) {
    // Without an external pump the request is dropped.
    if (MainMessageLoopExternalPump* pump = MainMessageLoopExternalPump::Get())
        pump->OnScheduleMessagePumpWork(delay_ms);
}

void ClientAppBrowser::GetCookieableSchemes(std::vector<std::string>& schemes, bool& include_defaults) {
    // With no schemes listed, schemes and include_defaults are left as the engine passed them.
    if (cookieable_schemes_.empty()) return;
    schemes = cookieable_schemes_;
    include_defaults = true;
}

}  // namespace client
