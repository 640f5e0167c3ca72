// QLNUserFolders: the user-folders kit of this Linux build: the user's home
// folder, the data home and the program's application-data folder, where the
// per-account settings files and the tools file lie.
//
//   home folder              $HOME when set and not empty, else the password
//                            database's entry of the real user
//   data home                $XDG_DATA_HOME when it is an absolute path, else
//                            the home folder followed by "/.local/share"
//   application-data folder  the data home followed by "/Quillon"
//
// Every folder is returned without a separator at its end. A failure gives the
// empty text and the reason in `error` ("Unable to get passwd struct." or
// "User has no home directory"); callers treat an empty folder as "no folder"
// and never build a path from it. Only applicationDataFolder(true) writes to
// the disk: it creates the missing folders (mode 0700) and makes the
// application-data folder 0700 when others could reach into it.
//
// Header-only, stateless and safe on any thread: the environment is read at
// every call (tests point the folders at a temporary folder by setting HOME or
// XDG_DATA_HOME) and the password database is read with getpwuid_r.
#pragma once

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

class QLNUserFolders {
public:
    QLNUserFolders() = delete;

    static std::string homeFolder(std::string* error = nullptr) {
        const char* home = std::getenv("HOME");
        if (home != nullptr && home[0] != '\0') return withoutTrailingSeparator(home);
        long size = sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
        struct passwd entry;
        struct passwd* found = nullptr;
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
            if (error) *error = "Unable to get passwd struct.";
            return std::string();
        }
        if (found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
            if (error) *error = "User has no home directory";
            return std::string();
        }
        return withoutTrailingSeparator(found->pw_dir);
    }

    static std::string dataHome(std::string* error = nullptr) {
        const char* xdg = std::getenv("XDG_DATA_HOME");
        if (xdg != nullptr && xdg[0] == '/') return withoutTrailingSeparator(xdg);
        std::string home = homeFolder(error);
        if (home.empty()) return home;
        return home + "/.local/share";
    }

    // The program's folder under the data home; with `create`, missing folders
    // on the way are made, and a folder that cannot be made gives the empty text.
    static std::string applicationDataFolder(bool create, std::string* error = nullptr) {
        std::string base = dataHome(error);
        if (base.empty()) return base;
        std::string folder = base + "/Quillon";
        if (create) {
            if (!makeFolders(folder)) {
                if (error) *error = "Unable to create the application-data folder.";
                return std::string();
            }
            // The program's own folder is closed to others, also when an older
            // build made it open; the folders above it are the user's business.
            struct stat info;
            if (stat(folder.c_str(), &info) == 0 && (info.st_mode & 077) != 0) chmod(folder.c_str(), 0700);
        }
        return folder;
    }

private:
    static std::string withoutTrailingSeparator(std::string path) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        return path;
    }

    // mkdir -p: true when `path` is a folder afterwards.
    static bool makeFolders(const std::string& path) {
        struct stat info;
        if (stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
        for (size_t slash = path.find('/', 1); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            std::string step = path.substr(0, slash);
            if (mkdir(step.c_str(), 0700) != 0 && errno != EEXIST) return false;
        }
        if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
        return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
};
