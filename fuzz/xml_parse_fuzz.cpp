// Feeds arbitrary bytes to the XML reader (which hands texts beginning with "{"
// to the JSON reader), then walks, queries and writes the tree it built (also
// after a failed parse, as callers may), checking that the tree's depth stays
// bounded. The compact writer's output is read back as well.
#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/vornXMLDoc.h"
#include "fuzz/DocumentFuzzSupport.h"

namespace {
void exercise(vornXMLDoc& doc) {
    if (!doc.root) return;
    document_fuzz::walkTree(doc, "name");
    doc.root->find("//glob");
    doc.root->find("mime-type[@type='text/html']/glob[2]");
    doc.root->find("../x");
    doc.AsJSON();
    doc.AsXML(nullptr, true);
    std::string xml = doc.AsXML();
    vornXMLDoc again;
    again.parseXMLFromCString(xml.c_str(), static_cast<long>(xml.size()));
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // JSON parse failures print their error text; keep the fuzzer's output readable.
    if (!std::freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vornXMLDoc doc;
    // A length of 0 means "zero-terminated", which these bytes are not.
    if (size == 0) return 0;
    doc.parseXMLFromCString(data, static_cast<long>(size));
    exercise(doc);
    // The same bytes zero-terminated and parsed in place (length 0).
    std::string text(reinterpret_cast<const char*>(data), size);
    doc.parseXMLFromCString(text.c_str(), 0);
    exercise(doc);
    // Path lookups built from the input itself.
    if (doc.root && size < 256) doc.root->find(text.c_str());
    return 0;
}
