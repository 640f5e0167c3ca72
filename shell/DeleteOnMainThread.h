// Reference counting for shell objects that must die on the main thread (root
// windows and their parts): the last Release deletes the object at once when
// it happens on the main thread, and otherwise posts the deletion to the main
// message loop. Without a main message loop (before start-up or after
// shut-down) the object is deleted at once.
//
// Use IMPLEMENT_REFCOUNTING_DELETE_ON_MAIN_THREAD(ClassName) in the most
// derived class instead of IMPLEMENT_REFCOUNTING; counts are atomic, so
// references may be taken and dropped on any thread.
#pragma once

#include "platform/engine/CefBase.h"
#include "shell/MainMessageLoop.h"

namespace client {

struct DeleteOnMainThread {
    template <typename T>
    static void Destruct(const T* object) {
        MainMessageLoop* loop = MainMessageLoop::Get();
        if (loop == nullptr || loop->RunsTasksOnCurrentThread()) {
            delete object;
            return;
        }
        loop->PostClosure([object] { DeleteOnMainThread::Destruct(object); });
    }
};

}  // namespace client

#define IMPLEMENT_REFCOUNTING_DELETE_ON_MAIN_THREAD(ClassName) \
    friend struct ::client::DeleteOnMainThread;                \
    IMPLEMENT_REFCOUNTING_WITH(::client::DeleteOnMainThread::Destruct(static_cast<const ClassName*>(this)))
