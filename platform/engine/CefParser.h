// The engine's text utilities: JSON reading and writing over CefValue, URL
// splitting, MIME types by file extension, URI escaping and Base64.
//
// JSON reading (CefParseJSON) takes untrusted text: it never throws, keeps a
// nesting limit of 200, accepts at most 64 MiB of input, and answers null (with
// a reason from CefParseJSONAndReturnError) on anything malformed. Strict (RFC)
// mode accepts exactly RFC 8259 JSON; JSON_PARSER_ALLOW_TRAILING_COMMAS also
// takes a comma before a closing bracket or brace. Integers that fit a 32-bit
// int become VTYPE_INT, every other number VTYPE_DOUBLE; a repeated key keeps
// its last value. The returned value is writable.
//
// JSON writing (CefWriteJSON) writes compactly with no blanks: {"a":1,"b":[true,null]},
// keys in the dictionary's (sorted) order, doubles with a fraction part kept
// ("1.0"; JSON_WRITER_OMIT_DOUBLE_TYPE_PRESERVATION writes "1"), NaN and
// infinities as null. A binary value makes the whole write fail (empty text)
// unless JSON_WRITER_OMIT_BINARY_VALUES; JSON_WRITER_PRETTY_PRINT indents by
// three blanks with "\n" line ends. Strings are escaped as JSON requires
// (quote, backslash, control characters, and U+2028/U+2029).
//
// All functions are pure and may be called on any thread.
#pragma once

#include <cstddef>

#include "platform/engine/CefBase.h"
#include "platform/engine/CefString.h"
#include "platform/engine/CefValues.h"

enum cef_json_parser_options_t {
    JSON_PARSER_RFC = 0,
    JSON_PARSER_ALLOW_TRAILING_COMMAS = 1 << 0,
};

enum cef_json_writer_options_t {
    JSON_WRITER_DEFAULT = 0,
    JSON_WRITER_OMIT_BINARY_VALUES = 1 << 0,
    JSON_WRITER_OMIT_DOUBLE_TYPE_PRESERVATION = 1 << 1,
    JSON_WRITER_PRETTY_PRINT = 1 << 2,
};

CefRefPtr<CefValue> CefParseJSON(const CefString& json_string, cef_json_parser_options_t options);
CefRefPtr<CefValue> CefParseJSON(const void* json, size_t json_size, cef_json_parser_options_t options);
// As CefParseJSON; on failure `error_msg_out` names the fault and its byte
// offset.
CefRefPtr<CefValue> CefParseJSONAndReturnError(const CefString& json_string,
                                               cef_json_parser_options_t options, CefString& error_msg_out);
// Empty text for a null value or a binary value that is not omitted.
CefString CefWriteJSON(CefRefPtr<CefValue> node, cef_json_writer_options_t options);

// The parts of a URL. Scheme and host are lower-cased; `path` is "/" for an
// http(s), ws(s), ftp or file URL without one; `origin` is scheme://host[:port]/
// for those schemes and empty otherwise; query and fragment exclude their "?"
// and "#".
struct CefURLParts {
    CefString whole;
    CefString scheme;
    CefString username;
    CefString password;
    CefString host;
    CefString port;
    CefString origin;
    CefString path;
    CefString query;
    CefString fragment;
};

// Splits `url`; false (parts left empty) when it has no valid scheme, or a
// scheme that needs a host and none is given, or a port that is not a number
// up to 65535.
bool CefParseURL(const CefString& url, CefURLParts& parts);
// Joins parts into a URL (whole wins when given); false when neither whole nor
// scheme and host are given.
bool CefCreateURL(const CefURLParts& parts, CefString& url);

// The MIME type of a file extension (without the dot, any letter case);
// empty for an unknown extension.
CefString CefGetMimeType(const CefString& extension);

// Escapes every byte outside A-Z a-z 0-9 and -_.!~*'() as %XX; with
// `use_plus` a blank becomes "+".
CefString CefURIEncode(const CefString& text, bool use_plus);

enum cef_uri_unescape_rule_t {
    UU_NONE = 0,
    UU_NORMAL = 1 << 0,
    UU_SPACES = 1 << 1,
    UU_PATH_SEPARATORS = 1 << 2,
    UU_URL_SPECIAL_CHARS_EXCEPT_PATH_SEPARATORS = 1 << 3,
    UU_REPLACE_PLUS_WITH_SPACE = 1 << 4,
};
// Turns %XX escapes back into bytes (a malformed escape stays as it is); with
// UU_REPLACE_PLUS_WITH_SPACE a "+" becomes a blank. `convert_to_utf8` is
// accepted for the engine's signature; texts are UTF-8 throughout.
CefString CefURIDecode(const CefString& text, bool convert_to_utf8, cef_uri_unescape_rule_t unescape_rule);

// Standard Base64 with padding.
CefString CefBase64Encode(const void* data, size_t data_size);
// Null for text that is not Base64 (blanks and line ends are skipped).
CefRefPtr<CefBinaryValue> CefBase64Decode(const CefString& data);
