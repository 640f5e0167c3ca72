// Values, their decoding and encoding, the path lookup, the iterator and the
// enumeration registry of the document tree. The writers are in
// vornXMLNode_writers.cpp.
#include "foundation/vornXMLNode.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/vornDate.h"
#include "foundation/vornText.h"
#include "foundation/vornXMLDoc.h"

namespace {
// The shared not-found node: built before main, never modified.
vornXMLNode _notFound;

// The shared empty name an exhausted iterator answers; built on first use.
const vornQuickString& emptyQS() {
    // Never destroyed: detached threads may still read documents while the process exits.
    static const vornQuickString& _emptyQS = *new vornQuickString();
    return _emptyQS;
}

bool equals(const vornQuickString& view, const char* literal) {
    return view.compare(literal) == 0;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
    return HexToNibble(c) != 255;
}

// Copies a view into a zero-terminated buffer for the C conversions, which must
// not read past the view (views into the source are not terminated). Used only
// for texts the in-place reading below leaves to them.
class TerminatedCopy {
public:
    explicit TerminatedCopy(std::string_view bytes) {
        if (bytes.size() < sizeof(small)) {
            if (!bytes.empty()) std::memcpy(small, bytes.data(), bytes.size());
            small[bytes.size()] = 0;
            text = small;
        } else {
            large.assign(bytes.data(), bytes.size());
            text = large.c_str();
        }
    }
    const char* c_str() const { return text; }

private:
    char small[64];
    std::string large;
    const char* text;
};

// Numbers are read in place with std::from_chars when the text begins as a
// plain decimal number does (a digit, or "-" and a digit, and not "0x"), which
// every number of the exchange's JSON does; the C conversions see only the rest
// (leading white space, "+", hexadecimal, "inf", "nan", values out of range), so
// the result is always what they would give.
bool plainDecimal(std::string_view bytes) {
    size_t at = !bytes.empty() && bytes[0] == '-' ? 1 : 0;
    if (at >= bytes.size() || !isDigit(bytes[at])) return false;
    return !(bytes[at] == '0' && at + 1 < bytes.size() && (bytes[at + 1] == 'x' || bytes[at + 1] == 'X'));
}

long leadingLong(std::string_view bytes) {
    if (plainDecimal(bytes)) {
        long value = 0;
        if (std::from_chars(bytes.data(), bytes.data() + bytes.size(), value).ec == std::errc()) return value;
    }
    TerminatedCopy copy(bytes);
    errno = 0;
    return std::strtol(copy.c_str(), nullptr, 10);
}

int leadingInt(std::string_view bytes) {
    long value = leadingLong(bytes);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// A short plain decimal ("-12.345": at most 15 digits, no exponent) is its digits
// as an integer divided by a power of ten: both are exact doubles and the one
// division rounds correctly, so the result equals from_chars'. Reads the longest
// such prefix of the text (as from_chars does); false when the text does not
// begin with one ("-" and digits), when it has more than 15 digits, or when an
// exponent follows, which the general readers take.
inline __attribute__((always_inline)) bool shortDecimal(std::string_view bytes, double& out) {
    static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    const char* const start = p;
    if (p >= end || !isDigit(*p)) return false;
    // The digits before and after the point as one integer (it wraps only past
    // 19 digits, which are refused below).
    uint64_t digits = 0;
    auto readDigits = [&digits, end](const char* q) {
        for (; q < end; ++q) {
            const unsigned digit = static_cast<unsigned char>(*q) - static_cast<unsigned>('0');
            if (digit > 9) break;
            digits = digits * 10 + digit;
        }
        return q;
    };
    p = readDigits(p);
    long count = p - start;
    long fraction = 0;
    if (p < end && *p == '.') {
        const char* const fractionStart = p + 1;
        p = readDigits(fractionStart);
        fraction = p - fractionStart;
        count += fraction;
    }
    if (count > 15 || (p < end && (*p == 'e' || *p == 'E'))) return false;
    const double value = static_cast<double>(digits) / kPowers[fraction];
    out = negative ? -value : value;
    return true;
}

double leadingDouble(std::string_view bytes) {
    if (plainDecimal(bytes)) {
        double fast = 0;
        if (shortDecimal(bytes, fast)) return fast;
        double value = 0;
        if (std::from_chars(bytes.data(), bytes.data() + bytes.size(), value).ec == std::errc()) return value;
    }
    TerminatedCopy copy(bytes);
    return std::strtod(copy.c_str(), nullptr);
}

uint32_t hex4(const char* p) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value * 16 + HexToNibble(p[i]);
    return value;
}

// XML value decoding. `numeric` selects the numeric getters' rules: every "&"
// starts a reference, decimal references become UTF-8, hexadecimal ones are not
// recognised (a zero byte). Writes what it decoded into `out` even on failure.
bool decodeXML(std::string_view in, std::string& out, bool numeric) {
    static const char cdataOpen[] = "<![CDATA[";
    const char* p = in.data();
    const char* end = p + in.size();
    out.reserve(in.size());
    while (p < end) {
        char c = *p;
        if (c == '<' && static_cast<size_t>(end - p) >= 9 && std::memcmp(p, cdataOpen, 9) == 0) {
            const char* body = p + 9;
            const char* close = nullptr;
            for (const char* q = body; q + 3 <= end; ++q) {
                if (q[0] == ']' && q[1] == ']' && q[2] == '>') {
                    close = q;
                    break;
                }
                if (q + 9 <= end && std::memcmp(q, cdataOpen, 9) == 0) return false;
            }
            if (!close) return false;
            out.append(body, static_cast<size_t>(close - body));
            p = close + 3;
            continue;
        }
        if (c != '&') {
            out += c;
            ++p;
            continue;
        }
        // The ";" that closes a reference: within ten characters (or, for the
        // numeric rules, anywhere; the end of the text otherwise).
        const char* semi = nullptr;
        for (const char* q = p + 1; q < end && (numeric || q <= p + 10); ++q) {
            if (*q == ';') {
                semi = q;
                break;
            }
        }
        if (!semi && !numeric) {
            out += c;
            ++p;
            continue;
        }
        const char* nameEnd = semi ? semi : end;
        std::string_view name(p + 1, static_cast<size_t>(nameEnd - p - 1));
        const char* resume = semi ? semi + 1 : end;
        if (name == "amp") {
            out += '&';
        } else if (name == "lt") {
            out += '<';
        } else if (name == "gt") {
            out += '>';
        } else if (name == "quot") {
            out += '"';
        } else if (name == "apos") {
            out += '\'';
        } else if (name.size() >= 1 && name[0] == '#') {
            std::string_view number = name.substr(1);
            if (!number.empty() && (number[0] == 'x' || number[0] == 'X')) {
                if (numeric) {
                    out += '\0';  // not recognised: the zero byte ends the numeric text
                } else {
                    // The two characters after the letter, whatever they are.
                    const char* digits = number.data() + 1;
                    std::string bytes =
                        vornFromHex(digits, end - digits >= 2 ? 2 : static_cast<int>(end - digits));
                    if (!bytes.empty()) {
                        unsigned char byte = static_cast<unsigned char>(bytes[0]);
                        out += byte == 0xA0 ? ' ' : static_cast<char>(byte);
                    }
                }
            } else if (!number.empty() && isDigit(number[0])) {
                uint32_t value = 0;
                for (char d : number) {
                    if (!isDigit(d)) break;
                    value = (value * 10 + static_cast<uint32_t>(d - '0')) & 0xFFFFFF;
                }
                if (numeric)
                    out += UTF16toUTF8(std::wstring(1, static_cast<wchar_t>(value & 0xFFFF)));
                else
                    out += static_cast<char>(value & 0xFF);
            } else {
                return false;
            }
        } else {
            return false;
        }
        p = resume;
    }
    return true;
}

// JSON escape decoding: the eight one-letter escapes and \uXXXX (a surrogate
// pair written as two escapes becomes one character; a lone surrogate gives
// nothing). A backslash before anything else, or at the end, is copied as it is.
void decodeJSON(std::string_view in, std::string& out) {
    const char* p = in.data();
    const char* end = p + in.size();
    out.reserve(in.size());
    while (p < end) {
        const char* slash = static_cast<const char*>(std::memchr(p, '\\', static_cast<size_t>(end - p)));
        if (!slash) {
            out.append(p, static_cast<size_t>(end - p));
            break;
        }
        out.append(p, static_cast<size_t>(slash - p));
        p = slash;
        if (p + 1 >= end) {
            out += '\\';
            break;
        }
        char e = p[1];
        const char* simple = std::strchr("\"\\/bfnrt", e);
        if (e != 0 && simple) {
            static const char decodedOf[] = "\"\\/\b\f\n\r\t";
            out += decodedOf[simple - "\"\\/bfnrt"];
            p += 2;
            continue;
        }
        if (e == 'u' && end - p >= 6 && isHexDigit(p[2]) && isHexDigit(p[3]) && isHexDigit(p[4]) &&
            isHexDigit(p[5])) {
            uint32_t unit = hex4(p + 2);
            p += 6;
            std::wstring units(1, static_cast<wchar_t>(unit));
            if (unit >= 0xD800 && unit <= 0xDBFF && end - p >= 6 && p[0] == '\\' && p[1] == 'u' &&
                isHexDigit(p[2]) && isHexDigit(p[3]) && isHexDigit(p[4]) && isHexDigit(p[5])) {
                uint32_t low = hex4(p + 2);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    units += static_cast<wchar_t>(low);
                    p += 6;
                }
            }
            out += UTF16toUTF8(units);
            continue;
        }
        out += '\\';  // not an escape: the backslash stays, the next byte follows as text
        ++p;
    }
}

}  // namespace

