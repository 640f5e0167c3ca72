// client::ClientAppBrowser: the application object of the browser process. It
// is both the engine application and the browser-process handler (one object,
// one count: GetBrowserProcessHandler returns itself). Its delegates (one,
// ClientBrowserDelegate, added at construction) hear the engine's calls.
//
// Before the engine reads its command line (browser process only), the object
// appends, in this order:
//   - "disable-gpu" and "disable-gpu-compositing" when "off-screen-rendering-
//     enabled" is present and neither "shared-texture-enabled" nor
//     "enable-gpu" is;
//   - "top-chrome-md" = "non-material" when "use-views" is present and
//     "top-chrome-md" is not;
//   - "disable-gpu-shader-disk-cache" unless "cache-path" or that switch is
//     present;
//   - "use-mock-keychain", always;
// then lets every delegate amend it. OnScheduleMessagePumpWork hands the delay
// to the process-wide external pump when one exists.
//
// Threads: the engine's calls come on the main thread, except
// OnScheduleMessagePumpWork, which may come on any thread and only reads the
// process-wide pump pointer.
#pragma once

#include <set>

#include "platform/engine/CefApp.h"
#include "shell/ClientApp.h"

namespace client {

class ClientAppBrowser : public ClientApp, public CefBrowserProcessHandler {
public:
    // Hears the engine's calls to the browser process; empty defaults.
    class Delegate : public virtual CefBaseRefCounted {
    public:
        virtual void OnBeforeCommandLineProcessing(CefRefPtr<ClientAppBrowser> app,
                                                   CefRefPtr<CefCommandLine> command_line) {
            (void)app;
            (void)command_line;
        }
        virtual void OnContextInitialized(CefRefPtr<ClientAppBrowser> app) { (void)app; }
        virtual void OnBeforeChildProcessLaunch(CefRefPtr<ClientAppBrowser> app,
                                                CefRefPtr<CefCommandLine> command_line) {
            (void)app;
            (void)command_line;
        }
    };

    typedef std::set<CefRefPtr<Delegate>, bool (*)(const CefRefPtr<Delegate>&, const CefRefPtr<Delegate>&)>
        DelegateSet;

    ClientAppBrowser();

    // CefApp.
    void OnBeforeCommandLineProcessing(const CefString& process_type,
                                       CefRefPtr<CefCommandLine> command_line) override;
    CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }

    // CefBrowserProcessHandler.
    void OnContextInitialized() override;
    void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> command_line) override;
    void OnScheduleMessagePumpWork(int64_t delay_ms) override;
    CefRefPtr<CefPrintHandler> GetPrintHandler() override { return print_handler_; }

    // When the list is not empty, copies it into `schemes` and sets
    // `include_defaults`; otherwise changes nothing.
    void GetCookieableSchemes(std::vector<std::string>& schemes, bool& include_defaults);

    const DelegateSet& delegates() const { return delegates_; }

private:
    ~ClientAppBrowser() override = default;

    // The one delegate of this program (ClientBrowserDelegate).
    static void CreateDelegates(DelegateSet& delegates);
    // None on this platform.
    static CefRefPtr<CefPrintHandler> CreatePrintHandler();

    DelegateSet delegates_;
    CefRefPtr<CefPrintHandler> print_handler_;
    IMPLEMENT_REFCOUNTING(ClientAppBrowser);
};

}  // namespace client
