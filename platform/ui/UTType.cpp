/*
 * Maps a MIME type to its preferred type identifier by lowercasing it and looking it up in a fixed
 * table; a type not in the table gets a dynamic identifier built from the lowercased text.
 */
#include "platform/ui/UTType.h"

#include <cctype>
#include <utility>

std::string UTTypePreferredIdentifierForMIMEType(const std::string& mime_type) {
    if (mime_type.empty()) return std::string();
    std::string lower;
    // Lowercasing makes the match case-insensitive, and the cast to unsigned char keeps
    // std::tolower defined for bytes above 127; "Image/PNG" becomes "image/png" and answers
    // "public.png".
    for (char c : mime_type) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    static const std::pair<const char*, const char*> known[] = {
        {"image/png", "public.png"},
        {"image/jpeg", "public.jpeg"},
        {"image/gif", "com.compuserve.gif"},
        {"image/tiff", "public.tiff"},
        {"image/bmp", "com.microsoft.bmp"},
        {"image/svg+xml", "public.svg-image"},
        {"image/webp", "org.webmproject.webp"},
        {"text/plain", "public.plain-text"},
        {"text/html", "public.html"},
        {"text/css", "public.css"},
        {"text/csv", "public.comma-separated-values-text"},
        {"application/json", "public.json"},
        {"application/xml", "public.xml"},
        {"text/xml", "public.xml"},
        {"application/pdf", "com.adobe.pdf"},
        {"application/zip", "public.zip-archive"},
        {"application/javascript", "com.netscape.javascript-source"},
        {"text/javascript", "com.netscape.javascript-source"},
        {"audio/mpeg", "public.mp3"},
        {"video/mp4", "public.mpeg-4"},
    };
    // Linear search in table order; the XML and JavaScript identifiers each have two MIME types
    // mapping to them.
    for (const auto& entry : known) {
        if (lower == entry.first) return entry.second;
    }
    // The suffix is the lowercased text, so "Foo/Bar" answers "dyn.mime.foo/bar".
    return "dyn.mime." + lower;
}
