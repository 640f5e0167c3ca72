// The XML reader of vornXMLDoc: a small tokenizer (getNextSequence) and the tree
// builder (parseDoc). Every read is bounded by sourceEnd.
#include <cstring>

#include "foundation/vornXMLDoc.h"

namespace {
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool startsWith(const char* p, const char* end, const char* literal) {
    size_t n = std::strlen(literal);
    return static_cast<size_t>(end - p) >= n && std::memcmp(p, literal, n) == 0;
}

// First occurrence of `literal` in [from, end), or null.
const char* search(const char* from, const char* end, const char* literal) {
    size_t n = std::strlen(literal);
    while (from < end && static_cast<size_t>(end - from) >= n) {
        const char* hit =
            static_cast<const char*>(std::memchr(from, literal[0], static_cast<size_t>(end - from)));
        if (!hit || static_cast<size_t>(end - hit) < n) return nullptr;
        if (std::memcmp(hit, literal, n) == 0) return hit;
        from = hit + 1;
    }
    return nullptr;
}

std::string shortName(const vornQuickString& name) {
    // Tag names in error texts are cut short: they come from the source.
    std::string text = name.AsString();
    if (text.size() > 64) text.resize(64);
    return text;
}
}  // namespace

bool vornXMLDoc::skipSpace() {
    while (position < sourceEnd && isSpace(*position)) ++position;
    return position < sourceEnd;
}

// Length of the tag name at `from` (ending at white space, "/", ">" or the end),
// or -1 when it is empty or holds a quote, apostrophe, "<" or "=".
int vornXMLDoc::readTagName(const char* from, vornQuickString& out) const {
    const char* p = from;
    while (p < sourceEnd && !isSpace(*p) && *p != '/' && *p != '>') {
        if (*p == '"' || *p == '\'' || *p == '<' || *p == '=') return -1;
        ++p;
    }
    // An empty name, as in "< a>" or "<>", gives -1 without touching `out`.
    if (p == from) return -1;
    out.assignCString(from, static_cast<int>(p - from));
    return static_cast<int>(p - from);
}

// True when "&" has a ";" within the next ten bytes, as in "&amp;" where it is at offset 4; with
// no `end` the scan stops at a zero byte instead.
bool vornXMLDoc::isXMLEscape(const char* p, const char* end) {
    if (!p || *p != '&') return false;
    for (const char* q = p + 1; q <= p + 10 && (end ? q < end : *q != 0); ++q)
        if (*q == ';') return true;
    return false;
}

// Returns how many bytes the attribute scan advances: 1 for an ordinary byte or an "&" with no ";"
// within ten bytes, the whole reference for a good one ("&amp;" gives 5), and -1 when a space,
// quote, "&", "<" or NUL sits inside (as in "&a b;").
int vornXMLDoc::skipAttrChar(const char* p, const char* end) {
    if (*p != '&') return 1;
    const char* semi = nullptr;
    for (const char* q = p + 1; q <= p + 10 && q < end; ++q) {
        if (*q == ';') {
            semi = q;
            break;
        }
    }
    if (!semi) return 1;
    for (const char* q = p + 1; q < semi; ++q) {
        char c = *q;
        if (c == 0 || c == ' ' || c == '"' || c == '&' || c == '\'' || c == '<')
            return q == p + 1 ? 1 : -1;  // right after the "&" it is a plain "&"
    }
    return static_cast<int>(semi + 1 - p);
}

