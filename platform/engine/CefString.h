// CefString: the engine's text type. This build keeps every engine text as
// UTF-8 bytes, so a CefString is a thin wrapper of std::string that converts to
// and from it freely; ToString() gives the UTF-8 text the Parts read.
//
// A plain value type: copied like std::string, no sharing, no locks.
#pragma once

#include <ostream>
#include <string>
#include <utility>

class CefString {
public:
    CefString() = default;
    CefString(const std::string& text) : value(text) {}
    CefString(std::string&& text) : value(std::move(text)) {}
    CefString(const char* text) : value(text ? text : "") {}

    // The UTF-8 text.
    const std::string& ToString() const { return value; }
    operator const std::string&() const { return value; }
    const char* c_str() const { return value.c_str(); }
    size_t length() const { return value.size(); }
    bool empty() const { return value.empty(); }
    void clear() { value.clear(); }

    friend bool operator==(const CefString& a, const CefString& b) { return a.value == b.value; }
    friend bool operator!=(const CefString& a, const CefString& b) { return a.value != b.value; }
    friend bool operator<(const CefString& a, const CefString& b) { return a.value < b.value; }
    friend std::ostream& operator<<(std::ostream& out, const CefString& text) { return out << text.value; }

private:
    std::string value;
};
