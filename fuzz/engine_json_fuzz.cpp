// The engine stand-in's JSON reader on arbitrary bytes: no crash, no hang, and
// whatever it accepts writes back to text that reads as an equal value. The
// URL splitter gets the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/engine/CefParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (cef_json_parser_options_t options : {JSON_PARSER_RFC, JSON_PARSER_ALLOW_TRAILING_COMMAS}) {
        CefRefPtr<CefValue> value = CefParseJSON(text, options);
        if (!value) continue;
        const CefString written = CefWriteJSON(value, JSON_WRITER_DEFAULT);
        CefRefPtr<CefValue> again = CefParseJSON(written, JSON_PARSER_RFC);
        if (!again || !again->IsEqual(value)) std::abort();
        CefWriteJSON(value, JSON_WRITER_PRETTY_PRINT);
    }
    CefURLParts parts;
    if (CefParseURL(text, parts)) {
        CefURLParts reparsed;
        if (!CefParseURL(parts.whole, reparsed) || reparsed.whole != parts.whole) std::abort();
    }
    return 0;
}