// Returns the bytes used through the closing quote, 0 when there is no name and -1 when the text
// is malformed. For `id="7" />` the name is "id", the value "7" and the result 6. `forLookup`
// applies the rules of a path predicate such as `@id='7']`, where only "]" may follow the closing
// quote.
int vornXMLDoc::getAttributeFromCString(vornQuickString& name, vornQuickString& value, const char* text,
                                        bool forLookup, const char* end) {
    if (!text) return 0;
    // Without an explicit end the text must be zero-terminated.
    if (!end) end = text + std::strlen(text);
    const char* p = text;
    while (p < end && *p != '=' && !isSpace(*p) && *p != '/' && *p != '>') {
        if (*p == '"' || *p == '\'' || *p == '<') return -1;
        ++p;
    }
    if (p == text) return 0;
    name.assignCString(text, static_cast<int>(p - text));
    while (p < end && isSpace(*p)) ++p;
    // White space may come between the name and "=", but not between "=" and the opening quote.
    if (p >= end || *p != '=') return -1;
    ++p;
    if (p >= end || (*p != '"' && *p != '\'')) return -1;
    const char quote = *p++;
    const char* valueStart = p;
    // A quote that does not close the value stays in it, so `a="x"y" b="1"` gives the value `x"y`.
    auto ends = [&](const char* q) {  // does the quote at q close the value?
        const char* after = q + 1;
        if (after >= end) return false;
        char c = *after;
        if (c == ']') return true;
        if (c == '/' || c == '>') return !forLookup;
        if (!isSpace(c)) return false;
        if (forLookup) return false;
        // After white space, the value is closed when "/", ">", "]" or "=" comes
        // before the next matching quote (the next attribute or the tag's end).
        for (const char* r = after; r < end; ++r) {
            if (*r == quote) return false;
            if (*r == '/' || *r == '>' || *r == ']' || *r == '=') return true;
        }
        return false;
    };
    // An empty value such as `a=""` is accepted only when a separator, "/", ">" or "]" follows,
    // because the general loop would treat the second quote as text.
    if (p < end && *p == quote && p + 1 < end &&
        (isSpace(p[1]) || p[1] == '/' || p[1] == '>' || p[1] == ']')) {
        if (forLookup && p[1] != ']') return -1;
        value = "";
        return static_cast<int>(p + 1 - text);
    }
    while (true) {
        // Values may not hold "<" and must end before the text does.
        if (p >= end || *p == '<') return -1;
        if (*p == quote) {
            if (ends(p)) break;
            if (forLookup && p + 1 < end && (isSpace(p[1]) || p[1] == '/' || p[1] == '>')) return -1;
            ++p;
            continue;
        }
        int step = skipAttrChar(p, end);
        if (step < 0) return -1;
        p += step;
    }
    // The value is kept raw; references are decoded only when it is read.
    value.assignCString(valueStart, static_cast<int>(p - valueStart));
    return static_cast<int>(p + 1 - text);
}

// Reads an element value at `position` into `token`: 0 when well formed, 1 when
// malformed, 2 when a CDATA section is not closed.
int vornXMLDoc::readValue() {
    // Reset here so that the flag describes only this value.
    hasReferences = false;
    const char* start = position;
    const char* p = position;
    while (p < sourceEnd) {
        char c = *p;
        if (c == '<') {
            // Any "<" that does not open CDATA ends the value, since it starts the next tag.
            if (!startsWith(p, sourceEnd, "<![CDATA[")) break;
            const char* close = search(p + 9, sourceEnd, "]]>");
            if (!close) {
                // For an unclosed CDATA section, `position` is left on its "<".
                position = p;
                return 2;
            }
            hasReferences = true;
            p = close + 3;
            continue;
        }
        // A bare ">" inside element text is treated as malformed.
        if (c == '>') {
            position = p;
            return 1;
        }
        if (c == '&') {
            // A reference: a ";" within ten characters, with no NUL, quote, "&",
            // apostrophe or "<" before it. Without such a ";" the "&" is plain text.
            const char* semi = nullptr;
            for (const char* q = p + 1; q <= p + 10 && q < sourceEnd; ++q) {
                if (*q == ';') {
                    semi = q;
                    break;
                }
            }
            if (semi) {
                for (const char* q = p + 1; q < semi; ++q) {
                    // On failure, `position` points at the offending byte.
                    if (*q == 0 || *q == '"' || *q == '&' || *q == '\'' || *q == '<') {
                        position = q;
                        return 1;
                    }
                }
                hasReferences = true;
                p = semi + 1;
                continue;
            }
        }
        ++p;
    }
    // A value that runs to the end of the text, with no tag after it, is malformed.
    if (p >= sourceEnd) {
        position = p;
        return 1;
    }
    // The token spans the raw bytes, including CDATA markers and references; `hasReferences` tells
    // callers that they must be decoded.
    token.assignCString(start, static_cast<int>(p - start));
    position = p;
    return 0;
}

