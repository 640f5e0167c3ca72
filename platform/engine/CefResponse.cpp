/*
 * Implements the response's fields behind one mutex. Each getter and setter holds the lock for a
 * single field access, so a handler filling the response on one thread and the engine reading it
 * on another see whole values, not half-written strings. Text fields are kept as std::string
 * through ToString and come back as fresh CefString copies.
 */
#include "platform/engine/CefResponse.h"

#include "platform/engine/CefHeaderMap.h"

// The constructor is private, so this is the only way to make a response; the returned CefRefPtr
// holds its first reference.
CefRefPtr<CefResponse> CefResponse::Create() {
    return new CefResponse();
}

int CefResponse::GetStatus() {
    std::lock_guard<std::mutex> guard(lock);
    return status_;
}

void CefResponse::SetStatus(int status) {
    std::lock_guard<std::mutex> guard(lock);
    status_ = status;
}

CefString CefResponse::GetStatusText() {
    std::lock_guard<std::mutex> guard(lock);
    return statusText_;
}

void CefResponse::SetStatusText(const CefString& statusText) {
    std::lock_guard<std::mutex> guard(lock);
    statusText_ = statusText.ToString();
}

CefString CefResponse::GetMimeType() {
    std::lock_guard<std::mutex> guard(lock);
    return mimeType_;
}

void CefResponse::SetMimeType(const CefString& mimeType) {
    std::lock_guard<std::mutex> guard(lock);
    mimeType_ = mimeType.ToString();
}

CefString CefResponse::GetCharset() {
    std::lock_guard<std::mutex> guard(lock);
    return charset_;
}

void CefResponse::SetCharset(const CefString& charset) {
    std::lock_guard<std::mutex> guard(lock);
    charset_ = charset.ToString();
}

cef_errorcode_t CefResponse::GetError() {
    std::lock_guard<std::mutex> guard(lock);
    return error_;
}

void CefResponse::SetError(cef_errorcode_t error) {
    std::lock_guard<std::mutex> guard(lock);
    error_ = error;
}

void CefResponse::GetHeaderMap(HeaderMap& headerMap) {
    std::lock_guard<std::mutex> guard(lock);
    // Replaces the caller's map with a full copy, so later header changes do not reach it.
    headerMap = headers_;
}

void CefResponse::SetHeaderMap(const HeaderMap& headerMap) {
    std::lock_guard<std::mutex> guard(lock);
    headers_ = headerMap;
}

CefString CefResponse::GetHeaderByName(const CefString& name) {
    std::lock_guard<std::mutex> guard(lock);
    // Header lookup and update go to the shared header-map helpers under the same lock, so a
    // concurrent SetHeaderMap cannot interleave with them.
    return cef_header_map::find(headers_, name);
}

void CefResponse::SetHeaderByName(const CefString& name, const CefString& value, bool overwrite) {
    std::lock_guard<std::mutex> guard(lock);
    cef_header_map::set(headers_, name, value, overwrite, /*emptyRemoves=*/false);
}
