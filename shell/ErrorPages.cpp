/*
 * Builds the shell's load-failure and certificate pages as HTML strings and loads them into
 * frames. GetErrorPageHTML frames the escaped URL and the engine's error text, and LoadErrorPage
 * wraps that page in a "text/html" data URI for the frame. GetCertificateInformation builds the
 * table that callers hand in as `other_info_html`. Its cells come from GetCertStatusString,
 * DisplayName, GetBinaryString and GetTimeString, which goes through GetTimeStringFromSeconds. No
 * state is kept between calls.
 */
#include "shell/ErrorPages.h"

#include <time.h>

#include <cinttypes>
#include <cstdio>

#include "platform/engine/CefParser.h"
#include "shell/devpages/TestRunnerText.h"

namespace client {

namespace {

// One certificate status bit and the text shown for it when the bit is set.
struct StatusName {
    int flag;
    const char* name;
};

// GetCertStatusString scans this in order, so the Status cell lists names in this order; a set bit
// that has no entry here is not shown.
const StatusName kStatusNames[] = {
    {0x1, "CERT_STATUS_COMMON_NAME_INVALID"},
    {0x2, "CERT_STATUS_DATE_INVALID"},
    {0x4, "CERT_STATUS_AUTHORITY_INVALID"},
    {0x10, "CERT_STATUS_NO_REVOCATION_MECHANISM"},
    {0x20, "CERT_STATUS_UNABLE_TO_CHECK_REVOCATION"},
    {0x40, "CERT_STATUS_REVOKED"},
    {0x80, "CERT_STATUS_INVALID"},
    {0x100, "CERT_STATUS_WEAK_SIGNATURE_ALGORITHM"},
    {0x400, "CERT_STATUS_NON_UNIQUE_NAME"},
    {0x800, "CERT_STATUS_WEAK_KEY"},
    {0x2000, "CERT_STATUS_PINNED_KEY_MISSING"},
    {0x4000, "CERT_STATUS_NAME_CONSTRAINT_VIOLATION"},
    {0x8000, "CERT_STATUS_VALIDITY_TOO_LONG"},
    {0x10000, "CERT_STATUS_IS_EV"},
    {0x20000, "CERT_STATUS_REV_CHECKING_ENABLED"},
    {0x80000, "CERT_STATUS_SHA1_SIGNATURE_PRESENT"},
    {0x100000, "CERT_STATUS_CT_COMPLIANCE_FAILED"},
};

const char* const kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// Returns an empty cell for a missing principal; any name the certificate carries is escaped
// because it comes from outside.
std::string DisplayName(CefRefPtr<CefX509CertPrincipal> principal) {
    if (!principal) return std::string();
    return test_runner::EscapeHtml(principal->GetDisplayName().ToString());
}

}  // namespace

std::string GetErrorPageHTML(const std::string& failed_url, int error_code,
                             const std::string& other_info_html) {
    // Escaped once and then used both as the link target and as its visible text.
    const std::string url = test_runner::EscapeHtml(failed_url);
    std::string html =
        "<html><head><title>Page failed to load</title></head><body bgcolor=\"white\">"
        "<h3>Page failed to load.</h3>URL: <a href=\"";
    html += url + "\">" + url + "</a><br/>Error: " + test_runner::GetErrorString(error_code) + " (" +
            std::to_string(error_code) + ")";
    // Appended as it is, without escaping, because callers pass markup of their own or text they
    // have already escaped.
    if (!other_info_html.empty()) html += "<br/>" + other_info_html;
    html += "</body></html>";
    return html;
}

void LoadErrorPage(CefRefPtr<CefFrame> frame, const std::string& failed_url, int error_code,
                   const std::string& other_info_html) {
    // With no frame there is nothing to load, so the call returns without building the page.
    if (!frame) return;
    frame->LoadURL(
        test_runner::GetDataURI(GetErrorPageHTML(failed_url, error_code, other_info_html), "text/html"));
}

std::string GetCertStatusString(int cert_status) {
    std::string text;
    // Example: a status of 0x5 gives
    // "CERT_STATUS_COMMON_NAME_INVALID<br/>CERT_STATUS_AUTHORITY_INVALID<br/>".
    for (const StatusName& entry : kStatusNames) {
        if (cert_status & entry.flag) text += std::string(entry.name) + "<br/>";
    }
    // An empty result, such as a status whose set bits are all unlisted, becomes a non-breaking
    // space.
    return text.empty() ? "&nbsp;" : text;
}

std::string GetCertificateInformation(CefRefPtr<CefX509Certificate> certificate, int cert_status) {
    std::string html =
        "<h3>X.509 Certificate Information:</h3><table border=1><tr><th>Field</th><th>Value</th></tr>";
    // A status of 0 adds no Status row at all, instead of a row holding "&nbsp;".
    if (cert_status != 0) html += "<tr><td>Status</td><td>" + GetCertStatusString(cert_status) + "</td></tr>";
    // Without a certificate the table closes after the status row, and the footnote is still
    // added.
    if (!certificate) return html + "</table> * Displayed value is base64 encoded.";

    html += "<tr><td>Subject</td><td>" + DisplayName(certificate->GetSubject()) +
            "</td></tr><tr><td>Issuer</td><td>" + DisplayName(certificate->GetIssuer()) +
            "</td></tr><tr><td>Serial #*</td><td>" + GetBinaryString(certificate->GetSerialNumber()) +
            "</td></tr>";
    html += "<tr><td>Valid Start</td><td>" + GetTimeString(certificate->GetValidStart()) +
            "</td></tr><tr><td>Valid Expiry</td><td>" + GetTimeString(certificate->GetValidExpiry()) +
            "</td></tr>";

    // The engine's chain lists hold only the issuers.
    CefX509Certificate::IssuerChainBinaryList der_list;
    CefX509Certificate::IssuerChainBinaryList pem_list;
    certificate->GetDEREncodedIssuerChain(der_list);
    certificate->GetPEMEncodedIssuerChain(pem_list);
    // Inserting the certificate's own encodings at the front makes index 0 the certificate itself
    // and index i its i-th issuer in both lists.
    der_list.insert(der_list.begin(), certificate->GetDEREncoded());
    pem_list.insert(pem_list.begin(), certificate->GetPEMEncoded());
    // The row count follows the DER list; when the PEM list is shorter, the missing entry is
    // passed as a null value and shows as "&nbsp;".
    for (size_t i = 0; i < der_list.size(); ++i) {
        html += "<tr><td>DER Encoded*</td><td style=\"max-width:800px;overflow:scroll;\">" +
                GetBinaryString(der_list[i]) +
                "</td></tr><tr><td>PEM Encoded*</td><td style=\"max-width:800px;overflow:scroll;\">" +
                GetBinaryString(i < pem_list.size() ? pem_list[i] : CefRefPtr<CefBinaryValue>()) +
                "</td></tr>";
    }
    html += "</table> * Displayed value is base64 encoded.";
    return html;
}

std::string GetBinaryString(CefRefPtr<CefBinaryValue> value) {
    // A null value gives a non-breaking space, so the table cell is not left empty.
    if (!value) return "&nbsp;";
    return CefBase64Encode(value->GetRawData(), value->GetSize()).ToString();
}

std::string GetTimeString(const CefTime& time) {
    time_t seconds = 0;
    // A failed conversion is treated as 0, which GetTimeStringFromSeconds shows as "Unspecified".
    if (!cef_time_to_timet(&time, &seconds)) seconds = 0;
    return GetTimeStringFromSeconds(static_cast<int64_t>(seconds));
}

std::string GetTimeStringFromSeconds(int64_t seconds) {
    // The epoch itself counts as unset, so a time of exactly 0 seconds is never printed as a date.
    if (seconds == 0) return "Unspecified";
    const time_t value = static_cast<time_t>(seconds);
    struct tm parts;
    // gmtime_r breaks the value down in UTC and returns null for values it cannot represent.
    if (gmtime_r(&value, &parts) == nullptr) return "Unspecified";
    const int month = parts.tm_mon + 1;
    // tm_mon is 0 to 11; the guard keeps a value outside that range from indexing past
    // kMonthNames.
    const char* month_name = month >= 1 && month <= 12 ? kMonthNames[month - 1] : "Invalid";
    char buffer[96];
    // Example: 86400 seconds gives "January 2, 1970 00:00:00"; the year is widened to 64 bits
    // before 1900 is added.
    snprintf(buffer, sizeof(buffer), "%s %d, %" PRId64 " %02d:%02d:%02d", month_name, parts.tm_mday,
             static_cast<int64_t>(parts.tm_year) + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return buffer;
}

}  // namespace client