vornXMLNode* vornXMLNode::nodeNotFound = &_notFound;

// ---- value getters ---------------------------------------------------------

namespace {
// The node's value text: `text` when not empty, else the attribute "value".
// `fromAttribute` tells which; null when there is neither.
const vornQuickString* valueText(const vornXMLNode& node, bool* fromAttribute) {
    *fromAttribute = false;
    if (node.text.getLength() > 0) return &node.text;
    static const vornQuickString& valueKey = *new vornQuickString("value");
    vornKeyValuePair* pair = node.attributes.find(valueKey);
    if (!pair) return nullptr;
    *fromAttribute = true;
    return &pair->value;
}

// Whether decoding can change the bytes at all (a value without escapes,
// references or CDATA is its own decoded form).
bool needsDecoding(const vornXMLNode& node, const vornQuickString& source) {
    std::string_view bytes = source.view();
    if (node.isJSONValue) {
        // A number token's text is digits, sign, point and exponent only.
        if (&source == &node.text &&
            (node.tokenType == vornXMLNode::kTokenInteger || node.tokenType == vornXMLNode::kTokenNumber))
            return false;
        return bytes.find('\\') != std::string_view::npos;
    }
    return bytes.find('&') != std::string_view::npos || bytes.find('<') != std::string_view::npos;
}
}  // namespace

