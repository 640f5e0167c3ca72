// CefTextInputClientOSRMac: the input-method client of the windowless view.
// The view brackets every key press with HandleKeyEventBeforeTextInputClient
// and HandleKeyEventAfterTextInputClient; between the two, the input method
// calls back (insertText, setMarkedText, unmarkText) and the client only
// records what it wants. Afterwards the client decides what reaches the
// engine: a plain key press (key-down then character), committed text, an
// updated composition, or the end of the composition. Outside a key press the
// input method's calls go to the engine at once. The engine reports the
// composition's character rectangles back (ChangeCompositionRange), which
// place the input method's windows.
//
// Ranges go to the engine as (location, location + length) in 32 bits, so
// NSNotFound becomes -1 and the "no range" is (-1, -1). Texts go as UTF-8.
//
// Ownership: holds a counted reference to the browser until detach; after
// detach nothing reaches the engine. Threads: main thread only; no locks.
#pragma once

#include <string>
#include <vector>

#include "platform/engine/CefBrowser.h"
#include "platform/engine/CefGeometry.h"
#include "platform/engine/CefInputEvents.h"
#include "platform/engine/CefRenderTypes.h"
#include "platform/engine/CefString.h"
#include "platform/ui/NSEvent.h"
#include "platform/ui/NSTextInputClient.h"

namespace client {

class CefTextInputClientOSRMac : public NSTextInputClient {
public:
    // initWithBrowser:
    explicit CefTextInputClientOSRMac(CefRefPtr<CefBrowser> browser);
    CefTextInputClientOSRMac(const CefTextInputClientOSRMac&) = delete;
    CefTextInputClientOSRMac& operator=(const CefTextInputClientOSRMac&) = delete;

    // Drops the browser (the view detaches).
    void detach();

    // ---- the input-method protocol --------------------------------------------
    std::vector<std::string> validAttributesForMarkedText() override;
    NSRange selectedRange() override;
    NSRange markedRange() override;
    bool hasMarkedText() override { return hasMarkedText_; }
    void insertText(const NSTextInputString& text, NSRange replacementRange) override;
    void doCommandBySelector(const std::string& selector) override { (void)selector; }
    void setMarkedText(const NSTextInputString& text, NSRange selectedRange,
                       NSRange replacementRange) override;
    void unmarkText() override;
    std::shared_ptr<NSAttributedString> attributedSubstringForProposedRange(NSRange range,
                                                                            NSRange* actualRange) override;
    NSUInteger characterIndexForPoint(NSPoint point) override;
    NSRect firstRectForCharacterRange(NSRange range, NSRange* actualRange) override;

    // The engine's rectangle of the range's first character, in view
    // coordinates; an empty rectangle when the engine gave none for it.
    NSRect firstViewRectForCharacterRange(NSRange range, NSRange* actualRange);
    // The rectangle with its origin turned into screen coordinates by the
    // browser's render handler; an empty rectangle when that fails.
    NSRect screenRectFromViewRect(NSRect rect);

    // ---- key handling, called by the view --------------------------------------
    void HandleKeyEventBeforeTextInputClient(const NSEvent* keyEvent);
    void HandleKeyEventAfterTextInputClient(CefKeyEvent keyEvent);
    // The engine's report of the composition's range and character bounds.
    void ChangeCompositionRange(CefRange range, const RectList& characterBounds);
    // Abandons the composition (the input manager is told; the engine is not).
    void cancelComposition();

    bool handlingKeyDown() const { return handlingKeyDown_; }
    void setHandlingKeyDown(bool handling) { handlingKeyDown_ = handling; }

    // State for the view and for checks.
    const std::string& textToBeInserted() const { return textToBeInserted_; }
    const CefString& markedText() const { return markedText_; }
    const std::vector<CefCompositionUnderline>& underlines() const { return underlines_; }
    const CefRange& compositionRange() const { return composition_range_; }

private:
    // The browser's host, or null after detach.
    CefRefPtr<CefBrowserHost> Host() const;

    NSRange markedRange_ = NSMakeRange(NSNotFound, 0);
    CefRange composition_range_ = CefRange::InvalidRange();
    RectList composition_bounds_;
    std::vector<std::string> validAttributesForMarkedText_;
    bool handlingKeyDown_ = false;
    bool hasMarkedText_ = false;
    bool oldHasMarkedText_ = false;
    bool unmarkTextCalled_ = false;
    NSRange selectedRange_ = NSMakeRange(NSNotFound, 0);
    std::string textToBeInserted_;
    CefString markedText_;
    std::vector<CefCompositionUnderline> underlines_;
    CefRange setMarkedTextReplacementRange_ = CefRange::InvalidRange();
    CefRefPtr<CefBrowser> browser_;
};

}  // namespace client
