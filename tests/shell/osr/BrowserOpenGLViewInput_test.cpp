// The OpenGL view's input: the system's mouse, key, wheel, touch, focus and
// edit events turned into the engine host's calls, read back from the engine
// driver's record of the browser.
#include <climits>
#include <cmath>
#include <limits>
#include <random>

#include "OsrWindowFixture.h"
#include "platform/engine/CefCommandLine.h"
#include "platform/ui/NSNotificationCenter.h"
#include "platform/ui/NSTextInputClient.h"
#include "shell/MainContextImpl.h"
#include "shell/osr/OsrRenderer.h"

namespace {

using osr_test::Flags;
using osr_test::Key;
using osr_test::OsrWindowTest;

// Builds the text the engine driver records for a mouse event's position and modifiers, so that
// expected calls can be written with plain integers.
std::string MouseRecord(int x, int y, int modifiers) {
    return "{x=" + std::to_string(x) + ", y=" + std::to_string(y) +
           ", modifiers=" + std::to_string(modifiers) + "}";
}

// Fixes windows_key_code, is_system_key and focus_on_editable_field at 0, so a record built here
// only matches key events that leave those three fields at zero.
std::string KeyRecord(int type, int modifiers, int native_key_code, int character, int unmodified) {
    return "SendKeyEvent({type=" + std::to_string(type) + ", modifiers=" + std::to_string(modifiers) +
           ", windows_key_code=0, native_key_code=" + std::to_string(native_key_code) +
           ", is_system_key=0, character=" + std::to_string(character) +
           ", unmodified_character=" + std::to_string(unmodified) + ", focus_on_editable_field=0})";
}

// ---- pure translations --------------------------------------------------------

TEST(BrowserOpenGLViewModifiers, EventFlagsAndTypesBecomeEngineFlags) {
    // One event's type, modifier flags and key code, and the engine flag set that
    // getModifiersForEvent must return for it.
    struct Case {
        NSEventType type;
        NSEventModifierFlags flags;
        unsigned short key_code;
        int expected;
    };
    // Each row sets one input at a time where it can, so a wrong bit points at one mapping; the
    // Shift plus Command row checks that flags combine by OR.
    const Case cases[] = {
        {NSEventTypeKeyDown, NSEventModifierFlagCapsLock, kVK_ANSI_A, EVENTFLAG_CAPS_LOCK_ON},
        {NSEventTypeKeyDown, NSEventModifierFlagShift, kVK_ANSI_A, EVENTFLAG_SHIFT_DOWN},
        {NSEventTypeKeyDown, NSEventModifierFlagControl, kVK_ANSI_A, EVENTFLAG_CONTROL_DOWN},
        {NSEventTypeKeyDown, NSEventModifierFlagOption, kVK_ANSI_A, EVENTFLAG_ALT_DOWN},
        {NSEventTypeKeyDown, NSEventModifierFlagCommand, kVK_ANSI_A, EVENTFLAG_COMMAND_DOWN},
        {NSEventTypeKeyUp, NSEventModifierFlagShift | NSEventModifierFlagCommand, kVK_ANSI_A,
         EVENTFLAG_SHIFT_DOWN | EVENTFLAG_COMMAND_DOWN},
        // The keypad: by the numeric-pad flag or by the key code alone.
        {NSEventTypeKeyDown, NSEventModifierFlagNumericPad, kVK_LeftArrow, EVENTFLAG_IS_KEY_PAD},
        {NSEventTypeKeyDown, 0, kVK_ANSI_Keypad1, EVENTFLAG_IS_KEY_PAD},
        {NSEventTypeKeyUp, 0, kVK_ANSI_KeypadEnter, EVENTFLAG_IS_KEY_PAD},
        {NSEventTypeFlagsChanged, 0, kVK_ANSI_Keypad9, EVENTFLAG_IS_KEY_PAD},
        {NSEventTypeKeyDown, 0, 90, 0},  // between keypad 7 and 8: not a keypad key
        // Mouse buttons by event type; a key code means nothing for them.
        {NSEventTypeLeftMouseDown, 0, kVK_ANSI_Keypad1, EVENTFLAG_LEFT_MOUSE_BUTTON},
        {NSEventTypeLeftMouseDragged, NSEventModifierFlagShift, 0,
         EVENTFLAG_LEFT_MOUSE_BUTTON | EVENTFLAG_SHIFT_DOWN},
        {NSEventTypeRightMouseUp, 0, 0, EVENTFLAG_RIGHT_MOUSE_BUTTON},
        {NSEventTypeOtherMouseDragged, 0, 0, EVENTFLAG_MIDDLE_MOUSE_BUTTON},
        {NSEventTypeMouseMoved, NSEventModifierFlagFunction | NSEventModifierFlagHelp, 0, 0},
    };
    // Only type, flags and key code are set on each event, so the translation can read nothing
    // else that the case controls.
    for (const Case& c : cases) {
        NSEvent event;
        event.type = c.type;
        event.modifierFlags = c.flags;
        event.keyCode = c.key_code;
        // The streamed text names the failing row, since the loop otherwise reports only the
        // expected and actual values.
        EXPECT_EQ(client::BrowserOpenGLView::getModifiersForEvent(event), c.expected)
            << "type " << c.type << " flags " << c.flags << " key " << c.key_code;
    }
}

// A flags-changed event is a release when the flag of its own key is now clear, whatever other
// flags are set: right Shift with only Command set counts as up, while Command with Command set
// counts as down.
TEST(BrowserOpenGLViewModifiers, FlagsChangedIsKeyUpWhenItsModifierIsNowClear) {
    struct Case {
        unsigned short key_code;
        NSEventModifierFlags flags;
        bool up;
    };
    const Case cases[] = {
        {kVK_Shift, 0, true},
        {kVK_Shift, NSEventModifierFlagShift, false},
        {kVK_RightShift, NSEventModifierFlagCommand, true},
        {kVK_Command, NSEventModifierFlagCommand, false},
        {kVK_RightCommand, 0, true},
        {kVK_CapsLock, NSEventModifierFlagCapsLock, false},
        {kVK_CapsLock, 0, true},
        {kVK_Option, NSEventModifierFlagOption, false},
        {kVK_RightOption, NSEventModifierFlagShift, true},
        {kVK_Control, NSEventModifierFlagControl, false},
        {kVK_RightControl, 0, true},
        {kVK_Function, NSEventModifierFlagFunction, false},
        {kVK_Function, 0, true},
        {kVK_ANSI_A, 0, false},  // not a modifier key
    };
    // The last row shows that a key which is no modifier is never taken for a release, even with
    // all flags clear.
    for (const Case& c : cases) {
        EXPECT_EQ(client::BrowserOpenGLView::isKeyUpEvent(osr_test::Flags(c.key_code, c.flags)), c.up)
            << "key " << c.key_code;
    }
    // Plain key events are decided by their type alone, with no key code or flags set.
    NSEvent up;
    up.type = NSEventTypeKeyUp;
    EXPECT_TRUE(client::BrowserOpenGLView::isKeyUpEvent(up));
    up.type = NSEventTypeKeyDown;
    EXPECT_FALSE(client::BrowserOpenGLView::isKeyUpEvent(up));
}

TEST(BrowserOpenGLViewModifiers, KeyEventCarriesFirstUnitsAndKeyCode) {
    CefKeyEvent key;
    client::BrowserOpenGLView::getKeyEvent(
        key, osr_test::Key(NSEventTypeKeyDown, kVK_ANSI_A, u"\u00e5x", u"a", NSEventModifierFlagOption));
    EXPECT_EQ(key.type, KEYEVENT_RAWKEYDOWN);
    EXPECT_EQ(key.character, u'\u00e5');
    EXPECT_EQ(key.unmodified_character, u'a');
    EXPECT_EQ(key.native_key_code, kVK_ANSI_A);
    EXPECT_EQ(key.modifiers, static_cast<uint32_t>(EVENTFLAG_ALT_DOWN));

    // Empty strings give character 0 and unmodified character 0, so the translation must check the
    // length before it reads the first unit.
    CefKeyEvent empty;
    client::BrowserOpenGLView::getKeyEvent(empty, osr_test::Key(NSEventTypeKeyUp, 36, u"", u""));
    EXPECT_EQ(empty.character, 0);
    EXPECT_EQ(empty.unmodified_character, 0);

    // A flags-changed event carries no characters whatever it says.
    CefKeyEvent flags;
    client::BrowserOpenGLView::getKeyEvent(
        flags, osr_test::Key(NSEventTypeFlagsChanged, kVK_Shift, u"x", u"x", NSEventModifierFlagShift));
    EXPECT_EQ(flags.character, 0);
    EXPECT_EQ(flags.unmodified_character, 0);
    EXPECT_EQ(flags.modifiers, static_cast<uint32_t>(EVENTFLAG_SHIFT_DOWN));
}

// The stationary phase maps to released, the same as ended.
TEST(BrowserOpenGLViewModifiers, TouchPhases) {
    EXPECT_EQ(client::BrowserOpenGLView::getTouchPhase(NSTouchPhaseBegan), CEF_TET_PRESSED);
    EXPECT_EQ(client::BrowserOpenGLView::getTouchPhase(NSTouchPhaseMoved), CEF_TET_MOVED);
    EXPECT_EQ(client::BrowserOpenGLView::getTouchPhase(NSTouchPhaseCancelled), CEF_TET_CANCELLED);
    EXPECT_EQ(client::BrowserOpenGLView::getTouchPhase(NSTouchPhaseEnded), CEF_TET_RELEASED);
    EXPECT_EQ(client::BrowserOpenGLView::getTouchPhase(NSTouchPhaseStationary), CEF_TET_RELEASED);
}

// ---- mouse ----------------------------------------------------------------------

class BrowserOpenGLViewMouse : public OsrWindowTest {};

// Positions are given in view points from the top-left corner and must come back in logical pixels
// at every scale; at 1.5, 33.7 and 0.4 come back as 33 and 0, so fractions are dropped.
TEST_F(BrowserOpenGLViewMouse, ClicksAtEachScaleReachTheEngineInLogicalPixels) {
    struct Case {
        double scale;
        double view_x, view_y;  // points from the top-left corner
        int x, y;
    };
    // The last argument of MouseAtViewPoint is the click count, so the left press and release
    // carry 2, and the other buttons carry the default 1.
    const Case cases[] = {{1.0, 10, 20, 10, 20}, {2.0, 10, 20, 10, 20}, {1.5, 33.7, 0.4, 33, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        Create(c.scale);
        view_->mouseDown(MouseAtViewPoint(NSEventTypeLeftMouseDown, c.view_x, c.view_y, 0, 2));
        view_->mouseUp(
            MouseAtViewPoint(NSEventTypeLeftMouseUp, c.view_x, c.view_y, NSEventModifierFlagShift, 2));
        view_->otherMouseDown(MouseAtViewPoint(NSEventTypeOtherMouseDown, c.view_x, c.view_y));
        view_->rightMouseUp(MouseAtViewPoint(NSEventTypeRightMouseUp, c.view_x, c.view_y));
        // Modifiers 16, 32 and 64 are the left, middle and right button flags and 2 is Shift; the
        // second field is the button (0 left, 1 middle, 2 right), then the mouse-up flag, then the
        // click count.
        const std::vector<std::string> expected = {
            "SendMouseClickEvent(" + MouseRecord(c.x, c.y, 16) + ", 0, false, 2)",
            "SendMouseClickEvent(" + MouseRecord(c.x, c.y, 16 | 2) + ", 0, true, 2)",
            "SendMouseClickEvent(" + MouseRecord(c.x, c.y, 32) + ", 1, false, 1)",
            "SendMouseClickEvent(" + MouseRecord(c.x, c.y, 64) + ", 2, true, 1)",
        };
        EXPECT_EQ(Calls(), expected);
        // Each case builds its own window at its own scale, so the browser is closed and the
        // window dropped before the next Create.
        CloseBrowser();
        browser_window_.reset();
    }
}

// Drags carry the flag of their button (16 left, 64 right, 32 middle); enter and exit are both
// sent as moves, and only the exit sets the leave flag.
TEST_F(BrowserOpenGLViewMouse, MovesDragsEnterAndExit) {
    Create(2.0);
    view_->mouseMoved(MouseAtViewPoint(NSEventTypeMouseMoved, 5, 6));
    view_->mouseDragged(MouseAtViewPoint(NSEventTypeLeftMouseDragged, 7, 8));
    view_->rightMouseDragged(MouseAtViewPoint(NSEventTypeRightMouseDragged, 9, 10));
    view_->otherMouseDragged(MouseAtViewPoint(NSEventTypeOtherMouseDragged, 11, 12));
    view_->mouseEntered(MouseAtViewPoint(NSEventTypeMouseEntered, 1, 2));
    view_->mouseExited(MouseAtViewPoint(NSEventTypeMouseExited, 399, 299));
    const std::vector<std::string> expected = {
        "SendMouseMoveEvent(" + MouseRecord(5, 6, 0) + ", false)",
        "SendMouseMoveEvent(" + MouseRecord(7, 8, 16) + ", false)",
        "SendMouseMoveEvent(" + MouseRecord(9, 10, 64) + ", false)",
        "SendMouseMoveEvent(" + MouseRecord(11, 12, 32) + ", false)",
        "SendMouseMoveEvent(" + MouseRecord(1, 2, 0) + ", false)",
        "SendMouseMoveEvent(" + MouseRecord(399, 299, 0) + ", true)",
    };
    EXPECT_EQ(Calls(), expected);
}

// A right press with Shift held starts a rotation that changes only the renderer's spin, and the
// engine gets no call.
TEST_F(BrowserOpenGLViewMouse, ShiftRightDragSpinsTheQuadWithoutEngineEvents) {
    Create();
    client::OsrRenderer& renderer = browser_window_->impl()->renderer();
    view_->rightMouseDown(MouseAtViewPoint(NSEventTypeRightMouseDown, 100, 100, NSEventModifierFlagShift));
    EXPECT_TRUE(view_->isRotating());
    view_->rightMouseDragged(MouseAtViewPoint(NSEventTypeRightMouseDragged, 110, 95));
    // The drags move by (10, -5) from the press point and then by (5, 0), so the sum is x 15 and y
    // -5; the spin gets the negated sums.
    view_->rightMouseDragged(MouseAtViewPoint(NSEventTypeRightMouseDragged, 115, 95));
    // Spin takes the negated movement: x by 15, y by -5 (view y grows downwards).
    EXPECT_FLOAT_EQ(renderer.spin_x(), -15);
    EXPECT_FLOAT_EQ(renderer.spin_y(), 5);
    EXPECT_TRUE(view_->needsDisplay());
    // The release ends the rotation and sets both spins back to 0, so the next rotation starts
    // from rest.
    view_->rightMouseUp(MouseAtViewPoint(NSEventTypeRightMouseUp, 115, 95));
    EXPECT_FALSE(view_->isRotating());
    EXPECT_FLOAT_EQ(renderer.spin_x(), 0);
    EXPECT_FLOAT_EQ(renderer.spin_y(), 0);
    EXPECT_TRUE(Calls().empty());

    // Without Shift the right button clicks.
    view_->rightMouseDown(MouseAtViewPoint(NSEventTypeRightMouseDown, 1, 1));
    // The same press without Shift is a plain right click and sends exactly one click event.
    EXPECT_EQ(CallsNamed("SendMouseClickEvent").size(), 1u);
}

// The renderer moves a popup that sticks out back inside the view, and the view must undo that
// move on mouse positions so that the engine sees the popup where it placed it.
TEST_F(BrowserOpenGLViewMouse, PopupClampedInsideTheViewGetsUnclampedPositions) {
    Create();
    client::OsrRenderer& renderer = browser_window_->impl()->renderer();
    // Paint once so that the renderer knows the view size the popup is
    // clamped to, then place a popup that sticks out on the right.
    std::vector<uint8_t> pixels(400 * 300 * 4, 0);
    browser_window_->OnPaint(browser_, PET_VIEW, {CefRect(0, 0, 400, 300)}, pixels.data(), 400, 300);
    browser_window_->OnPopupSize(browser_, CefRect(350, 40, 100, 50));
    // Everything below depends on the shift of 50 from x 350 to x 300, so the test stops here if
    // the clamp differs.
    ASSERT_EQ(renderer.popup_rect(), CefRect(300, 40, 100, 50));
    // Drops the calls made by the paint and popup setup, so the expected list holds only the mouse
    // events.
    ClearCalls();

    // A press over the popup is reported where the engine placed it.
    view_->mouseDown(MouseAtViewPoint(NSEventTypeLeftMouseDown, 310, 50));
    // A press outside and a release over the moved popup: the release is dropped.
    view_->mouseDown(MouseAtViewPoint(NSEventTypeLeftMouseDown, 10, 10));
    view_->mouseUp(MouseAtViewPoint(NSEventTypeLeftMouseUp, 310, 50));
    // A release outside is sent.
    view_->mouseUp(MouseAtViewPoint(NSEventTypeLeftMouseUp, 12, 10));
    // The press at 310 goes out at 310 + 50 = 360; the press at 10,10 lies outside the popup and
    // is not moved.
    const std::vector<std::string> expected = {
        "SendMouseClickEvent(" + MouseRecord(360, 50, 16) + ", 0, false, 1)",
        "SendMouseClickEvent(" + MouseRecord(10, 10, 16) + ", 0, false, 1)",
        "SendMouseClickEvent(" + MouseRecord(12, 10, 16) + ", 0, true, 1)",
    };
    EXPECT_EQ(Calls(), expected);
}

// ---- wheel ----------------------------------------------------------------------

class BrowserOpenGLViewWheel : public OsrWindowTest {};

// A scroll gesture that begins on the view adds one local event monitor, which stays for all its
// changed events and sees the end even when that end is not delivered to the view.
TEST_F(BrowserOpenGLViewWheel, GestureInstallsOneMonitorThatSeesItsEnd) {
    Create(2.0);
    const size_t monitors = NSEvent::localMonitorCount();
    auto deliverToView = [this](NSEvent& e) { view_->scrollWheel(e); };

    // Scroll takes y from the bottom, and the engine gets it from the top: kHeight - 40 becomes
    // 40, and for the end 500 becomes 300 - 500 = -200.
    NSEvent began = Scroll(NSEventPhaseBegan, 20, kHeight - 40, 3, -7);
    NSEvent::dispatch(began, deliverToView);
    EXPECT_TRUE(view_->hasScrollMonitor());
    NSEvent changed = Scroll(NSEventPhaseChanged, 20, kHeight - 40, 0, -2);
    NSEvent::dispatch(changed, deliverToView);
    // The same changed event is dispatched twice, and it must still leave just one monitor
    // installed.
    NSEvent::dispatch(changed, deliverToView);
    EXPECT_EQ(NSEvent::localMonitorCount(), monitors + 1);

    // The end arrives away from the view (not delivered to it): the monitor
    // still sends it and goes.
    NSEvent ended = Scroll(NSEventPhaseEnded, 500, 500, 0, 0);
    NSEvent::dispatch(ended, nullptr);
    EXPECT_FALSE(view_->hasScrollMonitor());
    EXPECT_EQ(NSEvent::localMonitorCount(), monitors);

    // Four calls: the began event and each changed event once, and the end once through the
    // monitor, with its position outside the view passed on unclamped.
    const std::vector<std::string> expected = {
        "SendMouseWheelEvent(" + MouseRecord(20, 40, 0) + ", 3, -7)",
        "SendMouseWheelEvent(" + MouseRecord(20, 40, 0) + ", 0, -2)",
        "SendMouseWheelEvent(" + MouseRecord(20, 40, 0) + ", 0, -2)",
        "SendMouseWheelEvent(" + MouseRecord(500, -200, 0) + ", 0, 0)",
    };
    EXPECT_EQ(Calls(), expected);
}

// An end that does reach the view is sent both by the monitor and by the view, so the gesture
// gives three wheel calls; a cancel that reaches only the monitor also ends the gesture and gives
// two.
TEST_F(BrowserOpenGLViewWheel, EndThatReachesTheViewIsSentByBothAndCancelEndsToo) {
    Create();
    auto deliverToView = [this](NSEvent& e) { view_->scrollWheel(e); };
    NSEvent began = Scroll(NSEventPhaseBegan, 1, kHeight - 1, 0, 1);
    NSEvent::dispatch(began, deliverToView);
    NSEvent ended = Scroll(NSEventPhaseEnded, 1, kHeight - 1, 0, 0);
    NSEvent::dispatch(ended, deliverToView);
    EXPECT_FALSE(view_->hasScrollMonitor());
    EXPECT_EQ(CallsNamed("SendMouseWheelEvent").size(), 3u);

    ClearCalls();
    NSEvent::dispatch(began, deliverToView);
    NSEvent cancelled = Scroll(NSEventPhaseCancelled, 1, kHeight - 1, 0, 0);
    NSEvent::dispatch(cancelled, nullptr);
    EXPECT_FALSE(view_->hasScrollMonitor());
    EXPECT_EQ(CallsNamed("SendMouseWheelEvent").size(), 2u);
}

// If the view goes away during a gesture, its monitor must go too, or a later end of the gesture
// would be handed to a view that no longer exists.
TEST_F(BrowserOpenGLViewWheel, ViewGoneMidGestureTakesItsMonitorAlong) {
    Create();
    const size_t monitors = NSEvent::localMonitorCount();
    NSEvent began = Scroll(NSEventPhaseBegan, 1, 1, 0, 1);
    view_->scrollWheel(began);
    ASSERT_EQ(NSEvent::localMonitorCount(), monitors + 1);
    // The browser is closed and the window dropped before the view leaves its superview and is
    // freed, and the monitor count is checked after that.
    CloseBrowser();
    browser_window_.reset();
    view_->removeFromSuperview();
    view_.reset();
    EXPECT_EQ(NSEvent::localMonitorCount(), monitors);
    NSEvent ended = Scroll(NSEventPhaseEnded, 1, 1, 0, 0);
    NSEvent::dispatch(ended, nullptr);  // must not reach a deleted view
}

// ---- keys -------------------------------------------------------------------------

class BrowserOpenGLViewKeys : public OsrWindowTest {
protected:
    // Keys are dropped until the view has made its input context, so each key test first asks for
    // it and stops if it is missing.
    void CreateWithInputContext() {
        Create();
        ASSERT_TRUE(view_->inputContext());
    }
};

// Pressing a modifier sends nothing; its release is sent as a key-up with no modifiers and no
// characters.
TEST_F(BrowserOpenGLViewKeys, ShiftPressSendsNothingAndItsReleaseSendsKeyUp) {
    CreateWithInputContext();
    view_->flagsChanged(Flags(kVK_Shift, NSEventModifierFlagShift));
    EXPECT_TRUE(Calls().empty());
    view_->flagsChanged(Flags(kVK_Shift, 0));
    EXPECT_EQ(Calls(), std::vector<std::string>{KeyRecord(KEYEVENT_KEYUP, 0, kVK_Shift, 0, 0)});
}

// A key-down with no input method change sends a key-down and then a char event with the same
// fields, and the key-up sends a key-up; here the key-down is a plain key-down and not the raw
// key-down that getKeyEvent gives.
TEST_F(BrowserOpenGLViewKeys, PlainKeyWithModifiersIsKeyDownThenCharacterThenKeyUp) {
    CreateWithInputContext();
    const NSEventModifierFlags flags = NSEventModifierFlagCommand | NSEventModifierFlagShift;
    view_->keyDown(Key(NSEventTypeKeyDown, kVK_ANSI_A, u"A", u"a", flags));
    view_->keyUp(Key(NSEventTypeKeyUp, kVK_ANSI_A, u"A", u"a", flags));
    const int modifiers = EVENTFLAG_COMMAND_DOWN | EVENTFLAG_SHIFT_DOWN;
    const std::vector<std::string> expected = {
        KeyRecord(KEYEVENT_KEYDOWN, modifiers, kVK_ANSI_A, 'A', 'a'),
        KeyRecord(KEYEVENT_CHAR, modifiers, kVK_ANSI_A, 'A', 'a'),
        KeyRecord(KEYEVENT_KEYUP, modifiers, kVK_ANSI_A, 'A', 'a'),
    };
    EXPECT_EQ(Calls(), expected);
}

// The keypad flag comes from the key code alone, as no numeric-pad flag is set on this event.
TEST_F(BrowserOpenGLViewKeys, KeypadKeysCarryTheKeypadFlag) {
    CreateWithInputContext();
    view_->keyUp(Key(NSEventTypeKeyUp, kVK_ANSI_Keypad5, u"5", u"5"));
    EXPECT_EQ(Calls(), std::vector<std::string>{
                           KeyRecord(KEYEVENT_KEYUP, EVENTFLAG_IS_KEY_PAD, kVK_ANSI_Keypad5, '5', '5')});
}

// Create alone does not ask for the input context, so this key is dropped.
TEST_F(BrowserOpenGLViewKeys, NothingBeforeTheInputContextOrWithoutABrowser) {
    Create();
    view_->keyDown(Key(NSEventTypeKeyDown, kVK_ANSI_A, u"a", u"a"));
    EXPECT_TRUE(Calls().empty());

    CloseBrowser();
    // No browser: the input context is not made and keys are dropped.
    EXPECT_FALSE(view_->inputContext());
    // With no browser these keys are only checked not to crash; nothing is expected of the record.
    view_->keyDown(Key(NSEventTypeKeyDown, kVK_ANSI_A, u"a", u"a"));
    view_->keyUp(Key(NSEventTypeKeyUp, kVK_ANSI_A, u"a", u"a"));
}

// The command line reaches the view through a main context on the stack, so the browser is closed
// at the end while that context still exists.
TEST_F(BrowserOpenGLViewKeys, CapsLockOnMakesTheViewAcceptTouchesWhenTouchEventsAreEnabled) {
    CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
    // The first argument stands in the program-name place, so the switch comes second.
    const char* argv[] = {"quillon", "--touch-events=enabled"};
    line->InitFromArgv(2, argv);
    client::MainContextImpl context(line, true);
    CreateWithInputContext();
    EXPECT_FALSE(view_->acceptsTouchEvents());
    // Caps Lock going on is a key-down that turns on touch acceptance, which was off until then.
    view_->flagsChanged(Flags(kVK_CapsLock, NSEventModifierFlagCapsLock));
    EXPECT_TRUE(view_->acceptsTouchEvents());
    // The release is a key-up and leaves touch acceptance on.
    view_->flagsChanged(Flags(kVK_CapsLock, 0));
    EXPECT_TRUE(view_->acceptsTouchEvents());
    CloseBrowser();
}

// The first key is consumed by a composition and the second by a commit, and neither reaches the
// engine as a key event.
TEST_F(BrowserOpenGLViewKeys, InputMethodCompositionAndCommitReachTheEngineAfterTheKey) {
    CreateWithInputContext();
    // A scripted input method: the first key starts a composition, the
    // second commits two characters.
    int keys = 0;
    // The input method is set on NSTextInputContext itself, not on this view's context, so it is
    // cleared right after the last key before it can act on later events.
    NSTextInputContext::setInputMethod([&keys](NSTextInputContext& context, const NSEvent&) {
        NSTextInputClient* client = context.client();
        if (keys++ == 0) {
            // The marked text is one character with the caret after it at (1, 0), and a NSNotFound
            // replacement range means no range is given.
            client->setMarkedText(NSTextInputString::Plain(u"\u304b"), NSMakeRange(1, 0),
                                  NSMakeRange(NSNotFound, 0));
        } else {
            client->insertText(NSTextInputString::Plain(u"\u304b\u3093"), NSMakeRange(NSNotFound, 0));
        }
        return true;
    });
    view_->keyDown(Key(NSEventTypeKeyDown, kVK_ANSI_A, u"k", u"k"));
    EXPECT_EQ(CallsNamed("ImeSetComposition").size(), 1u);
    EXPECT_TRUE(CallsNamed("SendKeyEvent").empty());
    ClearCalls();
    view_->keyDown(Key(NSEventTypeKeyDown, kVK_Return, u"\r", u"\r"));
    NSTextInputContext::setInputMethod(nullptr);
    EXPECT_EQ(CallsNamed("ImeCommitText").size(), 1u);
    EXPECT_TRUE(CallsNamed("SendKeyEvent").empty());
}

// ---- touch ----------------------------------------------------------------------

TEST_F(OsrWindowTest, TouchesOfThePhaseReachTheEngineAtTheirViewPosition) {
    // Touches arrive at positions from 0 to 1 of the view's size, and y is flipped, so (0.25, 0.5)
    // in a 400 by 300 view gives (100, 150).
    Create(2.0);
    NSEvent event;
    event.type = NSEventTypeGesture;
    event.modifierFlags = NSEventModifierFlagControl;
    NSTouch began{7, NSTouchPhaseBegan, NSMakePoint(0.25, 0.5), nullptr};
    NSTouch moved{8, NSTouchPhaseMoved, NSMakePoint(0.5, 0.5), nullptr};
    // Only the touch in the began phase is sent, since the moved touch is not of the phase that
    // touchesBeganWithEvent handles.
    event.touches = {began, moved};
    view_->touchesBeganWithEvent(event);
    // x: 0.25 * 400 = 100; y: 300 - 0.5 * 300 = 150 (logical, after the round trip
    // through device pixels).
    const std::vector<std::string> expected = {
        "SendTouchEvent({id=" +
        std::to_string(static_cast<int>(static_cast<uint32_t>(began.identityHash()))) +
        ", x=100, y=150, radius_x=0, radius_y=0, rotation_angle=0, "
        "pressure=0, type=1, modifiers=4, pointer_type=0})"};
    EXPECT_EQ(Calls(), expected);
}

// ---- focus, edit commands, scale, frame -----------------------------------------

TEST_F(OsrWindowTest, FocusFollowsTheFirstResponder) {
    Create();
    EXPECT_TRUE(view_->acceptsFirstResponder());
    EXPECT_TRUE(view_->canBecomeKeyView());
    ASSERT_TRUE(window_->makeFirstResponder(view_));
    ASSERT_TRUE(window_->makeFirstResponder(nullptr));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"SendFocusEvent(true)", "SendFocusEvent(false)"}));
}

