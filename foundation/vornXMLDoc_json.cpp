// The JSON readers of vornXMLDoc: a lenient and a strict scanner, and the one
// tree builder (parseJSONAt) both feed. The builder lays JSON out as the tree
// readers expect: members as children named by their keys, arrays as runs of
// same-named siblings, inner arrays as "anon" nodes, "@" keys as attributes and
// "#text" as the node's value. For parseStrictJSON it also follows the grammar
// (commas, colons, matching brackets, one value and nothing after it), so the
// one pass both checks and builds. Every read is bounded by sourceEnd; nesting
// is bounded by kMaxDepth (lenient) or vornJSONCheck::kMaxDepth (strict).
#include <climits>
#include <cstdio>
#include <cstring>

#include "foundation/vornJSONCheck.h"
#include "foundation/vornLog.h"
#include "foundation/vornText.h"
#include "foundation/vornXMLDoc.h"

namespace {
// The scanners run once per token: always inlined into the reader's loop.
#define QLN_SCAN_INLINE inline __attribute__((always_inline))

// Byte classes for the scanners.
enum : unsigned char {
    kSpace = 1,         // space, tab, line feed, carriage return
    kNumberChar = 2,    // digits and "-": an integer's bytes
    kFractionChar = 4,  // ".", "e", "E": a further number's bytes
    kPlainString = 8,   // printable ASCII other than the quote and backslash
    kComma = 16,
};

struct JsonByteClasses {
    unsigned char of[256] = {};
    constexpr JsonByteClasses() {
        of[static_cast<unsigned char>(' ')] = of[static_cast<unsigned char>('\t')] = kSpace;
        of[static_cast<unsigned char>('\n')] = of[static_cast<unsigned char>('\r')] = kSpace;
        for (int c = '0'; c <= '9'; ++c) of[c] = kNumberChar;
        of[static_cast<unsigned char>('-')] = kNumberChar;
        of[static_cast<unsigned char>('.')] = of[static_cast<unsigned char>('e')] = kFractionChar;
        of[static_cast<unsigned char>('E')] = kFractionChar;
        for (int c = 0x20; c < 0x80; ++c)
            if (c != '"' && c != '\\') of[c] |= kPlainString;
        of[static_cast<unsigned char>(',')] |= kComma;
    }
};
constexpr JsonByteClasses kClasses;

QLN_SCAN_INLINE unsigned char classOf(char c) {
    return kClasses.of[static_cast<unsigned char>(c)];
}

QLN_SCAN_INLINE bool isJsonSpace(char c) {
    return classOf(c) & kSpace;
}

inline bool isJsonDigit(char c) {
    return c >= '0' && c <= '9';
}

inline bool isHex(char c) {
    return isJsonDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A view of `n` bytes at `p`; the empty text for n == 0 (assignCString would
// measure up to a zero byte instead).
inline void assignView(vornQuickString& view, const char* p, long n) {
    if (n > 0)
        view.assignCString(p, static_cast<int>(n));
    else
        view = "";
}

const vornQuickString& anonName() {
    // Never destroyed: detached threads may still parse while the process exits.
    static const vornQuickString& anon = *new vornQuickString("anon");
    return anon;
}

inline bool isScalar(int kind) {
    return kind >= vornXMLDoc::TOK_STRING && kind <= vornXMLDoc::TOK_NUMBER;
}

inline bool isValueStart(int kind) {
    return isScalar(kind) || kind == vornXMLDoc::TOK_OPEN_OBJECT || kind == vornXMLDoc::TOK_OPEN_ARRAY;
}

inline int bracketKind(char c) {
    switch (c) {
        case '{':
            return vornXMLDoc::TOK_OPEN_OBJECT;
        case '}':
            return vornXMLDoc::TOK_CLOSE_OBJECT;
        case '[':
            return vornXMLDoc::TOK_OPEN_ARRAY;
        case ']':
            return vornXMLDoc::TOK_CLOSE_ARRAY;
        case ',':
            return vornXMLDoc::TOK_COMMA;
        default:
            return vornXMLDoc::TOK_NONE;
    }
}

// One JSON token as the scanners read it: its kind and the bytes it covers.
struct ScanToken {
    const char* text = nullptr;
    int length = 0;
    int kind = 0;
};

// What one level of the strict reader is inside.
enum Context { kInObject, kInArray, kInDocument };

// Sets of token kinds, one bit each.
constexpr unsigned kindBit(int kind) {
    return 1u << kind;
}
constexpr unsigned kValueKinds = kindBit(vornXMLDoc::TOK_STRING) | kindBit(vornXMLDoc::TOK_ESCAPED_STRING) |
                                 kindBit(vornXMLDoc::TOK_NULL) | kindBit(vornXMLDoc::TOK_BOOL) |
                                 kindBit(vornXMLDoc::TOK_INTEGER) | kindBit(vornXMLDoc::TOK_NUMBER) |
                                 kindBit(vornXMLDoc::TOK_OPEN_OBJECT) | kindBit(vornXMLDoc::TOK_OPEN_ARRAY);
}  // namespace

// The scanners: free functions over [p, end) that fill a token and move `p`
// past it.
namespace json_scan {

using Token = ScanToken;

// Every text the scanners read ends in a zero byte at sourceEnd (see
// prepareSource). A zero byte is neither white space, a comma, a number's byte
// nor a plain string byte, so their byte loops stop there without comparing
// against the end.

// `p` moved past white space (never past the final zero byte).
QLN_SCAN_INLINE const char* skipSpace(const char* p) {
    while (static_cast<unsigned char>(*p) <= ' ' && isJsonSpace(*p)) ++p;
    return p;
}

// Whether `c` can begin a scalar of the strict grammar (the token may still be malformed).
QLN_SCAN_INLINE bool startsScalar(char c) {
    return isJsonDigit(c) || c == '-' || c == '"' || c == 't' || c == 'f' || c == 'n';
}

// The lenient token at `p` (white space skipped): see getJSONToken. With
// `skipCommas` commas are skipped like white space (the tree builder ignores
// them anyway).
QLN_SCAN_INLINE const char* lenient(const char* p, const char* end, Token& t, bool skipCommas = false) {
    const unsigned char skipped = skipCommas ? (kSpace | kComma) : kSpace;
    while (classOf(*p) & skipped) ++p;
    t.text = p;
    t.length = 0;
    if (p >= end) {
        t.kind = vornXMLDoc::TOK_END;
        return p;
    }
    const char c = *p;
    if (c == '"') {
        const char* const start = p + 1;
        const char* q = start;
        int kind = vornXMLDoc::TOK_STRING;
        while (classOf(*q) & kPlainString) ++q;  // most of a string's bytes
        while (q < end) {
            const char b = *q;
            if (b == '"') break;
            if (b == '\\') {
                kind = vornXMLDoc::TOK_ESCAPED_STRING;
                q += (end - q >= 2) ? 2 : 1;  // the escaped byte never ends the string
                continue;
            }
            ++q;
        }
        t.kind = kind;
        if (q >= end) return end;  // no closing quote: the string ends the text
        t.text = start;
        t.length = static_cast<int>(q - start);
        p = q + 1;
        if (p < end && *p == ':') {
            t.kind = vornXMLDoc::TOK_KEY;
            ++p;
        }
        return p;
    }
    const unsigned char cls = classOf(c);
    if (cls & (kNumberChar | kFractionChar)) {
        const char* q = p;
        unsigned char seen = 0;
        while (isJsonDigit(*q)) ++q;  // most of a number's bytes, without the table
        for (;;) {
            const unsigned char b = classOf(*q) & (kNumberChar | kFractionChar);
            if (!b) break;
            seen |= b;
            ++q;
        }
        t.kind = (seen & kFractionChar) ? vornXMLDoc::TOK_NUMBER : vornXMLDoc::TOK_INTEGER;
        t.length = static_cast<int>(q - p);
        return q;
    }
    const int bracket = bracketKind(c);
    if (bracket != vornXMLDoc::TOK_NONE) {
        t.kind = bracket;
        t.length = 1;
        return p + 1;
    }
    const long left = end - p;
    if ((left >= 4 && std::memcmp(p, "null", 4) == 0) || (left >= 4 && std::memcmp(p, "true", 4) == 0) ||
        (left >= 5 && std::memcmp(p, "false", 5) == 0)) {
        t.kind = c == 'n' ? vornXMLDoc::TOK_NULL : vornXMLDoc::TOK_BOOL;
        t.length = c == 'f' ? 5 : 4;
        return p + t.length;
    }
    t.kind = vornXMLDoc::TOK_NONE;  // consumed nothing
    return p;
}

// A string of the strict grammar whose opening quote is at `p`: raw control
// characters, malformed UTF-8 and unknown escapes are refused (TOK_NONE, `p`
// where reading stopped).
QLN_SCAN_INLINE const char* strictString(const char* p, const char* end, const char* source, Token& t) {
    const char* const start = p + 1;
    const char* q = start;
    int kind = vornXMLDoc::TOK_STRING;
    for (;;) {
        while (classOf(*q) & kPlainString) ++q;
        if (q >= end) break;
        const unsigned char c = static_cast<unsigned char>(*q);
        if (c == '"') {
            t.kind = kind;
            t.text = start;
            t.length = static_cast<int>(q - start);
            return q + 1;
        }
        if (c < 0x20) break;
        if (c >= 0x80) {
            const size_t length = vornUTF8CharacterLength(
                std::string_view(source, static_cast<size_t>(end - source)), static_cast<size_t>(q - source));
            if (length == 0) break;
            q += length;
            continue;
        }
        // A backslash: one of the eight escapes, or "u" with four hexadecimal digits.
        kind = vornXMLDoc::TOK_ESCAPED_STRING;
        if (end - q < 2) break;
        const char e = q[1];
        if (e == 'u') {
            if (end - q < 6 || !isHex(q[2]) || !isHex(q[3]) || !isHex(q[4]) || !isHex(q[5])) break;
            q += 6;
        } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' ||
                   e == 't') {
            q += 2;
        } else {
            break;
        }
    }
    t.kind = vornXMLDoc::TOK_NONE;
    return q;
}

// A number of the strict grammar at `p`: integer (7) without fraction or
// exponent, else number (8); TOK_NONE when malformed.
QLN_SCAN_INLINE const char* strictNumber(const char* p, const char* end, Token& t) {
    const char* q = p;
    t.kind = vornXMLDoc::TOK_NONE;
    if (q < end && *q == '-') ++q;
    if (q < end && *q == '0') {
        ++q;
    } else if (q < end && isJsonDigit(*q)) {
        while (isJsonDigit(*q)) ++q;
    } else {
        return q;
    }
    int kind = vornXMLDoc::TOK_INTEGER;
    if (q < end && *q == '.') {
        kind = vornXMLDoc::TOK_NUMBER;
        const char* digits = ++q;
        while (isJsonDigit(*q)) ++q;
        if (q == digits) {
            return q;
        }
    }
    if (q < end && (*q == 'e' || *q == 'E')) {
        kind = vornXMLDoc::TOK_NUMBER;
        ++q;
        if (q < end && (*q == '+' || *q == '-')) ++q;
        const char* digits = q;
        while (isJsonDigit(*q)) ++q;
        if (q == digits) {
            return q;
        }
    }
    t.kind = kind;
    t.text = p;
    t.length = static_cast<int>(q - p);
    return q;
}

// The strict token at `p` (white space skipped). Where a member name is
// expected, a string must be followed (after optional white space) by ":" and
// is a key; elsewhere a string is a value and a ":" is not a token.
QLN_SCAN_INLINE const char* strict(const char* p, const char* end, const char* source, bool keyExpected,
                                   Token& t);

// The strict token of a value at `p`, where a scalar begins (not white space).
QLN_SCAN_INLINE const char* strictAt(const char* p, const char* end, const char* source, Token& t) {
    t.text = p;
    t.length = 0;
    const char c = *p;
    if (c == '"') return strictString(p, end, source, t);
    if (c == '-' || isJsonDigit(c)) return strictNumber(p, end, t);
    return strict(p, end, source, false, t);
}

QLN_SCAN_INLINE const char* strict(const char* p, const char* end, const char* source, bool keyExpected,
                                   Token& t) {
    p = skipSpace(p);
    t.text = p;
    t.length = 0;
    if (p >= end) {
        t.kind = vornXMLDoc::TOK_END;
        return p;
    }
    const char c = *p;
    if (c == '"') {
        p = strictString(p, end, source, t);
        if (t.kind == vornXMLDoc::TOK_NONE || !keyExpected) return p;
        p = skipSpace(p);
        if (p >= end || *p != ':') {
            t.kind = vornXMLDoc::TOK_NONE;
            return p;
        }
        ++p;
        t.kind = vornXMLDoc::TOK_KEY;
        return p;
    }
    if (c == '-' || isJsonDigit(c)) {
        return strictNumber(p, end, t);
    }
    const int bracket = bracketKind(c);
    if (bracket != vornXMLDoc::TOK_NONE) {
        t.kind = bracket;
        t.length = 1;
        return p + 1;
    }
    const char* word = c == 't' ? "true" : (c == 'f' ? "false" : (c == 'n' ? "null" : nullptr));
    const int length = c == 'f' ? 5 : 4;
    if (word && end - p >= length && std::memcmp(p, word, static_cast<size_t>(length)) == 0) {
        t.kind = c == 'n' ? vornXMLDoc::TOK_NULL : vornXMLDoc::TOK_BOOL;
        t.length = length;
        return p + length;
    }
    t.kind = vornXMLDoc::TOK_NONE;
    return p;
}

}  // namespace json_scan

// ---- the public tokenizer ---------------------------------------------------------

int vornXMLDoc::getJSONToken() {
    ScanToken t;
    position = json_scan::lenient(position, sourceEnd, t);
    assignView(token, t.text, t.length);
    return tokenKind = t.kind;
}

// Skips the rest of an object or array whose opening bracket was just read (the
// value of an "@" or "#text" member, which only a scalar gives meaning to).
void vornXMLDoc::skipJSONValue() {
    long open = 1;
    while (open > 0) {
        ScanToken t;
        const char* p = json_scan::lenient(position, sourceEnd, t);
        if (t.kind == TOK_NONE) return;  // left for the parser to report
        position = p;
        if (t.kind == TOK_END) return;
        if (t.kind == TOK_OPEN_OBJECT || t.kind == TOK_OPEN_ARRAY) ++open;
        if (t.kind == TOK_CLOSE_OBJECT || t.kind == TOK_CLOSE_ARRAY) --open;
    }
}

// Strict reading of an object or array (its opening bracket, `kind`, just read)
// that no node keeps: it is checked by parsing it into a node of its own that
// is linked nowhere.
int vornXMLDoc::parseIgnoredJSONValue(int kind, int valueDepth) {
    vornXMLNode* scratch = createNode(anonName());
    if (!scratch) {
        setError(NO_MEMORY, "Malloc failed", true);
        return errorCode;
    }
    if (kind == TOK_OPEN_ARRAY) scratch->isArray = true;
    return parseJSONAt<true>(scratch, 1, kind == TOK_OPEN_ARRAY ? kInArray : kInObject, valueDepth + 1);
}

// ---- the tree builder -------------------------------------------------------------

namespace {
inline void storeScalar(vornXMLNode* member, const ScanToken& t) {
    assignView(member->text, t.text, t.length);
    member->isJSONValue = true;
    member->tokenType = t.kind;
}
}  // namespace

int vornXMLDoc::parseJSON(vornXMLNode* node) {
    return parseJSONAt<false>(node, 1, kInObject, 1);
}

// `level` counts the calls (bounded by kMaxDepth in the lenient reader);
// `context` and `valueDepth` (the JSON nesting of the values read here, bounded
// by vornJSONCheck::kMaxDepth) serve the strict reader only.
template <bool Strict>
int vornXMLDoc::parseJSONAt(vornXMLNode* node, int level, int context, int valueDepth, vornXMLNode* resume) {
    // The read position lives in `p` while this level reads; `position` is
    // brought up to date before anything else reads it and on every return.
    const char* p = position;
    // Each of these takes the read position and leaves it in `position`.
    auto fail = [this](const char* at, const char* description) {
        position = at;
        setError(PARSE_JSON_MALFORMED, description, true);
        return errorCode;
    };
    auto outOfMemory = [this](const char* at) {
        position = at;
        setError(NO_MEMORY, "Malloc failed", true);
        return errorCode;
    };
    auto nestedTooDeep = [this](const char* at) {
        position = at;
        setErrorText(PARSE_NESTING_TOO_DEEP,
                     "JSON nested deeper than " + std::to_string(vornJSONCheck::kMaxDepth) + " levels", true);
        return errorCode;
    };
    auto done = [this](const char* at) {
        position = at;
        return 0;
    };
    if (level > kMaxDepth) {
        setErrorText(PARSE_NESTING_TOO_DEEP,
                     "JSON nested deeper than " + std::to_string(kMaxDepth) + " levels", true);
        return errorCode;
    }
    // The strict grammar: the set of token kinds (bits) allowed next.
    const unsigned afterValue = context == kInObject  ? kindBit(TOK_COMMA) | kindBit(TOK_CLOSE_OBJECT)
                                : context == kInArray ? kindBit(TOK_COMMA) | kindBit(TOK_CLOSE_ARRAY)
                                                      : kindBit(TOK_END);
    const unsigned afterComma = context == kInObject ? kindBit(TOK_KEY) : kValueKinds;
    unsigned allowed = context == kInObject  ? kindBit(TOK_KEY) | kindBit(TOK_CLOSE_OBJECT)
                       : context == kInArray ? kValueKinds | kindBit(TOK_CLOSE_ARRAY)
                                             : kValueKinds;
    vornXMLNode* pending = nullptr;  // the member the next value belongs to
    ScanToken t;
    if (resume) {
        // An array whose first elements readArray below already read: `node` is
        // the array's parent, `resume` its last element.
        pending = resume;
        allowed = afterValue;
    }
    for (;;) {
        if constexpr (Strict) {
            p = json_scan::strict(p, sourceEnd, source, allowed & kindBit(TOK_KEY), t);
            const int kind = t.kind;
            if (!(allowed & kindBit(kind))) {
                if (allowed == kindBit(TOK_END)) return fail(p, "Text after the JSON value");
                return fail(p, kind == TOK_END ? "JSON text ends early" : "JSON Malformed");
            }
            if (kind == TOK_END) return done(p);  // after the whole text's one value
            if (kind == TOK_KEY) {
                allowed = kValueKinds;
            } else if (kind == TOK_COMMA) {
                allowed = afterComma;
            } else if (kind != TOK_CLOSE_OBJECT && kind != TOK_CLOSE_ARRAY) {  // closers return below
                if (valueDepth > vornJSONCheck::kMaxDepth) return nestedTooDeep(p);
                allowed = afterValue;
            }
        } else {
            p = json_scan::lenient(p, sourceEnd, t, true);
        }
        switch (t.kind) {
            case TOK_NONE:
                return fail(p, "JSON Malformed");
            case TOK_KEY:
                if ((t.length > 0 && t.text[0] == '@') ||
                    (t.length == 5 && std::memcmp(t.text, "#text", 5) == 0)) {
                    const bool isText = t.text[0] != '@';
                    vornQuickString key;
                    assignView(key, t.text + 1, t.length - 1);
                    attributeValue = key;
                    const char* before = p;
                    ScanToken v;
                    if constexpr (Strict)
                        p = json_scan::strict(p, sourceEnd, source, false, v);
                    else
                        p = json_scan::lenient(p, sourceEnd, v);
                    if constexpr (Strict) {
                        if (!isValueStart(v.kind))
                            return fail(p, v.kind == TOK_END ? "JSON text ends early" : "JSON Malformed");
                        if (valueDepth > vornJSONCheck::kMaxDepth) return nestedTooDeep(p);
                        allowed = afterValue;
                    }
                    vornQuickString value;
                    value = "";
                    if (isScalar(v.kind)) {
                        assignView(value, v.text, v.length);
                    } else if (Strict) {
                        position = p;
                        if (int result = parseIgnoredJSONValue(v.kind, valueDepth)) return result;
                        p = position;
                    } else if (v.kind == TOK_OPEN_OBJECT || v.kind == TOK_OPEN_ARRAY) {
                        position = p;
                        skipJSONValue();
                        p = position;
                    } else {
                        p = before;  // no value: the token is read again as itself
                        v.kind = TOK_NONE;
                    }
                    if (isText) {
                        // JSON allows a repeated name: the strict reader keeps the last.
                        if (node->text.getLength() > 0 && !Strict)
                            return fail(p, "Element already has a value");
                        if (isScalar(v.kind)) {
                            node->text = value;
                            node->isJSONValue = true;
                            node->tokenType = v.kind;
                        }
                    } else {
                        bool stored = true;
                        position = p;  // for the error location
                        if (!addAttribute(node, key, value, PARSE_JSON_MALFORMED, &stored)) return errorCode;
                        if (stored && key.compare("name") == 0) node->alias = value;
                    }
                } else {
                    pending = addChild(node, t.text, t.length);
                    if (!pending) return outOfMemory(p);
                }
                break;
            case TOK_STRING:
            case TOK_ESCAPED_STRING:
            case TOK_NULL:
            case TOK_BOOL:
            case TOK_INTEGER:
            case TOK_NUMBER:
                if (pending && pending->isArray && pending->modified) {
                    // The next element of an array run: a new sibling of the same name.
                    vornXMLNode* element = addChild(node, pending->name);
                    if (!element) return outOfMemory(p);
                    element->isArray = true;
                    pending = element;
                }
                if (pending) {
                    if (pending->modified) return fail(p, "Element already has a value");
                    storeScalar(pending, t);
                    markModified(pending);
                } else if (node->isArray && !node->children.element()) {
                    // The first element of an array goes into the run's first node.
                    storeScalar(node, t);
                    markModified(node);
                    pending = node;
                    if (node->parent) node = node->parent;
                } else if (Strict && context == kInDocument) {
                    storeScalar(node, t);  // a scalar as the whole text: the root's value
                    markModified(node);
                } else if (Strict && node->isArray) {
                    // A scalar after objects in an array: a further element of the run.
                    vornXMLNode* element =
                        node->parent ? addChild(node->parent, node->name) : createNode(node->name);
                    if (!element) return outOfMemory(p);
                    element->isArray = true;
                    storeScalar(element, t);
                    markModified(element);
                    pending = element;
                    if (node->parent) node = node->parent;
                } else {
                    return fail(p, "Value not named");
                }
                break;
            case TOK_OPEN_OBJECT: {
                int result;
                if (pending) {
                    pending->isJSONValue = true;
                    pending->tokenType = vornXMLNode::kTokenObject;
                    position = p;
                    result = parseJSONAt<Strict>(pending, level + 1, kInObject, valueDepth + 1);
                    p = position;
                } else if (node->isArray && node->children.element()) {
                    // A further object of an array run: a new sibling of the run.
                    vornXMLNode* element =
                        node->parent ? addChild(node->parent, node->name) : createNode(node->name);
                    if (!element) return outOfMemory(p);
                    element->isArray = true;
                    position = p;
                    result = parseJSONAt<Strict>(element, level + 1, kInObject, valueDepth + 1);
                    p = position;
                    pending = nullptr;
                } else {
                    position = p;
                    result = parseJSONAt<Strict>(node, level + 1, kInObject, valueDepth + 1);
                    p = position;
                }
                if (result) return result;
                break;
            }
            case TOK_OPEN_ARRAY: {
                // Only an "anon" that is itself an array element continues a run of
                // inner arrays; a member that happens to be named "anon" is a member.
                const bool innerRun = pending && pending->isArray && pending->name.equals("anon");
                vornXMLNode* array;  // the new array's node
                if (pending && !innerRun) {
                    pending->isArray = true;
                    array = pending;
                } else if (pending) {
                    // A further inner array: a new run node holding a new "anon".
                    vornXMLNode* run =
                        node->parent ? addChild(node->parent, node->name) : createNode(node->name);
                    vornXMLNode* inner = run ? addChild(run, anonName()) : nullptr;
                    if (!inner) return outOfMemory(p);
                    run->isArray = true;
                    inner->isArray = true;
                    array = inner;
                    node = run;
                } else {
                    vornXMLNode* inner = addChild(node, anonName());
                    if (!inner) return outOfMemory(p);
                    inner->isArray = true;
                    pending = inner;
                    array = inner;
                }
                // Most arrays of a stream line hold scalars only ([price, size]).
                // The strict reader reads their elements here, without a call per
                // array, in a tight loop that builds exactly the nodes the general
                // loop builds: the first element goes into `array`, each further one
                // into a new sibling of the same name. At anything else (an object or
                // array element, a malformed token, the end of the text) the general
                // loop takes the array over where this loop left it.
                vornXMLNode* resumeAt = nullptr;  // the last element read here
                if constexpr (Strict) {
                    const char* q = json_scan::skipSpace(p);
                    if (json_scan::startsScalar(*q) && level < kMaxDepth &&
                        valueDepth < vornJSONCheck::kMaxDepth && array->parent &&
                        !array->children.element()) {
                        const char* after = json_scan::strictAt(q, sourceEnd, source, t);
                        if (isScalar(t.kind)) {
                            storeScalar(array, t);
                            markModified(array);
                            resumeAt = array;
                            vornXMLNode* const run = array->parent;
                            for (;;) {
                                q = json_scan::skipSpace(after);
                                if (*q == ']' && q < sourceEnd) break;
                                if (*q != ',' || q >= sourceEnd) break;
                                const char* element = json_scan::skipSpace(q + 1);
                                if (!json_scan::startsScalar(*element)) break;
                                const char* next = json_scan::strictAt(element, sourceEnd, source, t);
                                if (!isScalar(t.kind)) break;
                                vornXMLNode* sibling = addChild(run, resumeAt->name);
                                if (!sibling) return outOfMemory(next);
                                sibling->isArray = true;
                                storeScalar(sibling, t);
                                // markModified(sibling): its parent, the run, is marked already.
                                sibling->modified = true;
                                resumeAt = sibling;
                                after = next;
                            }
                            if (*q == ']') {
                                p = q + 1;  // the whole array was read
                                break;
                            }
                            p = after;
                        }
                    }
                }
                position = p;
                const int result = resumeAt ? parseJSONAt<Strict>(resumeAt->parent, level + 1, kInArray,
                                                                  valueDepth + 1, resumeAt)
                                            : parseJSONAt<Strict>(array, level + 1, kInArray, valueDepth + 1);
                p = position;
                if (result) return result;
                break;
            }
            case TOK_CLOSE_OBJECT:
            case TOK_CLOSE_ARRAY:
            case TOK_END:
                return done(p);
            default:  // commas
                break;
        }
        // (at the end of the text the next token is TOK_END, which ends the level)
    }
}

// ---- entry points -------------------------------------------------------------------

bool vornXMLDoc::parseJSONFromCString(const char* text, long length) {
    clear();
    errorLine = errorColumn = errorOffset = 0;
    if (length < 0) {
        setError(SOURCE_INVALID, "Source length must be positive", false);
        return false;
    }
    if (!text || (length == 0 && text[0] == 0)) return false;
    if (!prepareSource(text, length, length > 0 || copySource)) return false;
    skipSpace();
    if (position >= sourceEnd || (*position != '{' && *position != '[')) {
        setError(PARSE_JSON_MALFORMED, "JSON malformed", false);
        return false;
    }
    if (*position == '{') ++position;  // the root receives the object's members
    root = createNode("root", false);
    if (!root) {
        setError(NO_MEMORY, "Malloc failed", false);
        return false;
    }
    root->kind = vornXMLNode::kRoot;
    errorCode = 0;
    errorText.clear();
    if (parseJSON(root) != 0) {
        if (vornLog::enabled(vornLog::Level::kDebug)) vornLog::line(vornLog::Level::kDebug, getErrorDescVerbose());
        return false;
    }
    return true;
}

bool vornXMLDoc::parseStrictJSON(const char* text, size_t length) {
    clear();
    errorLine = errorColumn = errorOffset = 0;
    if (!text && length > 0) {
        setError(SOURCE_INVALID, "Source is null", false);
        return false;
    }
    if (length >= static_cast<size_t>(LONG_MAX)) {
        setError(SOURCE_INVALID, "Source is too long", false);
        return false;
    }
    if (length == 0) {
        setError(PARSE_JSON_MALFORMED, "JSON text ends early", false);
        return false;
    }
    if (!prepareSource(text, static_cast<long>(length), true)) return false;
    root = createNode("root", false);
    if (!root) {
        setError(NO_MEMORY, "Malloc failed", false);
        return false;
    }
    root->kind = vornXMLNode::kRoot;
    strict = true;
    // A zero byte is never part of a JSON text; the reader stops at the first one.
    const bool whole = sourceEnd == source + length;
    skipSpace();
    int result;
    if (position < sourceEnd && *position == '{') {
        ++position;  // the root receives the object's members
        result = parseJSONAt<true>(root, 1, kInObject, 1);
        if (result == 0) {
            skipSpace();
            if (position < sourceEnd) {
                setError(PARSE_JSON_MALFORMED, "Text after the JSON value", true);
                result = errorCode;
            }
        }
    } else {
        result = parseJSONAt<true>(root, 1, kInDocument, 0);
    }
    strict = false;
    if (result == 0 && !whole) {
        position = sourceEnd;
        setError(PARSE_JSON_MALFORMED, "Text after the JSON value", true);
        result = errorCode;
    }
    return result == 0;
}
