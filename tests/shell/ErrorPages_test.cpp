// The load-error and certificate pages: exact texts, escaping of everything
// that comes from outside, status rows, the certificate chain and times.
#include "shell/ErrorPages.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/engine/CefSSLInfo.h"
#include "platform/engine/CefValues.h"

using client::GetBinaryString;
using client::GetCertificateInformation;
using client::GetErrorPageHTML;
using client::GetTimeStringFromSeconds;

namespace {

// Counts non-overlapping matches: each search resumes just past the previous match, so "aa" in
// "aaa" counts once.
size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

// Every certificate built here shares a three-byte serial, a start time and an expiry of zero; the
// zero expiry is what the table prints as Unspecified, and the own DER and PEM strings become the
// first pair of encoded rows.
CefRefPtr<CefX509Certificate> Certificate(const std::string& subject, const std::string& issuer) {
    CefRefPtr<CefX509Certificate> certificate = CefX509Certificate::Create();
    certificate->SetSubject(CefX509CertPrincipal::Create(subject));
    certificate->SetIssuer(CefX509CertPrincipal::Create(issuer));
    certificate->SetSerialNumber(std::string("\x01\x02\x03", 3));
    certificate->SetValidity(CefTime(1614935223), CefTime(0));  // 2021-03-05 09:07:03 UTC
    certificate->SetEncoded("own-der", "own-pem");
    return certificate;
}

}  // namespace

// Whole pages are compared verbatim. The error code is shown by name and number, and a code with
// no known name prints as UNKNOWN. Non-empty extra text follows one more <br/>, while empty extra
// text adds nothing.
TEST(ErrorPages, LoadErrorPageText) {
    EXPECT_EQ(GetErrorPageHTML("http://a.example/x", -106, ""),
              "<html><head><title>Page failed to load</title></head><body bgcolor=\"white\">"
              "<h3>Page failed to load.</h3>URL: <a href=\"http://a.example/x\">http://a.example/x</a>"
              "<br/>Error: ERR_INTERNET_DISCONNECTED (-106)</body></html>");
    EXPECT_EQ(GetErrorPageHTML("u", -1, "more"),
              "<html><head><title>Page failed to load</title></head><body bgcolor=\"white\">"
              "<h3>Page failed to load.</h3>URL: <a href=\"u\">u</a><br/>Error: UNKNOWN "
              "(-1)<br/>more</body></html>");
}

TEST(ErrorPages, UrlFromOutsideIsEscapedInLinkAndText) {
    // The URL closes the href quote and opens a script tag, so the page must contain no raw
    // <script>.
    const std::string html = GetErrorPageHTML("http://x/\"><script>alert(1)</script>&'", -105, "");
    EXPECT_EQ(html.find("<script>"), std::string::npos) << html;
    // The escaped URL must appear exactly twice, once in the href and once as the link text, so
    // both places escape the same five characters, the single quote as &#39;.
    EXPECT_EQ(Count(html, "http://x/&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;&amp;&#39;"), 2u) << html;
}

// Bits with a known name each print that name plus <br/>. A status whose set bits have no listed
// name still gets a Status row holding only &nbsp;, and status 0 drops the row.
TEST(ErrorPages, CertificateStatusRow) {
    const struct {
        int status;
        const char* row;  // null: no Status row
    } cases[] = {
        {0, nullptr},
        {0x8, "<tr><td>Status</td><td>&nbsp;</td></tr>"},
        {0x200, "<tr><td>Status</td><td>&nbsp;</td></tr>"},
        {0x3,
         "<tr><td>Status</td><td>CERT_STATUS_COMMON_NAME_INVALID<br/>CERT_STATUS_DATE_INVALID<br/></td></"
         "tr>"},
        {0x100000 | 0x4 | 0x8,
         "<tr><td>Status</td><td>CERT_STATUS_AUTHORITY_INVALID<br/>CERT_STATUS_CT_COMPLIANCE_FAILED<br/></"
         "td></tr>"},
    };
    for (const auto& entry : cases) {
        const std::string html = GetCertificateInformation(Certificate("s", "i"), entry.status);
        // For status 0 the word Status must be absent from the whole page, which holds only
        // because the subject and issuer are "s" and "i".
        if (entry.row)
            EXPECT_NE(html.find(entry.row), std::string::npos) << entry.status << html;
        else
            EXPECT_EQ(html.find("Status"), std::string::npos) << html;
    }
}

// Issuers added with AddIssuer follow the certificate's own encodings in the order added, each as
// a DER row and then a PEM row. The subject and issuer texts come back HTML-escaped.
TEST(ErrorPages, CertificateTableWithItsChain) {
    CefRefPtr<CefX509Certificate> certificate = Certificate("Subject <b>", "Issuer & Co");
    certificate->AddIssuer("der-1", "pem-1");
    certificate->AddIssuer("der-2", "pem-2");
    const std::string html = GetCertificateInformation(certificate, 0);
    const std::string cell = "<td style=\"max-width:800px;overflow:scroll;\">";
    const std::string expected =
        "<h3>X.509 Certificate Information:</h3><table border=1><tr><th>Field</th><th>Value</th></tr>"
        "<tr><td>Subject</td><td>Subject &lt;b&gt;</td></tr><tr><td>Issuer</td><td>Issuer &amp; Co</td></tr>"
        "<tr><td>Serial #*</td><td>AQID</td></tr>"
        "<tr><td>Valid Start</td><td>March 5, 2021 09:07:03</td></tr>"
        "<tr><td>Valid Expiry</td><td>Unspecified</td></tr>"
        "<tr><td>DER Encoded*</td>" +
        cell + "b3duLWRlcg==</td></tr><tr><td>PEM Encoded*</td>" + cell +
        "b3duLXBlbQ==</td></tr>"
        "<tr><td>DER Encoded*</td>" +
        cell + "ZGVyLTE=</td></tr><tr><td>PEM Encoded*</td>" + cell +
        "cGVtLTE=</td></tr>"
        "<tr><td>DER Encoded*</td>" +
        cell + "ZGVyLTI=</td></tr><tr><td>PEM Encoded*</td>" + cell +
        "cGVtLTI=</td></tr>"
        "</table> * Displayed value is base64 encoded.";
    EXPECT_EQ(html, expected);
}

TEST(ErrorPages, BinaryAndTimeTexts) {
    // A null value prints &nbsp;, but an empty one prints nothing, so a table cell can tell a
    // missing value from an empty one.
    EXPECT_EQ(GetBinaryString(nullptr), "&nbsp;");
    EXPECT_EQ(GetBinaryString(CefBinaryValue::Create("", 0)), "");
    // The explicit size of 3 keeps the embedded NUL byte in the encoded input.
    EXPECT_EQ(GetBinaryString(CefBinaryValue::Create("\xff\x00\x10", 3)), "/wAQ");
    // Zero seconds reads as unspecified, yet -1 converts to the second before the epoch, so
    // negative times work and output is in UTC.
    EXPECT_EQ(GetTimeStringFromSeconds(0), "Unspecified");
    EXPECT_EQ(GetTimeStringFromSeconds(1614935223), "March 5, 2021 09:07:03");
    EXPECT_EQ(GetTimeStringFromSeconds(-1), "December 31, 1969 23:59:59");
    // Adding 86399, one second short of a day, to a midnight lands on the last second of that same
    // day.
    EXPECT_EQ(GetTimeStringFromSeconds(1703980800 + 86399), "December 31, 2023 23:59:59");
    EXPECT_EQ(client::GetTimeString(CefTime()), "Unspecified");  // no fields set: not convertible
}
