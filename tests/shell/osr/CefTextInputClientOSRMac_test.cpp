// The windowless view's input-method client: what reaches the engine for plain
// key presses, committed text and compositions, during and outside a key
// press; ranges, underlines and character rectangles.
#include "shell/osr/CefTextInputClientOSRMac.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "OsrTestBrowser.h"
#include "platform/ui/NSView.h"

using client::CefTextInputClientOSRMac;

namespace {

class TextInputClientTest : public ::testing::Test {
protected:
    // Each test gets a fresh engine driver, an 800 by 600 view holding a windowless browser with a
    // test client, and an input client bound to that browser.
    void SetUp() override {
        CefEngineDriver::Reset();
        view_ = std::make_shared<NSView>(NSMakeRect(0, 0, 800, 600));
        client_ = new osr_test::TestClient();
        browser_ = osr_test::MakeWindowlessBrowser(view_.get(), client_);
        ASSERT_TRUE(browser_);
        input_.reset(new CefTextInputClientOSRMac(browser_));
    }
    void TearDown() override {
        // Destroys the input client before it drops the browser, then clears the driver and queued
        // tasks so recorded calls do not reach the next test.
        input_.reset();
        browser_ = nullptr;
        CefEngineDriver::Reset();
        CefEngineThreads::DropPendingTasks();
    }

    // The engine calls recorded for this browser, as strings in call order.
    std::vector<std::string> Calls() { return CefEngineDriver::Calls(browser_); }

    // Every key gets windows key code 65, and its character doubles as the unmodified character;
    // these are the fields KeyText prints.
    static CefKeyEvent Key(char16_t character, uint32_t modifiers = 0, int nativeKeyCode = 0) {
        CefKeyEvent event;
        event.windows_key_code = 65;
        event.native_key_code = nativeKeyCode;
        event.modifiers = modifiers;
        event.character = character;
        event.unmodified_character = character;
        return event;
    }
    // Builds the string the driver records for such a key; type 1 is a key down and type 3 a
    // character event, so KeyText(1, 0, 512, 71) is a keypad key down with code 71.
    static std::string KeyText(int type, char16_t character, uint32_t modifiers = 0, int nativeKeyCode = 0) {
        return "SendKeyEvent({type=" + std::to_string(type) + ", modifiers=" + std::to_string(modifiers) +
               ", windows_key_code=65, native_key_code=" + std::to_string(nativeKeyCode) +
               ", is_system_key=0, character=" + std::to_string(static_cast<int>(character)) +
               ", unmodified_character=" + std::to_string(static_cast<int>(character)) +
               ", focus_on_editable_field=0})";
    }

    // One key press with the input method's calls in between.
    template <class InputMethod>
    void Press(const CefKeyEvent& key, InputMethod inputMethod) {
        // Mirrors a key press: the before hook marks a key down as in progress, the input method's
        // calls are collected, and the after hook sends what is due and ends the key down.
        NSEvent event;
        event.type = NSEventTypeKeyDown;
        input_->HandleKeyEventBeforeTextInputClient(&event);
        EXPECT_TRUE(input_->handlingKeyDown());
        inputMethod(*input_);
        input_->HandleKeyEventAfterTextInputClient(key);
        EXPECT_FALSE(input_->handlingKeyDown());
    }

