/*
 * Builds and sends one HTTP request from the object's URL, method, headers and parameters, and
 * parses the reply into an XML or JSON document. Parameters are children of an XML document's
 * root. buildQueryString turns them into a query, a multipart form, a JSON text or an XML body.
 * invokeRequest then splits the URL, checks the deadline, takes a pooled connection, sends with at
 * most one retry, reads the reply and hands the connection back. gUrlCookies, guarded by
 * gCookieMutex, is shared by all request objects: captureHeaders stores cookies per host, and
 * invokeRequest reads them for the same host.
 */
#include "foundation/vornHTTPRequest.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "foundation/vornLog.h"
#include "foundation/vornMimeTable.h"
#include "foundation/vornPercent.h"
#include "foundation/vornText.h"

// Both objects are allocated once and never destroyed, so they stay usable in code that runs while
// the program exits.
std::map<std::string, std::string>& gUrlCookies = *new std::map<std::string, std::string>;
VORNMutex& gCookieMutex = *new VORNMutex;

namespace {

// Written before the first part and after every part of buildFormData's body.
const char* const kBoundary = "0xhTmLbOuNdArY";
// 64 MiB; a larger file is not read, and the request fails.
constexpr std::streamsize kMaxAttachmentBytes = std::streamsize(64) << 20;

std::vector<std::string> headerLines(const std::string& block) {
    std::vector<std::string> lines;
    // Lines are split on CRLF and empty ones dropped, so a block ending in "\r\n" yields no
    // trailing empty line.
    for (std::string& line : SplitString(block, "\r\n")) {
        if (!line.empty()) lines.push_back(std::move(line));
    }
    return lines;
}

// The whole file, when it can be read and is not larger than an attachment may be.
bool readAttachment(const std::string& path, std::string& content) {
    // Opening at the end lets tellg give the size; a failed tellg gives -1 and is rejected. An
    // empty file succeeds without a read.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) return false;
    const std::streamsize size = file.tellg();
    if (size < 0 || size > kMaxAttachmentBytes) return false;
    content.resize(size_t(size));
    file.seekg(0);
    return size == 0 || bool(file.read(&content[0], size));
}

// True when the header line's name (the text before its first ":") is `name`, in any case.
bool lineHasName(const std::string& line, const std::string& name) {
    // A line without a colon is compared whole, since substr with npos takes everything.
    const size_t colon = line.find(':');
    const std::string lineName = Trim(line.substr(0, colon), true);
    return lineName.size() == name.size() && strcasecmp(lineName.c_str(), name.c_str()) == 0;
}

bool isValidHeaderName(const std::string& name) {
    if (name.empty()) return false;
    // Control characters, blanks, bytes above 0x7e and colons are refused, so a name cannot end
    // the header line early or start another.
    for (unsigned char c : name) {
        if (c <= 0x20 || c >= 0x7f || c == ':') return false;
    }
    return true;
}

// Text that goes inside a quoted form-data field: no line breaks, no quotes.
std::string quotedSafe(std::string text) {
    // This keeps a name or file name from closing the quoted string or starting a new line in the
    // part's header.
    for (char& c : text) {
        if (c == '\r' || c == '\n' || c == '"') c = ' ';
    }
    return text;
}

bool nodeTypeIs(const vornXMLNode* node, const char* type) {
    return node->type.getLength() > 0 && node->type.compare(type) == 0;
}

// The URL for the line written for every GET: each query value shown as "***",
// since a query may carry a token or a password.
std::string maskedForLog(const std::string& url) {
    // Example: "/find?token=abc&all" is logged as "/find?token=***&all"; a pair without "=" is
    // kept as it is.
    const size_t question = url.find('?');
    if (question == std::string::npos) return url;
    std::string out = url.substr(0, question + 1);
    const std::vector<std::string> pairs = SplitString(url.substr(question + 1), "&");
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (i) out += '&';
        const size_t equals = pairs[i].find('=');
        out += equals == std::string::npos ? pairs[i] : pairs[i].substr(0, equals + 1) + "***";
    }
    return out;
}

