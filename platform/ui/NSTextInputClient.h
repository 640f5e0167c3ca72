// Text input for the headless windowing layer, in AppKit's terms: text ranges
// (NSRange, NSNotFound), attributed strings with attribute runs
// (NSAttributedString: underline style and colour), the text argument of the
// input protocol (a plain or an attributed string), the input-method client
// protocol (NSTextInputClient), a view's input context (NSTextInputContext)
// and the input manager that is told of abandoned compositions.
//
// There is no system input method here: an input context hands each key event
// to the installed input method (a function; tests install scripted ones that
// call back into the client as a real input method would). Without one, a key
// event whose characters are printable and typed without Command or Control
// is inserted as text, as AppKit's default key binding does; other keys are
// not handled.
//
// Texts are UTF-16 (std::u16string) as NSString's are; indexes and lengths
// count UTF-16 units. Plain value types except the context and manager;
// threads: main thread only.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/NSEvent.h"
#include "platform/ui/NSGeometry.h"
#include "platform/ui/NSWindow.h"

typedef unsigned long NSUInteger;
typedef long NSInteger;

// AppKit's "no location".
constexpr NSUInteger NSNotFound = static_cast<NSUInteger>(LONG_MAX);

struct NSRange {
    NSUInteger location = 0;
    NSUInteger length = 0;
    friend bool operator==(const NSRange& a, const NSRange& b) {
        return a.location == b.location && a.length == b.length;
    }
};

inline NSRange NSMakeRange(NSUInteger location, NSUInteger length) {
    return NSRange{location, length};
}

// Attribute names of marked text.
extern const char* const NSUnderlineStyleAttributeName;
extern const char* const NSUnderlineColorAttributeName;
extern const char* const NSMarkedClauseSegmentAttributeName;
extern const char* const NSTextInputReplacementRangeAttributeName;

// The attributes of one run of an attributed string (those the input methods
// set on marked text).
struct NSTextAttributes {
    bool hasUnderlineStyle = false;
    long underlineStyle = 0;  // NSUnderlineStyle's integer value
    bool hasUnderlineColor = false;
    NSColor underlineColor;  // device RGB components, 0 to 1
    bool hasMarkedClauseSegment = false;
    long markedClauseSegment = 0;

    friend bool operator==(const NSTextAttributes& a, const NSTextAttributes& b);
    friend bool operator!=(const NSTextAttributes& a, const NSTextAttributes& b) { return !(a == b); }
};

// A string with attributes set over ranges. Runs are kept in order and cover
// the whole string.
class NSAttributedString {
public:
    NSAttributedString() = default;
    explicit NSAttributedString(const std::u16string& text);

    const std::u16string& string() const { return string_; }
    NSUInteger length() const { return string_.size(); }
    // Sets the attributes of `range` (cut to the string), replacing what was
    // there.
    void setAttributes(const NSTextAttributes& attributes, NSRange range);
    // The attributes at `index` (< length) and, in `effectiveRange`, the
    // longest range around it within `rangeLimit` with the same attributes
    // (AppKit's attributesAtIndex:longestEffectiveRange:inRange:).
    NSTextAttributes attributesAtIndex(NSUInteger index, NSRange* effectiveRange, NSRange rangeLimit) const;

private:
    struct Run {
        NSUInteger length;
        NSTextAttributes attributes;
    };
    std::u16string string_;
    std::vector<Run> runs_;
};

// The text argument of the input protocol (an `id`): a plain NSString or an
// NSAttributedString.
struct NSTextInputString {
    static NSTextInputString Plain(const std::u16string& text);
    static NSTextInputString Attributed(const NSAttributedString& text);

    bool isAttributed() const { return attributed != nullptr; }
    // The plain text (an attributed string's `string`).
    const std::u16string& string() const { return attributed ? attributed->string() : plain; }

    std::u16string plain;
    std::shared_ptr<const NSAttributedString> attributed;
};

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string NSStringToUTF8(const std::u16string& text);
// UTF-8 to UTF-16; malformed bytes become U+FFFD.
std::u16string NSStringFromUTF8(const std::string& text);

// The input-method client protocol (NSTextInputClient).
class NSTextInputClient {
public:
    virtual ~NSTextInputClient() = default;
    virtual void insertText(const NSTextInputString& text, NSRange replacementRange) = 0;
    virtual void doCommandBySelector(const std::string& selector) = 0;
    virtual void setMarkedText(const NSTextInputString& text, NSRange selectedRange,
                               NSRange replacementRange) = 0;
    virtual void unmarkText() = 0;
    virtual NSRange selectedRange() = 0;
    virtual NSRange markedRange() = 0;
    virtual bool hasMarkedText() = 0;
    // Null: no document text is offered.
    virtual std::shared_ptr<NSAttributedString> attributedSubstringForProposedRange(NSRange range,
                                                                                    NSRange* actualRange) = 0;
    virtual std::vector<std::string> validAttributesForMarkedText() = 0;
    virtual NSRect firstRectForCharacterRange(NSRange range, NSRange* actualRange) = 0;
    virtual NSUInteger characterIndexForPoint(NSPoint point) = 0;
};

// The input method of the headless layer: gets the context and the key event;
// answers whether it handled the event.
typedef std::function<bool(class NSTextInputContext& context, const NSEvent& event)> NSInputMethod;

// A view's input context: hands key events to the input method, which talks
// to the client. The client is not owned.
class NSTextInputContext {
public:
    explicit NSTextInputContext(NSTextInputClient* client) : client_(client) {}
    NSTextInputContext(const NSTextInputContext&) = delete;
    NSTextInputContext& operator=(const NSTextInputContext&) = delete;

    NSTextInputClient* client() const { return client_; }
    // Lets the input method (or the default key binding) handle the event.
    bool handleEvent(const NSEvent& event);
    // Tells the input method to drop its composition; the client is told
    // through unmarkText when it has marked text.
    void discardMarkedText();

    // The process's input method (null: the default key binding).
    static void setInputMethod(NSInputMethod method);

private:
    NSTextInputClient* client_;
};

// The input manager (NSInputManager): told when a client abandons its marked
// text. Records the clients for inspection.
class NSInputManager {
public:
    static NSInputManager* currentInputManager();
    void markedTextAbandoned(NSTextInputClient* client);
    // The clients that abandoned marked text, oldest first (kept up to 100).
    const std::vector<const NSTextInputClient*>& abandonedClients() const { return abandoned_; }
    void clearAbandonedClients() { abandoned_.clear(); }

private:
    std::vector<const NSTextInputClient*> abandoned_;
};