std::string vornXMLNode::getValue() const {
    if (notFound()) return std::string();
    if (text.getLength() <= 0) return getAttribute("value", "");
    if (!needsDecoding(*this, text)) return text.AsString();
    if (!decodeValue(text)) return std::string();
    return decoded.AsString();
}

bool vornXMLNode::getValue(std::string& out, bool force) const {
    out.clear();
    if (notFound()) return false;
    if (!force && type.getLength() > 0 && !equals(type, "string")) return false;
    bool fromAttribute;
    const vornQuickString* source = valueText(*this, &fromAttribute);
    if (!source) return false;
    if (!needsDecoding(*this, *source)) {
        out = source->AsString();
        return true;
    }
    if (!decodeValue(*source)) return false;
    out = decoded.AsString();
    return true;
}

bool vornXMLNode::getValue(bool& out) const {
    out = false;
    if (notFound()) return false;
    if (type.getLength() > 0 && !equals(type, "boolean")) return false;
    if (equals(text, "true") || equals(text, "1")) {
        out = true;
        return true;
    }
    static const vornQuickString& valueKey = *new vornQuickString("value");
    if (vornKeyValuePair* pair = attributes.find(valueKey))
        out = equals(pair->value, "true") || equals(pair->value, "1");
    return true;
}

// The bytes a numeric getter converts: digits-first text and attribute values as
// they stand, other text through the lenient numeric decoding (a failure is
// ignored: what was decoded so far is converted).
namespace {
std::string_view numericBytes(const vornXMLNode& node, const vornQuickString& source, bool fromAttribute) {
    if (fromAttribute || isDigit(source[0]) || !needsDecoding(node, source)) return source.view();
    node.decodeValue();
    return node.decoded.view();
}
}  // namespace

