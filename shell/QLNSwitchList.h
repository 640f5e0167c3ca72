// The command line the program accepts: every switch it reads, with one line
// of help each. This one list is what --help prints and what start-up checks
// each given switch against, so a mistyped switch stops the program by name
// instead of being ignored. The names are those of ClientSwitches.h.
//
// Stateless; any thread.
#pragma once

#include <string>

namespace client {
namespace switches {

// "help" (also "h"): print the list and exit.
constexpr const char kHelp[] = "help";

// Whether `name` (as CefCommandLine keeps it: no leading dashes, no value) is
// a switch the program reads.
bool IsKnownSwitch(const std::string& name);

// The text --help prints: usage, then each switch with its value and help.
std::string HelpText();

}  // namespace switches
}  // namespace client
