// A callback the engine calls once when an asynchronous task has finished
// (tracing started, a store flushed). Called on the engine's UI thread unless
// the function that takes it says otherwise.
#pragma once

#include "platform/engine/CefBase.h"

class CefCompletionCallback : public virtual CefBaseRefCounted {
public:
    virtual void OnComplete() = 0;
};
