/*
 * Keeps boolean preferences in one process-wide in-memory map keyed by (application id, key), with
 * every read, write and removal done under a single mutex.
 */
#include "platform/ui/CFPreferences.h"

#include <map>
#include <mutex>
#include <utility>

namespace {

struct Store {
    std::mutex lock;
    std::map<std::pair<std::string, std::string>, bool> values;
};

// Created on first use and never destroyed, so the store is still usable while other statics are
// torn down at exit.
Store& store() {
    static Store* instance = new Store();
    return *instance;
}

}  // namespace

bool CFPreferencesGetAppBooleanValue(const std::string& key, const std::string& application_id,
                                     bool* key_exists_and_has_valid_format) {
    Store& all = store();
    std::lock_guard<std::mutex> guard(all.lock);
    // A missing pair answers false both as value and as existence; a stored false differs only in
    // the existence flag.
    auto found = all.values.find(std::make_pair(application_id, key));
    if (key_exists_and_has_valid_format) *key_exists_and_has_valid_format = found != all.values.end();
    return found != all.values.end() && found->second;
}

void CFPreferencesSetAppBooleanValue(const std::string& key, const std::string& application_id, bool value) {
    Store& all = store();
    std::lock_guard<std::mutex> guard(all.lock);
    // Setting a pair that already exists overwrites its value.
    all.values[std::make_pair(application_id, key)] = value;
}

void CFPreferencesRemoveAppValue(const std::string& key, const std::string& application_id) {
    Store& all = store();
    std::lock_guard<std::mutex> guard(all.lock);
    // Removing a pair that was never set changes nothing.
    all.values.erase(std::make_pair(application_id, key));
}
