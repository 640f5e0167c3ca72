// The context-menu handler (CefContextMenuHandler) and what it is given: the
// parameters of the click that opened the menu (CefContextMenuParams) and the
// menu's model (CefMenuModel.h). Engine UI thread, in this order:
// OnBeforeContextMenu (change the model; clearing it shows no menu),
// RunContextMenu (true: the handler shows the menu itself and answers through
// the callback), OnContextMenuCommand for a chosen entry (true: handled, the
// engine does nothing more), OnContextMenuDismissed.
//
// Parameters are made by the engine (Create plus the setters, the engine's
// side) and are read-only for the handler; they are valid only during the
// call (a handler copies what it needs).
#pragma once

#include <string>
#include <vector>

#include "platform/engine/CefBrowser.h"
#include "platform/engine/CefMenuModel.h"

// What was clicked (bit flags).
enum cef_context_menu_type_flags_t {
    CM_TYPEFLAG_NONE = 0,
    CM_TYPEFLAG_PAGE = 1 << 0,
    CM_TYPEFLAG_FRAME = 1 << 1,
    CM_TYPEFLAG_LINK = 1 << 2,
    CM_TYPEFLAG_MEDIA = 1 << 3,
    CM_TYPEFLAG_SELECTION = 1 << 4,
    CM_TYPEFLAG_EDITABLE = 1 << 5,
};

enum cef_context_menu_media_type_t {
    CM_MEDIATYPE_NONE = 0,
    CM_MEDIATYPE_IMAGE,
    CM_MEDIATYPE_VIDEO,
    CM_MEDIATYPE_AUDIO,
    CM_MEDIATYPE_FILE,
    CM_MEDIATYPE_PLUGIN,
};

class CefContextMenuParams : public CefBaseRefCounted {
public:
    static CefRefPtr<CefContextMenuParams> Create() { return new CefContextMenuParams(); }

    // The click point in the view's coordinates.
    int GetXCoord() { return x_; }
    int GetYCoord() { return y_; }
    int GetTypeFlags() { return typeFlags_; }
    CefString GetLinkUrl() { return linkUrl_; }
    CefString GetUnfilteredLinkUrl() { return linkUrl_; }
    CefString GetSourceUrl() { return sourceUrl_; }
    bool HasImageContents() { return mediaType_ == CM_MEDIATYPE_IMAGE; }
    CefString GetTitleText() { return titleText_; }
    CefString GetPageUrl() { return pageUrl_; }
    CefString GetFrameUrl() { return frameUrl_; }
    CefString GetFrameCharset() { return CefString("UTF-8"); }
    cef_context_menu_media_type_t GetMediaType() { return mediaType_; }
    CefString GetSelectionText() { return selectionText_; }
    CefString GetMisspelledWord() { return CefString(); }
    bool GetDictionarySuggestions(std::vector<CefString>& suggestions) {
        suggestions.clear();
        return false;
    }
    bool IsEditable() { return (typeFlags_ & CM_TYPEFLAG_EDITABLE) != 0; }
    bool IsSpellCheckEnabled() { return false; }
    bool IsCustomMenu() { return false; }

    // ---- the engine's side ------------------------------------------------
    void SetCoords(int x, int y) {
        x_ = x;
        y_ = y;
    }
    void SetTypeFlags(int flags) { typeFlags_ = flags; }
    void SetLinkUrl(const CefString& url) { linkUrl_ = url; }
    void SetSourceUrl(const CefString& url) { sourceUrl_ = url; }
    void SetTitleText(const CefString& text) { titleText_ = text; }
    void SetPageUrl(const CefString& url) { pageUrl_ = url; }
    void SetFrameUrl(const CefString& url) { frameUrl_ = url; }
    void SetMediaType(cef_context_menu_media_type_t type) { mediaType_ = type; }
    void SetSelectionText(const CefString& text) { selectionText_ = text; }

private:
    CefContextMenuParams() = default;
    ~CefContextMenuParams() override = default;

    int x_ = 0;
    int y_ = 0;
    int typeFlags_ = CM_TYPEFLAG_NONE;
    cef_context_menu_media_type_t mediaType_ = CM_MEDIATYPE_NONE;
    std::string linkUrl_, sourceUrl_, titleText_, pageUrl_, frameUrl_, selectionText_;
    IMPLEMENT_REFCOUNTING(CefContextMenuParams);
};

// Answers a menu the handler shows itself: the chosen command, or cancelled.
class CefRunContextMenuCallback : public CefBaseRefCounted {
public:
    virtual void Continue(int command_id, int event_flags) = 0;
    virtual void Cancel() = 0;
};

class CefContextMenuHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                     CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model) {
        (void)browser;
        (void)frame;
        (void)params;
        (void)model;
    }
    virtual bool RunContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model,
                                CefRefPtr<CefRunContextMenuCallback> callback) {
        (void)browser;
        (void)frame;
        (void)params;
        (void)model;
        (void)callback;
        return false;
    }
    virtual bool OnContextMenuCommand(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                      CefRefPtr<CefContextMenuParams> params, int command_id,
                                      int event_flags) {
        (void)browser;
        (void)frame;
        (void)params;
        (void)command_id;
        (void)event_flags;
        return false;
    }
    virtual void OnContextMenuDismissed(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) {
        (void)browser;
        (void)frame;
    }
};
