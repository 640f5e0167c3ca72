// Helpers shared by the tests of the tool orders and user defaults: parsing a
// JSON object into a document, and a temporary application-data folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"
#include "support/StrictJson.h"

namespace tools_test {

// A parsed JSON object; its root's children are the object's members.
inline std::unique_ptr<vornXMLDoc> parse(const std::string& json) {
    auto doc = std::make_unique<vornXMLDoc>();
    EXPECT_TRUE(doc->parseJSONFromCString(json.c_str(), static_cast<long>(json.size()))) << json;
    return doc;
}

// Runs a record's reader over the members of `json`.
template <typename Record>
bool readInto(Record& record, const std::string& json) {
    auto doc = parse(json);
    vornXMLNodeIterator it(doc->root);
    return record.fromJson(it);
}

inline void expectValidJson(const std::string& text) {
    EXPECT_TRUE(strict_json::isValid(text)) << text;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Replaces the line of the file at `path` that starts with `start` by `line`;
// false when no line starts so.
inline bool replaceLine(const std::string& path, const std::string& start, const std::string& line) {
    std::string text = "\n" + readFile(path);
    const size_t at = text.find("\n" + start);
    if (at == std::string::npos) return false;
    const size_t end = text.find('\n', at + 1);
    text.replace(at + 1, (end == std::string::npos ? text.size() : end) - at - 1, line);
    writeFile(path, text.substr(1));
    return true;
}

// Points the user-folders kit at a fresh temporary data home for one test; the
// application-data folder is `folder` (created), and everything is removed at
// the end. The old XDG_DATA_HOME comes back afterwards.
class TempDataHome : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qln_tools_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home = pattern;
        const char* old = getenv("XDG_DATA_HOME");
        hadOld = old != nullptr;
        if (hadOld) oldValue = old;
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        folder = home + "/Quillon";
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        if (hadOld)
            setenv("XDG_DATA_HOME", oldValue.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }

    std::string path(const std::string& name) const { return folder + "/" + name; }
    bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }
    // Number of files anywhere under the data home.
    int fileCount() const {
        int n = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
            if (entry.is_regular_file()) ++n;
        return n;
    }

    std::string home;
    std::string folder;
    bool hadOld = false;
    std::string oldValue;
};

}  // namespace tools_test
