/*
 * Implements the text-input pieces: attributed strings stored as runs of attributes, and
 * conversion between UTF-16 and UTF-8. It also implements the input context, which sends key
 * events to a process-wide input method or to a default binding that inserts printable text into
 * its client. The run list of an NSAttributedString covers its string exactly. The constructor
 * makes one run, setAttributes rebuilds the list around the changed range, and attributesAtIndex
 * merges equal neighbours only when reading. The input manager only remembers clients whose marked
 * text was abandoned, up to a fixed number.
 */
#include "platform/ui/NSTextInputClient.h"

#include <algorithm>

#include "foundation/vornText.h"

const char* const NSUnderlineStyleAttributeName = "NSUnderline";
const char* const NSUnderlineColorAttributeName = "NSUnderlineColor";
const char* const NSMarkedClauseSegmentAttributeName = "NSMarkedClauseSegment";
const char* const NSTextInputReplacementRangeAttributeName = "NSTextInputReplacementRangeAttributeName";

namespace {

NSInputMethod& inputMethod() {
    // One input method serves every context in the process; it stays empty until setInputMethod
    // gives one.
    static NSInputMethod method;
    return method;
}

constexpr size_t kAbandonedClientLimit = 100;

}  // namespace

// Color components are compared even when hasUnderlineColor is false, so two attribute sets that
// differ only in an unused color are unequal.
bool operator==(const NSTextAttributes& a, const NSTextAttributes& b) {
    return a.hasUnderlineStyle == b.hasUnderlineStyle && a.underlineStyle == b.underlineStyle &&
           a.hasUnderlineColor == b.hasUnderlineColor && a.underlineColor.red == b.underlineColor.red &&
           a.underlineColor.green == b.underlineColor.green &&
           a.underlineColor.blue == b.underlineColor.blue &&
           a.underlineColor.alpha == b.underlineColor.alpha &&
           a.hasMarkedClauseSegment == b.hasMarkedClauseSegment &&
           a.markedClauseSegment == b.markedClauseSegment;
}

NSAttributedString::NSAttributedString(const std::u16string& text) : string_(text) {
    // An empty string gets no runs, which attributesAtIndex never reads because every index is
    // past its end.
    if (!string_.empty()) runs_.push_back(Run{string_.size(), NSTextAttributes()});
}

void NSAttributedString::setAttributes(const NSTextAttributes& attributes, NSRange range) {
    // The range is clamped to the string. On a 10-unit string, location 8 length 5 becomes 8 to
    // 10, and location 12 gives an empty range and no change.
    const NSUInteger start = std::min<NSUInteger>(range.location, string_.size());
    const NSUInteger end =
        std::min<NSUInteger>(start + std::min<NSUInteger>(range.length, string_.size()), string_.size());
    if (start >= end) return;
    // The runs become: the parts before the range, the new run, the parts
    // after it (runs are in order, so every part before precedes every part
    // after).
    std::vector<Run> before;
    std::vector<Run> after;
    NSUInteger at = 0;
    // Example: runs [10 plain] with range 3 length 4 give before [3 plain] and after [3 plain],
    // and then [3 plain, 4 new, 3 plain]. Equal neighbours are not merged here.
    for (const Run& run : runs_) {
        const NSUInteger runEnd = at + run.length;
        if (at < start) before.push_back(Run{std::min(runEnd, start) - at, run.attributes});
        if (runEnd > end) after.push_back(Run{runEnd - std::max(at, end), run.attributes});
        at = runEnd;
    }
    before.push_back(Run{end - start, attributes});
    before.insert(before.end(), after.begin(), after.end());
    runs_.swap(before);
}

