// A writable stream of bytes (CefStreamWriter) into a file or into an object
// that implements CefWriteHandler (CefStreamReader.h). Drag data writes a
// dragged file's contents through one.
//
// Write(ptr, size, n) writes size*n bytes and returns the count of whole
// items written. Seek follows fseek (SEEK_SET, SEEK_CUR, SEEK_END) and answers
// 0 on success; Tell gives the position; Flush answers 0 on success.
//
// Ownership: made with the Create functions (null when the file cannot be
// opened for writing, or for a null handler), held through CefRefPtr; the file
// is created or truncated, and closed when the writer is freed. Threads: one
// writer is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/engine/CefBase.h"
#include "platform/engine/CefStreamReader.h"
#include "platform/engine/CefString.h"

class CefStreamWriter : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefStreamWriter> CreateForFile(const CefString& fileName);
    static CefRefPtr<CefStreamWriter> CreateForHandler(CefRefPtr<CefWriteHandler> handler);

    virtual size_t Write(const void* ptr, size_t size, size_t n) = 0;
    virtual int Seek(int64_t offset, int whence) = 0;
    virtual int64_t Tell() = 0;
    virtual int Flush() = 0;
    virtual bool MayBlock() = 0;
};
