/*
 * Acts as the text-input client for the windowless view, turning the input manager's insertText,
 * setMarkedText and unmarkText calls into the browser host's IME commit, composition and finish
 * calls. During a key press, bracketed by HandleKeyEventBeforeTextInputClient and
 * HandleKeyEventAfterTextInputClient, those calls only record text, marked text and flags. The
 * After call then sends either plain key-down and char events or the recorded IME results.
 * ChangeCompositionRange stores the engine's composition range and character bounds, which
 * firstRectForCharacterRange uses to place the candidate window; after detach, no call reaches the
 * engine.
 */
#include "shell/osr/CefTextInputClientOSRMac.h"

#include <cmath>
#include <cstdint>

#include "platform/engine/CefClient.h"
#include "platform/engine/CefRenderHandler.h"

namespace client {

namespace {

// The native key code of the keypad's clear key.
constexpr int kKeypadClearKeyCode = 71;

// (location, location + length) in 32 bits: NSNotFound becomes -1. The sum is
// taken unsigned so that it wraps instead of overflowing.
CefRange EngineRange(NSRange range) {
    // For example, location 5 and length 3 give (5, 8); (NSNotFound, 0) gives (-1, -1) in both
    // ends.
    return CefRange(static_cast<int32_t>(static_cast<uint32_t>(range.location)),
                    static_cast<int32_t>(static_cast<uint32_t>(range.location + range.length)));
}

// A colour component from 0 to 1 as a byte, rounded and clamped.
uint32_t ColourByte(double component) {
    if (!(component > 0)) return 0;  // also NaN
    // For example, 0.5 gives round(127.5) = 128, and 1.2 is clamped to 255.
    const double scaled = std::round(component * 255.0);
    return scaled >= 255.0 ? 255u : static_cast<uint32_t>(scaled);
}

cef_color_t PackColour(const NSColor& colour) {
    // Packed as ARGB with alpha in the top byte, so opaque red (1, 0, 0, 1) gives 0xffff0000.
    return (ColourByte(colour.alpha) << 24) | (ColourByte(colour.red) << 16) |
           (ColourByte(colour.green) << 8) | ColourByte(colour.blue);
}

// Uses the same ARGB layout, with full alpha and zero colour.
constexpr cef_color_t kOpaqueBlack = 0xff000000;

}  // namespace

CefTextInputClientOSRMac::CefTextInputClientOSRMac(CefRefPtr<CefBrowser> browser) : browser_(browser) {}

void CefTextInputClientOSRMac::detach() {
    // Once detached, Host() is null, so every engine-bound call below becomes a no-op while the
    // local state still updates.
    browser_ = nullptr;
}

CefRefPtr<CefBrowserHost> CefTextInputClientOSRMac::Host() const {
    return browser_ ? browser_->GetHost() : nullptr;
}

std::vector<std::string> CefTextInputClientOSRMac::validAttributesForMarkedText() {
    // Filled on the first call only; each call returns a copy of the stored list.
    if (validAttributesForMarkedText_.empty()) {
        validAttributesForMarkedText_ = {NSUnderlineStyleAttributeName, NSUnderlineColorAttributeName,
                                         NSMarkedClauseSegmentAttributeName,
                                         NSTextInputReplacementRangeAttributeName};
    }
    return validAttributesForMarkedText_;
}

NSRange CefTextInputClientOSRMac::selectedRange() {
    // A caret (length 0) reports the same as no selection.
    if (selectedRange_.location == NSNotFound || selectedRange_.length == 0)
        return NSMakeRange(NSNotFound, 0);
    return selectedRange_;
}

NSRange CefTextInputClientOSRMac::markedRange() {
    // markedRange_ comes from ChangeCompositionRange but is exposed only while marked text exists.
    return hasMarkedText_ ? markedRange_ : NSMakeRange(NSNotFound, 0);
}

void CefTextInputClientOSRMac::insertText(const NSTextInputString& text, NSRange replacementRange) {
    const std::string utf8 = NSStringToUTF8(text.string());
    // During a key press, text is only accumulated; the After call decides between key events and
    // a commit.
    if (handlingKeyDown_) {
        textToBeInserted_.append(utf8);
    } else if (CefRefPtr<CefBrowserHost> host = Host()) {
        // Outside a key press, the text is committed at once with the given replacement range.
        host->ImeCommitText(utf8, EngineRange(replacementRange), 0);
    }
    // Inserting text ends the composition.
    hasMarkedText_ = false;
}

void CefTextInputClientOSRMac::setMarkedText(const NSTextInputString& text, NSRange selectedRange,
                                             NSRange replacementRange) {
    const std::u16string& string = text.string();
    selectedRange_ = selectedRange;
    markedText_ = NSStringToUTF8(string);
    // An empty marked string means there is no composition.
    hasMarkedText_ = !string.empty();

    underlines_.clear();
    if (text.isAttributed()) {
        // One underline per attribute run that has an underline style.
        const NSAttributedString& attributed = *text.attributed;
        const NSUInteger length = attributed.length();
        NSUInteger i = 0;
        while (i < length) {
            NSRange effective;
            const NSTextAttributes attributes =
                attributed.attributesAtIndex(i, &effective, NSMakeRange(i, length - i));
            if (attributes.hasUnderlineStyle) {
                CefCompositionUnderline underline;
                // Ranges are in UTF-16 units, as the attributed string counts them.
                underline.range = CefRange(static_cast<int>(effective.location),
                                           static_cast<int>(effective.location + effective.length));
                // A run without an underline colour is drawn black.
                underline.color =
                    attributes.hasUnderlineColor ? PackColour(attributes.underlineColor) : kOpaqueBlack;
                underline.background_color = 0;
                // Any underline style value above 1 is sent as thick.
                underline.thick = attributes.underlineStyle > 1 ? 1 : 0;
                underline.style = CEF_CUS_SOLID;
                underlines_.push_back(underline);
            }
            // Always move forward, even on a malformed run.
            i = effective.location + effective.length > i ? effective.location + effective.length : i + 1;
        }
    } else {
        CefCompositionUnderline underline;
        // Plain text gets one thin black underline over the whole string, its length counted in
        // UTF-16 units.
        underline.range = CefRange(0, static_cast<int>(string.size()));
        underline.color = kOpaqueBlack;
        underline.background_color = 0;
        underline.thick = 0;
        underline.style = CEF_CUS_SOLID;
        underlines_.push_back(underline);
    }

    if (handlingKeyDown_) {
        // Kept for the After call, which reads the selection from selectedRange_.
        setMarkedTextReplacementRange_ = EngineRange(replacementRange);
    } else if (CefRefPtr<CefBrowserHost> host = Host()) {
        host->ImeSetComposition(markedText_, underlines_, EngineRange(replacementRange),
                                EngineRange(selectedRange));
    }
}

void CefTextInputClientOSRMac::unmarkText() {
    hasMarkedText_ = false;
    markedText_.clear();
    underlines_.clear();
    if (handlingKeyDown_) {
        // This flag makes the After call finish the composition rather than cancel it.
        unmarkTextCalled_ = true;
    } else if (CefRefPtr<CefBrowserHost> host = Host()) {
        host->ImeFinishComposingText(false);
    }
}

std::shared_ptr<NSAttributedString> CefTextInputClientOSRMac::attributedSubstringForProposedRange(
    NSRange range, NSRange* actualRange) {
    (void)range;
    (void)actualRange;
    // The engine's document text is not offered, so the input manager receives null.
    return nullptr;
}

NSUInteger CefTextInputClientOSRMac::characterIndexForPoint(NSPoint point) {
    (void)point;
    // Point-to-character lookup is not supported.
    return NSNotFound;
}

NSRect CefTextInputClientOSRMac::firstViewRectForCharacterRange(NSRange range, NSRange* actualRange) {
    NSRect rect = NSZeroRect;
    // For example, with markedRange_ at 10, location 12 maps to bounds index 2, while location 4
    // is used as is.
    NSUInteger index = range.location;
    // An unknown location means the start of the composition.
    if (index == NSNotFound) index = markedRange_.location;
    // Relative to the composition.
    if (index >= markedRange_.location) index -= markedRange_.location;
    // An index outside the stored bounds yields a zero rect.
    if (index < composition_bounds_.size()) {
        const CefRect& bounds = composition_bounds_[index];
        rect = NSMakeRect(bounds.x, bounds.y, bounds.width, bounds.height);
    }
    // actualRange reports the composition-relative index, not the document location.
    if (actualRange) *actualRange = NSMakeRange(index, range.length);
    return rect;
}

NSRect CefTextInputClientOSRMac::screenRectFromViewRect(NSRect rect) {
    // A missing host, client or render handler yields a zero rect.
    CefRefPtr<CefBrowserHost> host = Host();
    CefRefPtr<CefClient> client = host ? host->GetClient() : nullptr;
    CefRefPtr<CefRenderHandler> handler = client ? client->GetRenderHandler() : nullptr;
    if (!handler) return NSZeroRect;
    // Clamp before truncating, so out-of-range origins cannot overflow.
    auto toInt = [](CGFloat value) {
        if (!(value == value)) return 0;  // NaN
        if (value >= 2147483647.0) return 2147483647;
        if (value <= -2147483648.0) return static_cast<int>(-2147483647 - 1);
        return static_cast<int>(value);
    };
    int screenX = 0;
    int screenY = 0;
    // View coordinates go to the handler's GetScreenPoint; a false answer yields a zero rect.
    if (!handler->GetScreenPoint(browser_, toInt(rect.origin.x), toInt(rect.origin.y), screenX, screenY))
        return NSZeroRect;
    // The size is passed through unconverted.
    return NSMakeRect(screenX, screenY, rect.size.width, rect.size.height);
}

NSRect CefTextInputClientOSRMac::firstRectForCharacterRange(NSRange range, NSRange* actualRange) {
    NSRect rect = screenRectFromViewRect(firstViewRectForCharacterRange(range, actualRange));
    // The origin is lowered by the rect's height and floored at 0: y 300 with height 20 becomes
    // 280, and y 10 with height 20 becomes 0.
    rect.origin.y = rect.origin.y >= rect.size.height ? rect.origin.y - rect.size.height : 0;
    return rect;
}

void CefTextInputClientOSRMac::HandleKeyEventBeforeTextInputClient(const NSEvent* keyEvent) {
    (void)keyEvent;
    // Remembers whether a composition was active before this key, to detect compositions that end
    // during it.
    oldHasMarkedText_ = hasMarkedText_;
    handlingKeyDown_ = true;
    // Resets the per-key accumulators that the input-manager calls fill during the key press.
    textToBeInserted_.clear();
    markedText_.clear();
    underlines_.clear();
    setMarkedTextReplacementRange_ = CefRange::InvalidRange();
    unmarkTextCalled_ = false;
}

void CefTextInputClientOSRMac::HandleKeyEventAfterTextInputClient(CefKeyEvent keyEvent) {
    handlingKeyDown_ = false;
    CefRefPtr<CefBrowserHost> host = Host();

    const bool hadOrHasMarkedText = oldHasMarkedText_ || hasMarkedText_;

    // A plain key press: key-down, then the character (except for keypad
    // clear, which types nothing).
    if (!hadOrHasMarkedText && textToBeInserted_.size() <= 1) {
        // For example, typing 'a' with no composition leaves 1 byte, which is sent as key-down
        // then char and is not committed, because 1 is not above the threshold; a key that
        // produces no text also sends both events.
        if (host) {
            keyEvent.type = KEYEVENT_KEYDOWN;
            host->SendKeyEvent(keyEvent);
            if ((keyEvent.modifiers & EVENTFLAG_IS_KEY_PAD) &&
                keyEvent.native_key_code == kKeypadClearKeyCode)
                return;
            keyEvent.type = KEYEVENT_CHAR;
            host->SendKeyEvent(keyEvent);
        }
    }

    // Committed text: anything during a composition, more than one byte
    // otherwise (a single non-ASCII character is committed, not pressed).
    const size_t threshold = hadOrHasMarkedText ? 0 : 1;
    // For example, 'é' is 2 UTF-8 bytes, so without a composition it skips the key events and is
    // committed here; during a composition even 1 byte commits.
    if (textToBeInserted_.size() > threshold) {
        if (host) host->ImeCommitText(textToBeInserted_, CefRange::InvalidRange(), 0);
        textToBeInserted_.clear();
    }

    // Empty marked text sends nothing, even while a composition is flagged.
    if (hasMarkedText_) {
        // The composition goes on: send its new state.
        if (!markedText_.empty() && host)
            host->ImeSetComposition(markedText_, underlines_, setMarkedTextReplacementRange_,
                                    EngineRange(selectedRange_));
    } else if (oldHasMarkedText_) {
        // The composition ended during this key press.
        if (host) {
            // unmarkText during the key keeps the text; otherwise the composition was dropped.
            if (unmarkTextCalled_)
                host->ImeFinishComposingText(false);
            else
                host->ImeCancelComposition();
        }
    }

    // Cleared so a later setMarkedText outside a key press cannot pick up a stale range.
    setMarkedTextReplacementRange_ = CefRange::InvalidRange();
}

void CefTextInputClientOSRMac::ChangeCompositionRange(CefRange range, const RectList& characterBounds) {
    // For example, (3, 7) gives location 3 and length 4, (-1, -1) gives NSNotFound and 0, and (5,
    // 2) gives 5 and 0.
    composition_range_ = range;
    // A negative start (the engine's "no range") maps to NSNotFound, and a
    // reversed range to length 0.
    markedRange_ = NSMakeRange(range.from < 0 ? NSNotFound : static_cast<NSUInteger>(range.from),
                               range.to > range.from ? static_cast<NSUInteger>(range.to) - range.from : 0);
    // Indexed by composition-relative character position in firstViewRectForCharacterRange.
    composition_bounds_ = characterBounds;
}

void CefTextInputClientOSRMac::cancelComposition() {
    // Without a composition this does nothing.
    if (!hasMarkedText_) return;
    // Only the input manager is told; no call goes to the engine here.
    NSInputManager::currentInputManager()->markedTextAbandoned(this);
    hasMarkedText_ = false;
}

}  // namespace client
