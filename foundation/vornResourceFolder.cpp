/*
 * Holds one resources-folder path behind a mutex; get() works out the default on its first call
 * when nothing was set, and does so while holding the lock, so concurrent first calls compute it
 * once.
 */
#include "foundation/vornResourceFolder.h"

#include <unistd.h>

#include <vector>

std::string vornResourceFolder::get() {
    std::lock_guard<std::mutex> guard(lock_);
    if (!known_) {
        dir_ = executableResources();
        known_ = true;
    }
    return dir_;
}

void vornResourceFolder::set(const std::string& dir) {
    std::string folder = dir;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::lock_guard<std::mutex> guard(lock_);
    dir_ = folder;
    known_ = true;
}

std::string vornResourceFolder::executableResources() {
    std::vector<char> path(4096);
    // readlink writes no terminator, so only `length` bytes are used; on failure it returns -1.
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0) return "Resources";
    std::string executable(path.data(), static_cast<size_t>(length));
    const size_t slash = executable.rfind('/');
    if (slash == std::string::npos) return "Resources";
    return executable.substr(0, slash) + "/Resources";
}
