// Browser extensions of the shell: the extensions named by "load-extension"
// and the one extension the application carries in its resources folder
// ("set_page_color", under "extensions/").
//
// An extension path is internal when, after taking the engine's resources
// folder ("<folder>/") off its front, it is "set_page_color" or starts with
// "set_page_color/". An internal extension's manifest is read from the
// application's resources ("extensions/<internal path>/manifest.json") on the
// engine's background file thread and handed to the engine with the load; a
// manifest that is missing, empty or not a JSON dictionary is logged to
// standard error and the load goes on without one. Any other extension is
// loaded by the engine from disk.
//
// Threads: every function may be called on any thread; each moves itself to
// the engine thread it needs (UI for loading, the background file thread for
// manifests, IO for the resource manager).
#pragma once

#include <string>

#include "platform/engine/CefExtension.h"
#include "platform/engine/CefRequestContext.h"
#include "platform/engine/CefResourceManager.h"

namespace client {
namespace extension_util {

bool IsInternalExtension(const std::string& extension_path);
// `extension_path` without the engine's resources folder in front (unchanged
// when it does not start with it).
std::string GetInternalExtensionResourcePath(const std::string& extension_path);
// "chrome-extension://" + identifier + "/".
std::string GetExtensionOrigin(const std::string& extension_id);

void LoadExtension(CefRefPtr<CefRequestContext> request_context, const std::string& extension_path,
                   CefRefPtr<CefExtensionHandler> handler);
// Serves the internal extension's origin from its folder in the resources
// (directory provider, order 50, empty identity).
void AddInternalExtensionToResourceManager(CefRefPtr<CefExtension> extension,
                                           CefRefPtr<CefResourceManager> resource_manager);
// The extension's origin followed by its "browser_action" "default_popup"
// page; empty when the manifest names none.
std::string GetExtensionURL(CefRefPtr<CefExtension> extension);

}  // namespace extension_util
}  // namespace client