bool vornXMLNode::getValue(int& out) const {
    out = 0;
    if (notFound()) return false;
    bool fromAttribute;
    const vornQuickString* source = valueText(*this, &fromAttribute);
    if (!source) return false;
    int typeLength = type.getLength();
    if (typeLength > 0 && !equals(type, "int")) {
        if (typeLength >= 4 && std::memcmp(type.getData() + typeLength - 4, "Enum", 4) == 0)
            return getEnumValue(out);
        return false;
    }
    out = leadingInt(numericBytes(*this, *source, fromAttribute));
    return true;
}

bool vornXMLNode::getValue(long& out) const {
    out = 0;
    if (notFound()) return false;
    bool fromAttribute;
    const vornQuickString* source = valueText(*this, &fromAttribute);
    if (!source) return false;
    bool isDate = equals(type, "dateTime");
    if (type.getLength() > 0 && !isDate && !equals(type, "long") && !equals(type, "int")) return false;
    std::string_view bytes = numericBytes(*this, *source, fromAttribute);
    if (isDate)
        out = static_cast<long>(AsTime_tFromUTCDate(std::string(bytes)));
    else
        out = leadingLong(bytes);
    return true;
}

// A JSON number token is its own plain decimal text (the parser checked its
// form), so it is read straight from the source bytes, short ones without the
// general reader.
bool vornXMLNode::readNumberToken(double& out) const {
    const std::string_view bytes = text.view();
    if (!shortDecimal(bytes, out)) out = leadingDouble(bytes);
    return true;
}

bool vornXMLNode::readDouble(double& out) const {
    out = 0.0;
    if (notFound()) return false;
    bool fromAttribute;
    const vornQuickString* source = valueText(*this, &fromAttribute);
    if (!source) return false;
    if (type.getLength() > 0 && !equals(type, "float") && !equals(type, "double")) return false;
    out = leadingDouble(numericBytes(*this, *source, fromAttribute));
    return true;
}

bool vornXMLNode::getEnumValue(int& out) const {
    out = 0;
    if (notFound()) return false;
    bool fromAttribute;
    const vornQuickString* source = valueText(*this, &fromAttribute);
    if (!source) return false;
    if (!decodeValue(*source)) return false;
    std::string value = decoded.AsString();
    out = vornSoapEnums::instance()->stringToEnum("", type, value.c_str());
    return out >= 0;
}

std::string vornXMLNode::getAttribute(const char* attributeName, const char* fallback) const {
    std::string fallbackText = fallback ? fallback : "";
    if (notFound() || !attributeName) return fallbackText;
    vornQuickString key(attributeName);
    vornKeyValuePair* pair = attributes.find(key);
    if (!pair) return fallbackText;
    if (!needsDecoding(*this, pair->value)) return pair->value.AsString();
    if (!decodeValue(pair->value)) return fallbackText;
    return decoded.AsString();
}

// ---- value setting and coding ------------------------------------------------