// The text after `key` up to the next ";", or empty when `key` is absent or not
// closed by ";". With `withKey` the key itself is kept in front.
std::string cookieValue(const std::string& text, const char* key, bool withKey) {
    // Matching is by substring, so the first occurrence of key anywhere counts. From
    // "csrftoken=abc; sessionid=def;" the key "csrftoken=" gives "abc", or "csrftoken=abc;" with
    // withKey.
    const size_t start = text.find(key);
    if (start == std::string::npos) return std::string();
    const size_t end = text.find(';', start);
    if (end == std::string::npos) return std::string();
    const size_t from = withKey ? start : start + std::strlen(key);
    return text.substr(from, end + (withKey ? 1 : 0) - from);
}

}  // namespace

// Resets the call's data and results only; method, the socket, and flags such as multipart are
// kept.
void vornHTTPRequest::clear() {
    url.clear();
    requestHeaders.clear();
    parameters.clear();
    response.clear();
    responseText.clear();
    errorMessage.clear();
    errorDetail.clear();
    replyFault.clear();
    responseHeaderMap.clear();
    errorCode = 0;
    deadline = std::chrono::steady_clock::time_point();
}

void vornHTTPRequest::addRequestHeader(std::string name, std::string value) {
    name = Trim(name, true);
    // An invalid name is dropped without notice. CR and LF in the value become blanks, so one
    // header cannot add a line.
    if (!isValidHeaderName(name)) return;
    for (char& c : value) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    const std::string line = name + ": " + value;
    std::vector<std::string> lines = headerLines(requestHeaders);
    // The first line with the same name is replaced in place, keeping header order; otherwise the
    // new line goes last. requestHeaders is rebuilt with every line ending in CRLF.
    bool replaced = false;
    for (std::string& existing : lines) {
        if (lineHasName(existing, name)) {
            existing = line;
            replaced = true;
            break;
        }
    }
    if (!replaced) lines.push_back(line);
    requestHeaders.clear();
    for (const std::string& each : lines) requestHeaders += each + "\r\n";
}

std::string vornHTTPRequest::getRequestHeader(std::string name) const {
    for (const std::string& line : headerLines(requestHeaders)) {
        // With an empty name, the first header line's value is returned.
        if (!name.empty() && !lineHasName(line, name)) continue;
        const size_t colon = line.find(':');
        return colon == std::string::npos ? std::string() : Trim(line.substr(colon + 1), true);
    }
    return std::string();
}

vornXMLNode* vornHTTPRequest::setParameter(std::string name, std::string value) {
    if (!parameters.root) {
        vornXMLNode* root = parameters.createNode("root", false);
        if (!root) return nullptr;
        root->kind = vornXMLNode::kRoot;
        parameters.root = root;
    }
    vornXMLNode* root = parameters.root;
    vornXMLNode* node = nullptr;
    for (vornXMLNodeIterator it(root); it.cell; it++) {
        if (it.first().compare(name.c_str()) == 0) {
            node = it.second();
            break;
        }
    }
    // Setting a name again reuses its node, so the last value wins and the parameter keeps its
    // first position.
    if (!node) {
        node = parameters.createNode(name.c_str(), true);
        if (!node) return nullptr;
        node->parent = root;
        root->children.push_back(node);
    }
    node->setValue(value, true);
    return node;
}

std::string vornHTTPRequest::URIencode(const char* text) {
    // A null text gives an empty string; otherwise vornPercentEncode applies its form rules.
    if (!text) return std::string();
    return vornPercentEncode(text, vornPercentRules::kForm);
}

std::string vornHTTPRequest::mimeTypeFromExtension(std::string fileName) {
    const size_t dot = fileName.rfind('.');
    // Without a dot, the whole name is looked up. "photo.JPG" looks up "jpg", and an unknown
    // extension gives application/octet-stream.
    const std::string extension = ToLower(dot == std::string::npos ? fileName : fileName.substr(dot + 1));
    std::string type;
    if (!vornMimeTable::builtIn().find(extension, type)) type = "application/octet-stream";
    return type;
}

