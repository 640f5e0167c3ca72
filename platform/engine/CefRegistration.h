// A registration handle: the engine keeps an observer registered for as long
// as the handle lives; dropping the last reference unregisters it. Held
// through CefRefPtr; may be dropped on any thread.
#pragma once

#include "platform/engine/CefBase.h"

class CefRegistration : public virtual CefBaseRefCounted {};
