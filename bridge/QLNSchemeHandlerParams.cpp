// The request interface's two parameter readers (path segments and form
// fields) and the form checks the operations apply.
#include <cstring>

#include "bridge/QLNSchemeHandler.h"
#include "foundation/vornText.h"

namespace client {

std::vector<std::string> QLNSchemeHandler::getParamsFromUrl(const std::string& url) {
    // The url must start with kApiPrefix, because only its length is cut off and the text itself
    // is never compared. A url no longer than the prefix splits an empty text.
    const size_t skip = std::strlen(kApiPrefix);
    return SplitString(url.size() > skip ? url.substr(skip) : std::string(), "/");
}

// Appends to `fields` and never clears it, so a null request or a request without post data leaves
// it as it was. A file element becomes one "file" field holding its path, and each byte element is
// read as an url-encoded form.
void QLNSchemeHandler::getPostData(CefRefPtr<CefRequest> request, std::vector<QLNKeyValue>& fields) {
    if (!request) return;
    CefRefPtr<CefPostData> postData = request->GetPostData();
    if (!postData) return;
    CefPostData::ElementVector elements;
    postData->GetElements(elements);
    for (const CefRefPtr<CefPostDataElement>& element : elements) {
        const cef_postdataelement_type_t type = element->GetType();
        if (type == PDE_TYPE_FILE) {
            fields.push_back(QLNKeyValue{"file", element->GetFile().ToString()});
            continue;
        }
        if (type != PDE_TYPE_BYTES) continue;
        const size_t count = element->GetBytesCount();
        if (count == 0) continue;
        std::string body(count, '\0');
        // The buffer is sized to the reported count, then shrunk to the number of bytes GetBytes
        // really copied.
        body.resize(element->GetBytes(count, &body[0]));
        for (const std::string& piece : SplitString(body, "&")) {
            const std::vector<std::string> parts = SplitString(piece, "=");
            QLNKeyValue field;
            // Key and value are unescaped separately. A piece without "=" keeps the default value
            // of QLNKeyValue.
            field.key = CGIUnescape(parts[0]);
            if (parts.size() > 1) field.value = CGIUnescape(parts[1]);
            fields.push_back(std::move(field));
        }
    }
}

// An exact-shape check: any extra field makes it false. hasFields also requires the two keys in
// the given order.
bool QLNSchemeHandler::hasOneField(const std::vector<QLNKeyValue>& fields, const char* key) {
    return fields.size() == 1 && fields[0].key == key;
}

bool QLNSchemeHandler::hasFields(const std::vector<QLNKeyValue>& fields, const char* first,
                                 const char* second) {
    return fields.size() == 2 && fields[0].key == first && fields[1].key == second;
}

}  // namespace client