bool vornXMLNode::setValue(const std::string& value, bool force) {
    if (notFound()) return false;
    if (!force && type.getLength() > 0 && !equals(type, "string")) return false;
    vornQuickString encoded;
    encodeValue(encoded, value.c_str());
    if (!encoded.isOwned()) encoded.strdup("", 0);
    text = encoded;  // an owned source is copied
    // The text is now XML-encoded whatever the node came from; decode it so.
    isJSONValue = false;
    setModifiedFlag(true);
    return true;
}

void vornXMLNode::setModifiedFlag(bool isModified, bool) {
    if (!isModified) {
        modified = false;
        return;
    }
    for (vornXMLNode* node = this; node; node = node->parent) node->modified = true;
}

bool vornXMLNode::decodeValue(const vornQuickString& source) const {
    if (isJSONValue) return decodeValueJSON(source);
    std::string out;
    bool ok = decodeXML(source.view(), out, false);
    decoded.strdup(out.data(), static_cast<int>(out.size()));
    return ok;
}

bool vornXMLNode::decodeValue() const {
    std::string out;
    bool ok = decodeXML(text.view(), out, true);
    decoded.strdup(out.data(), static_cast<int>(out.size()));
    return ok;
}

bool vornXMLNode::decodeValueJSON(const vornQuickString& source) const {
    std::string out;
    decodeJSON(source.view(), out);
    decoded.strdup(out.data(), static_cast<int>(out.size()));
    return true;
}

void vornXMLNode::encodeValue(vornQuickString& out, const char* value) {
    std::string encoded = out.AsString();
    if (value) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(value);
        for (; *p; ++p) {
            unsigned char c = *p;
            switch (c) {
                case '"':
                    encoded += "&quot;";
                    break;
                case '&':
                    encoded += "&amp;";
                    break;
                case '\'':
                    encoded += "&apos;";
                    break;
                case '<':
                    encoded += "&lt;";
                    break;
                case '>':
                    encoded += "&gt;";
                    break;
                default:
                    if (c < 32 || c > 127) {
                        encoded += "&#";
                        encoded += std::to_string(static_cast<unsigned>(c));
                        encoded += ';';
                    } else {
                        encoded += static_cast<char>(c);
                    }
            }
        }
    }
    out.strdup(encoded.data(), static_cast<int>(encoded.size()));
}

// ---- lookup ---------------------------------------------------------------------

vornXMLNode* vornXMLNode::find(const char* path, bool deep) {
    if (!path || !*path || notFound()) return nodeNotFound;
    const char* p = path;
    vornXMLNode* current = this;
    if (p[0] == '/' && p[1] != '/') {
        vornXMLNode* top = this;
        while (top->parent) top = top->parent;
        ++p;
        if (!*p) return top;
        const char* stepEnd = std::strchr(p, '/');
        if (!stepEnd) stepEnd = p + std::strlen(p);
        vornQuickString step;
        step.assignCString(p, static_cast<int>(stepEnd - p));
        if (stepEnd == p || !top->nodeNameEquals(step, true)) return nodeNotFound;
        if (!*stepEnd || !stepEnd[1]) return top;
        p = stepEnd + 1;
        current = top;
    }
    return current->findFrom(p, deep);
}

