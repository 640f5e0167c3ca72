// The program's start-up and shut-down (the body of `main`), for this Linux
// build. QLNMain brings the system up in a fixed order: engine library,
// application object, command line, main context, engine settings (the cache
// folder always the user's data home followed by "/quillon_cache"), message
// loop, engine and window manager, the internal host's request handler, the
// loopback gateway, the application delegate and, once the loop runs, the
// first window. The loop runs until the last window has closed (Quit, SIGINT
// or SIGTERM close every window). Then it takes the system down in order:
// gateway, a warning on the terminal naming every stop loss armed or closing
// and every hedge still keeping its close (nothing closes them once quit),
// the exchange client's shutdown flag, window manager and engine, delegate,
// loop, context.
//
// Linux additions, read before anything starts:
//   "gateway-port" switch, else QLN_GATEWAY_PORT, else 8765: the loopback
//       gateway's port (0: any free port); the pages' address is printed;
//   "resources-dir" switch, else QLN_RESOURCES_DIR, else the folder
//       "Resources" beside the executable (the build links the repository's
//       resources folder there).
//   "verbose" switch (every diagnostic line) or "log-level" (error, warning,
//       info, debug): what the terminal shows besides the address; warnings
//       and errors by default.
//
// Exit status: the loop's result (0) after an orderly run; 1 when the engine
// or the gateway cannot start (the system is still taken down in order); 2 for
// a bad port, resources folder or log level (nothing started).
//
// Threads: the calling thread becomes the main (UI) thread; call once at a
// time.
#pragma once

#include <string>

// The engine's cache folder: the user's data home followed by "/quillon_cache";
// empty (with the reason in `error`) when the user has no data home.
std::string QLNEngineCachePath(std::string* error = nullptr);

int QLNMain(int argc, char* argv[]);
