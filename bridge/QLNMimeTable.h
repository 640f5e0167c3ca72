// QLNMimeTable: file extensions to MIME types, read from the resources file
// "QuillonResources/mime.xml". The file is XML: the children named "mime-type"
// of its top element carry the type in their attribute "type", and each of
// their children named "glob" a file pattern in its attribute "pattern"; the
// key of a pattern "*.html" is "html" (a pattern that does not begin with "*"
// is its own key). A later entry of the same key replaces an earlier one.
// Entries without a type or a pattern, and patterns that leave an empty key,
// add nothing. Other elements and attributes are not read.
//
// Threads: none of its own; the request handler keeps the one process-wide
// table under its lock.
#pragma once

#include <cstddef>
#include <map>
#include <string>

class QLNMimeTable {
public:
    QLNMimeTable() = default;
    QLNMimeTable(const QLNMimeTable&) = delete;
    QLNMimeTable& operator=(const QLNMimeTable&) = delete;

    // Parses the MIME file's text and stores its entries; returns the number of
    // entries stored (every stored glob counts, replacements included). Text that
    // does not parse stores nothing.
    size_t loadFromXml(const std::string& text);

    // True and the type in `mimeType` when `extension` is a key (exact bytes).
    bool find(const std::string& extension, std::string& mimeType) const;
    bool empty() const { return types.empty(); }
    size_t size() const { return types.size(); }

private:
    std::map<std::string, std::string> types;
};
