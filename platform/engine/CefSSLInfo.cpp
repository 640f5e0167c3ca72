/*
 * Implements the certificate's accessors and the engine-side setters. Each byte string is copied
 * into a new binary value through bytesValue, so the certificate does not depend on the caller's
 * string afterwards. No member takes a lock, which follows the header's rule of one thread at a
 * time. The issuer chain is kept as two parallel vectors, DER and PEM. AddIssuer appends to both
 * together, so index i names the same issuer in each.
 */
#include "platform/engine/CefSSLInfo.h"

#include "platform/engine/CefValues.h"

namespace {
// Wraps the string's data pointer and size. Used for the serial number, both encodings and every
// chain entry.
CefRefPtr<CefBinaryValue> bytesValue(const std::string& bytes) {
    return CefBinaryValue::Create(bytes.data(), bytes.size());
}
}  // namespace

CefRefPtr<CefX509Certificate> CefX509Certificate::Create() {
    return new CefX509Certificate();
}

CefX509Certificate::CefX509Certificate() = default;
CefX509Certificate::~CefX509Certificate() = default;

CefRefPtr<CefX509CertPrincipal> CefX509Certificate::GetSubject() {
    return subject_;
}
CefRefPtr<CefX509CertPrincipal> CefX509Certificate::GetIssuer() {
    return issuer_;
}
CefRefPtr<CefBinaryValue> CefX509Certificate::GetSerialNumber() {
    return serial_;
}
CefTime CefX509Certificate::GetValidStart() {
    return validStart_;
}
CefTime CefX509Certificate::GetValidExpiry() {
    return validExpiry_;
}
CefRefPtr<CefBinaryValue> CefX509Certificate::GetDEREncoded() {
    return der_;
}
CefRefPtr<CefBinaryValue> CefX509Certificate::GetPEMEncoded() {
    return pem_;
}
// Counts the DER vector, which stays the same length as the PEM one because only AddIssuer grows
// them, one entry each.
size_t CefX509Certificate::GetIssuerChainSize() {
    return derChain_.size();
}
// Replaces the caller's list with the stored references; the binary values themselves are shared,
// not duplicated.
void CefX509Certificate::GetDEREncodedIssuerChain(IssuerChainBinaryList& chain) {
    chain = derChain_;
}
void CefX509Certificate::GetPEMEncodedIssuerChain(IssuerChainBinaryList& chain) {
    chain = pemChain_;
}

void CefX509Certificate::SetSubject(CefRefPtr<CefX509CertPrincipal> subject) {
    subject_ = subject;
}
void CefX509Certificate::SetIssuer(CefRefPtr<CefX509CertPrincipal> issuer) {
    issuer_ = issuer;
}
void CefX509Certificate::SetSerialNumber(const std::string& bytes) {
    serial_ = bytesValue(bytes);
}
// Both bounds are set together, so start and expiry always come from the same call.
void CefX509Certificate::SetValidity(const CefTime& start, const CefTime& expiry) {
    validStart_ = start;
    validExpiry_ = expiry;
}
void CefX509Certificate::SetEncoded(const std::string& der, const std::string& pem) {
    der_ = bytesValue(der);
    pem_ = bytesValue(pem);
}
void CefX509Certificate::AddIssuer(const std::string& der, const std::string& pem) {
    derChain_.push_back(bytesValue(der));
    pemChain_.push_back(bytesValue(pem));
}
