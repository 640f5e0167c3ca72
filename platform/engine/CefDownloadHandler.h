// The download handler (CefDownloadHandler): asked where a download goes
// (OnBeforeDownload; the download is dropped unless the callback is
// continued) and told of its progress (OnDownloadUpdated, repeatedly, the
// last time with the item complete or cancelled). Engine UI thread.
#pragma once

#include "platform/engine/CefBrowser.h"
#include "platform/engine/CefDownloadItem.h"

class CefDownloadHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> download_item,
                                  const CefString& suggested_name,
                                  CefRefPtr<CefBeforeDownloadCallback> callback) {
        (void)browser;
        (void)download_item;
        (void)suggested_name;
        (void)callback;
    }
    virtual void OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> download_item,
                                   CefRefPtr<CefDownloadItemCallback> callback) {
        (void)browser;
        (void)download_item;
        (void)callback;
    }
};