bool vornXMLDoc::getValue() {
    // Both failure codes, 1 and 2, map to false here.
    return readValue() == 0;
}

// Only state 2, inside an open tag, reads attributes; states 0, 3 and 7 all expect markup. Each
// call returns one sequence and leaves `position` just after it.
int vornXMLDoc::getNextSequence() {
    for (;;) {
        // Returns SEQ_END when only white space remains.
        if (!skipSpace()) return SEQ_END;
        const char* p = position;
        if (state == 0 || state == 3 || state == 7) {
            if (p[0] == '<' && p + 1 < sourceEnd && p[1] == '/') {
                // The state becomes 3 before the name is checked, and stays so even when the error
                // below is returned.
                state = 3;
                int n = readTagName(p + 2, token);
                if (n > 0) {
                    const char* q = p + 2 + n;
                    while (q < sourceEnd && isSpace(*q)) ++q;
                    // Trailing white space is allowed before ">", as in "</a >".
                    if (q < sourceEnd && *q == '>') {
                        position = q + 1;
                        return SEQ_CLOSE_TAG;
                    }
                }
                setError(PARSE_CLOSE_TAG_MALFORMED, "Close tag name is missing", true);
                return SEQ_ERROR;
            }
            if (*p != '<') {
                setError(PARSE_OPEN_TAG_EXPECTED, "Open Tag Expected", true);
                return SEQ_ERROR;
            }
            if (startsWith(p, sourceEnd, "<!--")) {
                const char* close = search(p + 4, sourceEnd, "-->");
                if (!close) {
                    setError(PARSE_COMMENT_ERROR, "Comment closing sequence is missing", true);
                    return SEQ_ERROR;
                }
                // The token holds the comment body without "<!--" and "-->".
                token.assignCString(p + 4, static_cast<int>(close - p - 4));
                position = close + 3;
                return SEQ_COMMENT;
            }
            if (startsWith(p, sourceEnd, "<!DOCTYPE")) {
                const char* gt =
                    static_cast<const char*>(std::memchr(p, '>', static_cast<size_t>(sourceEnd - p)));
                const char* bracket =
                    static_cast<const char*>(std::memchr(p, '[', static_cast<size_t>(sourceEnd - p)));
                const char* close = nullptr;
                // When "[" comes before the first ">", the declaration has an internal subset
                // whose entries contain ">", so it ends at "]>". For `<!DOCTYPE x [<!ENTITY e
                // "v">]>`, the first ">" lies inside the brackets.
                if (bracket && (!gt || bracket < gt)) {
                    const char* end = search(bracket, sourceEnd, "]>");
                    if (end) close = end + 2;
                } else if (gt) {
                    close = gt + 1;
                }
                if (!close) {
                    setError(PARSE_DOCTYPE_MALFORMED, "DOCTYPE closing sequence is missing", true);
                    return SEQ_ERROR;
                }
                position = close;
                return SEQ_DOCTYPE;
            }
            tagStart = p;
            state = 2;
            int n = readTagName(p + 1, token);
            if (n <= 0) {
                setError(PARSE_OPEN_TAG_EXPECTED, "Open tag name is invalid", true);
                return SEQ_ERROR;
            }
            // The position is left just after the name, so the next call reads attributes in state
            // 2.
            position = p + 1 + n;
            return SEQ_OPEN_TAG;
        }
        if (state == 2) {
            // "/>" closes the element without a close tag; parseDoc pops it the same way.
            if (p[0] == '/' && p + 1 < sourceEnd && p[1] == '>') {
                state = 3;
                position = p + 2;
                return SEQ_EMPTY_END;
            }
            if (p[0] == '>') {
                state = 7;
                position = p + 1;
                // If only white space follows ">", the loop runs again and step 1 returns SEQ_END.
                if (!skipSpace()) continue;  // the end of the text: step 1 reports it
                // A child tag, comment or close tag follows, so the loop runs again in state 7 to
                // read it.
                if (*position == '<' && !startsWith(position, sourceEnd, "<![CDATA[")) continue;
                // Leading white space was skipped above, so the value starts at its first
                // non-space byte.
                int result = readValue();
                if (result == 2) {
                    setError(PARSE_VALUE_EXPECTED, "CDATA closing sequence not found", true);
                    return SEQ_ERROR;
                }
                if (result != 0) {
                    setError(PARSE_VALUE_EXPECTED, "Element value not formed properly", true);
                    return SEQ_ERROR;
                }
                return hasReferences ? SEQ_VALUE_REFS : SEQ_VALUE;
            }
            if (*p == '"' || *p == '\'' || *p == '/' || *p == '<') {
                setError(PARSE_OPEN_TAG_EXPECTED, "Open Tag contains invalid character", true);
                return SEQ_ERROR;
            }
            // The attribute name goes into `token` and its raw value into `attributeValue`.
            int used = getAttributeFromCString(token, attributeValue, p, false, sourceEnd);
            if (used <= 0) {  // 0 (no name) would not advance: malformed as well
                setError(PARSE_ATTRIBUTE_EXPECTED, "Unable to parse attribute", true);
                return SEQ_ERROR;
            }
            position = p + used;
            return SEQ_ATTRIBUTE;
        }
        return state;
    }
}