    std::shared_ptr<NSView> view_;
    CefRefPtr<osr_test::TestClient> client_;
    CefRefPtr<CefBrowser> browser_;
    std::unique_ptr<CefTextInputClientOSRMac> input_;
};

// The "no range" value, not found with length 0, used where the input method gives no replacement
// range.
const NSRange kNoRange = NSMakeRange(NSNotFound, 0);

TEST_F(TextInputClientTest, PlainKeysAreKeyDownThenCharacterAndKeypadClearOnlyKeyDown) {
    Press(Key(u'a'),
          [](CefTextInputClientOSRMac& c) { c.insertText(NSTextInputString::Plain(u"a"), kNoRange); });
    Press(Key(u'\r'), [](CefTextInputClientOSRMac&) {});  // nothing inserted
    EXPECT_EQ(Calls(), (std::vector<std::string>{KeyText(1, u'a'), KeyText(3, u'a'), KeyText(1, u'\r'),
                                                 KeyText(3, u'\r')}));

    CefEngineDriver::ClearCalls(browser_);
    // With the keypad flag, code 71 sends only the key down; 512 is the modifier value recorded
    // for that flag.
    Press(Key(0, EVENTFLAG_IS_KEY_PAD, 71), [](CefTextInputClientOSRMac&) {});
    EXPECT_EQ(Calls(), (std::vector<std::string>{KeyText(1, 0, 512, 71)}));
    // Another keypad key, or key code 71 without the keypad flag, types.
    CefEngineDriver::ClearCalls(browser_);
    Press(Key(u'5', EVENTFLAG_IS_KEY_PAD, 87), [](CefTextInputClientOSRMac&) {});
    Press(Key(u'x', 0, 71), [](CefTextInputClientOSRMac&) {});
    // Both of these presses send a key down and a character, four calls in all.
    EXPECT_EQ(Calls().size(), 4u);
}

TEST_F(TextInputClientTest, TextOfMoreThanOneByteIsCommittedInsteadOfPressed) {
    // Two insertions during one press are committed together, once, after the press, and that
    // press's key events are not sent.
    Press(Key(u'n'), [](CefTextInputClientOSRMac& c) {
        c.insertText(NSTextInputString::Plain(u"\u65e5"), kNoRange);
        c.insertText(NSTextInputString::Plain(u"\u672c"), kNoRange);
    });
    Press(Key(u'e'), [](CefTextInputClientOSRMac& c) {  // one non-ASCII character: two bytes
        // A replacement range given during a press is not passed on: the commit shows -1 to -1,
        // while outside a press (4, 2) is sent as 4 to 6.
        c.insertText(NSTextInputString::Plain(u"\u00e9"), NSMakeRange(2, 1));
    });
    EXPECT_EQ(Calls(),
              (std::vector<std::string>{"ImeCommitText(\xE6\x97\xA5\xE6\x9C\xAC, {from=-1, to=-1}, 0)",
                                        "ImeCommitText(\xC3\xA9, {from=-1, to=-1}, 0)"}));
    // The buffered text is emptied once it has been committed.
    EXPECT_TRUE(input_->textToBeInserted().empty());
}

TEST_F(TextInputClientTest, CompositionsReachTheEngineAfterTheKeyPress) {
    // A composition starts: one ImeSetComposition afterwards, with the input
    // method's replacement range and the selection as (location, location + length).
    Press(Key(u'k'), [](CefTextInputClientOSRMac& c) {
        c.setMarkedText(NSTextInputString::Plain(u"\u304b"), NSMakeRange(1, 0), NSMakeRange(3, 2));
        EXPECT_TRUE(c.hasMarkedText());
    });
    // One default underline covers the whole marked text, here 0 to 1, in the value 4278190080,
    // which is 0xFF000000, the opaque black the attributed test expects for an uncoloured
    // underline.
    const std::string underline =
        "[{range={from=0, to=1}, color=4278190080, background_color=0, thick=0, style=0}]";
    EXPECT_EQ(Calls(), (std::vector<std::string>{"ImeSetComposition(\xE3\x81\x8B, " + underline +
                                                 ", {from=3, to=5}, {from=1, to=1})"}));

    // The composition goes on: no key events while composing.
    CefEngineDriver::ClearCalls(browser_);
    Press(Key(u'a'), [](CefTextInputClientOSRMac& c) {
        c.setMarkedText(NSTextInputString::Plain(u"\u304b\u3042"), NSMakeRange(2, 0), kNoRange);
    });
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(Calls()[0].find("ImeSetComposition("), 0u);
    // No replacement range gives -1 to -1; selection (2, 0) gives 2 to 2.
    EXPECT_NE(Calls()[0].find("{from=-1, to=-1}, {from=2, to=2})"), std::string::npos) << Calls()[0];

    // Committed by insertText: the commit, then the cancel (no unmarkText).
    CefEngineDriver::ClearCalls(browser_);
    Press(Key(u'\r'),
          [](CefTextInputClientOSRMac& c) { c.insertText(NSTextInputString::Plain(u"\u4f73"), kNoRange); });
    // The return key's events are withheld too, because a composition was active during the press.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"ImeCommitText(\xE4\xBD\xB3, {from=-1, to=-1}, 0)",
                                                 "ImeCancelComposition()"}));
    EXPECT_FALSE(input_->hasMarkedText());

    // Ended by unmarkText: finish composing, keeping nothing selected.
    Press(Key(u'k'), [](CefTextInputClientOSRMac& c) {
        c.setMarkedText(NSTextInputString::Plain(u"k"), NSMakeRange(1, 0), kNoRange);
    });
    CefEngineDriver::ClearCalls(browser_);
    // The escape key's events are withheld as well; only the finish call is sent.
    Press(Key(u'\x1b'), [](CefTextInputClientOSRMac& c) { c.unmarkText(); });
    EXPECT_EQ(Calls(), (std::vector<std::string>{"ImeFinishComposingText(false)"}));
}

