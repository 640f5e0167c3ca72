/*
 * An OpenGL view that shows an offscreen-rendered browser and turns native input into engine host
 * calls: mouse, keys, touch, wheel, focus, edit commands, drags in both directions, and
 * accessibility queries. Positions go from window points to flipped view points, then to backing
 * pixels, through the popup offset for mouse events, then to logical units with
 * device_scale_factor_. Every handler first fetches the browser through browser_window_ and does
 * nothing without it, so after detach() the view goes quiet. During a drag that the page started,
 * current_drag_data_, fileUTI_ and pasteboard_ describe it until resetDragDrop clears them.
 */
#include "shell/osr/BrowserOpenGLView.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>

#include "foundation/vornPercent.h"
#include "platform/engine/CefParser.h"
#include "platform/engine/CefStreamReader.h"
#include "platform/engine/CefStreamWriter.h"
#include "platform/ui/NSAccessibility.h"
#include "platform/ui/NSNotificationCenter.h"
#include "platform/ui/NSTextInputClient.h"
#include "platform/ui/UTType.h"
#include "shell/BytesWriteHandler.h"
#include "shell/GeometryUtil.h"
#include "shell/MainContext.h"
#include "shell/osr/BrowserWindowOsrMac.h"
#include "shell/osr/CefTextInputClientOSRMac.h"
#include "shell/osr/OsrAXNode.h"
#include "shell/osr/OsrAXNodeObject.h"
#include "shell/osr/OsrAccessibilityHelper.h"
#include "shell/osr/OsrRenderer.h"

