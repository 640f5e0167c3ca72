/*
 * Opens a stream over a file in the resources folder, probing it with fopen first so that a
 * missing or unreadable file yields null.
 */
#include "shell/ResourceUtil.h"

#include <cstdio>
#include <string>

namespace client {

CefRefPtr<CefStreamReader> GetBinaryResourceReader(const char* resource_name) {
    if (resource_name == nullptr) return nullptr;
    std::string path;
    GetResourceDir(path);
    path += "/";
    path += resource_name;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return nullptr;
    // The probe handle is closed at once; the engine's reader opens the path itself.
    std::fclose(file);
    return CefStreamReader::CreateForFile(path);
}

}  // namespace client
