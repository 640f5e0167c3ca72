/*
 * Wraps three byte sources, an owned copy of a buffer, an open regular file and a caller's
 * CefReadHandler, behind the one CefStreamReader interface; each Create function picks the class.
 * The buffer and file readers share SeekWithin, so both refuse any position before the start or
 * past the end while the handler reader leaves every call to its handler. The file reader owns its
 * FILE and closes it when the last reference goes.
 */
#include "platform/engine/CefStreamReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Clamps a seek to [0, size]; -1 when the target lies outside.
int SeekWithin(int64_t& position, int64_t size, int64_t offset, int whence) {
    // SEEK_SET seeks from 0; for example, with size 10 and position 4, SEEK_CUR with offset -6
    // gives target -2, which is refused and leaves position at 4.
    int64_t base = 0;
    if (whence == SEEK_CUR)
        base = position;
    else if (whence == SEEK_END)
        base = size;
    else if (whence != SEEK_SET)
        return -1;
    // Position and size are never negative here, so only a positive offset can overflow the sum.
    if ((offset > 0 && base > INT64_MAX - offset)) return -1;
    const int64_t target = base + offset;
    // The end itself (target == size) is allowed, so SEEK_END with offset 0 succeeds.
    if (target < 0 || target > size) return -1;
    position = target;
    return 0;
}

class DataReader : public CefStreamReader {
public:
    // A null pointer gives an empty stream whatever size says.
    DataReader(const void* data, size_t size) : bytes_(static_cast<const char*>(data), data ? size : 0) {}

    size_t Read(void* ptr, size_t size, size_t n) override {
        if (!ptr || size == 0) return 0;
        const size_t left = bytes_.size() - static_cast<size_t>(position_);
        // Only whole items are copied: with size 4, n 3 and 10 bytes left, two items (8 bytes) are
        // read and the last 2 bytes wait for a smaller item size.
        const size_t items = std::min(n, left / size);
        std::memcpy(ptr, bytes_.data() + position_, items * size);
        position_ += static_cast<int64_t>(items * size);
        return items;
    }
    int Seek(int64_t offset, int whence) override {
        return SeekWithin(position_, static_cast<int64_t>(bytes_.size()), offset, whence);
    }
    int64_t Tell() override { return position_; }
    int Eof() override { return position_ >= static_cast<int64_t>(bytes_.size()) ? 1 : 0; }
    bool MayBlock() override { return false; }

private:
    const std::string bytes_;
    int64_t position_ = 0;
    IMPLEMENT_REFCOUNTING(DataReader);
};

class FileReader : public CefStreamReader {
public:
    explicit FileReader(FILE* file) : file_(file) {}
    ~FileReader() override { std::fclose(file_); }

    size_t Read(void* ptr, size_t size, size_t n) override {
        if (!ptr || size == 0) return 0;
        return std::fread(ptr, size, n, file_);
    }
    int Seek(int64_t offset, int whence) override {
        struct stat info;
        // SEEK_END is measured against the file's size at the moment of the call.
        if (fstat(fileno(file_), &info) != 0) return -1;
        int64_t position = Tell();
        if (position < 0 || SeekWithin(position, info.st_size, offset, whence) != 0) return -1;
        return fseeko(file_, static_cast<off_t>(position), SEEK_SET) == 0 ? 0 : -1;
    }
    int64_t Tell() override { return static_cast<int64_t>(ftello(file_)); }
    // feof is set only after a read has hit the end, so one byte is peeked and pushed back to
    // learn it sooner.
    int Eof() override {
        if (std::feof(file_)) return 1;
        const int c = std::fgetc(file_);
        if (c == EOF) return 1;
        std::ungetc(c, file_);
        return 0;
    }
    bool MayBlock() override { return true; }

private:
    FILE* const file_;
    IMPLEMENT_REFCOUNTING(FileReader);
};

class HandlerReader : public CefStreamReader {
public:
    explicit HandlerReader(CefRefPtr<CefReadHandler> handler) : handler_(handler) {}
    size_t Read(void* ptr, size_t size, size_t n) override { return handler_->Read(ptr, size, n); }
    int Seek(int64_t offset, int whence) override { return handler_->Seek(offset, whence); }
    int64_t Tell() override { return handler_->Tell(); }
    int Eof() override { return handler_->Eof(); }
    bool MayBlock() override { return handler_->MayBlock(); }

private:
    const CefRefPtr<CefReadHandler> handler_;
    IMPLEMENT_REFCOUNTING(HandlerReader);
};

}  // namespace

CefRefPtr<CefStreamReader> CefStreamReader::CreateForFile(const CefString& fileName) {
    FILE* file = std::fopen(fileName.c_str(), "rb");
    if (!file) return nullptr;
    struct stat info;
    // Directories and other non-regular files are closed and refused here, so the reader only ever
    // sees a regular file.
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fclose(file);
        return nullptr;
    }
    return new FileReader(file);
}

CefRefPtr<CefStreamReader> CefStreamReader::CreateForData(const void* data, size_t size) {
    return new DataReader(data, size);
}

CefRefPtr<CefStreamReader> CefStreamReader::CreateForHandler(CefRefPtr<CefReadHandler> handler) {
    if (!handler) return nullptr;
    return new HandlerReader(handler);
}
