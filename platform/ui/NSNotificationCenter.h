// NSNotificationCenter: the default notification centre of the headless
// windowing layer. An observer registers a handler for a notification name and
// (optionally) one posting object; postNotification calls the matching
// handlers in registration order. removeObserver with a null name or object
// removes every matching registration of the observer.
//
// Observers and objects are identified by address only (never dereferenced).
// An observer must remove itself before it goes (AppKit's rule for
// selector-based observers). Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

extern const char* const NSWindowDidChangeBackingPropertiesNotification;

class NSNotificationCenter {
public:
    static NSNotificationCenter* defaultCenter();

    // `object` null: notifications of that name from any object.
    void addObserver(const void* observer, const std::string& name, const void* object,
                     std::function<void(const void* object)> handler);
    // `name` empty / `object` null: any.
    void removeObserver(const void* observer, const std::string& name = std::string(),
                        const void* object = nullptr);
    void postNotification(const std::string& name, const void* object);
    // Registrations of `observer` (for checks).
    size_t observationCount(const void* observer) const;

private:
    struct Observation {
        const void* observer;
        std::string name;
        const void* object;
        std::function<void(const void*)> handler;
    };
    std::vector<Observation> observations_;
};
