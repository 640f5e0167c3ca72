#include "platform/engine/CefRequestContext.h"

#include <mutex>

#include "platform/engine/CefEngine.h"
#include "platform/engine/CefTask.h"

namespace {

// The global context of the running engine, made on first use; dropped when
// the engine's cache folder changes (a new engine start).
struct Global {
    std::mutex lock;
    CefRefPtr<CefRequestContext> context;
    std::string cachePath;
};

Global& global() {
    static Global* instance = new Global();
    return *instance;
}

}  // namespace

CefRequestContext::CefRequestContext(bool global, const CefString& cachePath,
                                     CefRefPtr<CefRequestContext> storage,
                                     CefRefPtr<CefRequestContextHandler> handler)
    : global_(global), cachePath_(cachePath), storage_(storage), handler_(handler) {}

CefRefPtr<CefRequestContext> CefRequestContext::GetGlobalContext() {
    const std::string cachePath = CefGetInitializedSettings().cache_path.ToString();
    Global& all = global();
    std::lock_guard<std::mutex> guard(all.lock);
    if (!all.context || all.cachePath != cachePath) {
        all.context = new CefRequestContext(true, cachePath, nullptr, nullptr);
        all.cachePath = cachePath;
    }
    return all.context;
}

CefRefPtr<CefRequestContext> CefRequestContext::CreateContext(const CefRequestContextSettings& settings,
                                                              CefRefPtr<CefRequestContextHandler> handler) {
    CefRefPtr<CefRequestContext> made(new CefRequestContext(false, settings.cache_path, nullptr, handler));
    Announce(made);
    return made;
}

CefRefPtr<CefRequestContext> CefRequestContext::CreateContext(CefRefPtr<CefRequestContext> other,
                                                              CefRefPtr<CefRequestContextHandler> handler) {
    if (!other) return nullptr;
    CefRefPtr<CefRequestContext> storage = other->storage_ ? other->storage_ : other;
    CefRefPtr<CefRequestContext> made(new CefRequestContext(false, storage->cachePath_, storage, handler));
    Announce(made);
    return made;
}

bool CefRequestContext::IsSharingWith(CefRefPtr<CefRequestContext> other) {
    if (!other) return false;
    CefRequestContext* mine = storage_ ? storage_.get() : this;
    CefRequestContext* theirs = other->storage_ ? other->storage_.get() : other.get();
    return mine == theirs;
}

void CefRequestContext::Announce(CefRefPtr<CefRequestContext> context) {
    CefRefPtr<CefRequestContextHandler> handler = context->handler_;
    if (!handler) return;
    if (CefCurrentlyOn(TID_UI))
        handler->OnRequestContextInitialized(context);
    else
        CefPostTask(TID_UI, CefCreateClosureTask(
                                [handler, context] { handler->OnRequestContextInitialized(context); }));
}
