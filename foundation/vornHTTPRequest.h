// The HTTP client object through which every exchange REST call and every call
// to the publisher's cloud is made: a header block, request parameters (or a
// JSON body), its own socket, and the reply parsed into a document by its first
// byte ("<" XML, "{" or "[" JSON, anything else kept as text).
//
// Use: construct; clear(); addRequestHeader() for each line; setParameter() for
// each form field or setJSONParameter(); socket.setTimeout(); invokeRequest();
// then read the document (or `response`) on true, or errorMessage, errorCode
// and errorDetail on false. invokeRequest's result is the transport's: a 400 or
// 503 reply is a complete exchange whose code is in socket.httpStatus. Whether
// the reply is one to use is `replyFault`: empty only for a 2xx status and,
// with `expectJSON`, a body that is a JSON document. Every caller reads it (or
// the status) before taking the document as an answer.
//
// Time-out: the socket's time-out bounds each attempt as a whole (connecting,
// handshake, sending and the whole reply), not each read. A `deadline` bounds
// the call as a whole, retry included (see below).
//
// Retries: a transport failure is retried once over a fresh connection, except
// for a request marked not `repeatable` (one that changes orders at the
// exchange). Such a request is sent again only when no byte of it was written
// (no connection, a failed handshake, a connection found closed before the
// write); once written, a failure leaves its outcome unknown: it is not sent
// again and `outcomeUnknown` says so, for the caller to reconcile.
//
// Connection pool: with `connectionPool` set, the request takes an idle
// connection to its endpoint from the pool before it connects (a request that
// is not repeatable only one the pool deems fresh, see vornConnectionPool) and
// hands its connection back after a complete reply that leaves it open, with
// the server's keep-alive time from the reply's "Keep-Alive: timeout=N".
//
// Safety: form values are always URL-encoded (a value with "&", "=" or "%"
// stays one field); header values and names cannot carry CR or LF; the line
// written for every GET shows query values as "***".
//
// Ownership: the object owns its socket, its parameter and reply documents and
// its texts; node pointers into `response` are valid until the next clear() or
// invokeRequest(). A document passed to invokeRequest stays the caller's.
//
// Threads: an object is used by one thread at a time; objects on different
// threads share only the cookie map, under gCookieMutex, and their pool, which
// locks itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "foundation/VORNMutex.h"
#include "foundation/VORNSocket.h"
#include "foundation/vornConnectionPool.h"
#include "foundation/vornXMLDoc.h"

// Cookie text by host name, shared by all request objects; guarded by
// gCookieMutex. Both live for the whole process (never destroyed, so threads
// still running at exit may use them).
extern std::map<std::string, std::string>& gUrlCookies;
extern VORNMutex& gCookieMutex;

class vornHTTPRequest {
public:
    enum methodtype {
        METHOD_NONE = 0,      // keep the stored method
        METHOD_GET = 1,       // query string after the path
        METHOD_POST = 2,      // form body (or the JSON parameter)
        METHOD_DELETE = 3,    // as GET; the transport sends it as POST
        METHOD_XML = 5,       // builds the parameters as XML; sends nothing
        METHOD_HEAD = 7,      // no body; the transport sends it as POST
        METHOD_RAW_POST = 10  // as POST
    };

    vornHTTPRequest() = default;
    vornHTTPRequest(const vornHTTPRequest&) = delete;
    vornHTTPRequest& operator=(const vornHTTPRequest&) = delete;
    ~vornHTTPRequest() { clear(); }

    // Empties the URL, header block, parameters, reply, error fields and
    // deadline; keeps jsonParameter, method, the two flags and the socket's
    // connection (so the next call to the same endpoint reuses it).
    void clear();

    // Sets the header line of that name (names compare without regard to case):
    // the first such line is replaced in place, else the line is appended. A
    // name that is empty or holds a blank, ":" or a control character is
    // refused; CR and LF in the value become blanks.
    void addRequestHeader(std::string name, std::string value);
    // The trimmed value of the first header line of that name (everything after
    // its first ":"); empty when there is none. An empty name takes the first line.
    std::string getRequestHeader(std::string name) const;

    // Sets a parameter (appended in order of first setting; setting it again
    // replaces the value in place) and returns its node in `parameters`, or null
    // when no node could be made. The value is stored XML-encoded and read back decoded.
    vornXMLNode* setParameter(std::string name, std::string value);
    void setJSONParameter(std::string json) { jsonParameter = std::move(json); }

    // The query string or body for the stored method: the parameter document as
    // XML for METHOD_XML; jsonParameter when the "Content-Type" line is exactly
    // "application/json"; with `multipart` a form-data body; otherwise
    // name=value pairs joined by "&", values URL-encoded (a parameter typed
    // "JSON" is written as JSON, one typed "ENCODED" as stored).
    std::string buildQueryString();

    // Sends the request to `url` (scheme, host, optional port, path and query)
    // with `method` (METHOD_NONE: the stored one) and parses the reply into
    // `document` (null: `response`). True when the exchange had no transport
    // failure after at most one retry over a fresh connection (see Retries).
    bool invokeRequest(std::string url, methodtype method = METHOD_NONE, vornXMLDoc* document = nullptr);

