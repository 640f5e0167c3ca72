// The shell's own pages for a page that failed to load and for a server
// certificate that is not trusted: small HTML texts, loaded into the frame as
// data URIs, that name the address, the engine's error and, for certificates,
// the certificate's fields.
//
// Every text that comes from outside (the URL, the engine's error text, the
// certificate's display names) is HTML-escaped before it goes into a page; the
// only markup in a page is the shell's own. Serial numbers and encodings are
// Base64 and times are digits and month names, so they need no escaping.
//
// Stateless functions; any thread (LoadErrorPage hands the load to the
// frame, which the engine carries out on its UI thread).
#pragma once

#include <cstdint>
#include <string>

#include "platform/engine/CefBrowser.h"
#include "platform/engine/CefSSLInfo.h"
#include "platform/engine/CefValues.h"

namespace client {

// The error page's HTML. `other_info_html` is markup of the shell's own (the
// certificate table) or an already escaped text; empty adds nothing.
std::string GetErrorPageHTML(const std::string& failed_url, int error_code,
                             const std::string& other_info_html);

// Loads the error page into `frame` as a "text/html" data URI.
void LoadErrorPage(CefRefPtr<CefFrame> frame, const std::string& failed_url, int error_code,
                   const std::string& other_info_html);

// The Status cell's content for the known flags of `cert_status`: each set
// flag's name followed by "<br/>", in table order, or "&nbsp;" when none is set.
std::string GetCertStatusString(int cert_status);

// The certificate table: status row (when `cert_status` is not 0), subject,
// issuer, serial number, validity and one DER and one PEM row per certificate
// of the chain (the certificate's own first).
std::string GetCertificateInformation(CefRefPtr<CefX509Certificate> certificate, int cert_status);

// Standard Base64 of the value's bytes; "&nbsp;" for no value.
std::string GetBinaryString(CefRefPtr<CefBinaryValue> value);

// "March 5, 2021 09:07:03" (UTC) for the time; "Unspecified" when it cannot be
// converted or is the epoch itself.
std::string GetTimeString(const CefTime& time);
// The same from seconds since the epoch.
std::string GetTimeStringFromSeconds(int64_t seconds);

}  // namespace client
