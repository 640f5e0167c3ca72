/*
 * Stores the payload of one drag behind a per-object mutex: a link, a text fragment, one file's
 * name and bytes, a list of files, and an image with its hotspot. Every getter and setter takes
 * that lock. The setters, AddFile, ClearFilenames, ResetFileContents, SetFileContents and SetImage
 * change nothing once SetReadOnly has run. Clone copies every payload field but not the read-only
 * flag, so the clone is writable. IsLink, IsFragment and IsFile work out the drag's kind from
 * which fields are non-empty rather than from a stored type.
 */
#include "platform/engine/CefDragData.h"

#include "platform/engine/CefImage.h"
#include "platform/engine/CefStreamWriter.h"

CefRefPtr<CefDragData> CefDragData::Create() {
    return new CefDragData();
}

CefDragData::~CefDragData() = default;

CefRefPtr<CefDragData> CefDragData::Clone() {
    CefRefPtr<CefDragData> copy = new CefDragData();
    std::lock_guard<std::mutex> hold(lock);
    copy->linkUrl_ = linkUrl_;
    copy->linkTitle_ = linkTitle_;
    copy->linkMetadata_ = linkMetadata_;
    copy->fragmentText_ = fragmentText_;
    copy->fragmentHtml_ = fragmentHtml_;
    copy->fragmentBaseUrl_ = fragmentBaseUrl_;
    copy->fileName_ = fileName_;
    copy->fileContents_ = fileContents_;
    copy->files_ = files_;
    // Copying the CefRefPtr shares the image, so the clone and the original refer to one CefImage
    // object.
    copy->image_ = image_;
    copy->imageHotspot_ = imageHotspot_;
    return copy;
}

bool CefDragData::IsReadOnly() {
    std::lock_guard<std::mutex> hold(lock);
    return readOnly_;
}
void CefDragData::SetReadOnly() {
    std::lock_guard<std::mutex> hold(lock);
    readOnly_ = true;
}

bool CefDragData::IsLink() {
    std::lock_guard<std::mutex> hold(lock);
    return !linkUrl_.empty();
}
bool CefDragData::IsFragment() {
    std::lock_guard<std::mutex> hold(lock);
    // A link URL takes precedence: text together with a link counts as a link and not as a
    // fragment. IsFile is independent, so a drag can be both a link and a file.
    return linkUrl_.empty() && (!fragmentText_.empty() || !fragmentHtml_.empty());
}
bool CefDragData::IsFile() {
    std::lock_guard<std::mutex> hold(lock);
    // A single file's name or contents, or any entry in the file list, is enough for this to be
    // true.
    return !fileName_.empty() || !fileContents_.empty() || !files_.empty();
}

// Each expansion defines one locked getter that returns the field converted to a CefString.
#define QLN_DRAG_GETTER(Name, field)            \
    CefString CefDragData::Name() {             \
        std::lock_guard<std::mutex> hold(lock); \
        return field;                           \
    }
QLN_DRAG_GETTER(GetLinkURL, linkUrl_)
QLN_DRAG_GETTER(GetLinkTitle, linkTitle_)
QLN_DRAG_GETTER(GetLinkMetadata, linkMetadata_)
QLN_DRAG_GETTER(GetFragmentText, fragmentText_)
QLN_DRAG_GETTER(GetFragmentHtml, fragmentHtml_)
QLN_DRAG_GETTER(GetFragmentBaseURL, fragmentBaseUrl_)
QLN_DRAG_GETTER(GetFileName, fileName_)
#undef QLN_DRAG_GETTER

#define QLN_DRAG_SETTER(Name, field)                 \
    void CefDragData::Name(const CefString& value) { \
        std::lock_guard<std::mutex> hold(lock);      \
        if (!readOnly_) field = value.ToString();    \
    }
QLN_DRAG_SETTER(SetLinkURL, linkUrl_)
QLN_DRAG_SETTER(SetLinkTitle, linkTitle_)
QLN_DRAG_SETTER(SetLinkMetadata, linkMetadata_)
QLN_DRAG_SETTER(SetFragmentText, fragmentText_)
QLN_DRAG_SETTER(SetFragmentHtml, fragmentHtml_)
QLN_DRAG_SETTER(SetFragmentBaseURL, fragmentBaseUrl_)
#undef QLN_DRAG_SETTER

size_t CefDragData::GetFileContents(CefRefPtr<CefStreamWriter> writer) {
    std::string contents;
    {
        std::lock_guard<std::mutex> hold(lock);
        contents = fileContents_;
    }
    // A null writer makes this a size query: with 5 bytes stored it returns 5 and writes nothing.
    if (!writer) return contents.size();
    // Empty contents never reach the writer.
    if (contents.empty()) return 0;
    // Written outside the lock: the writer may be slow or call back.
    return writer->Write(contents.data(), 1, contents.size());
}

bool CefDragData::GetFileNames(std::vector<CefString>& names) {
    std::lock_guard<std::mutex> hold(lock);
    names.clear();
    // Each file yields its display name, falling back to its path when that is empty:
    // ("/tmp/a.txt", "") gives "/tmp/a.txt", and ("/tmp/a.txt", "A") gives "A".
    for (const auto& file : files_) names.push_back(file.second.empty() ? file.first : file.second);
    return !names.empty();
}

bool CefDragData::GetFilePaths(std::vector<CefString>& paths) {
    std::lock_guard<std::mutex> hold(lock);
    paths.clear();
    // Paths come out in the order they were added, and duplicates are kept because files_ is a
    // vector.
    for (const auto& file : files_) paths.push_back(file.first);
    return !paths.empty();
}

void CefDragData::ResetFileContents() {
    std::lock_guard<std::mutex> hold(lock);
    if (readOnly_) return;
    // Only the single-file name and bytes are dropped; the list filled by AddFile stays until
    // ClearFilenames.
    fileName_.clear();
    fileContents_.clear();
}

void CefDragData::AddFile(const CefString& path, const CefString& display_name) {
    std::lock_guard<std::mutex> hold(lock);
    // No duplicate check: adding the same path twice lists it twice.
    if (!readOnly_) files_.emplace_back(path.ToString(), display_name.ToString());
}

void CefDragData::ClearFilenames() {
    std::lock_guard<std::mutex> hold(lock);
    if (!readOnly_) files_.clear();
}

void CefDragData::SetFileContents(const CefString& file_name, const std::string& bytes) {
    std::lock_guard<std::mutex> hold(lock);
    if (readOnly_) return;
    fileName_ = file_name.ToString();
    fileContents_ = bytes;
}

CefRefPtr<CefImage> CefDragData::GetImage() {
    std::lock_guard<std::mutex> hold(lock);
    return image_;
}
CefPoint CefDragData::GetImageHotspot() {
    std::lock_guard<std::mutex> hold(lock);
    return imageHotspot_;
}
bool CefDragData::HasImage() {
    std::lock_guard<std::mutex> hold(lock);
    // A null image and an image that reports IsEmpty both count as no image.
    return image_ && !image_->IsEmpty();
}
void CefDragData::SetImage(CefRefPtr<CefImage> image, const CefPoint& hotspot) {
    std::lock_guard<std::mutex> hold(lock);
    if (readOnly_) return;
    // The image and the hotspot are replaced together; a null image clears the image but still
    // stores the hotspot.
    image_ = image;
    imageHotspot_ = hotspot;
}