std::string vornHTTPRequest::buildFormData(bool& complete) {
    complete = true;
    std::string body;
    bool first = true;
    for (vornXMLNodeIterator it(parameters.root); it.cell; it++) {
        vornXMLNode* node = it.second();
        // A plain field is a disposition line, an empty line, then the value. An attachment has a
        // Content-Type line before the empty line and the raw file bytes after it.
        if (first) body += std::string("\r\n--") + kBoundary + "\r\n";
        first = false;
        body += "Content-Disposition: form-data; name=\"" + quotedSafe(it.first().AsString());
        const bool attachment = !node->getAttribute("isAttachment").empty();
        const std::string value = node->getValue();
        if (attachment) {
            const size_t slash = value.rfind('/');
            const std::string fileName = slash == std::string::npos ? value : value.substr(slash + 1);
            std::string mime = node->getAttribute("mimeType");
            if (mime.empty()) mime = mimeTypeFromExtension(fileName);
            body +=
                "\"; filename=\"" + quotedSafe(fileName) + "\"\r\nContent-Type: " + quotedSafe(mime) + "\r\n";
        } else {
            body += "\"";
        }
        body += "\r\n";
        if (attachment) {
            // A file that cannot be read fails the request rather than sending other content.
            std::string content;
            // The loop goes on after an unreadable file; complete turns false, and invokeRequest
            // fails before sending.
            if (readAttachment(value, content))
                body += content;
            else
                complete = false;
        } else {
            body += "\r\n" + value;
        }
        body += std::string("\r\n--") + kBoundary + "\r\n";
    }
    return body;
}

std::string vornHTTPRequest::buildQueryString() {
    // Reset here so that a missing attachment from an earlier call does not block this one.
    attachmentMissing = false;
    // METHOD_XML sends the whole parameter document as XML; methods other than the four below get
    // no body.
    if (method == METHOD_XML) return parameters.AsXML();
    if (method != METHOD_GET && method != METHOD_POST && method != METHOD_DELETE &&
        method != METHOD_RAW_POST) {
        return std::string();
    }
    // Only the exact value "application/json" counts.
    const bool json = getRequestHeader("Content-Type") == "application/json";
    // A multipart request is switched to POST here, and invokeRequest reads the method back after
    // this call. With a JSON Content-Type, jsonParameter is sent instead of a form.
    if (multipart) {
        method = METHOD_POST;
        if (!json) {
            bool complete = true;
            std::string body = buildFormData(complete);
            attachmentMissing = !complete;
            return body;
        }
    }
    if (json) return jsonParameter;

    std::string query;
    for (vornXMLNodeIterator it(parameters.root); it.cell; it++) {
        vornXMLNode* node = it.second();
        if (!query.empty()) query += '&';
        query += it.first().AsString() + "=";
        // JSON nodes are written as JSON text and ENCODED nodes as their raw text, neither
        // percent-encoded; other values are form-encoded.
        if (nodeTypeIs(node, "JSON")) {
            query += node->AsJSON();
        } else if (nodeTypeIs(node, "ENCODED")) {
            query += node->text.AsString();
        } else {
            query += URIencode(node->getValue().c_str());
        }
    }
    return query;
}

// The message is the same for every failure, with errorCode and errorDetail telling failures
// apart; the false result lets callers write `return fail(...)`.
bool vornHTTPRequest::fail(int code, const std::string& detail) {
    errorMessage = "Network error";
    errorCode = code;
    errorDetail = detail;
    response.clear();
    return false;
}

std::string vornHTTPRequest::send(int sendMethod, const std::string& endpoint, const std::string& path,
                                  std::string& body) {
    switch (sendMethod) {
        case METHOD_POST:
        case METHOD_RAW_POST:
            // Set from the body on every send, the retry included, replacing any earlier value.
            addRequestHeader("Content-Length", AsString(int(body.size()), 10));
            return socket.httpPostQuery(endpoint, path, body, requestHeaders);
        case METHOD_HEAD:
            return socket.httpQuery(endpoint, path, body, requestHeaders, "HEAD");
        case METHOD_DELETE:
            return socket.httpQuery(endpoint, path, body, requestHeaders, "DELETE");
        default: {
            // Only GET is logged here, at debug level, with query values masked.
            const std::string shown = endpoint + path + (body.empty() ? "" : "?" + body);
            if (vornLog::enabled(vornLog::Level::kDebug)) vornLog::line(vornLog::Level::kDebug, maskedForLog(shown));
            return socket.httpQuery(endpoint, path, body, requestHeaders, "GET");
        }
    }
}