namespace client {

// Always declared on the drag pasteboard so it holds at least one type. It is also registered as a
// drop type and is served with empty data.
const char* const kCEFDragDummyPboardType = "org.CEF.drag-dummy-type";
// Added beside the URL type for links, and served with the link's title.
const char* const kNSURLTitlePboardType = "public.url-name";

namespace {

// Pixel format: double buffer, depth size 32.
const std::vector<NSOpenGLPixelFormatAttribute> kPixelFormat = {NSOpenGLPFADoubleBuffer, NSOpenGLPFADepthSize,
                                                                32, 0};

// Mouse-moved, active-in-active-app and in-visible-rect.
constexpr NSTrackingAreaOptions kTrackingOptions =
    NSTrackingMouseMoved | NSTrackingActiveInActiveApp | NSTrackingInVisibleRect;

// The modifier flag of the modifier key with `keyCode`; 0 for other keys.
NSEventModifierFlags ModifierFlagForKeyCode(unsigned short keyCode) {
    // Left and right variants map to the same flag, which is what isKeyUpEvent checks for a
    // flags-changed event.
    switch (keyCode) {
        case kVK_RightCommand:
        case kVK_Command:
            return NSEventModifierFlagCommand;
        case kVK_Shift:
        case kVK_RightShift:
            return NSEventModifierFlagShift;
        case kVK_CapsLock:
            return NSEventModifierFlagCapsLock;
        case kVK_Option:
        case kVK_RightOption:
            return NSEventModifierFlagOption;
        case kVK_Control:
        case kVK_RightControl:
            return NSEventModifierFlagControl;
        case kVK_Function:
            return NSEventModifierFlagFunction;
        default:
            return 0;
    }
}

// The engine's flags for the modifier keys in `flags`.
int ModifiersForFlags(NSEventModifierFlags flags) {
    // Caps lock is reported as its lock state. The function and numeric-pad flags have no engine
    // flag here; the keypad is handled by isKeyPadEvent.
    int modifiers = 0;
    if (flags & NSEventModifierFlagCapsLock) modifiers |= EVENTFLAG_CAPS_LOCK_ON;
    if (flags & NSEventModifierFlagShift) modifiers |= EVENTFLAG_SHIFT_DOWN;
    if (flags & NSEventModifierFlagControl) modifiers |= EVENTFLAG_CONTROL_DOWN;
    if (flags & NSEventModifierFlagOption) modifiers |= EVENTFLAG_ALT_DOWN;
    if (flags & NSEventModifierFlagCommand) modifiers |= EVENTFLAG_COMMAND_DOWN;
    return modifiers;
}

// Wheel deltas arrive as 64-bit values. For example, 5000000000 becomes INT_MAX and -5000000000
// becomes INT_MIN.
int ClampToInt(int64_t value) {
    return static_cast<int>(std::min<int64_t>(std::max<int64_t>(value, INT_MIN), INT_MAX));
}

// Any path that stat accepts counts, directories included. An empty path is refused before the
// system call.
bool FileExists(const std::string& path) {
    struct stat info;
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

// A file name the page gave that stays inside the folder it is written to.
bool IsPlainFileName(const std::string& name) {
    // Refuses "", "." and "..", any name with "/" such as "../x", and any name with a NUL, at
    // which a C path would be cut short. "a.txt" passes.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The path of a "file://" URL (percent escapes decoded), or empty for any
// other URL.
std::string FileURLPath(const std::string& url) {
    static const std::string kScheme = "file://";
    if (url.compare(0, kScheme.size(), kScheme) != 0) return std::string();
    std::string rest = url.substr(kScheme.size());
    // "file://localhost/path" and "file:///path".
    if (rest.compare(0, 9, "localhost") == 0) rest = rest.substr(9);
    if (rest.empty() || rest[0] != '/') return std::string();
    std::string path;
    vornPercentDecode(rest, path, kPercentLenient);
    // A decoded NUL would cut the path short when it is used, so such URLs give empty.
    if (path.find('\0') != std::string::npos) return std::string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

// Truncates toward zero, so 3.9 gives 3 and -3.9 gives -3. Values at or past the limits give
// INT_MIN or INT_MAX, for example 1e12 gives INT_MAX.
int BrowserOpenGLView::truncateToInt(double value) {
    // Event positions come from outside: NaN and values beyond int must not
    // reach a conversion whose result is undefined.
    if (!(value == value)) return 0;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(value);
}

BrowserOpenGLView::BrowserOpenGLView(const NSRect& frame, BrowserWindowOsrMac* browser_window,
                                     OsrRenderer* renderer)
    : NSOpenGLView(frame, kPixelFormat), browser_window_(browser_window), renderer_(renderer) {
    rotating_ = false;
    endWheelMonitor_.reset();
    device_scale_factor_ = 1.0f;
    tracking_area_ = NSTrackingArea{frame, kTrackingOptions, this};
    setWantsBestResolutionOpenGLSurface(true);
    // Starts with no drag state and no pasteboard.
    resetDragDrop();
    // Only drags offering these types reach the dragging* methods.
    registerForDraggedTypes(
        {kCEFDragDummyPboardType, NSStringPboardType, NSFilenamesPboardType, NSPasteboardTypeString});
}

BrowserOpenGLView::~BrowserOpenGLView() {
    // The view stops receiving backing-property notifications before it is gone.
    NSNotificationCenter::defaultCenter()->removeObserver(this,
                                                          NSWindowDidChangeBackingPropertiesNotification);
    // The monitor's handler refers to this view: it must not outlive it.
    if (endWheelMonitor_) {
        NSEvent::removeMonitor(endWheelMonitor_);
        endWheelMonitor_.reset();
    }
    // Stops the pasteboard from asking this view for data after its destruction.
    if (pasteboard_) pasteboard_->clearOwner(this);
}

// After this, getBrowser returns null and renderer_ is skipped, so every handler becomes a no-op.
// The text input client is cut off as well.
void BrowserOpenGLView::detach() {
    renderer_ = nullptr;
    browser_window_ = nullptr;
    if (text_input_client_) text_input_client_->detach();
}

CefRefPtr<CefBrowser> BrowserOpenGLView::getBrowser() const {
    if (browser_window_) return browser_window_->GetBrowser();
    return nullptr;
}

// Without a browser the frame is not changed at all. With one, the GL context is updated before
// the engine is told to ask for the new size.
void BrowserOpenGLView::setFrame(const NSRect& frame) {
    CefRefPtr<CefBrowser> browser = getBrowser();
    if (!browser) return;
    NSOpenGLView::setFrame(frame);
    update();
    browser->GetHost()->WasResized();
}

// ---- mouse ------------------------------------------------------------------------

void BrowserOpenGLView::sendMouseClick(const NSEvent& event, cef_mouse_button_type_t type, bool isUp) {
    CefRefPtr<CefBrowser> browser = getBrowser();
    if (!browser) return;

    CefMouseEvent mouseEvent;
    getMouseEvent(mouseEvent, event);

    // The popup test uses the device position before the popup's offsets.
    const NSPoint point = convertPointToBackingInternal(getClickPointForEvent(event));
    const int device_x = truncateToInt(point.x);
    const int device_y = truncateToInt(point.y);
    if (!isUp) {
        // A press records whether it began outside the popup.
        was_last_mouse_down_on_view_ = !isOverPopupWidget(device_x, device_y);
    } else if (was_last_mouse_down_on_view_ && isOverPopupWidget(device_x, device_y) &&
               (getPopupXOffset() != 0 || getPopupYOffset() != 0)) {
        // A press outside the moved popup must not end as a click inside it.
        return;
    }
    // The click count goes through truncateToInt, so a huge count is clamped rather than
    // overflowing.
    browser->GetHost()->SendMouseClickEvent(mouseEvent, type, isUp,
                                            truncateToInt(static_cast<double>(event.clickCount)));
}

void BrowserOpenGLView::mouseDown(const NSEvent& event) {
    sendMouseClick(event, MBT_LEFT, false);
}

void BrowserOpenGLView::rightMouseDown(const NSEvent& event) {
    // Both positions are set to the press point, so the first move yields a zero delta.
    if (event.modifierFlags & NSEventModifierFlagShift) {
        // Shift plus right button rotates the quad instead of clicking.
        cur_mouse_pos_ = getClickPointForEvent(event);
        last_mouse_pos_ = cur_mouse_pos_;
        rotating_ = true;
        return;
    }
    sendMouseClick(event, MBT_RIGHT, false);
}

void BrowserOpenGLView::otherMouseDown(const NSEvent& event) {
    sendMouseClick(event, MBT_MIDDLE, false);
}

void BrowserOpenGLView::mouseUp(const NSEvent& event) {
    sendMouseClick(event, MBT_LEFT, true);
}

void BrowserOpenGLView::rightMouseUp(const NSEvent& event) {
    // The press was never sent to the engine, so neither is the release. The spin stops and the
    // view redraws.
    if (rotating_) {
        if (renderer_) renderer_->SetSpin(0, 0);
        rotating_ = false;
        setNeedsDisplay(true);
        return;
    }
    sendMouseClick(event, MBT_RIGHT, true);
}

void BrowserOpenGLView::otherMouseUp(const NSEvent& event) {
    sendMouseClick(event, MBT_MIDDLE, true);
}

void BrowserOpenGLView::mouseMoved(const NSEvent& event) {
    CefRefPtr<CefBrowser> browser = getBrowser();
    if (!browser) return;

    if (rotating_) {
        cur_mouse_pos_ = getClickPointForEvent(event);
        if (renderer_) {
            // The spin grows by the move in flipped view points. For example, going from (100,50)
            // to (110,45) adds (10,-5).
            renderer_->IncrementSpin(static_cast<float>(cur_mouse_pos_.x - last_mouse_pos_.x),
                                     static_cast<float>(cur_mouse_pos_.y - last_mouse_pos_.y));
        }
        last_mouse_pos_ = cur_mouse_pos_;
        setNeedsDisplay(true);
        return;
    }

    CefMouseEvent mouseEvent;
    getMouseEvent(mouseEvent, event);
    browser->GetHost()->SendMouseMoveEvent(mouseEvent, false);
}

void BrowserOpenGLView::mouseDragged(const NSEvent& event) {
    // Drags of every button arrive as moves, which keeps a shift plus right-button rotation going
    // while the button is held.
    mouseMoved(event);
}

void BrowserOpenGLView::rightMouseDragged(const NSEvent& event) {
    mouseMoved(event);
}

void BrowserOpenGLView::otherMouseDragged(const NSEvent& event) {
    mouseMoved(event);
}

void BrowserOpenGLView::mouseEntered(const NSEvent& event) {
    // Entering is sent as an ordinary move.
    mouseMoved(event);
}

void BrowserOpenGLView::mouseExited(const NSEvent& event) {
    CefRefPtr<CefBrowser> browser = getBrowser();
    if (!browser) return;
    CefMouseEvent mouseEvent;
    getMouseEvent(mouseEvent, event);
    // The true flag tells the engine the mouse has left the view.
    browser->GetHost()->SendMouseMoveEvent(mouseEvent, true);
}

// ---- keys -------------------------------------------------------------------------

void BrowserOpenGLView::keyDown(const NSEvent& event) {
    CefRefPtr<CefBrowser> browser = getBrowser();
    // Key presses are dropped until inputContext() has created the input objects.
    if (!browser || !text_input_context_osr_mac_) return;

    // A modifier press arriving through flagsChanged skips the text path, so only the touch toggle
    // below runs for it.
    if (event.type != NSEventTypeFlagsChanged && text_input_client_) {
        // The client sees the event before and after the input context, which may call back into
        // it to insert or mark text.
        text_input_client_->HandleKeyEventBeforeTextInputClient(&event);
        // The input method may call back into the client (insert or mark text).
        text_input_context_osr_mac_->handleEvent(event);
        CefKeyEvent keyEvent;
        getKeyEvent(keyEvent, event);
        text_input_client_->HandleKeyEventAfterTextInputClient(keyEvent);
    }

    MainContext* context = MainContext::Get();
    // Touch emulation is toggled only when the main context enables touch events.
    if (context && context->TouchEventsEnabled()) toggleTouchEmulation(event);
}

void BrowserOpenGLView::keyUp(const NSEvent& event) {
    CefRefPtr<CefBrowser> browser = getBrowser();
    if (!browser) return;
    CefKeyEvent keyEvent;
    getKeyEvent(keyEvent, event);
    // The type is forced because modifier releases from flagsChanged also come here.
    keyEvent.type = KEYEVENT_KEYUP;
    browser->GetHost()->SendKeyEvent(keyEvent);
}

void BrowserOpenGLView::flagsChanged(const NSEvent& event) {
    // A modifier's release is recognised by its own flag being clear.
    if (isKeyUpEvent(event)) {
        keyUp(event);
    } else {
        keyDown(event);
    }
}

std::shared_ptr<NSTextInputContext> BrowserOpenGLView::inputContext() {
    // The client and context are made once and then reused, and only once a browser exists.
    if (!text_input_context_osr_mac_) {
        // A client made without a browser could never reach the engine.
        CefRefPtr<CefBrowser> browser = getBrowser();
        if (!browser) return nullptr;
        text_input_client_ = std::make_shared<CefTextInputClientOSRMac>(browser);
        text_input_context_osr_mac_ = std::make_shared<NSTextInputContext>(text_input_client_.get());
    }
    return text_input_context_osr_mac_;
}

void BrowserOpenGLView::getKeyEvent(CefKeyEvent& keyEvent, const NSEvent& event) {
    if (event.type == NSEventTypeKeyDown || event.type == NSEventTypeKeyUp) {
        // Only the first UTF-16 unit of each string is used, and an empty string gives 0.
        keyEvent.character = event.characters.empty() ? 0 : event.characters[0];
        keyEvent.unmodified_character =
            event.charactersIgnoringModifiers.empty() ? 0 : event.charactersIgnoringModifiers[0];
    }
    if (event.type == NSEventTypeFlagsChanged) {
        // Modifier keys carry no characters.
        keyEvent.character = 0;
        keyEvent.unmodified_character = 0;
    }
    keyEvent.native_key_code = event.keyCode;
    keyEvent.modifiers = static_cast<uint32_t>(getModifiersForEvent(event));
}

int BrowserOpenGLView::getModifiersForEvent(const NSEvent& event) {
    // For example, a left drag with shift held gives SHIFT_DOWN plus LEFT_MOUSE_BUTTON.
    int modifiers = ModifiersForFlags(event.modifierFlags);

    switch (event.type) {
        case NSEventTypeKeyDown:
        case NSEventTypeKeyUp:
        case NSEventTypeFlagsChanged:
            // The keypad flag is tested only for key events. Mouse events get their button flag
            // from the event type instead.
            if (isKeyPadEvent(event)) modifiers |= EVENTFLAG_IS_KEY_PAD;
            break;
        case NSEventTypeLeftMouseDown:
        case NSEventTypeLeftMouseUp:
        case NSEventTypeLeftMouseDragged:
            modifiers |= EVENTFLAG_LEFT_MOUSE_BUTTON;
            break;
        case NSEventTypeRightMouseDown:
        case NSEventTypeRightMouseUp:
        case NSEventTypeRightMouseDragged:
            modifiers |= EVENTFLAG_RIGHT_MOUSE_BUTTON;
            break;
        case NSEventTypeOtherMouseDown:
        case NSEventTypeOtherMouseUp:
        case NSEventTypeOtherMouseDragged:
            modifiers |= EVENTFLAG_MIDDLE_MOUSE_BUTTON;
            break;
        default:
            break;
    }
    return modifiers;
}

bool BrowserOpenGLView::isKeyUpEvent(const NSEvent& event) {
    if (event.type != NSEventTypeFlagsChanged) return event.type == NSEventTypeKeyUp;
    // For example, pressing left shift gives kVK_Shift with the shift flag set, which is not an
    // up. Releasing it clears the flag, which is an up. Caps lock follows its lock state, and a
    // non-modifier code counts as a press.
    const NSEventModifierFlags flag = ModifierFlagForKeyCode(event.keyCode);
    if (flag == 0) return false;
    return (event.modifierFlags & flag) == 0;
}

bool BrowserOpenGLView::isKeyPadEvent(const NSEvent& event) {
    // Either the system's numeric-pad flag or one of the keypad key codes below marks a keypad
    // key.
    if (event.modifierFlags & NSEventModifierFlagNumericPad) return true;
    switch (event.keyCode) {
        case kVK_ANSI_KeypadDecimal:
        case kVK_ANSI_KeypadMultiply:
        case kVK_ANSI_KeypadPlus:
        case kVK_ANSI_KeypadClear:
        case kVK_ANSI_KeypadDivide:
        case kVK_ANSI_KeypadEnter:
        case kVK_ANSI_KeypadMinus:
        case kVK_ANSI_KeypadEquals:
        case kVK_ANSI_Keypad0:
        case kVK_ANSI_Keypad1:
        case kVK_ANSI_Keypad2:
        case kVK_ANSI_Keypad3:
        case kVK_ANSI_Keypad4:
        case kVK_ANSI_Keypad5:
        case kVK_ANSI_Keypad6:
        case kVK_ANSI_Keypad7:
        case kVK_ANSI_Keypad8:
        case kVK_ANSI_Keypad9:
            return true;
        default:
            return false;
    }
}

// ---- touch ------------------------------------------------------------------------

void BrowserOpenGLView::touchesBeganWithEvent(const NSEvent& event) {
    sendTouchEvent(event, NSTouchPhaseBegan);
}

void BrowserOpenGLView::touchesMovedWithEvent(const NSEvent& event) {
    sendTouchEvent(event, NSTouchPhaseMoved);
}

void BrowserOpenGLView::touchesEndedWithEvent(const NSEvent& event) {
    sendTouchEvent(event, NSTouchPhaseEnded);
}

void BrowserOpenGLView::touchesCancelledWithEvent(const NSEvent& event) {
    sendTouchEvent(event, NSTouchPhaseCancelled);
}

void BrowserOpenGLView::toggleTouchEmulation(const NSEvent& event) {
    if (event.type == NSEventTypeFlagsChanged && event.keyCode == kVK_CapsLock) {
        // Touches are accepted while caps lock is on and refused once it is off.
        setAcceptsTouchEvents((event.modifierFlags & NSEventModifierFlagCapsLock) != 0);
    }
}

cef_touch_event_type_t BrowserOpenGLView::getTouchPhase(NSTouchPhase phase) {
    switch (phase) {
        case NSTouchPhaseBegan:
            return CEF_TET_PRESSED;
        case NSTouchPhaseMoved:
            return CEF_TET_MOVED;
        case NSTouchPhaseCancelled:
            return CEF_TET_CANCELLED;
        // Ended, and any other phase, count as a release.
        default:
            return CEF_TET_RELEASED;
    }
}

void BrowserOpenGLView::sendTouchEvent(const NSEvent& event, NSTouchPhase phase) {
    const int modifiers = getModifiersForEvent(event);
    CefRefPtr<CefBrowser> browser = getBrowser();
    if (!browser) return;

    const NSRect viewBounds = bounds();
    // Only the touches in the given phase are sent, one engine event each.
    for (const NSTouch& touch : event.touchesMatchingPhase(phase, this)) {
        CefTouchEvent touchEvent;
        // The identity hash, kept to its low 32 bits, serves as the touch id.
        touchEvent.id = static_cast<int>(static_cast<uint32_t>(touch.identityHash()));

        // The trackpad's normalized position is scaled to the view's size. For example, (0.5,
        // 0.25) in an 800 by 600 view gives (400, 150).
        NSPoint point = NSMakePoint(touch.normalizedPosition.x * viewBounds.size.width,
                                    touch.normalizedPosition.y * viewBounds.size.height);
        point = convertPointFromView(point, nullptr);
        // Flipped to top-down: 150 becomes 450 in a frame 600 tall.
        point.y = frame().size.height - point.y;
        point = convertPointToBackingInternal(point);
        touchEvent.x = static_cast<float>(DeviceToLogical(truncateToInt(point.x), device_scale_factor_));
        touchEvent.y = static_cast<float>(DeviceToLogical(truncateToInt(point.y), device_scale_factor_));

        // No size, angle or pressure is available, so each is sent as 0.
        touchEvent.radius_x = 0;
        touchEvent.radius_y = 0;
        touchEvent.rotation_angle = 0;
        touchEvent.pressure = 0;
        touchEvent.type = getTouchPhase(touch.phase);
        touchEvent.modifiers = static_cast<uint32_t>(modifiers);
        touchEvent.pointer_type = CEF_POINTER_TYPE_TOUCH;
        browser->GetHost()->SendTouchEvent(touchEvent);
    }
}

// ---- wheel ------------------------------------------------------------------------

void BrowserOpenGLView::scrollWheel(const NSEvent& event) {
    // The monitor sees the end of the gesture even when the pointer has left
    // the view.
    if (event.phase == NSEventPhaseBegan && !endWheelMonitor_) {
        // Added at the start of a gesture, and only if none exists. The monitor sees the gesture's
        // end even after the pointer has left the view, and returns every event unchanged.
        endWheelMonitor_ =
            NSEvent::addLocalMonitorForEventsMatchingMask(NSEventMaskScrollWheel, [this](NSEvent* e) {
                shortCircuitScrollWheelEvent(*e);
                return e;
            });
    }
    sendScrollWheelEvet(event);
}

void BrowserOpenGLView::shortCircuitScrollWheelEvent(const NSEvent& event) {
    // Only an ended or cancelled phase is forwarded, and forwarding it also removes the monitor.
    if (event.phase != NSEventPhaseEnded && event.phase != NSEventPhaseCancelled) return;
    sendScrollWheelEvet(event);
    if (endWheelMonitor_) {
        NSEvent::removeMonitor(endWheelMonitor_);
        endWheelMonitor_.reset();
    }
}

void BrowserOpenGLView::sendScrollWheelEvet(const NSEvent& event) {
    CefRefPtr<CefBrowser> browser = getBrowser();
    if (!browser) return;
    // Point deltas: axis 2 is horizontal and axis 1 is vertical.
    const int deltaX = ClampToInt(CGEventGetIntegerValueField(event, kCGScrollWheelEventPointDeltaAxis2));
    const int deltaY = ClampToInt(CGEventGetIntegerValueField(event, kCGScrollWheelEventPointDeltaAxis1));
    CefMouseEvent mouseEvent;
    getMouseEvent(mouseEvent, event);
    browser->GetHost()->SendMouseWheelEvent(mouseEvent, deltaX, deltaY);
}

// ---- focus ------------------------------------------------------------------------

bool BrowserOpenGLView::canBecomeKeyView() const {
    // The view takes focus only while a browser is attached.
    return getBrowser() != nullptr;
}

bool BrowserOpenGLView::acceptsFirstResponder() {
    return getBrowser() != nullptr;
}

bool BrowserOpenGLView::becomeFirstResponder() {
    CefRefPtr<CefBrowser> browser = getBrowser();
    if (!browser) return false;
    // The engine gains focus before the base class answers.
    browser->GetHost()->SendFocusEvent(true);
    return NSOpenGLView::becomeFirstResponder();
}

bool BrowserOpenGLView::resignFirstResponder() {
    CefRefPtr<CefBrowser> browser = getBrowser();
    // Without a browser this returns false and the base class is not consulted.
    if (!browser) return false;
    browser->GetHost()->SendFocusEvent(false);
    return NSOpenGLView::resignFirstResponder();
}

// ---- edit commands ----------------------------------------------------------------

CefRefPtr<CefFrame> BrowserOpenGLView::focusedFrame() const {
    CefRefPtr<CefBrowser> browser = getBrowser();
    // Each edit command goes to the focused frame and does nothing when there is none.
    return browser ? browser->GetFocusedFrame() : nullptr;
}

void BrowserOpenGLView::undo() {
    if (CefRefPtr<CefFrame> frame = focusedFrame()) frame->Undo();
}

void BrowserOpenGLView::redo() {
    if (CefRefPtr<CefFrame> frame = focusedFrame()) frame->Redo();
}

void BrowserOpenGLView::cut() {
    if (CefRefPtr<CefFrame> frame = focusedFrame()) frame->Cut();
}

void BrowserOpenGLView::copy() {
    if (CefRefPtr<CefFrame> frame = focusedFrame()) frame->Copy();
}

void BrowserOpenGLView::paste() {
    if (CefRefPtr<CefFrame> frame = focusedFrame()) frame->Paste();
}

void BrowserOpenGLView::doDelete() {
    if (CefRefPtr<CefFrame> frame = focusedFrame()) frame->Delete();
}

void BrowserOpenGLView::selectAll() {
    if (CefRefPtr<CefFrame> frame = focusedFrame()) frame->SelectAll();
}

// ---- scale factor -----------------------------------------------------------------

void BrowserOpenGLView::resetDeviceScaleFactor() {
    NSWindow* owner = window();
    // A view in no window gets 1.
    setDeviceScaleFactor(owner ? static_cast<float>(owner->backingScaleFactor()) : 1.0f);
}

void BrowserOpenGLView::setDeviceScaleFactor(float device_scale_factor) {
    // An unchanged value does nothing, and neither does a value outside 1 to 4 or NaN, which keeps
    // the old one. For example, 2.0 is stored, and the engine then re-reads the screen info and
    // asks for a new size.
    if (device_scale_factor == device_scale_factor_) return;
    // Written so that NaN is refused too.
    if (!(device_scale_factor >= 1.0f && device_scale_factor <= 4.0f)) return;
    device_scale_factor_ = device_scale_factor;
    CefRefPtr<CefBrowser> browser = getBrowser();
    if (browser) {
        browser->GetHost()->NotifyScreenInfoChanged();
        browser->GetHost()->WasResized();
    }
}

void BrowserOpenGLView::windowDidChangeBackingProperties() {
    // Runs when the window's backing properties change, for example on a move to a screen with
    // another scale.
    resetDeviceScaleFactor();
}

// ---- popup ------------------------------------------------------------------------

bool BrowserOpenGLView::isOverPopupWidget(int x, int y) const {
    if (!renderer_) return false;
    const CefRect& rc = renderer_->popup_rect();
    // Half-open on each axis: a rectangle with x 10 and width 100 covers x 10 to 109.
    return x >= rc.x && x < rc.x + rc.width && y >= rc.y && y < rc.y + rc.height;
}

int BrowserOpenGLView::getPopupXOffset() const {
    if (!renderer_) return 0;
    // The requested position minus the shown one. For example, a popup requested at x 700 but
    // shown at 600 gives +100.
    return renderer_->requested_popup_rect().x - renderer_->popup_rect().x;
}

int BrowserOpenGLView::getPopupYOffset() const {
    if (!renderer_) return 0;
    return renderer_->requested_popup_rect().y - renderer_->popup_rect().y;
}

void BrowserOpenGLView::applyPopupOffsetToX(int& x, int& y) const {
    // Both offsets are applied together, and only inside the popup.
    if (isOverPopupWidget(x, y)) {
        x += getPopupXOffset();
        y += getPopupYOffset();
    }
}

// ---- points -----------------------------------------------------------------------

NSPoint BrowserOpenGLView::getClickPointForEvent(const NSEvent& event) const {
    return flipWindowPointToView(event.locationInWindow);
}

NSPoint BrowserOpenGLView::flipWindowPointToView(const NSPoint& windowPoint) const {
    NSPoint point = convertPointFromView(windowPoint, nullptr);
    // For example, a view point 100 up in a frame 600 tall becomes 500 down.
    point.y = frame().size.height - point.y;
    return point;
}

void BrowserOpenGLView::getMouseEvent(CefMouseEvent& mouseEvent, const NSEvent& event) const {
    const NSPoint point = convertPointToBackingInternal(getClickPointForEvent(event));
    int device_x = truncateToInt(point.x);
    int device_y = truncateToInt(point.y);
    // The engine wants the position in the popup's own, unclamped place.
    if (isOverPopupWidget(device_x, device_y)) applyPopupOffsetToX(device_x, device_y);
    mouseEvent.x = DeviceToLogical(device_x, device_scale_factor_);
    mouseEvent.y = DeviceToLogical(device_y, device_scale_factor_);
    mouseEvent.modifiers = static_cast<uint32_t>(getModifiersForEvent(event));
}

void BrowserOpenGLView::getMouseEvent(CefMouseEvent& mouseEvent, const NSDraggingInfo& info) const {
    // No popup offset is applied to drag positions.
    const NSPoint point = convertPointToBackingInternal(flipWindowPointToView(info.draggingLocation));
    mouseEvent.x = DeviceToLogical(truncateToInt(point.x), device_scale_factor_);
    mouseEvent.y = DeviceToLogical(truncateToInt(point.y), device_scale_factor_);
    // The modifier keys held now, in the engine's flag values.
    mouseEvent.modifiers = static_cast<uint32_t>(ModifiersForFlags(NSEvent::currentModifierFlags()));
}

// ---- input method -----------------------------------------------------------------

void BrowserOpenGLView::ChangeCompositionRange(const CefRange& range,
                                               const std::vector<CefRect>& character_bounds) {
    // Nothing happens before inputContext() has made the client.
    if (text_input_client_) text_input_client_->ChangeCompositionRange(range, character_bounds);
}

// ---- drawing ----------------------------------------------------------------------

void BrowserOpenGLView::drawRect(const NSRect& dirtyRect) {
    CefRefPtr<CefBrowser> browser = getBrowser();
    // During a live resize, or without a browser, a fill of the background colour is recorded for
    // the dirty area.
    if (inLiveResize() || !browser) {
        MainContext* context = MainContext::Get();
        const cef_color_t color = context ? context->GetBackgroundColor() : 0;
        background_fill_.rect = dirtyRect;
        // The low three bytes give red, green and blue. For example, 0xFF336699 gives 0.2, 0.4 and
        // 0.6, with the top byte ignored and alpha set to 1.
        background_fill_.color = NSColor::colorWithCalibratedRed(
            ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0, 1.0);
        ++background_fill_.count;
    }
    // During a live resize the engine is asked to repaint the view.
    if (inLiveResize() && browser) browser->GetHost()->Invalidate(PET_VIEW);
}

// ---- drag source ------------------------------------------------------------------

bool BrowserOpenGLView::startDragging(CefRefPtr<CefDragData> drag_data, NSDragOperation allowed_ops,
                                      const NSPoint& point) {
    // Any earlier drag state is dropped before the new data and allowed operations are stored.
    resetDragDrop();
    current_allowed_ops_ = allowed_ops;
    current_drag_data_ = drag_data;

    fillPasteboard();

    const NSEvent* current = NSEvent::currentEvent();
    NSWindow* owner = window();
    // A synthetic left-drag event at the start point, stamped with the current event's time and
    // the owning window.
    const NSEvent dragEvent =
        NSEvent::mouseEventWithType(NSEventTypeLeftMouseDragged, point, 64, current ? current->timestamp : 0,
                                    owner ? owner->windowNumber() : 0, 0, 1, 1.0f);
    // The view is the drag's source and the pasteboard's data provider.
    NSDragImage(owner, point, NSSize{}, dragEvent, pasteboard_, this, true);
    return true;
}

NSDragOperation BrowserOpenGLView::sourceOperationMaskForDraggingContext(
    NSDraggingContext /*context*/) const {
    // The engine's allowed operations are passed through as given.
    return current_allowed_ops_;
}

std::vector<std::string> BrowserOpenGLView::namesOfPromisedFilesDroppedAtDestination(
    const std::string& dropDestination) {
    const std::string folder = FileURLPath(dropDestination);
    // A destination that is not a local file URL, or no drag, promises nothing.
    if (folder.empty() || !current_drag_data_) return {};

    const size_t expected_size = current_drag_data_->GetFileContents(nullptr);
    // The first call, without a writer, only measures. Empty contents promise nothing.
    if (expected_size == 0) return {};

    // The name comes from the page: it may not lead out of the destination.
    const std::string file_name = current_drag_data_->GetFileName();
    if (!IsPlainFileName(file_name)) return {};
    // For example, folder "/Users/a/Desktop" and name "x.png" give "/Users/a/Desktop/x.png". At
    // the root folder the result is "/x.png" rather than "//x.png".
    const std::string path = (folder == "/" ? std::string() : folder) + "/" + file_name;

    CefRefPtr<CefStreamWriter> writer = CefStreamWriter::CreateForFile(path);
    if (!writer) return {};
    // A short write promises nothing.
    if (current_drag_data_->GetFileContents(writer) != expected_size) return {};
    return {path};
}

void BrowserOpenGLView::draggedImageEndedAt(const NSPoint& screenPoint, NSDragOperation operation) {
    CefRefPtr<CefBrowser> browser = getBrowser();
    if (!browser) return;

    // When both move and copy are reported, only copy is kept.
    if (operation == (NSDragOperationMove | NSDragOperationCopy)) operation &= ~NSDragOperationMove;

    NSWindow* owner = window();
    const NSPoint windowPoint = owner ? owner->convertPointFromScreen(screenPoint) : screenPoint;
    const NSPoint point = flipWindowPointToView(windowPoint);
    CefRefPtr<CefBrowserHost> host = browser->GetHost();
    host->DragSourceEndedAt(truncateToInt(point.x), truncateToInt(point.y),
                            static_cast<cef_drag_operations_mask_t>(operation));
    // The engine is told where the drag ended, then that the system drag is over, and only then is
    // the local state cleared.
    host->DragSourceSystemDragEnded();
    resetDragDrop();
}

void BrowserOpenGLView::pasteboardProvideDataForType(NSPasteboard* pasteboard, const NSPasteboardType& type) {
    // Data is produced only when a destination asks for a type.
    if (!current_drag_data_ || pasteboard == nullptr) return;

    if (type == NSURLPboardType) {
        pasteboard->setString(current_drag_data_->GetLinkURL().ToString(), NSURLPboardType);
    } else if (type == kNSURLTitlePboardType) {
        pasteboard->setString(current_drag_data_->GetLinkTitle().ToString(), kNSURLTitlePboardType);
    } else if (!fileUTI_.empty() && type == fileUTI_) {
        const size_t size = current_drag_data_->GetFileContents(nullptr);
        // The writer fills a buffer sized to the contents. A null buffer gives empty data.
        CefRefPtr<BytesWriteHandler> handler = new BytesWriteHandler(size);
        CefRefPtr<CefStreamWriter> writer = CefStreamWriter::CreateForHandler(handler.get());
        current_drag_data_->GetFileContents(writer);
        const char* bytes = static_cast<const char*>(handler->GetData());
        pasteboard->setData(bytes ? std::string(bytes, handler->GetDataSize()) : std::string(), fileUTI_);
    } else if (type == NSStringPboardType) {
        pasteboard->setString(current_drag_data_->GetFragmentText().ToString(), NSStringPboardType);
    } else if (type == kCEFDragDummyPboardType) {
        // The dummy type holds no data.
        pasteboard->setData(std::string(), kCEFDragDummyPboardType);
    }
}

// ---- drop target ------------------------------------------------------------------

NSDragOperation BrowserOpenGLView::draggingEntered(const NSDraggingInfo& info) {
    CefRefPtr<CefBrowser> browser = getBrowser();
    if (!browser) return NSDragOperationNone;

    CefRefPtr<CefDragData> drag_data;
    // A drag that this view started is handed back as a clone of the page's own data. Any other
    // drag is read from its pasteboard.
    if (current_drag_data_) {
        // Dropped back onto the page it came from: the page's own data,
        // without the file contents.
        drag_data = current_drag_data_->Clone();
        drag_data->ResetFileContents();
    } else {
        drag_data = CefDragData::Create();
        populateDropData(drag_data, info.draggingPasteboard);
    }

    CefMouseEvent mouseEvent;
    getMouseEvent(mouseEvent, info);
    const auto mask = static_cast<cef_drag_operations_mask_t>(info.draggingSourceOperationMask);
    CefRefPtr<CefBrowserHost> host = browser->GetHost();
    host->DragTargetDragEnter(drag_data, mouseEvent, mask);
    // An over follows the enter at once, at the same position.
    host->DragTargetDragOver(mouseEvent, mask);

    // Copy is reported for every drag that enters, and draggingUpdated keeps returning it.
    current_drag_op_ = NSDragOperationCopy;
    return current_drag_op_;
}

NSDragOperation BrowserOpenGLView::draggingUpdated(const NSDraggingInfo& info) {
    CefRefPtr<CefBrowser> browser = getBrowser();
    if (!browser) return NSDragOperationNone;
    CefMouseEvent mouseEvent;
    getMouseEvent(mouseEvent, info);
    browser->GetHost()->DragTargetDragOver(
        mouseEvent, static_cast<cef_drag_operations_mask_t>(info.draggingSourceOperationMask));
    return current_drag_op_;
}

void BrowserOpenGLView::draggingExited(const NSDraggingInfo& /*info*/) {
    CefRefPtr<CefBrowser> browser = getBrowser();
    if (browser) browser->GetHost()->DragTargetDragLeave();
}

bool BrowserOpenGLView::prepareForDragOperation(const NSDraggingInfo& /*info*/) {
    // Every drop is accepted.
    return true;
}

bool BrowserOpenGLView::performDragOperation(const NSDraggingInfo& info) {
    CefRefPtr<CefBrowser> browser = getBrowser();
    if (!browser) return false;
    CefMouseEvent mouseEvent;
    getMouseEvent(mouseEvent, info);
    browser->GetHost()->DragTargetDrop(mouseEvent);
    return true;
}

// ---- drag state -------------------------------------------------------------------

void BrowserOpenGLView::resetDragDrop() {
    current_drag_op_ = NSDragOperationNone;
    current_allowed_ops_ = NSDragOperationNone;
    current_drag_data_ = nullptr;
    fileUTI_.clear();
    // The pasteboard is released from this owner before its reference is dropped.
    if (pasteboard_) pasteboard_->clearOwner(this);
    pasteboard_ = nullptr;
}

void BrowserOpenGLView::fillPasteboard() {
    pasteboard_ = NSPasteboard::pasteboardWithName(NSDragPboard);
    // Declaring resets the pasteboard's types to the dummy alone. The types added below are owned
    // by this view and are served through pasteboardProvideDataForType.
    pasteboard_->declareTypes({kCEFDragDummyPboardType}, this);
    if (!current_drag_data_) return;

    if (current_drag_data_->IsLink()) pasteboard_->addTypes({NSURLPboardType, kNSURLTitlePboardType}, this);

    const size_t contents_size = current_drag_data_->GetFileContents(nullptr);
    if (contents_size > 0) {
        const std::string name = current_drag_data_->GetFileName().ToString();
        const size_t dot = name.rfind('.');
        // For example, "photo.png" gives "png", and a name with no dot is used whole.
        const std::string extension = dot == std::string::npos ? name : name.substr(dot + 1);
        const std::string mime_type = CefGetMimeType(extension).ToString();
        // Without a known MIME type no file types are offered.
        if (!mime_type.empty()) {
            fileUTI_ = UTTypePreferredIdentifierForMIMEType(mime_type);
            pasteboard_->addTypes({NSFilesPromisePboardType}, this);
            // The file is promised under its UTI and is also offered directly under that UTI.
            pasteboard_->setPropertyList({fileUTI_}, NSFilesPromisePboardType);
            pasteboard_->addTypes({fileUTI_}, this);
        }
    }

    // Text is offered only when the fragment has some.
    if (!current_drag_data_->GetFragmentText().empty()) pasteboard_->addTypes({NSStringPboardType}, this);
}

void BrowserOpenGLView::populateDropData(CefRefPtr<CefDragData> data, NSPasteboard* pasteboard) {
    if (!data || pasteboard == nullptr) return;
    if (pasteboard->hasType(NSStringPboardType)) {
        data->SetFragmentText(pasteboard->stringForType(NSStringPboardType));
    }
    if (pasteboard->hasType(NSFilenamesPboardType)) {
        for (const std::string& path : pasteboard->propertyListForType(NSFilenamesPboardType)) {
            // Only paths that exist are added, each with an empty display name.
            if (FileExists(path)) data->AddFile(path, CefString());
        }
    }
}

// ---- accessibility ----------------------------------------------------------------

void BrowserOpenGLView::UpdateAccessibilityTree(CefRefPtr<CefValue> value) {
    if (!accessibility_helper_) {
        // The first tree creates the helper for the current browser, and later trees update it.
        accessibility_helper_.reset(new OsrAccessibilityHelper(value, getBrowser()));
    } else {
        accessibility_helper_->UpdateAccessibilityTree(value);
    }
    NSAccessibilityPostNotification(this, NSAccessibilityValueChangedNotification);
}

void BrowserOpenGLView::UpdateAccessibilityLocation(CefRefPtr<CefValue> value) {
    // A location update that arrives before any tree is ignored.
    if (!accessibility_helper_) return;
    accessibility_helper_->UpdateAccessibilityLocation(value);
    NSAccessibilityPostNotification(this, NSAccessibilityValueChangedNotification);
}

bool BrowserOpenGLView::accessibilityIsIgnored() {
    // The view stays ignored until a tree has arrived.
    return !accessibility_helper_;
}

NSAccessibilityValue BrowserOpenGLView::accessibilityAttributeValue(const std::string& attribute) {
    // Without a tree, every attribute gets the view's default answer.
    if (!accessibility_helper_) return NSAccessibilityViewAttributeValue(this, attribute);

    if (attribute == NSAccessibilityRoleAttribute)
        return NSAccessibilityValue::String(NSAccessibilityGroupRole);
    OsrAXNode* root = accessibility_helper_->GetRootNode();
    if (attribute == NSAccessibilityDescriptionAttribute) {
        return NSAccessibilityValue::String(root ? root->AxDescription().ToString() : std::string());
    }
    if (attribute == NSAccessibilityValueAttribute) {
        return NSAccessibilityValue::String(root ? root->AxValue().ToString() : std::string());
    }
    if (attribute == NSAccessibilityRoleDescriptionAttribute) {
        return NSAccessibilityValue::String(NSAccessibilityRoleDescriptionForUIElement(this));
    }
    if (attribute == NSAccessibilityChildrenAttribute) {
        // Without a root node (a tree not yet complete) there are no children.
        if (!root) return NSAccessibilityValue::Elements({});
        NSAccessibilityElement* object = root->GetNativeAccessibleObject(nullptr);
        // The root's native object, reduced to its unignored children.
        return NSAccessibilityValue::Elements(NSAccessibilityUnignoredChildren({object}));
    }
    return NSAccessibilityViewAttributeValue(this, attribute);
}

NSAccessibilityElement* BrowserOpenGLView::accessibilityFocusedUIElement() {
    if (!accessibility_helper_) return nullptr;
    OsrAXNode* focused = accessibility_helper_->GetFocusedNode();
    // No helper, or no focused node, gives null.
    return focused ? focused->GetNativeAccessibleObject(nullptr) : nullptr;
}

}  // namespace client
