#include "bridge/QLNResourceFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "foundation/vornResourceFolder.h"
#include "foundation/vornText.h"

namespace client {

namespace {

// The shell's own resources folder (the engine keeps another).
vornResourceFolder& folder() {
    static vornResourceFolder* instance = new vornResourceFolder();
    return *instance;
}

// The resolved (links followed) form of `path`; false when it does not exist.
bool resolved(const std::string& path, std::string& out) {
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return false;
    out = real;
    free(real);
    return true;
}

// Closes a descriptor when the scope ends, leaving errno as it was (it tells
// the caller why an open failed).
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(-1); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        const int failure = errno;
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
        errno = failure;
    }

private:
    int fd_;
};

// Reads the whole open file into `content`.
bool readAll(int fd, std::string& content) {
    std::vector<char> chunk(65536);
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        content.append(chunk.data(), static_cast<size_t>(n));
    }
}

}  // namespace

bool GetResourceDir(std::string& dir) {
    dir = folder().get();
    return true;
}

void SetResourceDir(const std::string& dir) {
    folder().set(dir);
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

namespace client {

namespace {

// Opens the file at `relative_path` below the resources folder into `at` when
// it is a regular file inside the folder (see LoadResourceInside), and
// describes it in `info`; false otherwise.
bool openInside(const std::string& relative_path, Descriptor& at, struct stat& info) {
    std::string folder;
    GetResourceDir(folder);
    std::string realFolder;
    std::string realFile;
    if (!resolved(folder, realFolder) || !resolved(folder + "/" + relative_path, realFile)) return false;
    const std::string prefix = realFolder == "/" ? realFolder : realFolder + "/";
    if (realFile.size() <= prefix.size() || realFile.compare(0, prefix.size(), prefix) != 0) return false;

    // Walk the checked location from the folder; every component below it must
    // still be what the check saw: no link anywhere.
    at.reset(::open(realFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (at.get() < 0) return false;
    const std::vector<std::string> parts = SplitString(realFile.substr(prefix.size()), "/");
    for (size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY);
        at.reset(::openat(at.get(), parts[i].c_str(), flags));
        if (at.get() < 0) return false;
    }
    return ::fstat(at.get(), &info) == 0 && S_ISREG(info.st_mode);
}

// The copies of files that someone holds now, by file (device and inode); an
// entry whose copy has been let go is dropped when another is made.
struct SharedCopies {
    struct Copy {
        std::tuple<off_t, long, long, long, long> version;  // size, modification and change times
        std::weak_ptr<const std::string> content;
    };
    std::mutex lock;
    std::map<std::pair<dev_t, ino_t>, Copy> copies;
};

SharedCopies& sharedCopies() {
    static SharedCopies* instance = new SharedCopies();
    return *instance;
}

}  // namespace

bool LoadResourceInside(const std::string& relative_path, std::string& resource_data) {
    Descriptor file(-1);
    struct stat info;
    std::string content;
    if (!openInside(relative_path, file, info) || !readAll(file.get(), content)) return false;
    resource_data += content;
    return true;
}

std::shared_ptr<const std::string> ShareResourceInside(const std::string& relative_path) {
    Descriptor file(-1);
    struct stat info;
    if (!openInside(relative_path, file, info)) return nullptr;
    const auto version = std::make_tuple(info.st_size, static_cast<long>(info.st_mtim.tv_sec), info.st_mtim.tv_nsec,
                                         static_cast<long>(info.st_ctim.tv_sec), info.st_ctim.tv_nsec);
    SharedCopies& shared = sharedCopies();
    // Held while the file is read: readers that come meanwhile wait for this
    // copy rather than make their own.
    std::lock_guard<std::mutex> guard(shared.lock);
    SharedCopies::Copy& entry = shared.copies[std::make_pair(info.st_dev, info.st_ino)];
    if (entry.version == version) {
        if (std::shared_ptr<const std::string> held = entry.content.lock()) return held;
    }
    std::string content;
    if (!readAll(file.get(), content)) {
        entry.content.reset();
        return nullptr;
    }
    auto copy = std::make_shared<const std::string>(std::move(content));
    entry.version = version;
    entry.content = copy;
    for (auto it = shared.copies.begin(); it != shared.copies.end();)
        it = it->second.content.expired() ? shared.copies.erase(it) : std::next(it);
    return copy;
}

}  // namespace client
