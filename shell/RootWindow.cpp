/*
 * Provides the platform-independent parts of RootWindow: the config's default URL from the main
 * context, one extension-window request per loaded extension, and lookup of a browser's window
 * through the main context's window manager.
 */
#include "shell/RootWindow.h"

#include "shell/MainContext.h"
#include "shell/RootWindowManager.h"

namespace client {

RootWindowConfig::RootWindowConfig() {
    if (MainContext* context = MainContext::Get()) url = context->GetMainURL();
}

void RootWindow::OnExtensionsChanged(const ExtensionSet& extensions) {
    if (extensions.empty() || delegate_ == nullptr) return;
    for (const CefRefPtr<CefExtension>& extension : extensions)
        delegate_->CreateExtensionWindow(extension, CefRect(), nullptr, nullptr, WithWindowlessRendering());
}

CefRefPtr<RootWindow> RootWindow::GetForBrowser(int browser_id) {
    MainContext* context = MainContext::Get();
    // Without a main context or window manager the lookup returns null.
    RootWindowManager* manager = context ? context->GetRootWindowManager() : nullptr;
    return manager ? manager->GetWindowForBrowser(browser_id) : nullptr;
}

}  // namespace client
