// vornMimeTable: file extensions to MIME types, read from the resources file
// "QuillonResources/mime.xml", the program's one MIME table. The internal host
// reads the file from the resources folder; the other lookups (the browser
// engine stand-in's, form uploads') use builtIn(), a copy of the same file
// compiled into the program. The file is XML: the children named "mime-type"
// of its top element carry the type in their attribute "type", and each of
// their children named "glob" a file pattern in its attribute "pattern"; the
// key of a pattern "*.html" is "html" (a pattern that does not begin with "*"
// is its own key). A later entry of the same key replaces an earlier one.
// Entries without a type or a pattern, and patterns that leave an empty key,
// add nothing. Other elements and attributes are not read.
//
// Threads: none of its own; the request handler keeps its table under its lock.
// builtIn() is filled once, on first use, and only read afterwards (any thread).
#pragma once

#include <cstddef>
#include <map>
#include <string>

class vornMimeTable {
public:
    vornMimeTable() = default;
    vornMimeTable(const vornMimeTable&) = delete;
    vornMimeTable& operator=(const vornMimeTable&) = delete;

    // Parses the MIME file's text and stores its entries; returns the number of
    // entries stored (every stored glob counts, replacements included). Text that
    // does not parse stores nothing.
    size_t loadFromXml(const std::string& text);

    // True and the type in `mimeType` when `extension` is a key (exact bytes).
    bool find(const std::string& extension, std::string& mimeType) const;
    bool empty() const { return types.empty(); }
    // The table of the copy of mime.xml compiled into the program.
    static const vornMimeTable& builtIn();
    size_t size() const { return types.size(); }

private:
    std::map<std::string, std::string> types;
};
