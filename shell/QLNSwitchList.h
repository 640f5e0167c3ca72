// The command line the program accepts: every switch it reads, with one line
// of help each. This one list is what --help prints and what start-up checks
// each given switch against, so a mistyped switch stops the program by name
// instead of being ignored. The names are those of ClientSwitches.h.
//
// Stateless; any thread (the help reads the environment for the folders it names).
#pragma once

#include <string>

namespace client {
namespace switches {

// "help" (also "h"): print the list and exit.
constexpr const char kHelp[] = "help";

// Whether `name` (as CefCommandLine keeps it: no leading dashes, no value) is
// a switch the program reads.
bool IsKnownSwitch(const std::string& name);

// Whether `name` is one of the listed switches that take no value (a switch
// such as --verbose is on by its presence, so "--verbose=yes" is refused
// rather than read as on or off).
bool TakesNoValue(const std::string& name);

// The text --help prints: usage, each of the program's switches with its value
// and help, the exchange's variables (vornConfig) with their defaults, the
// folders the program keeps its files in as they are for this user, then the
// embedded browser's switches.
std::string HelpText();

}  // namespace switches
}  // namespace client
