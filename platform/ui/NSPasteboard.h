// NSPasteboard: named pasteboards of the headless windowing layer (the general
// one and the drag one), with AppKit's type names and its lazy data: a type
// declared with an owner has no data until someone asks for it; then the
// owner's pasteboardProvideDataForType is called once and whatever it writes
// (data, string or property list) is the answer.
//
// declareTypes replaces the types (and the data) and starts a new change
// count; addTypes appends. Data is kept as bytes; strings are UTF-8 bytes.
//
// Ownership: pasteboards live for the process (pasteboardWithName answers the
// same object for a name). Owners are not owned: an owner must outlive its
// declared types or be cleared by declaring again (or clearOwner). Threads:
// main thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

typedef std::string NSPasteboardType;

// The pasteboard types the windowless view uses (AppKit's names).
extern const char* const NSStringPboardType;
extern const char* const NSFilenamesPboardType;
extern const char* const NSURLPboardType;
extern const char* const NSFilesPromisePboardType;
extern const char* const NSPasteboardTypeString;
extern const char* const NSPasteboardTypeURL;

extern const char* const NSGeneralPboard;
extern const char* const NSDragPboard;

class NSPasteboard;

// The object that produces a declared type's data on demand.
class NSPasteboardOwner {
public:
    virtual void pasteboardProvideDataForType(NSPasteboard* sender, const NSPasteboardType& type) = 0;

protected:
    virtual ~NSPasteboardOwner() = default;
};

class NSPasteboard {
public:
    static NSPasteboard* pasteboardWithName(const std::string& name);
    static NSPasteboard* generalPasteboard() { return pasteboardWithName(NSGeneralPboard); }

    NSPasteboard(const NSPasteboard&) = delete;
    NSPasteboard& operator=(const NSPasteboard&) = delete;

    const std::string& name() const { return name_; }
    // Clears the pasteboard and declares `types`; answers the new change count.
    long declareTypes(const std::vector<NSPasteboardType>& types, NSPasteboardOwner* owner);
    // Adds types not yet declared; answers the change count.
    long addTypes(const std::vector<NSPasteboardType>& types, NSPasteboardOwner* owner);
    std::vector<NSPasteboardType> types() const;
    bool hasType(const NSPasteboardType& type) const;
    long changeCount() const { return changeCount_; }
    // Forgets `owner` for every type (an owner that goes away).
    void clearOwner(const NSPasteboardOwner* owner);

    // Writers: false for a type that is not declared.
    bool setData(const std::string& bytes, const NSPasteboardType& type);
    bool setString(const std::string& text, const NSPasteboardType& type);
    bool setPropertyList(const std::vector<std::string>& list, const NSPasteboardType& type);

    // Readers: the data of a declared type, asking its owner first when the
    // data has not been given yet. `found` (when given) tells whether there
    // was any.
    std::string dataForType(const NSPasteboardType& type, bool* found = nullptr);
    std::string stringForType(const NSPasteboardType& type, bool* found = nullptr);
    std::vector<std::string> propertyListForType(const NSPasteboardType& type, bool* found = nullptr);
    // How many times an owner was asked for data (for checks of laziness).
    int provideRequestCount() const { return provideRequests_; }

private:
    explicit NSPasteboard(const std::string& name) : name_(name) {}
    struct Entry {
        NSPasteboardType type;
        NSPasteboardOwner* owner = nullptr;
        bool hasData = false;
        std::string data;
        bool hasList = false;
        std::vector<std::string> list;
    };
    Entry* find(const NSPasteboardType& type);
    Entry* provide(const NSPasteboardType& type);

    const std::string name_;
    std::vector<Entry> entries_;
    long changeCount_ = 0;
    int provideRequests_ = 0;
};
