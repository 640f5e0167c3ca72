/*
 * Implements post data elements, post data lists and requests as reference-counted objects that
 * each guard their fields with their own mutex, so one object's reads and writes never interleave.
 * Getters return copies taken under the lock. The exceptions are the element references in
 * GetElements and the post data in GetPostData, which stay shared. Request identifiers come from
 * one process-wide atomic counter.
 */
#include "platform/engine/CefRequest.h"

#include "platform/engine/CefHeaderMap.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// fetch_add returns the old value, so the first request gets 1 and the next 2. Being atomic,
// requests built on different threads never draw the same number.
std::atomic<uint64_t> nextRequestIdentifier{1};

}  // namespace

// ---- CefPostDataElement -------------------------------------------------------

CefRefPtr<CefPostDataElement> CefPostDataElement::Create() {
    return new CefPostDataElement();
}

void CefPostDataElement::SetToEmpty() {
    std::lock_guard<std::mutex> guard(lock);
    type = PDE_TYPE_EMPTY;
    data.clear();
}

void CefPostDataElement::SetToFile(const CefString& fileName) {
    std::lock_guard<std::mutex> guard(lock);
    type = PDE_TYPE_FILE;
    // The same string holds either bytes or a file name; `type` alone decides which it means.
    data = fileName.ToString();
}

void CefPostDataElement::SetToBytes(size_t size, const void* bytes) {
    std::lock_guard<std::mutex> guard(lock);
    type = PDE_TYPE_BYTES;
    // A null pointer reads nothing. For example, SetToBytes(10, nullptr) leaves a bytes element of
    // length 0.
    if (bytes == nullptr) size = 0;
    data.assign(static_cast<const char*>(bytes), size);
}

cef_postdataelement_type_t CefPostDataElement::GetType() {
    std::lock_guard<std::mutex> guard(lock);
    return type;
}

CefString CefPostDataElement::GetFile() {
    std::lock_guard<std::mutex> guard(lock);
    // The type check keeps a bytes element's content from being returned as a file name.
    return type == PDE_TYPE_FILE ? CefString(data) : CefString();
}

size_t CefPostDataElement::GetBytesCount() {
    std::lock_guard<std::mutex> guard(lock);
    return type == PDE_TYPE_BYTES ? data.size() : 0;
}

size_t CefPostDataElement::GetBytes(size_t size, void* bytes) {
    std::lock_guard<std::mutex> guard(lock);
    if (type != PDE_TYPE_BYTES || bytes == nullptr) return 0;
    // Each call copies from byte 0; a 5-byte buffer over 12 stored bytes gets the first 5 and
    // returns 5, with no way to read the rest in pieces.
    const size_t count = std::min(size, data.size());
    if (count > 0) std::memcpy(bytes, data.data(), count);
    return count;
}

// ---- CefPostData ----------------------------------------------------------------

CefRefPtr<CefPostData> CefPostData::Create() {
    return new CefPostData();
}

size_t CefPostData::GetElementCount() {
    std::lock_guard<std::mutex> guard(lock);
    return elements_.size();
}

void CefPostData::GetElements(ElementVector& elements) {
    std::lock_guard<std::mutex> guard(lock);
    // Only the references are copied, so changing an element through the returned vector changes
    // the element this post data holds.
    elements = elements_;
}

bool CefPostData::AddElement(CefRefPtr<CefPostDataElement> element) {
    // A null element is refused before the lock is taken and never enters the list.
    if (!element) return false;
    std::lock_guard<std::mutex> guard(lock);
    elements_.push_back(element);
    return true;
}

bool CefPostData::RemoveElement(CefRefPtr<CefPostDataElement> element) {
    std::lock_guard<std::mutex> guard(lock);
    // Only the first match goes, so an element added twice remains once after one call.
    auto found = std::find(elements_.begin(), elements_.end(), element);
    if (found == elements_.end()) return false;
    elements_.erase(found);
    return true;
}

void CefPostData::RemoveElements() {
    std::lock_guard<std::mutex> guard(lock);
    elements_.clear();
}

// ---- CefRequest -------------------------------------------------------------------

CefRequest::CefRequest() : identifier_(nextRequestIdentifier.fetch_add(1)) {}

CefRefPtr<CefRequest> CefRequest::Create() {
    return new CefRequest();
}

CefString CefRequest::GetURL() {
    std::lock_guard<std::mutex> guard(lock);
    return url_;
}

void CefRequest::SetURL(const CefString& url) {
    std::lock_guard<std::mutex> guard(lock);
    url_ = url.ToString();
}

CefString CefRequest::GetMethod() {
    std::lock_guard<std::mutex> guard(lock);
    return method_;
}

void CefRequest::SetMethod(const CefString& method) {
    std::lock_guard<std::mutex> guard(lock);
    method_ = method.ToString();
}

CefString CefRequest::GetReferrerURL() {
    std::lock_guard<std::mutex> guard(lock);
    return referrer_;
}

void CefRequest::SetReferrer(const CefString& referrerUrl) {
    std::lock_guard<std::mutex> guard(lock);
    referrer_ = referrerUrl.ToString();
}

CefRefPtr<CefPostData> CefRequest::GetPostData() {
    std::lock_guard<std::mutex> guard(lock);
    return postData_;
}

void CefRequest::SetPostData(CefRefPtr<CefPostData> postData) {
    std::lock_guard<std::mutex> guard(lock);
    // The reference is stored, not copied; later changes to that post data show in the request,
    // and null removes the body.
    postData_ = postData;
}

void CefRequest::GetHeaderMap(HeaderMap& headerMap) {
    std::lock_guard<std::mutex> guard(lock);
    headerMap = headers_;
}

void CefRequest::SetHeaderMap(const HeaderMap& headerMap) {
    std::lock_guard<std::mutex> guard(lock);
    headers_ = headerMap;
}

CefString CefRequest::GetHeaderByName(const CefString& name) {
    std::lock_guard<std::mutex> guard(lock);
    return cef_header_map::find(headers_, name);
}

void CefRequest::SetHeaderByName(const CefString& name, const CefString& value, bool overwrite) {
    std::lock_guard<std::mutex> guard(lock);
    // The lock spans the whole lookup and update, so two threads setting the same name cannot
    // interleave.
    cef_header_map::set(headers_, name, value, overwrite, /*emptyRemoves=*/true);
}

void CefRequest::Set(const CefString& url, const CefString& method, CefRefPtr<CefPostData> postData,
                     const HeaderMap& headerMap) {
    // One lock for all four fields means a reader never sees the new URL with the old method. The
    // referrer is left as it was.
    std::lock_guard<std::mutex> guard(lock);
    url_ = url.ToString();
    method_ = method.ToString();
    postData_ = postData;
    headers_ = headerMap;
}

uint64_t CefRequest::GetIdentifier() {
    // No lock is needed because identifier_ is const and set once in the constructor.
    return identifier_;
}