namespace {
// The schema type named by an "xsi:type" attribute value (see parseDoc).
void setSchemaType(vornXMLNode* node, const vornQuickString& value) {
    // Only the part after the first ":" is kept: "xsd:int" gives "int" and "tns:ColorEnum" gives
    // "ColorEnum".
    const char* data = value.getData();
    int length = value.getLength();
    const char* colon =
        length > 0 ? static_cast<const char*>(std::memchr(data, ':', static_cast<size_t>(length))) : nullptr;
    const char* typeName = colon ? colon + 1 : data;
    int typeLength = colon ? length - static_cast<int>(colon + 1 - data) : length;
    bool xsd = value.compare("xsd:", 4, true) == 0;
    bool isEnum = typeLength >= 4 && std::memcmp(typeName + typeLength - 4, "Enum", 4) == 0;
    // A name of at most three bytes is kept too, so "ns:Foo" gives "Foo", while "ns:Address" gives
    // "=Address".
    if (xsd || isEnum || typeLength <= 3) {
        node->type.assignCString(typeName, typeLength);
        // A value ending in ":" leaves no name, so the type is cleared.
        if (typeLength == 0) node->type.clear();
        return;
    }
    // A type none of the typed getters accepts.
    std::string marked = "=" + std::string(typeName, static_cast<size_t>(typeLength));
    // `marked` is a local string, so the type needs its own copy of it rather than a view.
    node->type.strdup(marked.data(), static_cast<int>(marked.size()));
}
}  // namespace

