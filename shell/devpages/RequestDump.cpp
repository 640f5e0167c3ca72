/*
 * Builds a plain-text dump of a request by appending labelled lines for its URL, method, each
 * header and each post-data element, in that order.
 */
#include "shell/devpages/RequestDump.h"

namespace client {
namespace test_runner {

std::string DumpRequestContents(CefRefPtr<CefRequest> request) {
    if (!request) return std::string();
    std::string text = "URL: " + request->GetURL().ToString();
    text += "\nMethod: " + request->GetMethod().ToString();

    // The header section is added only when the map has at least one entry, so a request without
    // headers ends after its method line.
    CefRequest::HeaderMap headers;
    request->GetHeaderMap(headers);
    if (!headers.empty()) {
        text += "\nHeaders:";
        for (const auto& header : headers) {
            text += "\n\t" + header.first.ToString() + ": " + header.second.ToString();
        }
    }

    CefRefPtr<CefPostData> postData = request->GetPostData();
    if (postData && postData->GetElementCount() > 0) {
        CefPostData::ElementVector elements;
        postData->GetElements(elements);
        text += "\nPost Data:";
        for (const CefRefPtr<CefPostDataElement>& element : elements) {
            switch (element->GetType()) {
                case PDE_TYPE_BYTES: {
                    text += "\n\tBytes: ";
                    const size_t count = element->GetBytesCount();
                    if (count == 0) {
                        text += "(empty)";
                    } else {
                        // The buffer starts at the size the element reports; it is then cut to the
                        // count GetBytes actually copied, so a shorter copy leaves no trailing
                        // NULs.
                        std::string bytes(count, '\0');
                        bytes.resize(element->GetBytes(count, &bytes[0]));
                        // The bytes are appended unchanged, so binary or NUL bytes in a form body
                        // go straight into the text.
                        text += bytes;
                    }
                    break;
                }
                case PDE_TYPE_FILE:
                    text += "\n\tFile: " + element->GetFile().ToString();
                    break;
                // An empty element adds nothing, not even a label, though the "Post Data:" heading
                // is already written.
                case PDE_TYPE_EMPTY:
                    break;
            }
        }
    }
    return text;
}

}  // namespace test_runner
}  // namespace client
