/*
 * Stores each pasteboard's declared types in declaration order; each has an optional owner, byte
 * data and a string-list property list. Writers fill an entry only when its type is declared.
 * Readers go through provide, which asks the owner on a read while the entry has neither data nor
 * list. declareTypes empties the entries and bumps the change count, whereas addTypes leaves the
 * count as it is.
 */
#include "platform/ui/NSPasteboard.h"

const char* const NSStringPboardType = "NSStringPboardType";
const char* const NSFilenamesPboardType = "NSFilenamesPboardType";
const char* const NSURLPboardType = "Apple URL pasteboard type";
const char* const NSFilesPromisePboardType = "Apple files promise pasteboard type";
const char* const NSPasteboardTypeString = "public.utf8-plain-text";
const char* const NSPasteboardTypeURL = "public.url";

const char* const NSGeneralPboard = "Apple CFPasteboard general";
const char* const NSDragPboard = "Apple CFPasteboard drag";

NSPasteboard* NSPasteboard::pasteboardWithName(const std::string& name) {
    // Never freed, and each board is held by unique_ptr, so the pointer answered for a name stays
    // the same for the whole process.
    static auto* boards = new std::map<std::string, std::unique_ptr<NSPasteboard>>();
    auto found = boards->find(name);
    if (found != boards->end()) return found->second.get();
    NSPasteboard* board = new NSPasteboard(name);
    boards->emplace(name, std::unique_ptr<NSPasteboard>(board));
    return board;
}

long NSPasteboard::declareTypes(const std::vector<NSPasteboardType>& types, NSPasteboardOwner* owner) {
    entries_.clear();
    // Example: a fresh board answers 1 here, and a following addTypes still answers 1.
    ++changeCount_;
    return addTypes(types, owner);
}

long NSPasteboard::addTypes(const std::vector<NSPasteboardType>& types, NSPasteboardOwner* owner) {
    for (const NSPasteboardType& type : types) {
        // A type that is already declared is not added twice, but it takes the new owner and loses
        // its data and list.
        Entry* entry = find(type);
        if (entry == nullptr) {
            entries_.push_back(Entry{});
            entry = &entries_.back();
            entry->type = type;
        }
        entry->owner = owner;
        entry->hasData = false;
        entry->hasList = false;
        entry->data.clear();
        entry->list.clear();
    }
    return changeCount_;
}

std::vector<NSPasteboardType> NSPasteboard::types() const {
    std::vector<NSPasteboardType> names;
    for (const Entry& entry : entries_) names.push_back(entry.type);
    return names;
}

bool NSPasteboard::hasType(const NSPasteboardType& type) const {
    for (const Entry& entry : entries_) {
        if (entry.type == type) return true;
    }
    return false;
}

void NSPasteboard::clearOwner(const NSPasteboardOwner* owner) {
    for (Entry& entry : entries_) {
        if (entry.owner == owner) entry.owner = nullptr;
    }
}

NSPasteboard::Entry* NSPasteboard::find(const NSPasteboardType& type) {
    for (Entry& entry : entries_) {
        if (entry.type == type) return &entry;
    }
    return nullptr;
}

bool NSPasteboard::setData(const std::string& bytes, const NSPasteboardType& type) {
    Entry* entry = find(type);
    if (entry == nullptr) return false;
    entry->hasData = true;
    entry->data = bytes;
    return true;
}

bool NSPasteboard::setString(const std::string& text, const NSPasteboardType& type) {
    // Strings share the byte slot with setData, so a string and data of one type overwrite each
    // other; a property list is kept apart.
    return setData(text, type);
}

bool NSPasteboard::setPropertyList(const std::vector<std::string>& list, const NSPasteboardType& type) {
    Entry* entry = find(type);
    if (entry == nullptr) return false;
    entry->hasList = true;
    entry->list = list;
    return true;
}

NSPasteboard::Entry* NSPasteboard::provide(const NSPasteboardType& type) {
    Entry* entry = find(type);
    if (entry == nullptr) return nullptr;
    // The owner is asked only while neither slot is filled. If it writes nothing it stays the
    // owner and is asked again on the next read.
    if (!entry->hasData && !entry->hasList && entry->owner) {
        NSPasteboardOwner* owner = entry->owner;
        ++provideRequests_;
        owner->pasteboardProvideDataForType(this, type);
        // The owner may have declared new types meanwhile.
        entry = find(type);
    }
    // The fresh lookup matters because a declareTypes inside the owner clears entries_ and an
    // addTypes can reallocate it. The result is null when the type is no longer declared.
    return entry;
}

std::string NSPasteboard::dataForType(const NSPasteboardType& type, bool* found) {
    Entry* entry = provide(type);
    // A type that holds only a property list answers empty bytes with found false here, and the
    // same holds the other way in propertyListForType.
    const bool has = entry && entry->hasData;
    if (found) *found = has;
    return has ? entry->data : std::string();
}

std::string NSPasteboard::stringForType(const NSPasteboardType& type, bool* found) {
    return dataForType(type, found);
}

std::vector<std::string> NSPasteboard::propertyListForType(const NSPasteboardType& type, bool* found) {
    Entry* entry = provide(type);
    const bool has = entry && entry->hasList;
    if (found) *found = has;
    return has ? entry->list : std::vector<std::string>();
}
