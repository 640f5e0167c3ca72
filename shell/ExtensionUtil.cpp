/*
 * Loads browser extensions into a request context, and each public function reposts itself to the
 * engine thread it needs. LoadExtension runs on the UI thread. For the internal extension it first
 * calls LoadInternalManifest, which reads and parses the manifest on the background file thread.
 * The result comes back through RunManifestCallback on the UI thread, where the load finishes.
 * GetInternalExtensionResourcePath strips the engine's resources folder, and both the
 * internal-extension test and the resource paths depend on that.
 * AddInternalExtensionToResourceManager maps the extension's origin to its folder on the IO
 * thread.
 */
#include "shell/ExtensionUtil.h"

#include <cstdio>
#include <functional>

#include "platform/engine/CefParser.h"
#include "platform/engine/CefTask.h"
#include "shell/FileUtil.h"
#include "shell/ResourceUtil.h"

namespace client {
namespace extension_util {

namespace {

// The relative path that IsInternalExtension compares against, after the resources folder has been
// taken off.
constexpr const char kInternalExtensionName[] = "set_page_color";
// Prefix, inside the application's resources, under which internal extensions are stored.
constexpr const char kExtensionsFolder[] = "extensions/";

typedef std::function<void(CefRefPtr<CefDictionaryValue> manifest)> ManifestCallback;

// Calls `callback` directly when already on the UI thread; otherwise posts a copy of it, together
// with the manifest, to the UI thread.
void RunManifestCallback(ManifestCallback callback, CefRefPtr<CefDictionaryValue> manifest) {
    if (!CefCurrentlyOn(TID_UI)) {
        CefPostTask(TID_UI, CefCreateClosureTask([callback, manifest] { callback(manifest); }));
        return;
    }
    callback(manifest);
}

// Reads the internal extension's manifest on the background file thread and
// hands it (or null) to `callback` on the UI thread.
void LoadInternalManifest(const std::string& extension_path, ManifestCallback callback) {
    // Reposts to the file thread; the lambda copies the path and the callback so that both outlive
    // this call.
    if (!CefCurrentlyOn(TID_FILE_BACKGROUND)) {
        CefPostTask(TID_FILE_BACKGROUND, CefCreateClosureTask([extension_path, callback] {
                        LoadInternalManifest(extension_path, callback);
                    }));
        return;
    }
    // Example: "<resources>/set_page_color" becomes "extensions/set_page_color/manifest.json".
    const std::string manifest_path =
        kExtensionsFolder +
        GetInternalExtensionResourcePath(file_util::JoinPath(extension_path, "manifest.json"));
    std::string manifest_contents;
    // A manifest that is missing and one that is empty both count as failures; the callback then
    // receives null, and the load still goes ahead without a manifest.
    if (!LoadBinaryResource(manifest_path.c_str(), manifest_contents) || manifest_contents.empty()) {
        std::fprintf(stderr, "ERROR: Failed to load manifest from %s\n", manifest_path.c_str());
        RunManifestCallback(callback, nullptr);
        return;
    }
    CefString error_msg;
    // JSON_PARSER_RFC parses the manifest as strict RFC JSON.
    CefRefPtr<CefValue> value = CefParseJSONAndReturnError(manifest_contents, JSON_PARSER_RFC, error_msg);
    // Input that parses but is not a dictionary also fails; the parser may leave no message in
    // that case, so a default text is used.
    if (!value || value->GetType() != VTYPE_DICTIONARY) {
        std::string error = error_msg.ToString();
        if (error.empty()) error = "Incorrectly formatted dictionary contents.";
        std::fprintf(stderr, "ERROR: Failed to parse manifest from %s; %s\n", manifest_path.c_str(),
                     error.c_str());
        RunManifestCallback(callback, nullptr);
        return;
    }
    RunManifestCallback(callback, value->GetDictionary());
}

// The engine's resources folder with a trailing "/", or empty when the engine cannot report it, in
// which case no stripping happens.
std::string EngineResourcesPrefix() {
    CefString folder;
    if (!CefGetPath(PK_DIR_RESOURCES, folder)) return std::string();
    return folder.ToString() + "/";
}

}  // namespace

std::string GetInternalExtensionResourcePath(const std::string& extension_path) {
    const std::string prefix = EngineResourcesPrefix();
    // Example: a prefix of "/opt/app/" turns "/opt/app/set_page_color" into "set_page_color"; a
    // path that does not start with the prefix is returned as it is.
    if (!prefix.empty() && extension_path.compare(0, prefix.size(), prefix) == 0)
        return extension_path.substr(prefix.size());
    return extension_path;
}

bool IsInternalExtension(const std::string& extension_path) {
    const std::string internal = GetInternalExtensionResourcePath(extension_path);
    const std::string name = kInternalExtensionName;
    if (internal == name) return true;
    // Comparing with a trailing "/" makes "set_page_color/x" internal but keeps "set_page_colorx"
    // from matching.
    return internal.compare(0, name.size() + 1, name + "/") == 0;
}

std::string GetExtensionOrigin(const std::string& extension_id) {
    return "chrome-extension://" + extension_id + "/";
}

void LoadExtension(CefRefPtr<CefRequestContext> request_context, const std::string& extension_path,
                   CefRefPtr<CefExtensionHandler> handler) {
    // A null context returns before any repost, so no task is queued for it.
    if (!request_context) return;
    if (!CefCurrentlyOn(TID_UI)) {
        CefPostTask(TID_UI, CefCreateClosureTask([request_context, extension_path, handler] {
                        LoadExtension(request_context, extension_path, handler);
                    }));
        return;
    }
    // Here the engine load waits for the manifest; a null manifest from a failed read is passed on
    // to the engine as it is.
    if (IsInternalExtension(extension_path)) {
        LoadInternalManifest(extension_path, [request_context, extension_path,
                                              handler](CefRefPtr<CefDictionaryValue> manifest) {
            request_context->LoadExtension(extension_path, manifest, handler);
        });
        return;
    }
    // With no manifest given, the engine reads the extension from disk.
    request_context->LoadExtension(extension_path, nullptr, handler);
}

void AddInternalExtensionToResourceManager(CefRefPtr<CefExtension> extension,
                                           CefRefPtr<CefResourceManager> resource_manager) {
    // Either argument being null returns at once, before the call moves to the IO thread.
    if (!extension || !resource_manager) return;
    if (!CefCurrentlyOn(TID_IO)) {
        CefPostTask(TID_IO, CefCreateClosureTask([extension, resource_manager] {
                        AddInternalExtensionToResourceManager(extension, resource_manager);
                    }));
        return;
    }
    std::string resource_dir;
    GetResourceDir(resource_dir);
    const std::string origin = GetExtensionOrigin(extension->GetIdentifier().ToString());
    // Example: resource dir "/r" and extension path "<resources>/set_page_color" give
    // "/r/extensions/set_page_color".
    const std::string folder = resource_dir + "/" + kExtensionsFolder +
                               GetInternalExtensionResourcePath(extension->GetPath().ToString());
    resource_manager->AddDirectoryProvider(origin, folder, 50, std::string());
}

std::string GetExtensionURL(CefRefPtr<CefExtension> extension) {
    if (!extension) return std::string();
    CefRefPtr<CefDictionaryValue> manifest = extension->GetManifest();
    if (!manifest) return std::string();
    // Each missing level (manifest, "browser_action", "default_popup") gives an empty URL instead
    // of a partial one.
    CefRefPtr<CefDictionaryValue> browser_action = manifest->GetDictionary("browser_action");
    if (!browser_action) return std::string();
    const std::string popup = browser_action->GetString("default_popup").ToString();
    if (popup.empty()) return std::string();
    return GetExtensionOrigin(extension->GetIdentifier().ToString()) + popup;
}

}  // namespace extension_util
}  // namespace client
