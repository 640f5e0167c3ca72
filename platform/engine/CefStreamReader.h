// A readable stream of bytes (CefStreamReader) over a copy of some bytes, a
// file, or an object that implements CefReadHandler. Resource handlers and the
// embedded server read response bodies from it.
//
// Read(ptr, size, n) copies up to size*n bytes and returns the count of whole
// items read. Seek follows fseek (SEEK_SET, SEEK_CUR, SEEK_END) and answers 0
// on success; a position before the start or beyond the end is refused (-1).
// Tell gives the position, Eof is non-zero at the end.
//
// Ownership: made with the Create functions, held through CefRefPtr. Threads:
// one stream is read by one thread at a time; the file stream keeps its file
// open until the stream is freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/engine/CefBase.h"
#include "platform/engine/CefString.h"

class CefReadHandler : public virtual CefBaseRefCounted {
public:
    virtual size_t Read(void* ptr, size_t size, size_t n) = 0;
    virtual int Seek(int64_t offset, int whence) = 0;
    virtual int64_t Tell() = 0;
    virtual int Eof() = 0;
    // True when reading may block on something slow (a file, the network).
    virtual bool MayBlock() = 0;
};

class CefStreamReader : public virtual CefBaseRefCounted {
public:
    // A stream over the file; null when it cannot be opened for reading or is
    // not a regular file.
    static CefRefPtr<CefStreamReader> CreateForFile(const CefString& fileName);
    // A stream over a copy of `size` bytes.
    static CefRefPtr<CefStreamReader> CreateForData(const void* data, size_t size);
    // A stream that forwards to `handler`; null for a null handler.
    static CefRefPtr<CefStreamReader> CreateForHandler(CefRefPtr<CefReadHandler> handler);

    virtual size_t Read(void* ptr, size_t size, size_t n) = 0;
    virtual int Seek(int64_t offset, int whence) = 0;
    virtual int64_t Tell() = 0;
    virtual int Eof() = 0;
    virtual bool MayBlock() = 0;
};

// A writable stream; the engine's file and handler writers are not part of
// this build, only the interface for handlers that implement one.
class CefWriteHandler : public virtual CefBaseRefCounted {
public:
    virtual size_t Write(const void* ptr, size_t size, size_t n) = 0;
    virtual int Seek(int64_t offset, int whence) = 0;
    virtual int64_t Tell() = 0;
    virtual int Flush() = 0;
    virtual bool MayBlock() = 0;
};