NSTextAttributes NSAttributedString::attributesAtIndex(NSUInteger index, NSRange* effectiveRange,
                                                       NSRange rangeLimit) const {
    const NSUInteger limitStart = std::min<NSUInteger>(rangeLimit.location, string_.size());
    const NSUInteger limitEnd = std::min<NSUInteger>(
        limitStart + std::min<NSUInteger>(rangeLimit.length, string_.size()), string_.size());
    if (index >= string_.size()) {
        if (effectiveRange) *effectiveRange = NSMakeRange(index, 0);
        return NSTextAttributes();
    }
    // Find the run holding `index`, then widen over neighbours with equal
    // attributes.
    size_t found = 0;
    NSUInteger runStart = 0;
    // Run lengths sum to the string length and index lies inside it, so the loop always stops on a
    // run.
    for (NSUInteger at = 0; found < runs_.size(); ++found) {
        if (index < at + runs_[found].length) {
            runStart = at;
            break;
        }
        at += runs_[found].length;
    }
    const NSTextAttributes attributes = runs_[found].attributes;
    NSUInteger start = runStart;
    NSUInteger end = runStart + runs_[found].length;
    // Example: runs [3 plain, 4 A, 3 plain] and index 5 give run 1 and range 3 to 7; neighbours
    // equal to A would extend that range.
    for (size_t i = found; i > 0 && runs_[i - 1].attributes == attributes; --i) start -= runs_[i - 1].length;
    for (size_t i = found + 1; i < runs_.size() && runs_[i].attributes == attributes; ++i)
        end += runs_[i].length;
    start = std::max(start, limitStart);
    end = std::min(end, limitEnd);
    // A limit of location 0 length 5 cuts the range above to 3 length 2. When the cut leaves
    // nothing, the range is the index itself with length 1.
    if (effectiveRange)
        *effectiveRange = end > start ? NSMakeRange(start, end - start) : NSMakeRange(index, 1);
    return attributes;
}

NSTextInputString NSTextInputString::Plain(const std::u16string& text) {
    NSTextInputString result;
    result.plain = text;
    return result;
}

NSTextInputString NSTextInputString::Attributed(const NSAttributedString& text) {
    NSTextInputString result;
    result.attributed = std::make_shared<const NSAttributedString>(text);
    return result;
}

std::string NSStringToUTF8(const std::u16string& text) {
    std::string out;
    // Reserves one byte per unit, the least the output can take.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Example: D83D followed by DE00 combine to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
        // taking both units; a lone surrogate becomes U+FFFD.
        uint32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        vornAppendUTF8(out, code);
    }
    return out;
}

std::u16string NSStringFromUTF8(const std::string& text) {
    std::u16string out;
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        uint32_t code = 0xFFFD;
        size_t extra = 0;
        if (lead < 0x80) {
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            code = lead & 0x1F;
            extra = 1;
        } else if ((lead & 0xF0) == 0xE0) {
            code = lead & 0x0F;
            extra = 2;
        } else if ((lead & 0xF8) == 0xF0) {
            code = lead & 0x07;
            extra = 3;
        }
        // A continuation byte, or any byte from 0xF8 up, sets no length as a lead byte and counts
        // as invalid.
        bool valid = lead < 0x80 || extra > 0;
        for (size_t k = 1; valid && k <= extra; ++k) {
            if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                valid = false;
            else
                code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        if (!valid || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            out += u'\xFFFD';
            // Only the lead byte is skipped, so the bytes after a bad sequence are read again as
            // possible leads.
            ++i;
            continue;
        }
        i += extra + 1;
        // Example: 0x1F600 less 0x10000 is 0xF600, giving high unit 0xD800 + 0x3D and low unit
        // 0xDC00 + 0x200.
        if (code >= 0x10000) {
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
    }
    return out;
}

bool NSTextInputContext::handleEvent(const NSEvent& event) {
    if (!client_) return false;
    const NSInputMethod& method = inputMethod();
    // A set input method takes every event in place of the default binding below, and its answer
    // is final.
    if (method) return method(*this, event);
    // The default key binding: printable characters typed without Command or
    // Control are inserted.
    if (event.type != NSEventTypeKeyDown) return false;
    if (event.modifierFlags & (NSEventModifierFlagCommand | NSEventModifierFlagControl)) return false;
    if (event.characters.empty()) return false;
    for (char16_t unit : event.characters)
        if (unit < 0x20 || unit == 0x7F || (unit >= 0xF700 && unit <= 0xF8FF)) return false;
    // Location NSNotFound marks that no replacement range is given.
    client_->insertText(NSTextInputString::Plain(event.characters), NSMakeRange(NSNotFound, 0));
    return true;
}

void NSTextInputContext::discardMarkedText() {
    if (client_ && client_->hasMarkedText()) client_->unmarkText();
}

void NSTextInputContext::setInputMethod(NSInputMethod method) {
    // Affects every context; an empty function brings back the default binding, since handleEvent
    // tests it before use.
    inputMethod() = std::move(method);
}

NSInputManager* NSInputManager::currentInputManager() {
    // Created once and never freed.
    static NSInputManager* manager = new NSInputManager();
    return manager;
}

void NSInputManager::markedTextAbandoned(NSTextInputClient* client) {
    abandoned_.push_back(client);
    // Keeps at most the 100 latest clients and drops the oldest; the pointers are only stored
    // here, never followed.
    if (abandoned_.size() > kAbandonedClientLimit) abandoned_.erase(abandoned_.begin());
}
