// The shell's resource helpers: the resources folder and the reading of files
// from it (bridge/QLNResourceFiles.h, shared with the internal host), plus a
// stream over a resource file for the engine.
//
// Threads: any thread.
#pragma once

#include "bridge/QLNResourceFiles.h"
#include "platform/engine/CefStreamReader.h"

namespace client {

// A stream over the file at the resources folder, "/" and `resource_name`;
// null when it cannot be opened for reading.
CefRefPtr<CefStreamReader> GetBinaryResourceReader(const char* resource_name);

}  // namespace client
