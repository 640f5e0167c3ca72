#include "shell/NativeBrowserView.h"

#include <map>

#include "platform/engine/CefEngineDriver.h"
#include "platform/ui/NSWindow.h"

namespace client {

namespace {

// Views made for browsers by handle; entries expire with their views. Main
// thread only.
std::map<CefWindowHandle, std::weak_ptr<NSView>>& views() {
    static auto* instance = new std::map<CefWindowHandle, std::weak_ptr<NSView>>();
    return *instance;
}

void forgetExpiredViews() {
    auto& all = views();
    for (auto it = all.begin(); it != all.end();) {
        if (it->second.expired())
            it = all.erase(it);
        else
            ++it;
    }
}

}  // namespace

std::shared_ptr<NSView> ViewForHandle(CefWindowHandle handle) {
    if (handle == nullptr) return nullptr;
    auto found = views().find(handle);
    return found == views().end() ? nullptr : found->second.lock();
}

void InstallNativeBrowserViews() {
    CefEngineDriver::SetNativeViewFactory([](CefWindowHandle parent, const CefRect& rect) -> CefWindowHandle {
        // The parent is a view the embedder handed over: one of ours.
        NSView* parent_view = static_cast<NSView*>(parent);
        if (parent_view == nullptr) return nullptr;
        forgetExpiredViews();
        std::shared_ptr<NSView> view =
            std::make_shared<NSView>(NSMakeRect(rect.x, rect.y, rect.width, rect.height));
        view->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
        parent_view->addSubview(view);
        views()[view.get()] = view;
        return view.get();
    });
    CefEngineDriver::SetNativeWindowCloser([](CefRefPtr<CefBrowser> browser, CefWindowHandle /*parent*/) {
        // The browser's view may have moved (a popup); close the window it is in now.
        CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
        std::shared_ptr<NSView> view = host ? ViewForHandle(host->GetWindowHandle()) : nullptr;
        NSWindow* window = view ? view->window() : nullptr;
        if (window) window->performClose();
    });
}

}  // namespace client
