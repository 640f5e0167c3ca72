/*
 * Writes bytes to a file it opens or forwards each call to a caller's CefWriteHandler, behind the
 * one CefStreamWriter interface. The file writer owns its FILE, opened with "wb" so the file is
 * created or truncated, and closes it only when the last reference goes, since its destructor is
 * private.
 */
#include "platform/engine/CefStreamWriter.h"

#include <cstdio>

namespace {

class FileWriter : public CefStreamWriter {
public:
    explicit FileWriter(FILE* file) : file_(file) {}

    size_t Write(const void* ptr, size_t size, size_t n) override {
        // A zero item size or count returns 0 without touching the file.
        if (!ptr || size == 0 || n == 0) return 0;
        return fwrite(ptr, size, n, file_);
    }
    int Seek(int64_t offset, int whence) override {
        // whence and the return value pass straight through fseeko, so any position fseeko accepts
        // is allowed.
        return fseeko(file_, static_cast<off_t>(offset), whence);
    }
    int64_t Tell() override { return static_cast<int64_t>(ftello(file_)); }
    int Flush() override { return fflush(file_); }
    bool MayBlock() override { return true; }

private:
    ~FileWriter() override { fclose(file_); }
    FILE* const file_;
    IMPLEMENT_REFCOUNTING(FileWriter);
};

class HandlerWriter : public CefStreamWriter {
public:
    explicit HandlerWriter(CefRefPtr<CefWriteHandler> handler) : handler_(handler) {}

    size_t Write(const void* ptr, size_t size, size_t n) override { return handler_->Write(ptr, size, n); }
    int Seek(int64_t offset, int whence) override { return handler_->Seek(offset, whence); }
    int64_t Tell() override { return handler_->Tell(); }
    int Flush() override { return handler_->Flush(); }
    bool MayBlock() override { return handler_->MayBlock(); }

private:
    ~HandlerWriter() override = default;
    const CefRefPtr<CefWriteHandler> handler_;
    IMPLEMENT_REFCOUNTING(HandlerWriter);
};

}  // namespace

CefRefPtr<CefStreamWriter> CefStreamWriter::CreateForFile(const CefString& fileName) {
    // An empty name is refused before fopen is tried.
    if (fileName.empty()) return nullptr;
    FILE* file = fopen(fileName.c_str(), "wb");
    if (!file) return nullptr;
    return new FileWriter(file);
}

CefRefPtr<CefStreamWriter> CefStreamWriter::CreateForHandler(CefRefPtr<CefWriteHandler> handler) {
    if (!handler) return nullptr;
    return new HandlerWriter(handler);
}