TEST_F(OsrWindowTest, FocusIsRefusedWithoutABrowser) {
    // The false second argument builds the view without a browser, and every path that would give
    // the view focus then answers no.
    Create(1.0, false);
    EXPECT_FALSE(view_->acceptsFirstResponder());
    EXPECT_FALSE(view_->canBecomeKeyView());
    EXPECT_FALSE(view_->becomeFirstResponder());
    EXPECT_FALSE(view_->resignFirstResponder());
    EXPECT_FALSE(window_->makeFirstResponder(view_));
}

// Edit commands go to the frame the driver marks as focused, here "sub", so each record carries
// that frame's name and not the main frame's.
TEST_F(OsrWindowTest, EditCommandsGoToTheFocusedFrame) {
    Create();
    CefRefPtr<CefFrame> frame = CefEngineDriver::AddFrame(browser_, "sub", "http://tests/sub");
    CefEngineDriver::SetFocusedFrame(browser_, frame);
    view_->undo();
    view_->redo();
    view_->cut();
    view_->copy();
    view_->paste();
    view_->doDelete();
    view_->selectAll();
    const std::vector<std::string> expected = {"sub.Undo()",  "sub.Redo()",   "sub.Cut()",      "sub.Copy()",
                                               "sub.Paste()", "sub.Delete()", "sub.SelectAll()"};
    EXPECT_EQ(Calls(), expected);
}

