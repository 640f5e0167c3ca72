// A download as the engine reports it (CefDownloadItem) and the two callbacks
// a download handler answers through: CefBeforeDownloadCallback (where to
// save, whether to ask the user) and CefDownloadItemCallback (cancel, pause,
// resume).
//
// Items are snapshots: the engine makes a new one (Create plus the setters,
// which are the engine's side) for every report, so a handler's item never
// changes under it. Callbacks are answered once; the engine's callbacks
// record what the handler chose (Continue's path and dialog flag; Cancel,
// Pause, Resume) for the driver and its tests. Threads: items are read on one
// thread; callbacks take their own lock and may be called on any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/engine/CefBase.h"
#include "platform/engine/CefString.h"

class CefDownloadItem : public CefBaseRefCounted {
public:
    static CefRefPtr<CefDownloadItem> Create() { return new CefDownloadItem(); }

    bool IsValid() { return true; }
    bool IsInProgress() { return inProgress_; }
    bool IsComplete() { return complete_; }
    bool IsCanceled() { return canceled_; }
    int64_t GetCurrentSpeed() { return currentSpeed_; }
    // 0 to 100, or -1 when the total size is unknown.
    int GetPercentComplete() {
        return totalBytes_ > 0 ? static_cast<int>(receivedBytes_ * 100 / totalBytes_) : -1;
    }
    int64_t GetTotalBytes() { return totalBytes_; }
    int64_t GetReceivedBytes() { return receivedBytes_; }
    CefString GetFullPath() { return fullPath_; }
    uint32_t GetId() { return id_; }
    CefString GetURL() { return url_; }
    CefString GetOriginalUrl() { return originalUrl_.empty() ? url_ : originalUrl_; }
    CefString GetSuggestedFileName() { return suggestedFileName_; }
    CefString GetContentDisposition() { return contentDisposition_; }
    CefString GetMimeType() { return mimeType_; }

    // ---- the engine's side ------------------------------------------------
    void SetId(uint32_t id) { id_ = id; }
    void SetURL(const CefString& url) { url_ = url; }
    void SetOriginalUrl(const CefString& url) { originalUrl_ = url; }
    void SetSuggestedFileName(const CefString& name) { suggestedFileName_ = name; }
    void SetContentDisposition(const CefString& value) { contentDisposition_ = value; }
    void SetMimeType(const CefString& mime_type) { mimeType_ = mime_type; }
    void SetFullPath(const CefString& path) { fullPath_ = path; }
    void SetProgress(int64_t received_bytes, int64_t total_bytes, int64_t current_speed) {
        receivedBytes_ = received_bytes;
        totalBytes_ = total_bytes;
        currentSpeed_ = current_speed;
    }
    void SetState(bool in_progress, bool complete, bool canceled) {
        inProgress_ = in_progress;
        complete_ = complete;
        canceled_ = canceled;
    }

private:
    CefDownloadItem() = default;
    ~CefDownloadItem() override = default;

    bool inProgress_ = false;
    bool complete_ = false;
    bool canceled_ = false;
    int64_t currentSpeed_ = 0;
    int64_t totalBytes_ = 0;
    int64_t receivedBytes_ = 0;
    uint32_t id_ = 0;
    std::string fullPath_, url_, originalUrl_, suggestedFileName_, contentDisposition_, mimeType_;
    IMPLEMENT_REFCOUNTING(CefDownloadItem);
};

// Answers OnBeforeDownload: continue into `download_path` (empty: the
// suggested name in the default folder), asking the user when `show_dialog`.
// Only the first call counts.
class CefBeforeDownloadCallback : public CefBaseRefCounted {
public:
    static CefRefPtr<CefBeforeDownloadCallback> Create() { return new CefBeforeDownloadCallback(); }

    void Continue(const CefString& download_path, bool show_dialog) {
        std::lock_guard<std::mutex> hold(lock);
        if (continued_) return;
        continued_ = true;
        path_ = download_path;
        showDialog_ = show_dialog;
    }

    // ---- what the handler chose (the engine's side) -----------------------
    bool continued() {
        std::lock_guard<std::mutex> hold(lock);
        return continued_;
    }
    std::string path() {
        std::lock_guard<std::mutex> hold(lock);
        return path_;
    }
    bool showDialog() {
        std::lock_guard<std::mutex> hold(lock);
        return showDialog_;
    }

private:
    CefBeforeDownloadCallback() = default;
    ~CefBeforeDownloadCallback() override = default;

    std::mutex lock;
    bool continued_ = false;
    std::string path_;
    bool showDialog_ = false;
    IMPLEMENT_REFCOUNTING(CefBeforeDownloadCallback);
};

// Controls a running download. Each call is recorded in order ("Cancel",
// "Pause", "Resume"); a cancelled download takes no further calls.
class CefDownloadItemCallback : public CefBaseRefCounted {
public:
    static CefRefPtr<CefDownloadItemCallback> Create() { return new CefDownloadItemCallback(); }

    void Cancel() { add("Cancel"); }
    void Pause() { add("Pause"); }
    void Resume() { add("Resume"); }

    // The calls so far, joined by ",".
    std::string calls() {
        std::lock_guard<std::mutex> hold(lock);
        return calls_;
    }

private:
    CefDownloadItemCallback() = default;
    ~CefDownloadItemCallback() override = default;
    void add(const char* call) {
        std::lock_guard<std::mutex> hold(lock);
        if (canceled_) return;
        if (!calls_.empty()) calls_ += ",";
        calls_ += call;
        canceled_ = std::string(call) == "Cancel";
    }

    std::mutex lock;
    std::string calls_;
    bool canceled_ = false;
    IMPLEMENT_REFCOUNTING(CefDownloadItemCallback);
};