// Follows the steps of `path` from this node (the relative part of find).
vornXMLNode* vornXMLNode::findFrom(const char* path, bool deep) {
    const char* p = path;
    bool descendants = deep;
    if (p[0] == '/' && p[1] == '/') {
        descendants = true;
        p += 2;
    }
    vornXMLNode* current = this;
    while (*p) {
        if (p[0] == '.' && p[1] == '/') {
            p += 2;
            if (!*p) return nodeNotFound;
            continue;
        }
        if (p[0] == '.' && p[1] == '.') {
            current = current->parent;
            if (!current) return nodeNotFound;
            p += 2;
            if (*p == '/') ++p;
            if (!*p) return nodeNotFound;  // ".." alone names nothing
            continue;
        }
        const char* stepStart = p;
        const char* slash = std::strchr(p, '/');
        const char* bracket = std::strchr(p, '[');
        if (bracket && slash && bracket > slash) bracket = nullptr;
        const char* nameEnd = bracket ? bracket : (slash ? slash : p + std::strlen(p));
        vornQuickString stepName;
        stepName.assignCString(p, static_cast<int>(nameEnd - p));
        if (nameEnd == p) return nodeNotFound;  // an empty step names nothing

        long wanted = 1;
        bool byAttribute = false;
        vornQuickString attrName, attrValue;
        const char* next = nameEnd;
        if (bracket) {
            const char* q = bracket + 1;
            if (!*q) return nodeNotFound;
            if (*q == '@') {
                int used = vornXMLDoc::getAttributeFromCString(attrName, attrValue, q + 1, true);
                if (used <= 0) return nodeNotFound;
                q += 1 + used;
                if (*q != ']') return nodeNotFound;
                byAttribute = true;
                next = q + 1;
            } else {
                const char* close = std::strchr(q, ']');
                if (!close) return nodeNotFound;
                wanted = std::strtol(q, nullptr, 10);
                next = close + 1;
            }
            const char* after = std::strchr(next, '/');
            next = after ? after : next + std::strlen(next);
        }
        if (*next == '/') ++next;

        vornXMLNode* match = nullptr;
        if (!byAttribute && wanted == 1 && current->nodeNameEquals(stepName, true)) {
            match = current;
        } else if (wanted >= 1) {
            long seen = 0;
            for (vornArray* cell = &current->children; cell && cell->element(); cell = cell->nextCell()) {
                vornXMLNode* child = static_cast<vornXMLNode*>(cell->element());
                if (!child->nodeNameEquals(stepName, true)) continue;
                if (byAttribute) {
                    vornKeyValuePair* pair = child->attributes.find(attrName);
                    if (!pair || pair->value.compare(attrValue) != 0) continue;
                    match = child;
                    break;
                }
                if (++seen == wanted) {
                    match = child;
                    break;
                }
            }
            if (match) descendants = false;
        }
        if (!match) {
            if (!descendants) return nodeNotFound;
            for (vornArray* cell = &current->children; cell && cell->element(); cell = cell->nextCell()) {
                vornXMLNode* child = static_cast<vornXMLNode*>(cell->element());
                vornXMLNode* found = child->findFrom(stepStart, true);
                if (!found->notFound()) return found;
            }
            return nodeNotFound;
        }
        current = match;
        p = next;
    }
    return current;
}

// ---- iterator -------------------------------------------------------------------

const vornQuickString& vornXMLNodeIterator::emptyName() {
    return emptyQS();
}

// ---- enumerations -----------------------------------------------------------------

vornSoapEnums* vornSoapEnums::instance() {
    // Never destroyed: detached threads may still use it while the process exits.
    static vornSoapEnums* registry = new vornSoapEnums();
    return registry;
}

int vornSoapEnums::stringToEnum(const char* ns, const vornQuickString& enumType, const char* value) const {
    auto space = registry.find(ns ? ns : "");
    if (space == registry.end()) return 0;
    auto names = space->second.find(enumType.AsString());
    if (names == space->second.end()) return 0;
    if (!names->second || !value) return -1;
    for (int i = 0; names->second[i]; ++i)
        if (std::strcmp(names->second[i], value) == 0) return i;
    return -1;
}

// ---- UTF-16 ----------------------------------------------------------------------

std::string UTF16toUTF8(const std::wstring& units) {
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t unit = static_cast<uint32_t>(units[i]);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            uint32_t low = i + 1 < units.size() ? static_cast<uint32_t>(units[i + 1]) : 0;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                vornAppendUTF8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
            }
            continue;  // a high surrogate without its low half gives nothing
        }
        vornAppendUTF8(out, unit);  // a lone low surrogate gives nothing as well
    }
    return out;
}
