/*
 * Converts between text and engine values: JSON text becomes CefValue trees and back, URLs are
 * split into and built from CefURLParts, and extensions, percent escapes and Base64 go through the
 * foundation helpers. JsonReader is a recursive-descent parser that walks one pointer over the
 * bytes, keeps only the first failure with its offset, and hands finished containers to
 * CefValueBuilder so they are filled in place. JsonWriter recurses the other way, appending to one
 * string, and refuses binary values unless told to skip them. Every successful CefCreateURL result
 * passes through CefParseURL, so both return the same normalized whole URL.
 */
#include "platform/engine/CefParser.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/vornMimeTable.h"
#include "foundation/vornPercent.h"
#include "foundation/vornText.h"

// Fills containers with freshly made children, which belong to no one else,
// without the copy the public setters make (a parsed tree is built once).
class CefValueBuilder {
public:
    // Resets whatever `value` held, then makes it a dictionary holding `dict` itself rather than a
    // copy of it.
    static void Adopt(CefRefPtr<CefValue>& value, CefRefPtr<CefDictionaryValue> dict) {
        value->Reset();
        value->type_ = VTYPE_DICTIONARY;
        value->dictionary_ = dict;
    }
    static void Adopt(CefRefPtr<CefValue>& value, CefRefPtr<CefListValue> list) {
        value->Reset();
        value->type_ = VTYPE_LIST;
        value->list_ = list;
    }
    // Assigning through the key means a repeated JSON member name keeps the last value read; for
    // {"a":1,"a":2}, "a" ends as 2.
    static void Put(CefRefPtr<CefDictionaryValue>& dict, const std::string& key, CefRefPtr<CefValue> member) {
        dict->values_[key] = member;
    }
    static void Push(CefRefPtr<CefListValue>& list, CefRefPtr<CefValue> item) {
        list->values_.push_back(item);
    }
};

namespace {

// A value nested inside more than this many objects or arrays is refused with "Too much nesting"
// rather than recursing further.
constexpr int kMaxDepth = 200;
// 64 MiB; larger input is refused before any parsing starts.
constexpr size_t kMaxJsonSize = size_t(64) << 20;

// ---- JSON reading ---------------------------------------------------------------

class JsonReader {
public:
    // `trailingCommas` lets one comma before a closing '}' or ']' through, but only after at least
    // one member: "[1,]" parses and "[,]" does not.
    JsonReader(const char* text, size_t size, bool trailingCommas)
        : p_(text), end_(text + size), begin_(text), trailingCommas_(trailingCommas) {}

    // The message is the first failure's reason plus the offset where it happened. For "[1,]"
    // without trailing commas, the ']' is read as a value, reaches ParseNumber and fails, giving
    // "Invalid token at offset 3".
    CefRefPtr<CefValue> Parse(std::string& error) {
        CefRefPtr<CefValue> value = CefValue::Create();
        SkipBlanks();
        if (!ParseValue(value, 0)) {
            error = error_ + " at offset " + std::to_string(offset_);
            return nullptr;
        }
        SkipBlanks();
        // Blanks after the root are allowed, but anything else fails, so "1 2" is refused at
        // offset 2.
        if (p_ != end_) {
            error = "Unexpected data after the root value at offset " + std::to_string(p_ - begin_);
            return nullptr;
        }
        return value;
    }

private:
    // Only the first call records anything; callers unwinding after a failure may call Fail again,
    // and the reason and offset from the deepest point are kept.
    bool Fail(const char* why) {
        if (error_.empty()) {
            error_ = why;
            offset_ = static_cast<size_t>(p_ - begin_);
        }
        return false;
    }

    // Only the four JSON blanks; form feeds, vertical tabs and non-ASCII spaces stay and then fail
    // as tokens.
    void SkipBlanks() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }

