// NSBundle: the application bundle of the headless windowing layer, as far as
// the program loads interface files ("nibs") from it. The layer has no nib
// file format: a bundle's interface file is a function, registered under the
// file's name, that builds the file's objects (a main menu, say) and connects
// them to the owner, as loading a nib does on AppKit.
//
// Ownership: the main bundle lives to the end of the process; the registered
// functions are copied into it. Threads: main thread only.
#pragma once

#include <functional>
#include <map>
#include <string>

class NSBundle {
public:
    // Builds the interface file's objects for `owner` (the nib's File's Owner).
    typedef std::function<void(void* owner)> NibLoader;

    static NSBundle* mainBundle();

    // Puts the interface file `name` into the bundle, replacing one of that name.
    void registerNib(const std::string& name, NibLoader loader);
    bool hasNib(const std::string& name) const;
    // Loads the interface file `name` with `owner`; false when the bundle has no
    // file of that name.
    bool loadNibNamed(const std::string& name, void* owner);

private:
    NSBundle() = default;
    std::map<std::string, NibLoader> nibs_;
};
