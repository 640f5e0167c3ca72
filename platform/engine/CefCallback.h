// The continuation callbacks that the engine hands to a resource handler.
// A handler that cannot answer at once keeps the callback and calls it later,
// from any thread; the engine then resumes the request on its IO thread.
//
// Each callback answers once: the first Continue or Cancel counts, later calls
// do nothing. A callback stays valid as long as the handler holds it.
#pragma once

#include <cstdint>

#include "platform/engine/CefBase.h"

// Resumes or cancels a request that waits in Open, ProcessRequest or ReadResponse.
class CefCallback : public CefBaseRefCounted {
public:
    virtual void Continue() = 0;
    virtual void Cancel() = 0;
};

// Resumes an asynchronous Read: `bytes_read` bytes were written to the buffer
// the engine passed; 0 ends the response, a negative value fails it.
class CefResourceReadCallback : public CefBaseRefCounted {
public:
    virtual void Continue(int bytes_read) = 0;
};

// Resumes an asynchronous Skip: `bytes_skipped` bytes were skipped; 0 or a
// negative value fails the request.
class CefResourceSkipCallback : public CefBaseRefCounted {
public:
    virtual void Continue(int64_t bytes_skipped) = 0;
};