    // Checks the remaining length first so a truncated "tru" at the end fails instead of reading
    // past end_.
    bool Literal(const char* word) {
        const size_t n = std::strlen(word);
        if (static_cast<size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return Fail("Invalid token");
        p_ += n;
        return true;
    }

    // `depth` is the number of enclosing containers; objects and arrays pass depth + 1 to their
    // members.
    bool ParseValue(CefRefPtr<CefValue>& out, int depth) {
        if (depth > kMaxDepth) return Fail("Too much nesting");
        if (p_ >= end_) return Fail("Unexpected end of input");
        switch (*p_) {
            case '{':
                return ParseObject(out, depth + 1);
            case '[':
                return ParseArray(out, depth + 1);
            case '"': {
                std::string text;
                if (!ParseString(text)) return false;
                out->SetString(text);
                return true;
            }
            case 't':
                if (!Literal("true")) return false;
                out->SetBool(true);
                return true;
            case 'f':
                if (!Literal("false")) return false;
                out->SetBool(false);
                return true;
            case 'n':
                if (!Literal("null")) return false;
                out->SetNull();
                return true;
            // Anything not starting one of the other kinds goes to ParseNumber, which reports
            // "Invalid token" for characters that cannot begin a number.
            default:
                return ParseNumber(out);
        }
    }

    // Keys must be quoted strings; after each member the loop accepts ',' or '}', and an empty
    // object is handled before the loop so "{}" needs no member.
    bool ParseObject(CefRefPtr<CefValue>& out, int depth) {
        ++p_;  // '{'
        CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
        SkipBlanks();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            CefValueBuilder::Adopt(out, dict);
            return true;
        }
        for (;;) {
            SkipBlanks();
            if (p_ >= end_ || *p_ != '"') return Fail("Expected a member name");
            std::string key;
            if (!ParseString(key)) return false;
            SkipBlanks();
            if (p_ >= end_ || *p_ != ':') return Fail("Expected ':'");
            ++p_;
            SkipBlanks();
            CefRefPtr<CefValue> member = CefValue::Create();
            if (!ParseValue(member, depth)) return false;
            CefValueBuilder::Put(dict, key, member);
            SkipBlanks();
            if (p_ >= end_) return Fail("Unexpected end of input");
            if (*p_ == '}') {
                ++p_;
                break;
            }
            if (*p_ != ',') return Fail("Expected ',' or '}'");
            ++p_;
            SkipBlanks();
            // With trailing commas allowed, a '}' right after a comma closes the object instead of
            // demanding another key.
            if (trailingCommas_ && p_ < end_ && *p_ == '}') {
                ++p_;
                break;
            }
        }
        // The dictionary is attached only after every member parsed; on failure `out` keeps what
        // it held before.
        CefValueBuilder::Adopt(out, dict);
        return true;
    }

