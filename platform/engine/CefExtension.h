// Browser extensions: an extension loaded into a request context
// (CefExtension), the handler told of loads and asked for an extension's
// browsers (CefExtensionHandler), and the engine's paths (CefGetPath).
//
// Loading (CefRequestContext::LoadExtension, on the UI thread; from any other
// thread it posts itself there): with a manifest, the extension is made from
// it; without one the engine reads "manifest.json" in the extension's folder
// (strict JSON, a dictionary). The handler hears OnExtensionLoaded with the
// new extension, or OnExtensionLoadFailed (ERR_FILE_NOT_FOUND when the
// manifest is missing or not a dictionary). The identifier is 32 letters
// "a" to "p" derived from the folder's path, so the same folder always gives
// the same identifier. This build runs no extension code.
//
// Paths: PK_DIR_RESOURCES is the engine's resources folder, the executable's
// folder followed by "/Resources" (CefSetPath replaces it, for tests and
// start-up).
//
// Ownership: extensions are reference counted and read-only once made; any
// thread may read them. The handler is held by the extension.
#pragma once

#include <string>

#include "platform/engine/CefBase.h"
#include "platform/engine/CefResponse.h"
#include "platform/engine/CefString.h"
#include "platform/engine/CefValues.h"

class CefBrowser;
class CefExtensionHandler;
class CefRequestContext;

class CefExtension : public CefBaseRefCounted {
public:
    // The engine's constructor (also for tests): an extension with `identifier`
    // from the folder `path` and its `manifest` (kept read-only; may be null).
    static CefRefPtr<CefExtension> Create(const CefString& identifier, const CefString& path,
                                          CefRefPtr<CefDictionaryValue> manifest,
                                          CefRefPtr<CefExtensionHandler> handler);
    // The identifier the engine gives the extension in the folder `path`.
    static std::string IdentifierForPath(const std::string& path);

    CefString GetIdentifier() { return identifier_; }
    CefString GetPath() { return path_; }
    // Null when the extension was made without one.
    CefRefPtr<CefDictionaryValue> GetManifest() { return manifest_; }
    bool IsSame(CefRefPtr<CefExtension> that) { return that.get() == this; }
    CefRefPtr<CefExtensionHandler> GetHandler();
    bool IsLoaded() { return true; }

private:
    CefExtension(const CefString& identifier, const CefString& path, CefRefPtr<CefDictionaryValue> manifest,
                 CefRefPtr<CefExtensionHandler> handler);
    ~CefExtension() override;

    const CefString identifier_;
    const CefString path_;
    const CefRefPtr<CefDictionaryValue> manifest_;
    const CefRefPtr<CefExtensionHandler> handler_;
    IMPLEMENT_REFCOUNTING(CefExtension);
};

class CefExtensionHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnExtensionLoadFailed(cef_errorcode_t result) { (void)result; }
    virtual void OnExtensionLoaded(CefRefPtr<CefExtension> extension) { (void)extension; }
    virtual void OnExtensionUnloaded(CefRefPtr<CefExtension> extension) { (void)extension; }
    // The browser an extension's script means by the "active tab"; null for
    // none. `browser` is the extension's own browser asking.
    virtual CefRefPtr<CefBrowser> GetActiveBrowser(CefRefPtr<CefExtension> extension,
                                                   CefRefPtr<CefBrowser> browser, bool include_incognito);
};

enum cef_path_key_t {
    PK_DIR_RESOURCES = 0,
};

// Writes the folder for `key` into `path`; false for an unknown key.
bool CefGetPath(cef_path_key_t key, CefString& path);
// Replaces the folder for `key` (a "/" at its end is dropped).
void CefSetPath(cef_path_key_t key, const std::string& path);
