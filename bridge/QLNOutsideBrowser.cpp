/*
 * Maps a browser setting and a URL to an argument vector, then runs it through a test-supplied
 * launcher or by spawning the program from the PATH with the process environment. The launcher
 * lives in a never-destroyed holder whose mutex is held across each launch, so setLauncher cannot
 * swap it during a call. A spawned child is reaped on a thread of its own. A failed spawn is
 * dropped silently, and open still returns true because a command existed.
 */
#include "bridge/QLNOutsideBrowser.h"

#include <spawn.h>
#include <sys/wait.h>

#include <mutex>

#include "foundation/vornText.h"
#include "foundation/vornThread.h"

extern char** environ;

namespace {

struct LauncherHolder {
    std::mutex lock;
    QLNOutsideBrowser::Launcher launcher;
};

LauncherHolder& launcherHolder() {
    static LauncherHolder* instance = new LauncherHolder();
    return *instance;
}

// Starts the program and reaps it on a thread of its own, so the caller never
// waits for a browser and no zombie is left behind.
void spawnAndReap(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // posix_spawnp takes non-const char pointers; the strings in argv outlive the spawn call, and
    // the vector must end with a null pointer.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return;
    // The thread captures only the pid, so spawnAndReap returns at once and waitpid collects the
    // child whenever the browser exits.
    vornStartThread("qln-opener", [pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    });
}

bool isWebUrl(const std::string& url) {
    return url.compare(0, 7, "http://") == 0 || url.compare(0, 8, "https://") == 0;
}

}  // namespace

std::vector<std::string> QLNOutsideBrowser::commandFor(const std::string& browserSetting,
                                                       const std::string& url) {
    if (!isWebUrl(url)) return {};
    std::string program;
    if (browserSetting == "Firefox") {
        program = "firefox";
    } else if (browserSetting == "Chrome") {
        program = "google-chrome";
    } else if (browserSetting == "Edge") {
        program = "microsoft-edge";
    } else if (browserSetting == "Safari" || ToLower(browserSetting) == "default") {
        program = "xdg-open";
    } else {
        return {};
    }
    return {program, url};
}

bool QLNOutsideBrowser::open(const std::string& browserSetting, const std::string& url) {
    const std::vector<std::string> command = commandFor(browserSetting, url);
    if (command.empty()) return false;
    LauncherHolder& launchers = launcherHolder();
    std::lock_guard<std::mutex> guard(launchers.lock);
    if (launchers.launcher)
        launchers.launcher(command);
    else
        spawnAndReap(command);
    return true;
}

void QLNOutsideBrowser::setLauncher(Launcher launcher) {
    LauncherHolder& launchers = launcherHolder();
    std::lock_guard<std::mutex> guard(launchers.lock);
    launchers.launcher = std::move(launcher);
}
