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
#include <vector>

#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"
#include "support/StrictJson.h"
#include "support/TestPaths.h"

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
    return readFile(test_paths::exchangeData() + "/" + relative);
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

// An outside reader, independent of the program's: Python's JSON reader
// (standard library) parses `json` once and, for each of `expressions` (Python
// over the parsed value `d`, without single quotes), prints the texts it
// selects (a text or a list of texts), one per line as hex of their UTF-8
// bytes. One Python start serves every expression of a test. Each answer is
// "<invalid>" when the text is not valid JSON.
inline std::vector<std::string> outsideReader(const std::string& json, std::initializer_list<const char*> expressions) {
    std::vector<std::string> answers(expressions.size());
    char path[] = "/tmp/qln_records_json_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    if (fd < 0) return std::vector<std::string>(expressions.size(), "<no temp file>");
    FILE* file = fdopen(fd, "wb");
    fwrite(json.data(), 1, json.size(), file);
    fclose(file);
    std::string command =
        "python3 -c 'import json,sys\n"
        "d=json.load(open(sys.argv[1],encoding=\"utf-8\"))\n"
        "for e in sys.argv[2:]:\n"
        " v=eval(e)\n"
        " print(\"\".join(x.encode(\"utf-8\").hex()+\"\\n\" for x in (v if isinstance(v,list) else [v]))+\"--\")' ";
    command += path;
    for (const char* expression : expressions) command += std::string(" '") + expression + "'";
    command += " 2>/dev/null";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe != nullptr) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        if (pclose(pipe) != 0) output.clear();
    }
    unlink(path);
    // The answers, each ended by a line "--".
    size_t from = 0;
    for (std::string& answer : answers) {
        const size_t end = output.find("--\n", from);
        if (end == std::string::npos) {
            answer = "<invalid>";
            continue;
        }
        answer = output.substr(from, end - from);
        from = end + 3;
    }
    return answers;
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
// backslash inside a text escaped), by the program's strict checker.
inline void expectWellFormed(const std::string& json) {
    std::string why;
    EXPECT_TRUE(strict_json::isValid(json, &why)) << why;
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