bool vornHTTPRequest::invokeRequest(std::string requestUrl, methodtype requestMethod, vornXMLDoc* document) {
    // Without a document, the reply goes into the object's own response.
    if (!document) document = &response;
    responseHeaderMap.clear();
    replyFault.clear();
    url = requestUrl;
    if (requestMethod != METHOD_NONE) method = requestMethod;
    // buildQueryString may switch a multipart request to POST, so the method is read after it.
    std::string query = buildQueryString();
    const int sendMethod = method;
    // Only these five methods send; any other fails with EINVAL before a connection is touched.
    if (sendMethod != METHOD_GET && sendMethod != METHOD_POST && sendMethod != METHOD_DELETE &&
        sendMethod != METHOD_HEAD && sendMethod != METHOD_RAW_POST) {
        return fail(EINVAL, "The request method " + AsString(sendMethod, 10) + " sends nothing.");
    }
    if (attachmentMissing) return fail(ENOENT, "An attachment of the form could not be read.");

    const bool queryAfterPath = sendMethod == METHOD_GET || sendMethod == METHOD_DELETE;
    // url keeps the full address; the endpoint and path below come from requestUrl, which has no
    // added query.
    if (queryAfterPath && !query.empty()) url += (url.find('?') != std::string::npos ? "&" : "?") + query;

    size_t schemeLength = 0;
    if (requestUrl.compare(0, 8, "https://") == 0) {
        schemeLength = 8;
    } else if (requestUrl.compare(0, 7, "http://") == 0) {
        schemeLength = 7;
    } else if (requestUrl.size() >= 9 && requestUrl.compare(0, 5, "https") == 0 && requestUrl[5] >= '0' &&
               requestUrl[5] <= '5' && requestUrl.compare(6, 3, "://") == 0) {
        // "https", one digit from 0 to 5, then "://" makes a 9-character scheme.
        schemeLength = 9;
    }
    const size_t slash = requestUrl.find('/', schemeLength);
    const std::string endpoint = slash == std::string::npos ? requestUrl : requestUrl.substr(0, slash);
    std::string path = slash == std::string::npos ? std::string("/") : requestUrl.substr(slash);
    const std::string afterScheme = endpoint.substr(std::min(schemeLength, endpoint.size()));
    const std::string host = afterScheme.substr(0, afterScheme.find(':'));
    if (schemeLength > 0 && host.empty()) return fail(EINVAL, "The URL names no host.");
    // A query already in the URL is joined with "&" rather than given a second "?".
    if (queryAfterPath && !query.empty() && path.find('?') != std::string::npos) {
        path += "&" + query;
        query.clear();
    }

    // The cookie text is copied under the lock, because the map is shared with every object's
    // captureHeaders.
    gCookieMutex.lock();
    const std::string cookies = gUrlCookies[host];
    gCookieMutex.unlock();
    // A host with stored cookies gets a csrfmiddlewaretoken parameter holding the stored csrftoken
    // value.
    if (!cookies.empty()) setParameter("csrfmiddlewaretoken", cookieValue(cookies, "csrftoken=", false));

    outcomeUnknown = false;
    closedBeforeReply = false;
    const auto started = std::chrono::steady_clock::now();
    // The deadline cuts each attempt's time-out; the socket keeps its own after.
    struct OwnTimeout {
        VORNSocket& socket;
        const int ms;
        ~OwnTimeout() { socket.setTimeoutMillis(ms); }
    } ownTimeout{socket, socket.getTimeoutMillis()};
    // An attempt needs `leastMs` of the deadline left. Its time-out is rounded up, so that an
    // attempt the deadline cut ends at the deadline, not a millisecond before it with a retry
    // still allowed; a retry needs enough time left to be worth sending.
    auto withinDeadline = [&](long long leastMs) {
        // A default time point means no deadline. What is left is rounded up, so 12.3 ms counts as
        // 13: enough for a first attempt, but under the 20 ms a retry needs. The time-out set is
        // the smaller of what is left and the socket's own.
        if (deadline == std::chrono::steady_clock::time_point()) return true;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || left.count() < leastMs) return false;
        socket.setTimeoutMillis(int(std::min<long long>(left.count(), ownTimeout.ms)));
        return true;
    };
    constexpr long long kLeastRetryMs = 20;
    if (!withinDeadline(1)) {
        fail(ETIMEDOUT, "The call's time limit had passed before it was sent.");
        traceOutcome(sendMethod, endpoint, path, started);
        return false;
    }
    takePooledConnection(endpoint);
    responseText = send(sendMethod, endpoint, path, query);
    // A negative status or any socket error counts as a failed attempt.
    auto failed = [&] { return socket.httpStatus < 0 || socket.getLastError() != 0; };
    // A repeatable request may be retried after any failure; a non-repeatable one only if its
    // request was not written, since the server may already have acted on it. Either way, at least
    // 20 ms must be left, and there is one retry at most.
    if (failed() && (repeatable || !socket.requestWritten()) && withinDeadline(kLeastRetryMs)) {
        socket.clearError();
        socket = std::string();
        responseText = send(sendMethod, endpoint, path, query);
    }
    if (failed()) {
        // outcomeUnknown tells the caller that a non-repeatable request was written but got no
        // usable reply.
        outcomeUnknown = !repeatable && socket.requestWritten();
        closedBeforeReply = outcomeUnknown && socket.closedBeforeReply();
        socket.closeSocket(true);
        // ENOTCONN is used when the status was negative but the socket reported no error.
        fail(socket.getLastError() != 0 ? socket.getLastError() : ENOTCONN, socket.getErrorString());
        traceOutcome(sendMethod, endpoint, path, started);
        return false;
    }
    errorCode = 0;
    // captureHeaders and parseReply read the socket's state, and both run before returnConnection
    // passes the socket to the pool.
    if (captureResponseHeaders) captureHeaders(host);
    parseReply(document);
    returnConnection();
    traceOutcome(sendMethod, endpoint, path, started);
    return true;
}

