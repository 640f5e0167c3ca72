/*
 * Parses the XML text into a vornXMLDoc, then walks the root's children and, inside each mime-type
 * element, its glob children, storing pattern keys into `types`. builtIn() builds one table from
 * the compiled-in text on first use.
 */
#include "foundation/vornMimeTable.h"

#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"

size_t vornMimeTable::loadFromXml(const std::string& text) {
    // Empty text returns before the parser is called.
    if (text.empty()) return 0;
    vornXMLDoc document;
    if (!document.parseXMLFromCString(text.data(), static_cast<long>(text.size())) ||
        document.root == nullptr)
        return 0;
    size_t count = 0;
    for (vornXMLNodeIterator entries(document.root); entries.cell; entries++) {
        if (entries.first().compare("mime-type") != 0) continue;
        vornXMLNode* mimeType = entries.second();
        const std::string type = mimeType->getAttribute("type", "");
        for (vornXMLNodeIterator globs(mimeType); globs.cell; globs++) {
            if (globs.first().compare("glob") != 0) continue;
            const std::string pattern = globs.second()->getAttribute("pattern", "");
            // A mime-type without a type adds nothing, whatever its globs hold.
            if (pattern.empty() || type.empty()) continue;
            const std::string key =
                pattern[0] == '*' ? pattern.substr(pattern.size() < 2 ? pattern.size() : 2) : pattern;
            if (key.empty()) continue;
            types[key] = type;
            ++count;
        }
    }
    return count;
}

bool vornMimeTable::find(const std::string& extension, std::string& mimeType) const {
    auto found = types.find(extension);
    if (found == types.end()) return false;
    mimeType = found->second;
    return true;
}

// The text of resources/QuillonResources/mime.xml, generated at build time.
extern const char* const kBuiltInMimeXml;

const vornMimeTable& vornMimeTable::builtIn() {
    // A function-local static is initialized once, even when several threads call at the same
    // time. The table is never deleted, so the reference stays valid until the program exits.
    static const vornMimeTable* const table = [] {
        auto* loaded = new vornMimeTable();
        // The count is not checked: a compiled-in text that fails to parse leaves the table empty.
        loaded->loadFromXml(kBuiltInMimeXml);
        return loaded;
    }();
    return *table;
}
