// The writers of the document tree: nodes as compact or indented XML, and as
// JSON (runs of same-named siblings as arrays, attributes as members, texts that
// are numbers unquoted).
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/vornText.h"
#include "foundation/vornXMLNode.h"

namespace {
bool isWriterDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isWriterHexDigit(char c) {
    return HexToNibble(c) != 255;
}

// True when the bytes are a JSON number (-?(0|[1-9][0-9]*)(.[0-9]+)?, with an
// exponent only when `exponent`). Texts that vornIsFloat accepts but JSON does
// not ("+5", "1-2", ".5", "5.", "007") are written quoted, so output stays JSON.
bool isJSONNumber(std::string_view t, bool exponent) {
    size_t i = 0, n = t.size();
    if (i < n && t[i] == '-') ++i;
    if (i >= n || !isWriterDigit(t[i])) return false;
    // A leading zero takes no further digits: for "007" the index stops at 1, so the final check
    // fails and the text is written quoted.
    if (t[i] == '0') {
        ++i;
    } else {
        while (i < n && isWriterDigit(t[i])) ++i;
    }
    if (i < n && t[i] == '.') {
        ++i;
        // A dot must be followed by a digit, so "5." is refused here.
        if (i >= n || !isWriterDigit(t[i])) return false;
        while (i < n && isWriterDigit(t[i])) ++i;
    }
    // With `exponent` false, "1e5" stops at the 'e' and fails the final check, so appendJSONText
    // quotes it.
    if (exponent && i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
        if (i >= n || !isWriterDigit(t[i])) return false;
        while (i < n && isWriterDigit(t[i])) ++i;
    }
    // The whole text must be used up; an empty text has already failed at the first digit test.
    return i == n;
}

// Appends `text` as the inside of a JSON string. Escapes that are already valid
// JSON (text read from JSON keeps its escapes) pass unchanged; everything else goes
// through the program's JSON escaper (raw quotes, lone backslashes, control bytes).
void appendJSONStringBody(std::string& out, std::string_view text) {
    // Start of the run of bytes that has not been written yet and still needs the escaper.
    size_t plain = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash as the last byte has no escape after it, so it stays in the plain run for
        // the escaper.
        if (text[i] != '\\' || i + 1 >= text.size()) continue;
        char e = text[i + 1];
        size_t escape = 0;
        // The e != 0 test is needed because strchr also matches the terminating zero byte.
        if (e != 0 && std::strchr("\"\\/bfnrt", e)) {
            escape = 2;
        } else if (e == 'u' && i + 5 < text.size() && isWriterHexDigit(text[i + 2]) && isWriterHexDigit(text[i + 3]) &&
                   isWriterHexDigit(text[i + 4]) && isWriterHexDigit(text[i + 5])) {
            escape = 6;
        }
        if (!escape) continue;
        // The plain run is flushed before the escape is copied unchanged, so the output keeps the
        // original byte order.
        vornJSONEscapeAppend(out, text.substr(plain, i - plain));
        out.append(text.data() + i, escape);
        // For "a\nb" the escape is found at i=1; i becomes 2, the loop moves it to 3, and plain=3
        // leaves "b" as the next run.
        i += escape - 1;
        plain = i + 1;
    }
    vornJSONEscapeAppend(out, text.substr(plain));
}

// Number-shaped text is written bare even when `quote` is set; with `quote` false any text is
// written raw.
void appendJSONText(std::string& out, std::string_view text, bool quote) {
    if (isJSONNumber(text, false)) {
        out.append(text.data(), text.size());
    } else if (!quote) {
        out.append(text.data(), text.size());
    } else {
        out += '"';
        appendJSONStringBody(out, text);
        out += '"';
    }
}

// A null `indent` writes one tab per level.
void appendIndent(std::string& out, const char* indent, int level) {
    for (int i = 0; i < level; ++i) {
        if (indent)
            out += indent;
        else
            out += '\t';
    }
}
}  // namespace

std::string AsJSONValue(const char* text, bool quote) {
    std::string out;
    // A null text is handled as empty, which is not a number, so with `quote` it becomes "".
    appendJSONText(out, text ? std::string_view(text) : std::string_view(), quote);
    return out;
}

std::string vornKeyValuePair::AsXML() const {
    std::string out = key.AsString();
    std::string text = value.AsString();
    out += '=';
    // Double quotes are used unless the value holds one, then single quotes; if the value holds
    // both kinds, it is written in double quotes with each " turned into &quot;.
    if (text.find('"') == std::string::npos) {
        out += '"';
        out += text;
        out += '"';
    } else if (text.find('\'') == std::string::npos) {
        out += '\'';
        out += text;
        out += '\'';
    } else {
        out += '"';
        out += replaceAll(text, "\"", "&quot;");
        out += '"';
    }
    return out;
}

