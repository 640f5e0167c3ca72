// Feeds arbitrary bytes to the request interface's readers as a page (or
// anything that reaches the internal host) might send them: as a form body, as
// the path after the API prefix, as a text member of a reply, and as a MIME
// file. The readers must give one field per "&"-piece and one segment per
// "/"-piece, and every reply text must stay valid JSON.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bridge/QLNMimeTable.h"
#include "bridge/QLNReplyEnvelope.h"
#include "bridge/QLNSchemeHandler.h"
#include "platform/engine/CefRequest.h"
#include "tests/support/StrictJson.h"

using client::QLNKeyValue;
using client::QLNSchemeHandler;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    CefRefPtr<CefRequest> request = CefRequest::Create();
    CefRefPtr<CefPostData> postData = CefPostData::Create();
    CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
    element->SetToBytes(input.size(), input.data());
    postData->AddElement(element);
    request->SetPostData(postData);
    std::vector<QLNKeyValue> fields;
    QLNSchemeHandler::getPostData(request, fields);
    const size_t pieces = input.empty() ? 0 : std::count(input.begin(), input.end(), '&') + 1;
    if (fields.size() != pieces) std::abort();

    const std::vector<std::string> segments =
        QLNSchemeHandler::getParamsFromUrl(std::string(QLNSchemeHandler::kApiPrefix) + input);
    if (segments.size() != static_cast<size_t>(std::count(input.begin(), input.end(), '/')) + 1) std::abort();

    const std::string reply = QLNReplyEnvelope(0).text("respMsg", input).text(input, "x").str();
    if (!strict_json::isValid(reply)) std::abort();

    QLNMimeTable table;
    table.loadFromXml(input);
    return 0;
}
