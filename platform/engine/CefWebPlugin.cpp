/*
 * Keeps one process-wide list of plug-in records behind one mutex and walks it for a visitor in a
 * task posted to the UI thread. Registering and clearing change the list at once under the lock,
 * while a walk copies the list when its task runs and calls the visitor on that copy.
 */
#include "platform/engine/CefWebPlugin.h"

#include <mutex>
#include <vector>

#include "platform/engine/CefTask.h"

namespace {

std::mutex& pluginLock() {
    static std::mutex lock;
    return lock;
}

std::vector<CefRefPtr<CefWebPluginInfo>>& plugins() {
    static std::vector<CefRefPtr<CefWebPluginInfo>> list;
    return list;
}

}  // namespace

void CefVisitWebPluginInfo(CefRefPtr<CefWebPluginInfoVisitor> visitor) {
    if (!visitor) return;
    CefPostTask(TID_UI, CefCreateClosureTask([visitor]() {
                    std::vector<CefRefPtr<CefWebPluginInfo>> list;
                    {
                        std::lock_guard<std::mutex> guard(pluginLock());
                        // Copying under the lock lets Visit register or clear plug-ins without
                        // waiting on the lock; such changes do not show in the walk already
                        // running.
                        list = plugins();
                    }
                    const int total = static_cast<int>(list.size());
                    for (int i = 0; i < total; ++i) {
                        if (!visitor->Visit(list[i], i, total)) break;
                    }
                }));
}

void CefRegisterWebPluginInfo(CefRefPtr<CefWebPluginInfo> info) {
    if (!info) return;
    std::lock_guard<std::mutex> guard(pluginLock());
    plugins().push_back(info);
}

void CefClearWebPluginInfo() {
    std::lock_guard<std::mutex> guard(pluginLock());
    plugins().clear();
}
