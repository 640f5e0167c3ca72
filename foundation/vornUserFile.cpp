#include "foundation/vornUserFile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <vector>

#include "foundation/vornLog.h"

namespace {

// The call that syncs a written file: fsync unless a test stands in another.
std::atomic<vornUserFile::SyncCall> syncCall{nullptr};

int syncFile(int fd) {
    const vornUserFile::SyncCall sync = syncCall.load();
    return sync ? sync(fd) : ::fsync(fd);
}

// A file the program keeps (settings, tools, logs) that cannot be written is
// an error the user must act on (a full disk, a folder's permissions), so the
// terminal shows it whoever else is told.
bool fail(std::string* error, const char* what, const std::string& path, int code) {
    const std::string text = std::string(what) + " " + path + ": " + std::strerror(code);
    if (error) *error = text;
    vornLog::untrustedLine(vornLog::Level::kError, text + ".");
    return false;
}

// Writes every byte, retrying short writes and interruptions; false with errno set.
bool writeAll(int fd, const std::string& content) {
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A name replace's mkostemp can have made: the prefix, then six letters or digits.
bool isTemporaryName(const char* name) {
    const size_t prefix = std::strlen(vornUserFile::kTemporaryPrefix);
    if (std::strncmp(name, vornUserFile::kTemporaryPrefix, prefix) != 0) return false;
    const char* suffix = name + prefix;
    if (std::strlen(suffix) != vornUserFile::kTemporarySuffix) return false;
    for (const char* c = suffix; *c; ++c)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9'))) return false;
    return true;
}

}  // namespace

void vornUserFile::setSync(SyncCall sync) {
    syncCall.store(sync);
}

bool vornUserFile::replace(const std::string& path, const std::string& content, std::string* error) {
    if (path.empty() || path.back() == '/') return fail(error, "Unable to write", path, EINVAL);
    const std::string folder = folderOf(path);
    // A short fixed name, so a target name near the system's length limit still
    // leaves room for the temporary one.
    std::string temporary = folder + "/" + kTemporaryPrefix + std::string(kTemporarySuffix, 'X');
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);  // created 0600
    if (fd < 0) return fail(error, "Unable to create a temporary file for", path, errno);
    temporary = name.data();

    int code = 0;
    if (!writeAll(fd, content) || syncFile(fd) != 0) code = errno;
    if (::close(fd) != 0 && code == 0) code = errno;
    if (code == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) code = errno;
    if (code != 0) {
        ::unlink(temporary.c_str());
        return fail(error, "Unable to write", path, code);
    }
    // The rename itself reaches the disk only with the folder's entry.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool vornUserFile::append(const std::string& path, const std::string& content, std::string* error) {
    // A link is never followed (it could point at any file the user may write),
    // and opening never waits for a reader (a FIFO in its place).
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kFileMode);
    if (fd < 0) return fail(error, "Unable to open", path, errno);
    // Only the user's own plain file: one that another account owns (and can
    // read) or that is no plain file is left alone.
    struct stat info;
    int refused = 0;
    if (::fstat(fd, &info) != 0)
        refused = errno;
    else if (!S_ISREG(info.st_mode))
        refused = EINVAL;
    else if (info.st_uid != ::geteuid())
        refused = EPERM;
    if (refused != 0) {
        ::close(fd);
        return fail(error, "Refusing to write", path, refused);
    }
    // A file left readable by others (by an older build, say) is closed to them.
    if ((info.st_mode & 077) != 0) ::fchmod(fd, kFileMode);
    int code = 0;
    if (!writeAll(fd, content)) code = errno;
    if (::close(fd) != 0 && code == 0) code = errno;
    if (code != 0) return fail(error, "Unable to write", path, code);
    return true;
}

int vornUserFile::removeLeftovers(const std::string& folder, long minAgeSeconds) {
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return 0;
    const time_t now = std::time(nullptr);
    int removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (!isTemporaryName(entry->d_name)) continue;
        struct stat info;
        if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
        if (now - info.st_mtime < minAgeSeconds) continue;
        if (::unlinkat(::dirfd(listing), entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(listing);
    return removed;
}
