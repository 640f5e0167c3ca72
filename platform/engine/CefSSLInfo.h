// Certificates as the engine reports them: a principal (CefX509CertPrincipal:
// display name and the name fields), an X.509 certificate
// (CefX509Certificate: subject, issuer, serial number, validity, DER and PEM
// encodings of itself and of its issuer chain), the SSL state of a failed
// request (CefSSLInfo: status flags and certificate), and the callback
// through which a request handler picks a client certificate
// (CefSelectClientCertificateCallback).
//
// The engine makes these objects (Create plus the setters, the engine's
// side); handlers only read them. Byte values (serial number, encodings) are
// engine binary values (CefValues.h). Threads: read on one thread at a time;
// the selection callback takes its own lock.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/engine/CefBase.h"
#include "platform/engine/CefString.h"
#include "platform/engine/CefTime.h"

class CefBinaryValue;

// Certificate status (bit flags).
enum cef_cert_status_t {
    CERT_STATUS_NONE = 0,
    CERT_STATUS_COMMON_NAME_INVALID = 1 << 0,
    CERT_STATUS_DATE_INVALID = 1 << 1,
    CERT_STATUS_AUTHORITY_INVALID = 1 << 2,
    CERT_STATUS_NO_REVOCATION_MECHANISM = 1 << 4,
    CERT_STATUS_UNABLE_TO_CHECK_REVOCATION = 1 << 5,
    CERT_STATUS_REVOKED = 1 << 6,
    CERT_STATUS_INVALID = 1 << 7,
    CERT_STATUS_WEAK_SIGNATURE_ALGORITHM = 1 << 8,
    CERT_STATUS_NON_UNIQUE_NAME = 1 << 10,
    CERT_STATUS_WEAK_KEY = 1 << 11,
    CERT_STATUS_PINNED_KEY_MISSING = 1 << 13,
    CERT_STATUS_NAME_CONSTRAINT_VIOLATION = 1 << 14,
    CERT_STATUS_VALIDITY_TOO_LONG = 1 << 15,
    CERT_STATUS_IS_EV = 1 << 16,
    CERT_STATUS_REV_CHECKING_ENABLED = 1 << 17,
    CERT_STATUS_SHA1_SIGNATURE_PRESENT = 1 << 19,
    CERT_STATUS_CT_COMPLIANCE_FAILED = 1 << 20,
};

class CefX509CertPrincipal : public CefBaseRefCounted {
public:
    static CefRefPtr<CefX509CertPrincipal> Create(const CefString& display_name) {
        return new CefX509CertPrincipal(display_name);
    }
    CefString GetDisplayName() { return displayName_; }
    CefString GetCommonName() { return displayName_; }
    CefString GetLocalityName() { return CefString(); }
    CefString GetStateOrProvinceName() { return CefString(); }
    CefString GetCountryName() { return CefString(); }

private:
    explicit CefX509CertPrincipal(const CefString& display_name) : displayName_(display_name) {}
    ~CefX509CertPrincipal() override = default;
    const CefString displayName_;
    IMPLEMENT_REFCOUNTING(CefX509CertPrincipal);
};

class CefX509Certificate : public CefBaseRefCounted {
public:
    typedef std::vector<CefRefPtr<CefBinaryValue>> IssuerChainBinaryList;

    static CefRefPtr<CefX509Certificate> Create();

    // Null when the certificate names none.
    CefRefPtr<CefX509CertPrincipal> GetSubject();
    CefRefPtr<CefX509CertPrincipal> GetIssuer();
    CefRefPtr<CefBinaryValue> GetSerialNumber();
    CefTime GetValidStart();
    CefTime GetValidExpiry();
    CefRefPtr<CefBinaryValue> GetDEREncoded();
    CefRefPtr<CefBinaryValue> GetPEMEncoded();
    size_t GetIssuerChainSize();
    void GetDEREncodedIssuerChain(IssuerChainBinaryList& chain);
    void GetPEMEncodedIssuerChain(IssuerChainBinaryList& chain);

    // ---- the engine's side (bytes are copied into binary values) ----------
    void SetSubject(CefRefPtr<CefX509CertPrincipal> subject);
    void SetIssuer(CefRefPtr<CefX509CertPrincipal> issuer);
    void SetSerialNumber(const std::string& bytes);
    void SetValidity(const CefTime& start, const CefTime& expiry);
    void SetEncoded(const std::string& der, const std::string& pem);
    // Appends one issuer of the chain (nearest first).
    void AddIssuer(const std::string& der, const std::string& pem);

private:
    CefX509Certificate();
    ~CefX509Certificate() override;

    CefRefPtr<CefX509CertPrincipal> subject_, issuer_;
    CefRefPtr<CefBinaryValue> serial_, der_, pem_;
    CefTime validStart_, validExpiry_;
    IssuerChainBinaryList derChain_, pemChain_;
    IMPLEMENT_REFCOUNTING(CefX509Certificate);
};

class CefSSLInfo : public CefBaseRefCounted {
public:
    static CefRefPtr<CefSSLInfo> Create(int cert_status, CefRefPtr<CefX509Certificate> certificate) {
        return new CefSSLInfo(cert_status, certificate);
    }
    // The cef_cert_status_t flags.
    int GetCertStatus() { return certStatus_; }
    CefRefPtr<CefX509Certificate> GetX509Certificate() { return certificate_; }

private:
    CefSSLInfo(int cert_status, CefRefPtr<CefX509Certificate> certificate)
        : certStatus_(cert_status), certificate_(certificate) {}
    ~CefSSLInfo() override = default;
    const int certStatus_;
    const CefRefPtr<CefX509Certificate> certificate_;
    IMPLEMENT_REFCOUNTING(CefSSLInfo);
};

// Answers OnSelectClientCertificate: the certificate to send, or null for
// none (the request goes on without one). Only the first call counts.
class CefSelectClientCertificateCallback : public CefBaseRefCounted {
public:
    static CefRefPtr<CefSelectClientCertificateCallback> Create() {
        return new CefSelectClientCertificateCallback();
    }

    void Select(CefRefPtr<CefX509Certificate> cert) {
        std::lock_guard<std::mutex> hold(lock);
        if (selected_) return;
        selected_ = true;
        certificate_ = cert;
    }

    // ---- what the handler chose (the engine's side) -----------------------
    bool selected() {
        std::lock_guard<std::mutex> hold(lock);
        return selected_;
    }
    CefRefPtr<CefX509Certificate> certificate() {
        std::lock_guard<std::mutex> hold(lock);
        return certificate_;
    }

private:
    CefSelectClientCertificateCallback() = default;
    ~CefSelectClientCertificateCallback() override = default;

    std::mutex lock;
    bool selected_ = false;
    CefRefPtr<CefX509Certificate> certificate_;
    IMPLEMENT_REFCOUNTING(CefSelectClientCertificateCallback);
};
