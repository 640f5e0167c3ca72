// The native views of windowed browsers in this build. On macOS the engine
// makes each windowed browser an NSView of its own inside the parent view it
// is given, and closes the browser's top-level window when a browser closes
// without the embedder doing so. The engine stand-in leaves both to the
// embedder (CefEngineDriver's native view factory and window closer);
// InstallNativeBrowserViews gives it the windowing layer's: a view filling the
// asked rectangle, resizing with its parent, and performClose on the parent
// view's window.
//
// ViewForHandle turns an engine view handle back into the shared view without
// touching the handle itself, so a handle whose view has gone gives null.
//
// Threads: main thread (the engine's UI thread).
#pragma once

#include <memory>

#include "platform/engine/CefWindowInfo.h"
#include "platform/ui/NSView.h"

namespace client {

// Installs the factory and the closer (again after a CefEngineDriver::Reset).
void InstallNativeBrowserViews();
// The view made for `handle`, or null when it is not one or has gone.
std::shared_ptr<NSView> ViewForHandle(CefWindowHandle handle);

}  // namespace client
