// client::BrowserOpenGLView: the OpenGL view in which a windowless browser is
// shown. The renderer draws the engine's paints into its context (the window
// makes the context current around each paint); the view itself turns the
// windowing layer's input into the engine host's input calls: mouse clicks and
// moves (with the popup widget's offsets), keys through the input-method
// client, touches, the scroll wheel with its gesture monitor, focus, the edit
// commands, the device scale factor; it is the drag source of drags that start
// in the page and the drop target of drags from the system; and it carries
// the page's accessibility tree.
//
// Coordinates: events give window points (origin bottom-left); the view flips
// them to a top-left origin, converts them to backing (device) pixels and
// gives the engine logical pixels (DeviceToLogical at the view's scale
// factor). The scale factor stays within 1 to 4.
//
// Headless notes: as AppKit does, the event dispatch asks the first responder
// for its inputContext() before it delivers keys; drawRect's background fill
// is recorded (lastBackgroundFill) instead of drawn; a drag from the page is
// recorded by NSDragImage and ended by the caller through
// draggedImageEndedAt.
//
// Ownership: held by std::shared_ptr (the windowless window holds one, the
// superview another). The window and the renderer are not owned; the window
// calls detach() before it lets the view go, after which every handler finds
// no browser and does nothing. The input context and its client are created
// once and live as long as the view. Threads: main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/CefBrowser.h"
#include "platform/engine/CefDragData.h"
#include "platform/engine/CefInputEvents.h"
#include "platform/engine/CefValues.h"
#include "platform/ui/NSAccessibility.h"
#include "platform/ui/NSDragging.h"
#include "platform/ui/NSEvent.h"
#include "platform/ui/NSOpenGLView.h"
#include "platform/ui/NSPasteboard.h"
#include "platform/ui/NSTrackingArea.h"
#include "platform/ui/NSWindow.h"

class NSTextInputContext;

namespace client {

class CefTextInputClientOSRMac;
class BrowserWindowOsrMac;
class OsrRenderer;
class OsrAccessibilityHelper;

// The type every drag from the page declares first; its data is empty.
extern const char* const kCEFDragDummyPboardType;
// The link title of a link drag.
extern const char* const kNSURLTitlePboardType;

class BrowserOpenGLView : public NSOpenGLView, public NSPasteboardOwner, public NSAccessibilityElement {
public:
    // initWithFrame:andBrowserWindow:andRenderer:
    BrowserOpenGLView(const NSRect& frame, BrowserWindowOsrMac* browser_window, OsrRenderer* renderer);
    // dealloc: leaves the notification centre (and ends a scroll monitor).
    ~BrowserOpenGLView() override;

    // Cuts the view off from its window and renderer.
    void detach();
    // The window's browser, or null (before creation, after detach).
    CefRefPtr<CefBrowser> getBrowser() const;
    // Ignored without a browser; otherwise follows the frame and tells the
    // engine WasResized.
    void setFrame(const NSRect& frame) override;

    // ---- mouse ----------------------------------------------------------------
    void mouseDown(const NSEvent& event);
    void rightMouseDown(const NSEvent& event);
    void otherMouseDown(const NSEvent& event);
    void mouseUp(const NSEvent& event);
    void rightMouseUp(const NSEvent& event);
    void otherMouseUp(const NSEvent& event);
    void mouseMoved(const NSEvent& event);
    void mouseDragged(const NSEvent& event);
    void rightMouseDragged(const NSEvent& event);
    void otherMouseDragged(const NSEvent& event);
    void mouseEntered(const NSEvent& event);
    void mouseExited(const NSEvent& event);
    bool isRotating() const { return rotating_; }

    // ---- keys -----------------------------------------------------------------
    void keyDown(const NSEvent& event);
    void keyUp(const NSEvent& event);
    void flagsChanged(const NSEvent& event);
    // Created on the first request once a browser exists; null before that.
    std::shared_ptr<NSTextInputContext> inputContext();
    CefTextInputClientOSRMac* textInputClient() const { return text_input_client_.get(); }
    static void getKeyEvent(CefKeyEvent& keyEvent, const NSEvent& event);
    static int getModifiersForEvent(const NSEvent& event);
    static bool isKeyUpEvent(const NSEvent& event);
    static bool isKeyPadEvent(const NSEvent& event);

    // ---- touch ----------------------------------------------------------------
    void touchesBeganWithEvent(const NSEvent& event);
    void touchesMovedWithEvent(const NSEvent& event);
    void touchesEndedWithEvent(const NSEvent& event);
    void touchesCancelledWithEvent(const NSEvent& event);
    static cef_touch_event_type_t getTouchPhase(NSTouchPhase phase);

    // ---- wheel ----------------------------------------------------------------
    void scrollWheel(const NSEvent& event);
    bool hasScrollMonitor() const { return endWheelMonitor_ != nullptr; }

    // ---- focus ----------------------------------------------------------------
    bool canBecomeKeyView() const;
    bool acceptsFirstResponder() override;
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;

    // ---- edit commands (to the focused frame) -----------------------------------
    void undo();
    void redo();
    void cut();
    void copy();
    void paste();
    void doDelete();  // AppKit's delete:
    void selectAll();

    // ---- scale factor ---------------------------------------------------------
    void resetDeviceScaleFactor();
    void setDeviceScaleFactor(float device_scale_factor);
    float getDeviceScaleFactor() const { return device_scale_factor_; }
    void windowDidChangeBackingProperties();

