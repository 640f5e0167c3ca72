#include "shell/ImageCache.h"

#include <memory>

#include "platform/engine/CefTask.h"

namespace client {

bool ImageCache::Release() const {
    if (!ref_count_.Release()) return false;
    if (CefCurrentlyOn(TID_UI)) {
        delete this;
        return true;
    }
    // The holder deletes the cache when the task runs on the UI thread, or when
    // the queue drops the task unrun.
    std::shared_ptr<const ImageCache> holder(this, [](const ImageCache* cache) { delete cache; });
    CefPostTask(TID_UI, CefCreateClosureTask([holder = std::move(holder)]() mutable { holder.reset(); }));
    return true;
}

}  // namespace client