void vornXMLNode::appendXML(std::string& out) const {
    out += '<';
    out += name.view();
    for (vornKeyValuePair* pair = attributes.first(); pair; pair = pair->next) {
        out += ' ';
        out += pair->AsXML();
    }
    // With no text and no children the element closes itself, as in <a x="1"/>.
    if (text.getLength() <= 0 && !children.element()) {
        out += "/>";
        return;
    }
    out += '>';
    out += text.view();
    // The children start in the member cell itself, and the first cell without an element ends the
    // chain.
    for (const vornArray* cell = &children; cell && cell->element(); cell = cell->nextCell())
        static_cast<const vornXMLNode*>(cell->element())->appendXML(out);
    out += "</";
    out += name.view();
    out += '>';
}

std::string vornXMLNode::AsXML() const {
    std::string out;
    appendXML(out);
    return out;
}

void vornXMLNode::appendXMLIndented(std::string& out, const char* indent, int level) const {
    appendIndent(out, indent, level);
    out += '<';
    out += name.view();
    for (vornKeyValuePair* pair = attributes.first(); pair; pair = pair->next) {
        out += ' ';
        out += pair->AsXML();
    }
    bool hasChildren = children.element() != nullptr;
    if (text.getLength() <= 0 && !hasChildren) {
        out += "/>\n";
        return;
    }
    out += '>';
    out += text.view();
    if (hasChildren) {
        out += '\n';
        for (const vornArray* cell = &children; cell && cell->element(); cell = cell->nextCell())
            static_cast<const vornXMLNode*>(cell->element())->appendXMLIndented(out, indent, level + 1);
        if (level > 0) appendIndent(out, indent, level);
    }
    out += "</";
    out += name.view();
    out += ">\n";
}

std::string vornXMLNode::AsXMLIndented(const char* indent, int level) const {
    // A negative level falls back to the compact form with no newlines.
    if (level < 0) return AsXML();
    std::string out;
    appendXMLIndented(out, indent, level);
    return out;
}

void vornXMLNode::appendJSONValue(std::string& out) const {
    std::string_view raw = text.view();
    // Null and bool tokens are written as read; number tokens are written bare only when they meet
    // strict JSON syntax, with an exponent allowed.
    if (isJSONValue && (tokenType == kTokenNull || tokenType == kTokenBool)) {
        out += raw;
    } else if (isJSONValue && (tokenType == kTokenInteger || tokenType == kTokenNumber) &&
               isJSONNumber(raw, true)) {
        out += raw;
    } else if (isJSONValue && tokenType == kTokenObject) {
        // An object token that reaches this point has no children or attributes, so it becomes an
        // empty object.
        out += "{}";
    } else {
        appendJSONText(out, raw, true);
    }
}

std::string vornXMLNode::AsJSONValue() const {
    std::string out;
    appendJSONValue(out);
    return out;
}

// Attributes come first as string members, then the children, then the node's own text under the
// node's own name.
void vornXMLNode::appendJSON(std::string& out) const {
    out += '{';
    bool any = false;
    for (vornKeyValuePair* pair = attributes.first(); pair; pair = pair->next) {
        if (any) out += ',';
        out += '"';
        appendJSONStringBody(out, pair->key.view());
        out += "\":";
        appendJSONText(out, pair->value.view(), true);
        any = true;
    }
    bool arrayOpen = false;
    for (const vornArray* cell = &children; cell && cell->element(); cell = cell->nextCell()) {
        const vornXMLNode* child = static_cast<const vornXMLNode*>(cell->element());
        const vornArray* nextCell = cell->nextCell();
        const vornXMLNode* sibling =
            nextCell ? static_cast<const vornXMLNode*>(nextCell->element()) : nullptr;
        // Only the next cell is compared, so only adjacent siblings are merged: children a, b, a
        // give the key "a" twice.
        bool sameAsNext = sibling && sibling->name.compare(child->name) == 0;
        if (any) out += ',';
        any = true;
        if (!arrayOpen) {
            out += '"';
            appendJSONStringBody(out, child->name.view());
            out += "\":";
            // A lone child marked isArray still opens an array. While arrayOpen is set, later
            // members of the run add no key.
            if (sameAsNext || child->isArray) {
                out += '[';
                arrayOpen = true;
            }
        }
        // A child with children or attributes becomes a nested object; any other child is written
        // as a plain value.
        if (child->children.element() || child->attributes.first())
            child->appendJSON(out);
        else
            child->appendJSONValue(out);
        // The array closes on the last member of the run.
        if (arrayOpen && !sameAsNext) {
            out += ']';
            arrayOpen = false;
        }
    }
    if (text.getLength() > 0) {
        if (any) out += ',';
        out += '"';
        appendJSONStringBody(out, name.view());
        out += "\":";
        appendJSONValue(out);
    }
    out += '}';
}

std::string vornXMLNode::AsJSON() const {
    std::string out;
    appendJSON(out);
    // An empty array is held as one element without a value.
    return replaceAll(out, "[\"\"]", "[]");
}
