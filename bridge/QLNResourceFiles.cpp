#include "bridge/QLNResourceFiles.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <vector>

namespace client {

namespace {

struct ResourceFolder {
    std::mutex lock;
    bool known = false;
    std::string dir;
};

ResourceFolder& folder() {
    static ResourceFolder* instance = new ResourceFolder();
    return *instance;
}

std::string withoutTrailingSeparator(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// The executable's folder followed by "/Resources"; "Resources" (relative to
// the working folder) when the executable's path cannot be read.
std::string defaultResourceDir() {
    std::vector<char> path(4096);
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0) return "Resources";
    std::string executable(path.data(), static_cast<size_t>(length));
    const size_t slash = executable.rfind('/');
    if (slash == std::string::npos) return "Resources";
    return executable.substr(0, slash) + "/Resources";
}

}  // namespace

bool GetResourceDir(std::string& dir) {
    ResourceFolder& resources = folder();
    std::lock_guard<std::mutex> guard(resources.lock);
    if (!resources.known) {
        resources.dir = defaultResourceDir();
        resources.known = true;
    }
    dir = resources.dir;
    return true;
}

void SetResourceDir(const std::string& dir) {
    ResourceFolder& resources = folder();
    std::lock_guard<std::mutex> guard(resources.lock);
    resources.dir = withoutTrailingSeparator(dir);
    resources.known = true;
}

bool LoadBinaryResource(const char* resource_name, std::string& resource_data) {
    if (resource_name == nullptr) return false;
    std::string path;
    GetResourceDir(path);
    path += "/";
    path += resource_name;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    std::string content;
    std::vector<char> chunk(65536);
    size_t count;
    while ((count = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) content.append(chunk.data(), count);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return false;
    resource_data += content;
    return true;
}

}  // namespace client
