// The strict JSON reader against the strict checker: for arbitrary bytes,
// vornXMLDoc::parseStrictJSON must accept exactly what vornJSONCheck::isValue
// accepts (a refusal always carries an error code), and where the lenient
// reader also accepts the text, both readers must build the same tree. The
// strict tree is then walked through every getter.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/vornJSONCheck.h"
#include "foundation/vornXMLDoc.h"
#include "fuzz/DocumentFuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Lenient parse failures print their error text; keep the fuzzer's output readable.
    if (!std::freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const bool valid = vornJSONCheck::isValue(std::string_view(text, size));
    vornXMLDoc strict;
    const bool parsed = strict.parseStrictJSON(text, size);
    if (parsed != valid) std::abort();
    if (parsed && !strict.root) std::abort();
    if (!parsed && strict.errorCode == 0) std::abort();
    document_fuzz::walkTree(strict, "id");
    if (!parsed || size == 0) return 0;
    vornXMLDoc lenient;
    if (lenient.parseJSONFromCString(text, static_cast<long>(size)) &&
        document_fuzz::shape(*lenient.root) != document_fuzz::shape(*strict.root))
        std::abort();
    return 0;
}
