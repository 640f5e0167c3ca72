// vornResourceFolder: a resources-folder setting that defaults to the
// executable's folder followed by "/Resources" ("Resources", relative to the
// working folder, when the executable's path cannot be read), worked out on
// the first get() that finds nothing set. set() replaces it from then on,
// without the separators at its end ("/" stays "/").
//
// Each user keeps a setting of its own (the engine's resources path and the
// shell's resource files can be set apart, as tests do).
//
// Threads: any thread; the setting is read and written under its own lock.
#pragma once

#include <mutex>
#include <string>

class vornResourceFolder {
public:
    std::string get();
    void set(const std::string& dir);

    // The default: the executable's folder and "/Resources".
    static std::string executableResources();

private:
    std::mutex lock_;
    bool known_ = false;
    std::string dir_;
};
