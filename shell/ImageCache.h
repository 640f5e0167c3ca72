// client::ImageCache: images by id, shared by the windows of the process. The
// window manager makes one on first request and drops it when the last window
// has gone; nothing in this program stores images in it yet, so it offers
// only construction and a look at its size.
//
// Ownership: reference counted (atomic); the last release deletes the cache on
// the engine's UI thread (at once there, else through a posted task; a task
// dropped at engine shut-down deletes it where it is dropped). Threads: the
// map is touched only on the UI thread.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "platform/engine/CefBase.h"
#include "platform/engine/CefImage.h"

namespace client {

class ImageCache : public CefBaseRefCounted {
public:
    ImageCache() = default;
    ImageCache(const ImageCache&) = delete;
    ImageCache& operator=(const ImageCache&) = delete;

    // Images held (UI thread).
    size_t size() const { return images_.size(); }

    void AddRef() const override { ref_count_.AddRef(); }
    bool Release() const override;
    bool HasOneRef() const override { return ref_count_.HasOneRef(); }
    bool HasAtLeastOneRef() const override { return ref_count_.HasAtLeastOneRef(); }

private:
    ~ImageCache() override = default;

    std::map<std::string, CefRefPtr<CefImage>> images_;
    CefRefCount ref_count_;
};

}  // namespace client
