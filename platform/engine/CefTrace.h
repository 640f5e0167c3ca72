// Engine tracing: CefBeginTracing starts recording trace events, CefEndTracing
// stops and writes them as a JSON trace file ({"traceEvents":[...]}).
//
// CefBeginTracing fails (false) while a trace runs; its callback, if any, is
// told once recording has started. CefEndTracing fails (false) when no trace
// runs; otherwise it stops the trace and, with a callback, writes the file
// (to a new temporary file when `tracing_file` is empty) and tells the
// callback its path (an empty path when it could not be written); without a
// callback and with an empty path nothing is written. Callbacks run as tasks
// on the UI thread. CefAddTraceEvent records one instant event while a trace
// runs (the engine's own components and tests use it).
//
// Threads: any thread; the state is guarded by a lock.
#pragma once

#include <cstddef>

#include "platform/engine/CefBase.h"
#include "platform/engine/CefCompletionCallback.h"
#include "platform/engine/CefString.h"

class CefEndTracingCallback : public virtual CefBaseRefCounted {
public:
    virtual void OnEndTracingComplete(const CefString& tracing_file) = 0;
};

bool CefBeginTracing(const CefString& categories, CefRefPtr<CefCompletionCallback> callback);
bool CefEndTracing(const CefString& tracing_file, CefRefPtr<CefEndTracingCallback> callback);
bool CefIsTracing();
void CefAddTraceEvent(const CefString& category, const CefString& name);
