// Test helpers of the bridge: a private resources folder for the test program
// (the program's MIME file and data files copied in, plus the static files the
// tests serve), and requests of the internal host loaded through the engine
// stand-in the way the engine drives them.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "bridge/QLNResourceFiles.h"
#include "bridge/QLNSchemeHandler.h"
#include "platform/engine/CefResourceLoad.h"
#include "platform/engine/CefTask.h"
#include "support/TestPaths.h"

namespace bridge_test {

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// The folder tree, made once per test program under a fresh temporary folder:
//   <root>/outside.txt                       a file outside the resources folder
//   <root>/res/QuillonResources/...          mime.xml and the two data files
//   <root>/res/QuillonResources/ladder.html  and the other served files
inline const std::string& root() {
    static const std::string made = [] {
        char pattern[] = "/tmp/qln-bridge-XXXXXX";
        const char* dir = mkdtemp(pattern);
        std::string base = dir ? dir : "/tmp";
        const std::string res = base + "/res";
        const std::string q = res + "/QuillonResources";
        mkdir(res.c_str(), 0700);
        mkdir(q.c_str(), 0700);
        mkdir((q + "/v1.2").c_str(), 0700);
        mkdir((q + "/folder.d").c_str(), 0700);
        const std::string source = test_paths::source() + "/resources/QuillonResources/";
        for (const char* name : {"mime.xml", "avgracetimes.json", "bfpricerestrictions.json"})
            writeFile(q + "/" + name, readFile(source + name));
        writeFile(base + "/outside.txt", "secret outside the resources folder");
        writeFile(q + "/ladder.html", "<html>ladder</html>");
        writeFile(q + "/a b.html", "blank in the name");
        writeFile(q + "/v1.2/README", "no extension");
        writeFile(q + "/empty.css", "");
        std::string big(100000, 'x');
        for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
        writeFile(q + "/big.js", big);
        writeFile(q + "/data.csv", "a,b\n");
        // A link inside the folder that leads out of it, and one that stays in.
        symlink((base + "/outside.txt").c_str(), (q + "/escape.txt").c_str());
        symlink((q + "/ladder.html").c_str(), (q + "/inside.html").c_str());
        return base;
    }();
    return made;
}

inline std::string resources() {
    return root() + "/res";
}

inline void useTestResources() {
    client::SetResourceDir(resources());
}

inline std::string url(const std::string& path) {
    return std::string(client::QLNSchemeHandler::kHostPrefix) + "/" + path;
}

inline std::string api(const std::string& path) {
    return std::string(client::QLNSchemeHandler::kApiPrefix) + path;
}

// A request for `url`; with a body, a POST whose one bytes element holds it.
inline CefRefPtr<CefRequest> request(const std::string& url, const std::string* body = nullptr) {
    CefRefPtr<CefRequest> made = CefRequest::Create();
    made->SetURL(url);
    if (body) {
        made->SetMethod("POST");
        CefRefPtr<CefPostData> data = CefPostData::Create();
        CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
        element->SetToBytes(body->size(), body->data());
        data->AddElement(element);
        made->SetPostData(data);
    }
    return made;
}

// Loads a request of the internal host as the engine does: factory, Open,
// headers, reads of at most `buffer` bytes (deterministic mode, this thread).
inline CefLoadResult load(CefRefPtr<CefRequest> made, int buffer = 65536) {
    client::QLNSchemeHandler::RegisterQLNSchemeHandlers();
    CefResourceLoad::Options options;
    options.bufferSize = buffer;
    return CefResourceLoad::Run(made, options);
}

inline CefLoadResult get(const std::string& url, int buffer = 65536) {
    return load(request(url), buffer);
}

inline CefLoadResult post(const std::string& url, const std::string& body) {
    return load(request(url, &body));
}

}  // namespace bridge_test