TEST_F(OsrWindowTest, ScaleFactorOutsideOneToFourOrUnchangedIsIgnored) {
    Create();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each of these is below 1, above 4, equal to the current 1, NaN, zero or negative, and none
    // may change the scale or reach the engine.
    for (float factor : {0.5f, 4.5f, 1.0f, nan, 0.0f, -2.0f}) {
        view_->setDeviceScaleFactor(factor);
        EXPECT_EQ(view_->getDeviceScaleFactor(), 1.0f) << factor;
    }
    EXPECT_TRUE(Calls().empty());
    // An accepted change tells the engine of new screen info first and then of a resize.
    view_->setDeviceScaleFactor(2.0f);
    EXPECT_EQ(view_->getDeviceScaleFactor(), 2.0f);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"NotifyScreenInfoChanged()", "WasResized()"}));
    // The bound 4 is accepted, and the view passes the new factor on to the browser window.
    view_->setDeviceScaleFactor(4.0f);
    EXPECT_EQ(browser_window_->GetDeviceScaleFactor(), 4.0f);
}

TEST_F(OsrWindowTest, BackingChangeOfTheWindowResetsTheScaleFactor) {
    Create();
    // The view reads the window's backing scale when the notification for that window is posted,
    // and then makes the same two engine calls as a direct change.
    window_->setBackingScaleFactor(2.0);
    NSNotificationCenter::defaultCenter()->postNotification(NSWindowDidChangeBackingPropertiesNotification,
                                                            window_.get());
    EXPECT_EQ(view_->getDeviceScaleFactor(), 2.0f);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"NotifyScreenInfoChanged()", "WasResized()"}));
}