    // ---- popup (device pixels) ------------------------------------------------
    bool isOverPopupWidget(int x, int y) const;
    int getPopupXOffset() const;
    int getPopupYOffset() const;
    void applyPopupOffsetToX(int& x, int& y) const;

    // ---- points -----------------------------------------------------------------
    // Truncation toward zero, saturating at the int range; NaN gives 0.
    static int truncateToInt(double value);
    NSPoint getClickPointForEvent(const NSEvent& event) const;
    NSPoint flipWindowPointToView(const NSPoint& windowPoint) const;
    void getMouseEvent(CefMouseEvent& mouseEvent, const NSEvent& event) const;
    void getMouseEvent(CefMouseEvent& mouseEvent, const NSDraggingInfo& info) const;
    NSPoint convertPointFromBackingInternal(const NSPoint& point) const {
        return convertPointFromBacking(point);
    }
    NSPoint convertPointToBackingInternal(const NSPoint& point) const { return convertPointToBacking(point); }
    NSRect convertRectFromBackingInternal(const NSRect& rect) const { return convertRectFromBacking(rect); }
    NSRect convertRectToBackingInternal(const NSRect& rect) const { return convertRectToBacking(rect); }

    // ---- input method -----------------------------------------------------------
    void ChangeCompositionRange(const CefRange& range, const std::vector<CefRect>& character_bounds);

    // ---- drawing --------------------------------------------------------------
    struct BackgroundFill {
        NSRect rect;
        NSColor color;
        int count = 0;
    };
    void drawRect(const NSRect& dirtyRect);
    const BackgroundFill& lastBackgroundFill() const { return background_fill_; }

    // ---- drag source ------------------------------------------------------------
    bool startDragging(CefRefPtr<CefDragData> drag_data, NSDragOperation allowed_ops, const NSPoint& point);
    void setCurrentDragOp(NSDragOperation op) { current_drag_op_ = op; }
    NSDragOperation sourceOperationMaskForDraggingContext(NSDraggingContext context) const;
    // The destination is a URL ("file:///folder"); answers the written file's
    // full path, or nothing.
    std::vector<std::string> namesOfPromisedFilesDroppedAtDestination(const std::string& dropDestination);
    // draggedImage:endedAt:operation: with the end point in screen coordinates.
    void draggedImageEndedAt(const NSPoint& screenPoint, NSDragOperation operation);
    void pasteboardProvideDataForType(NSPasteboard* pasteboard, const NSPasteboardType& type) override;

    // ---- drop target ------------------------------------------------------------
    NSDragOperation draggingEntered(const NSDraggingInfo& info);
    NSDragOperation draggingUpdated(const NSDraggingInfo& info);
    void draggingExited(const NSDraggingInfo& info);
    bool prepareForDragOperation(const NSDraggingInfo& info);
    bool performDragOperation(const NSDraggingInfo& info);

    // ---- drag state -------------------------------------------------------------
    void resetDragDrop();
    void fillPasteboard();
    void populateDropData(CefRefPtr<CefDragData> data, NSPasteboard* pasteboard);
    NSDragOperation currentDragOp() const { return current_drag_op_; }
    NSDragOperation currentAllowedOps() const { return current_allowed_ops_; }
    CefRefPtr<CefDragData> currentDragData() const { return current_drag_data_; }
    const std::string& fileUTI() const { return fileUTI_; }

    // ---- accessibility ----------------------------------------------------------
    void UpdateAccessibilityTree(CefRefPtr<CefValue> value);
    void UpdateAccessibilityLocation(CefRefPtr<CefValue> value);
    OsrAccessibilityHelper* accessibilityHelper() const { return accessibility_helper_.get(); }
    // Ignored until the first tree update.
    bool accessibilityIsIgnored() override;
    // Role group; description and value of the page's root node; children:
    // the root node's object (unignored); the rest as any view.
    NSAccessibilityValue accessibilityAttributeValue(const std::string& attribute) override;
    // The focused node's object, or null.
    NSAccessibilityElement* accessibilityFocusedUIElement() override;

    const NSTrackingArea& trackingArea() const { return tracking_area_; }

private:
    void sendMouseClick(const NSEvent& event, cef_mouse_button_type_t type, bool isUp);
    void sendTouchEvent(const NSEvent& event, NSTouchPhase phase);
    void toggleTouchEmulation(const NSEvent& event);
    void shortCircuitScrollWheelEvent(const NSEvent& event);
    void sendScrollWheelEvet(const NSEvent& event);
    CefRefPtr<CefFrame> focusedFrame() const;

    BrowserWindowOsrMac* browser_window_;
    OsrRenderer* renderer_;
    bool rotating_ = false;
    std::shared_ptr<NSEventMonitor> endWheelMonitor_;
    float device_scale_factor_ = 1.0f;
    NSTrackingArea tracking_area_;
    std::shared_ptr<CefTextInputClientOSRMac> text_input_client_;
    bool was_last_mouse_down_on_view_ = false;
    NSPoint cur_mouse_pos_;
    NSPoint last_mouse_pos_;
    std::shared_ptr<NSTextInputContext> text_input_context_osr_mac_;
    NSDragOperation current_allowed_ops_ = NSDragOperationNone;
    CefRefPtr<CefDragData> current_drag_data_;
    NSPasteboard* pasteboard_ = nullptr;
    NSDragOperation current_drag_op_ = NSDragOperationNone;
    std::string fileUTI_;
    std::unique_ptr<OsrAccessibilityHelper> accessibility_helper_;
    BackgroundFill background_fill_;
};

}  // namespace client
