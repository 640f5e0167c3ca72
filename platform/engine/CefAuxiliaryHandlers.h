// The client's handler roles that the shell leaves to the engine's defaults:
// audio (CefAudioHandler), file dialogs (CefDialogHandler), find
// (CefFindHandler) and JavaScript dialogs (CefJSDialogHandler). This build's
// engine calls none of their operations; the interfaces exist so that a
// client can name them (CefClient's getters answer null for each).
#pragma once

#include "platform/engine/CefBase.h"

class CefAudioHandler : public virtual CefBaseRefCounted {};
class CefDialogHandler : public virtual CefBaseRefCounted {};
class CefFindHandler : public virtual CefBaseRefCounted {};
class CefJSDialogHandler : public virtual CefBaseRefCounted {};