    // Mirrors ParseObject with items instead of key/value pairs, including the empty-array
    // shortcut and the trailing-comma exit.
    bool ParseArray(CefRefPtr<CefValue>& out, int depth) {
        ++p_;  // '['
        CefRefPtr<CefListValue> list = CefListValue::Create();
        SkipBlanks();
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            CefValueBuilder::Adopt(out, list);
            return true;
        }
        for (;;) {
            SkipBlanks();
            CefRefPtr<CefValue> item = CefValue::Create();
            if (!ParseValue(item, depth)) return false;
            CefValueBuilder::Push(list, item);
            SkipBlanks();
            if (p_ >= end_) return Fail("Unexpected end of input");
            if (*p_ == ']') {
                ++p_;
                break;
            }
            if (*p_ != ',') return Fail("Expected ',' or ']'");
            ++p_;
            SkipBlanks();
            if (trailingCommas_ && p_ < end_ && *p_ == ']') {
                ++p_;
                break;
            }
        }
        CefValueBuilder::Adopt(out, list);
        return true;
    }

    // Reads exactly four hex digits of either case into `code`, e.g. "00e9" gives 0xE9. On a bad
    // digit p_ is not advanced, so the reported offset is the start of the four digits.
    bool Hex4(uint32_t& code) {
        if (end_ - p_ < 4) return Fail("Invalid escape");
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = p_[i];
            code <<= 4;
            if (c >= '0' && c <= '9')
                code |= static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                code |= static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                code |= static_cast<uint32_t>(c - 'A' + 10);
            else
                return Fail("Invalid escape");
        }
        p_ += 4;
        return true;
    }

    // Bytes at or above 0x20 are copied unchanged, so UTF-8 in the input passes through byte for
    // byte; only escapes are decoded.
    bool ParseString(std::string& out) {
        ++p_;  // opening quote
        for (;;) {
            if (p_ >= end_) return Fail("Unterminated string");
            const unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            // Raw tab, newline and other bytes below 0x20 must be escaped inside a string.
            if (c < 0x20) return Fail("Control character in string");
            if (c != '\\') {
                out += static_cast<char>(c);
                ++p_;
                continue;
            }
            ++p_;
            if (p_ >= end_) return Fail("Invalid escape");
            const char e = *p_++;
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    uint32_t code = 0;
                    if (!Hex4(code)) return false;
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        uint32_t low = 0;
                        if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
                            p_ += 2;
                            if (!Hex4(low)) return false;
                            if (low >= 0xDC00 && low <= 0xDFFF) {
                                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                            } else {
                                vornAppendUTF8(out, 0xFFFD);
                                code = (low >= 0xD800 && low <= 0xDFFF) ? 0xFFFD : low;
                            }
                        } else {
                            code = 0xFFFD;
                        }
                    } else if (code >= 0xDC00 && code <= 0xDFFF) {
                        code = 0xFFFD;
                    }
                    vornAppendUTF8(out, code);
                    break;
                }
                default:
                    // Steps back so the reported offset points at the bad escape letter, e.g. the
                    // 'x' of "\x".
                    --p_;
                    return Fail("Invalid escape");
            }
        }
    }

    // Follows JSON number grammar: optional '-', no leading zeros, digits required after '.' and
    // after the exponent marker. "01" fails as "Leading zero" and "1." as "Invalid number".
    bool ParseNumber(CefRefPtr<CefValue>& out) {
        const char* start = p_;
        if (p_ < end_ && *p_ == '-') ++p_;
        if (p_ >= end_ || !std::isdigit(static_cast<unsigned char>(*p_))) return Fail("Invalid token");
        if (*p_ == '0') {
            ++p_;
            if (p_ < end_ && std::isdigit(static_cast<unsigned char>(*p_))) return Fail("Leading zero");
        } else {
            while (p_ < end_ && std::isdigit(static_cast<unsigned char>(*p_))) ++p_;
        }
        bool integral = true;
        if (p_ < end_ && *p_ == '.') {
            integral = false;
            ++p_;
            if (p_ >= end_ || !std::isdigit(static_cast<unsigned char>(*p_))) return Fail("Invalid number");
            while (p_ < end_ && std::isdigit(static_cast<unsigned char>(*p_))) ++p_;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ >= end_ || !std::isdigit(static_cast<unsigned char>(*p_))) return Fail("Invalid number");
            while (p_ < end_ && std::isdigit(static_cast<unsigned char>(*p_))) ++p_;
        }
        const std::string text(start, p_);
        // Plain integers that fit in int become VTYPE_INT; "3000000000" overflows int, so
        // from_chars fails and it is stored as the double 3e9. Any '.' or exponent makes a double
        // even for "1.0".
        if (integral) {
            int value = 0;
            auto result = std::from_chars(text.data(), text.data() + text.size(), value);
            if (result.ec == std::errc() && result.ptr == text.data() + text.size()) {
                out->SetInt(value);
                return true;
            }
        }
        const double value = std::strtod(text.c_str(), nullptr);
        // Exponents like "1e999" overflow to infinity, which has no JSON form, so they are
        // refused.
        if (!std::isfinite(value)) return Fail("Number out of range");
        out->SetDouble(value);
        return true;
    }

    const char* p_;
    const char* const end_;
    const char* const begin_;
    const bool trailingCommas_;
    std::string error_;
    size_t offset_ = 0;
};

// ---- JSON writing ---------------------------------------------------------------

void WriteString(std::string& out, const std::string& text) {
    out += '"';
    // The escaping is left to the foundation helper; this adds only the surrounding quotes.
    vornJSONEscapeAppendForScript(out, text);
    out += '"';
}

// Infinity and NaN have no JSON form and are written as null.
void WriteDouble(std::string& out, double value, bool preserveType) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // std::to_chars gives the shortest text that reads back to the same double, so 3.0 comes out
    // "3"; adding ".0" keeps it a double when read again. Output such as "1e+21" already has an
    // 'e' and is left alone.
    if (preserveType && text.find_first_of(".eE") == std::string::npos) text += ".0";
    out += text;
}

class JsonWriter {
public:
    explicit JsonWriter(int options) : options_(options) {}

