// Feeds arbitrary bytes to the request interface's readers as a page (or
// anything that reaches the internal host) might send them: as a form body, as
// the path after the API prefix, as a text member of a reply, and as a MIME
// file, and as a static file's path. The readers must give one field per
// "&"-piece and one segment per "/"-piece, every reply text must stay valid
// JSON, and no path may load a file from outside the resources folder.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/vornMimeTable.h"
#include "bridge/QLNReplyEnvelope.h"
#include "bridge/QLNResourceFiles.h"
#include "bridge/QLNSchemeHandler.h"
#include "platform/engine/CefRequest.h"
#include "tests/support/StrictJson.h"

using client::QLNKeyValue;
using client::QLNSchemeHandler;

namespace {

void writeFile(const std::string& path, const char* text) {
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fputs(text, file);
        std::fclose(file);
    }
}

// A resources folder holding one file and a link that leads out of it, beside
// a file that must never be served.
bool makeResources() {
    char pattern[] = "/tmp/qln-fuzz-res-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) return false;
    const std::string base = made;
    mkdir((base + "/res").c_str(), 0700);
    mkdir((base + "/res/d").c_str(), 0700);
    writeFile(base + "/outside", "outside");
    writeFile(base + "/res/d/f.html", "inside");
    symlink((base + "/outside").c_str(), (base + "/res/d/out.html").c_str());
    client::SetResourceDir(base + "/res");
    return true;
}

}  // namespace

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

    vornMimeTable table;
    table.loadFromXml(input);

    static const bool resources = makeResources();
    if (resources) {
        const std::shared_ptr<const std::string> content = QLNSchemeHandler::loadStaticFile(input);
        if (content && *content != "inside") std::abort();
    }
    return 0;
}
