// The client (CefClient): the object a browser is created with, through which
// the engine reaches the embedder's handlers. Each getter answers the handler
// for one role, or null for the engine's default behaviour; the engine asks
// each time it needs one, so an answer may change. OnProcessMessageReceived
// gets the messages of the browser's renderers (read-only; true: handled).
//
// A client is reference counted and held by every browser created with it
// until the browser's OnBeforeClose has returned. Getters may be called on any
// thread; OnProcessMessageReceived on the engine's UI thread.
#pragma once

#include "platform/engine/CefAccessibilityHandler.h"
#include "platform/engine/CefAuxiliaryHandlers.h"
#include "platform/engine/CefBrowser.h"
#include "platform/engine/CefContextMenuHandler.h"
#include "platform/engine/CefDisplayHandler.h"
#include "platform/engine/CefDownloadHandler.h"
#include "platform/engine/CefDragHandler.h"
#include "platform/engine/CefFocusHandler.h"
#include "platform/engine/CefKeyboardHandler.h"
#include "platform/engine/CefLifeSpanHandler.h"
#include "platform/engine/CefLoadHandler.h"
#include "platform/engine/CefProcessMessage.h"
#include "platform/engine/CefRenderHandler.h"
#include "platform/engine/CefRequestHandler.h"

class CefClient : public virtual CefBaseRefCounted {
public:
    virtual CefRefPtr<CefAudioHandler> GetAudioHandler() { return nullptr; }
    virtual CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() { return nullptr; }
    virtual CefRefPtr<CefDialogHandler> GetDialogHandler() { return nullptr; }
    virtual CefRefPtr<CefDisplayHandler> GetDisplayHandler() { return nullptr; }
    virtual CefRefPtr<CefDownloadHandler> GetDownloadHandler() { return nullptr; }
    virtual CefRefPtr<CefDragHandler> GetDragHandler() { return nullptr; }
    virtual CefRefPtr<CefFindHandler> GetFindHandler() { return nullptr; }
    virtual CefRefPtr<CefFocusHandler> GetFocusHandler() { return nullptr; }
    virtual CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() { return nullptr; }
    virtual CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() { return nullptr; }
    virtual CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() { return nullptr; }
    virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
    virtual CefRefPtr<CefRenderHandler> GetRenderHandler() { return nullptr; }
    virtual CefRefPtr<CefRequestHandler> GetRequestHandler() { return nullptr; }
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                          cef_process_id_t source_process,
                                          CefRefPtr<CefProcessMessage> message) {
        (void)browser;
        (void)frame;
        (void)source_process;
        (void)message;
        return false;
    }
};