TEST_F(OsrWindowTest, FrameChangesAreIgnoredUntilTheBrowserExists) {
    // With no browser yet, a new frame is refused and the old one stays.
    Create(1.0, false);
    const NSRect before = view_->frame();
    view_->setFrame(NSMakeRect(0, 0, 50, 60));
    EXPECT_TRUE(NSEqualRects(view_->frame(), before));
    // Running the UI loop lets the browser come into being; browser_ is read again and the setup
    // calls are cleared.
    RunUI();
    browser_ = browser_window_->GetBrowser();
    ASSERT_TRUE(browser_);
    ClearCalls();
    // The window's content grows; the view follows by autoresizing.
    window_->setFrame(NSMakeRect(100, 100, kWidth + 20, kHeight + 10 + NSWindow::kTitleBarHeight), false);
    EXPECT_EQ(view_->frame().size.width, kWidth + 20);
    EXPECT_EQ(view_->frame().size.height, kHeight + 10);
    EXPECT_EQ(Calls(), std::vector<std::string>{"WasResized()"});
}

// Out-of-range numbers become int limits and NaN becomes 0: x 1e300 gives INT_MAX, and y 1e300 is
// flipped to INT_MIN; a long click count gives INT_MAX, and 64-bit wheel deltas give INT_MAX and
// INT_MIN.
TEST_F(OsrWindowTest, HostileNumbersInEventsAreClamped) {
    Create();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    view_->mouseMoved(Mouse(NSEventTypeMouseMoved, 1e300, nan));
    view_->mouseDown(Mouse(NSEventTypeLeftMouseDown, -1e300, 1e300, 0, std::numeric_limits<long>::max()));
    // A point at kHeight from the bottom is y 0 from the top, so the wheel's position is (0, 0).
    NSEvent wheel = Scroll(NSEventPhaseNone, 0, kHeight, INT64_MAX, INT64_MIN);
    view_->scrollWheel(wheel);
    NSEvent touches;
    touches.touches = {NSTouch{1, NSTouchPhaseBegan, NSMakePoint(nan, 1e300), nullptr}};
    view_->touchesBeganWithEvent(touches);
    const std::vector<std::string> calls = Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], "SendMouseMoveEvent(" + MouseRecord(INT_MAX, 0, 0) + ", false)");
    EXPECT_EQ(calls[1], "SendMouseClickEvent(" + MouseRecord(INT_MIN, INT_MIN, 16) + ", 0, false, " +
                            std::to_string(INT_MAX) + ")");
    EXPECT_EQ(calls[2], "SendMouseWheelEvent(" + MouseRecord(0, 0, 0) + ", " + std::to_string(INT_MAX) +
                            ", " + std::to_string(INT_MIN) + ")");
    // The touch made of NaN and 1e300 is only checked to be sent at all.
    EXPECT_NE(calls[3].find("SendTouchEvent({id="), std::string::npos);
}

