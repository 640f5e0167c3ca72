// Feeds arbitrary bytes to the JSON reader, then walks, queries and writes the
// tree it built (also after a failed parse, as callers may), checking that the
// tree's depth stays bounded so the recursive writers and lookups cannot run out
// of stack. The writer's output is read back as well.
#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/vornXMLDoc.h"
#include "fuzz/DocumentFuzzSupport.h"

namespace {
void exercise(vornXMLDoc& doc) {
    if (!doc.root) return;
    document_fuzz::walkTree(doc, "id");
    doc.root->find("//id");
    doc.root->find("mc/rc[2]");
    doc.root->find("/root/op");
    doc.AsXML("  ", true);
    std::string json = doc.AsJSON();
    vornXMLDoc again;
    again.parseJSONFromCString(json.c_str(), static_cast<long>(json.size()));
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Parse failures print their error text; keep the fuzzer's output readable.
    if (!std::freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vornXMLDoc doc;
    // A length of 0 means "zero-terminated", which these bytes are not.
    if (size == 0) return 0;
    doc.parseJSONFromCString(reinterpret_cast<const char*>(data), static_cast<long>(size));
    exercise(doc);
    // The same bytes zero-terminated and parsed in place (length 0).
    std::string text(reinterpret_cast<const char*>(data), size);
    doc.copySource = false;
    doc.parseJSONFromCString(text.c_str(), 0);
    exercise(doc);
    return 0;
}