// `node` is null for a whole document, or an existing node whose children the text supplies.
// Returns 0 on success, otherwise the error code that was set.
int vornXMLDoc::parseDoc(vornXMLNode* node) {
    state = 0;
    errorCode = 0;
    errorText.clear();
    vornXMLNode* current = node;
    depth = 0;
    // Depth counts `node` and its ancestors, so kMaxDepth bounds the absolute depth in the tree,
    // not the depth within this text.
    for (vornXMLNode* n = node; n; n = n->parent) ++depth;
    // With no text left, there is nothing to parse and the result is success.
    if (!position || position >= sourceEnd) return 0;
    for (;;) {
        int sequence = getNextSequence();
        switch (sequence) {
            case SEQ_COMMENT:
            case SEQ_DOCTYPE:
                break;
            case SEQ_OPEN_TAG: {
                if (depth >= kMaxDepth) {
                    setErrorText(PARSE_NESTING_TOO_DEEP,
                                 "Elements nested deeper than " + std::to_string(kMaxDepth) + " levels",
                                 true);
                    return errorCode;
                }
                // With no current element, the node is top-level and gets no parent.
                vornXMLNode* element = current ? addChild(current, token) : createNode(token);
                if (!element) {
                    setError(NO_MEMORY, "Malloc failed", true);
                    return errorCode;
                }
                markModified(element);
                if (!current) {
                    root = element;  // a later top-level element replaces the first as root
                    element->kind = vornXMLNode::kRoot;
                }
                current = element;
                ++depth;
                break;
            }
            case SEQ_EMPTY_END:
            case SEQ_CLOSE_TAG:
                if (!current) {
                    setErrorText(PARSE_UNEXPECTED_CLOSE_TAG,
                                 "Unexpected close tag for element '" + shortName(token) +
                                     "' without corresponding open tag node",
                                 true);
                    return errorCode;
                }
                // An empty end carries no name, so only real close tags are compared with the open
                // element.
                if (sequence == SEQ_CLOSE_TAG && token.compare(current->name) != 0) {
                    setErrorText(PARSE_UNEXPECTED_CLOSE_TAG,
                                 "Unexpected close tag for element '" + shortName(token) + "' within node '" +
                                     shortName(current->name) + "'",
                                 true);
                    return errorCode;
                }
                // Closing the top element makes `current` null again, so a later element is
                // created at top level.
                current = current->parent;
                --depth;
                break;
            case SEQ_END:
                return 0;
            case SEQ_ATTRIBUTE:
                if (!current) {
                    setError(PARSE_OPEN_TAG_EXPECTED, "Attribute found where Open Tag was expected", true);
                    return errorCode;
                }
                if (!addAttribute(current, token, attributeValue, PARSE_ATTRIBUTE_EXPECTED)) return errorCode;
                // An attribute called "name" also becomes the node's alias.
                if (token.compare("name") == 0) current->alias = attributeValue;
                if (token.compare("xsi:type", 8, true) == 0) setSchemaType(current, attributeValue);
                break;
            case SEQ_VALUE:
            case SEQ_VALUE_REFS:
                if (!current) {
                    setError(PARSE_OPEN_TAG_EXPECTED,
                             sequence == SEQ_VALUE ? "Open Tag not found"
                                                   : "CDATA found where Open Tag was expected",
                             true);
                    return errorCode;
                }
                // The raw token is stored; the node's getters decode it on demand.
                current->text = token;
                markModified(current);
                break;
            default:
                // SEQ_ERROR has already set an error code; the fallback covers any other value.
                return errorCode ? errorCode : PARSE_OPEN_TAG_EXPECTED;
        }
        // Parsing stops as soon as the text is consumed.
        if (position >= sourceEnd) return 0;
    }
}

bool vornXMLDoc::parseXMLFromCString(const void* textIn, long length) {
    // Earlier content and errors are cleared before anything is checked.
    clear();
    const char* text = static_cast<const char*>(textIn);
    if (!text) {
        setError(SOURCE_INVALID, "Source is null", false);
        return false;
    }
    if (length < 0) {
        setError(SOURCE_INVALID, "Source length must be positive", false);
        return false;
    }
    // Only a "{" as the very first byte selects JSON; leading white space keeps the XML path.
    if (text[0] == '{') return parseJSONFromCString(text, length);
    if (length == 0 && text[0] == 0) return false;  // an empty text: no error
    if (!prepareSource(text, length, length > 0)) return false;
    if (position >= sourceEnd) return false;
    skipSpace();
    // Only one comment before the declaration is skipped here; later comments come through
    // getNextSequence.
    if (startsWith(position, sourceEnd, "<!--")) {
        const char* close = search(position + 4, sourceEnd, "-->");
        if (!close) {
            setError(PARSE_COMMENT_ERROR, "Comment closing sequence is missing", true);
            return false;
        }
        position = close + 3;
        skipSpace();
    }
    if (position >= sourceEnd || *position != '<') {
        setError(PARSE_OPEN_TAG_EXPECTED, "Open Tag not found", true);
        return false;
    }
    // A "<?...?>" declaration is skipped without looking at its content.
    if (position + 1 < sourceEnd && position[1] == '?') {
        const char* close = search(position + 2, sourceEnd, "?>");
        if (!close) {
            setError(PARSE_OPEN_TAG_EXPECTED, "Open Tag not found", true);
            return false;
        }
        position = close + 2;
    }
    return parseDoc(nullptr) == 0;
}
