// The accessibility handler (CefAccessibilityHandler) of a windowless
// browser: the engine sends its accessibility tree as structured values, a
// tree event when nodes change and a location event when node bounds move
// (the shapes are the engine's; see the windowless accessibility tree). The
// values are read-only and valid beyond the call only when referenced.
// Engine UI thread.
#pragma once

#include "platform/engine/CefBase.h"
#include "platform/engine/CefValues.h"

class CefAccessibilityHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnAccessibilityTreeChange(CefRefPtr<CefValue> value) = 0;
    virtual void OnAccessibilityLocationChange(CefRefPtr<CefValue> value) = 0;
};
