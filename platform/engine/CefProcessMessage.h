// A message between the browser process and a renderer (CefProcessMessage): a
// name and a list of arguments. The shell receives them in
// CefClient::OnProcessMessageReceived and sends them with
// CefFrame::SendProcessMessage.
//
// Made with Create(name), held through CefRefPtr. The name is fixed; the
// argument list is the message's own list object (changing it changes the
// message) until the message is sent: the engine hands messages that it
// delivers to handlers read-only (SetReadOnly), and then the list is
// read-only too. Copy() gives a writable copy. Threads: one thread at a time.
#pragma once

#include "platform/engine/CefBase.h"
#include "platform/engine/CefString.h"

class CefListValue;

enum cef_process_id_t {
    PID_BROWSER = 0,
    PID_RENDERER,
};

class CefProcessMessage : public CefBaseRefCounted {
public:
    static CefRefPtr<CefProcessMessage> Create(const CefString& name);

    bool IsValid() { return true; }
    bool IsReadOnly() { return readOnly_; }
    CefRefPtr<CefProcessMessage> Copy();
    CefString GetName() { return name_; }
    CefRefPtr<CefListValue> GetArgumentList();
    // Marks the message and its arguments read-only (the engine does this
    // when it delivers a message).
    void SetReadOnly();

private:
    explicit CefProcessMessage(const CefString& name);
    ~CefProcessMessage() override;

    const CefString name_;
    CefRefPtr<CefListValue> arguments_;
    bool readOnly_ = false;
    IMPLEMENT_REFCOUNTING(CefProcessMessage);
};
