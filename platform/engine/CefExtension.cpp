/*
 * Loads extensions and answers the engine's resource-path queries. LoadExtension moves itself onto
 * the UI thread, then takes the manifest it was given or reads manifest.json from the folder. It
 * names the extension by hashing the folder path, builds it through Create and reports the outcome
 * to the handler. Create stores what the manifest's Copy returns, marked read-only. CefGetPath and
 * CefSetPath share one process-wide resources folder object.
 */
#include "platform/engine/CefExtension.h"

#include <cstdint>
#include <cstdio>

#include "foundation/vornResourceFolder.h"
#include "platform/engine/CefBrowser.h"
#include "platform/engine/CefParser.h"
#include "platform/engine/CefRequestContext.h"
#include "platform/engine/CefTask.h"

namespace {

// The engine's resources folder (the shell keeps another).
vornResourceFolder& resources() {
    // Created on first use and never deleted, so it stays usable even while other statics are
    // being destroyed at exit.
    static vornResourceFolder* instance = new vornResourceFolder();
    return *instance;
}

// The manifest in `folder`, or null when it is missing or not a dictionary.
CefRefPtr<CefDictionaryValue> readManifest(const std::string& folder) {
    // Only the file directly in the folder is tried; an unopenable file gives null, the same
    // result as a malformed one.
    FILE* file = std::fopen((folder + "/manifest.json").c_str(), "rb");
    if (file == nullptr) return nullptr;
    std::string text;
    char chunk[65536];
    size_t count;
    // A manifest is small; anything beyond 1 MiB is not one.
    while ((count = std::fread(chunk, 1, sizeof(chunk), file)) > 0 && text.size() <= (1u << 20))
        text.append(chunk, count);
    std::fclose(file);
    // Example: an exactly 1 MiB file reads as 16 full chunks, the next fread returns 0, and the
    // text is parsed. A larger file stops after the 17th chunk, at 1,114,112 bytes, and is
    // rejected here.
    if (text.size() > (1u << 20)) return nullptr;
    CefRefPtr<CefValue> value = CefParseJSON(text, JSON_PARSER_RFC);
    if (!value || value->GetType() != VTYPE_DICTIONARY) return nullptr;
    return value->GetDictionary();
}

}  // namespace

// ---- CefExtension -----------------------------------------------------------------

CefExtension::CefExtension(const CefString& identifier, const CefString& path,
                           CefRefPtr<CefDictionaryValue> manifest, CefRefPtr<CefExtensionHandler> handler)
    : identifier_(identifier), path_(path), manifest_(manifest), handler_(handler) {}

CefExtension::~CefExtension() = default;

CefRefPtr<CefExtension> CefExtension::Create(const CefString& identifier, const CefString& path,
                                             CefRefPtr<CefDictionaryValue> manifest,
                                             CefRefPtr<CefExtensionHandler> handler) {
    // A null manifest stays null. Otherwise the extension holds the result of Copy, frozen, so
    // later edits to the caller's dictionary are not seen through GetManifest.
    CefRefPtr<CefDictionaryValue> kept = manifest ? manifest->Copy(false) : nullptr;
    if (kept) kept->SetReadOnly();
    return new CefExtension(identifier, path, kept, handler);
}

std::string CefExtension::IdentifierForPath(const std::string& path) {
    // Two 64-bit FNV-1a hashes of the path, written as 32 letters "a" to "p".
    uint64_t first = 14695981039346656037ull;
    uint64_t second = 1099511628211ull ^ 0x9e3779b97f4a7c15ull;
    for (unsigned char byte : path) {
        first = (first ^ byte) * 1099511628211ull;
        second = (second ^ byte) * 1099511628211ull + 0x632be59bd9b4e019ull;
    }
    std::string identifier;
    for (uint64_t part : {first, second}) {
        // Each 64-bit hash gives 16 letters, lowest nibble first, nibble value 0 to 15 mapped to
        // 'a' to 'p'. A nibble of 0xA becomes 'k'. The result is always 32 letters.
        for (int i = 0; i < 16; ++i) identifier += static_cast<char>('a' + ((part >> (4 * i)) & 0xF));
    }
    return identifier;
}

CefRefPtr<CefExtensionHandler> CefExtension::GetHandler() {
    return handler_;
}

CefRefPtr<CefBrowser> CefExtensionHandler::GetActiveBrowser(CefRefPtr<CefExtension> /*extension*/,
                                                            CefRefPtr<CefBrowser> /*browser*/,
                                                            bool /*include_incognito*/) {
    // The default names no active browser; handlers override it.
    return nullptr;
}

// ---- CefRequestContext::LoadExtension (CefRequestContext.h) -----------------------

void CefRequestContext::LoadExtension(const CefString& root_directory, CefRefPtr<CefDictionaryValue> manifest,
                                      CefRefPtr<CefExtensionHandler> handler) {
    if (!CefCurrentlyOn(TID_UI)) {
        // The extra reference keeps the request context alive until the posted task runs on the UI
        // thread.
        CefRefPtr<CefRequestContext> self(this);
        CefPostTask(TID_UI, CefCreateClosureTask([self, root_directory, manifest, handler] {
                        self->LoadExtension(root_directory, manifest, handler);
                    }));
        return;
    }
    const std::string folder = root_directory.ToString();
    // A manifest passed in by the caller is used as is, and the folder is not read.
    if (!manifest) manifest = readManifest(folder);
    if (!manifest) {
        // Missing, oversized, unparsable and non-dictionary manifests all report the same
        // ERR_FILE_NOT_FOUND.
        if (handler) handler->OnExtensionLoadFailed(ERR_FILE_NOT_FOUND);
        return;
    }
    CefRefPtr<CefExtension> extension =
        CefExtension::Create(CefExtension::IdentifierForPath(folder), folder, manifest, handler);
    if (handler) handler->OnExtensionLoaded(extension);
}

// ---- paths ------------------------------------------------------------------------

bool CefGetPath(cef_path_key_t key, CefString& path) {
    // Only the resources key is known; any other key leaves `path` untouched.
    if (key != PK_DIR_RESOURCES) return false;
    path = resources().get();
    return true;
}

void CefSetPath(cef_path_key_t key, const std::string& path) {
    if (key != PK_DIR_RESOURCES) return;
    resources().set(path);
}