TEST_F(TextInputClientTest, OutsideAKeyPressCallsGoToTheEngineAtOnce) {
    // Outside a press the replacement range is sent: (4, 2) becomes 4 to 6.
    input_->insertText(NSTextInputString::Plain(u"ok"), NSMakeRange(4, 2));
    input_->setMarkedText(NSTextInputString::Plain(u"ab"), NSMakeRange(0, 1), kNoRange);
    EXPECT_EQ(input_->markedText().ToString(), "ab");
    input_->unmarkText();
    std::vector<std::string> calls = Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], "ImeCommitText(ok, {from=4, to=6}, 0)");
    // The default underline spans both characters, 0 to 2, and selection (0, 1) becomes 0 to 1.
    EXPECT_EQ(calls[1].find("ImeSetComposition(ab, [{range={from=0, to=2}"), 0u) << calls[1];
    EXPECT_NE(calls[1].find("{from=-1, to=-1}, {from=0, to=1})"), std::string::npos) << calls[1];
    EXPECT_EQ(calls[2], "ImeFinishComposingText(false)");
    EXPECT_TRUE(input_->markedText().empty());

    // After detach nothing reaches the engine.
    input_->detach();
    CefEngineDriver::ClearCalls(browser_);
    input_->insertText(NSTextInputString::Plain(u"x"), kNoRange);
    input_->setMarkedText(NSTextInputString::Plain(u"y"), NSMakeRange(0, 0), kNoRange);
    Press(Key(u'z'), [](CefTextInputClientOSRMac&) {});
    EXPECT_TRUE(Calls().empty());
    // Without a browser, screen conversion gives a rect of width 0.
    EXPECT_EQ(input_->screenRectFromViewRect(NSMakeRect(1, 2, 3, 4)).size.width, 0);
}

TEST_F(TextInputClientTest, RangesAndValidAttributes) {
    // Before any marked text, both ranges read as not found.
    EXPECT_EQ(input_->selectedRange(), kNoRange);
    EXPECT_EQ(input_->markedRange(), kNoRange);
    input_->setMarkedText(NSTextInputString::Plain(u"abc"), NSMakeRange(1, 0), kNoRange);
    EXPECT_EQ(input_->selectedRange(), kNoRange);  // length 0 reads as not found
    input_->setMarkedText(NSTextInputString::Plain(u"abc"), NSMakeRange(1, 2), kNoRange);
    EXPECT_EQ(input_->selectedRange(), NSMakeRange(1, 2));
    // markedRange turns the composition range into location and length: 5 to 8 becomes (5, 3).
    input_->ChangeCompositionRange(CefRange(5, 8), {});
    EXPECT_EQ(input_->markedRange(), NSMakeRange(5, 3));
    // Empty marked text ends the composition, and markedRange reads not found even though a
    // composition range is stored.
    input_->setMarkedText(NSTextInputString::Plain(u""), NSMakeRange(0, 0), kNoRange);
    EXPECT_FALSE(input_->hasMarkedText());
    EXPECT_EQ(input_->markedRange(), kNoRange);
    input_->ChangeCompositionRange(CefRange(-1, -1), {});  // the engine's "no range"
    // The engine's (-1, -1) is stored unchanged.
    EXPECT_EQ(input_->compositionRange(), CefRange(-1, -1));

    EXPECT_EQ(input_->validAttributesForMarkedText(),
              (std::vector<std::string>{NSUnderlineStyleAttributeName, NSUnderlineColorAttributeName,
                                        NSMarkedClauseSegmentAttributeName,
                                        NSTextInputReplacementRangeAttributeName}));
    // Here lookup by point returns not found and the attributed substring is null.
    EXPECT_EQ(input_->characterIndexForPoint(NSMakePoint(3, 4)), NSNotFound);
    EXPECT_EQ(input_->attributedSubstringForProposedRange(NSMakeRange(0, 1), nullptr), nullptr);
}

