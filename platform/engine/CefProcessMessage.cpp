/*
 * Each message owns one argument list made at construction; SetReadOnly flags both the message and
 * that list, and Copy wraps a copied list in a new message.
 */
#include "platform/engine/CefProcessMessage.h"

#include "platform/engine/CefValues.h"

CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name) {
    return new CefProcessMessage(name);
}

CefProcessMessage::CefProcessMessage(const CefString& name)
    : name_(name), arguments_(CefListValue::Create()) {}

CefProcessMessage::~CefProcessMessage() = default;

CefRefPtr<CefProcessMessage> CefProcessMessage::Copy() {
    CefRefPtr<CefProcessMessage> copy = new CefProcessMessage(name_);
    // The flag is not carried over, so the copy's readOnly_ keeps its default false.
    copy->arguments_ = arguments_->Copy();
    return copy;
}

CefRefPtr<CefListValue> CefProcessMessage::GetArgumentList() {
    return arguments_;
}

void CefProcessMessage::SetReadOnly() {
    readOnly_ = true;
    arguments_->SetReadOnly();
}