void vornHTTPRequest::traceOutcome(int sendMethod, const std::string& endpoint, const std::string& path,
                                   std::chrono::steady_clock::time_point started) const {
    // Nothing is built when info logging is off.
    if (!vornLog::enabled(vornLog::Level::kInfo)) return;
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    // The query is left out: only the path names the call.
    std::string line = std::string(sendMethod == METHOD_GET ? "GET " : "POST ") + endpoint +
                       path.substr(0, path.find('?')) + ": ";
    if (errorCode != 0)
        line += "failed after " + std::to_string(ms) + " ms: " + errorDetail;
    else
        line += "HTTP " + std::to_string(socket.httpStatus) + ", " + std::to_string(socket.receivedBodyBytes) +
                " bytes" +
                (replyInflatedBytes > 0 ? " (gzip, " + std::to_string(replyInflatedBytes) + " inflated)" : "") +
                " in " + std::to_string(ms) + " ms";
    vornLog::untrustedLine(vornLog::Level::kInfo, line);
}

void vornHTTPRequest::takePooledConnection(const std::string& endpoint) {
    if (!connectionPool) return;
    const std::string key = VORNSocket::endpointKeyOf(endpoint);
    // The object's own connection is used only when the pool could not have
    // aged it: a pooled request always hands its connection back.
    if (socket.getFd() != -1) socket.closeSocket(true);
    if (freshConnection) return;
    // A repeatable request passes idleSeconds as the largest idle age it accepts; any other
    // request passes freshSeconds.
    const int64_t maxIdle = repeatable ? connectionPool->idleSeconds() : connectionPool->freshSeconds();
    connectionPool->take(key, maxIdle, socket, !repeatable);
}

