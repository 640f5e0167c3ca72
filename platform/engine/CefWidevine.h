// Registration of the Widevine content decryption module (CDM) from a folder
// (CefRegisterWidevineCdm), with its completion callback.
//
// This build plays no protected media; the stand-in checks what the engine
// checks first: the folder must hold a "manifest.json" that is a JSON object.
// Such a folder registers (CEF_CDM_REGISTRATION_ERROR_NONE, empty message);
// anything else is CEF_CDM_REGISTRATION_ERROR_INCORRECT_CONTENTS with a
// message naming the fault. The manifest is read only up to 1 MiB.
//
// Threads: call from any thread; the callback runs in a task on the UI thread
// (in deterministic mode once a test runs the UI queue), never during the
// call. The callback is held until it has run.
#pragma once

#include "platform/engine/CefBase.h"
#include "platform/engine/CefString.h"

enum cef_cdm_registration_error_t {
    CEF_CDM_REGISTRATION_ERROR_NONE = 0,
    CEF_CDM_REGISTRATION_ERROR_INCORRECT_CONTENTS,
    CEF_CDM_REGISTRATION_ERROR_INCOMPATIBLE,
    CEF_CDM_REGISTRATION_ERROR_NOT_SUPPORTED,
};

class CefRegisterCdmCallback : public virtual CefBaseRefCounted {
public:
    virtual void OnCdmRegistrationComplete(cef_cdm_registration_error_t result,
                                           const CefString& error_message) = 0;
};

// Registers the CDM in the folder `path`; `callback` (may be null) learns the
// outcome.
void CefRegisterWidevineCdm(const CefString& path, CefRefPtr<CefRegisterCdmCallback> callback);