    // Form encoding (vornPercentRules::kForm): letters, digits and "_$-.!*'(),"
    // stay, a blank becomes "+", every other byte "%" and two upper-case
    // hexadecimal digits.
    static std::string URIencode(const char* text);
    // MIME type of the file name's extension (after its last ".", any case) in
    // the built-in MIME table (vornMimeTable::builtIn), else
    // "application/octet-stream".
    static std::string mimeTypeFromExtension(std::string fileName);
    // The server's keep-alive time in seconds from a reply's header block
    // ("Keep-Alive: timeout=N"); 0 when it names none or an unreadable one.
    static int64_t keepAliveSeconds(const std::string& headerBlock);

    // The URL of the last invokeRequest, with the query appended for GET and DELETE.
    std::string url;
    // Complete header lines, each ending in CR LF.
    std::string requestHeaders;
    // The body sent when the "Content-Type" line is exactly "application/json".
    std::string jsonParameter;
    // Build a form-data body from the parameters (a parameter with the attribute
    // "isAttachment" sends the file its value names).
    bool multipart = false;
    // Keep the reply's header lines in responseHeaderMap and its csrf and session
    // cookies in gUrlCookies.
    bool captureResponseHeaders = false;
    // The object's own connection; callers set its time-out directly.
    VORNSocket socket;
    // Kept-alive connections shared with other request objects; null: none.
    std::shared_ptr<vornConnectionPool> connectionPool;
    // False for a request that must reach the server at most once (see Retries).
    bool repeatable = true;
    // Set by a failed invokeRequest of a request that is not repeatable when its
    // bytes were written: the server may have acted on it. Cleared by the next call.
    bool outcomeUnknown = false;
    // With outcomeUnknown: the server closed the connection before any byte of
    // a reply (a front end that dropped the request may never have passed it on).
    bool closedBeforeReply = false;
    // Set by a caller that, after this request's connection closed before any
    // reply, sent its body once more on another connection (`sentAgain`) and
    // whether the server refused that copy as a repeat of this one
    // (`copyRefusedAsRepeat`: this one reached it). This request's outcome
    // is still the question; the caller's messages say what was sent.
    bool sentAgain = false;
    bool copyRefusedAsRepeat = false;
    // Take no idle connection from the pool: connect anew.
    bool freshConnection = false;
    // When set (not the clock's epoch), the moment by which invokeRequest ends,
    // on the steady clock: each attempt's time-out is cut to what is left, no
    // retry starts once it has passed, and a call that finds it passed fails at
    // once (ETIMEDOUT) without sending. Work of several calls (a market's
    // opening) gives each the same one, so it ends in bounded time as a whole.
    std::chrono::steady_clock::time_point deadline{};
    // The reply is to be JSON (the exchange's calls): only a JSON body is parsed,
    // so a front end's HTML or text page leaves the document empty (and is kept
    // in responseText), and such a body is a replyFault.
    bool expectJSON = false;
    methodtype method = METHOD_GET;
    // The parameters: children of a node "root", in order of first setting.
    vornXMLDoc parameters;
    // The parsed reply when the caller passes no document.
    vornXMLDoc response;
    // The reply body as text (empty for a gzip reply that was parsed).
    std::string responseText;
    // "Network error" after a transport failure.
    std::string errorMessage;
    // The system error number of a transport failure; 0 after a good exchange.
    int errorCode = 0;
    // The socket's English text for a transport failure.
    std::string errorDetail;
    // After a complete reply: empty when it is one to use (a 2xx status and, with
    // expectJSON, a JSON document), else why not ("HTTP 503 Service Unavailable",
    // "HTTP 200: the reply is not JSON"). A JSON body is parsed whatever the
    // status, so a refusal's own error can still be read. Empty after a
    // transport failure (errorDetail says that one).
    std::string replyFault;
    // The last reply's header lines by name (only with captureResponseHeaders).
    std::map<std::string, std::string> responseHeaderMap;

private:
    std::string buildFormData(bool& complete);
    std::string send(int sendMethod, const std::string& endpoint, const std::string& path, std::string& body);
    // Parses the body into `document` and sets replyFault.
    void parseReply(vornXMLDoc* document);
    void captureHeaders(const std::string& host);
    bool fail(int code, const std::string& detail);
    // The request's info line (--verbose): method, address without the query,
    // then the HTTP status, the body's size as it arrived (and inflated, for a
    // gzip reply) and the time, or the failure.
    void traceOutcome(int sendMethod, const std::string& endpoint, const std::string& path,
                      std::chrono::steady_clock::time_point started) const;
    void takePooledConnection(const std::string& endpoint);
    void returnConnection();

    bool attachmentMissing = false;  // the last form-data body lacks a file it should carry
    size_t replyInflatedBytes = 0;   // the last reply's body inflated (0: it came uncompressed)
};
