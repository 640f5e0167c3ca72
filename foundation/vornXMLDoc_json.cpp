// The JSON reader of vornXMLDoc: a lenient tokenizer (getJSONToken) and the tree
// builder (parseJSON) that lays JSON out as the tree readers expect: members as
// children named by their keys, arrays as runs of same-named siblings, inner
// arrays as "anon" nodes, "@" keys as attributes and "#text" as the node's value.
// Every read is bounded by sourceEnd; nesting is bounded by kMaxDepth.
#include <cstdio>
#include <cstring>

#include "foundation/vornXMLDoc.h"

namespace {
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A view of `n` bytes at `p`; the empty text for n == 0 (assignCString would
// measure up to a zero byte instead).
void assignView(vornQuickString& view, const char* p, long n) {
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

bool isScalar(int kind) {
    return kind >= vornXMLDoc::TOK_STRING && kind <= vornXMLDoc::TOK_NUMBER;
}
}  // namespace

int vornXMLDoc::getJSONToken() {
    const char* p = position;
    const char* end = sourceEnd;
    while (p < end && isSpace(*p)) ++p;
    if (p >= end) {
        position = end;
        token = "";
        return tokenKind = TOK_END;
    }
    int kind = TOK_NONE;
    switch (*p) {
        case '{':
            kind = TOK_OPEN_OBJECT;
            break;
        case '}':
            kind = TOK_CLOSE_OBJECT;
            break;
        case '[':
            kind = TOK_OPEN_ARRAY;
            break;
        case ']':
            kind = TOK_CLOSE_ARRAY;
            break;
        case ',':
            kind = TOK_COMMA;
            break;
        default:
            break;
    }
    if (kind != TOK_NONE) {
        assignView(token, p, 1);
        position = p + 1;
        return tokenKind = kind;
    }
    if (*p == '"') {
        const char* start = p + 1;
        const char* q = start;
        kind = TOK_STRING;
        while (q < end) {
            char c = *q;
            if (c == '"') break;
            if (c == '\\') {
                kind = TOK_ESCAPED_STRING;
                q += (end - q >= 2) ? 2 : 1;  // the escaped byte never ends the string
                continue;
            }
            ++q;
        }
        if (q >= end) {  // no closing quote: the string ends the text
            token = "";
            position = end;
            return tokenKind = kind;
        }
        assignView(token, start, q - start);
        position = q + 1;
        if (position < end && *position == ':') {
            kind = TOK_KEY;
            ++position;
        }
        return tokenKind = kind;
    }
    long left = end - p;
    if ((left >= 4 && std::memcmp(p, "null", 4) == 0) || (left >= 4 && std::memcmp(p, "true", 4) == 0) ||
        (left >= 5 && std::memcmp(p, "false", 5) == 0)) {
        int length = *p == 'f' ? 5 : 4;
        assignView(token, p, length);
        position = p + length;
        return tokenKind = (*p == 'n' ? TOK_NULL : TOK_BOOL);
    }
    const char* q = p;
    while (q < end) {
        char c = *q;
        if ((c >= '0' && c <= '9') || c == '-') {
            if (kind != TOK_NUMBER) kind = TOK_INTEGER;
        } else if (c == '.' || c == 'e' || c == 'E') {
            kind = TOK_NUMBER;
        } else {
            break;
        }
        ++q;
    }
    assignView(token, p, q - p);
    position = q;
    return tokenKind = kind;
}

// Skips the rest of an object or array whose opening bracket was just read (the
// value of an "@" or "#text" member, which only a scalar gives meaning to).
void vornXMLDoc::skipJSONValue() {
    long open = 1;
    while (open > 0) {
        const char* before = position;
        int kind = getJSONToken();
        if (kind == TOK_END) return;
        if (kind == TOK_NONE) {  // left for the parser to report
            position = before;
            return;
        }
        if (kind == TOK_OPEN_OBJECT || kind == TOK_OPEN_ARRAY) ++open;
        if (kind == TOK_CLOSE_OBJECT || kind == TOK_CLOSE_ARRAY) --open;
    }
}

void vornXMLDoc::storeScalar(vornXMLNode* member, int kind) {
    member->text = token;
    member->isJSONValue = true;
    member->tokenType = kind;
    markModified(member);
}

int vornXMLDoc::parseJSON(vornXMLNode* node) {
    return parseJSONAt(node, 1);
}

int vornXMLDoc::parseJSONAt(vornXMLNode* node, int level) {
    auto fail = [this](const char* description) {
        setError(PARSE_JSON_MALFORMED, description, true);
        return errorCode;
    };
    auto outOfMemory = [this]() {
        setError(NO_MEMORY, "Malloc failed", true);
        return errorCode;
    };
    if (level > kMaxDepth) {
        setErrorText(PARSE_NESTING_TOO_DEEP,
                     "JSON nested deeper than " + std::to_string(kMaxDepth) + " levels", true);
        return errorCode;
    }
    vornXMLNode* pending = nullptr;  // the member the next value belongs to
    for (;;) {
        int kind = getJSONToken();
        switch (kind) {
            case TOK_NONE:
                return fail("JSON Malformed");
            case TOK_KEY:
                if (token[0] == '@' || token.compare("#text") == 0) {
                    bool isText = token[0] != '@';
                    vornQuickString key;
                    assignView(key, token.getData() + 1, token.getLength() - 1);
                    attributeValue = key;
                    const char* before = position;
                    int valueKind = getJSONToken();
                    vornQuickString value;
                    value = "";
                    if (isScalar(valueKind)) {
                        value = token;
                    } else if (valueKind == TOK_OPEN_OBJECT || valueKind == TOK_OPEN_ARRAY) {
                        skipJSONValue();
                    } else {
                        position = before;  // no value: the token is read again as itself
                        valueKind = TOK_NONE;
                    }
                    if (isText) {
                        if (node->text.getLength() > 0) return fail("Element already has a value");
                        if (isScalar(valueKind)) {
                            node->text = value;
                            node->isJSONValue = true;
                            node->tokenType = valueKind;
                        }
                    } else {
                        if (!addAttribute(node, key, value, PARSE_JSON_MALFORMED)) return errorCode;
                        if (key.compare("name") == 0) node->alias = value;
                    }
                } else {
                    pending = addChild(node, token);
                    if (!pending) return outOfMemory();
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
                    if (!element) return outOfMemory();
                    element->isArray = true;
                    pending = element;
                }
                if (pending) {
                    if (pending->modified) return fail("Element already has a value");
                    storeScalar(pending, kind);
                } else if (node->isArray && !node->children.element()) {
                    // The first element of an array goes into the run's first node.
                    storeScalar(node, kind);
                    pending = node;
                    if (node->parent) node = node->parent;
                } else {
                    return fail("Value not named");
                }
                break;
            case TOK_OPEN_OBJECT: {
                int result;
                if (pending) {
                    pending->isJSONValue = true;
                    pending->tokenType = vornXMLNode::kTokenObject;
                    result = parseJSONAt(pending, level + 1);
                } else if (node->isArray && node->children.element()) {
                    // A further object of an array run: a new sibling of the run.
                    vornXMLNode* element =
                        node->parent ? addChild(node->parent, node->name) : createNode(node->name);
                    if (!element) return outOfMemory();
                    element->isArray = true;
                    result = parseJSONAt(element, level + 1);
                    pending = nullptr;
                } else {
                    result = parseJSONAt(node, level + 1);
                }
                if (result) return result;
                break;
            }
            case TOK_OPEN_ARRAY: {
                int result;
                // Only an "anon" that is itself an array element continues a run of
                // inner arrays; a member that happens to be named "anon" is a member.
                bool innerRun = pending && pending->isArray && pending->name.compare(anonName()) == 0;
                if (pending && !innerRun) {
                    pending->isArray = true;
                    result = parseJSONAt(pending, level + 1);
                } else if (pending) {
                    // A further inner array: a new run node holding a new "anon".
                    vornXMLNode* run =
                        node->parent ? addChild(node->parent, node->name) : createNode(node->name);
                    vornXMLNode* inner = run ? addChild(run, anonName()) : nullptr;
                    if (!inner) return outOfMemory();
                    run->isArray = true;
                    inner->isArray = true;
                    result = parseJSONAt(inner, level + 1);
                    node = run;
                } else {
                    vornXMLNode* inner = addChild(node, anonName());
                    if (!inner) return outOfMemory();
                    inner->isArray = true;
                    pending = inner;
                    result = parseJSONAt(inner, level + 1);
                }
                if (result) return result;
                break;
            }
            case TOK_CLOSE_OBJECT:
            case TOK_CLOSE_ARRAY:
            case TOK_END:
                return 0;
            default:  // commas
                break;
        }
        if (position >= sourceEnd) return 0;
    }
}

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
        std::string verbose = getErrorDescVerbose();
        std::fwrite(verbose.data(), 1, verbose.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        return false;
    }
    return true;
}
