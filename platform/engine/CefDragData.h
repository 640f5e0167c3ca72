// What a drag carries (CefDragData): a link (URL, title, metadata), a text
// fragment (text, HTML, base URL), the contents of one file (name and bytes),
// a list of files (path and display name), and an optional image with its
// hotspot.
//
// Made with Create() (empty, writable) and held through CefRefPtr. The engine
// hands drag data that it starts to the shell read-only; setters on read-only
// data change nothing. Clone() gives a writable copy. A drag counts as a link
// while it has a link URL, as a fragment while it has fragment text or HTML
// and is no link, as a file while it has file contents or files.
//
// GetFileContents(writer): with a null writer answers the size of the file
// contents; otherwise writes them through the writer and answers the number
// of bytes the writer took.
//
// Threads: every member takes the object's own lock.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "platform/engine/CefBase.h"
#include "platform/engine/CefGeometry.h"
#include "platform/engine/CefString.h"

class CefStreamWriter;
class CefImage;

class CefDragData : public CefBaseRefCounted {
public:
    static CefRefPtr<CefDragData> Create();

    CefRefPtr<CefDragData> Clone();
    bool IsReadOnly();
    void SetReadOnly();

    bool IsLink();
    bool IsFragment();
    bool IsFile();

    CefString GetLinkURL();
    CefString GetLinkTitle();
    CefString GetLinkMetadata();
    CefString GetFragmentText();
    CefString GetFragmentHtml();
    CefString GetFragmentBaseURL();
    // The name of the file whose contents the drag carries.
    CefString GetFileName();
    size_t GetFileContents(CefRefPtr<CefStreamWriter> writer);
    // The paths of the dragged files; false when there are none.
    bool GetFileNames(std::vector<CefString>& names);
    bool GetFilePaths(std::vector<CefString>& paths);

    void SetLinkURL(const CefString& url);
    void SetLinkTitle(const CefString& title);
    void SetLinkMetadata(const CefString& data);
    void SetFragmentText(const CefString& text);
    void SetFragmentHtml(const CefString& html);
    void SetFragmentBaseURL(const CefString& base_url);
    // Drops the file contents (name and bytes).
    void ResetFileContents();
    void AddFile(const CefString& path, const CefString& display_name);
    void ClearFilenames();

    // Engine side (the driver): the file contents a drag from the page carries.
    void SetFileContents(const CefString& file_name, const std::string& bytes);

    CefRefPtr<CefImage> GetImage();
    CefPoint GetImageHotspot();
    bool HasImage();
    void SetImage(CefRefPtr<CefImage> image, const CefPoint& hotspot);

private:
    CefDragData() = default;
    ~CefDragData() override;

    std::mutex lock;
    bool readOnly_ = false;
    std::string linkUrl_, linkTitle_, linkMetadata_;
    std::string fragmentText_, fragmentHtml_, fragmentBaseUrl_;
    std::string fileName_, fileContents_;
    std::vector<std::pair<std::string, std::string>> files_;  // path, display name
    CefRefPtr<CefImage> image_;
    CefPoint imageHotspot_;
    IMPLEMENT_REFCOUNTING(CefDragData);
};