    // Returns false for a binary value that is not being omitted, and that failure propagates up
    // so the whole write fails.
    bool Write(CefRefPtr<CefValue> value, int indent) {
        const bool pretty = (options_ & JSON_WRITER_PRETTY_PRINT) != 0;
        switch (value->GetType()) {
            case VTYPE_INVALID:
            case VTYPE_NULL:
                out_ += "null";
                return true;
            case VTYPE_BOOL:
                out_ += value->GetBool() ? "true" : "false";
                return true;
            case VTYPE_INT:
                out_ += std::to_string(value->GetInt());
                return true;
            case VTYPE_DOUBLE:
                WriteDouble(out_, value->GetDouble(),
                            (options_ & JSON_WRITER_OMIT_DOUBLE_TYPE_PRESERVATION) == 0);
                return true;
            case VTYPE_STRING:
                WriteString(out_, value->GetString().ToString());
                return true;
            case VTYPE_BINARY:
                return false;
            case VTYPE_DICTIONARY: {
                CefRefPtr<CefDictionaryValue> dict = value->GetDictionary();
                CefDictionaryValue::KeyList keys;
                dict->GetKeys(keys);
                out_ += '{';
                bool first = true;
                for (const CefString& key : keys) {
                    CefRefPtr<CefValue> member = dict->GetValue(key);
                    // With JSON_WRITER_OMIT_BINARY_VALUES a binary member is skipped entirely, key
                    // included; without it Write fails on it below.
                    if (member->GetType() == VTYPE_BINARY && Omits()) continue;
                    if (!first) out_ += ',';
                    first = false;
                    // Pretty output puts each member on its own line one level deeper; `first` is
                    // still true for a container with nothing written, so it stays "{}" with no
                    // newline.
                    if (pretty) NewLine(indent + 1);
                    WriteString(out_, key.ToString());
                    out_ += pretty ? ": " : ":";
                    if (!Write(member, indent + 1)) return false;
                }
                if (pretty && !first) NewLine(indent);
                out_ += '}';
                return true;
            }
            case VTYPE_LIST: {
                CefRefPtr<CefListValue> list = value->GetList();
                out_ += '[';
                bool first = true;
                for (size_t i = 0; i < list->GetSize(); ++i) {
                    CefRefPtr<CefValue> item = list->GetValue(i);
                    if (item->GetType() == VTYPE_BINARY && Omits()) continue;
                    if (!first) out_ += ',';
                    first = false;
                    if (pretty) NewLine(indent + 1);
                    if (!Write(item, indent + 1)) return false;
                }
                if (pretty && !first) NewLine(indent);
                out_ += ']';
                return true;
            }
        }
        // Reached only for a type the switch does not list.
        return false;
    }

    std::string Take() { return std::move(out_); }

private:
    bool Omits() const { return (options_ & JSON_WRITER_OMIT_BINARY_VALUES) != 0; }
    // Three spaces per level: indent 2 adds six spaces after the newline.
    void NewLine(int indent) {
        out_ += '\n';
        out_.append(static_cast<size_t>(indent) * 3, ' ');
    }

    const int options_;
    std::string out_;
};

// These schemes require "//" and a host (file excepted), get "/" as an empty path, and are the
// only ones given an origin.
bool IsStandardScheme(const std::string& scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

}  // namespace

CefRefPtr<CefValue> CefParseJSON(const void* json, size_t json_size, cef_json_parser_options_t options) {
    CefString error;
    if (!json) json_size = 0;
    // One byte past the limit is enough for the size check to refuse it.
    const size_t taken = std::min(json_size, kMaxJsonSize + 1);
    return CefParseJSONAndReturnError(
        CefString(std::string(static_cast<const char*>(json ? json : ""), taken)), options, error);
}

CefRefPtr<CefValue> CefParseJSON(const CefString& json_string, cef_json_parser_options_t options) {
    CefString error;
    return CefParseJSONAndReturnError(json_string, options, error);
}

CefRefPtr<CefValue> CefParseJSONAndReturnError(const CefString& json_string,
                                               cef_json_parser_options_t options, CefString& error_msg_out) {
    const std::string& text = json_string.ToString();
    if (text.size() > kMaxJsonSize) {
        error_msg_out = "Input too large";
        return nullptr;
    }
    JsonReader reader(text.data(), text.size(), (options & JSON_PARSER_ALLOW_TRAILING_COMMAS) != 0);
    std::string error;
    CefRefPtr<CefValue> value = reader.Parse(error);
    // Success leaves an empty error, so the out parameter is always overwritten.
    error_msg_out = error;
    return value;
}

