// The browser and frame that a request belongs to. The request handler of the
// internal host receives them from the engine and does not use them; requests
// that the engine loads without a browser (and every request of this build's
// resource loader) pass null. The shell gives these interfaces their members
// when it is built.
#pragma once

#include "platform/engine/CefBase.h"

class CefBrowser : public CefBaseRefCounted {};

class CefFrame : public CefBaseRefCounted {};
