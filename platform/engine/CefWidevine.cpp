/*
 * Checks a CDM folder at once on the calling thread and reports the outcome later through a
 * UI-thread task. The check passes only for a readable manifest.json of at most kMaxManifestSize
 * bytes that parses as a JSON object.
 */
#include "platform/engine/CefWidevine.h"

#include <fstream>
#include <string>

#include "platform/engine/CefParser.h"
#include "platform/engine/CefTask.h"
#include "platform/engine/CefValues.h"

namespace {

const std::streamsize kMaxManifestSize = 1024 * 1024;

cef_cdm_registration_error_t CheckFolder(const std::string& path, std::string& message) {
    if (path.empty()) {
        message = "Empty CDM path";
        return CEF_CDM_REGISTRATION_ERROR_INCORRECT_CONTENTS;
    }
    // A separator is added only when missing, so "/opt/cdm" and "/opt/cdm/" both give
    // "/opt/cdm/manifest.json".
    const std::string manifest_path = path + (path.back() == '/' ? "" : "/") + "manifest.json";
    std::ifstream file(manifest_path, std::ios::binary);
    if (!file) {
        message = "Missing manifest file: " + manifest_path;
        return CEF_CDM_REGISTRATION_ERROR_INCORRECT_CONTENTS;
    }
    // Reading one byte past the limit tells a file of exactly 1 MiB (1048576 bytes read, kept)
    // from a larger one (1048577 read, rejected).
    std::string text(static_cast<size_t>(kMaxManifestSize) + 1, '\0');
    file.read(&text[0], kMaxManifestSize + 1);
    text.resize(static_cast<size_t>(file.gcount()));
    if (static_cast<std::streamsize>(text.size()) > kMaxManifestSize) {
        message = "Manifest file too large: " + manifest_path;
        return CEF_CDM_REGISTRATION_ERROR_INCORRECT_CONTENTS;
    }
    CefRefPtr<CefValue> manifest = CefParseJSON(text, JSON_PARSER_RFC);
    if (!manifest || manifest->GetType() != VTYPE_DICTIONARY) {
        message = "Invalid manifest file: " + manifest_path;
        return CEF_CDM_REGISTRATION_ERROR_INCORRECT_CONTENTS;
    }
    return CEF_CDM_REGISTRATION_ERROR_NONE;
}

}  // namespace

void CefRegisterWidevineCdm(const CefString& path, CefRefPtr<CefRegisterCdmCallback> callback) {
    std::string message;
    const cef_cdm_registration_error_t result = CheckFolder(path.ToString(), message);
    // The folder is checked even without a callback; result and message are captured by value, so
    // the task needs nothing from this call's frame.
    if (!callback) return;
    CefPostTask(TID_UI, CefCreateClosureTask([callback, result, message] {
                    callback->OnCdmRegistrationComplete(result, message);
                }));
}