void vornHTTPRequest::returnConnection() {
    // A socket already closed, as after a failure, is not returned. An open one is passed with the
    // reply's Keep-Alive timeout, or 0 when there is none.
    if (!connectionPool || socket.getFd() == -1) return;
    connectionPool->put(socket, keepAliveSeconds(socket.getResponseHeaders()));
}

int64_t vornHTTPRequest::keepAliveSeconds(const std::string& headerBlock) {
    for (const std::string& line : headerLines(headerBlock)) {
        if (!lineHasName(line, "Keep-Alive")) continue;
        // Parameters are "name=value" separated by commas: "timeout=5, max=100".
        for (std::string parameter : SplitString(line.substr(line.find(':') + 1), ",")) {
            parameter = Trim(parameter, true);
            const size_t equals = parameter.find('=');
            if (equals == std::string::npos || strcasecmp(Trim(parameter.substr(0, equals), true).c_str(), "timeout") != 0)
                continue;
            const std::string value = Trim(parameter.substr(equals + 1), true);
            if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos)
                return 0;
            return std::stoll(value);
        }
    }
    return 0;
}

void vornHTTPRequest::parseReply(vornXMLDoc* document) {
    const char* data = responseText.data();
    long length = long(responseText.size());
    replyInflatedBytes = 0;
    // An inflated body held by the socket replaces the raw reply text as the data to parse.
    if (socket.inflatedData) {
        data = reinterpret_cast<const char*>(socket.inflatedData.get());
        length = long(socket.inflatedLength);
        replyInflatedBytes = socket.inflatedLength;
    }
    // A document left from an earlier call must not pass for this reply's.
    if (expectJSON) document->clear();
    const char first = length > 0 ? data[0] : '\0';
    bool json = false;
    // The first byte decides: "{" or "[" parses as JSON, and "<" as XML unless JSON is expected.
    // Otherwise an inflated text replaces responseText, cut at its first NUL by strnlen; a raw
    // reply is already in responseText.
    if (first == '{' || first == '[') {
        json = document->parseJSONFromCString(data, length);
    } else if (first == '<' && !expectJSON) {
        document->parseXMLFromCString(data, length);
    } else if (socket.inflatedData && length > 0) {
        responseText.assign(data, strnlen(data, size_t(length)));
    }
    // The inflated buffer is released so it is not taken for the next reply's.
    if (socket.inflatedData) {
        socket.inflatedData.reset();
        socket.inflatedCapacity = 0;
        socket.inflatedLength = 0;
    }

    const int status = socket.httpStatus;
    // A status outside 200 to 299 sets replyFault, yet invokeRequest still returns true. A 2xx
    // reply that is not parsed as JSON does the same when JSON is expected.
    if (status < 200 || status > 299) {
        replyFault = "HTTP " + AsString(status, 10);
    } else if (expectJSON && !json) {
        replyFault = "HTTP " + AsString(status, 10) + ": the reply is not JSON";
    }
}

void vornHTTPRequest::captureHeaders(const std::string& host) {
    for (const std::string& line : headerLines(socket.getResponseHeaders())) {
        const size_t colon = line.find(':');
        // Names are kept as sent and values untrimmed, leading blank included; a later line with
        // the same name replaces an earlier one.
        const std::string name = line.substr(0, colon);
        if (name.empty()) continue;
        const std::string value = colon == std::string::npos ? std::string() : line.substr(colon + 1);
        responseHeaderMap[name] = value;
        if (ToLower(name) != "set-cookie") continue;
        // Only csrftoken and sessionid are kept, each with its closing ";". From " csrftoken=abc;
        // Path=/" the stored text is "csrftoken=abc; ", which invokeRequest later reads back as
        // "abc". Each matching Set-Cookie line replaces what the host had.
        const std::string csrf = cookieValue(value, "csrftoken=", true);
        const std::string session = cookieValue(value, "sessionid=", true);
        const std::string stored = csrf.empty() ? session : csrf + " " + session;
        if (stored.empty()) continue;
        gCookieMutex.lock();
        gUrlCookies[host] = stored;
        gCookieMutex.unlock();
    }
}