TEST_F(TextInputClientTest, AttributedMarkedTextGivesOneUnderlinePerUnderlinedRun) {
    NSAttributedString text(u"abcde");
    NSTextAttributes thickOrange;
    thickOrange.hasUnderlineStyle = true;
    thickOrange.underlineStyle = 2;
    thickOrange.hasUnderlineColor = true;
    thickOrange.underlineColor = NSColor{1.0, 0.5, 0.0, 1.0};
    text.setAttributes(thickOrange, NSMakeRange(0, 2));
    NSTextAttributes single;
    single.hasUnderlineStyle = true;
    single.underlineStyle = 1;
    text.setAttributes(single, NSMakeRange(2, 1));
    // (3, 1) keeps no underline; (4, 1) has a colour beyond the range.
    NSTextAttributes wild;
    wild.hasUnderlineStyle = true;
    wild.underlineStyle = 1;
    wild.hasUnderlineColor = true;
    wild.underlineColor = NSColor{-0.5, 2.0, 0.2, 0.5};
    text.setAttributes(wild, NSMakeRange(4, 1));

    // Underlines follow the runs of the attributed text: of the four runs over five characters,
    // the run at (3, 1) has no underline, which leaves three.
    input_->setMarkedText(NSTextInputString::Attributed(text), NSMakeRange(0, 0), kNoRange);
    const std::vector<CefCompositionUnderline>& underlines = input_->underlines();
    ASSERT_EQ(underlines.size(), 3u);
    EXPECT_EQ(underlines[0].range, CefRange(0, 2));
    EXPECT_EQ(underlines[0].color, 0xFFFF8000u);  // alpha 255, red 255, green 128, blue 0
    // Underline style 2 makes the underline thick; style 1 does not.
    EXPECT_EQ(underlines[0].thick, 1);
    EXPECT_EQ(underlines[1].range, CefRange(2, 3));
    // A run with no colour gets opaque black.
    EXPECT_EQ(underlines[1].color, 0xFF000000u);
    EXPECT_EQ(underlines[1].thick, 0);
    // Red -0.5 clamps to 0, green 2.0 to 255, blue 0.2 gives 51 (0x33), and alpha 0.5 gives 128,
    // the same rounding that turns orange's green of 0.5 into 0x80.
    EXPECT_EQ(underlines[2].range, CefRange(4, 5));
    EXPECT_EQ(underlines[2].color, 0x8000FF33u);  // clamped components
    for (const CefCompositionUnderline& u : underlines) {
        // Every underline gets background 0 and a solid style, whatever its run's attributes.
        EXPECT_EQ(u.background_color, 0u);
        EXPECT_EQ(u.style, CEF_CUS_SOLID);
    }
}

TEST_F(TextInputClientTest, CharacterRectanglesComeFromTheCompositionBounds) {
    // Three bounds for the composition 5 to 8, one per character.
    input_->ChangeCompositionRange(CefRange(5, 8),
                                   {CefRect(10, 50, 8, 16), CefRect(18, 50, 9, 16), CefRect(27, 50, 7, 16)});
    NSRange actual;
    // Character 6 is index 1 in the composition, so the second rect; the actual range comes back
    // relative to the composition start, as (1, 1).
    NSRect view = input_->firstViewRectForCharacterRange(NSMakeRange(6, 1), &actual);
    EXPECT_TRUE(NSEqualRects(view, NSMakeRect(18, 50, 9, 16)));
    EXPECT_EQ(actual, NSMakeRange(1, 1));
    // Not found: the composition's start.
    view = input_->firstViewRectForCharacterRange(NSMakeRange(NSNotFound, 0), &actual);
    EXPECT_TRUE(NSEqualRects(view, NSMakeRect(10, 50, 8, 16)));
    // Past the bounds: no rectangle.
    view = input_->firstViewRectForCharacterRange(NSMakeRange(9, 1), nullptr);
    EXPECT_TRUE(NSIsEmptyRect(view));

    // On the screen: the render handler's point, then y moved down by the
    // height (or to 0 when it would go below).
    NSRect screen = input_->firstRectForCharacterRange(NSMakeRange(7, 1), nullptr);
    // The expected values show the test client adding 1000 and 2000: (27, 50) becomes (1027,
    // 2050), and y then drops by the height 16 to 2034.
    EXPECT_TRUE(NSEqualRects(screen, NSMakeRect(27 + 1000, 50 + 2000 - 16, 7, 16)));
    // With these bounds the point maps to screen (0, 10).
    input_->ChangeCompositionRange(CefRange(0, 1), {CefRect(-1000, -1990, 5, 20)});
    screen = input_->firstRectForCharacterRange(NSMakeRange(0, 1), nullptr);
    EXPECT_TRUE(NSEqualRects(screen, NSMakeRect(0, 0, 5, 20)));  // y 10 < height 20

    // When the test handler's screen point fails, conversion gives an empty rect.
    client_->handler->fail = true;
    EXPECT_TRUE(NSIsEmptyRect(input_->screenRectFromViewRect(NSMakeRect(1, 2, 3, 4))));
}

TEST_F(TextInputClientTest, CancellingAbandonsMarkedTextWithoutTellingTheEngine) {
    // The input manager is shared across tests, so its list of abandoned clients is cleared first.
    NSInputManager::currentInputManager()->clearAbandonedClients();
    input_->cancelComposition();  // nothing marked: nothing happens
    EXPECT_TRUE(NSInputManager::currentInputManager()->abandonedClients().empty());

    input_->setMarkedText(NSTextInputString::Plain(u"m"), NSMakeRange(1, 0), kNoRange);
    CefEngineDriver::ClearCalls(browser_);
    // Cancelling with marked text clears it locally and hands this client to the input manager as
    // abandoned; no Ime call reaches the engine.
    input_->cancelComposition();
    EXPECT_FALSE(input_->hasMarkedText());
    ASSERT_EQ(NSInputManager::currentInputManager()->abandonedClients().size(), 1u);
    EXPECT_EQ(NSInputManager::currentInputManager()->abandonedClients()[0], input_.get());
    EXPECT_TRUE(Calls().empty());
}

}  // namespace
