// Helpers shared by the tests of the exchange records and the message log:
// reading recorded exchange replies, parsing JSON into a document, and checking
// that a page JSON text is well formed and carries a member's exact bytes.
#pragma once

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"

namespace records_test {

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot open " << path;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A recorded reply of the exchange, relative to the recorded-data folder.
inline std::string exchangeData(const std::string& relative) {
    return readFile(std::string(QLN_EXCHANGE_DATA) + "/" + relative);
}

// A parsed document that owns its tree; fails the test when the text does not parse.
inline std::unique_ptr<vornXMLDoc> parse(const std::string& json) {
    auto doc = std::make_unique<vornXMLDoc>();
    EXPECT_TRUE(doc->parseJSONFromCString(json.c_str(), static_cast<long>(json.size())))
        << doc->getErrorDescVerbose() << "\n"
        << json;
    return doc;
}

// Follows a path of member names from the root, taking the first of each run.
inline vornXMLNode* at(vornXMLDoc& doc, std::initializer_list<const char*> path) {
    vornXMLNode* node = doc.root;
    for (const char* step : path) {
        if (node == nullptr) return vornXMLNode::returnNotFound();
        node = node->find(step);
    }
    return node;
}

// Runs Python's strict JSON reader (standard library) over `json` and prints,
// one per line as hex of their UTF-8 bytes, the texts that `expression` (Python
// over the parsed value `d`, without single quotes) selects: a text or a list
// of texts. Returns "<invalid>" when the text is not valid JSON. The program's
// own reader is lenient by design, so it cannot judge validity.
inline std::string strictJson(const std::string& json, const char* expression = "[]") {
    char path[] = "/tmp/qln_records_json_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    if (fd < 0) return "<no temp file>";
    FILE* file = fdopen(fd, "wb");
    fwrite(json.data(), 1, json.size(), file);
    fclose(file);
    std::string command =
        "python3 -c 'import json,sys\n"
        "d=json.load(open(sys.argv[1],encoding=\"utf-8\"))\n"
        "v=eval(sys.argv[2])\n"
        "print(\"\\n\".join(x.encode(\"utf-8\").hex() for x in (v if isinstance(v,list) else [v])))' ";
    command += std::string(path) + " '" + expression + "' 2>/dev/null";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe != nullptr) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        int status = pclose(pipe);
        if (status != 0) output = "<invalid>";
    }
    unlink(path);
    return output;
}

inline std::string hexLines(std::initializer_list<std::string> texts) {
    std::string out;
    static const char* digits = "0123456789abcdef";
    for (const std::string& text : texts) {
        for (unsigned char c : text) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        out += '\n';
    }
    return out;
}

// A page JSON text must be valid JSON (no raw control byte, every quote and
// backslash inside a text escaped).
inline void expectWellFormed(const std::string& json) {
    EXPECT_NE(strictJson(json), "<invalid>") << json;
}

// The decoded text of the member `key` of a one-object JSON text.
inline std::string memberOf(const std::string& json, const char* key) {
    vornXMLDoc doc;
    if (!doc.parseJSONFromCString(json.c_str(), static_cast<long>(json.size()))) return "<unparsed>";
    std::string value;
    doc.root->find(key)->getValue(value);
    return value;
}

// A text with every character that page JSON has to escape.
inline const std::string& awkwardText() {
    static const std::string text = std::string("Dun \"Rite\" \\ Lad\n\t\x01") + " \xC3\xA9";
    return text;
}

}  // namespace records_test
