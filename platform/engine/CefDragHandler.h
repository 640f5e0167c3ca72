// The drag handler (CefDragHandler): a drag from outside enters a browser
// (OnDragEnter: true refuses it) and the page's draggable regions changed.
// Engine UI thread. The drag data is read-only.
#pragma once

#include <vector>

#include "platform/engine/CefBrowser.h"
#include "platform/engine/CefDragData.h"
#include "platform/engine/CefGeometry.h"
#include "platform/engine/CefInputEvents.h"

class CefDragHandler : public virtual CefBaseRefCounted {
public:
    virtual bool OnDragEnter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> dragData,
                             cef_drag_operations_mask_t mask) {
        (void)browser;
        (void)dragData;
        (void)mask;
        return false;
    }
    virtual void OnDraggableRegionsChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                           const std::vector<CefDraggableRegion>& regions) {
        (void)browser;
        (void)frame;
        (void)regions;
    }
};