CefString CefWriteJSON(CefRefPtr<CefValue> node, cef_json_writer_options_t options) {
    // Null input, a binary value that is not omitted, or an unknown type all give an empty string
    // rather than partial text.
    if (!node) return CefString();
    JsonWriter writer(options);
    if (!writer.Write(node, 0)) return CefString();
    std::string out = writer.Take();
    // Pretty output ends with a newline after the root; compact output has none.
    if (options & JSON_WRITER_PRETTY_PRINT) out += '\n';
    return out;
}

// ---- URLs -----------------------------------------------------------------------

bool CefParseURL(const CefString& url, CefURLParts& parts) {
    // Cleared first, so on any false return every part is empty.
    parts = CefURLParts();
    std::string text = url.ToString();
    // Blanks and control characters around the URL are dropped, as a browser does.
    size_t first = 0, last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= 0x20) ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= 0x20) --last;
    text = text.substr(first, last - first);

    // The scheme is everything before the first ':' and must be a letter followed by letters,
    // digits, '+', '-' or '.'; it is lowercased, so "HTTP:" and "http:" are the same.
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (size_t i = 1; i < colon; ++i) {
        const char c = text[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    const std::string scheme = ToLower(text.substr(0, colon));
    std::string rest = text.substr(colon + 1);

    std::string fragment, query;
    bool hasFragment = false, hasQuery = false;
    const size_t hash = rest.find('#');
    if (hash != std::string::npos) {
        fragment = rest.substr(hash + 1);
        rest.resize(hash);
        hasFragment = true;
    }
    const size_t question = rest.find('?');
    if (question != std::string::npos) {
        query = rest.substr(question + 1);
        rest.resize(question);
        hasQuery = true;
    }

    std::string username, password, host, port, path;
    const bool standard = IsStandardScheme(scheme);
    const bool hasAuthority = rest.compare(0, 2, "//") == 0;
    if (hasAuthority) {
        rest.erase(0, 2);
        const size_t slash = rest.find('/');
        // The authority runs to the first '/' or to the end when there is no slash.
        std::string authority = rest.substr(0, slash);
        path = slash == std::string::npos ? std::string() : rest.substr(slash);
        // The last '@' ends the user info, so an '@' inside a username is kept there; user and
        // password then split at the first ':'.
        const size_t at = authority.rfind('@');
        if (at != std::string::npos) {
            const std::string userinfo = authority.substr(0, at);
            authority.erase(0, at + 1);
            const size_t c = userinfo.find(':');
            username = userinfo.substr(0, c);
            if (c != std::string::npos) password = userinfo.substr(c + 1);
        }
        size_t portColon = std::string::npos;
        // A bracketed host keeps its brackets in `host`, and after the ']' only ":port" may
        // follow.
        if (!authority.empty() && authority[0] == '[') {
            const size_t close = authority.find(']');
            if (close == std::string::npos) return false;
            if (close + 1 < authority.size()) {
                if (authority[close + 1] != ':') return false;
                portColon = close + 1;
            }
        } else {
            portColon = authority.find(':');
        }
        host = ToLower(authority.substr(0, portColon));
        // A port must be all digits, at most five of them, and no more than 65535. "a:" leaves an
        // empty port, which is accepted and dropped from `whole`.
        if (portColon != std::string::npos) {
            port = authority.substr(portColon + 1);
            if (port.size() > 5) return false;
            for (char c : port)
                if (!std::isdigit(static_cast<unsigned char>(c))) return false;
            if (!port.empty() && std::atoi(port.c_str()) > 65535) return false;
        }
        for (char c : host) {
            if (static_cast<unsigned char>(c) <= 0x20 || c == '\\' || c == '<' || c == '>') return false;
        }
        if (standard && scheme != "file" && host.empty()) return false;
        if (standard && path.empty()) path = "/";
    } else {
        // Without "//", only file and non-standard schemes are accepted: "http:foo" fails, while
        // "mailto:x" keeps "x" as its path.
        if (standard && scheme != "file") return false;
        path = rest;
        // file:path names the same file as file:///path.
        if (scheme == "file" && (path.empty() || path[0] != '/')) path = "/" + path;
    }

    std::string whole = scheme + ":";
    if (hasAuthority || standard) {
        whole += "//";
        if (!username.empty() || !password.empty()) {
            whole += username;
            if (!password.empty()) whole += ":" + password;
            whole += "@";
        }
        whole += host;
        if (!port.empty()) whole += ":" + port;
    }
    whole += path;
    if (hasQuery) whole += "?" + query;
    if (hasFragment) whole += "#" + fragment;

    parts.whole = whole;
    parts.scheme = scheme;
    parts.username = username;
    parts.password = password;
    parts.host = host;
    parts.port = port;
    if (standard && scheme != "file")
        parts.origin = scheme + "://" + host + (port.empty() ? "" : ":" + port) + "/";
    parts.path = path;
    parts.query = query;
    parts.fragment = fragment;
    return true;
}

// A non-empty `whole` wins and is only validated and normalized; the other parts are then ignored.
bool CefCreateURL(const CefURLParts& parts, CefString& url) {
    if (!parts.whole.empty()) {
        CefURLParts check;
        if (!CefParseURL(parts.whole, check)) return false;
        url = check.whole;
        return true;
    }
    // Building from parts needs a scheme and a host and always uses "//", so URLs without an
    // authority can only come through `whole`.
    if (parts.scheme.empty() || parts.host.empty()) return false;
    std::string text = parts.scheme.ToString() + "://";
    // A password is written only after a non-empty username; on its own it is dropped.
    if (!parts.username.empty()) {
        text += parts.username.ToString();
        if (!parts.password.empty()) text += ":" + parts.password.ToString();
        text += "@";
    }
    text += parts.host.ToString();
    if (!parts.port.empty()) text += ":" + parts.port.ToString();
    const std::string path = parts.path.ToString();
    // Adds the '/' between host and path when the path lacks one: host "a" with path "b" gives
    // "//a/b".
    if (path.empty() || path[0] != '/') text += "/";
    text += path;
    if (!parts.query.empty()) text += "?" + parts.query.ToString();
    if (!parts.fragment.empty()) text += "#" + parts.fragment.ToString();
    CefURLParts check;
    if (!CefParseURL(text, check)) return false;
    url = check.whole;
    return true;
}

// ---- MIME types -----------------------------------------------------------------

CefString CefGetMimeType(const CefString& extension) {
    std::string type;
    // The extension is lowercased before the lookup, so "PNG" and "png" give the same type; `type`
    // starts empty and is returned as the lookup leaves it.
    vornMimeTable::builtIn().find(ToLower(extension.ToString()), type);
    return type;
}

// ---- URI escaping ---------------------------------------------------------------

CefString CefURIEncode(const CefString& text, bool use_plus) {
    // Which characters stay unescaped comes from the engine rule set; `use_plus` is passed through
    // to the helper with it.
    return vornPercentEncode(text.ToString(), {vornPercentRules::kEngineURIKeep, use_plus});
}

CefString CefURIDecode(const CefString& text, bool convert_to_utf8, cef_uri_unescape_rule_t unescape_rule) {
    (void)convert_to_utf8;
    std::string out;
    // Only UU_REPLACE_PLUS_WITH_SPACE changes the decoding; other rule bits and `convert_to_utf8`
    // have no effect here.
    vornPercentDecode(text.ToString(), out,
                      (unescape_rule & UU_REPLACE_PLUS_WITH_SPACE) ? kPercentPlusIsSpace : kPercentLenient);
    return out;
}

// ---- Base64 ---------------------------------------------------------------------

CefString CefBase64Encode(const void* data, size_t data_size) {
    // Null data gives an empty string whatever `data_size` says.
    if (!data) return std::string();
    return vornToBase64(std::string(static_cast<const char*>(data), data_size));
}

CefRefPtr<CefBinaryValue> CefBase64Decode(const CefString& data) {
    std::string out;
    // Input the helper cannot decode gives null rather than an empty binary value.
    if (!vornFromBase64(data.ToString(), out)) return nullptr;
    return CefBinaryValue::Create(out.data(), out.size());
}
