// QLNOutsideBrowser: opens a page of the exchange (race video, charges) in a
// browser outside the program, as the user's browser setting asks.
//
// The opener is executed directly (no shell, so nothing in the URL is ever
// interpreted as a command), only for http and https URLs, and is not waited
// for: a browser that keeps running does not hold up the request. On this Linux
// build the setting maps to a program: "Firefox" firefox, "Chrome"
// google-chrome, "Edge" microsoft-edge, "Safari" (not on Linux) and any letter
// case of "default" the desktop's opener xdg-open; any other setting opens
// nothing. The names are compared exactly, "default" after lower-casing.
//
// Threads: any thread. The launcher can be replaced (tests record the command
// instead of starting a browser); replacing it is serialised with launches.
#pragma once

#include <functional>
#include <string>
#include <vector>

class QLNOutsideBrowser {
public:
    // Runs one command: argv[0] is the program, found on the PATH.
    typedef std::function<void(const std::vector<std::string>& argv)> Launcher;

    QLNOutsideBrowser() = delete;

    // The command for a browser setting and a URL; empty when nothing is to be
    // opened (a setting of no known browser, or a URL that is not http or https).
    static std::vector<std::string> commandFor(const std::string& browserSetting, const std::string& url);
    // Runs commandFor's command; true when there was one to run. The outcome of
    // the program itself is not awaited.
    static bool open(const std::string& browserSetting, const std::string& url);
    // Replaces the launcher; null restores the default one (spawn and reap).
    static void setLauncher(Launcher launcher);
};
