// The request dump of the developer test pages: every part of the request, in
// a fixed order.
#include "shell/devpages/RequestDump.h"

#include <gtest/gtest.h>

// A request with only a URL dumps URL and method (GET by default), with no trailing newline.
// Headers follow in the map's key order ("A" before "b"), with duplicate names kept in insertion
// order. Each post element gives a line: bytes as text, zero-length bytes as "(empty)", a file by
// its path. An element never set writes nothing, and a null request dumps as empty text.
TEST(RequestDump, UrlMethodHeadersAndEveryKindOfElement) {
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL("https://quillon.internal/x");
    EXPECT_EQ(client::test_runner::DumpRequestContents(request),
              "URL: https://quillon.internal/x\nMethod: GET");

    request->SetMethod("POST");
    request->SetHeaderMap({{"b", "2"}, {"A", "1"}, {"b", "3"}});
    CefRefPtr<CefPostData> data = CefPostData::Create();
    for (int kind = 0; kind < 4; ++kind) {
        CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
        if (kind == 0) element->SetToBytes(3, "a=b");
        if (kind == 1) element->SetToBytes(0, "");
        if (kind == 2) element->SetToFile("/tmp/f.txt");
        data->AddElement(element);  // kind 3 stays empty
    }
    request->SetPostData(data);
    EXPECT_EQ(client::test_runner::DumpRequestContents(request),
              "URL: https://quillon.internal/x\nMethod: POST\nHeaders:\n\tA: 1\n\tb: 2\n\tb: 3"
              "\nPost Data:\n\tBytes: a=b\n\tBytes: (empty)\n\tFile: /tmp/f.txt");
    EXPECT_EQ(client::test_runner::DumpRequestContents(nullptr), "");
}