// ---- no crash on any event sequence ----------------------------------------------

TEST_F(OsrWindowTest, RandomEventSequencesAroundDetachDoNotCrash) {
    // A fixed seed makes every run replay the same sequence.
    std::mt19937 random(12345);
    for (int round = 0; round < 4; ++round) {
        // The rounds use scales 1, 1.5, 2 and 2.5; round 1 has no browser and asks for no input
        // context, and round 2 detaches the view after 300 events.
        Create(1.0 + round * 0.5, round != 1);
        if (round != 1) view_->inputContext();
        for (int i = 0; i < 400; ++i) {
            if (i == 300 && round == 2) view_->detach();
            const double x = std::uniform_real_distribution<double>(-50, 450)(random);
            const double y = std::uniform_real_distribution<double>(-50, 350)(random);
            // The mask keeps only bits 16 to 23, where the AppKit modifier flags lie, so random
            // modifiers are set and no other bits.
            const NSEventModifierFlags flags = random() & 0xff0000;
            const unsigned short code = static_cast<unsigned short>(random() % 128);
            NSEvent e = Mouse(NSEventTypeMouseMoved, x, y, flags);
            switch (random() % 16) {
                case 0:
                    view_->mouseDown(e);
                    break;
                case 1:
                    view_->mouseUp(e);
                    break;
                case 2:
                    view_->rightMouseDown(e);
                    break;
                case 3:
                    view_->rightMouseUp(e);
                    break;
                case 4:
                    view_->mouseMoved(e);
                    break;
                case 5:
                    view_->mouseExited(e);
                    break;
                case 6:
                    view_->keyDown(Key(NSEventTypeKeyDown, code, random() % 2 ? u"x" : u"", u"x", flags));
                    break;
                case 7:
                    view_->keyUp(Key(NSEventTypeKeyUp, code, u"", u"", flags));
                    break;
                case 8:
                    view_->flagsChanged(Flags(code, flags));
                    break;
                case 9: {
                    // The phase is one random phase bit, so begins, ends and cancels come in any
                    // order and can leave a monitor installed.
                    NSEvent s = Scroll(static_cast<NSEventPhase>(1u << (random() % 6)), x, y, 1, 2);
                    NSEvent::dispatch(s, [this](NSEvent& d) { view_->scrollWheel(d); });
                    break;
                }
                case 10:
                    e.touches = {NSTouch{1, NSTouchPhaseBegan, NSMakePoint(x / 400, y / 300), nullptr}};
                    view_->touchesBeganWithEvent(e);
                    view_->touchesCancelledWithEvent(e);
                    break;
                case 11:
                    // x / 50 runs from -1 to 9, so scale changes mix accepted values with refused
                    // ones.
                    view_->setDeviceScaleFactor(static_cast<float>(x / 50));
                    break;
                case 12:
                    view_->paste();
                    break;
                case 13:
                    // Popup rectangles fall anywhere from outside the view to inside it, so the
                    // clamping and the mouse-position shift are tried on all of them.
                    browser_window_->OnPopupSize(browser_,
                                                 CefRect(static_cast<int>(x), static_cast<int>(y), 50, 20));
                    break;
                case 14:
                    browser_window_->OnPopupShow(browser_, false);
                    break;
                default:
                    view_->drawRect(view_->bounds());
                    break;
            }
        }
        // An end delivered to no view removes any monitor left by a random began before the window
        // goes.
        NSEvent end = Scroll(NSEventPhaseEnded, 0, 0, 0, 0);
        NSEvent::dispatch(end, nullptr);
        // In round 1 the browser exists only after the loop runs, so browser_ is read again before
        // it is closed.
        RunUI();
        browser_ = browser_window_->GetBrowser();
        CloseBrowser();
        browser_window_.reset();
    }
}

}  // namespace
