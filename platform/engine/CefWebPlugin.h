// The engine's list of plug-ins and its walk (CefVisitWebPluginInfo): the
// visitor is told of each plug-in in turn, in a task on the UI thread, and
// released when the walk ends (after the last plug-in, or when Visit answers
// false). This build loads no plug-ins of its own; the list holds what
// CefRegisterWebPluginInfo added (tests, embedders).
//
// Threads: any thread; the list is guarded by a lock that is not held while
// a visitor runs.
#pragma once

#include "platform/engine/CefBase.h"
#include "platform/engine/CefRequestContext.h"

class CefWebPluginInfoVisitor : public virtual CefBaseRefCounted {
public:
    // `count` is the plug-in's index, `total` the number of plug-ins; false
    // ends the walk.
    virtual bool Visit(CefRefPtr<CefWebPluginInfo> info, int count, int total) = 0;
};

// Walks the plug-ins in a task on the UI thread; a null visitor is ignored.
void CefVisitWebPluginInfo(CefRefPtr<CefWebPluginInfoVisitor> visitor);
// Adds a plug-in to the engine's list (null is ignored).
void CefRegisterWebPluginInfo(CefRefPtr<CefWebPluginInfo> info);
// Empties the engine's list.
void CefClearWebPluginInfo();
