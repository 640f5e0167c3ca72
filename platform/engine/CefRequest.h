// The engine's request as a resource handler sees it: URL, method, referrer,
// header map and post data (CefRequest), the post data's list of elements
// (CefPostData) and one element: bytes, a file name, or empty
// (CefPostDataElement).
//
// Objects are made with Create() and held through CefRefPtr; they are freed
// with their last reference. Getters return copies, so a returned text or list
// stays valid whatever happens to the object afterwards; GetPostData returns a
// reference to the same post data object the request holds.
//
// Threads: every member takes the object's own lock, so one object may be read
// and written from several threads (the engine builds a request on one thread
// and opens it on its IO thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/engine/CefBase.h"
#include "platform/engine/CefString.h"

enum cef_postdataelement_type_t {
    PDE_TYPE_EMPTY = 0,
    PDE_TYPE_BYTES,
    PDE_TYPE_FILE,
};

class CefPostDataElement : public CefBaseRefCounted {
public:
    static CefRefPtr<CefPostDataElement> Create();

    // The element holds nothing.
    void SetToEmpty();
    // The element names a file to upload (the file itself is not read).
    void SetToFile(const CefString& fileName);
    // The element holds a copy of `size` bytes (none when `bytes` is null).
    void SetToBytes(size_t size, const void* bytes);

    cef_postdataelement_type_t GetType();
    // The file name of a file element; empty otherwise.
    CefString GetFile();
    // Number of bytes of a bytes element; 0 otherwise.
    size_t GetBytesCount();
    // Copies up to `size` bytes into `bytes` and returns the count copied.
    size_t GetBytes(size_t size, void* bytes);

private:
    CefPostDataElement() = default;
    ~CefPostDataElement() override = default;

    std::mutex lock;
    cef_postdataelement_type_t type = PDE_TYPE_EMPTY;
    std::string data;  // bytes, or the file name
    IMPLEMENT_REFCOUNTING(CefPostDataElement);
};

class CefPostData : public CefBaseRefCounted {
public:
    typedef std::vector<CefRefPtr<CefPostDataElement>> ElementVector;

    static CefRefPtr<CefPostData> Create();

    size_t GetElementCount();
    // Replaces `elements` with the elements in order.
    void GetElements(ElementVector& elements);
    // Appends an element; false for null.
    bool AddElement(CefRefPtr<CefPostDataElement> element);
    // Removes the first occurrence of `element`; false when it is not held.
    bool RemoveElement(CefRefPtr<CefPostDataElement> element);
    void RemoveElements();

private:
    CefPostData() = default;
    ~CefPostData() override = default;

    std::mutex lock;
    ElementVector elements_;
    IMPLEMENT_REFCOUNTING(CefPostData);
};

class CefRequest : public CefBaseRefCounted {
public:
    // Header names map to values; sorted by name (bytewise), a name may repeat.
    typedef std::multimap<CefString, CefString> HeaderMap;

    // A new request: empty URL, method "GET", no headers, no post data, and a
    // process-wide unique identifier (counting from 1).
    static CefRefPtr<CefRequest> Create();

    CefString GetURL();
    void SetURL(const CefString& url);
    CefString GetMethod();
    void SetMethod(const CefString& method);
    CefString GetReferrerURL();
    void SetReferrer(const CefString& referrerUrl);

    // Null when the request has no body.
    CefRefPtr<CefPostData> GetPostData();
    void SetPostData(CefRefPtr<CefPostData> postData);

    // Replaces `headerMap` with the request's headers.
    void GetHeaderMap(HeaderMap& headerMap);
    void SetHeaderMap(const HeaderMap& headerMap);
    // The first value of a header, its name compared without letter case; empty
    // when absent.
    CefString GetHeaderByName(const CefString& name);
    // Sets a header; an existing one (any letter case) keeps its value unless
    // `overwrite`. An empty value with `overwrite` removes the header.
    void SetHeaderByName(const CefString& name, const CefString& value, bool overwrite);

    // URL, method, post data and headers at once.
    void Set(const CefString& url, const CefString& method, CefRefPtr<CefPostData> postData,
             const HeaderMap& headerMap);

    uint64_t GetIdentifier();

private:
    CefRequest();
    ~CefRequest() override = default;

    std::mutex lock;
    std::string url_;
    std::string method_ = "GET";
    std::string referrer_;
    CefRefPtr<CefPostData> postData_;
    HeaderMap headers_;
    const uint64_t identifier_;
    IMPLEMENT_REFCOUNTING(CefRequest);
};
