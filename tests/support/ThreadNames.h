// The process's threads by name, for tests that check which threads are left
// (a thread that should have ended with its work, or been replaced).
#pragma once

#include <dirent.h>

#include <fstream>
#include <set>
#include <string>

namespace thread_test {

// The ids of the process's threads named `name` now (empty when they cannot be read).
inline std::set<std::string> threadIdsNamed(const std::string& name) {
    std::set<std::string> ids;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return ids;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name) ids.insert(entry->d_name);
    }
    closedir(tasks);
    return ids;
}

// How many of the process's threads are named `name` now; -1 when they cannot be read.
inline int threadsNamed(const std::string& name) {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    closedir(tasks);
    return static_cast<int>(threadIdsNamed(name).size());
}

}  // namespace thread_test
