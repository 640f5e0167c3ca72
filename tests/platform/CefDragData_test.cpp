// Drag data: what counts as link, fragment and file; read-only data refuses
// changes and its clone does not; file contents are sized without a writer and
// written whole through a handler writer or a file writer.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/engine/CefDragData.h"
#include "platform/engine/CefStreamWriter.h"
#include "platform/engine/CefTime.h"

namespace {

// Keeps what it is given; takes at most `limit` bytes per call.
class Sink : public CefWriteHandler {
public:
    explicit Sink(size_t limit) : limit_(limit) {}
    size_t Write(const void* ptr, size_t size, size_t n) override {
        size_t bytes = std::min(size * n, limit_);
        data.append(static_cast<const char*>(ptr), bytes);
        return size ? bytes / size : 0;
    }
    int Seek(int64_t, int) override { return -1; }
    int64_t Tell() override { return static_cast<int64_t>(data.size()); }
    int Flush() override { return 0; }
    bool MayBlock() override { return false; }
    std::string data;

private:
    size_t limit_;
    IMPLEMENT_REFCOUNTING(Sink);
};

}  // namespace

TEST(CefDragData, KindsFollowTheContents) {
    CefRefPtr<CefDragData> data = CefDragData::Create();
    EXPECT_FALSE(data->IsLink() || data->IsFragment() || data->IsFile());
    data->SetFragmentText("hello");
    EXPECT_TRUE(data->IsFragment());
    data->SetLinkURL("https://example.test/");
    EXPECT_TRUE(data->IsLink());
    EXPECT_FALSE(data->IsFragment());  // a link with text is a link
    data->AddFile("/tmp/a.txt", "");
    EXPECT_TRUE(data->IsFile());
    std::vector<CefString> paths;
    EXPECT_TRUE(data->GetFilePaths(paths));
    EXPECT_EQ((std::vector<CefString>{"/tmp/a.txt"}), paths);
}

TEST(CefDragData, ReadOnlyRefusesChangesAndCloneIsWritable) {
    CefRefPtr<CefDragData> data = CefDragData::Create();
    data->SetFileContents("image.png", std::string("\x89PNG\0data", 9));
    data->SetFragmentText("text");
    data->SetReadOnly();
    data->SetFragmentText("changed");
    data->ResetFileContents();
    EXPECT_EQ("text", data->GetFragmentText().ToString());
    EXPECT_EQ(9u, data->GetFileContents(nullptr));

    CefRefPtr<CefDragData> copy = data->Clone();
    EXPECT_FALSE(copy->IsReadOnly());
    EXPECT_EQ("image.png", copy->GetFileName().ToString());
    copy->ResetFileContents();
    EXPECT_EQ(0u, copy->GetFileContents(nullptr));
    EXPECT_EQ("", copy->GetFileName().ToString());
    EXPECT_EQ(9u, data->GetFileContents(nullptr));  // the original keeps its contents
}

TEST(CefDragData, FileContentsGoThroughAWriter) {
    const std::string bytes("abc\0def", 7);
    CefRefPtr<CefDragData> data = CefDragData::Create();
    data->SetFileContents("f.bin", bytes);

    CefRefPtr<Sink> sink = new Sink(100);
    EXPECT_EQ(7u, data->GetFileContents(CefStreamWriter::CreateForHandler(sink)));
    EXPECT_EQ(bytes, sink->data);
    // A writer that takes less reports the shorter count.
    CefRefPtr<Sink> short_sink = new Sink(4);
    EXPECT_EQ(4u, data->GetFileContents(CefStreamWriter::CreateForHandler(short_sink)));

    char name[] = "/tmp/qln_dragXXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        CefRefPtr<CefStreamWriter> file = CefStreamWriter::CreateForFile(name);
        ASSERT_TRUE(file);
        EXPECT_EQ(7u, data->GetFileContents(file));
    }  // closed with its last reference
    std::ifstream in(name, std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    EXPECT_EQ(bytes, read.str());
    std::remove(name);

    EXPECT_EQ(nullptr, CefStreamWriter::CreateForFile("/nonexistent-dir/x").get());
    EXPECT_EQ(nullptr, CefStreamWriter::CreateForHandler(nullptr).get());
}

TEST(CefTime, ConvertsToAndFromEpochSeconds) {
    CefTime time;
    time.year = 2021;
    time.month = 3;
    time.day_of_month = 5;
    time.hour = 9;
    time.minute = 7;
    time.second = 3;
    time_t seconds = 0;
    ASSERT_TRUE(cef_time_to_timet(&time, &seconds));
    EXPECT_EQ(1614935223, static_cast<long long>(seconds));
    CefTime back(seconds);
    EXPECT_EQ(2021, back.year);
    EXPECT_EQ(5, back.day_of_week);  // a Friday
    EXPECT_EQ(3, back.second);

    // The all-zero record and impossible dates give 0.
    EXPECT_EQ(0, CefTime().GetTimeT());
    time.month = 2;
    time.day_of_month = 30;
    EXPECT_FALSE(cef_time_to_timet(&time, &seconds));
    EXPECT_EQ(0, seconds);
}
